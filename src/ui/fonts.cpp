/*
 * Builds the atlas fonts from files on disk and hands them out by style, or by family and size.
 * build_text_styles() only returns the new set; set_text_styles() has to install it before
 * family_font() and ScopedFont can choose from it. Each font is rasterised at one pixel size, so
 * ScopedFont reaches other sizes by changing the scale of the shared font while it is in scope.
 */
#include "ui/fonts.h"

#include <imgui.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "text/text.h"
#include "ui/style.h"

namespace qm {

ImFont* TextStyles::get(TextStyle style) const {
    switch (style) {
        case TextStyle::Heading:
            return heading;
        case TextStyle::Body:
            return body;
        case TextStyle::Button:
            return button;
        case TextStyle::Small:
            return small;
        case TextStyle::Monospace:
            return monospace;
    }
    return body;
}

std::filesystem::path default_font_folder() { return "/usr/share/fonts"; }

// A character beyond Latin-1 must be listed here to be loaded from the font files, as
// glyph_ranges() requests nothing else.
std::string_view extra_glyphs() { return "₹⚠⟳⌂←→‹›✓▾▸·—–…−★▲▼✕●•◀▶≥↑"; }

namespace {

std::optional<std::string> read_font(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // An empty file counts as a missing one, so add_family() skips it and goes on to the next
    // fallback.
    if (bytes.empty()) return std::nullopt;
    return bytes;
}

const ImWchar* glyph_ranges() {
    // Static because the atlas keeps only the pointer to the ranges and reads them later, in
    // Build().
    static ImVector<ImWchar> ranges = [] {
        ImFontGlyphRangesBuilder builder;
        static const ImWchar latin1[] = {0x0020, 0x00FF, 0};
        builder.AddRanges(latin1);
        const std::string extra(extra_glyphs());
        builder.AddText(extra.c_str(), extra.c_str() + extra.size());
        ImVector<ImWchar> built;
        builder.BuildRanges(&built);
        return built;
    }();
    return ranges.Data;
}

// One font of the atlas: the first file is the base, every later one fills
// in only the glyphs the earlier ones lack.
ImFont* add_family(ImFontAtlas& atlas, float size_pixels,
                   const std::vector<const std::string*>& files) {
    ImFont* font = nullptr;
    for (const std::string* bytes : files) {
        if (bytes == nullptr) continue;
        ImFontConfig config;
        // The first file that was found becomes the base, not necessarily the first in the list:
        // without the semibold file, the regular one takes its place and the symbols merge into
        // that.
        config.MergeMode = font != nullptr;
        config.OversampleH = 2;
        config.OversampleV = 1;
        // The atlas frees the copy with IM_FREE once the atlas is built and
        // cleared or destroyed.
        void* data = IM_ALLOC(bytes->size());
        std::memcpy(data, bytes->data(), bytes->size());
        ImFont* added = atlas.AddFontFromMemoryTTF(data, static_cast<int>(bytes->size()),
                                                   size_pixels, &config, glyph_ranges());
        if (font == nullptr) font = added;
    }
    // With no file at all, the toolkit's built-in font stands in at the requested size.
    if (font == nullptr) {
        ImFontConfig config;
        config.SizePixels = size_pixels;
        font = atlas.AddFontDefault(&config);
    }
    return font;
}

TextStyles current_styles;

}  // namespace

TextStyles build_text_styles(ImFontAtlas& atlas, const std::filesystem::path& font_folder,
                             float pixels_per_point) {
    // This destroys the fonts of an earlier build in the same atlas. Pointers kept from it are
    // invalid from here on, so the returned set must be installed before anything draws with the
    // old one.
    atlas.Clear();
    const auto regular = read_font(font_folder / FONT_REGULAR);
    const auto semibold = read_font(font_folder / FONT_SEMIBOLD);
    const auto symbols = read_font(font_folder / FONT_SYMBOLS);
    const auto mono = read_font(font_folder / FONT_MONOSPACE);
    // These pointers lead into the optionals above, which live until the function returns;
    // add_family() copies the bytes.
    auto ptr = [](const std::optional<std::string>& file) { return file ? &*file : nullptr; };

    const std::vector<const std::string*> proportional = {ptr(regular), ptr(symbols)};
    const std::vector<const std::string*> semibold_family = {ptr(semibold), ptr(regular),
                                                             ptr(symbols)};
    const std::vector<const std::string*> monospace = {ptr(mono), ptr(regular), ptr(symbols)};

    // At 1.5 pixels per point the body font is built 21 pixels high; zero or a negative value
    // counts as 1.
    const float ppp = pixels_per_point > 0 ? pixels_per_point : 1.0f;
    TextStyles styles;
    // The body font comes first: it is the atlas's default font.
    styles.body = add_family(atlas, 14 * ppp, proportional);
    styles.button = styles.body;
    styles.heading = add_family(atlas, 22 * ppp, semibold_family);
    styles.small = add_family(atlas, 11.5f * ppp, proportional);
    styles.monospace = add_family(atlas, 13 * ppp, monospace);
    styles.monospace_small = add_family(atlas, 11.5f * ppp, monospace);
    styles.semibold = add_family(atlas, 14 * ppp, semibold_family);
    atlas.Build();
    return styles;
}

const TextStyles& text_styles() { return current_styles; }

// Picks the built font nearest to the wanted size, so that ScopedFont stretches it least. The
// limits lie midway between the built sizes: 18 between 14 and 22, 12.25 between 11.5 and 13.
// Proportional text uses the body font at every size.
ImFont* family_font(FontFamily family, float size_points) {
    const TextStyles& styles = current_styles;
    ImFont* font = nullptr;
    switch (family) {
        case FontFamily::Proportional:
            font = styles.body;
            break;
        case FontFamily::Semibold:
            font = size_points > 18 ? styles.heading : styles.semibold;
            break;
        case FontFamily::Monospace:
            font = size_points < 12.25f && styles.monospace_small != nullptr
                       ? styles.monospace_small
                       : styles.monospace;
            break;
    }
    // A font absent from the installed set gives way to the toolkit's current font, which requires
    // a live context.
    return font != nullptr ? font : ImGui::GetFont();
}

// The scale belongs to the shared font, not to this object, so nested scopes must end in reverse
// order for each to put back the value it found.
ScopedFont::ScopedFont(FontFamily family, float size_points) {
    font_ = family_font(family, size_points);
    previous_scale_ = font_->Scale;
    // The atlas fonts are built at their size in pixels.
    const float wanted = size_points * pixels_per_point();
    // 16 points at 1.5 pixels per point want 24 pixels; from a body font built at 21 the scale is
    // about 1.14. It is set before the push, because pushing computes the current text size from
    // it.
    font_->Scale = font_->FontSize > 0 ? wanted / font_->FontSize : 1.0f;
    ImGui::PushFont(font_);
}

ScopedFont::~ScopedFont() {
    // Restored first: popping recomputes the size of the font below, which
    // may be this same font.
    font_->Scale = previous_scale_;
    ImGui::PopFont();
}

// Copies the pointers only; the atlas still owns the fonts and must outlive their use.
void set_text_styles(const TextStyles& styles) { current_styles = styles; }

bool font_has_glyphs(const ImFont& font, std::string_view text) {
    size_t pos = 0;
    while (pos < text.size()) {
        // Advances pos past the character it decodes, which is what ends the loop.
        const char32_t cp = next_code_point(text, pos);
        if (cp == '\n' || cp == '\t') continue;
        if (cp > 0xFFFF) return false;  // the toolkit's glyphs are 16-bit here
        // The plain lookup would return the fallback glyph for a missing character and hide the
        // gap.
        if (font.FindGlyphNoFallback(static_cast<ImWchar>(cp)) == nullptr) return false;
    }
    return true;
}

}  // namespace qm
