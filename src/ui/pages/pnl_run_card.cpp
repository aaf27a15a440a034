/*
 * Draws a card with one of two views of profit and loss: a running total as a line over time, or a
 * table by segment. The figures come ready from compute_pnl_run_frame and pnl_breakdown; the code
 * here lays them out and writes the user's choices back into the PnlRunView. In the chart view the
 * frame is computed first, the filters, header and chart are drawn, and the zoom steps of buttons
 * and wheel are merged and clamped last. Values that must outlast a frame, such as the controls'
 * width, sit in the animation memory under ImGui ids.
 */
#include "ui/pages/pnl_run_card.h"

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <vector>

#include "anim/anim.h"
#include "platform/gui/widget_memory.h"
#include "ui/card.h"
#include "ui/controls.h"
#include "ui/fonts.h"
#include "ui/item_log.h"
#include "ui/style.h"
#include "ui/ui_format.h"

namespace qm {

namespace {

// Contents:
//   1. text helpers
//   2. heading and filters
//   3. the chart
//   4. the table

// ---- 1. Text helpers ----------------------------------------------------------

ImVec2 text_size(FontFamily family, float size, std::string_view text) {
    // Takes the size in points and gives pixels. The wrap width of 0 measures the text as one
    // line, and passing both ends means the view need not end in a null character.
    return family_font(family, size)
        ->CalcTextSizeA(size * pixels_per_point(), FLT_MAX, 0, text.data(),
                        text.data() + text.size());
}

// Text drawn on the list at `at` (its top-left corner), logged under its
// own rectangle.
void list_text(ImDrawList* list, ImVec2 at, FontFamily family, float size, ImU32 colour,
               std::string_view text) {
    ImFont* font = family_font(family, size);
    list->AddText(font, size * pixels_per_point(), at, colour, text.data(),
                  text.data() + text.size());
    // Text put on a draw list makes no ImGui item, so its rectangle is worked out here for the
    // log.
    const ImVec2 extent = text_size(family, size, text);
    log_item(text, at.x, at.y, at.x + extent.x, at.y + extent.y);
}

ImU32 tone_colour(const ThemePalette& palette, AmountTone tone) {
    switch (tone) {
        case AmountTone::Good:
            return palette.good;
        case AmountTone::Bad:
            return palette.bad;
        // Leaves the switch for the plain text colour below, which also covers a value outside the
        // enum.
        case AmountTone::Text:
            break;
    }
    return palette.text;
}

// ---- 2. Heading and filters ---------------------------------------------------

void draw_profit_and_loss_heading(PnlRunView& view) {
    styled_text("Profit & loss", FontFamily::Semibold, 15, palette_for().text);
    ImGui::SameLine(0, 16 * pixels_per_point());
    static constexpr std::array<SegmentOption<uint8_t>, 2> OPTIONS = {{{1, "Chart"}, {0, "Table"}}};
    // The control works on numbers, so the flag is converted there and back. The caller tests
    // view.chart after this heading, so a switch takes effect in the same frame.
    uint8_t chart = view.chart ? 1 : 0;
    if (segmented_control("pnl_view", chart, OPTIONS)) view.chart = chart == 1;
    vertical_gap(8);
}

// Two filter boxes and "Clear filters" while either is set.
void draw_filter_row(const char* first_id, const char* first_placeholder,
                     std::span<const std::string> first_options, std::string& first,
                     const char* second_id, std::span<const std::string> second_options,
                     std::string& second) {
    const float gap = 10 * pixels_per_point();
    filter_combo_box(first_id, first_placeholder, first_options, first);
    ImGui::SameLine(0, gap);
    filter_combo_box(second_id, "All brokers", second_options, second);
    // An empty string means no filter. The test comes after both boxes, so it sees what they hold
    // once they have run.
    if (!first.empty() || !second.empty()) {
        ImGui::SameLine(0, gap);
        if (small_press_button("Clear filters")) {
            first.clear();
            second.clear();
        }
    }
}

// The broker filter is the same field as in the table's filter row, so a broker chosen in one view
// holds in the other. The segment belongs to the chart and the year to the table.
void draw_pnl_run_filters(PnlRunView& view, const GlobalPnlData& data) {
    draw_filter_row("pnl_run_seg", "All segments", data.categories, view.segment, "pnl_run_broker",
                    data.broker_labels, view.broker);
}

void draw_pnl_table_filters(PnlRunView& view, const GlobalPnlData& data) {
    draw_filter_row("pnl_f_fy", "All financial years", data.fy_labels, view.fy, "pnl_f_broker",
                    data.broker_labels, view.broker);
}

void draw_pnl_run_title(const PnlRunRange& range, const PnlRunView& view) {
    const ThemePalette& palette = palette_for();
    std::string suffix;
    // Adds the filters that are set: with segment "Equity" and no broker the title ends in "  ·
    // Equity".
    for (const std::string* filter : {&view.segment, &view.broker}) {
        if (!filter->empty()) suffix += fmt::format("  \u00B7  {}", *filter);
    }
    // Grouped so that the header can read the bottom of both lines from one item rectangle.
    ImGui::BeginGroup();
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing,
                        ImVec2(ImGui::GetStyle().ItemSpacing.x, 2 * pixels_per_point()));
    styled_text(fmt::format("Running net profit  \u00B7  {}{}", range.label, suffix),
                FontFamily::Semibold, 14, palette.text);
    styled_text(
        fmt::format("After charges, added up from {} to {}", format_date(range.start, "%d %b %Y"),
                    format_date(range.end, "%d %b %Y")),
        FontFamily::Proportional, 12, palette.muted);
    ImGui::PopStyleVar();
    ImGui::EndGroup();
}

// Returns the zoom delta a button asked for (0: none).
int draw_pnl_run_controls(PnlRunGranularity& granularity, const PnlRunRange& range) {
    int delta = 0;
    // The numbers are cast straight to PnlRunGranularity, so they must match the values of Month,
    // Week and Day there.
    static constexpr std::array<SegmentOption<uint8_t>, 3> OPTIONS = {
        {{0, "Month"}, {1, "Week"}, {2, "Day"}}};
    uint8_t chosen = static_cast<uint8_t>(granularity);
    if (segmented_control("pnl_run_gran", chosen, OPTIONS)) {
        granularity = static_cast<PnlRunGranularity>(chosen);
    }
    const float gap = 8 * pixels_per_point();
    ImGui::SameLine(0, gap);
    // A smaller zoom shows less time, so + asks for -1 and is off at the minimum, while the minus
    // button asks for 1 and is off at the range's maximum.
    ImGui::BeginDisabled(range.zoom <= PNL_MIN_ZOOM);
    if (small_press_button("+")) delta = -1;
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("Zoom in: fewer months");
    ImGui::EndDisabled();
    ImGui::SameLine(0, 4 * pixels_per_point());
    ImGui::BeginDisabled(range.zoom >= range.max_zoom);
    if (small_press_button("\u2212")) delta = 1;
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("Zoom out: earlier years too");
    ImGui::EndDisabled();
    if (range.zoom != 0) {
        ImGui::SameLine(0, gap);
        // Takes the zoom back to 0 in one step: from 3 this asks for -3, from -2 for 2.
        if (small_press_button("This year")) delta = -range.zoom;
    }
    return delta;
}

// The header row: title at the left, the controls at the right edge. The
// controls are drawn first into a group off to the side, measured and
// placed: their width is known only once drawn.
int draw_pnl_run_header(const PnlRunRange& range, PnlRunView& view,
                        PnlRunGranularity& granularity) {
    const ImVec2 start = ImGui::GetCursorScreenPos();
    const float right_edge = start.x + ImGui::GetContentRegionAvail().x;
    draw_pnl_run_title(range, view);
    const float title_bottom = ImGui::GetItemRectMax().y;
    const float title_height = title_bottom - start.y;
    // Last frame's width of the controls, so they sit flush right.
    AnimContext anim = ui_anim_context();
    const ImGuiID width_id = ImGui::GetID("pnl_run_controls_width");
    // Starts at 0, so in the very first frame the controls begin at the right edge; from the next
    // frame on the measured width makes them end there.
    float& width = anim.memory->get_or_insert<float>(width_id, 0.0f);
    const float row_height = WIDGET_HEIGHT * pixels_per_point();
    // With the right edge at 900 and a width of 260 the controls start at 640, but not left of the
    // row's start. A title taller than a control has the controls centred on it.
    ImGui::SetCursorScreenPos(ImVec2(std::max(start.x, right_edge - width),
                                     start.y + std::max(0.0f, (title_height - row_height) / 2)));
    ImGui::BeginGroup();
    // A negative position turns text wrapping off, so the labels keep to one line and the group is
    // measured at its full width.
    ImGui::PushTextWrapPos(-1.0f);
    const int delta = draw_pnl_run_controls(granularity, range);
    ImGui::PopTextWrapPos();
    ImGui::EndGroup();
    // Kept for the next frame, and it follows the controls when "This year" comes or goes.
    width = ImGui::GetItemRectSize().x;
    const float bottom = std::max(title_bottom, ImGui::GetItemRectMax().y);
    // The next row starts below whichever is taller, title or controls. The empty item after it
    // makes ImGui count the moved cursor in the layout.
    ImGui::SetCursorScreenPos(ImVec2(start.x, bottom));
    ImGui::Dummy(ImVec2(0, 0));
    return delta;
}

// ---- 3. Chart -----------------------------------------------------------------

struct PlotArea {
    // Screen pixels, with y growing downwards, so `top` is the smaller number.
    float left = 0, right = 0, top = 0, bottom = 0;
};

const char* period_word(PnlRunGranularity granularity) {
    switch (granularity) {
        case PnlRunGranularity::Month:
            return "This month";
        case PnlRunGranularity::Week:
            return "This week";
        case PnlRunGranularity::Day:
            return "This day";
    }
    return "This month";
}

// Shows two lines for bucket i: the sum up to and including it, and the net of that period alone.
void show_running_total_tip(const PnlRunBucket& bucket, std::span<const Paise> running, size_t i,
                            ImU32 text_colour, ImU32 weak_colour, const char* word) {
    ImGui::BeginTooltip();
    styled_text(bucket.long_label, FontFamily::Semibold, 13, text_colour);
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding,
                        ImVec2(8 * pixels_per_point(), 1 * pixels_per_point()));
    if (ImGui::BeginTable("dash_running_tip", 2, ImGuiTableFlags_SizingFixedFit)) {
        const auto right_aligned = [](std::string_view text, FontFamily family, ImU32 colour) {
            // Measured at the size and family used to draw it below, or the right edges would not
            // line up.
            const float width = text_size(family, 13, text).x;
            const float column = ImGui::GetContentRegionAvail().x;
            ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, column - width));
            styled_text(text, family, 13, colour);
        };
        ImGui::TableNextRow();
        ImGui::TableNextColumn();
        styled_text("Running total", FontFamily::Semibold, 13, text_colour);
        ImGui::TableNextColumn();
        right_aligned(fmt::format("\u20B9 {}", format_inr(running[i])), FontFamily::Semibold,
                      text_colour);
        ImGui::TableNextRow();
        ImGui::TableNextColumn();
        styled_text(word, FontFamily::Proportional, 13, weak_colour);
        ImGui::TableNextColumn();
        // A period without entries says so, since an amount of zero could also come from entries
        // that cancel out.
        right_aligned(bucket.has_data ? fmt::format("\u20B9 {}", format_inr(bucket.totals.net()))
                                      : std::string("no entries"),
                      FontFamily::Proportional, text_colour);
        ImGui::EndTable();
    }
    ImGui::PopStyleVar();
    ImGui::EndTooltip();
}

// Gives a dot's size while the line is being drawn in. It is 0 until progress p reaches the dot's
// place `at`, grows past full size and settles at 1 once p is 0.15 further on. With `at` 0.4 and p
// 0.475, u and d are 0.5 and the result is 1 + 0.5 - 0.125 = 1.375.
float dot_pop_scale(float p, float at) {
    // Needed for dots near the end: with `at` above 0.85 the 0.15 would not be used up when p
    // arrives at 1, and the last dot would stay at size 0.
    if (p >= 1) return 1;
    const float u = std::clamp((p - at) / 0.15f, 0.0f, 1.0f);
    if (u >= 1) return 1;
    const float d = 1 - u;
    return 1 + d * std::sin(std::numbers::pi_v<float> * d) - d * d * d;
}

// Draws the chart; returns the zoom step of this frame's Ctrl + wheel.
int draw_chart(const PnlRunFrame& frame, PnlRunGranularity granularity, const ThemePalette& palette,
               AnimContext& anim) {
    const float ppp = pixels_per_point();
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const float width = std::max(ImGui::GetContentRegionAvail().x, 50 * ppp);
    const float height = 320 * ppp;
    // Reserves the area in the layout and supplies the hover test; the shapes are then painted
    // over it on the window's draw list.
    ImGui::InvisibleButton("pnl_run_chart", ImVec2(width, height));
    const bool hovered = ImGui::IsItemHovered();
    log_item("pnl_run_chart");
    ImGuiIO& io = ImGui::GetIO();
    // Ctrl + wheel over the chart is the chart's: the window must not scroll.
    if (hovered && io.KeyCtrl && io.MouseWheel != 0) ImGui::SetItemUsingMouseWheel();

    ImDrawList* list = ImGui::GetWindowDrawList();
    const PnlRunScale& scale = frame.scale;
    const ImU32 weak = palette.muted;

    // The labels are made before the plot is placed, because the widest one decides where the plot
    // begins.
    std::vector<std::string> scale_labels;
    float widest = 0;
    for (double value : scale.values) {
        scale_labels.push_back(format_rupees_compact(value));
        widest =
            std::max(widest, text_size(FontFamily::Proportional, 11.5f, scale_labels.back()).x);
    }
    PlotArea plot;
    plot.left = origin.x + widest + 22 * ppp;
    // At least one pixel wide, so the slot width worked out below stays above zero and can be
    // divided by.
    plot.right = std::max(plot.left + 1, origin.x + width - 12 * ppp);
    plot.top = origin.y + 10 * ppp;
    plot.bottom = origin.y + height - 30 * ppp;
    const float range_height = plot.bottom - plot.top;
    const double axis = scale.top - scale.bottom;
    // Turns rupees into a screen y, which needs scale.top above scale.bottom. On a scale from
    // -1000 to 3000 the value 0 lies (0 + 1000) / 4000, a quarter of the way up.
    const auto y_of = [&](double rupees) {
        return plot.bottom - range_height * static_cast<float>((rupees - scale.bottom) / axis);
    };

    for (size_t i = 0; i < scale.values.size(); ++i) {
        const double value = scale.values[i];
        const float y = y_of(value);
        // Scale values are doubles and may miss 0 by a rounding error, so a value within a
        // thousandth of a step counts as the zero line. With a step of 500 that is anything under
        // 0.5.
        const bool zero = std::abs(value) < scale.step / 1000;
        list->AddLine(ImVec2(plot.left, y), ImVec2(plot.right, y), zero ? weak : palette.border,
                      (zero ? 1.5f : 1.0f) * ppp);
        const ImVec2 extent = text_size(FontFamily::Proportional, 11.5f, scale_labels[i]);
        list_text(list, ImVec2(plot.left - 10 * ppp - extent.x, y - extent.y / 2),
                  FontFamily::Proportional, 11.5f, weak, scale_labels[i]);
    }

    const size_t n = frame.buckets.size();
    // The width of one bucket; the max avoids dividing by zero when there are none. Twelve buckets
    // over 600 pixels get 50 each.
    const float slot = (plot.right - plot.left) / static_cast<float>(std::max<size_t>(n, 1));
    std::vector<ImVec2> points;
    points.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        // A point sits in the middle of its slot, so with slots of 50 the first is 25 pixels in.
        // The running sums are in paise and the scale in rupees, hence the division by 100.
        points.emplace_back(plot.left + (static_cast<float>(i) + 0.5f) * slot,
                            y_of(static_cast<double>(frame.running[i]) / 100));
    }

    // Axis labels, each kept clear of the last one drawn.
    float last_label_right = -FLT_MAX;
    for (size_t i = 0; i < n; ++i) {
        const std::string& label = frame.buckets[i].axis_label;
        if (label.empty()) continue;
        const ImVec2 extent = text_size(FontFamily::Proportional, 11.5f, label);
        const float x = points[i].x - extent.x / 2;
        // A label closer than 10 points to the last one drawn is left out. The mark is not moved
        // on then, so the next label is again measured against the one that is visible.
        if (x < last_label_right + 10 * ppp) continue;
        list_text(list, ImVec2(x, plot.bottom + 8 * ppp), FontFamily::Proportional, 11.5f, weak,
                  label);
        last_label_right = x + extent.x;
    }

    // Financial-year markers.
    float last_marker_right = -FLT_MAX;
    for (size_t i = 0; i < n; ++i) {
        const auto& marker = frame.buckets[i].fy_marker;
        if (!marker) continue;
        // The line goes at the left edge of the slot, between this bucket and the one before, and
        // not through the point.
        const float x = points[i].x - slot / 2;
        list->AddLine(ImVec2(x, plot.top), ImVec2(x, plot.bottom), palette.border, 1 * ppp);
        // The line is drawn for each marker, its text just where it clears the previous text.
        if (x > last_marker_right + 8 * ppp) {
            list_text(list, ImVec2(x + 4 * ppp, plot.top), FontFamily::Proportional, 11, weak,
                      *marker);
            last_marker_right = x + 4 * ppp + text_size(FontFamily::Proportional, 11, *marker).x;
        }
    }

    // The draw-in starts again when the granularity or the range start moves.
    const ImGuiID draw_id =
        salted_id(ImGui::GetID("draw"),
                  fmt::format("{}|{}", static_cast<int>(granularity), iso_date(frame.range.start)));
    // This one progress drives the line, the dots and the closing label: the line is cut at p, a
    // dot grows once p passes its place, and the label waits until p reaches 1.
    const float p = appear_progress(anim, draw_id, 0.1f, 0.8f);
    const ImU32 line_colour = pnl_run_line_colour(dark_look_in_force());
    // A single bucket has no line to draw and is shown by its dot. The trimmed line is tested
    // again below, as it may still be shorter than two points early on.
    if (n >= 2) {
        const std::vector<ImVec2> shown = trim_polyline(points, p);
        if (shown.size() >= 2) {
            list->AddPolyline(shown.data(), static_cast<int>(shown.size()), line_colour, 0,
                              2 * ppp);
        }
    }

    std::optional<size_t> hover_index;
    const ImVec2 mouse = io.MousePos;
    // The pointer may be up to 20 points above or below the plot, which keeps points at its very
    // top and bottom easy to reach.
    if (hovered && n > 0 && mouse.x >= plot.left && mouse.x <= plot.right &&
        mouse.y >= plot.top - 20 * ppp && mouse.y <= plot.bottom + 20 * ppp) {
        // With slots of 50, a pointer 130 pixels in gives 2. Exactly on the right edge the
        // division gives n, which the clamp brings back to the last bucket.
        const float at = std::floor((mouse.x - plot.left) / slot);
        hover_index = static_cast<size_t>(std::clamp(at, 0.0f, static_cast<float>(n - 1)));
        const float x = points[*hover_index].x;
        list->AddLine(ImVec2(x, plot.top), ImVec2(x, plot.bottom), weak, 1 * ppp);
    }

    // A quarter of the slot in points, at most 4 for months and 3 otherwise. A slot of 50 points
    // gives 4 for months; one of 6 gives 1.5, which is under 2 and hides the dots except the
    // hovered one.
    const float base =
        std::min(slot / ppp / 4, granularity == PnlRunGranularity::Month ? 4.0f : 3.0f);
    for (size_t i = 0; i < n; ++i) {
        // An empty hover_index is unequal to any index, so without a hover no dot is enlarged.
        const bool is_hovered = hover_index == i;
        if (base < 2 && !is_hovered) continue;
        const float s = dot_pop_scale(p, polyline_fraction_at(points, i));
        if (s <= 0) continue;
        const float radius = (std::max(base, 3.0f) + (is_hovered ? 1.5f : 0.0f)) * ppp;
        // A disc in the surface colour, 2 points larger, goes under the dot and leaves a gap
        // between it and the line.
        list->AddCircleFilled(points[i], radius * s + 2 * ppp * s, palette.surface, 16);
        list->AddCircleFilled(points[i], radius * s, line_colour, 16);
    }

    // Waits for the finished line, as the text belongs to its last point. The test on n also keeps
    // back() from being called on an empty list.
    if (p >= 1 && n > 0) {
        const float q = appear_progress(anim, ImGui::GetID("label"), 0, 0.3f);
        const std::string text = fmt::format("\u20B9 {}", format_inr(frame.running.back()));
        const ImVec2 extent = text_size(FontFamily::Semibold, 12.5f, text);
        const ImVec2 last = points.back();
        // Ends 12 points left of the last point and is centred 14 points above it, because there
        // is little room to its right.
        list_text(list, ImVec2(last.x - 12 * ppp - extent.x, last.y - 14 * ppp - extent.y / 2),
                  FontFamily::Semibold, 12.5f, fade_colour(palette.text, q), text);
    }

    if (hover_index) {
        show_running_total_tip(frame.buckets[*hover_index], frame.running, *hover_index,
                               palette.text, weak, period_word(granularity));
    }

    // Wheel: with Ctrl it zooms; without, a hint says how.
    int step = 0;
    // Kept between frames and handed to pnl_wheel_step with the wheel's movement.
    float& kept = anim.memory->get_or_insert<float>(ImGui::GetID("wheel"), 0.0f);
    // Starts far in the past, so no hint shows until the wheel is first turned without Ctrl.
    double& hint_time = anim.memory->get_or_insert<double>(ImGui::GetID("zoom_hint"), -1e9);
    if (hovered) {
        if (io.KeyCtrl) {
            const WheelDelta delta{io.MouseWheel, WheelUnit::Lines};
            // A still wheel is passed as an empty span, not as a movement of 0.
            step = pnl_wheel_step(std::span<const WheelDelta>(&delta, io.MouseWheel != 0 ? 1 : 0),
                                  kept);
        } else if (io.MouseWheel != 0) {
            hint_time = frame_time(anim);
        }
    }
    const double since = frame_time(anim) - hint_time;
    if (since >= 0 && since < 1.3) {
        // Full up to 1.0, then down to nothing at 1.3: at 1.15 the value is 1 - 0.15 / 0.3 = 0.5.
        // Turning the wheel again sets the time anew and so restarts the hint.
        const float alpha = since < 1.0 ? 1.0f : static_cast<float>(1 - (since - 1.0) / 0.3);
        const char* hint = "Ctrl + scroll to zoom";
        const ImVec2 extent = text_size(FontFamily::Semibold, 12.5f, hint);
        const ImVec2 box(extent.x + 24 * ppp, extent.y + 12 * ppp);
        const ImVec2 centre(origin.x + width / 2, origin.y + height / 2);
        const ImVec2 min(centre.x - box.x / 2, centre.y - box.y / 2);
        const ImVec2 max(min.x + box.x, min.y + box.y);
        list->AddRectFilled(min, max, fade_colour(palette.surface, 0.92f * alpha), 8 * ppp);
        list->AddRect(min, max, fade_colour(palette.border, alpha), 8 * ppp, 0, 1 * ppp);
        list_text(list, ImVec2(min.x + 12 * ppp, min.y + 6 * ppp), FontFamily::Semibold, 12.5f,
                  fade_colour(palette.text, alpha), hint);
        // The fade needs further frames even when no input arrives, so they are asked for while
        // the hint is up.
        anim.repaint.request("zoom hint");
    }
    return step;
}

// ---- 4. Table -----------------------------------------------------------------

void draw_breakdown_cell_label(std::string_view text, bool right, FontFamily family, float size,
                               ImU32 colour) {
    // Numbers are moved to the column's right edge by the room left over; text wider than the
    // column stays at its left.
    if (right) {
        const float width = text_size(family, size, text).x;
        const float column = ImGui::GetContentRegionAvail().x;
        ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, column - width));
    }
    styled_text(text, family, size, colour);
}

// Also draws the closing total, which differs from a segment's row in its font alone.
void draw_breakdown_row(std::string_view label, const PnlTotals& totals, bool total,
                        const ThemePalette& palette) {
    const FontFamily family = total ? FontFamily::Semibold : FontFamily::Proportional;
    ImGui::TableNextRow(0, 20 * pixels_per_point());
    ImGui::TableNextColumn();
    draw_breakdown_cell_label(label, false, family, 14, palette.text);
    // In the order of the headings. The flag is true for gross and net, and breakdown_amount_tone
    // uses it with the amount to choose the tone.
    const std::array<std::pair<Paise, bool>, 4> cells = {{{totals.gross, true},
                                                          {totals.charges, false},
                                                          {totals.other, false},
                                                          {totals.net(), true}}};
    for (const auto& [amount, gross_or_net] : cells) {
        ImGui::TableNextColumn();
        draw_breakdown_cell_label(
            format_inr(amount), true, family, 14,
            tone_colour(palette, breakdown_amount_tone(amount, gross_or_net)));
    }
}

void draw_pnl_breakdown_table(const PnlBreakdown& breakdown, const ThemePalette& palette) {
    const float ppp = pixels_per_point();
    // Returns before the cell padding is pushed, so there is nothing to pop on this path.
    if (breakdown.rows.empty()) {
        styled_text("Nothing matches these filters.", FontFamily::Proportional, 14, palette.muted);
        return;
    }
    // The first column gets what is left beyond 692 points, but at least 180: 1000 points
    // available give 308, and 800 give 180 where 108 would be left.
    const float first = std::max(ImGui::GetContentRegionAvail().x / ppp - 692, 180.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(11 * ppp, 3 * ppp));
    if (ImGui::BeginTable("pnl_breakdown", 5, ImGuiTableFlags_SizingFixedFit)) {
        ImGui::TableSetupColumn("Segment", ImGuiTableColumnFlags_WidthFixed, first * ppp);
        for (const char* name : {"Gross P&L", "Charges", "Other", "Net P&L"}) {
            ImGui::TableSetupColumn(name, ImGuiTableColumnFlags_WidthFixed, 150 * ppp);
        }
        // The headings are drawn as an ordinary row, so that the amounts' headings can be
        // right-aligned like the figures under them.
        ImGui::TableNextRow(0, 18 * ppp);
        bool first_column = true;
        for (const char* name : {"Segment", "Gross P&L", "Charges", "Other", "Net P&L"}) {
            ImGui::TableNextColumn();
            draw_breakdown_cell_label(name, !first_column, FontFamily::Semibold, 11.5f,
                                      palette.muted);
            first_column = false;
        }
        for (const PnlBreakdownRow& row : breakdown.rows) {
            draw_breakdown_row(row.category, row.totals, false, palette);
        }
        draw_breakdown_row("Total", breakdown.total, true, palette);
        ImGui::EndTable();
    }
    ImGui::PopStyleVar();
}

void draw_pnl_run_chart(const ThemePalette& palette, const GlobalPnlData& data,
                        std::span<const FinancialYear> years, Date today, PnlRunView& view) {
    draw_profit_and_loss_heading(view);
    if (!view.chart) {
        // Here the filters come before the figures, so a choice made in this frame already counts
        // in the table.
        draw_pnl_table_filters(view, data);
        vertical_gap(8);
        draw_pnl_breakdown_table(
            pnl_breakdown(data.by_fy_category_broker, data.categories, view.fy, view.broker),
            palette);
        return;
    }
    AnimContext anim = ui_anim_context();
    // The figures come first: what the filter row and the header change
    // shows from the next frame on.
    const PnlRunFrame frame = compute_pnl_run_frame(years, today, view.zoom, view.granularity,
                                                    *data.daily, view.segment, view.broker);
    draw_pnl_run_filters(view, data);
    vertical_gap(8);
    // The header changes this copy while the chart is still drawn with the granularity the frame
    // was computed for. It is written back at the end.
    PnlRunGranularity granularity = view.granularity;
    int delta = draw_pnl_run_header(frame.range, view, granularity);
    vertical_gap(10);
    int wheel = 0;
    // With no entries a message takes the chart's place and the wheel step stays 0. The filters
    // and the header are drawn either way, so the user can still widen the range.
    if (frame.day_sums.empty()) {
        styled_text("No profit and loss entries in this range for these filters.",
                    FontFamily::Proportional, 14, palette.muted);
    } else {
        wheel = draw_chart(frame, view.granularity, palette, anim);
    }
    vertical_gap(4);
    styled_text(
        "Ctrl + scroll on the chart, or use \u2212 and +, to zoom out to earlier years or in to "
        "recent months.",
        FontFamily::Proportional, 11.5f, palette.muted);
    view.granularity = granularity;
    // A button pressed in this frame wins over the wheel; the two are not added.
    if (delta == 0) delta = wheel;
    // Counts from the zoom of the range that was shown, and the limits apply to the sum. With a
    // maximum of 2, a zoom of 2 and a step of 1 stay at 2, while a step of -1 gives 1.
    view.zoom = std::clamp(frame.range.zoom + delta, PNL_MIN_ZOOM, frame.range.max_zoom);
}

}  // namespace

void draw_pnl_run_card(float opacity, const ThemePalette& palette, const GlobalPnlData& data,
                       std::span<const FinancialYear> years, Date today, PnlRunView& view) {
    draw_card(
        "pnl_run_card", opacity,
        [&](float) { draw_pnl_run_chart(palette, data, years, today, view); }, 0, 18);
}

}  // namespace qm
