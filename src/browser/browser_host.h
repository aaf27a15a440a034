// What the broker browser's host decides on its own: when a Zerodha Console
// address means the user is logged in, the day's console log file, and
// logging out of a broker's web site.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "browser/browser_session.h"
#include "dates/date.h"

namespace qm {

// True only for ZERODHA when url begins with console_site_root (scheme,
// host, "/") and goes on with at least one more character that starts
// neither "login" nor "?". An empty root matches nothing.
bool is_console_logged_in_url(std::string_view broker_code, std::string_view url,
                              std::string_view console_site_root);

// The day's console log: "console-YYYY-MM-DD.log" in the "logs" folder of
// data_folder.
std::filesystem::path console_log_path(const std::filesystem::path& data_folder, const Date& day);

// Appends "{HH:MM:SS} {text}\n" to the console log of now's day under
// data_folder, creating the folder and the file when missing. Every error
// is ignored.
void append_console_log(const std::filesystem::path& data_folder, const DateTime& now,
                        std::string_view text);
// The same in the resolved data folder at the local time.
void append_console_log(std::string_view text);

// "Log out": removes the profile's cookies, storage and cache (a failure
// goes to the console log alone as "WARN could not clear the {code}
// session: {why}", the PAN masked), then clears the logged-in flag, empties
// the message queue, resets the session and loads the start page.
void log_out_of_broker(BrokerBrowser& browser, std::string_view pan);

// Whether a pop-up's address may be loaded in the view: http or https.
bool is_loadable_popup_url(std::string_view url);

}  // namespace qm
