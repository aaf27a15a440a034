/*
 * Connects a broker's web view to the rest of the program. The handlers write what the page
 * reports into the shared page state and ask for a frame, and the session's next turn reads it
 * there. Messages are queued only when the sending page belongs to the broker, which is decided by
 * comparing the parsed host and port, or the domain for FYERS. The login flag is set or cleared
 * here on page loads, by a rule that differs between back-office brokers and the others.
 */
#include "browser/browser_handlers.h"

#include "browser/browser_host.h"

namespace qm {

namespace {

// Changes only A to Z, so the result does not depend on the locale and other bytes stay as they
// are.
std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// Host (lower case) and port of an http(s) address; the port is the
// scheme's default when none is written. Empty host for anything else.
struct HostPort {
    std::string host;
    std::string port;
};

HostPort host_port_of(std::string_view url) {
    const size_t scheme_end = url.find("://");
    if (scheme_end == std::string_view::npos) return {};
    const std::string scheme = ascii_lower(url.substr(0, scheme_end));
    if (scheme != "https" && scheme != "http") return {};
    std::string_view rest = url.substr(scheme_end + 3);
    // The path, query and fragment are cut off before the '@' is looked for, so an '@' in the path
    // can't move the host. In user@host/path the host is what follows the '@'.
    rest = rest.substr(0, rest.find_first_of("/?#"));
    if (const size_t at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
    std::string_view host = rest;
    std::string_view port;
    if (rest.starts_with('[')) {
        // A bracketed IPv6 host contains colons itself, so the port is looked for only after the
        // closing bracket.
        const size_t close = rest.find(']');
        if (close == std::string_view::npos) return {};
        host = rest.substr(0, close + 1);
        if (rest.size() > close + 1 && rest[close + 1] == ':') port = rest.substr(close + 2);
    } else if (const size_t colon = rest.find(':'); colon != std::string_view::npos) {
        host = rest.substr(0, colon);
        port = rest.substr(colon + 1);
    }
    if (host.empty()) return {};
    // With the default filled in, an https address without a port equals the same address with
    // 443.
    if (port.empty()) port = scheme == "https" ? "443" : "80";
    return {ascii_lower(host), std::string(port)};
}

}  // namespace

bool page_belongs_to_broker(std::string_view url, std::string_view broker_code,
                            std::string_view start_url, std::string_view fyers_domain) {
    const HostPort page = host_port_of(url);
    if (page.host.empty()) return false;
    if (broker_code == "FYERS") {
        const std::string domain = ascii_lower(fyers_domain);
        if (domain.empty()) return false;
        if (page.host == domain) return true;
        // The dot marks a whole label: "login." before the domain passes, "my" joined straight to
        // it does not. Ports are not compared for FYERS.
        return page.host.size() > domain.size() && page.host.ends_with(domain) &&
               page.host[page.host.size() - domain.size() - 1] == '.';
    }
    const HostPort start = host_port_of(start_url);
    return !start.host.empty() && page.host == start.host && page.port == start.port;
}

WebViewHandlers broker_browser_handlers(std::shared_ptr<BrowserPageState> state,
                                        const std::string& broker_code,
                                        const std::string& start_url,
                                        const ServiceAddresses& addresses, RepaintHandle repaint) {
    // Each handler holds its own share of the page state, which therefore lives as long as the
    // handlers do.
    WebViewHandlers handlers;
    // Back-office brokers are logged in by their page's LOGGEDIN message,
    // which a page load leaves alone; every other broker's flag follows the
    // address.
    const bool back_office = find_broker_automation(broker_code).has_value();
    handlers.on_page_load = [state, repaint, broker_code, back_office,
                             root = addresses.console_site_root](const std::string& url,
                                                                 bool loading) {
        state->loading = loading;
        if (is_console_logged_in_url(broker_code, url, root)) {
            state->logged_in = true;
        } else if (!back_office) {
            // Leaving the logged-in address, for instance back to the login page, clears the flag
            // again.
            state->logged_in = false;
        }
        state->current_url = url;
        repaint.request("broker page load");
    };
    handlers.on_navigation = [state, repaint](const std::string& url) {
        state->loading = true;
        state->current_url = url;
        repaint.request("broker page navigation");
        return true;
    };
    handlers.on_message = [state, start_url, broker_code, domain = addresses.fyers_domain, repaint](
                              const std::string& page_url, const std::string& message) {
        // A message from any other page is dropped; only the frame is still requested.
        if (page_belongs_to_broker(page_url, broker_code, start_url, domain)) {
            state->queued_messages.push_back(message);
        }
        repaint.request("broker page message");
    };
    handlers.on_new_window = [state, repaint](const std::string& url) {
        state->new_window_url = url;
        repaint.request("broker page new window");
    };
    return handlers;
}

}  // namespace qm
