/*
 * Runs the whole app on a book of two years and checks what the page area does with the App's
 * fields: which page is drawn, when its report is rebuilt, where a row link leads and what an
 * export writes. The current report sits in app.report_cache beside a key made from the inputs, so
 * the tests read the key to see which report is held. File dialogs are faked: a click on the
 * export button records a request, the test answers it, and the following frame writes the file
 * and sets the status line.
 */
#include "ui/page_dispatcher.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include <fstream>
#include <sstream>

#include "app.h"
#include "frame_update.h"
#include "support/book_builder.h"
#include "support/fake_file_dialogs.h"
#include "support/statement_book.h"
#include "support/temp_data_folder.h"
#include "support/ui_harness.h"
#include "ui/theme.h"

namespace qm {
namespace {

// An open book of two financial years, 2024-25 and 2025-26, on a page.
struct OpenBook {
    test::TempDataFolder data;
    test::HeadlessUi ui;
    App app;
    FrameContext ctx;
    // Shared with ctx, so that a test can read the requests and answer them while the app uses the
    // same object.
    std::shared_ptr<test::FakeFileDialogs> dialogs = std::make_shared<test::FakeFileDialogs>();

    explicit OpenBook(Page page, int vouchers = 60) {
        Book book = test::make_book(test::book_request("Asha Rao"));
        test::fill_statement_book(book, {make_date(2024, 4, 1), 2, vouchers, 10, 7});
        app.book = std::move(book);
        // Reads the years from the open book, so it has to come after the book is in the app.
        reload_financial_years(app);
        app.page = page;
        ctx.file_dialogs = dialogs;
    }
    void frame(double step = 1.0 / 60) {
        ui.frame([&] { update_app(app, ctx); }, step);
    }
    bool click(std::string_view label) {
        return ui.click(label, [&] { update_app(app, ctx); });
    }
    // Frames until the page's entry has settled.
    void settle() {
        // Long steps let 0.6 s pass in three frames, where frames of the default length would need
        // 36.
        for (int i = 0; i < 3; ++i) frame(0.2);
    }
};

// The page's title: the last item so labelled (the top bar names the
// page too).
float title_y(const test::HeadlessUi& ui, std::string_view title) {
    // Stays -1 when no item has the label. A later match replaces an earlier one, which relies on
    // the page being drawn after the top bar.
    float y = -1;
    for (const LoggedItem& item : ui.items()) {
        if (item.label == title) y = item.min_y;
    }
    return y;
}

std::string read_file(const std::filesystem::path& path) {
    // Binary, so that line ends are compared as they were written. A file that cannot be opened
    // gives an empty text.
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(PageDispatcher, TitlesTheReportPagesWithTheYearAndKeysTheCacheByEveryInput) {
    App app;
    app.financial_years = {{make_date(2025, 4, 1), make_date(2026, 3, 31)}};
    app.page = Page::ProfitLoss;
    const PageTitle title = page_title(app, app.page);
    EXPECT_EQ(title.title, "Profit & Loss");
    EXPECT_EQ(title.subtitle, "FY 2025-26  \u00B7  01 Apr 2025 to 31 Mar 2026");
    EXPECT_EQ(page_title(app, Page::Import).title, "Import broker files");

    app.page = Page::Ledger;
    app.ledger_account = 42;
    app.day_book_search = "rent";
    // The parts are page, index of the selected year, ledger account, search text and the details
    // switch. An input left out of the key would let a stale report stay on screen after it
    // changes.
    EXPECT_EQ(report_cache_key(app), "Ledger|0|Some(42)|rent|false");
    app.ledger_account.reset();
    app.holdings_details = true;
    EXPECT_EQ(report_cache_key(app), "Ledger|0|None|rent|true");

    // A new entry begins when either the page or the year differs, so both must change the key.
    EXPECT_NE(page_entry_key(Page::Ledger, 0), page_entry_key(Page::Ledger, 1));
    EXPECT_NE(page_entry_key(Page::Ledger, 0), page_entry_key(Page::Vouchers, 0));
    // The argument is the progress of the entry: the page starts 10 points off its place and ends
    // on it.
    EXPECT_EQ(page_entry_slide(0), 10);
    EXPECT_EQ(page_entry_slide(1), 0);
    EXPECT_EQ(rubber_stretch_after(0, 40), 18);
    EXPECT_EQ(rubber_stretch_after(100, 400), 110);
    EXPECT_EQ(rubber_stretch_after(-110, -40), -110);
}

TEST(PageDispatcher, KeepsWritePagesFromMergedViewsAndTheBrowserPageWithoutABrowser) {
    OpenBook open(Page::NewVoucher);
    open.app.book->merged_sources = {{"/tmp/a.qm", "A", "ABCDE1234F"}};
    open.frame();
    // The page is replaced within the same frame, and the Dashboard is already drawn in it.
    EXPECT_EQ(open.app.page, Page::Dashboard);
    EXPECT_TRUE(open.ui.find("Dashboard"));

    // A merged view no longer plays a part from here on; only the lack of a browser can turn the
    // page away.
    open.app.book->merged_sources.clear();
    open.app.page = Page::Browser;
    open.frame();
    EXPECT_EQ(open.app.page, Page::Import);
    // The page itself (right of the 248-point side panel) is not drawn this frame.
    auto page_shows = [&](std::string_view label) {
        for (const LoggedItem& item : open.ui.items()) {
            if (item.label == label && item.min_x >= 248) return true;
        }
        return false;
    };
    EXPECT_FALSE(page_shows("Import broker files"));
    open.frame();
    EXPECT_TRUE(page_shows("Import broker files"));
}

TEST(PageDispatcher, AnotherYearRestartsTheEntryAndRebuildsTheTableEachTime) {
    OpenBook open(Page::TrialBalance);
    ASSERT_EQ(open.app.financial_years.size(), 2u);
    open.settle();
    // The resting height, against which the slide below is measured.
    const float settled = title_y(open.ui, "Trial balance");
    ASSERT_TRUE(open.app.report_cache);
    EXPECT_EQ(open.app.report_cache->key, "TrialBalance|0|None||false");

    open.app.selected_year = 1;
    // Only a millisecond, so that the slide has hardly begun and the title is still almost the
    // full 10 points lower.
    open.frame(0.001);
    EXPECT_EQ(open.app.report_cache->key, "TrialBalance|1|None||false");
    EXPECT_NEAR(title_y(open.ui, "Trial balance"), settled + 10, 0.5);  // slides in
    open.settle();
    EXPECT_NEAR(title_y(open.ui, "Trial balance"), settled, 0.5);
    // The same page and year again: no new entry.
    open.frame(0.001);
    EXPECT_NEAR(title_y(open.ui, "Trial balance"), settled, 0.5);

    // The cache holds one report, so going back to the first year builds it again under its old
    // key.
    open.app.selected_year = 0;
    open.frame();
    EXPECT_EQ(open.app.report_cache->key, "TrialBalance|0|None||false");
}

TEST(PageDispatcher, TypingInTheDayBookSearchRebuildsOnEachChange) {
    OpenBook open(Page::Vouchers);
    open.settle();
    ASSERT_TRUE(open.click("##day_book_search"));
    // One character per frame, so that each change of the text meets its own rebuild.
    for (const char* typed : {"O", "p"}) {
        ImGui::GetIO().AddInputCharactersUTF8(typed);
        open.frame();
        EXPECT_EQ(open.app.report_cache->key,
                  "Vouchers|0|None|" + open.app.day_book_search + "|false");
    }
    // The keys above are compared with the field itself, so this is what shows that both
    // characters arrived.
    EXPECT_EQ(open.app.day_book_search, "Op");
}

TEST(PageDispatcher, RowLinksOpenTheAccountsLedgerOrTheVoucherWindow) {
    OpenBook open(Page::TrialBalance);
    // Not the default year, so that the check after the click can tell a kept year from a reset
    // one.
    open.app.selected_year = 1;
    open.settle();
    const ReportRow* account_row = nullptr;
    for (const ReportRow& row : open.app.report_cache->table.rows) {
        // The row must also have been drawn, since only an item on screen can be clicked.
        if (row.link.kind == RowLink::Kind::Account && open.ui.find(row.cells[0])) {
            account_row = &row;
            break;
        }
    }
    ASSERT_NE(account_row, nullptr);
    // Copied before the click: the ledger's report replaces this table in the cache, and
    // account_row would then point into a table that is gone.
    const int64_t account = account_row->link.id;
    ASSERT_TRUE(open.click(account_row->cells[0]));
    EXPECT_EQ(open.app.page, Page::Ledger);
    EXPECT_EQ(open.app.ledger_account, account);
    EXPECT_EQ(open.app.selected_year, 1u);
    open.frame();
    EXPECT_EQ(open.app.report_cache->key, fmt::format("Ledger|1|Some({})||false", account));

    open.app.page = Page::Vouchers;
    // Builds the day book's table, from which the voucher row is then taken.
    open.settle();
    const ReportRow* voucher_row = nullptr;
    for (const ReportRow& row : open.app.report_cache->table.rows) {
        if (row.link.kind == RowLink::Kind::Voucher) {
            voucher_row = &row;
            break;
        }
    }
    ASSERT_NE(voucher_row, nullptr);
    const int64_t voucher = voucher_row->link.id;
    ASSERT_TRUE(open.click(voucher_row->cells[0]));
    EXPECT_EQ(open.app.voucher_window, voucher);
}

TEST(PageDispatcher, AFailingBuildShowsTheErrorTableAndStillExports) {
    OpenBook open(Page::Holdings);
    // Done before the first frame, so the very first build of the holdings fails and no good table
    // is ever cached.
    test::run_sql(open.app.book->db, "DROP TABLE lots");
    open.settle();
    const ReportTable& table = open.app.report_cache->table;
    ASSERT_EQ(table.columns.size(), 1u);
    EXPECT_EQ(table.columns[0], "Error");
    EXPECT_TRUE(open.ui.find("Error"));
    // The page keeps its controls although its report could not be built.
    EXPECT_TRUE(open.ui.find("Details (lots by broker)"));

    ASSERT_TRUE(open.click("Export CSV"));
    ASSERT_EQ(open.dialogs->requests.size(), 1u);
    EXPECT_EQ(open.dialogs->requests[0].proposed_name, "Holdings.csv");
    const auto path = open.data.path() / "holdings.csv";
    // The answer alone writes nothing; the frame after it picks up the path and exports.
    open.dialogs->answer(path);
    open.frame();
    EXPECT_EQ(open.app.status_line, "Exported to " + path.string());
    // The error table is exported like any other: the heading of its single column, then the
    // message as its one row.
    EXPECT_EQ(read_file(path), "Error\n" + table.rows[0].cells[0] + "\n");
}

// The controls on the page have the theme's 1-point border, so that a box
// whose fill is close to the page's (a check box in the dark look) shows.
TEST(PageDispatcher, ControlsOnThePageKeepTheThemesBorderInBothLooks) {
    for (bool dark : {false, true}) {
        SCOPED_TRACE(dark);
        OpenBook open(Page::Holdings);
        // Set before the first frame, so that no item is drawn in the other look.
        open.app.theme = dark ? THEME_DARK : THEME_LIGHT;
        open.settle();
        const ThemePalette& palette = palette_for(dark);
        for (const char* label : {"Details (lots by broker)", "Export CSV"}) {
            EXPECT_TRUE(open.ui.drew_colour(palette.border, label)) << label;
        }
    }
}

TEST(CsvExport, WritesTheTableAsItWasWhenTheButtonWasPressed) {
    OpenBook open(Page::Vouchers, 5);
    // A narration from a broker file that a spreadsheet would run.
    test::run_sql(open.app.book->db,
                  "UPDATE vouchers SET narration='=HYPERLINK(\"http://x.example\",\"win\")'");
    open.settle();
    // Kept to prove further down that the table on screen has changed while the dialog was open.
    const std::string before = open.app.report_cache->key;
    ASSERT_TRUE(open.click("Export CSV"));
    ASSERT_EQ(open.dialogs->requests.size(), 1u);
    const FileDialogRequest& request = open.dialogs->requests[0];
    EXPECT_TRUE(request.save);
    EXPECT_EQ(request.filter_name, "CSV");
    EXPECT_EQ(request.filter_extension, "csv");
    EXPECT_EQ(request.proposed_name, "Day book.csv");

    // While the dialog is open the window paints but takes no clicks.
    open.frame();
    const ReportRow* linked = nullptr;
    for (const ReportRow& row : open.app.report_cache->table.rows) {
        if (row.link.kind == RowLink::Kind::Voucher && open.ui.find(row.cells[0])) {
            linked = &row;
            break;
        }
    }
    ASSERT_NE(linked, nullptr);
    // The click does find its item and press it, and yet no voucher window may open.
    ASSERT_TRUE(open.click(linked->cells[0]));
    EXPECT_FALSE(open.app.voucher_window);
    ASSERT_TRUE(open.click("Export CSV"));
    // Still one request: a second press while the dialog is open is not queued.
    EXPECT_EQ(open.dialogs->requests.size(), 1u);
    // Replaces the table on screen by one for a search without matches, between the press and the
    // answer.
    open.app.day_book_search = "nothing matches this";
    open.frame();
    EXPECT_NE(open.app.report_cache->key, before);

    const auto path = open.data.path() / "day book.csv";
    open.dialogs->answer(path);
    open.frame();
    EXPECT_EQ(open.app.status_line, "Exported to " + path.string());
    // A finished export is told in the status line and leaves no entry in the log.
    EXPECT_TRUE(open.app.status_log.empty());
    const std::string written = read_file(path);
    EXPECT_NE(written.find("'=HYPERLINK(\"\"http://x.example\"\"\"\"win\"\")"), std::string::npos)
        << written;
    // More than five line ends show that the rows from the time of the press were written, not the
    // result of the later search.
    EXPECT_GT(std::count(written.begin(), written.end(), '\n'), 5);
}

TEST(CsvExport, ReportsACancelledOrFailedExportInTheStatusLineOnly) {
    OpenBook open(Page::ProfitLoss, 5);
    open.settle();
    ASSERT_TRUE(open.click("Export CSV"));
    // The ampersand of the page title "Profit & Loss" becomes a hyphen in the proposed file name.
    EXPECT_EQ(open.dialogs->requests.back().proposed_name, "Profit - Loss.csv");
    // An empty answer is how the dialog reports that the user cancelled.
    open.dialogs->answer(std::nullopt);
    open.frame();
    EXPECT_EQ(open.app.status_line, "Export cancelled");

    open.frame();
    // The cancelled dialog no longer blocks the page, so the button takes a click again.
    ASSERT_TRUE(open.click("Export CSV"));
    // The parent folder does not exist, so the file cannot be created.
    open.dialogs->answer(open.data.path() / "no such folder" / "p.csv");
    open.frame();
    // Only the start is compared, and the full text is printed if the check fails.
    EXPECT_TRUE(open.app.status_line.starts_with("Export failed: cannot write "))
        << open.app.status_line;
    EXPECT_TRUE(open.app.status_log.empty());
}

}  // namespace
}  // namespace qm
