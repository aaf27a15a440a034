/*
 * Moves the application state from one book to the next and keeps what is derived from a book in
 * step with it. An opened book enters through adopt_opened_book, which either installs it or parks
 * it in the PAN prompt. install_book replaces the old book, drops what was computed from it, and
 * then either accepts the rows as current or rebuilds them. Both ways end in
 * reload_financial_years, which clears the cached reports and rows and finds the selected year
 * again. Merged books are read-only and are never rebuilt here.
 */
#include "app.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <optional>

#include "db/broker_registry.h"
#include "engine/rebuild.h"
#include "engine/rebuild_fingerprint.h"
#include "money/pan.h"

namespace qm {

// The names stand in the order of the HomeSection values, so the two must change together. A value
// outside the list gives an empty name.
std::string_view home_section_name(HomeSection section) {
    static constexpr std::array<std::string_view, 3> names = {"Accounts", "Backup", "About"};
    const auto index = static_cast<size_t>(section);
    return index < names.size() ? names[index] : std::string_view();
}

// Only reverses the list, so the order relies on financial_years_in_books returning the oldest
// year first.
std::vector<FinancialYear> financial_years_newest_first(Book& book) {
    std::vector<FinancialYear> years = financial_years_in_books(book);
    std::reverse(years.begin(), years.end());
    return years;
}

void install_book(App& app, Book book) {
    app.broker_browser.reset();

    // Must come before the book is moved into app below; the status text reads from it too.
    app.financial_years = financial_years_newest_first(book);
    app.selected_year = 0;

    if (!book.merged_sources.empty()) {
        app.status_line = fmt::format("Opened {} ({} PANs merged, read-only)", book.name,
                                      book.merged_sources.size());
    } else {
        // The name can contain the PAN, which is masked before it reaches the status line.
        app.status_line = fmt::format("Opened {}", mask_pan_in_text(book.name, book.pan));
    }

    app.books_begin_text.clear();
    // Assigning closes the connection of the book it replaces.
    app.book = std::move(book);
    app.page = Page::Dashboard;

    // Messages of jobs started for the previous book are never seen.
    app.corporate_actions_job.reset();
    app.prices_job.reset();
    app.auto_corporate_actions_done = false;
    app.auto_prices_done = false;

    // These results were computed from the previous book. Without the resets its figures could be
    // shown as those of the new one.
    app.global_pnl_stamp.reset();
    app.global_pnl_mark.reset();
    app.global_pnl.reset();
    // An override window names a broker account of the book it was opened in.
    app.charge_check.editor.reset();
    app.price_entry_rows.reset();
    app.manual_price_rows.reset();
    app.opening_rows.reset();
    app.opening_holdings = {};
    app.closed_trades_stamp.reset();
    // An empty list and not a null pointer, so a reader can use it before the first computation.
    app.closed_trades = std::make_shared<const std::vector<ClosedTrade>>();
    app.scored_trades.reset();
    app.score_filters = ScoreFilters{};
    app.score_range = ScoreRange::Week;
    app.custom_from.clear();
    app.custom_to.clear();

    // A book whose rows are those a rebuild would write now is not rebuilt.
    std::optional<RebuildSummary> current;
    if (app.book && app.book->merged_sources.empty()) {
        current = up_to_date_summary(*app.book, today_local_date());
    }
    if (current) {
        app.status_line = fmt::format("Books up to date: {} vouchers, {} warnings",
                                      current->vouchers_generated, current->warnings);
        app.status_log.push_back(app.status_line);
        reload_financial_years(app);
    } else {
        // For a merged book this skips the rebuild and only reloads the years, so the status line
        // set above stays.
        rebuild_open_book(app);
    }

    // Asked after the rebuild, which may just have written the first vouchers. Only a definite
    // answer that there are none opens the import page in place of the dashboard.
    if (app.book && app.book->merged_sources.empty()) {
        // A failing query leaves the page as it is.
        if (auto any = app.book->db.query_one<bool>("SELECT EXISTS(SELECT 1 FROM vouchers)");
            any && *any && !**any) {
            app.page = Page::Import;
        }
    }
}

void close_book(App& app) {
    app.book.reset();
    app.broker_browser.reset();
    app.report_cache.reset();
    app.voucher_window.reset();
    // What was said while the book was open belongs to it, not to the home
    // screen that follows.
    app.status_line.clear();
    if (app.account_wizard) {
        // A wizard that creates an account outlives the book with its entries and loses only its
        // error; one in the other mode is closed.
        if (!app.account_wizard->create_mode) {
            app.account_wizard.reset();
        } else {
            app.account_wizard->error.clear();
            app.account_wizard->error_field = WizardField::None;
        }
    }
}

// A book without a PAN is held by the prompt and not installed, so the book open until now stays
// in place.
void adopt_opened_book(App& app, Book book) {
    if (!book.pan.empty()) {
        install_book(app, std::move(book));
        return;
    }
    // Copied before the book is moved into the prompt.
    std::string typed = book.pan;
    app.pan_prompt.emplace(PanPrompt{std::move(book), std::move(typed), ""});
}

void rebuild_open_book(App& app) {
    if (app.book && app.book->merged_sources.empty()) {
        if (auto summary = rebuild_books(*app.book)) {
            app.status_line = fmt::format("Books rebuilt: {} vouchers generated, {} warnings",
                                          summary->vouchers_generated, summary->warnings);
            app.status_log.push_back(app.status_line);
        } else {
            app.status_line = fmt::format("Rebuild failed: {}", summary.error());
        }
        // Set after a failed rebuild as well, and the reload below also runs in both cases.
        app.books_changed = true;
    }
    reload_financial_years(app);
}

// The selection is remembered as a year and not as an index, because a new year shifts the list.
// If the second of two years is selected and a newer one appears, its index goes from 1 to 2; a
// year that is gone gives way to the newest.
void reload_financial_years(App& app) {
    app.report_cache.reset();
    app.price_entry_rows.reset();
    app.opening_rows.reset();
    app.corporate_actions_page.symbols.reset();
    app.charge_check.rows_year.reset();
    app.charge_check.rows.clear();
    // A rebuild renumbers its voucher lines from the same start and every
    // voucher sums to zero, so the stamp alone can miss a change.
    app.closed_trades_stamp.reset();
    app.scored_trades.reset();
    app.global_pnl_stamp.reset();
    app.global_pnl_mark.reset();
    // Without a book the caches are still cleared, but the year list and the selection stay.
    if (!app.book) return;

    std::optional<FinancialYear> selected;
    if (app.selected_year < app.financial_years.size()) {
        selected = app.financial_years[app.selected_year];
    }
    app.financial_years = financial_years_newest_first(*app.book);
    app.selected_year = 0;
    if (selected) {
        auto found = std::find(app.financial_years.begin(), app.financial_years.end(), *selected);
        if (found != app.financial_years.end()) {
            app.selected_year = static_cast<size_t>(found - app.financial_years.begin());
        }
    }
}

// Falls back on the year containing today when the selection points at no entry, as with an empty
// list.
FinancialYear current_financial_year(const App& app) {
    if (app.selected_year < app.financial_years.size())
        return app.financial_years[app.selected_year];
    return financial_year_bounds(today_local_date());
}

Date financial_year_start(int year) { return make_date(year, 4, 1); }

std::vector<Date> recent_financial_year_starts() {
    // Taken from the financial year and not the calendar year: in February 2025 the newest start
    // is 1 April 2024, and the fifteen starts go back to 2010.
    const int newest = static_cast<int>(financial_year_bounds(today_local_date()).start.year());
    std::vector<Date> starts;
    for (int back = 0; back < 15; ++back) starts.push_back(financial_year_start(newest - back));
    return starts;
}

AccountWizard new_account_wizard() {
    AccountWizard wizard;
    // One pick for each broker in the registry, so the size must follow it.
    wizard.broker_picks.resize(broker_registry().size());
    wizard.year_choices = recent_financial_year_starts();
    // The second choice is the year before the current one, the latest that is complete.
    wizard.chosen_year =
        wizard.year_choices.size() > 1 ? wizard.year_choices[1] : wizard.year_choices.front();
    return wizard;
}

}  // namespace qm
