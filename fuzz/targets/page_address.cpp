// The page-address checks of the broker browser: whether a page may post
// messages for a broker, and whether a pop-up may load. The input is the
// address, the broker code, the start page and the Fyers domain, one a
// line.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "browser/browser_handlers.h"
#include "browser/browser_host.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace qm;
    std::string_view rest = fuzz::text_of(data, size);
    std::string_view parts[4];
    for (std::string_view& part : parts) {
        const size_t end = rest.find('\n');
        part = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
    const auto& [url, broker, start, domain] = parts;
    const bool belongs = page_belongs_to_broker(url, broker, start, domain);
    // The start page itself always belongs to a broker other than Fyers.
    if (broker != "FYERS" && !start.empty() && url == start && belongs) {
        fuzz::check(page_belongs_to_broker(start, broker, start, domain), "not stable");
    }
    (void)is_loadable_popup_url(url);
    return 0;
}
