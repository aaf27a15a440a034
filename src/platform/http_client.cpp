#include "platform/http_client.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <memory>
#include <mutex>

namespace qm {

namespace {

struct BodySink {
    std::string body;
    uint64_t cap = 0;
    bool too_long = false;
};

size_t write_body(char* data, size_t size, size_t count, void* user) {
    auto* sink = static_cast<BodySink*>(user);
    const size_t n = size * count;
    if (sink->body.size() + n > sink->cap) {
        sink->too_long = true;
        return 0;  // makes libcurl stop with a write error
    }
    sink->body.append(data, n);
    return n;
}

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

bool http_address_allowed(const std::string& url) {
    const SchemeHost parts = scheme_and_host(url);
    if (parts.scheme == "https") return !parts.host.empty();
    if (parts.scheme == "http") {
        return parts.host == "127.0.0.1" || parts.host == "[::1]" || parts.host == "localhost";
    }
    return false;
}

Result<HttpResponse> http_post_json(const std::string& url, const std::string& body,
                                    const HttpLimits& limits) {
    init_http_client();
    if (!http_address_allowed(url)) {
        return fail(fmt::format("{} is not an https address", url));
    }
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) return fail("the HTTP client could not be started");
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(
        curl_slist_append(nullptr, "Content-Type: application/json"), curl_slist_free_all);

    BodySink sink;
    sink.cap = limits.max_body_bytes;
    char error[CURL_ERROR_SIZE] = {};
    CURL* h = curl.get();
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    // Workers run this; signals would reach the whole program.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(h, CURLOPT_TIMEOUT, limits.timeout_seconds);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.max_body_bytes));
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, write_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);

    const CURLcode code = curl_easy_perform(h);
    if (sink.too_long || code == CURLE_FILESIZE_EXCEEDED) {
        return fail(fmt::format("the answer is longer than {} bytes", limits.max_body_bytes));
    }
    if (code != CURLE_OK) {
        return fail(error[0] != '\0' ? std::string(error) : std::string(curl_easy_strerror(code)));
    }
    HttpResponse response;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
    response.body = std::move(sink.body);
    return response;
}

}  // namespace qm
