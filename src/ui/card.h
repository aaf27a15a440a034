// The card the pages and forms are built from: the surface fill, a 1-point
// border, corner radius 10 and an inner margin, faded by the caller's
// entrance progress; and the single-line text field bound to a string.
#pragma once

#include <imgui.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "ui/fonts.h"

namespace qm {

// Draws body inside a card card_width points wide (0: as wide as the space
// left in the row); body gets the inner width, and the space it sees left
// ends at the card's inner edge. The card is at least min_height points
// high. margin is the inner margin left and right, margin_y the one at top
// and bottom (below 0: margin). A warning card is filled and bordered in
// the palette's warn_soft and warn.
void draw_card(const char* id, float opacity, const std::function<void(float inner_width)>& body,
               float min_height = 0, float margin = 18, float card_width = 0, float margin_y = -1,
               bool warning = false);

// A text link in the accent colour at the current font: underlined, with
// the hand cursor, while hovered. Logs the item under the text. True when
// clicked.
bool text_link(std::string_view text);

// A text in a font family at a size, in a colour (none: the current text
// colour), logged under the text.
void styled_text(std::string_view text, FontFamily family, float size,
                 std::optional<ImU32> colour = std::nullopt);
// The same, wrapped as wrapped_text.
void wrapped_styled_text(std::string_view text, FontFamily family, float size,
                         std::optional<ImU32> colour = std::nullopt);

// Text wrapped at the wrap width in force (the window edge when none), logged under the text.
void wrapped_text(std::string_view text);

// A card's explanatory line under its heading: wrapped_text at size 12 in
// the palette's muted colour.
void muted_card_note(std::string_view text);

// A single-line field bound to value, width points wide, with a hint;
// max_bytes > 0 limits what typing and pasting can put in. Logs the item
// under id. True when the user changed the text.
bool text_field(const char* id, std::string& value, const char* hint, float width,
                size_t max_bytes = 0, ImGuiInputTextFlags flags = 0);

}  // namespace qm
