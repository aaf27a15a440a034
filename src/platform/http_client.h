// HTTP requests over libcurl, for the workers that talk to outside services.
//
// Each call is one blocking request on the calling thread (a worker, never
// the UI thread), with its own time limit and a cap on the answer's size.
// TLS certificates and host names are always verified. Only https addresses
// are accepted, except plain http to this machine (127.0.0.1, ::1,
// localhost), which the fake services of the tests use.
#pragma once

#include <cstdint>
#include <string>

#include "result.h"

namespace qm {

// One answer: any status the server gave, with its whole body.
struct HttpResponse {
    long status = 0;
    std::string body;
    bool ok() const { return status >= 200 && status <= 299; }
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

// Whether the address may be requested: https, or http to this machine.
bool http_address_allowed(const std::string& url);

}  // namespace qm
