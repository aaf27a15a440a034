/*
 * Tests the widgets by the geometry they produce. A test body marks the draw list, draws a widget
 * and then takes the bounding box of the new vertices in a given colour, which shows where a
 * label, glow or pill is in that frame. KitFrames supplies the window, the pointer and frames of a
 * sixtieth of a second, so animations are checked by counting frames. The later tests look at the
 * values that the segmented controls and the filter combo write, and at brand initials.
 */
#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/ui_harness.h"
#include "ui/controls.h"
#include "ui/theme.h"

namespace qm {
namespace {

// Leaves out the top byte, which holds the alpha, so a colour can be recognised while it fades.
constexpr ImU32 RGB_MASK = 0x00FFFFFF;

// The bounding box of the vertices added since mark that pass keep.
std::optional<Rect> bounds_since(
    const ShapeMark& mark, const std::function<bool(ImU32)>& keep = [](ImU32) { return true; }) {
    // Starts inside out, so the first vertex kept sets both corners. If none is kept the box is
    // meaningless, and nothing is returned instead.
    Rect r{ImVec2(FLT_MAX, FLT_MAX), ImVec2(-FLT_MAX, -FLT_MAX)};
    bool any = false;
    // Reads the marked list only. Shapes that go to another window's list, such as a popup's, are
    // not seen.
    for (int i = mark.vertex; i < mark.list->VtxBuffer.Size; ++i) {
        const ImDrawVert& v = mark.list->VtxBuffer[i];
        if (!keep(v.col)) continue;
        any = true;
        r.min = ImVec2(std::min(r.min.x, v.pos.x), std::min(r.min.y, v.pos.y));
        r.max = ImVec2(std::max(r.max.x, v.pos.x), std::max(r.max.y, v.pos.y));
    }
    if (!any) return std::nullopt;
    return r;
}

// Matches the alpha as well, so the faded edge vertices of an opaque anti-aliased shape do not
// widen the box.
std::function<bool(ImU32)> colour_is(ImU32 colour) {
    return [colour](ImU32 c) { return c == colour; };
}
// Translucent vertices of one colour (ripples, glows); edge vertices of
// anti-aliased shapes are fully transparent and do not count.
std::function<bool(ImU32)> translucent(ImU32 colour) {
    return [colour](ImU32 c) {
        const ImU32 a = c >> IM_COL32_A_SHIFT;
        return (c & RGB_MASK) == (colour & RGB_MASK) && a > 0 && a < 255;
    };
}

// Headless frames of one kit window in the light look, at a fixed place.
class KitFrames {
  public:
    explicit KitFrames(ImVec2 window_pos = ImVec2(0, 0), bool anti_aliased = true)
        : window_pos_(window_pos), anti_aliased_(anti_aliased) {
        // Far outside the 640 by 480 window, so nothing is hovered until a test points at it.
        ui_.move_pointer(1270, 810);
    }

    // Runs a frame drawing body in the kit window; body gets the window's
    // draw list.
    void frame(const std::function<void(ImDrawList*)>& body, double step = 1.0 / 60) {
        // Kept so that click() can redraw the same content. The bodies capture the test's
        // variables by reference, so those must still exist when a click runs.
        last_body_ = body;
        ui_.frame([&] { draw(body); }, step);
    }
    void frames(int n, const std::function<void(ImDrawList*)>& body) {
        for (int i = 0; i < n; ++i) frame(body);
    }
    // Aims at the middle of the box logged when the item was drawn. The widget notices the pointer
    // only when the next frame is drawn.
    void point_at(const LoggedItem& item) {
        ui_.move_pointer((item.min_x + item.max_x) / 2, (item.min_y + item.max_y) / 2);
    }
    void point_away() { ui_.move_pointer(1270, 810); }
    // Takes effect with the next frame, which places the window anew.
    void move_window(ImVec2 pos) { window_pos_ = pos; }
    test::HeadlessUi& ui() { return ui_; }
    // A missing label is recorded as a failure and gives an empty item, so the test carries on
    // instead of reading a value that is not there.
    LoggedItem item(std::string_view label) {
        auto found = ui_.find(label);
        EXPECT_TRUE(found) << label;
        return found.value_or(LoggedItem{});
    }
    // Needs an earlier frame(): that is where the body to draw comes from, and where the label was
    // logged.
    bool click(std::string_view label) {
        return ui_.click(label, [&] { draw(last_body_); });
    }

  private:
    void draw(const std::function<void(ImDrawList*)>& body) {
        sync_theme(THEME_LIGHT, nullptr);
        // Set after the theme is synced, so that applying the theme cannot override what the test
        // asked for.
        ImGui::GetStyle().AntiAliasedFill = anti_aliased_;
        ImGui::GetStyle().AntiAliasedLines = anti_aliased_;
        ImGui::SetNextWindowPos(window_pos_);
        ImGui::SetNextWindowSize(ImVec2(640, 480));
        // Without NoMove, pressing on an empty part of the window and moving the pointer would
        // drag it.
        ImGui::Begin("kit", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove);
        body(ImGui::GetWindowDrawList());
        ImGui::End();
    }

    test::HeadlessUi ui_;
    ImVec2 window_pos_;
    bool anti_aliased_;
    std::function<void(ImDrawList*)> last_body_;
};

// The label's glyphs scale with the widget about its centre; their width
// against the unscaled first frame is the scale.
TEST(WidgetKit, APressableStartsAtOneShrinksWhileHeldAndGrowsWhenReleasedOverIt) {
    const ImU32 text = palette_for(false).text;
    std::optional<Rect> label;
    Rect item;
    auto body = [&](ImDrawList* list) {
        ImGui::SetCursorPos(ImVec2(100, 100));
        const ShapeMark mark = mark_shapes(list);
        item = press_button("Import files").rect;
        // Only the glyphs have exactly the text colour, so this box is the label's and not the
        // button's.
        label = bounds_since(mark, colour_is(text));
    };
    KitFrames kit;
    kit.frame(body);
    ASSERT_TRUE(label);
    const float base = label->width();
    // The pointer is on the widget from its first frame: still scale 1.
    {
        // A separate UI whose pointer is in place before anything is drawn. The body writes to the
        // same label variable, which is why the base width was saved first.
        KitFrames first;
        first.point_at(kit.item("Import files"));
        first.frame(body);
        EXPECT_EQ(label->width(), base);
    }
    kit.point_at(kit.item("Import files"));
    kit.ui().press_pointer(true);
    // The first frame takes in the press; the second is the first that can show a smaller label.
    kit.frame(body);
    kit.frame(body);
    EXPECT_LT(label->width(), base) << "shrinking from the next frame on";
    // Forty frames are two thirds of a second, long enough for the animation to end. Held down,
    // the scale rests at 0.93.
    kit.frames(40, body);
    EXPECT_NEAR(label->width() / base, 0.93f, 1e-3);
    EXPECT_NEAR(label->centre().x, item.centre().x, 1.0f);
    kit.ui().press_pointer(false);
    kit.frames(40, body);
    // The pointer is still over the button after the release, so it rests at the hover scale of
    // 1.03. It returns to exactly 1 only once the pointer leaves.
    EXPECT_NEAR(label->width() / base, 1.03f, 1e-3);
    kit.point_away();
    kit.frames(40, body);
    EXPECT_EQ(label->width(), base);
    EXPECT_FALSE(kit.ui().asked_repaint()) << "a settled widget asks for nothing";
}

TEST(WidgetKit, ADisabledWidgetUnderThePointerNeverGrows) {
    std::optional<Rect> label;
    WidgetResponse response;
    auto body = [&](ImDrawList* list) {
        ImGui::BeginDisabled();
        const ShapeMark mark = mark_shapes(list);
        response = small_press_button("Edit");
        // Disabled text is drawn faded, so matching the plain text colour would find nothing.
        // Every visible vertex counts instead.
        label = bounds_since(mark, [](ImU32 c) { return (c >> IM_COL32_A_SHIFT) > 0; });
        ImGui::EndDisabled();
    };
    KitFrames kit;
    kit.frame(body);
    const float base = label->width();
    kit.point_at(kit.item("Edit"));
    // As many frames as an enabled button gets to reach its full hover size in the test above.
    kit.frames(40, body);
    EXPECT_FALSE(response.enabled);
    EXPECT_FALSE(response.hovered);
    EXPECT_EQ(label->width(), base);
    EXPECT_FALSE(kit.ui().asked_repaint());
}

TEST(WidgetKit, OnlyTheFullButtonsLeaveAClickRipple) {
    const ImU32 accent = palette_for(false).accent;
    const ImU32 white = IM_COL32(0xFF, 0xFF, 0xFF, 0xFF);
    struct Case {
        const char* label;
        std::function<void()> draw;
        // The expected ripple colour, or nothing for widgets that must not leave one.
        std::optional<ImU32> ripple;
    };
    bool flag = false;
    const Case cases[] = {
        {"Import", [] { press_button("Import"); }, accent},
        {"Rich",
         [] {
             press_button_rich({"Rich", FontFamily::Semibold, 16, std::nullopt});
         },
         accent},
        {"Save voucher", [] { primary_button("Save voucher"); }, white},
        {"Edit", [] { small_press_button("Edit"); }, std::nullopt},
        {"Details", [&] { press_checkbox(flag, "Details"); }, std::nullopt},
        {"Tick",
         [&] {
             press_checkbox_rich(flag, {"Tick", FontFamily::Proportional, 12, std::nullopt});
         },
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // A new UI for each case, so a ripple still fading from one widget cannot be taken for the
        // next one's.
        KitFrames kit;
        bool any_translucent = false;
        bool ripple = false;
        auto body = [&](ImDrawList* list) {
            const ShapeMark mark = mark_shapes(list);
            c.draw();
            // Accepts every colour, so for the small button and the checkboxes a ripple in an
            // unexpected colour is caught as well.
            any_translucent = bounds_since(mark, [](ImU32 col) {
                                  const ImU32 a = col >> IM_COL32_A_SHIFT;
                                  return a > 0 && a < 255;
                              }).has_value();
            if (c.ripple) ripple = bounds_since(mark, translucent(*c.ripple)).has_value();
        };
        kit.frame(body);
        ASSERT_TRUE(kit.click(c.label));
        // Draws once more after the click, so that a ripple started by it has become visible.
        kit.frame(body);
        if (c.ripple) {
            EXPECT_TRUE(ripple);
        } else {
            EXPECT_FALSE(any_translucent);
        }
    }
}

TEST(WidgetKit, ThePrimaryGlowGrowsInWithinItsTimeAndFadesOut) {
    // Without anti-aliasing there are no soft edge vertices around the glow, and its box can be
    // compared to a hundredth of a pixel.
    KitFrames kit(ImVec2(0, 0), /*anti_aliased=*/false);
    const ImU32 accent = palette_for(false).accent;
    std::optional<Rect> glow;
    Rect item;
    auto body = [&](ImDrawList* list) {
        ImGui::SetCursorPos(ImVec2(80, 80));
        const ShapeMark mark = mark_shapes(list);
        item = primary_button("Save voucher").rect;
        glow = bounds_since(mark, translucent(accent));
    };
    kit.frame(body);
    EXPECT_FALSE(glow);
    kit.point_at(kit.item("Save voucher"));
    kit.frames(9, body);  // 0.15 s
    ASSERT_TRUE(glow);
    // The full glow reaches 3 beyond the button on each side: for a button whose left edge is at
    // 80, it begins at 77.
    const Rect full = item.expanded(3);
    EXPECT_NEAR(glow->min.x, full.min.x, 0.01f);
    EXPECT_NEAR(glow->min.y, full.min.y, 0.01f);
    EXPECT_NEAR(glow->max.x, full.max.x, 0.01f);
    EXPECT_NEAR(glow->max.y, full.max.y, 0.01f);
    kit.point_away();
    // The same nine frames must be enough for the glow to vanish completely.
    kit.frames(9, body);
    EXPECT_FALSE(glow);
}

TEST(WidgetKit, ASelectedNavigationRowShowsNoHoverFill) {
    KitFrames kit;
    const ThemePalette& p = palette_for(false);
    bool hover_fill = false;
    std::optional<Rect> accent_text;
    auto body = [&](ImDrawList* list) {
        const ShapeMark mark = mark_shapes(list);
        nav_item(true, "Dashboard");
        // Must be read before the next row is drawn, because ImGui remembers only the last item's
        // rectangle.
        const Rect selected{ImGui::GetItemRectMin(), ImGui::GetItemRectMax()};
        nav_item(false, "Day book");
        // The alpha is ignored apart from being above zero, so a fill that is only partly faded in
        // counts too.
        hover_fill = bounds_since(mark, [&](ImU32 c) {
                         return (c & RGB_MASK) == (p.hover & RGB_MASK) && (c >> 24) > 0;
                     }).has_value();
        accent_text = bounds_since(mark, colour_is(p.accent));
        if (accent_text) {
            // Checked in every frame drawn, so accent-coloured vertices may not appear in the
            // other row even while that one is hovered.
            EXPECT_TRUE(accent_text->min.y >= selected.min.y &&
                        accent_text->max.y <= selected.max.y);
        }
    };
    kit.frame(body);
    kit.point_at(kit.item("Dashboard"));
    kit.frames(20, body);
    EXPECT_FALSE(hover_fill);
    EXPECT_TRUE(accent_text) << "the selected label is in the accent colour";
    // The counter-check: on an unselected row the same filter does find the fill, so its absence
    // above means something.
    kit.point_at(kit.item("Day book"));
    kit.frames(20, body);
    EXPECT_TRUE(hover_fill);
}

TEST(WidgetKit, TheNavigationPillGlidesBetweenRowsButMovesWithTheirArea) {
    KitFrames kit(ImVec2(20, 20), /*anti_aliased=*/false);
    const ImU32 soft = palette_for(false).accent_soft;
    size_t selected = 0;
    std::optional<Rect> pill;
    std::vector<Rect> rows;
    auto body = [&](ImDrawList* list) {
        // Taken before the rows are laid out. The pill is given this origin so that a shift of the
        // whole area can be told from a change of row.
        const ImVec2 origin = ImGui::GetCursorScreenPos();
        const ShapeMark mark = mark_shapes(list);
        // The slot is opened before the rows and filled after them: the pill belongs beneath their
        // text, but its place is known only once the selected row has been laid out.
        DrawSlot slot(list);
        rows.clear();
        for (const char* label : {"Dashboard", "Day book", "Trial balance"}) {
            // The size is read before the row is added, so it is the row's own index: 0, 1, then
            // 2.
            rows.push_back(nav_item(rows.size() == selected, label).rect);
        }
        draw_nav_pill(slot, rows[selected], origin);
        slot.close();
        pill = bounds_since(mark, colour_is(soft));
    };
    auto near = [](const Rect& a, const Rect& b) {
        // Filled shapes without anti-aliasing lie half a pixel inside.
        return std::fabs(a.min.x - b.min.x) < 0.6f && std::fabs(a.min.y - b.min.y) < 0.6f &&
               std::fabs(a.max.x - b.max.x) < 0.6f && std::fabs(a.max.y - b.max.y) < 0.6f;
    };
    kit.frame(body);
    ASSERT_TRUE(pill);
    EXPECT_TRUE(near(*pill, rows[0]));

    selected = 2;
    // One frame after the change the pill must be strictly between the old and the new row, which
    // rules out both a jump and a delay.
    kit.frame(body);
    EXPECT_GT(pill->min.y, rows[0].min.y);
    EXPECT_LT(pill->min.y, rows[2].min.y);
    EXPECT_TRUE(kit.ui().asked_repaint());
    kit.frames(90, body);
    EXPECT_TRUE(near(*pill, rows[2]));
    EXPECT_FALSE(kit.ui().asked_repaint());

    // A resized window moves the rows and their area together.
    kit.move_window(ImVec2(140, 60));
    kit.frame(body);
    EXPECT_TRUE(near(*pill, rows[2]));
    EXPECT_FALSE(kit.ui().asked_repaint());
}

TEST(WidgetKit, ASegmentedControlChangesOnlyOnAnotherOptionAndKeepsItsValueWhenReordered) {
    KitFrames kit(ImVec2(0, 0), /*anti_aliased=*/false);
    const ImU32 pill_fill = palette_for(false).surface;
    using Option = SegmentOption<uint8_t>;
    std::vector<Option> options = {{0, "Journal"}, {1, "Payment"}, {2, "Receipt"}, {3, "Contra"}};
    uint8_t current = 1;
    bool changed = false;
    std::optional<Rect> pill;
    auto body = [&](ImDrawList* list) {
        const ShapeMark mark = mark_shapes(list);
        // The control is called first so that the or cannot skip drawing it. The old value is kept
        // because a click may take several frames, and only one of them reports the change.
        changed = segmented_control("voucher_type", current, options) || changed;
        pill = bounds_since(mark, colour_is(pill_fill));
    };
    kit.frame(body);
    // Payment is already the current value, so clicking it must report nothing.
    ASSERT_TRUE(kit.click("Payment"));
    EXPECT_FALSE(changed);
    EXPECT_EQ(current, 1);
    ASSERT_TRUE(kit.click("Contra"));
    EXPECT_TRUE(changed);
    EXPECT_EQ(current, 3);

    // The selection is a value, not a position. Reversed, Contra moves from the last place to the
    // first and must stay selected, with the pill gliding over to it during the frames below.
    std::reverse(options.begin(), options.end());
    changed = false;
    kit.point_away();
    kit.frames(90, body);
    EXPECT_FALSE(changed);
    EXPECT_EQ(current, 3);
    const LoggedItem contra = kit.item("Contra");
    ASSERT_TRUE(pill);
    // Once at rest, the pill spans the same width as the option's logged box.
    EXPECT_NEAR(pill->min.x, contra.min_x, 0.01f);
    EXPECT_NEAR(pill->max.x, contra.max_x, 0.01f);
    EXPECT_LT(contra.max_x, kit.item("Receipt").min_x) << "Contra comes first now";

    // A value none of the options has: no pill, nothing selected.
    current = 9;
    kit.frame(body);
    EXPECT_FALSE(pill);
}

TEST(WidgetKit, TheTextAndOptionalSegmentedControlsCompareTheirOwnValues) {
    KitFrames kit;
    std::string segment = "FNO";
    const SegmentOption<std::string_view> segments[] = {{"CASH", "Cash"}, {"FNO", "F&O"}};
    std::optional<uint8_t> range;
    // No value and zero are different choices here. A control that treated zero as unset would mix
    // up This FY and All.
    const SegmentOption<std::optional<uint8_t>> ranges[] = {{std::nullopt, "All"},
                                                            {uint8_t{0}, "This FY"}};
    auto body = [&](ImDrawList*) {
        segmented_filter_control("segment", segment, segments);
        segmented_date_range_control("range", range, ranges);
    };
    kit.frame(body);
    ASSERT_TRUE(kit.click("Cash"));
    EXPECT_EQ(segment, "CASH");
    ASSERT_TRUE(kit.click("This FY"));
    EXPECT_EQ(range, uint8_t{0});
    ASSERT_TRUE(kit.click("All"));
    EXPECT_EQ(range, std::nullopt);
}

TEST(WidgetKit, TheFilterComboOffersThePlaceholderToClearTheFilter) {
    KitFrames kit;
    const std::vector<std::string> brokers = {"ZERODHA", "FYERS"};
    std::string current = "FYERS";
    auto body = [&](ImDrawList*) { filter_combo_box("broker", "All brokers", brokers, current); };
    kit.frame(body);
    // The item is logged under the id, not under the text shown, and the box has a fixed width of
    // 190.
    EXPECT_EQ(kit.item("broker").max_x - kit.item("broker").min_x, 190);
    ASSERT_TRUE(kit.click("broker"));
    // The entries exist only once the opened list has been drawn, so each opening needs a frame
    // before the pick.
    kit.frame(body);
    ASSERT_TRUE(kit.click("All brokers"));
    // The placeholder is not among the brokers passed in; picking it clears the filter.
    EXPECT_EQ(current, "");
    kit.frame(body);
    ASSERT_TRUE(kit.click("broker"));
    kit.frame(body);
    ASSERT_TRUE(kit.click("ZERODHA"));
    EXPECT_EQ(current, "ZERODHA");
}

TEST(WidgetKit, BrandInitialsComeFromOneOrTwoWords) {
    struct Case {
        const char* name;
        const char* initials;
    };
    // One word gives its first two letters, and several words give the first letter of the first
    // two: asha rao traders becomes AR. Surrounding spaces are skipped, and élan shows that
    // letters outside ASCII are taken whole and capitalised.
    for (const Case c : {Case{"KROVE", "KR"}, Case{"krove", "KR"}, Case{"asha rao traders", "AR"},
                         Case{"  élan  ", "ÉL"}, Case{"Q", "Q"}, Case{"", ""}, Case{"   ", ""}}) {
        EXPECT_EQ(brand_initials(c.name), c.initials) << '"' << c.name << '"';
    }
}

}  // namespace
}  // namespace qm
