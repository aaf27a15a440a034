/*
 * Sends HTTP requests through libcurl and returns the answer or a worded failure. http_post_json
 * uses a new handle for one request, while HttpAgent keeps its handle between calls, and with it
 * the connections and, if asked, the cookies. Both check the address before sending, share
 * set_common_options and end in perform, which reads the BodySink that write_body filled to tell
 * why a transfer stopped. The agent's request methods prepare a Body and go through send, which
 * sets the method and headers. An HTTP error status such as 404 is a normal response here, not a
 * failure.
 */
#include "platform/http_client.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <mutex>
#include <system_error>

#include "text/text.h"

namespace qm {

namespace {

// Shared by write_body and perform during one transfer. The file is borrowed and is not closed
// through the sink. body stays empty when a file is set, so written does the counting then.
struct BodySink {
    std::string body;
    uint64_t cap = 0;
    bool too_long = false;
    // When set, the body goes to this file instead of the text.
    FILE* file = nullptr;
    uint64_t written = 0;
    int write_errno = 0;
};

size_t write_body(char* data, size_t size, size_t count, void* user) {
    auto* sink = static_cast<BodySink*>(user);
    const size_t n = size * count;
    const uint64_t so_far = sink->file != nullptr ? sink->written : sink->body.size();
    // The cap itself is allowed: with cap 10 and 8 bytes so far, a chunk of 2 passes and a chunk
    // of 3 stops the transfer. The chunk is refused whole, so what was kept never exceeds the cap.
    if (so_far + n > sink->cap) {
        sink->too_long = true;
        return 0;  // makes libcurl stop with a write error
    }
    if (sink->file != nullptr) {
        if (std::fwrite(data, 1, n, sink->file) != n) {
            // A write_errno of 0 means no failure, so a failed write that left errno at 0 is
            // recorded as EIO.
            sink->write_errno = errno != 0 ? errno : EIO;
            return 0;
        }
        sink->written += n;
        return n;
    }
    sink->body.append(data, n);
    return n;
}

// Collects the answer's header lines. Each status line starts the list
// afresh, so an interim answer (100 Continue) leaves nothing behind.
size_t write_header(char* data, size_t size, size_t count, void* user) {
    auto* headers = static_cast<std::vector<HttpHeader>*>(user);
    const size_t n = size * count;
    std::string_view line(data, n);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.starts_with("HTTP/")) {
        headers->clear();
        return n;
    }
    const size_t colon = line.find(':');
    // Skips the blank line that ends the headers and lines with no name. Returning n still
    // matters, as any other value makes libcurl abort.
    if (colon == std::string_view::npos || colon == 0) return n;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
        value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    // A line "Retry-After:  30 " is stored as the name Retry-After and the value 30; repeated
    // names are kept as separate entries in the order received.
    headers->push_back({std::string(line.substr(0, colon)), std::string(value)});
    return n;
}

// The options every request of this layer shares: no signals (workers run
// this), http and https only, no redirects, verification on, the time limit
// and the capped body sink.
void set_common_options(CURL* h, const std::string& url, long timeout_ms, uint64_t max_body,
                        BodySink& sink, char* error) {
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, timeout_ms);
    // libcurl can apply this to a length the server announces, before the body arrives; sink.cap
    // also catches bodies sent without one.
    curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(max_body));
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, write_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
    sink.cap = max_body;
}

// Runs the prepared request and words its failure.
Result<HttpResponse> perform(CURL* h, BodySink& sink, const char* error, uint64_t max_body) {
    const CURLcode code = curl_easy_perform(h);
    // The sink's flags are checked before the general code: when write_body stops a transfer,
    // libcurl reports only a write error, which would hide the cause.
    if (sink.too_long || code == CURLE_FILESIZE_EXCEEDED) {
        return fail(fmt::format("the answer is longer than {} bytes", max_body));
    }
    if (sink.write_errno != 0) {
        return fail(std::error_code(sink.write_errno, std::generic_category()).message());
    }
    if (code != CURLE_OK) {
        return fail(error[0] != '\0' ? std::string(error) : std::string(curl_easy_strerror(code)));
    }
    HttpResponse response;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
    response.body = std::move(sink.body);
    return response;
}

using SlistPtr = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

// The scheme and host of an address, lower-cased scheme; empty when the
// address has no "scheme://".
struct SchemeHost {
    std::string scheme;
    std::string host;
};

SchemeHost scheme_and_host(const std::string& url) {
    CURLU* handle = curl_url();
    SchemeHost out;
    if (handle == nullptr) return out;
    if (curl_url_set(handle, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
        char* part = nullptr;
        if (curl_url_get(handle, CURLUPART_SCHEME, &part, 0) == CURLUE_OK) out.scheme = part;
        curl_free(part);
        part = nullptr;
        if (curl_url_get(handle, CURLUPART_HOST, &part, 0) == CURLUE_OK) out.host = part;
        curl_free(part);
    }
    curl_url_cleanup(handle);
    return out;
}

}  // namespace

void init_http_client() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Plain http is accepted only for the machine itself, with the three spellings compared exactly;
// libcurl returns an IPv6 host with its brackets. An address that could not be parsed has an empty
// scheme and is refused.
bool http_address_allowed(const std::string& url) {
    const SchemeHost parts = scheme_and_host(url);
    if (parts.scheme == "https") return !parts.host.empty();
    if (parts.scheme == "http") {
        return parts.host == "127.0.0.1" || parts.host == "[::1]" || parts.host == "localhost";
    }
    return false;
}

// Names match without regard to ASCII case and the first match wins. A missing header and one with
// an empty value both give an empty string.
std::string HttpResponse::header(std::string_view name) const {
    for (const HttpHeader& h : headers) {
        if (iequals_ascii(h.name, name)) return h.value;
    }
    return {};
}

// Builds and closes its own handle, so calls share no cookies or connection. No header callback is
// set, so the response's headers stay empty.
Result<HttpResponse> http_post_json(const std::string& url, const std::string& body,
                                    const HttpLimits& limits) {
    init_http_client();
    if (!http_address_allowed(url)) {
        return fail(fmt::format("{} is not an https address", url));
    }
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) return fail("the HTTP client could not be started");
    SlistPtr headers(curl_slist_append(nullptr, "Content-Type: application/json"),
                     curl_slist_free_all);

    BodySink sink;
    char error[CURL_ERROR_SIZE] = {};
    CURL* h = curl.get();
    set_common_options(h, url, limits.timeout_seconds * 1000, limits.max_body_bytes, sink, error);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    // The explicit size lets the body contain zero bytes. libcurl does not copy the text, so body
    // must live until perform returns.
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.c_str());
    return perform(h, sink, error, limits.max_body_bytes);
}

struct HttpAgent::Handle {
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl{nullptr, curl_easy_cleanup};
};

HttpAgent::HttpAgent(HttpAgentSettings settings)
    : settings_(settings), handle_(std::make_unique<Handle>()) {
    init_http_client();
    handle_->curl.reset(curl_easy_init());
    if (handle_->curl && settings_.keep_cookies) {
        // An empty cookie file turns on the handle's cookie engine without
        // reading or writing any file.
        curl_easy_setopt(handle_->curl.get(), CURLOPT_COOKIEFILE, "");
    }
}

// These are defined here, where Handle is complete, because unique_ptr needs the full type to
// delete it. A moved-from agent has no handle, and send refuses to run on it.
HttpAgent::~HttpAgent() = default;
HttpAgent::HttpAgent(HttpAgent&&) noexcept = default;
HttpAgent& HttpAgent::operator=(HttpAgent&&) noexcept = default;

// What a request sends: nothing, bytes from memory, or an open file; and
// where the answer's body goes when not into memory.
struct HttpAgent::Body {
    // The pointers here are borrowed and must stay valid until send returns.
    const std::string* bytes = nullptr;
    FILE* file = nullptr;
    uint64_t file_size = 0;
    FILE* sink_file = nullptr;
};

namespace {

size_t read_file_body(char* buffer, size_t size, size_t count, void* user) {
    return std::fread(buffer, 1, size * count, static_cast<FILE*>(user));
}

}  // namespace

Result<HttpResponse> HttpAgent::get(const std::string& url, const std::vector<HttpHeader>& headers,
                                    uint64_t max_body_bytes) {
    return send("GET", url, headers, Body{}, max_body_bytes);
}

Result<HttpResponse> HttpAgent::post(const std::string& url, const std::vector<HttpHeader>& headers,
                                     const std::string& body, uint64_t max_body_bytes) {
    return send("POST", url, headers, Body{&body, nullptr, 0, nullptr}, max_body_bytes);
}

Result<HttpResponse> HttpAgent::del(const std::string& url, const std::vector<HttpHeader>& headers,
                                    uint64_t max_body_bytes) {
    return send("DELETE", url, headers, Body{}, max_body_bytes);
}

Result<HttpResponse> HttpAgent::put_file(const std::string& url,
                                         const std::vector<HttpHeader>& headers,
                                         const std::filesystem::path& path,
                                         uint64_t max_body_bytes) {
    if (!http_address_allowed(url)) {
        return fail(fmt::format("{} is not an https address", url));
    }
    std::error_code ec;
    // The size is taken up front because libcurl announces it to the server before the file is
    // read. A failure here skips the open and keeps its own error in ec.
    const uint64_t size = std::filesystem::file_size(path, ec);
    std::unique_ptr<FILE, decltype(&std::fclose)> file(
        ec ? nullptr : std::fopen(path.c_str(), "rb"), std::fclose);
    if (!file) {
        if (!ec) ec = std::error_code(errno, std::generic_category());
        return fail(fmt::format("cannot read {}: {}", path.string(), ec.message()));
    }
    return send("PUT", url, headers, Body{nullptr, file.get(), size, nullptr}, max_body_bytes);
}

Result<HttpResponse> HttpAgent::get_to_file(const std::string& url,
                                            const std::vector<HttpHeader>& headers,
                                            const std::filesystem::path& path,
                                            uint64_t max_body_bytes) {
    // A refused address must not create or empty the file, so it is checked before the open and
    // not left to send.
    if (!http_address_allowed(url)) {
        return fail(fmt::format("{} is not an https address", url));
    }
    // An existing file is emptied before the request goes out, so a failed transfer leaves it
    // empty or partly written. Mode 0600 applies only when the file is created.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    std::unique_ptr<FILE, decltype(&std::fclose)> file(fd >= 0 ? ::fdopen(fd, "wb") : nullptr,
                                                       std::fclose);
    if (!file) {
        // errno is saved before close can change it. A descriptor that fdopen refused has no FILE
        // to close it.
        const std::error_code ec(errno, std::generic_category());
        if (fd >= 0) ::close(fd);
        return fail(fmt::format("cannot write {}: {}", path.string(), ec.message()));
    }
    Result<HttpResponse> response =
        send("GET", url, headers, Body{nullptr, nullptr, 0, file.get()}, max_body_bytes);
    // Buffered bytes may fail only now, so a good response can still turn into a failure; an
    // earlier failure is kept as it is. The body of an error status lands in the file too, so
    // callers need to look at the status.
    if (std::fflush(file.get()) != 0 && response) {
        return fail(fmt::format("cannot write {}: {}", path.string(),
                                std::error_code(errno, std::generic_category()).message()));
    }
    return response;
}

// Runs one request on the agent's handle, which libcurl allows only one thread to use at a time.
Result<HttpResponse> HttpAgent::send(const char* method, const std::string& url,
                                     const std::vector<HttpHeader>& headers, const Body& body,
                                     uint64_t max_body_bytes) {
    const std::string_view verb(method);
    if (!http_address_allowed(url)) {
        return fail(fmt::format("{} is not an https address", url));
    }
    if (!handle_ || !handle_->curl) return fail("the HTTP client could not be started");
    SlistPtr list(nullptr, curl_slist_free_all);
    for (const HttpHeader& header : headers) {
        const std::string line = fmt::format("{}: {}", header.name, header.value);
        // curl_slist_append returns the same head for a list that is not empty, so the old pointer
        // is released before the reset; otherwise reset would free the list just grown. On null
        // the old list stays owned and is freed on return.
        curl_slist* grown = curl_slist_append(list.get(), line.c_str());
        if (grown == nullptr) return fail("the HTTP client could not be started");
        (void)list.release();
        list.reset(grown);
    }
    if (verb != "GET" && verb != "DELETE") {
        // The whole body goes at once: no interim "100 Continue" round trip.
        curl_slist* grown = curl_slist_append(list.get(), "Expect:");
        if (grown == nullptr) return fail("the HTTP client could not be started");
        (void)list.release();
        list.reset(grown);
    }
    BodySink sink;
    sink.file = body.sink_file;
    std::vector<HttpHeader> answer_headers;
    char error[CURL_ERROR_SIZE] = {};
    CURL* h = handle_->curl.get();
    set_common_options(h, url, static_cast<long>(settings_.timeout.count()), max_body_bytes, sink,
                       error);
    // The handle is reused: every call sets the method afresh.
    curl_easy_setopt(h, CURLOPT_UPLOAD, 0L);
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, nullptr);
    // Clears the method an earlier call left on the handle. Setting POSTFIELDS, even to null as
    // the end of each call does, also selects POST, so a GET would go out wrong without this.
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    if (verb == "POST") {
        curl_easy_setopt(h, CURLOPT_POST, 1L);
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(body.bytes->size()));
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.bytes->c_str());
    } else if (verb == "DELETE") {
        curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, "DELETE");
    } else if (verb == "PUT") {
        curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(h, CURLOPT_READFUNCTION, read_file_body);
        curl_easy_setopt(h, CURLOPT_READDATA, body.file);
        curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(body.file_size));
    }
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, list.get());
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, write_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &answer_headers);
    Result<HttpResponse> response = perform(h, sink, error, max_body_bytes);
    // The handle outlives this call's header list, sink and error buffer.
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, nullptr);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, nullptr);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
    curl_easy_setopt(h, CURLOPT_READDATA, nullptr);
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, nullptr);
    if (response) response->headers = std::move(answer_headers);
    return response;
}

}  // namespace qm
