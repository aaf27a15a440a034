#include <gtest/gtest.h>
#include <imgui.h>

#include <cmath>
#include <memory>

#include "anim/anim.h"
#include "support/ui_harness.h"

namespace qm {
namespace {

// Frames of the primitives without a toolkit: a clock, a frame counter,
// the memory and a repaint queue whose requests are all due at once.
struct Frames {
    WidgetMemory memory;
    std::shared_ptr<RepaintQueue> queue = std::make_shared<RepaintQueue>([] { return 0.0; });
    AnimContext ctx{0, 1.0f / 60, 1, &memory, RepaintHandle(queue)};

    // Moves on to the next frame, dt seconds later, forgetting requests.
    void next(float dt = 1.0f / 60) {
        ctx.time += dt;
        ctx.dt = dt;
        ++ctx.frame;
        queue->take_due();
    }
    bool asked() { return queue->take_due(); }
};

constexpr ImGuiID SPRING = 7;

TEST(AnimationPrimitives, ASpringRestsOnAnUnchangedTargetAndEndsExactlyOnANewOne) {
    Frames f;
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(spring_value(f.ctx, SPRING, 40, QUICK_STIFFNESS, QUICK_DAMPING), 40);
        EXPECT_FALSE(f.asked()) << "frame " << i;
        f.next();
    }

    bool moved_between = false;
    float value = 40;
    int frames = 0;
    for (; frames < 600 && value != 140; ++frames) {
        f.next();
        value = spring_value(f.ctx, SPRING, 140, QUICK_STIFFNESS, QUICK_DAMPING);
        if (value != 140) {
            moved_between = moved_between || (value > 40 && value < 140);
            EXPECT_TRUE(f.asked()) << "a moving spring asks for the next frame";
        }
    }
    EXPECT_TRUE(moved_between);
    EXPECT_GT(frames, 3);
    EXPECT_EQ(value, 140);
    EXPECT_FALSE(f.asked());
    const SpringState* state = f.memory.find<SpringState>(SPRING);
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(state->value, 140);
    EXPECT_EQ(state->velocity, 0);
}

// The step is the frame time clamped to 0.001 ... 1/30 s.
TEST(AnimationPrimitives, ASpringStepsAtLeastAMillisecondAndAtMostAThirtiethOfASecond) {
    struct Case {
        float dt;
        float same_as;
    };
    for (const Case c :
         {Case{0, 0.001f}, Case{0.0002f, 0.001f}, Case{0.5f, 1.0f / 30}, Case{0.02f, 0.02f}}) {
        SCOPED_TRACE(c.dt);
        Frames a, b;
        a.memory.insert(SPRING, SpringState{0, 0});
        b.memory.insert(SPRING, SpringState{0, 0});
        a.ctx.dt = c.dt;
        b.ctx.dt = c.same_as;
        const float va = spring_value(a.ctx, SPRING, 100, QUICK_STIFFNESS, QUICK_DAMPING);
        const float vb = spring_value(b.ctx, SPRING, 100, QUICK_STIFFNESS, QUICK_DAMPING);
        EXPECT_GT(va, 0);
        EXPECT_EQ(va, vb);
    }
}

// For a target of 5000 the thresholds grow five times: within 0.05 and
// slower than 0.25 per second. Without stiffness and damping the state
// only drifts by its velocity, so the test sees the stored state.
TEST(AnimationPrimitives, ASpringSettlesWithinThresholdsThatGrowWithItsTarget) {
    struct Case {
        float value, velocity;
        bool settles;
    };
    for (const Case c : {Case{4999.96f, 0.24f, true}, Case{4999.94f, 0, false},
                         Case{5000, 0.26f, false}, Case{5000.04f, -0.2f, true}}) {
        SCOPED_TRACE(testing::Message() << c.value << " " << c.velocity);
        Frames f;
        f.memory.insert(SPRING, SpringState{c.value, c.velocity});
        const float v = spring_value(f.ctx, SPRING, 5000, 0, 0);
        EXPECT_EQ(v == 5000, c.settles);
        EXPECT_EQ(f.asked(), !c.settles);
    }
}

TEST(AnimationPrimitives, ARectangleSpringFollowsItsOriginAtOnceAndGlidesToANewTarget) {
    Frames f;
    const Rect first{ImVec2(20, 100), ImVec2(220, 128)};
    EXPECT_EQ(spring_rect(f.ctx, SPRING, first, ImVec2(10, 90)), first);
    EXPECT_FALSE(f.asked());

    // The whole control moved (a resized window): no motion.
    f.next();
    const Rect moved{ImVec2(70, 130), ImVec2(270, 158)};
    EXPECT_EQ(spring_rect(f.ctx, SPRING, moved, ImVec2(60, 120)), moved);
    EXPECT_FALSE(f.asked());

    // Another row inside the same area: the rectangle glides.
    f.next();
    const Rect other{ImVec2(70, 166), ImVec2(270, 194)};
    const Rect gliding = spring_rect(f.ctx, SPRING, other, ImVec2(60, 120));
    EXPECT_GT(gliding.min.y, moved.min.y);
    EXPECT_LT(gliding.min.y, other.min.y);
    EXPECT_FLOAT_EQ(gliding.height(), 28);
    EXPECT_TRUE(f.asked());
}

TEST(AnimationPrimitives, APressScaleStartsAtOneWithoutARectangle) {
    Frames f;
    const auto [scale, previous] = press_scale(f.ctx, SPRING);
    EXPECT_EQ(scale, 1.0f);
    EXPECT_FALSE(previous);
    EXPECT_FALSE(f.asked());
}

TEST(AnimationPrimitives, AppearProgressRunsOnceAndRestartsAfterAFrameUnseen) {
    Frames f;
    EXPECT_EQ(appear_progress(f.ctx, SPRING, 0.1f, 0.3f), 0);
    EXPECT_TRUE(f.asked());
    // Twice in one frame does not restart it.
    EXPECT_EQ(appear_progress(f.ctx, SPRING, 0.1f, 0.3f), 0);
    float p = 0;
    for (int i = 0; i < 30; ++i) {
        f.next();
        p = appear_progress(f.ctx, SPRING, 0.1f, 0.3f);
    }
    EXPECT_EQ(p, 1);
    EXPECT_FALSE(f.asked());
    f.next();
    f.next();  // a frame without it
    EXPECT_EQ(appear_progress(f.ctx, SPRING, 0.1f, 0.3f), 0);
    EXPECT_TRUE(f.asked());
}

TEST(AnimationPrimitives, PageEntryIsDoneWithoutASwitchAndStaggersBlocksUpToTheNinth) {
    Frames f;
    EXPECT_EQ(page_entry_progress(f.ctx, 0, 0.3f), 1);
    EXPECT_FALSE(f.asked());

    track_page_switch(f.ctx, 11);
    EXPECT_EQ(page_entry_progress(f.ctx, 0, 0.3f), 0);
    EXPECT_TRUE(f.asked());

    // 0.56 s later, the same page: the switch time stays.
    f.next(0.56f);
    track_page_switch(f.ctx, 11);
    std::vector<float> blocks;
    for (int n = 0; n < 10; ++n) blocks.push_back(staggered_block_progress(f.ctx));
    EXPECT_EQ(blocks[0], 1);
    // Block n waits min(n, 8) x 0.05 s: the ninth and tenth wait 0.4 s and
    // are half-way through their 0.32 s.
    EXPECT_FLOAT_EQ(blocks[8], ease_out_cubic(0.5f));
    EXPECT_EQ(blocks[9], blocks[8]);
    EXPECT_GT(blocks[7], blocks[8]);
    // The counter starts again with the next frame's page.
    track_page_switch(f.ctx, 12);
    EXPECT_EQ(staggered_block_progress(f.ctx), 0);
}

TEST(AnimationPrimitives, AFlashRunsOnlyWhenTheTextChanges) {
    Frames f;
    EXPECT_EQ(flash_progress(f.ctx, SPRING, "Opened Asha"), 1);
    EXPECT_FALSE(f.asked());
    f.next(0.5f);
    EXPECT_EQ(flash_progress(f.ctx, SPRING, "Books rebuilt"), 0);
    EXPECT_TRUE(f.asked());
    f.next(0.6f);
    EXPECT_FLOAT_EQ(flash_progress(f.ctx, SPRING, "Books rebuilt"), 0.5f);
    f.next(0.6f);
    EXPECT_EQ(flash_progress(f.ctx, SPRING, "Books rebuilt"), 1);
    EXPECT_FALSE(f.asked());
}

TEST(AnimationPrimitives, LinearBooleanAnimationTakesItsTimeBetweenTheEnds) {
    Frames f;
    EXPECT_EQ(animate_bool(f.ctx, SPRING, false, 0.15f), 0);
    EXPECT_FALSE(f.asked());
    float t = 0;
    for (int i = 0; i < 9; ++i) {
        f.next();
        t = animate_bool(f.ctx, SPRING, true, 0.15f);
        if (i < 8) {
            EXPECT_TRUE(f.asked());
        }
    }
    EXPECT_EQ(t, 1);
    EXPECT_FALSE(f.asked());
}

TEST(AnimationPrimitives, EasingAndBounceCurves) {
    EXPECT_EQ(ease_out_cubic(0), 0);
    EXPECT_EQ(ease_out_cubic(1), 1);
    EXPECT_FLOAT_EQ(ease_out_cubic(0.5f), 0.875f);
    struct Case {
        float t, lift, impact;
    };
    // The fall takes 0.45 s; the first bounce rises to 0.25 after 0.225 s;
    // the ball rests from 1.34 s on.
    for (const Case c :
         {Case{-1, 1, 0}, Case{0, 1, 0}, Case{0.225f, 0.75f, 0}, Case{0.45f, 0, 1},
          Case{0.49f, 0.0810f, 0.5f}, Case{0.675f, 0.25f, 0}, Case{1.5f, 0, 0}, Case{2, 0, 0}}) {
        SCOPED_TRACE(c.t);
        const auto [lift, impact] = bounce_curve(c.t);
        EXPECT_NEAR(lift, c.lift, 1e-3);
        EXPECT_NEAR(impact, c.impact, 1e-3);
    }
}

TEST(AnimationPrimitives, PolylinesTrimFromTheirFirstPoint) {
    const std::vector<ImVec2> two{ImVec2(0, 0), ImVec2(10, 0)};
    const std::vector<ImVec2> three{ImVec2(0, 0), ImVec2(3, 4), ImVec2(3, 14)};
    auto same = [](const std::vector<ImVec2>& got, const std::vector<ImVec2>& want) {
        if (got.size() != want.size()) return false;
        for (size_t i = 0; i < got.size(); ++i) {
            if (std::fabs(got[i].x - want[i].x) > 1e-4f || std::fabs(got[i].y - want[i].y) > 1e-4f)
                return false;
        }
        return true;
    };
    EXPECT_TRUE(same(trim_polyline(two, 0), {ImVec2(0, 0), ImVec2(0, 0)}));
    EXPECT_TRUE(same(trim_polyline(two, 0.5f), {ImVec2(0, 0), ImVec2(5, 0)}));
    EXPECT_TRUE(same(trim_polyline(three, 0.6f), {ImVec2(0, 0), ImVec2(3, 4), ImVec2(3, 8)}));
    EXPECT_TRUE(same(trim_polyline(three, 1.5f), three));
    EXPECT_TRUE(same(trim_polyline({ImVec2(1, 1)}, 0.5f), {ImVec2(1, 1)}));

    EXPECT_EQ(polyline_fraction_at(three, 0), 0);
    EXPECT_FLOAT_EQ(polyline_fraction_at(three, 1), 5.0f / 15);
    EXPECT_EQ(polyline_fraction_at(three, 9), 1);
    EXPECT_EQ(polyline_fraction_at({ImVec2(2, 2), ImVec2(2, 2)}, 1), 0);
    EXPECT_EQ(polyline_fraction_at({ImVec2(2, 2)}, 1), 0);
}

// The ripple in real frames: painted only after a click with a pointer
// position, gone 0.45 s later.
TEST(AnimationPrimitives, AClickRippleNeedsAPointerAndEndsAfterItsTime) {
    test::HeadlessUi ui;
    const ImU32 colour = IM_COL32(0x25, 0x63, 0xEB, 0xFF);
    WidgetResponse response;
    response.id = 99;
    response.rect = {ImVec2(100, 100), ImVec2(220, 128)};
    int painted = 0;
    auto draw = [&] {
        ImGui::Begin("ripple");
        ImDrawList* list = ImGui::GetWindowDrawList();
        const int before = list->VtxBuffer.Size;
        AnimContext ctx = ui_anim_context();
        draw_click_ripple(ctx, list, response, colour);
        painted = list->VtxBuffer.Size - before;
        ImGui::End();
    };
    response.clicked = true;
    ui.frame(draw);
    EXPECT_EQ(painted, 0);
    EXPECT_FALSE(ui.asked_repaint());

    response.pointer = ImVec2(150, 110);
    ui.frame(draw);
    response.clicked = false;
    ui.frame(draw, 0.2);
    EXPECT_GT(painted, 0);
    EXPECT_TRUE(ui.asked_repaint());
    ui.frame(draw, 0.25);
    EXPECT_EQ(painted, 0);
    EXPECT_FALSE(ui.asked_repaint());
}

}  // namespace
}  // namespace qm
