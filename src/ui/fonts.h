// The text styles of the interface and the fonts behind them.
//
// The proportional family is Inter Regular with DejaVu Sans merged last for
// the symbols Inter lacks (⟳ ⌂ ▾ ▸ ⚠ ...); "semibold" is Inter SemiBold
// followed by the whole proportional family; monospace is DejaVu Sans Mono.
// Each style is one font of the atlas at its size. A font file that cannot
// be read is skipped without a message; a family left with no file falls
// back to the toolkit's built-in font.
#pragma once

#include <filesystem>
#include <string_view>

struct ImFont;
struct ImFontAtlas;

namespace qm {

enum class TextStyle { Heading, Body, Button, Small, Monospace };

struct TextStyles {
    ImFont* heading = nullptr;    // 22, semibold
    ImFont* body = nullptr;       // 14, proportional
    ImFont* button = nullptr;     // 14, proportional
    ImFont* small = nullptr;      // 11.5, proportional
    ImFont* monospace = nullptr;  // 13, monospace
    // 11.5, monospace: drawn at the size it is baked at, since scaled down
    // from 13 the thin strokes (the underscore) fade out.
    ImFont* monospace_small = nullptr;
    ImFont* semibold = nullptr;  // 14, semibold
    ImFont* get(TextStyle style) const;
};

enum class FontFamily { Proportional, Semibold, Monospace };

// The family's font that draws text of that size (in points).
ImFont* family_font(FontFamily family, float size_points);

// Draws with a family at any size (in points) for its lifetime: the
// family's font nearest in size, scaled. Nests; none of the toolkit's
// fonts may be pushed or popped across it.
class ScopedFont {
  public:
    ScopedFont(FontFamily family, float size_points);
    ~ScopedFont();
    ScopedFont(const ScopedFont&) = delete;
    ScopedFont& operator=(const ScopedFont&) = delete;

  private:
    ImFont* font_ = nullptr;
    float previous_scale_ = 1;
};

// The font files, relative to the fonts folder.
inline constexpr std::string_view FONT_REGULAR = "opentype/inter/Inter-Regular.otf";
inline constexpr std::string_view FONT_SEMIBOLD = "opentype/inter/Inter-SemiBold.otf";
inline constexpr std::string_view FONT_SYMBOLS = "truetype/dejavu/DejaVuSans.ttf";
inline constexpr std::string_view FONT_MONOSPACE = "truetype/dejavu/DejaVuSansMono.ttf";

// Where the system keeps its fonts.
std::filesystem::path default_font_folder();

// Every character beyond Latin-1 that the program's texts use, as UTF-8.
std::string_view extra_glyphs();

// Fills the atlas (which is cleared first) with the styles at
// pixels_per_point and builds it. The styles point into the atlas.
TextStyles build_text_styles(ImFontAtlas& atlas, const std::filesystem::path& font_folder,
                             float pixels_per_point);

// The styles of the running interface (set once the fonts are built).
const TextStyles& text_styles();
void set_text_styles(const TextStyles& styles);

// True when every character of text has a glyph of its own in font (the
// fallback glyph does not count).
bool font_has_glyphs(const ImFont& font, std::string_view text);

}  // namespace qm
