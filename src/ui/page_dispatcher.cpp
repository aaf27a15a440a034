/*
 * Draws the current page of the open book, once per frame. draw_current_page first serves a
 * waiting file dialog, then replaces a page that may not be shown in a merged view, sets up the
 * entry fade and slide, and hands over to the page's own drawing function. The report pages share
 * one path, which keeps the built table in app.report_cache until its key changes or someone
 * resets it. A CSV export spans several frames: a copy of the table waits in the widget memory
 * until the dialog has its answer.
 */
#include "ui/page_dispatcher.h"

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <cmath>

#include "anim/anim.h"
#include "app_jobs.h"
#include "db/accounts.h"
#include "reports/report_builder.h"
#include "reports/report_csv.h"
#include "ui/controls.h"
#include "ui/draw_layers.h"
#include "ui/fonts.h"
#include "ui/item_log.h"
#include "ui/navigation.h"
#include "ui/pages/accounts_page.h"
#include "ui/pages/brokers_page.h"
#include "ui/pages/browser_page.h"
#include "ui/pages/charge_check_page.h"
#include "ui/pages/corporate_actions_page.h"
#include "ui/pages/dashboard_page.h"
#include "ui/pages/global_pnl_page.h"
#include "ui/pages/import_page.h"
#include "ui/pages/new_voucher_page.h"
#include "ui/pages/opening_entry_page.h"
#include "ui/pages/rating_page.h"
#include "ui/score_filters_bar.h"
#include "ui/pages/trade_score_page.h"
#include "ui/pages/year_end_prices_page.h"
#include "ui/report_toolbars.h"
#include "ui/rubber_band.h"
#include "ui/style.h"
#include "ui/theme.h"

namespace qm {

// ---- 1. Pure ------------------------------------------------------------------

bool is_write_page(Page page) {
    // These pages are kept out of merged views: apply_nav_click holds them back and
    // draw_current_page swaps them for the Dashboard. A new page falls to the default, so one that
    // changes the book must be added here.
    switch (page) {
        case Page::Import:
        case Page::NewVoucher:
        case Page::OpeningEntry:
        case Page::Brokers:
        case Page::CorporateActions:
        case Page::YearEndPrices:
        case Page::Browser:
            return true;
        default:
            return false;
    }
}

// A page listed here is drawn by draw_report_page and carries the year in its subtitle. One that
// is neither listed nor given its own case in draw_current_page ends in the "Not available yet."
// body.
bool is_report_page(Page page) {
    switch (page) {
        case Page::Vouchers:
        case Page::Ledger:
        case Page::TrialBalance:
        case Page::ProfitLoss:
        case Page::BalanceSheet:
        case Page::Openings:
        case Page::Holdings:
        case Page::CapitalGains:
        case Page::Trading:
        case Page::Charges:
        case Page::Reconciliation:
        case Page::Issues:
            return true;
        default:
            return false;
    }
}

PageTitle page_title(const App& app, Page page) {
    if (is_report_page(page) || page == Page::Dashboard) {
        const FinancialYear year = current_financial_year(app);
        const int start = static_cast<int>(year.start.year());
        // For a year starting in 2024 this gives "FY 2024-25". The remainder and the two-digit
        // format also carry the turn of a century: 1999 gives "FY 1999-00".
        return {
            std::string(nav_label_for(page)),
            fmt::format("FY {}-{:02}  \u00B7  {} to {}", start, (start + 1) % 100,
                        format_date(year.start, "%d %b %Y"), format_date(year.end, "%d %b %Y"))};
    }
    switch (page) {
        case Page::TradeScore:
            return {"Trade score", "Big wins, small losses: your journey since the first trade"};
        case Page::NewVoucher:
            return {"New voucher", "Manual entries are kept as-is when imported data is rebuilt."};
        case Page::Import:
            return {"Import broker files",
                    "Stored as-is; books are rebuilt in date order, so any order and re-imports "
                    "are safe."};
        case Page::OpeningEntry:
            return {"Opening balances entry",
                    "Only for the first year. Later years carry forward automatically; broker "
                    "balances and holdings come from imports."};
        case Page::Accounts:
            return {"Chart of accounts",
                    "System accounts are created automatically; add your own banks, loans and "
                    "other heads here."};
        case Page::ChargeCheck:
            return {"Charge check (trade books)",
                    "Each trade-book day with its estimated charges against the broker ledger's "
                    "settlement. Click Charges\u2026 to enter the actual figures."};
        case Page::YearEndPrices:
            return {"Year-end prices",
                    "Derivatives open on a 31 March are valued at that day's settlement price "
                    "(ICAI fair value: the change goes to P&L and reverses on 1 April). Futures "
                    "held to expiry with no closing trade close at their final settlement price."};
        case Page::Brokers:
            return {"Brokers",
                    "The brokers this account trades through. They appear on the Import screen "
                    "for logging in and downloading."};
        case Page::CorporateActions:
            return {"Corporate actions",
                    "Splits, bonus issues and amalgamations change share quantities without a "
                    "trade. Splits and bonuses come from NSE, and one that is missing can be "
                    "entered here, as amalgamations are. All are applied to your holdings on the "
                    "ex-date."};
        default:
            // Global P&L and Rating, for example, come here: their title is the navigation label,
            // and draw_page_title leaves out an empty subtitle.
            return {std::string(nav_label_for(page)), ""};
    }
}

// The key must hold each setting that build_report_table is given, or a change of it would leave
// the old table on screen. Ledger with year 2, account 7, no search and no details gives
// "Ledger|2|Some(7)||false". Changes to the book's own data are not part of it, so code that makes
// them has to reset app.report_cache.
std::string report_cache_key(const App& app) {
    const std::string account =
        app.ledger_account ? fmt::format("Some({})", *app.ledger_account) : std::string("None");
    return fmt::format("{}|{}|{}|{}|{}", page_variant_name(app.page), app.selected_year, account,
                       app.day_book_search, app.holdings_details ? "true" : "false");
}

std::string empty_report_line(const App& app) {
    const int start = static_cast<int>(current_financial_year(app).start.year());
    return fmt::format("Nothing in {} for this page.", financial_year_label(start));
}

ReportTableLayout report_table_layout(Page page) {
    ReportTableLayout layout;
    if (page == Page::Issues) layout.wrap_column = 2;  // Date, Severity, Message
    return layout;
}

uint64_t page_entry_key(Page page, size_t selected_year) {
    // FNV-1a over the page and the year.
    uint64_t hash = 1469598103934665603ull;
    auto mix = [&](uint64_t value) {
        for (int i = 0; i < 8; ++i) {
            // Takes the value's eight bytes from the lowest up by shifting, so the result does not
            // depend on the machine's byte order.
            hash ^= (value >> (8 * i)) & 0xFF;
            hash *= 1099511628211ull;
        }
    };
    mix(static_cast<uint64_t>(page));
    mix(static_cast<uint64_t>(selected_year));
    // Zero is never returned, so a caller can tell every key from an unset one.
    return hash == 0 ? 1 : hash;
}

// Falls from 10 points at t = 0 to 0 at t = 1 in steps of 1/32 point: t = 0.5 gives 160 / 32 = 5.
// Close to the end the rounding reaches 0 early, as at t = 0.999, where 0.32 rounds to 0.
float page_entry_slide(float t) { return std::round((1 - t) * 320) / 32; }

float rubber_stretch_after(float stretch, float wheel) {
    // The further the area is stretched, the less the wheel adds: at rest it gives in full, at 110
    // not at all. From 55 with a wheel of 20 the give is 0.5, so the stretch becomes 55 + 20 *
    // 0.45 * 0.5 = 59.5. The clamp is for one large step, since from 0 a wheel of 300 would reach
    // 135.
    const float give = std::max(1 - std::fabs(stretch) / 110, 0.0f);
    return std::clamp(stretch + wheel * 0.45f * give, -110.0f, 110.0f);
}

// ---- 2. Header ----------------------------------------------------------------

void draw_page_title(std::string_view title, ImU32 title_colour, ImU32 subtitle_colour,
                     std::string_view subtitle) {
    // The group makes title and subtitle one item, whose size draw_page_header_row reads straight
    // after this call.
    ImGui::BeginGroup();
    {
        ScopedFont font(FontFamily::Semibold, 22);
        ImGui::PushStyleColor(ImGuiCol_Text, title_colour);
        label_text(title);
        ImGui::PopStyleColor();
    }
    if (!subtitle.empty()) {
        ImGui::PushStyleColor(ImGuiCol_Text, subtitle_colour);
        label_text(subtitle, text_styles().body);
        ImGui::PopStyleColor();
    }
    ImGui::EndGroup();
}

void draw_page_header_row(std::string_view title, std::string_view subtitle,
                          const ThemePalette& palette, float right_width,
                          const std::function<void()>& right) {
    const float ppp = pixels_per_point();
    const ImVec2 start = ImGui::GetCursorPos();
    const float room = ImGui::GetContentRegionAvail().x;
    draw_page_title(title, palette.text, palette.muted, subtitle);
    // Has to be read before another item is submitted, since ImGui reports the size of the last
    // one.
    const ImVec2 block = ImGui::GetItemRectSize();
    const ImVec2 after = ImGui::GetCursorPos();
    if (right) {
        const float height = ImGui::GetFrameHeight();
        // right_width is in points, the rest in pixels. With room 800 and a width of 100 at scale
        // 1 the widget starts at 700, but a title 750 wide pushes it to 750, so it never starts
        // over the title. Vertically it is centred on the title block, and not raised above its
        // top when it is the taller of the two.
        ImGui::SetCursorPos(ImVec2(std::max(start.x + room - right_width * ppp, start.x + block.x),
                                   start.y + std::max(0.0f, (block.y - height) / 2)));
        right();
        ImGui::SetCursorPos(after);
        // Submits an empty item after the cursor was put back, because ImGui expects an item to
        // follow a moved cursor before the window's extent is settled.
        ImGui::Dummy(ImVec2(0, 0));
    }
    // ImGui adds the item spacing after the dummy by itself, so it is taken off here: with a
    // spacing of 8 at scale 1 the dummy is 4 high and the two make 12.
    ImGui::Dummy(ImVec2(0, 12 * ppp - ImGui::GetStyle().ItemSpacing.y));
}

// ---- 3. Rubber-band frame -----------------------------------------------------

namespace {

// The gap asked for includes ImGui's own item spacing. With a spacing of 8 at scale 1, 10 points
// give a dummy of 2; 6 points give one of 0, and the gap is still 8.
void vertical_space(float points) {
    ImGui::Dummy(
        ImVec2(0, std::max(0.0f, points * pixels_per_point() - ImGui::GetStyle().ItemSpacing.y)));
}

}  // namespace

void draw_rubber_band_frame(const char* key, const std::function<void(float stretch)>& body) {
    rubber_band_scroll_area(key, salted_id(ImGui::GetID("rubber"), key), body);
}

// draw_rating_page is not given the stretch, so its shapes are moved after they are drawn.
void draw_rating_page_frame(float stretch, App& app) {
    const ShapeMark mark = mark_shapes(ImGui::GetWindowDrawList());
    draw_rating_page(app);
    if (stretch != 0) translate_shapes_since(mark, ImVec2(0, stretch * pixels_per_point()));
}

// ---- 4. Dispatcher ------------------------------------------------------------

void block_input_while_dialog_open(const FileDialogs& dialogs) {
    // An invisible modal popup takes the input while the file dialog shows. This must go on being
    // called after the dialog has gone, because the popup is closed only from inside its own Begin
    // and End, in the first frame that finds showing false.
    const bool showing = dialogs.showing();
    const char* modal = "##file_dialog_open";
    if (showing) ImGui::OpenPopup(modal);
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground |
                                   ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                                   ImGuiWindowFlags_AlwaysAutoResize;
    if (ImGui::BeginPopupModal(modal, nullptr, flags)) {
        if (!showing) ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
    }
}

namespace {

// What an export waits for while its dialog is open: the table as it was
// when the button was pressed.
struct PendingCsvExport {
    // A copy, not a reference, since app.report_cache may be rebuilt or reset while the dialog is
    // open.
    ReportTable table;
};

// Storing, finding and removing all use this one id, so at most one export waits at a time.
ImGuiID pending_export_id() { return text_id("csv_export"); }

void start_csv_export(App& app, FrameContext& ctx, const std::string& title,
                      const ReportTable& table) {
    if (!ctx.file_dialogs) {
        app.status_line = "Export failed: no file dialog can be shown";
        return;
    }
    FileDialogRequest request{true, "Export CSV", "CSV", "csv", csv_file_name_for_title(title)};
    // Returning before the insert leaves a table that is already waiting as it was.
    if (!ctx.file_dialogs->show(request)) return;  // one is open already
    widget_memory().insert(pending_export_id(), PendingCsvExport{table});
}

// Takes the dialog's answer in the frame it arrives and keeps the window
// from taking input, dimmed, while the dialog is open.
void serve_file_dialog(App& app, FrameContext& ctx) {
    if (!ctx.file_dialogs) return;
    // An answer to a dialog a page asked for itself is left to that page.
    if (auto* pending = widget_memory().find<PendingCsvExport>(pending_export_id())) {
        if (auto answer = ctx.file_dialogs->take_answer()) {
            // The table is moved out first, because removing the entry destroys what pending
            // points to. Without an answer the entry simply stays for the next frame.
            const ReportTable table = std::move(pending->table);
            widget_memory().remove<PendingCsvExport>(pending_export_id());
            finish_csv_export(app, table, *answer);
        }
    }
    block_input_while_dialog_open(*ctx.file_dialogs);
}

// The header row, then the body of a data-entry page.
void draw_entry_page(App& app, const ThemePalette& palette) {
    const PageTitle title = page_title(app, app.page);
    draw_page_header_row(title.title, title.subtitle, palette, 0, nullptr);
    if (app.page == Page::NewVoucher) {
        draw_new_voucher_frame(app);
    } else if (app.page == Page::OpeningEntry) {
        draw_opening_entry_page(app);
    } else {
        // draw_current_page sends only three pages here, so what remains is Page::Accounts.
        draw_chart_of_accounts_page(app);
    }
}

// The body of a page whose own code is still to come: its header row.
void draw_page_without_body(const App& app, const ThemePalette& palette) {
    const PageTitle title = page_title(app, app.page);
    draw_page_header_row(title.title, title.subtitle, palette, 0, nullptr);
    ImGui::PushStyleColor(ImGuiCol_Text, palette.muted);
    label_text("Not available yet.", text_styles().body);
    ImGui::PopStyleColor();
}

void draw_trade_score(App& app, const ThemePalette& palette) {
    load_closed_trades(app);
    const PageTitle title = page_title(app, Page::TradeScore);
    draw_page_header_row(title.title, title.subtitle, palette, 0, nullptr);
    // The filters and the range selector are drawn outside the scroll area, so they stay in place
    // while the page below scrolls and stretches.
    draw_score_filters(app, false);
    draw_progress_by_selector(app.score_range, app.custom_from, app.custom_to);
    vertical_space(10);
    draw_rubber_band_frame("score_page",
                           [&](float stretch) { draw_trade_score_page(app, stretch); });
}

// The card around the table: fill, 1-point border, radius 10, margin
// 14 x 10, over the rest of the page. A table without rows shows, in a
// card as high as the line, only that there is nothing for the year.
void draw_table_card(const App& app, const ReportTable& table, const ThemePalette& palette,
                     RowLink& clicked) {
    const float ppp = pixels_per_point();
    const bool empty = table.rows.empty();
    // One line of text, 10 points of padding above and below, and 2 pixels for the top and bottom
    // border: a line of 16 at scale 1 gives 38. For a table with rows, 0 tells BeginChild to take
    // the height that is left.
    const float height = empty ? ImGui::GetTextLineHeight() + 20 * ppp + 2 : 0;
    ImGui::PushStyleColor(ImGuiCol_ChildBg, palette.surface);
    ImGui::PushStyleColor(ImGuiCol_Border, palette.border);
    ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, 10 * ppp);
    ImGui::PushStyleVar(ImGuiStyleVar_ChildBorderSize, 1);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(14 * ppp, 10 * ppp));
    ImGui::BeginChild("report_card", ImVec2(0, height), true,
                      ImGuiWindowFlags_AlwaysUseWindowPadding);
    // The child has taken these styles when it began; popping them now keeps them from whatever is
    // drawn inside it.
    ImGui::PopStyleVar(3);
    ImGui::PopStyleColor(2);
    if (empty) {
        ImGui::PushStyleColor(ImGuiCol_Text, palette.muted);
        label_text(empty_report_line(app));
        ImGui::PopStyleColor();
    } else {
        draw_page_report_table(table, clicked, report_table_layout(app.page));
    }
    ImGui::EndChild();
    log_item("report_card");
}

void draw_report_page(App& app, FrameContext& ctx, const ThemePalette& palette) {
    const PageTitle title = page_title(app, app.page);
    // The button is drawn with the header, before this frame's table is known, so the click is
    // only noted here and acted on after the table is drawn.
    bool export_requested = false;
    const ImGuiStyle& style = ImGui::GetStyle();
    // Divided by the scale because draw_page_header_row takes the width in points.
    const float export_width =
        (ImGui::CalcTextSize("Export CSV").x + 2 * style.FramePadding.x) / pixels_per_point();
    draw_page_header_row(title.title, title.subtitle, palette, export_width,
                         [&] { draw_export_csv_button(export_requested); });

    // The search and the account chooser come before the key is made, so a change in them already
    // counts for this frame's table.
    if (app.page == Page::Vouchers) {
        draw_day_book_search(app.day_book_search, app.report_cache);
        vertical_space(6);
    } else if (app.page == Page::Ledger) {
        std::vector<ChartAccountRow> accounts;
        // When the listing fails, the chooser is drawn with an empty list and the page goes on.
        if (auto listed = list_chart_of_accounts(*app.book)) accounts = std::move(*listed);
        draw_ledger_account_chooser(chosen_account_name(accounts, app.ledger_account), accounts,
                                    app.ledger_account, app.report_cache);
        vertical_space(6);
    }

    const std::string key = report_cache_key(app);
    if (!app.report_cache || app.report_cache->key != key) {
        const FinancialYear year = current_financial_year(app);
        auto built =
            build_report_table(*app.book, app.page, year.start, year.end, app.ledger_account,
                               app.day_book_search, app.holdings_details);
        // A failed build is cached as a table showing the error, so it is not tried again in each
        // frame but only after the key changes or the cache is reset.
        app.report_cache = ReportCache{
            key, built ? std::move(*built) : report_error_table(std::move(built.error()))};
    }
    // Refers into app.report_cache, so it must not be used after the reset at the end of this
    // function.
    const ReportTable& table = app.report_cache->table;

    if (!table.figures.empty()) {
        draw_report_figures(table, palette);
        vertical_space(8);
    }
    // The switch works on a copy that is written back after the card is drawn, so this frame shows
    // one setting throughout. The next frame's key then differs and the table is built again.
    bool details = app.holdings_details;
    if (app.page == Page::Holdings) {
        draw_holdings_note_row(table, details);
        vertical_space(6);
    } else if (!table.note.empty()) {
        // A long note wraps at the page's edge rather than running past it.
        ScopedFont font(FontFamily::Proportional, 12.5f);
        ImGui::PushStyleColor(ImGuiCol_Text, palette.muted);
        ImGui::PushTextWrapPos(0);
        label_text(table.note);
        ImGui::PopTextWrapPos();
        ImGui::PopStyleColor();
        vertical_space(6);
    }

    RowLink clicked;
    draw_table_card(app, table, palette, clicked);
    app.holdings_details = details;

    // Must come before the clicked row is handled, which may reset the cache that holds the table.
    if (export_requested) start_csv_export(app, ctx, title.title, table);
    if (clicked.kind == RowLink::Kind::Voucher) {
        app.voucher_window = clicked.id;
    } else if (clicked.kind == RowLink::Kind::Account) {
        // An account row leads to its ledger: account and page are set together, and the next
        // frame draws the Ledger page with a new table.
        app.ledger_account = clicked.id;
        app.page = Page::Ledger;
        app.report_cache.reset();
    }
}

}  // namespace

// No path means the dialog was cancelled. Each way out leaves its result in the status line, the
// only report the user gets of an export from here.
void finish_csv_export(App& app, const ReportTable& table,
                       const std::optional<std::filesystem::path>& chosen) {
    if (!chosen) {
        app.status_line = "Export cancelled";
        return;
    }
    if (auto written = write_report_csv(table, *chosen); !written) {
        app.status_line = fmt::format("Export failed: {}", written.error());
        return;
    }
    app.status_line = fmt::format("Exported to {}", chosen->string());
}

void draw_current_page(App& app, FrameContext& ctx) {
    // Comes before the test for a book, so an export that is waiting is still finished after the
    // book has been closed; it needs only its own copy of the table.
    serve_file_dialog(app, ctx);
    if (!app.book) return;
    // apply_nav_click checks only clicks in the side panel. This also catches a write page that
    // was already current when a merged view was opened.
    if (is_write_page(app.page) && !app.book->merged_sources.empty()) app.page = Page::Dashboard;
    const ThemePalette& palette = palette_for();

    // Browser returns before the style push below, so it has no entry fade or slide.
    if (app.page == Page::Browser) {
        draw_browser_page(app, ctx);
        return;
    }

    AnimContext anim = ui_anim_context();
    // The page and the year make the key, so a change of either one starts the entry again. The
    // switch has to be tracked before the progress is read.
    track_page_switch(anim, page_entry_key(app.page, app.selected_year));
    const float t = std::clamp(page_entry_progress(anim, 0, 0.30f), 0.0f, 1.0f);
    // Multiplied with the alpha in force, so a fade set further out is kept.
    ImGui::PushStyleVar(ImGuiStyleVar_Alpha, ImGui::GetStyle().Alpha * t);
    const float slide = page_entry_slide(t);
    // The page starts up to 10 points lower and rises into place as t nears 1.
    if (slide > 0) ImGui::SetCursorPosY(ImGui::GetCursorPosY() + slide * pixels_per_point());

    // Each case has to leave by break: a return would skip the PopStyleVar below and leave ImGui's
    // style stack unbalanced.
    switch (app.page) {
        case Page::Dashboard:
            draw_rubber_band_frame("dashboard",
                                   [&](float stretch) { draw_dashboard_page(app, stretch); });
            break;
        case Page::GlobalPnl:
            draw_rubber_band_frame("global_pnl_page", [&](float stretch) {
                draw_global_pnl_page(app, ctx.repaint, stretch);
            });
            break;
        case Page::TradeScore:
            draw_trade_score(app, palette);
            break;
        case Page::Rating:
            draw_rubber_band_frame("rating_page",
                                   [&](float stretch) { draw_rating_page_frame(stretch, app); });
            break;
        case Page::NewVoucher:
        case Page::OpeningEntry:
        case Page::Accounts:
            draw_entry_page(app, palette);
            break;
        case Page::Import:
            draw_import_page(app, ctx.file_dialogs.get(), ctx.services.open_folder);
            break;
        case Page::CorporateActions:
            draw_corporate_actions_page(app, ctx.repaint);
            break;
        case Page::YearEndPrices:
            draw_year_end_prices_page(app, ctx.repaint);
            break;
        case Page::Brokers:
            draw_brokers_page(app);
            break;
        case Page::ChargeCheck:
            draw_charge_check_page(app);
            break;
        default:
            if (is_report_page(app.page)) {
                draw_report_page(app, ctx, palette);
            } else {
                draw_page_without_body(app, palette);
            }
            break;
    }
    ImGui::PopStyleVar();
}

}  // namespace qm
