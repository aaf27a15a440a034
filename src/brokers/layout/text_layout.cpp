#include "brokers/layout/text_layout.h"

#include <algorithm>
#include <cmath>
#include <compare>
#include <utility>

#include "text/text.h"

namespace qm {

namespace {

// Vertical distance, as a fraction of the larger font size, within which two
// glyphs share a line; a superscript at 0.4 of the size stays on its line.
constexpr double LINE_TOLERANCE = 0.45;
// Horizontal gap, as a fraction of the glyph's size, above which a blank goes
// between two glyphs of a line.
constexpr double WORD_GAP = 0.18;
// How close (as a fraction of the size) a repeated glyph must be to count as
// drawn over the same place.
constexpr double SAME_PLACE = 0.1;
// How many of a line's latest glyphs a repeated glyph is compared with.
constexpr size_t REPEAT_WINDOW = 4;

bool is_blank_text(std::string_view text) { return trim(text).empty(); }

// Builds the glyph record, or nothing for a blank glyph.
bool make_glyph(const GlyphMatrix& m, double width, double font_size, std::string_view text,
                LayoutGlyph& out) {
    if (is_blank_text(text)) return false;
    const double size = font_size * std::sqrt(std::fabs(m.a * m.d - m.b * m.c));
    out.x = m.e;
    out.y = m.f;
    out.x_end = m.e + width * size;
    out.size = size;
    out.text.assign(text);
    return true;
}

void append_line(std::string& out, std::string_view line) {
    line = trim_end(line);
    if (line.empty()) return;
    out.append(line);
    out.push_back('\n');
}

bool same_line(const LayoutGlyph& first, const LayoutGlyph& g) {
    return std::fabs(g.y - first.y) <= LINE_TOLERANCE * std::max(g.size, first.size);
}

bool gap_before(const LayoutGlyph& prev, const LayoutGlyph& g) {
    return g.x - prev.x_end > WORD_GAP * g.size;
}

}  // namespace

void clear_layout_page(TextLayoutDevice& device) { device.glyphs.clear(); }

void record_layout_glyph(TextLayoutDevice& device, const GlyphMatrix& matrix, double width,
                         double /*spacing*/, double font_size, std::string_view text) {
    LayoutGlyph g;
    if (make_glyph(matrix, width, font_size, text, g)) device.glyphs.push_back(std::move(g));
}

void flush_layout_page(TextLayoutDevice& device) {
    std::vector<LayoutGlyph> glyphs = std::move(device.glyphs);
    device.glyphs.clear();
    if (glyphs.empty()) return;

    // Top of the page first, then left to right. The IEEE total order keeps
    // the sort well defined whatever values a damaged file produces.
    std::stable_sort(glyphs.begin(), glyphs.end(), [](const LayoutGlyph& p, const LayoutGlyph& q) {
        const auto by_y = std::strong_order(q.y, p.y);
        if (by_y != 0) return by_y < 0;
        return std::strong_order(p.x, q.x) < 0;
    });

    std::vector<std::vector<LayoutGlyph>> lines;
    for (LayoutGlyph& g : glyphs) {
        if (lines.empty() || !same_line(lines.back().front(), g)) lines.emplace_back();
        lines.back().push_back(std::move(g));
    }

    std::string line_text;
    for (std::vector<LayoutGlyph>& line : lines) {
        std::stable_sort(line.begin(), line.end(), [](const LayoutGlyph& p, const LayoutGlyph& q) {
            return std::strong_order(p.x, q.x) < 0;
        });
        line_text.clear();
        for (size_t i = 0; i < line.size(); ++i) {
            if (i > 0 && gap_before(line[i - 1], line[i])) line_text.push_back(' ');
            line_text.append(line[i].text);
        }
        append_line(device.text, line_text);
    }
}

void clear_plain_page(PlainTextDevice& device) { device.glyphs.clear(); }

void record_plain_glyph(PlainTextDevice& device, const GlyphMatrix& matrix, double width,
                        double /*spacing*/, double font_size, std::string_view text) {
    LayoutGlyph g;
    if (make_glyph(matrix, width, font_size, text, g)) device.glyphs.push_back(std::move(g));
}

void flush_plain_page(PlainTextDevice& device) {
    std::vector<LayoutGlyph> glyphs = std::move(device.glyphs);
    device.glyphs.clear();

    std::string line_text;
    size_t line_first = 0;     // index of the current line's first glyph
    std::vector<size_t> kept;  // the current line's glyphs, by index
    for (size_t i = 0; i < glyphs.size(); ++i) {
        const LayoutGlyph& g = glyphs[i];
        if (kept.empty() || !same_line(glyphs[line_first], g)) {
            append_line(device.text, line_text);
            line_text = g.text;
            line_first = i;
            kept.assign(1, i);
            continue;
        }
        // Some notes draw a glyph (the rupee sign) twice at one place.
        const double near = SAME_PLACE * g.size;
        const size_t window = std::min(kept.size(), REPEAT_WINDOW);
        bool repeated = false;
        for (size_t k = kept.size() - window; k < kept.size() && !repeated; ++k) {
            const LayoutGlyph& q = glyphs[kept[k]];
            repeated =
                q.text == g.text && std::fabs(q.x - g.x) <= near && std::fabs(q.y - g.y) <= near;
        }
        if (repeated) continue;
        const LayoutGlyph& prev = glyphs[kept.back()];
        if (gap_before(prev, g) || g.x < prev.x) line_text.push_back(' ');
        line_text.append(g.text);
        kept.push_back(i);
    }
    append_line(device.text, line_text);
}

}  // namespace qm
