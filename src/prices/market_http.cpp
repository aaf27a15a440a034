/*
 * Builds the HTTP agent of a market-data job and fetches one file through it.
 */
#include "prices/market_http.h"

#include "corporate/nse_corporate_actions.h"

namespace qm {

HttpAgent make_market_data_agent() {
    return HttpAgent({.timeout = std::chrono::seconds(60), .keep_cookies = true});
}

Result<std::optional<std::string>> http_get_market_file(HttpAgent& agent, const std::string& url) {
    auto answer = agent.get(url, {{"User-Agent", std::string(NSE_USER_AGENT)}, {"Accept", "*/*"}},
                            MAX_MARKET_FILE_BYTES);
    if (!answer) return fail(answer.error());
    // A status such as 404 is a success without a body, so callers can tell it from a failed
    // request.
    if (answer->status != 200) return std::optional<std::string>();
    return std::optional<std::string>(std::move(answer->body));
}

}  // namespace qm
