// The report pages read whole: wrapped messages and notes, an empty table's
// line, and a wide table that scrolls sideways with its first column kept.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <string>

#include "app.h"
#include "db/issues.h"
#include "frame_update.h"
#include "support/book_builder.h"
#include "support/fixed_today.h"
#include "support/must.h"
#include "support/statement_book.h"
#include "support/temp_data_folder.h"
#include "support/ui_harness.h"
#include "ui/page_dispatcher.h"
#include "ui/report_data_table.h"

namespace qm {
namespace {

// An app on a temporary book together with what it needs around it. Members are built in the order
// listed and destroyed in reverse, so the folder and the fixed day exist before the book is made,
// and the app with its open book goes before them. Keep that order when adding members.
struct OpenBook {
    test::TempDataFolder data;
    test::FixedToday today{make_date(2025, 6, 10)};
    test::HeadlessUi ui;
    App app;
    FrameContext ctx;

    explicit OpenBook(Page page) {
        app.book = test::make_book(test::book_request("Asha Rao"));
        app.page = page;
    }
    // Call this after the book has been filled or a scroll has been set. The years are read from
    // the book anew, then four frames of 0.2 are drawn, so that sizes measured in one frame can be
    // used in a later one before a test looks at positions.
    void settle() {
        reload_financial_years(app);
        for (int i = 0; i < 4; ++i) ui.frame([&] { update_app(app, ctx); }, 0.2);
    }
};

// A message of `length` characters made of words.
std::string long_message(size_t length) {
    // Whole phrases are added until the length is reached, then the text is cut to it. For 300 the
    // opening's 34 characters and nine phrases of 30 make 304, so the last word loses four
    // letters. A length below 34 just cuts the opening.
    std::string text = "Sale of INFY beyond the lots held:";
    while (text.size() < length) text += " bought before the books begin";
    text.resize(length);
    return text;
}

TEST(ReadableTables, AnIssuesMessageOf300CharactersWrapsWithinTheCard) {
    OpenBook open(Page::Issues);
    const std::string message = long_message(300);
    ASSERT_TRUE(add_issue(*open.app.book, make_date(2024, 5, 2), "WARN", message));
    // A short neighbour is added so that the height given to the wrapped row can be checked
    // against another row.
    ASSERT_TRUE(add_issue(*open.app.book, make_date(2024, 5, 3), "WARN", "Short one"));
    open.settle();

    auto card = open.ui.find("report_card");
    auto wrapped = open.ui.find(message);
    auto next = open.ui.find("Short one");
    ASSERT_TRUE(card && wrapped && next);
    EXPECT_LE(wrapped->max_x, card->max_x - 14) << "inside the card's margin";
    EXPECT_GE(wrapped->min_x, card->min_x);
    // More than two and a half line heights can only come from three lines or more.
    EXPECT_GE(wrapped->max_y - wrapped->min_y, 2.5f * ImGui::GetTextLineHeight())
        << "on several lines";
    // Either row may come first, so the test does not depend on how the page sorts its issues.
    EXPECT_TRUE(next->min_y >= wrapped->max_y || next->max_y <= wrapped->min_y)
        << "the rows do not overlap";
    // An ellipsis at the end is the sign of a shortened text, so no label drawn may carry one.
    for (const LoggedItem& item : open.ui.items()) {
        EXPECT_FALSE(item.label.ends_with("\u2026")) << item.label << ": nothing is cut";
    }
}

TEST(ReadableTables, AnEmptyTableSaysSoForTheYearInsteadOfABareHeader) {
    // The book is left without entries, so the report has no rows, though a year is selected.
    OpenBook open(Page::CapitalGains);
    open.settle();
    EXPECT_EQ(empty_report_line(open.app), "Nothing in FY 2024-25 for this page.");
    EXPECT_TRUE(open.ui.find("Nothing in FY 2024-25 for this page."));
    EXPECT_FALSE(open.ui.find("Bought")) << "no header";
    auto card = open.ui.find("report_card");
    ASSERT_TRUE(card);
    EXPECT_LT(card->max_y - card->min_y, 60) << "the card is as high as its line";
}

TEST(ReadableTables, WrappedRowsAreDrawnOnlyInViewAndScrollToTheLast) {
    test::HeadlessUi ui;
    ReportTable table = new_report_table({"Date", "Severity", "Message"}, {false, false, false});
    for (int i = 0; i < 400; ++i) {
        // Each third message is long and wraps, the others fit one line, so a row's position
        // cannot be worked out as its index times a fixed height. The "m0 ", "m1 " in front makes
        // each message unique and lets a single row be found.
        std::string message = fmt::format("m{} ", i) + long_message(i % 3 == 0 ? 300 : 20);
        table.rows.push_back(ReportRow{{}, {"02-05-2024", "WARN", message}, RowStyle::Warning});
    }
    // The table is drawn outside the app, but with the Issues page's layout.
    const ReportTableLayout layout = report_table_layout(Page::Issues);
    auto draw = [&] {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(700, 500));
        ImGui::Begin("page", nullptr, ImGuiWindowFlags_NoDecoration);
        (void)draw_report_table(table, layout);
        ImGui::End();
    };
    ui.frame(draw);
    ui.frame(draw);
    const std::string& first = table.rows[0].cells[2];
    const std::string& last = table.rows[399].cells[2];
    ASSERT_TRUE(ui.find(first));
    EXPECT_FALSE(ui.find(last));
    // 400 rows of three cells would log 1200 items, so 120 leaves room for the rows in view and
    // little more.
    EXPECT_LT(ui.items().size(), 120u) << "only the rows in view";

    // The table scrolls in a child window whose name the test does not rely on; it is recognised
    // by having something to scroll downwards.
    ImGuiWindow* body = nullptr;
    for (ImGuiWindow* window : GImGui->Windows) {
        if (window->ScrollMax.y > 0) body = window;
    }
    ASSERT_NE(body, nullptr);
    // ImGui applies a scroll target when the window is next begun, so frames must follow before
    // the last rows can be found.
    ImGui::SetScrollY(body, body->ScrollMax.y);
    ui.frame(draw);
    ui.frame(draw);
    auto shown = ui.find(last);
    ASSERT_TRUE(shown) << "the last row is reached";
    EXPECT_LE(shown->max_y, 500);
    EXPECT_FALSE(ui.find(first));
    // Neighbours in view follow one another without a gap or an overlap.
    auto before = ui.find(table.rows[398].cells[2]);
    // Row 398 is a short one and row 399 wraps. Their distance must stay between 0 and 30 points,
    // which a wrong height for either would break.
    ASSERT_TRUE(before);
    EXPECT_LT(before->max_y, shown->min_y);
    EXPECT_GT(before->max_y + 30, shown->min_y);
}

// The scrolling table window of the page: the one whose content is wider
// than its view.
ImGuiWindow* sideways_scrolling_window() {
    // A positive ScrollMax.x means that the content is wider than the view. The name is checked as
    // well, so that another wide window is not taken; null means that the table fitted.
    for (ImGuiWindow* window : GImGui->Windows) {
        if (window->ScrollMax.x > 0 &&
            std::string_view(window->Name).find("report") != std::string_view::npos)
            return window;
    }
    return nullptr;
}

TEST(ReadableTables, TheCapitalGainsTableScrollsSidewaysWithItsFirstColumnInView) {
    OpenBook open(Page::CapitalGains);
    // The book is filled and the year chosen before settle, which reads the years and draws the
    // report that the rest of the test looks at.
    test::fill_statement_book(*open.app.book, {make_date(2024, 4, 1), 2, 40, 30, 5});
    open.app.selected_year = 1;
    open.ui.set_display_size(1000, 820);
    open.settle();
    ASSERT_FALSE(open.app.report_cache->table.rows.empty());
    // A copy and not a reference, because the frames drawn later may build the report cache again.
    const std::string first_symbol = open.app.report_cache->table.rows[0].cells[0];

    // The note above the table wraps within the page.
    auto note = open.ui.find(open.app.report_cache->table.note);
    auto card = open.ui.find("report_card");
    ASSERT_TRUE(note && card);
    EXPECT_LE(note->max_x, card->max_x);
    // One and a half font heights cannot be reached by a single line, so the note must have
    // wrapped.
    EXPECT_GT(note->max_y - note->min_y, 1.5f * ImGui::GetFontSize());

    auto symbol = open.ui.find(first_symbol);
    ASSERT_TRUE(symbol);
    ImGuiWindow* table = sideways_scrolling_window();
    ASSERT_NE(table, nullptr) << "twelve columns do not fit 1000 points";
    // The scroll goes to its far end, and settle draws the frames in which it takes effect.
    ImGui::SetScrollX(table, table->ScrollMax.x);
    open.settle();
    auto scrolled_symbol = open.ui.find(first_symbol);
    auto last_caption = open.ui.find("Gain in books");
    ASSERT_TRUE(scrolled_symbol && last_caption);
    EXPECT_FLOAT_EQ(scrolled_symbol->min_x, symbol->min_x) << "the first column stays";
    EXPECT_LE(last_caption->max_x, card->max_x) << "the last column came into view";
    // The last caption has to lie beside the kept column. Coming into view underneath it would not
    // count.
    EXPECT_GT(last_caption->min_x, scrolled_symbol->max_x);
}

}  // namespace
}  // namespace qm
