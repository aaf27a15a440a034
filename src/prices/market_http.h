// Downloads of the market-data jobs from the exchange's archive and the
// fund association's portal: one agent per job, files fetched by GET.
#pragma once

#include <optional>
#include <string>

#include "platform/http_client.h"
#include "result.h"

namespace qm {

// The largest market file read: 64 MiB.
inline constexpr uint64_t MAX_MARKET_FILE_BYTES = 67'108'864;

// An agent for one market-data job: 60 seconds per request, cookies kept
// between its requests, every HTTP status handed back as an answer.
HttpAgent make_market_data_agent();

// GETs a file with the browser User-Agent the exchange expects and "Accept:
// */*". The body when the status is 200; none for any other status; an
// error text when the request fails in transport or the body is longer
// than MAX_MARKET_FILE_BYTES.
Result<std::optional<std::string>> http_get_market_file(HttpAgent& agent, const std::string& url);

}  // namespace qm
