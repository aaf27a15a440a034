// Controls that can be seen and read: the edge of radio buttons and scroll
// bar grabs stands out from the card and the page (at least 3:1
// by the WCAG contrast ratio) in both looks, and the compact button keeps
// padding above and below its label.
#include <gtest/gtest.h>
#include <imgui.h>

#include <cmath>

#include "support/ui_harness.h"
#include "ui/controls.h"
#include "ui/item_log.h"
#include "ui/style.h"
#include "ui/theme.h"

namespace qm {
namespace {

// WCAG 2 relative luminance of an opaque colour.
double relative_luminance(ImU32 colour) {
    auto channel = [&](int shift) {
        const double c = static_cast<double>((colour >> shift) & 0xFF) / 255.0;
        return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(IM_COL32_R_SHIFT) + 0.7152 * channel(IM_COL32_G_SHIFT) +
           0.0722 * channel(IM_COL32_B_SHIFT);
}

double contrast_ratio(ImU32 a, ImU32 b) {
    const double la = relative_luminance(a), lb = relative_luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

TEST(ControlLooks, TheContrastRatioFollowsTheWcagFormula) {
    const ImU32 black = IM_COL32(0, 0, 0, 255), white = IM_COL32(255, 255, 255, 255);
    EXPECT_NEAR(contrast_ratio(black, white), 21.0, 1e-9);
    EXPECT_NEAR(contrast_ratio(white, white), 1.0, 1e-9);
    // #777777 on white is the usual example just under 4.5:1.
    EXPECT_NEAR(contrast_ratio(IM_COL32(0x77, 0x77, 0x77, 255), white), 4.48, 0.01);
}

TEST(ControlLooks, RadioEdgesAndScrollBarsStandOutFromCardAndPageInBothLooks) {
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        const ThemePalette& p = palette_for(dark);
        ImGuiStyle style;
        apply_theme_visuals(style, dark);
        const ImU32 grab = ImGui::ColorConvertFloat4ToU32(style.Colors[ImGuiCol_ScrollbarGrab]);
        EXPECT_EQ(grab, control_edge(p));
        // The track lets the panel or card show through.
        EXPECT_EQ(style.Colors[ImGuiCol_ScrollbarBg].w, 0.0f);
        for (const ImU32 behind : {p.background, p.surface}) {
            EXPECT_GE(contrast_ratio(control_edge(p), behind), 3.0);
            EXPECT_GE(contrast_ratio(grab, behind), 3.0);
        }
    }
}

// An unchosen radio button is drawn with the edge colour in the dark look.
TEST(ControlLooks, AnUnchosenRadioDrawsItsEdgeInTheDarkLook) {
    test::HeadlessUi ui;
    auto draw = [&] {
        sync_theme(THEME_DARK, nullptr);
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(640, 480));
        ImGui::Begin("dark", nullptr, ImGuiWindowFlags_NoDecoration);
        radio_choice("Investor", false);
        ImGui::End();
    };
    ui.move_pointer(630, 470);
    ui.frame(draw);
    ui.frame(draw);
    const ImU32 edge = control_edge(palette_for(true));
    EXPECT_TRUE(ui.drew_colour(edge, "Investor"));
}

// The compact button has room above and below its label and stands on the
// middle of its row, whether the row holds 28-point fields or plain text.
TEST(ControlLooks, TheCompactButtonHasVerticalPaddingAndSitsOnTheRowsMiddle) {
    test::HeadlessUi ui;
    std::string text = "1,250.00";
    auto draw = [&] {
        test::draw_in_light_window("rows", [&] {
            if (ImGui::BeginTable("rows", 2)) {
                ImGui::TableNextRow();
                ImGui::TableNextColumn();
                ImGui::SetNextItemWidth(130);
                ImGui::InputText("##amount", text.data(), text.size() + 1);
                log_item("amount");
                ImGui::TableNextColumn();
                small_press_button("Remove");
                ImGui::TableNextRow();
                ImGui::TableNextColumn();
                label_text("15-05-2024");
                ImGui::TableNextColumn();
                small_press_button("Charges");
                ImGui::EndTable();
            }
        });
    };
    ui.frame(draw);
    const auto remove = ui.find("Remove");
    const auto field = ui.find("amount");
    const auto charges = ui.find("Charges");
    const auto date = ui.find("15-05-2024");
    ASSERT_TRUE(remove && field && charges && date);
    auto middle = [](const LoggedItem& item) { return (item.min_y + item.max_y) / 2; };
    // The label's 14 points and the padding on both sides; the toolkit's own
    // compact button is only as high as its label.
    EXPECT_NEAR(remove->max_y - remove->min_y, 14 + 2 * SMALL_BUTTON_PADDING_Y, 0.5f);
    EXPECT_NEAR(field->max_y - field->min_y, WIDGET_HEIGHT, 0.5f);
    EXPECT_NEAR(middle(*remove), middle(*field), 0.5f);
    EXPECT_NEAR(middle(*charges), middle(*date), 0.5f);
}

}  // namespace
}  // namespace qm
