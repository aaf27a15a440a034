/*
 * Feeds hand-placed glyphs to two text devices and checks where they break lines and insert
 * blanks. Both collect glyphs as they are recorded and turn them into text when the page is
 * flushed; clearing a page discards glyphs that were not flushed. The layout device orders a page
 * by position, top down and left to right, while the plain device keeps the drawing order, so the
 * shared cases state a result for each.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "brokers/layout/text_layout.h"

namespace qm {
namespace {

struct Glyph {
    GlyphMatrix m;
    double width;  // advance per unit of size
    const char* text;
};

// A glyph of the given size at (x, y) with an upright matrix.
Glyph at(double x, double y, double size, const char* text, double width = 0.5) {
    // The scale sits on the diagonal and the position in the last two entries, so the glyph covers
    // x to x + width * size.
    return Glyph{GlyphMatrix{size, 0, 0, size, x, y}, width, text};
}

// One drawing with two expected texts, which differ where the drawing order is not the reading
// order.
struct DeviceCase {
    const char* name;
    std::vector<Glyph> glyphs;
    const char* layout;  // the layout device's text
    const char* plain;   // the plain device's text
};

// Clear, record and flush is the order for one page. The font size argument stays 1.0, so the
// matrix alone sets the size of a glyph. The flush must also empty the buffer, or the glyphs would
// come out again with the next page.
std::string run_layout(const std::vector<Glyph>& glyphs) {
    TextLayoutDevice d;
    clear_layout_page(d);
    for (const Glyph& g : glyphs) record_layout_glyph(d, g.m, g.width, 0.0, 1.0, g.text);
    flush_layout_page(d);
    EXPECT_TRUE(d.glyphs.empty());
    return d.text;
}

// Mirrors the helper above step by step, so a difference between the two texts comes from the
// devices and not from the way they are driven.
std::string run_plain(const std::vector<Glyph>& glyphs) {
    PlainTextDevice d;
    clear_plain_page(d);
    for (const Glyph& g : glyphs) record_plain_glyph(d, g.m, g.width, 0.0, 1.0, g.text);
    flush_plain_page(d);
    EXPECT_TRUE(d.glyphs.empty());
    return d.text;
}

// Rotation by 45 degrees scaled to an effective size of 10.
const double R = 10 / std::sqrt(2.0);

// Limits scale with the glyph size. A gap of 0.15 gives no blank and 0.2 does; a baseline shift of
// 0.4 stays on the line and 0.5 leaves it. In the drift case c is 3 below b but 6 below a, the
// first glyph, so it starts a new line. The rotated matrix has determinant 2 * R * R = 100, hence
// size 10. Drawn right to left, the plain device puts blanks between the glyphs, though a small
// overlap gives none. A glyph repeated at one place is dropped by the plain device and kept by the
// layout device.
TEST(LayoutDevice, LineAndBlankRules) {
    // Size 10 and width 0.5: a glyph at x ends at x + 5.
    const std::vector<DeviceCase> cases = {
        {"superscript at 0.4 of the size stays on its line",
         {at(100, 700, 10, "x"), at(105, 704, 10, "2")},
         "x2\n",
         "x2\n"},
        {"superscript at 0.5 of the size starts a line",
         {at(100, 700, 10, "x"), at(105, 705, 10, "2")},
         "2\nx\n",
         "x\n2\n"},
        {"drifting baselines are measured from the line's first glyph",
         {at(100, 700, 10, "a"), at(105, 697, 10, "b"), at(110, 694, 10, "c")},
         "ab\nc\n",
         "ab\nc\n"},
        {"right-to-left drawing",
         {at(110, 700, 10, "c"), at(105, 700, 10, "b"), at(100, 700, 10, "a")},
         "abc\n",
         "c b a\n"},
        {"a gap of 0.2 of the size gives a blank",
         {at(100, 700, 10, "a"), at(107, 700, 10, "b")},
         "a b\n",
         "a b\n"},
        {"a gap of 0.1 of the size gives none",
         {at(100, 700, 10, "a"), at(106, 700, 10, "b")},
         "ab\n",
         "ab\n"},
        {"overlapping glyphs give no blank",
         {at(100, 700, 10, "a"), at(103, 700, 10, "b")},
         "ab\n",
         "ab\n"},
        {"a blank glyph is dropped and leaves no gap of its own",
         {at(100, 700, 10, "a"), at(105, 700, 10, " "), at(105, 700, 10, "b")},
         "ab\n",
         "ab\n"},
        {"a trailing blank stays inside a line but not at its end",
         {at(100, 700, 10, "a "), at(105, 700, 10, "b "), at(100, 600, 10, "c")},
         "a b\nc\n",
         "a b\nc\n"},
        {"rows sorted top down, drawn bottom up",
         {at(100, 600, 10, "low"), at(100, 700, 10, "high")},
         "high\nlow\n",
         "low\nhigh\n"},
        {"a rotated and scaled matrix sets the size from its determinant",
         // Effective size 10: the 1.5 gap (0.15 of the size) gives no blank,
         // and a baseline 4 higher (0.4 of the size) stays on the line.
         {Glyph{GlyphMatrix{R, R, -R, R, 100, 700}, 0.5, "a"},
          Glyph{GlyphMatrix{R, R, -R, R, 106.5, 704}, 0.5, "b"}},
         "ab\n",
         "ab\n"},
        {"the same gap and rise at size 1 split the glyphs",
         {Glyph{GlyphMatrix{1, 0, 0, 1, 100, 700}, 5, "a"},
          Glyph{GlyphMatrix{1, 0, 0, 1, 106.5, 700}, 5, "b"},
          Glyph{GlyphMatrix{1, 0, 0, 1, 100, 704}, 5, "c"}},
         "c\na b\n",
         "a b\nc\n"},
        {"a glyph drawn twice at one place",
         {at(100, 700, 10, "("), at(105, 700, 10, "\u20b9"), at(105, 700, 10, "\u20b9"),
          at(110, 700, 10, ")")},
         "(\u20b9\u20b9)\n",
         "(\u20b9)\n"},
        {"a page without glyphs adds nothing", {}, "", ""},
    };
    for (const DeviceCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(run_layout(c.glyphs), c.layout);
        EXPECT_EQ(run_plain(c.glyphs), c.plain);
    }
}

// Text builds up over the pages, and clearing a page leaves text that was already flushed.
TEST(LayoutDevice, PagesAppendAndBeginPageDropsGlyphs) {
    TextLayoutDevice d;
    clear_layout_page(d);
    record_layout_glyph(d, GlyphMatrix{10, 0, 0, 10, 100, 700}, 0.5, 0.0, 1.0, "1");
    flush_layout_page(d);
    // Recorded but never flushed: the clear that follows must remove it, so "lost" may not show up
    // in the text.
    record_layout_glyph(d, GlyphMatrix{10, 0, 0, 10, 100, 700}, 0.5, 0.0, 1.0, "lost");
    clear_layout_page(d);
    record_layout_glyph(d, GlyphMatrix{10, 0, 0, 10, 100, 700}, 0.5, 0.0, 1.0, "2");
    flush_layout_page(d);
    flush_layout_page(d);  // an empty page
    EXPECT_EQ(d.text, "1\n2\n");
}

TEST(LayoutDevice, FontSizeArgumentScalesTheMatrix) {
    // A unit matrix with font size 10 behaves as a matrix of size 10.
    TextLayoutDevice d;
    // A new device can record without a clear first.
    record_layout_glyph(d, GlyphMatrix{1, 0, 0, 1, 100, 700}, 0.5, 0.0, 10.0, "a");
    ASSERT_EQ(d.glyphs.size(), 1u);
    EXPECT_DOUBLE_EQ(d.glyphs[0].size, 10.0);
    // The end is 100 + 0.5 * 10 = 105, so the advance uses the scaled size and not the unit size
    // of the matrix.
    EXPECT_DOUBLE_EQ(d.glyphs[0].x_end, 105.0);
}

// Comparisons with NaN are false, so a plain less-than on coordinates is no valid ordering for
// std::sort and its behaviour would be undefined. The flush needs an order that also places NaN
// and tells the two zeros apart.
TEST(LayoutDevice, NonFiniteCoordinatesDoNotBreakTheSort) {
    TextLayoutDevice d;
    const double nan = std::nan("");
    record_layout_glyph(d, GlyphMatrix{10, 0, 0, 10, nan, 700}, 0.5, 0.0, 1.0, "n");
    record_layout_glyph(d, GlyphMatrix{10, 0, 0, 10, 100, nan}, 0.5, 0.0, 1.0, "m");
    // Recorded before "p" on purpose: the expected "pz" can then come from sorting and not from
    // the recording order.
    record_layout_glyph(d, GlyphMatrix{10, 0, 0, 10, 100, -0.0}, 0.5, 0.0, 1.0, "z");
    record_layout_glyph(d, GlyphMatrix{10, 0, 0, 10, 100, 0.0}, 0.5, 0.0, 1.0, "p");
    flush_layout_page(d);
    // Every glyph comes out once; +0 sorts above -0.
    EXPECT_NE(d.text.find('n'), std::string::npos);
    // For the NaN glyphs it matters that they are present; where they land is left open.
    EXPECT_NE(d.text.find('m'), std::string::npos);
    EXPECT_NE(d.text.find("pz"), std::string::npos);
}

}  // namespace
}  // namespace qm
