// Texts that do not fit the room they are given: cut at the edge with "…"
// and shown whole in a tooltip while the pointer rests on them. Table
// cells and labels of fixed-width columns use it, so that no text is lost
// to clipping.
#pragma once

#include <imgui.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace qm {

// The mark put where a text was cut.
inline constexpr std::string_view CUT_MARK = "\u2026";

// The text as it fits in max_width, as width_of measures it: the whole
// text when it fits; else its longest start (cut between characters, never
// inside one, trailing blanks dropped) followed by "…" that fits; "…" alone
// when not even one character does.
std::string cut_to_width(std::string_view text, float max_width,
                         const std::function<float(std::string_view)>& width_of);

// Draws text as a label of the current font in at most max_width pixels,
// in colour when one is given. A text that does not fit is drawn cut with
// "…" and, while hovered, shown whole in a tooltip (wrapped at 480
// points). The label is logged as drawn, the tooltip under the whole text.
// Returns whether the text was cut.
bool draw_cut_text(std::string_view text, float max_width, std::optional<ImU32> colour = {});

// The tooltip of a cut text: the whole text, wrapped at 480 points.
void show_whole_text_tooltip(std::string_view text);

}  // namespace qm
