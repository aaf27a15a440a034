/*
 * Draws the buttons, check boxes, navigation items, segmented choices, brand mark and spinner,
 * with their press, hover and sliding effects. The toolkit knows a widget's state only after
 * drawing it, so the effects run on what the animation memory kept from earlier frames, under ids
 * salted per effect. Most buttons go through pressable, which reads that state, draws, scales the
 * shapes just added and records the new state. What lies beneath a widget but depends on it, such
 * as a glow or a pill, is painted afterwards into a DrawSlot opened before it.
 */
#include "ui/controls.h"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>

#include "app.h"
#include "text/text.h"
#include "ui/item_log.h"
#include "ui/style.h"
#include "ui/theme.h"

namespace qm {

namespace {

constexpr ImU32 WHITE = IM_COL32(0xFF, 0xFF, 0xFF, 0xFF);

ImVec2 add(ImVec2 a, ImVec2 b) { return ImVec2(a.x + b.x, a.y + b.y); }

// The sheen's hover sweep: restarts whenever the hovered flag changes.
struct HoverSweep {
    // The flag as it was when the sweep last started, and that moment on the animation clock.
    bool hovered = false;
    double start = 0;
};

// The pressable drawing order: the scale is known before the widget is
// drawn, its press state only afterwards. `draw` adds the toolkit widget
// and returns what it returned.
template <class Draw>
WidgetResponse pressable(AnimContext& ctx, const char* id_label, Draw&& draw) {
    // The label must be the one draw gives its widget, under the same id stack, so that each
    // widget finds its own state again. The salt keeps this state apart from others kept for the
    // same widget.
    const ImGuiID press_id = salted_id(ImGui::GetID(id_label), "press");
    const auto [scale, previous] = press_scale(ctx, press_id);
    // A hovered or pressed widget has an accent outline; the state of the
    // last frame tells, as the toolkit only knows after drawing.
    const PressState* state = ctx.memory->find<PressState>(press_id);
    // Decided once before drawing, so that the push and the pop below agree.
    const bool outlined = state != nullptr && (state->hovered || state->pressed);
    if (outlined) ImGui::PushStyleColor(ImGuiCol_Border, palette_for().accent);
    ImDrawList* list = ImGui::GetWindowDrawList();
    const ShapeMark mark = mark_shapes(list);
    const bool clicked = draw();
    if (outlined) ImGui::PopStyleColor();
    WidgetResponse response = last_item_response(clicked);
    // Scales only the shapes added since the mark, about the centre of the last frame's rectangle.
    // In a widget's first frame there is none, and it is drawn unscaled.
    if (previous) scale_shapes_since(mark, previous->centre(), scale);
    // Recorded last: the next frame's scale and outline are read from here.
    record_press_state(ctx, press_id, response);
    return response;
}

void set_hand_cursor_when(bool hovered) {
    if (hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
}

// Pushes a rich label's font and colour for its lifetime.
class RichScope {
  public:
    // The font is set first and the colour second; they are undone in reverse, as the destructor's
    // body pops the colour before the font member goes.
    explicit RichScope(const RichText& label) : font_(label.family, label.size) {
        if (label.colour) {
            ImGui::PushStyleColor(ImGuiCol_Text, *label.colour);
            coloured_ = true;
        }
    }
    ~RichScope() {
        if (coloured_) ImGui::PopStyleColor();
    }

  private:
    ScopedFont font_;
    bool coloured_ = false;
};

// The ripple is drawn after the button and so lies over it.
WidgetResponse button_with_ripple(const char* label) {
    AnimContext ctx = ui_anim_context();
    WidgetResponse r = pressable(ctx, label, [&] { return ImGui::Button(label); });
    draw_click_ripple(ctx, ImGui::GetWindowDrawList(), r, palette_for().accent);
    log_item(label);
    return r;
}

// A check box or radio button is an inactive widget like a button, not a
// text field: the dark text-field fill would vanish into the page's
// background.
void push_choice_mark_fill() {
    // Leaves three colours pushed for the caller to pop: checkbox pops these three, radio_choice
    // four with its border.
    const ImGuiStyle& style = ImGui::GetStyle();
    ImGui::PushStyleColor(ImGuiCol_FrameBg, style.Colors[ImGuiCol_Button]);
    ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, style.Colors[ImGuiCol_ButtonHovered]);
    ImGui::PushStyleColor(ImGuiCol_FrameBgActive, style.Colors[ImGuiCol_ButtonActive]);
}

WidgetResponse checkbox(bool& value, const char* label) {
    AnimContext ctx = ui_anim_context();
    push_choice_mark_fill();
    WidgetResponse r = pressable(ctx, label, [&] { return ImGui::Checkbox(label, &value); });
    ImGui::PopStyleColor(3);
    // The toolkit reports a click exactly when it has flipped value, so the click is the change.
    r.changed = r.clicked;
    log_item(label);
    return r;
}

// The end of the visible label: the part from "##" on only serves the id, so "Save##2" ends after
// "Save".
const char* display_end(const char* label) { return ImGui::FindRenderedTextEnd(label); }

}  // namespace

// ---- Press family -------------------------------------------------------------

WidgetResponse press_button(const char* label) { return button_with_ripple(label); }

WidgetResponse small_press_button(const char* label) {
    AnimContext ctx = ui_anim_context();
    // The compact form keeps some padding above and below its label (the
    // toolkit's own has none, which crowds the label against the outline)
    // and sits on the text line of the row, like the toolkit's.
    const float ppp = pixels_per_point();
    const float padding = SMALL_BUTTON_PADDING_Y * ppp;
    // On a line of plain text the label keeps the text's baseline: the
    // padding reaches up into the spacing above. On a line of fields it
    // comes down to their baseline (the toolkit's base-line alignment).
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    // Example with a padding of 3: on plain text, with base offset 0, the button moves up by 3 and
    // its label stays on the text line. On a line with offset 5 the cursor stays, and the
    // alignment flag below moves the button down by 2 instead.
    if (window->DC.CurrLineTextBaseOffset < padding) {
        window->DC.CursorPos.y -= padding - window->DC.CurrLineTextBaseOffset;
    }
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(SMALL_BUTTON_PADDING_X * ppp, padding));
    WidgetResponse r = pressable(ctx, label, [&] {
        return ImGui::ButtonEx(label, ImVec2(0, 0), ImGuiButtonFlags_AlignTextBaseLine);
    });
    ImGui::PopStyleVar();
    log_item(label);
    return r;
}

// The scope covers the whole call, so the button is measured as well as drawn in the label's font.
WidgetResponse press_button_rich(const RichText& label) {
    RichScope scope(label);
    return button_with_ripple(label.text);
}

WidgetResponse press_checkbox(bool& value, const char* label) { return checkbox(value, label); }

WidgetResponse press_checkbox_rich(bool& value, const RichText& label) {
    RichScope scope(label);
    return checkbox(value, label.text);
}

// Draws the state it is given and changes nothing itself; the caller makes the choice when the
// response tells of a click.
WidgetResponse radio_choice(const char* label, bool active) {
    push_choice_mark_fill();
    // The circle alone tells an unchosen option: its edge must stand out
    // from the card.
    ImGui::PushStyleColor(ImGuiCol_Border, control_edge(palette_for()));
    const bool clicked = ImGui::RadioButton(label, active);
    ImGui::PopStyleColor(4);
    log_item(label);
    return last_item_response(clicked);
}

WidgetResponse primary_button(const char* label) {
    AnimContext ctx = ui_anim_context();
    const bool dark = dark_look_in_force();
    const ThemePalette& p = palette_for(dark);
    ImDrawList* list = ImGui::GetWindowDrawList();
    // The glow lies beneath the button.
    DrawSlot glow(list);
    WidgetResponse r;
    {
        ScopedFont font(FontFamily::Semibold, 14);
        // All three states share one fill: hovering shows in the glow and pressing in the scale.
        ImGui::PushStyleColor(ImGuiCol_Button, p.accent);
        ImGui::PushStyleColor(ImGuiCol_ButtonHovered, p.accent);
        ImGui::PushStyleColor(ImGuiCol_ButtonActive, p.accent);
        ImGui::PushStyleColor(ImGuiCol_Text, text_on_accent(dark));
        ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0);
        r = pressable(ctx, label, [&] { return ImGui::Button(label); });
        ImGui::PopStyleVar();
        ImGui::PopStyleColor(4);
    }
    set_hand_cursor_when(r.hovered);
    const float t = animate_bool(ctx, salted_id(r.id, "glow"), r.hovered, 0.15f);
    if (t > 0) {
        // The halo grows and strengthens together: at one pixel per point, t = 0.5 gives 1.5
        // pixels on each side at 0.14 opacity, and t = 1 gives 3 pixels at 0.28.
        const Rect halo = r.rect.expanded(3 * t * pixels_per_point());
        glow.fill([&](ImDrawList* l) {
            l->AddRectFilled(halo.min, halo.max, fade_colour(p.accent, 0.28f * t),
                             9 * pixels_per_point());
        });
    }
    glow.close();
    draw_click_ripple(ctx, list, r, WHITE);
    log_item(label);
    return r;
}

// ---- Brand mark ---------------------------------------------------------------

std::string brand_initials(std::string_view name) {
    // One word gives its first two characters, several words the first of each of the first two:
    // "acme" becomes "AC" and "acme tools ltd" becomes "AT". A name without words gives an empty
    // text, and the mark is then drawn without letters.
    const std::vector<std::string_view> words = split_words(name);
    std::string initials;
    auto take = [&](std::string_view word, size_t characters) {
        size_t pos = 0;
        for (size_t i = 0; i < characters && pos < word.size(); ++i) {
            // Copies the bytes the decoder stepped over, so a character of several bytes stays
            // whole.
            const size_t from = pos;
            next_code_point(word, pos);
            initials.append(word.substr(from, pos - from));
        }
    };
    if (words.size() == 1) {
        take(words[0], 2);
    } else if (words.size() > 1) {
        take(words[0], 1);
        take(words[1], 1);
    }
    // Upper case can be longer than its source: "ßa" gives "SSA".
    return to_upper_unicode(initials);
}

// Draws the brand mark as an invisible button with the logo, or the initials on an accent square,
// painted over it. size is in pixels, unlike most sizes here, so callers multiply by
// pixels_per_point.
void animated_card(float size, const Brand& brand) {
    AnimContext ctx = ui_anim_context();
    const bool dark = dark_look_in_force();
    const ThemePalette& p = palette_for(dark);
    const ImGuiID press_id = salted_id(ImGui::GetID("brand_mark"), "press");
    const float scale = press_scale(ctx, press_id).first;
    ImGui::InvisibleButton("brand_mark", ImVec2(size, size));
    WidgetResponse r = last_item_response(ImGui::IsItemClicked());
    record_press_state(ctx, press_id, r);

    ImDrawList* list = ImGui::GetWindowDrawList();
    const ShapeMark mark = mark_shapes(list);
    if (brand.logo_texture) {
        list->AddImage(reinterpret_cast<ImTextureID>(static_cast<uintptr_t>(*brand.logo_texture)),
                       r.rect.min, r.rect.max, ImVec2(0, 0), ImVec2(1, 1), WHITE);
    } else {
        list->AddRectFilled(r.rect.min, r.rect.max, p.accent, std::min(size * 0.25f, 255.0f));
        const std::string initials = brand_initials(brand.name);
        if (!initials.empty()) {
            // ScopedFont takes points, so the pixel size is divided back: a mark of 60 pixels at 2
            // pixels per point gets a font of 12.6.
            ScopedFont font(FontFamily::Semibold, size * 0.42f / pixels_per_point());
            const ImVec2 extent = ImGui::CalcTextSize(initials.c_str());
            const ImVec2 c = r.rect.centre();
            list->AddText(ImVec2(c.x - extent.x / 2, c.y - extent.y / 2), text_on_accent(dark),
                          initials.c_str());
        }
    }
    // Presses deeper than a button: a scale of 0.97 becomes 0.925.
    scale_shapes_since(mark, r.rect.centre(), 1 + 2.5f * (scale - 1));

    // Drives the sheen. The first sweep follows the mark's appearance; once that is complete, the
    // pointer coming onto the mark starts further ones.
    float w = appear_progress(ctx, salted_id(r.id, "shown"), 0.25f, 0.9f);
    if (w >= 1) {
        const ImGuiID hover_id = salted_id(r.id, "hover");
        constexpr double SWEEP = 0.7;
        HoverSweep* sweep = ctx.memory->find<HoverSweep>(hover_id);
        if (sweep == nullptr) {
            // The start is put one sweep back, so that no second sweep follows directly on the
            // appearance.
            ctx.memory->insert(hover_id, HoverSweep{r.hovered, ctx.time - SWEEP});
            sweep = ctx.memory->find<HoverSweep>(hover_id);
        } else if (sweep->hovered != r.hovered) {
            *sweep = HoverSweep{r.hovered, ctx.time};
        }
        const float hp =
            std::clamp(static_cast<float>((ctx.time - sweep->start) / SWEEP), 0.0f, 1.0f);
        if (hp < 1) ctx.repaint.request("animation");
        // Without the pointer w is 1, which draws no band: leaving restarts the clock but shows no
        // sweep.
        w = r.hovered ? hp : 1.0f;
    }
    if (w > 0 && w < 1) {
        const float x0 = r.rect.min.x, x1 = r.rect.max.x, y0 = r.rect.min.y, y1 = r.rect.max.y;
        const float a = (x1 - x0) * 0.35f;
        // Moves the band from outside the left edge to outside the right. For a mark from 0 to
        // 100, a is 35 and left runs from -70 to 135, while the band reaches from left to left +
        // 70.
        const float left = (1 - w) * (x0 - 2 * a) + w * (x1 + a);
        // The band is faint at both ends and strongest halfway: w = 0.25 gives alpha 57 and w =
        // 0.5 gives 115.
        const float v =
            std::clamp(std::trunc((1 - std::fabs(2 * w - 1)) * 0.45f * 255 + 0.5f), 0.0f, 255.0f);
        const Rect clip = r.rect.expanded(-1);
        list->PushClipRect(clip.min, clip.max, true);
        // The top edge is shifted right by a against the bottom one, which slants the band.
        list->AddQuadFilled(ImVec2(left + a, y0), ImVec2(left + 2 * a, y0), ImVec2(left + a, y1),
                            ImVec2(left, y1), IM_COL32(0xFF, 0xFF, 0xFF, static_cast<int>(v)));
        list->PopClipRect();
    }
    log_item("brand_mark");
}

// ---- Navigation -------------------------------------------------------------

WidgetResponse nav_item(bool selected, const char* label) {
    AnimContext ctx = ui_anim_context();
    const ThemePalette& p = palette_for();
    const float ppp = pixels_per_point();
    const ImGuiID press_id = salted_id(ImGui::GetID(label), "press");
    const float scale = press_scale(ctx, press_id).first;
    const float width = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
    const bool clicked = ImGui::InvisibleButton(label, ImVec2(width, 28 * ppp));
    WidgetResponse r = last_item_response(clicked);
    record_press_state(ctx, press_id, r);

    ImDrawList* list = ImGui::GetWindowDrawList();
    const ShapeMark mark = mark_shapes(list);
    // The selected item gets no hover fill or shift, as its colour and font already set it apart.
    const float t = animate_bool(ctx, salted_id(r.id, "hover"), r.hovered && !selected, 0.12f);
    if (t > 0) list->AddRectFilled(r.rect.min, r.rect.max, fade_colour(p.hover, t), 7 * ppp);
    {
        ScopedFont font(selected ? FontFamily::Semibold : FontFamily::Proportional, 14);
        const char* end = display_end(label);
        const ImVec2 extent = ImGui::CalcTextSize(label, end);
        // The label slides from 14 to 17 points from the left edge as the hover grows.
        const ImVec2 at(r.rect.min.x + (14 + 3 * t) * ppp, r.rect.centre().y - extent.y / 2);
        list->AddText(at, selected ? p.accent : p.text, label, end);
    }
    // Half the usual press: a wide row would move visibly at its ends, so 0.97 becomes 0.985.
    scale_shapes_since(mark, r.rect.centre(), 1 + 0.5f * (scale - 1));
    set_hand_cursor_when(r.hovered);
    log_item(std::string_view(label, display_end(label) - label));
    return r;
}

// Fills a slot the caller must have opened before drawing the items, so that the pill lies beneath
// their labels. The same id in each call lets the pill glide from its old place to the new target.
void draw_nav_pill(DrawSlot& slot, const Rect& target, ImVec2 origin) {
    AnimContext ctx = ui_anim_context();
    const ThemePalette& p = palette_for();
    const float ppp = pixels_per_point();
    const Rect r = spring_rect(ctx, text_id("nav_pill"), target, origin);
    slot.fill([&](ImDrawList* list) {
        list->AddRectFilled(r.min, r.max, p.accent_soft, 7 * ppp);
        // The bar at the left edge stops 6 points short at top and bottom: 16 points high on an
        // item of 28.
        list->AddRectFilled(ImVec2(r.min.x, r.min.y + 6 * ppp),
                            ImVec2(r.min.x + 3 * ppp, r.max.y - 6 * ppp), p.accent, 2 * ppp);
    });
}

// ---- Choices ------------------------------------------------------------------

namespace {

// Value is what the caller stores and Option what the choices hold; they differ for the text
// filter, which stores a string but offers views. They must compare with ==, and a Value must be
// constructible from an Option.
template <class Value, class Option>
bool segmented(const char* id, Value& current, std::span<const SegmentOption<Option>> options) {
    AnimContext ctx = ui_anim_context();
    const ThemePalette& p = palette_for();
    const float ppp = pixels_per_point();
    const ImGuiID pill_id = salted_id(ImGui::GetID(id), "segmented");
    ImGui::PushID(id);
    ImDrawList* list = ImGui::GetWindowDrawList();
    const ImVec2 start = ImGui::GetCursorScreenPos();
    const ImVec2 row_origin = add(start, ImVec2(2 * ppp, 2 * ppp));

    // Opened before the pill's slot, so the layers from below are track, pill and labels. The
    // inner slot is closed first.
    DrawSlot track(list);
    ImGui::SetCursorScreenPos(row_origin);
    ImGui::BeginGroup();
    DrawSlot pill(list);
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(2 * ppp, 2 * ppp));
    ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0);
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 6 * ppp);
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(10 * ppp, 4 * ppp));
    // The buttons have no fill in any state, or they would cover the pill.
    ImGui::PushStyleColor(ImGuiCol_Button, IM_COL32(0, 0, 0, 0));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, IM_COL32(0, 0, 0, 0));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, IM_COL32(0, 0, 0, 0));

    // Stays empty when current matches none of the options; then no pill is drawn.
    std::optional<Rect> selected_rect;
    bool changed = false;
    // The options' own extent: the group's would reach down to the line of
    // whatever stands before the control on the same line.
    ImVec2 row_max = row_origin;
    for (size_t i = 0; i < options.size(); ++i) {
        const SegmentOption<Option>& option = options[i];
        if (i > 0) ImGui::SameLine();
        const bool selected = current == option.value;
        WidgetResponse r;
        {
            ScopedFont font(selected ? FontFamily::Semibold : FontFamily::Proportional, 12.5f);
            ImGui::PushStyleColor(ImGuiCol_Text, selected ? p.accent : p.muted);
            r = pressable(ctx, option.label,
                          [&] { return ImGui::Button(option.label, ImVec2(0, 24 * ppp)); });
            ImGui::PopStyleColor();
        }
        log_item(option.label);
        set_hand_cursor_when(r.hovered);
        row_max = ImVec2(std::max(row_max.x, r.rect.max.x), std::max(row_max.y, r.rect.max.y));
        if (selected) {
            selected_rect = r.rect;
        } else if (r.clicked) {
            current = Value(option.value);
            changed = true;
        }
    }
    ImGui::PopStyleColor(3);
    ImGui::PopStyleVar(4);

    if (selected_rect) {
        const Rect r = spring_rect(ctx, pill_id, *selected_rect, row_origin);
        pill.fill([&](ImDrawList* l) {
            l->AddRectFilled(r.min, r.max, p.surface, 6 * ppp);
            l->AddRect(r.min, r.max, p.border, 6 * ppp, 0, 1);
        });
    }
    pill.close();
    ImGui::EndGroup();
    // Adds the same 2 points on the far side as row_origin did on the near one: from a start of
    // (10, 10), options ending at (212, 36) give a track to (214, 38).
    const Rect outer{start, add(row_max, ImVec2(2 * ppp, 2 * ppp))};
    track.fill([&](ImDrawList* l) {
        l->AddRectFilled(outer.min, outer.max, p.background, 8 * ppp);
        l->AddRect(outer.min, outer.max, p.border, 8 * ppp, 0, 1);
    });
    track.close();
    // One item claims the whole track, so that what follows keeps clear of its margin too.
    ImGui::SetCursorScreenPos(start);
    ImGui::Dummy(ImVec2(outer.width(), outer.height()));
    ImGui::PopID();
    return changed;
}

}  // namespace

bool segmented_control(const char* id, uint8_t& current,
                       std::span<const SegmentOption<uint8_t>> options) {
    return segmented(id, current, options);
}

// An option without a value is a choice like the others: two empty optionals compare equal, so it
// is selected while current is empty.
bool segmented_date_range_control(const char* id, std::optional<uint8_t>& current,
                                  std::span<const SegmentOption<std::optional<uint8_t>>> options) {
    return segmented(id, current, options);
}

// A chosen option is copied into current, so the options' texts need to last only for the call.
bool segmented_filter_control(const char* id, std::string& current,
                              std::span<const SegmentOption<std::string_view>> options) {
    return segmented(id, current, options);
}

// An empty current means no filter: the placeholder then stands as the preview, and choosing it as
// the first entry clears current.
void filter_combo_box(const char* id, const char* placeholder, std::span<const std::string> options,
                      std::string& current) {
    ImGui::SetNextItemWidth(190 * pixels_per_point());
    ImGui::PushID(id);
    const char* preview = current.empty() ? placeholder : current.c_str();
    const bool open = ImGui::BeginCombo("##filter", preview);
    log_item(id);
    if (open) {
        if (ImGui::Selectable(placeholder, current.empty())) current.clear();
        log_item(placeholder);
        for (size_t i = 0; i < options.size(); ++i) {
            // The index serves as id, so that two options with the same text stay separate
            // entries.
            ImGui::PushID(static_cast<int>(i));
            if (ImGui::Selectable(options[i].c_str(), current == options[i])) current = options[i];
            log_item(options[i]);
            ImGui::PopID();
        }
        ImGui::EndCombo();
    }
    ImGui::PopID();
}

// ---- 5. Running indicator ----------------------------------------------------

void draw_spinner(float size) {
    const float side = size * pixels_per_point();
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const float line = ImGui::GetFrameHeight();
    // Centred on the line's height, as text beside it is.
    const ImVec2 centre(at.x + side / 2, at.y + std::max(side, line) / 2);
    ImGui::Dummy(ImVec2(side, std::max(side, line)));
    log_item("spinner");
    AnimContext context = ui_anim_context();
    // Whole turns are taken off in double precision before the cast, so the motion stays smooth at
    // large times: 10.5 * 1.2 = 12.6 leaves 0.6 of a turn.
    const float turn = static_cast<float>(std::fmod(frame_time(context) * 1.2, 1.0));
    const float start = turn * 2 * IM_PI;
    ImDrawList* list = ImGui::GetWindowDrawList();
    // Leaves room for half the stroke: a side of 20 gives radius 8 and a stroke of about 2.9, so
    // the outer edge is at 9.4 of 10.
    const float radius = side / 2 - side / 10;
    list->PathArcTo(centre, radius, start, start + 1.5f * IM_PI, 24);
    list->PathStroke(palette_for().accent, 0, std::max(1.5f, side / 7));
    // The arc moves without any input, so each frame must ask for the next.
    context.repaint.request("spinner");
}

}  // namespace qm
