// The Import page: the header's "Rebuild books", one log-in control per
// saved broker of the open book, and the status log. A log-in leaves a
// BrowserLoginRequest in the App, which the next frame opens; the broker
// whose session is open goes straight to the Browser page.
//
// The pure part (broker_login_controls, act_on_broker_choice,
// log_line_colour) works on data; the draw pieces only draw and report
// what was clicked.
#pragma once

#include <imgui.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app.h"
#include "db/accounts.h"
#include "platform/gui/file_dialog.h"
#include "ui/theme.h"

namespace qm {

// One saved broker as the brokers card shows it.
struct BrokerLoginControl {
    std::string title;  // "{name} · {client}" or the name alone
    bool has_login = false;
    bool open = false;  // the running browser is this broker account's
    BrowserLoginRequest request;
};

// The controls of the saved brokers, in list order.
std::vector<BrokerLoginControl> broker_login_controls(const std::vector<SavedBrokerRow>& saved,
                                                      const std::optional<BrokerBrowser>& browser);

// The button text of a control with in-app login.
std::string broker_login_label(const BrokerLoginControl& control);

// After the brokers card: Brokers page when asked; a request for the open
// broker account goes to the Browser page; any other closes the running
// browser and waits in the App for the next frame.
void act_on_broker_choice(App& app, bool manage_brokers,
                          std::optional<BrowserLoginRequest> request);

// Red for a line holding "FAILED", amber for one holding "⚠", else text.
ImU32 log_line_colour(const std::string& line, const ThemePalette& palette);

// Draw pieces.
void draw_rebuild_books_button(bool& rebuild);
// The card's heading row, width points wide.
void draw_broker_downloads_header(bool& manage_brokers, float width);
void draw_broker_login_cards(const std::vector<BrokerLoginControl>& controls,
                             std::optional<BrowserLoginRequest>& request);
void draw_broker_login_list(const std::vector<BrokerLoginControl>& controls, bool& manage_brokers,
                            std::optional<BrowserLoginRequest>& request, float width);
void draw_session_log_lines(const std::vector<std::string>& lines);
void draw_session_log(const std::vector<std::string>& lines);

// The page, drawn into the current area; its file dialogs are the
// frame's (none: no dialog can be shown); open_folder shows the browser
// session's downloads folder.
void draw_import_page(App& app, FileDialogs* dialogs = nullptr,
                      const std::function<void(const std::filesystem::path&)>& open_folder = {});

}  // namespace qm
