// Page text rebuilt from drawn glyphs.
//
// The PDF reader reports every drawn glyph with its text rendering matrix;
// the two devices here turn those glyphs into text:
//   - TextLayoutDevice sorts a page's glyphs by position (top to bottom, left
//     to right) and groups them into lines: the layout text.
//   - PlainTextDevice keeps the drawing order and starts a new line when the
//     baseline moves: the plain text. Contract notes draw each table row left
//     to right at one baseline, so this gives one printed row per line with
//     its cells separated by blanks.
// Both are pure: they know nothing of the PDF library and are tested with
// synthetic matrices.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qm {

// The text rendering matrix of a glyph: maps glyph space into page user
// space (y grows upwards).
struct GlyphMatrix {
    double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;
};

// One drawn glyph of a page, in page user space.
struct LayoutGlyph {
    double x = 0;      // origin
    double y = 0;      // baseline; larger is higher on the page
    double x_end = 0;  // x plus the advance: where the next glyph would start
    double size = 0;   // effective font size on the page
    std::string text;  // the character(s) the glyph stands for, untrimmed
};

struct TextLayoutDevice {
    std::vector<LayoutGlyph> glyphs;  // current page, in drawing order
    std::string text;                 // the pages finished so far
};

// Begin-page call: drops the glyphs kept so far; the text stays.
void clear_layout_page(TextLayoutDevice& device);

// Per-character call. `width` is the advance scaled so that width times the
// effective size is the advance on the page. A glyph whose text is only white
// space is dropped. `spacing` (the character spacing) is not used: word gaps
// come from the glyph positions alone.
void record_layout_glyph(TextLayoutDevice& device, const GlyphMatrix& matrix, double width,
                         double spacing, double font_size, std::string_view text);

// End-page call: sorts the page's glyphs, groups them into lines and appends
// each line and a line feed to the text. The glyph list is left empty.
void flush_layout_page(TextLayoutDevice& device);

struct PlainTextDevice {
    std::vector<LayoutGlyph> glyphs;  // current page, in drawing order
    std::string text;                 // the pages finished so far
};

// The same three calls for the plain text. The glyphs are recorded as for the
// layout device; the end-page call walks them in drawing order: a glyph whose
// baseline is more than 0.45 times the larger size away from the first glyph
// of the current line starts a new line; within a line a blank goes before a
// glyph that starts more than 0.18 times its size after the previous glyph's
// end, or that jumps back left of the previous glyph's origin. A glyph drawn
// again over the same glyph a moment before (the same text at the same place)
// is dropped.
void clear_plain_page(PlainTextDevice& device);
void record_plain_glyph(PlainTextDevice& device, const GlyphMatrix& matrix, double width,
                        double spacing, double font_size, std::string_view text);
void flush_plain_page(PlainTextDevice& device);

}  // namespace qm
