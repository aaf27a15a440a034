// HTTP requests over libcurl, for the workers that talk to outside services.
//
// Each call is one blocking request on the calling thread (a worker, never
// the UI thread), with its own time limit and a cap on the answer's size.
// TLS certificates and host names are always verified. Only https addresses
// are accepted, except plain http to this machine (127.0.0.1, ::1,
// localhost), which the fake services of the tests use.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "result.h"

namespace qm {

// One header of a request or an answer.
struct HttpHeader {
    std::string name;
    std::string value;
    bool operator==(const HttpHeader&) const = default;
};

// One answer: any status the server gave, with its whole body and (for the
// agent's requests) its headers in the order sent.
struct HttpResponse {
    long status = 0;
    std::string body;
    std::vector<HttpHeader> headers;
    bool ok() const { return status >= 200 && status <= 299; }
    // The first value of a header, names compared without case; "" when the
    // answer has none.
    std::string header(std::string_view name) const;
};

struct HttpLimits {
    long timeout_seconds = 30;          // for the whole request, connecting included
    uint64_t max_body_bytes = 1 << 20;  // a longer answer is refused
};

// Sets up libcurl for the process. Safe to call more than once and from any
// thread; the program calls it at start, before any worker exists, and every
// request calls it too.
void init_http_client();

// POSTs body with "Content-Type: application/json". Fails, with a text
// saying why, when the address is refused, the server cannot be reached,
// the time limit passes or the answer is longer than the cap ("the answer
// is longer than {} bytes"); an answer of any status is a success.
Result<HttpResponse> http_post_json(const std::string& url, const std::string& body,
                                    const HttpLimits& limits);

// How an agent makes its requests.
struct HttpAgentSettings {
    // For each whole call, connecting included.
    std::chrono::milliseconds timeout{30'000};
    // Keep the cookies the answers set, in memory, and send them with the
    // agent's later calls; nothing is written to disk.
    bool keep_cookies = false;
};

// One libcurl handle reused for a series of requests (its connections and,
// when asked, its cookies carry over from call to call). Used by one thread
// at a time: a worker makes its own agent. The address rule, TLS
// verification and the answer cap are those of http_post_json; redirects
// are not followed (a 3xx is an answer, its Location among the headers).
class HttpAgent {
  public:
    explicit HttpAgent(HttpAgentSettings settings = {});
    ~HttpAgent();
    HttpAgent(HttpAgent&&) noexcept;
    HttpAgent& operator=(HttpAgent&&) noexcept;
    HttpAgent(const HttpAgent&) = delete;
    HttpAgent& operator=(const HttpAgent&) = delete;

    // GETs url with the given request headers. An answer of any status is
    // a success. Fails, with a text saying why, when the address is refused,
    // the server cannot be reached, the time limit passes or the body is
    // longer than max_body_bytes ("the answer is longer than {} bytes").
    Result<HttpResponse> get(const std::string& url, const std::vector<HttpHeader>& headers,
                             uint64_t max_body_bytes);
    // POSTs body with the given headers, sent in their order; the content
    // type is one of them. Answers and failures as for get.
    Result<HttpResponse> post(const std::string& url, const std::vector<HttpHeader>& headers,
                              const std::string& body, uint64_t max_body_bytes);
    // DELETEs url. Answers and failures as for get.
    Result<HttpResponse> del(const std::string& url, const std::vector<HttpHeader>& headers,
                             uint64_t max_body_bytes);
    // PUTs the bytes of a file, read as they are sent (never held whole in
    // memory), its size as the Content-Length. Fails as get does, and with
    // "cannot read {path}: {the system's text}" when the file cannot be
    // opened.
    Result<HttpResponse> put_file(const std::string& url, const std::vector<HttpHeader>& headers,
                                  const std::filesystem::path& path, uint64_t max_body_bytes);

    // GETs url into the file at path (created or truncated, owner-only),
    // written as it arrives: the body's status, headers and an empty body
    // text come back. The cap is checked while writing ("the answer is
    // longer than {} bytes"); on any failure the file may hold part of the
    // body and is the caller's to delete. Fails as get does, and with
    // "cannot write {path}: {the system's text}".
    Result<HttpResponse> get_to_file(const std::string& url, const std::vector<HttpHeader>& headers,
                                     const std::filesystem::path& path, uint64_t max_body_bytes);

    const HttpAgentSettings& settings() const { return settings_; }

  private:
    struct Body;
    Result<HttpResponse> send(const char* method, const std::string& url,
                              const std::vector<HttpHeader>& headers, const Body& body,
                              uint64_t max_body_bytes);
    struct Handle;
    HttpAgentSettings settings_;
    std::unique_ptr<Handle> handle_;
};

// Whether the address may be requested: https, or http to this machine.
bool http_address_allowed(const std::string& url);

}  // namespace qm
