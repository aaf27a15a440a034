#include "browser/browser_handlers.h"

#include <array>

namespace qm {

namespace {

// The host of an http(s) address in lower case; empty for anything else.
std::string host_of(std::string_view url) {
    const size_t scheme = url.find("://");
    if (scheme == std::string_view::npos) return {};
    const std::string_view name = url.substr(0, scheme);
    if (name != "https" && name != "http") return {};
    std::string_view rest = url.substr(scheme + 3);
    rest = rest.substr(0, rest.find_first_of("/?#"));
    if (const size_t at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
    rest = rest.substr(0, rest.find(':'));
    std::string host(rest);
    for (char& c : host) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return host;
}

// The last two labels of a host.
std::string_view domain_of(std::string_view host) {
    const size_t last = host.rfind('.');
    if (last == std::string_view::npos || last == 0) return host;
    const size_t before = host.rfind('.', last - 1);
    return before == std::string_view::npos ? host : host.substr(before + 1);
}

}  // namespace

bool page_belongs_to_broker(std::string_view url, std::string_view start_url) {
    const std::string host = host_of(url);
    const std::string start_host = host_of(start_url);
    if (host.empty() || start_host.empty()) return false;
    const std::string_view domain = domain_of(start_host);
    if (host == domain) return true;
    return host.size() > domain.size() && host.ends_with(domain) &&
           host[host.size() - domain.size() - 1] == '.';
}

WebViewHandlers broker_browser_handlers(std::shared_ptr<BrowserPageState> state,
                                        const std::string& broker_code,
                                        const std::string& start_url, RepaintHandle repaint) {
    (void)broker_code;
    WebViewHandlers handlers;
    handlers.on_page_load = [state, repaint](const std::string& url, bool loading) {
        state->loading = loading;
        state->current_url = url;
        repaint.request("broker page load");
    };
    handlers.on_navigation = [state, repaint](const std::string& url) {
        state->loading = true;
        state->current_url = url;
        repaint.request("broker page navigation");
        return true;
    };
    handlers.on_message = [state, start_url, repaint](const std::string& page_url,
                                                      const std::string& message) {
        if (page_belongs_to_broker(page_url, start_url)) state->queued_messages.push_back(message);
        repaint.request("broker page message");
    };
    handlers.on_new_window = [state, repaint](const std::string& url) {
        state->new_window_url = url;
        repaint.request("broker page new window");
    };
    return handlers;
}

}  // namespace qm
