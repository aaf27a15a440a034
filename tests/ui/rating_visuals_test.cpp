// The rating drawn: notch colours, the badge with its band and hover text,
// the 21-notch scale around the investment-grade boundary, and the history
// chart's layout, end dot, year lines and hover texts, in headless frames.
#include "ui/rating_visuals.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <optional>
#include <string>
#include <vector>

#include "rating/review_texts.h"
#include "support/ui_harness.h"
#include "ui/grade_badge.h"
#include "ui/theme.h"

namespace qm {
namespace {

void draw_light(const std::function<void()>& body) { test::draw_in_light_window("visuals", body); }

ImVec2 centre_of(const LoggedItem& item) {
    return ImVec2((item.min_x + item.max_x) / 2, (item.min_y + item.max_y) / 2);
}

TEST(RatingVisuals, NotchColoursRunFromGoodThroughWarningToBad) {
    for (bool dark : {false, true}) {
        // Both palettes are walked because the expected colours come from the palette itself, so
        // one mapping of notches has to hold in dark and in light.
        SCOPED_TRACE(dark ? "dark" : "light");
        const ThemePalette& p = palette_for(dark);
        EXPECT_EQ(rating_colour(p, 0), p.good);
        // The steps are not an even tenth apiece: notch 9, nine tenths of the way to 10, is
        // expected at weight 0.7, and notch 10 then takes the plain warning colour. In the same
        // way notch 15 stands at 0.6 and 16 is already fully bad, as is 20.
        EXPECT_EQ(rating_colour(p, 9), blend_colour(p.good, p.warn, 0.7));
        EXPECT_EQ(rating_colour(p, 10), p.warn);
        EXPECT_EQ(rating_colour(p, 15), blend_colour(p.warn, p.bad, 0.6));
        EXPECT_EQ(rating_colour(p, 16), p.bad);
        EXPECT_EQ(rating_colour(p, 20), p.bad);
        EXPECT_EQ(rating_action_colour(p, RatingAction::Assigned), p.accent);
        EXPECT_EQ(rating_action_colour(p, RatingAction::Affirmed), p.muted);
        EXPECT_EQ(rating_outlook_colour(p, RatingOutlook::Negative), p.bad);
    }
}

TEST(RatingVisuals, BadgeShowsItsBandAndHoverText) {
    // The number in the text is the lowest points a trade that still earns the notch. Notch 19
    // starts at -2.0, so notch 20 takes whatever is below and has no lower limit to name; its text
    // says so instead.
    EXPECT_EQ(rating_badge_hover_text(9), "BBB\u2212: +0.0 points a trade or better");
    EXPECT_EQ(rating_badge_hover_text(0), "AAA: +1.8 points a trade or better");
    EXPECT_EQ(rating_badge_hover_text(19), "CC: -2.0 points a trade or better");
    EXPECT_EQ(rating_badge_hover_text(20), "C: the lowest rating");

    // Notches 9 and 10 stand on the two sides of the investment-grade boundary, so an error of one
    // in the band's limit shows up here. Notch 20 is the last one and belongs to a third band.
    struct Case {
        unsigned notch;
        const char* badge;
        const char* band;
    };
    for (const Case& c :
         {Case{9, "rating badge BBB\u2212", "Investment grade"},
          Case{10, "rating badge BB+", "Speculative"}, Case{20, "rating badge C", "Distressed"}}) {
        SCOPED_TRACE(c.badge);
        test::HeadlessUi ui;
        auto draw = [&] { draw_light([&] { draw_rating_badge(palette_for(false), c.notch, 1); }); };
        // The first frame starts the badge's entry; the sizes below hold only once the next, long
        // frame has carried it to its end.
        ui.frame(draw);
        ui.frame(draw, 1.0);  // the pop-in has settled
        const auto badge = ui.find(c.badge);
        ASSERT_TRUE(badge);
        // The size is the same for the short "C" and the longer "BBB−", so the badge does not
        // follow the width of its letters.
        EXPECT_FLOAT_EQ(badge->max_x - badge->min_x, 170);
        EXPECT_FLOAT_EQ(badge->max_y - badge->min_y, 128);
        const auto band = ui.find(c.band);
        ASSERT_TRUE(band);
        // The band's caption has to lie within the badge: its left edge is checked against the
        // badge's left, its lower edge against the badge's bottom.
        EXPECT_GT(band->min_x, badge->min_x);
        EXPECT_LT(band->max_y, badge->max_y);
        EXPECT_TRUE(ui.drew_colour(rating_colour(palette_for(false), c.notch), c.badge));

        const ImVec2 at = centre_of(*badge);
        // The pointer is moved between frames. The first frame after it takes in the new position,
        // and the second leaves room for a text that appears one frame late.
        ui.move_pointer(at.x, at.y);
        ui.frame(draw);
        ui.frame(draw);
        EXPECT_TRUE(ui.find(rating_badge_hover_text(c.notch)));
    }
}

TEST(RatingVisuals, ScalePutsCAtTheLeftAndTheBoundaryAfterBbbMinus) {
    // The lowest notch is worded by the limit it fails to reach, the -2.0 at which CC begins. The
    // others are worded by the limit they do reach, such as -0.6 for notch 12.
    EXPECT_EQ(rating_scale_hover_text(20), "C \u00B7 Distressed: below -2.0 points a trade");
    EXPECT_EQ(rating_scale_hover_text(9),
              "BBB\u2212 \u00B7 Investment grade: +0.0 points a trade or better");
    EXPECT_EQ(rating_scale_hover_text(12),
              "BB\u2212 \u00B7 Speculative: -0.6 points a trade or better");

    test::HeadlessUi ui;
    auto draw = [&] { draw_light([&] { draw_rating_scale(palette_for(false), 12); }); };
    ui.frame(draw);
    ui.frame(draw, 1.0);
    const auto c = ui.find("C");
    const auto aaa = ui.find("AAA");
    const auto bbb_minus = ui.find("BBB\u2212");
    const auto bb_plus = ui.find("BB+");
    const auto boundary = ui.find("investment grade boundary");
    ASSERT_TRUE(c && aaa && bbb_minus && bb_plus && boundary);
    // The scale runs against the notch numbers: 20 is drawn at the left and 0 at the right, so
    // better ratings lie further right.
    EXPECT_LT(c->max_x, aaa->min_x);
    // The boundary mark has a width of its own, so its middle is taken as the line. BBB− (9) must
    // lie wholly to its right and BB+ (10) wholly to its left, although their numbers differ by
    // one.
    const float line = (boundary->min_x + boundary->max_x) / 2;
    EXPECT_GT(bbb_minus->min_x, line);
    EXPECT_LT(bb_plus->max_x, line);
    const auto left = ui.find("\u25C0 speculative");
    const auto right = ui.find("investment grade \u25B6");
    ASSERT_TRUE(left && right);
    // Touching the line is allowed for the two captions, unlike for the cells' labels above, which
    // must keep clear of it.
    EXPECT_LE(left->max_x, line);
    EXPECT_GE(right->min_x, line);
    // 21 cells of one width.
    EXPECT_NEAR(aaa->max_x - aaa->min_x, c->max_x - c->min_x, 0.01);

    // The cell at the far left is hovered, so a scale that mapped positions to notches in the
    // wrong direction would answer with AAA here.
    const ImVec2 at = centre_of(*c);
    ui.move_pointer(at.x, at.y);
    ui.frame(draw);
    ui.frame(draw);
    EXPECT_TRUE(ui.find("C \u00B7 Distressed: below -2.0 points a trade"));
}

// Builds a review with the fields these tests need and leaves the rest at their defaults. Without
// a previous rating previous_notch becomes 0, which is also the number of AAA, so has_previous
// alone tells a first review from one that came down from AAA.
RatingReview review_on(Date date, unsigned notch, RatingAction action,
                       std::optional<unsigned> previous) {
    RatingReview r;
    r.date = date;
    r.notch = notch;
    r.action = action;
    r.has_previous = previous.has_value();
    r.previous_notch = previous.value_or(0);
    r.reason = "Points a trade of the window";
    return r;
}

TEST(RatingVisuals, HistoryOfOneReviewSitsAtTheLeftEdge) {
    // The plot is 500 wide and 234 high and does not start at the origin, so a layout that forgot
    // to add the plot's corner would fail.
    const Rect plot{ImVec2(100, 50), ImVec2(600, 284)};
    const std::vector<RatingReview> one = {
        review_on(make_date(2024, 5, 31), 8, RatingAction::Assigned, std::nullopt)};
    const RatingHistoryLayout layout = rating_history_layout(one, std::nullopt, plot);
    ASSERT_EQ(layout.path.size(), 1u);
    // A single date spans no days, so there is nothing to divide by and the point is put at the
    // left edge. Its height is the notch's share of 20 steps from the top: 234 x 8 / 20 = 93.6,
    // which gives y = 143.6.
    EXPECT_FLOAT_EQ(layout.path[0].x, 100);
    EXPECT_FLOAT_EQ(layout.path[0].y, 50 + 234.0f * 8 / 20);
    EXPECT_TRUE(layout.year_lines.empty());

    test::HeadlessUi ui;
    auto draw = [&] {
        draw_light([&] { draw_rating_history_chart(palette_for(false), one, std::nullopt); });
    };
    ui.frame(draw);
    // The long second frame lets the chart's entry run out before positions are read.
    ui.frame(draw, 2.0);
    const auto dot = ui.find("rating end dot");
    const auto aaa = ui.find("AAA");  // the notch labels end 8 left of the plot
    ASSERT_TRUE(dot && aaa);
    // The chart chooses its own plot here, so the left edge is worked out from the right end of a
    // notch label. The tolerance of one point leaves room for rounding.
    EXPECT_NEAR((dot->min_x + dot->max_x) / 2, aaa->max_x + 8, 1.0);

    // The hover text of a first review reads Assigned.
    const ImVec2 at = centre_of(*dot);
    // The pointer is put 3 points beside the dot's centre, so the text must also come up for a
    // near miss and not just for an exact hit.
    ui.move_pointer(at.x + 3, at.y);
    ui.frame(draw);
    ui.frame(draw);
    EXPECT_TRUE(ui.find(format_review_tooltip(one[0])));
    EXPECT_NE(format_review_tooltip(one[0]).find("Assigned BBB"), std::string::npos);
}

TEST(RatingVisuals, HistoryStepsAcrossANewYear) {
    const Rect plot{ImVec2(0, 0), ImVec2(920, 200)};
    // The dates are chosen so that one step goes up and the other down, and 1 January falls
    // between the second and the third review.
    const std::vector<RatingReview> reviews = {
        review_on(make_date(2024, 11, 30), 10, RatingAction::Assigned, std::nullopt),
        review_on(make_date(2024, 12, 31), 9, RatingAction::Upgraded, 10),
        review_on(make_date(2025, 1, 31), 12, RatingAction::Downgraded, 9),
    };
    const RatingReview provisional =
        review_on(make_date(2025, 2, 18), 12, RatingAction::Affirmed, 12);
    const RatingHistoryLayout layout = rating_history_layout(reviews, provisional, plot);
    // Across, then down or up, per later review.
    ASSERT_EQ(layout.path.size(), 5u);
    // Five vertices come from 1 + 2 x 2: the first review, then a corner and an end for each later
    // one. The corner keeps the old height and takes the new date, so the line stays level until
    // the day of the change.
    EXPECT_FLOAT_EQ(layout.path[1].y, layout.path[0].y);
    EXPECT_FLOAT_EQ(layout.path[1].x, layout.path[2].x);
    // The reviews themselves sit at the even vertices and the odd ones are corners. The
    // provisional review adds no vertex to the path; it is held apart.
    EXPECT_EQ(layout.review_vertex, (std::vector<size_t>{0, 2, 4}));
    ASSERT_TRUE(layout.provisional);
    EXPECT_FLOAT_EQ(layout.provisional->x, 920);  // the last date shown
    ASSERT_EQ(layout.year_lines.size(), 1u);
    EXPECT_EQ(layout.year_lines[0].first, 2025);
    // From 30 November to 18 February are 80 days, and 1 January is day 32, so the line stands at
    // 920 x 32 / 80 = 368. The provisional date counts in the span, or the divisor would be 62.
    EXPECT_FLOAT_EQ(layout.year_lines[0].second, 920.0f * 32 / 80);

    test::HeadlessUi ui;
    auto draw = [&] {
        draw_light([&] { draw_rating_history_chart(palette_for(false), reviews, provisional); });
    };
    ui.frame(draw);
    ui.frame(draw, 2.0);
    EXPECT_TRUE(ui.find("2025"));
    // The first review's year gets no caption, because no 1 January of 2024 lies within the dates
    // shown.
    EXPECT_FALSE(ui.find("2024"));
    const auto dot = ui.find("rating end dot");
    ASSERT_TRUE(dot);

    // Near the provisional point the text is the review as of today.
    const float plot_left = ui.find("AAA")->max_x + 8;
    const float end_x = (dot->min_x + dot->max_x) / 2;
    // The end dot marks the last real review, not the provisional one, so its distance from the
    // left edge gives the points per day. Day 80 is then where the provisional point lies. It has
    // the same notch, 12, as the last review, so the dot's height serves for the pointer too.
    const float scale = (end_x - plot_left) / 62;  // 31 Jan lies 62 days in
    ui.move_pointer(plot_left + 80 * scale, dot->min_y + 6);
    ui.frame(draw);
    ui.frame(draw);
    EXPECT_TRUE(ui.find("If reviewed today\n" + format_review_tooltip(provisional)));
}

}  // namespace
}  // namespace qm
