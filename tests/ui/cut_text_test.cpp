/*
 * Checks how text too wide for its place is shortened, first on the cutting function alone and
 * then in a drawn report table. The first test passes its own measure, which counts characters, so
 * its widths are exact and need no font. The second draws a table in a narrow window and moves the
 * pointer over a cut cell and away again, to follow the tooltip as it comes and goes.
 */
#include "ui/cut_text.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <string>

#include "support/ui_harness.h"
#include "ui/report_data_table.h"

namespace qm {
namespace {

// One unit per character, whatever its bytes.
float characters(std::string_view text) {
    // Counts the bytes that begin a UTF-8 character by skipping those of the form 10xxxxxx. The
    // rupee sign has three bytes, two of which are skipped, so it counts as 1.
    return static_cast<float>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

TEST(ReadableTables, ATextIsCutBetweenCharactersWithTheMarkInsideTheWidth) {
    struct Case {
        const char* text;
        float width;
        const char* cut;
    };
    // In "ab cdef" at width 4, "ab", the blank and the mark would just fit. The blank is then
    // dropped, so the result takes only 3.
    const Case cases[] = {
        {"abc", 3, "abc"},                                            // fits: whole
        {"abcdef", 4, "abc\u2026"},                                   // three and the mark
        {"ab cdef", 4, "ab\u2026"},                                   // no blank before the mark
        {"\u20B9\u20B9\u20B9\u20B9\u20B9", 3, "\u20B9\u20B9\u2026"},  // never inside a character
        {"abc", 0.5f, "\u2026"},                                      // not even one character
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string cut = cut_to_width(c.text, c.width, characters);
        EXPECT_EQ(cut, c.cut);
    }
}

// A table drawn in a window `width` wide.
void draw_table(const ReportTable& table, float width) {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(width, 400));
    ImGui::Begin("page", nullptr, ImGuiWindowFlags_NoDecoration);
    (void)draw_report_table(table);
    ImGui::End();
}

TEST(ReadableTables, ACutCellEndsInTheMarkAndShowsItsWholeTextOnHover) {
    test::HeadlessUi ui;
    std::string whole = "Sale of 10 INFY without a holding: bought before the books begin?";
    // Long enough to overflow its column and to need several lines in the tooltip.
    for (int i = 0; i < 3; ++i) whole += " Enter it under Opening holdings on the Import page.";
    ReportTable table = new_report_table({"Message", "Amount"}, {false, true});
    table.rows = {ReportRow{{}, {whole, "1,000.00"}, RowStyle::Warning},
                  ReportRow{{}, {"short", "2.00"}, RowStyle::Normal}};
    auto draw = [&] { draw_table(table, 520); };
    ui.frame(draw);
    ui.frame(draw);

    EXPECT_FALSE(ui.find(whole)) << "nothing shows the whole text before the hover";
    // Points into the log of the last frame, so it is used only before the next frame is drawn.
    auto cut = std::find_if(ui.items().begin(), ui.items().end(),
                            [](const LoggedItem& item) { return item.label.ends_with("\u2026"); });
    ASSERT_NE(cut, ui.items().end());
    // The mark is one character but three bytes in UTF-8. Taking off three bytes leaves just the
    // text kept from the original.
    EXPECT_TRUE(whole.starts_with(cut->label.substr(0, cut->label.size() - 3)));
    auto amount = ui.find("1,000.00");
    ASSERT_TRUE(amount);
    EXPECT_LE(cut->max_x, amount->min_x) << "the cut text stays inside its column";
    EXPECT_TRUE(ui.find("short")) << "a text that fits is drawn as it is";

    // Just inside the left edge and halfway down, so the pointer is on the cut text itself.
    ui.move_pointer(cut->min_x + 5, (cut->min_y + cut->max_y) / 2);
    ui.frame(draw);
    ui.frame(draw);
    auto tooltip = ui.find(whole);
    ASSERT_TRUE(tooltip) << "the tooltip holds the whole text";
    // More than two line heights, so a tooltip on one long line would fail.
    EXPECT_GT(tooltip->max_y - tooltip->min_y, 2 * ImGui::GetTextLineHeight())
        << "a long tooltip wraps";

    // Near the bottom of the 400-high window, away from both rows.
    ui.move_pointer(5, 390);
    ui.frame(draw);
    EXPECT_FALSE(ui.find(whole)) << "and goes with the pointer";
}

}  // namespace
}  // namespace qm
