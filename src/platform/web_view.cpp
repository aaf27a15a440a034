/*
 * Turns every call on the view into one line of a single list, which so keeps the order across
 * methods, beginning with the constructor's create line. No page is loaded and no script runs.
 */
#include "platform/web_view.h"

#include <fmt/format.h>

namespace qm {

RecordingWebView::RecordingWebView(std::filesystem::path profile_folder, std::string start_url,
                                   WebViewHandlers handlers)
    : profile_folder_(std::move(profile_folder)), handlers_(std::move(handlers)) {
    calls_.push_back("create " + start_url);
}

void RecordingWebView::load(const std::string& url) { calls_.push_back("load " + url); }
void RecordingWebView::reload() { calls_.push_back("reload"); }
void RecordingWebView::evaluate(const std::string& script, EvaluateDone done) {
    calls_.push_back("evaluate " + script);
    // Stored even when empty, so the nth completion belongs to the nth evaluate line.
    completions_.push_back(std::move(done));
}
void RecordingWebView::set_bounds(const ScreenRect& b) {
    calls_.push_back(fmt::format("bounds {},{} {}x{}", b.x, b.y, b.width, b.height));
}
void RecordingWebView::show() { calls_.push_back("show"); }
void RecordingWebView::hide() { calls_.push_back("hide"); }
void RecordingWebView::focus() { calls_.push_back("focus"); }
Status RecordingWebView::clear_website_data() {
    calls_.push_back("clear website data");
    // clear_error stays set, so later calls fail too until it is reset.
    if (clear_error) return fail(*clear_error);
    return {};
}

}  // namespace qm
