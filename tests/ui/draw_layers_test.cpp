// Turning the shapes drawn since a mark, and the pieces of a dashed line.
#include "ui/draw_layers.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <numbers>
#include <vector>

#include "support/ui_harness.h"

namespace qm {
namespace {

TEST(RatingVisuals, RotatedAndDashedShapes) {
    test::HeadlessUi ui;
    ui.frame([] {
        test::draw_in_light_window("layers", [] {
            ImDrawList* list = ImGui::GetWindowDrawList();
            // A quarter turn anticlockwise about (100, 100): what lay right
            // of the centre now lies above it.
            const ShapeMark mark = mark_shapes(list);
            list->AddRectFilled(ImVec2(110, 99), ImVec2(130, 101), IM_COL32_WHITE);
            ASSERT_GT(list->VtxBuffer.Size, mark.vertex);
            rotate_shapes_since(mark, ImVec2(100, 100), -std::numbers::pi_v<float> / 2);
            for (int i = mark.vertex; i < list->VtxBuffer.Size; ++i) {
                const ImVec2 p = list->VtxBuffer[i].pos;
                EXPECT_NEAR(p.x, 100, 1.01);
                EXPECT_GE(p.y, 70 - 0.01);
                EXPECT_LE(p.y, 90 + 0.01);
            }
        });
    });

    // 23 pixels in dashes of 6 and gaps of 4, turning a corner at 12: the
    // second dash (10 to 16) is split there.
    const ImVec2 path[3] = {ImVec2(0, 0), ImVec2(12, 0), ImVec2(12, 11)};
    const auto pieces = dash_segments(path, 3, 6, 4);
    ASSERT_EQ(pieces.size(), 4u);
    EXPECT_FLOAT_EQ(pieces[0].second.x, 6);
    EXPECT_FLOAT_EQ(pieces[1].first.x, 10);
    EXPECT_FLOAT_EQ(pieces[1].second.x, 12);
    EXPECT_FLOAT_EQ(pieces[2].first.y, 0);
    EXPECT_FLOAT_EQ(pieces[2].second.y, 4);
    EXPECT_FLOAT_EQ(pieces[3].first.y, 8);
    EXPECT_FLOAT_EQ(pieces[3].second.y, 11);
    // No gap: one unbroken run of pieces; a single point: nothing.
    EXPECT_EQ(dash_segments(path, 3, 5, 0).size(), 6u);
    EXPECT_TRUE(dash_segments(path, 1, 6, 4).empty());
}

}  // namespace
}  // namespace qm
