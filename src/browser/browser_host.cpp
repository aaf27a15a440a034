/*
 * Holds the rules the broker browser's host applies outside a download session. It tells from a
 * Zerodha Console address whether the user is in, keeps one log file per day, and logs out by
 * clearing the web profile, the flags and the session before loading the start page again. Logging
 * is best effort, so a log that can't be written does not stop the work that called it.
 */
#include "browser/browser_host.h"

#include <fmt/format.h>
#include <time.h>

#include <fstream>
#include <system_error>

#include "db/book_files.h"
#include "money/pan.h"

namespace qm {

namespace {

// Lowers only the text, so the prefix must be given in lower case.
bool starts_with_ascii_nocase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i]) return false;
    }
    return true;
}

}  // namespace

bool is_console_logged_in_url(std::string_view broker_code, std::string_view url,
                              std::string_view console_site_root) {
    if (broker_code != "ZERODHA" || console_site_root.empty()) return false;
    if (!url.starts_with(console_site_root)) return false;
    const std::string_view rest = url.substr(console_site_root.size());
    // The bare root and addresses going on with "login" or "?" count as logged out; the root
    // followed by "dashboard" counts as logged in.
    return !rest.empty() && !rest.starts_with("login") && !rest.starts_with("?");
}

std::filesystem::path console_log_path(const std::filesystem::path& data_folder, const Date& day) {
    return data_folder / "logs" / fmt::format("console-{}.log", iso_date(day));
}

void append_console_log(const std::filesystem::path& data_folder, const DateTime& now,
                        std::string_view text) {
    const std::filesystem::path file = console_log_path(data_folder, now.date);
    std::error_code error;
    std::filesystem::create_directories(file.parent_path(), error);
    if (error) return;
    // Opened for appending and closed again on each call, so no handle is kept between lines or
    // over midnight.
    std::ofstream out(file, std::ios::app | std::ios::binary);
    if (!out) return;
    out << fmt::format("{:02}:{:02}:{:02} {}\n", now.time.hour, now.time.minute, now.time.second,
                       text);
}

void append_console_log(std::string_view text) {
    const time_t seconds = time(nullptr);
    struct tm local {};
    localtime_r(&seconds, &local);
    // The day follows the program's clock, which tests may fix.
    const DateTime now{today_local_date(), {local.tm_hour, local.tm_min, local.tm_sec}};
    append_console_log(resolve_data_folder(), now, text);
}

void log_out_of_broker(BrokerBrowser& browser, std::string_view pan) {
    // A missing view is treated like a failed clearing: it is logged, and the flags and session
    // are still reset.
    const Status cleared =
        browser.view ? browser.view->clear_website_data() : fail("the web view is gone");
    if (!cleared) {
        // The profile's folder name may carry the PAN.
        append_console_log(mask_pan_in_text(fmt::format("WARN could not clear the {} session: {}",
                                                        browser.broker_code, cleared.error()),
                                            pan));
    }
    if (browser.page_state) {
        browser.page_state->logged_in = false;
        browser.page_state->queued_messages.clear();
    }
    reset_browser_session(browser);
    // Loaded last, so what the new page reports meets a session that is already reset.
    if (browser.view) browser.view->load(browser.start_url);
}

bool is_loadable_popup_url(std::string_view url) {
    return starts_with_ascii_nocase(url, "https://") || starts_with_ascii_nocase(url, "http://");
}

}  // namespace qm
