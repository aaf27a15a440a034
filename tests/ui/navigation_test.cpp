/*
 * Draws the app frame by frame in a headless harness and checks how the side panel and the top bar
 * react to a book, a click or a wheel turn. Most tests build an OpenBookFrames, change its App,
 * run some frames and then read either the App or the items that were drawn, found by label. Input
 * takes effect only when a frame runs, so a test gives the input first, then the frames, then the
 * expectation. Plain functions such as rubber_stretch_after and add_year_wizard are called
 * directly, under a fixed date where the result depends on today.
 */
#include "ui/navigation.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <span>

#include "app.h"
#include "frame_update.h"
#include "platform/gui/widget_memory.h"
#include "support/book_builder.h"
#include "support/fixed_today.h"
#include "support/temp_data_folder.h"
#include "support/ui_harness.h"
#include "ui/nav_panel.h"
#include "ui/page_dispatcher.h"
#include "ui/rubber_band.h"
#include "ui/theme.h"
#include "ui/top_bar.h"

namespace qm {
namespace {

// An open book in its own data folder, drawn through the whole frame.
struct OpenBookFrames {
    // Declared first so that it is built before and destroyed after the app, whose open book lies
    // in this folder.
    test::TempDataFolder data;
    test::HeadlessUi ui;
    App app;
    FrameContext ctx;

    explicit OpenBookFrames(std::string name = "Asha Rao") {
        app.book = test::make_book(test::book_request(std::move(name)));
        // The book is put into the app directly, so its list of years has to be filled by hand as
        // well.
        app.financial_years = financial_years_newest_first(*app.book);
        // Set before any frame runs, so update_app sees these flags from its first call on.
        app.auto_corporate_actions_done = true;
        app.auto_prices_done = true;
        app.title_refresh = false;
    }
    std::function<void()> draw() {
        // The closure holds a pointer to this object, so it must not outlive the fixture.
        return [this] { update_app(app, ctx); };
    }
    // Time moves by step seconds per frame: frames(120) lets 2 s of animation pass, frames(1,
    // 0.05) a twentieth of a second.
    void frames(int n, double step = 1.0 / 60) {
        for (int i = 0; i < n; ++i) ui.frame(draw(), step);
    }
    void make_merged() {
        // A book counts as merged through this list alone; its own data stays that of one account.
        // Two sources give the "Merged · 2 PANs" chip.
        app.book->merged_sources = {{"/tmp/a.qmk", "Asha Rao", "ABCPR1234F"},
                                    {"/tmp/b.qmk", "Ravi Rao", "ABCPR5678K"}};
    }
    float top_of(std::string_view label) {
        auto item = ui.find(label);
        return item ? item->min_y : -1;
    }
};

TEST(Navigation, EntriesAreSelectedForTheirPageAndImportStandsForTheBrowser) {
    for (const NavGroup& group : navigation_table()) {
        for (const NavEntry& entry : group.entries) {
            SCOPED_TRACE(entry.label);
            EXPECT_NE(entry.page, Page::Browser);
            EXPECT_TRUE(nav_entry_selected(entry.page, entry.page));
            // The browser page has no entry of its own, so Import is lit in its place and each
            // other entry must stay unlit.
            EXPECT_EQ(nav_entry_selected(entry.page, Page::Browser), entry.page == Page::Import);
            EXPECT_FALSE(nav_entry_selected(entry.page, Page::Browser) &&
                         entry.page != Page::Import);
        }
    }
    EXPECT_EQ(nav_label_for(Page::Browser), "");

    // A page change drops the report cache; waiting for the chooser keeps it.
    App app;
    // No book is open here, so no merged view can hold the click back and the page changes at
    // once.
    app.report_cache = ReportCache{"key", {}};
    apply_nav_click(app, Page::Vouchers);
    EXPECT_EQ(app.page, Page::Vouchers);
    EXPECT_FALSE(app.report_cache);
}

TEST(Navigation, AClickInAMergedViewOpensWritePagesThroughTheChooser) {
    struct Case {
        const char* label;
        Page page_after;
        // The page that waits until the user has picked one of the merged accounts; nullopt when
        // the click goes straight through.
        std::optional<Page> pending;
    };
    const Case cases[] = {
        {"New voucher", Page::Dashboard, Page::NewVoucher},
        {"Day book", Page::Vouchers, std::nullopt},
        {"Chart of accounts", Page::Accounts, std::nullopt},
        {"Charge check (trade books)", Page::ChargeCheck, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // A fresh fixture for each case, so that a page or a pending choice from the last one
        // cannot leak in.
        OpenBookFrames f;
        f.make_merged();
        f.frames(2);
        ASSERT_TRUE(f.ui.click(c.label, f.draw()));
        EXPECT_EQ(f.app.page, c.page_after);
        EXPECT_EQ(f.app.pending_merged_page, c.pending);
        // The chooser is looked for a frame after the click, once the pending page has been set.
        f.frames(1);
        // The chooser masks the four digits of the PAN: ABCPR5678K is listed as ABCPRXXXXK.
        EXPECT_EQ(f.ui.find("Ravi Rao  ·  PAN ABCPRXXXXK").has_value(), c.pending.has_value());
    }
}

TEST(Navigation, TheIssuesEntryCountsTheWarningsOfTheSelectedYear) {
    struct Case {
        const char* rows;
        const char* label;
    };
    // In the second case June, July and January fall into FY 2024-25 and make 3; the INFO row and
    // the warning of June 2023 do not count. With no warning the label carries no number at all,
    // not "(0)".
    const Case cases[] = {
        {"('2024-06-01','INFO','a'),('2024-07-01','INFO','b')", "Issues"},
        {"('2024-06-01','WARN','a'),('2024-07-01','WARN','b'),('2025-01-05','WARN','c'),"
         "('2024-08-01','INFO','d'),('2023-06-01','WARN','an earlier year')",
         "Issues  (3)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        OpenBookFrames f;
        // The rows go in before the first frame, so the panel has not yet drawn a count without
        // them.
        test::run_sql(f.app.book->db,
                      std::string("INSERT INTO issues(date, severity, message) VALUES ") + c.rows);
        f.frames(1);
        EXPECT_TRUE(f.ui.find(c.label).has_value());
        EXPECT_EQ(warn_issue_count(f.app), std::string_view(c.label) == "Issues" ? 0u : 3u);
    }
}

TEST(Navigation, APullAtTheTopStretchesWithResistanceAndSpringsBack) {
    // The pull itself: 0.45 of the movement at rest, less further out,
    // nothing at the limit, never beyond it either way.
    EXPECT_FLOAT_EQ(rubber_stretch_after(0, 40), 18);
    // Halfway to the limit of 110 the resistance has halved the gain: 40 * 0.45 * 0.5 adds 9 and
    // gives 64.
    EXPECT_FLOAT_EQ(rubber_stretch_after(55, 40), 55 + 40 * 0.45f * 0.5f);
    EXPECT_FLOAT_EQ(rubber_stretch_after(110, 400), 110);
    // The limit has to cut this one: if the gain falls evenly towards 110, a movement of 4000 from
    // 100 would still add about 164.
    EXPECT_FLOAT_EQ(rubber_stretch_after(100, 4000), 110);
    EXPECT_FLOAT_EQ(rubber_stretch_after(-100, -4000), -110);

    OpenBookFrames f;
    f.frames(3);
    // Must be built the same way as the panel builds it, or the lookup below finds nothing.
    const ImGuiID stretch_id = salted_id(rubber_band_id(0, "nav"), "stretch");
    auto stretch = [&] {
        const SpringState* s = widget_memory().find<SpringState>(stretch_id);
        // A missing entry reads as 0, the same as a list at rest, so only the checks that expect a
        // stretch would reveal a wrong id.
        return s != nullptr ? s->value : 0.0f;
    };
    // Over the side panel, so that the wheel turns go to its list.
    f.ui.move_pointer(120, 300);
    // The first step has no earlier one to compare with, so the bound starts far above any real
    // step.
    float last = 0, last_step = 1e9f;
    for (int i = 0; i < 30; ++i) {
        f.ui.turn_wheel(1);
        f.frames(1);
        const float step = stretch() - last;
        EXPECT_GE(step, 0);
        // Each turn may add no more than the one before; the small allowance is for float
        // rounding.
        EXPECT_LE(step, last_step + 1e-3f);
        last_step = step;
        last = stretch();
    }
    EXPECT_FLOAT_EQ(rubber_stretch_after(0, 40), 18);
    EXPECT_GT(last, 100);
    EXPECT_LE(last, 110);
    // Held for 0.08 s after the last turn, then back to rest.
    f.frames(1, 0.05);
    // 0.05 s after the last turn is still inside the hold. The next frame makes it 0.1 s, past
    // 0.08, and the way back begins.
    EXPECT_FLOAT_EQ(stretch(), last);
    // With no further input, only a requested repaint brings the frame in which the list lets go.
    EXPECT_TRUE(f.ui.asked_repaint());
    f.frames(1, 0.05);
    EXPECT_LT(stretch(), last);
    f.frames(120);
    // Exactly 0, not merely close: the spring has to come to rest, and then it stops asking for
    // frames.
    EXPECT_EQ(stretch(), 0);
    EXPECT_FALSE(f.ui.asked_repaint());

    // Ctrl + wheel zooms elsewhere, and a wheel outside the list does
    // nothing to it.
    f.ui.hold_ctrl(true);
    for (int i = 0; i < 5; ++i) {
        f.ui.turn_wheel(1);
        f.frames(1);
    }
    EXPECT_EQ(stretch(), 0);
    // Released before the second half, so that only the pointer's place keeps the wheel from the
    // list.
    f.ui.hold_ctrl(false);
    f.ui.move_pointer(700, 300);
    for (int i = 0; i < 5; ++i) {
        f.ui.turn_wheel(1);
        f.frames(1);
    }
    EXPECT_EQ(stretch(), 0);
}

// Fifteen recent years are on offer, and those the book already has are left out: 15 less 2 leaves
// 13. The newest one left is preselected, here the year from 1 April 2025, in which the fixed date
// lies.
TEST(TopBarAndStatus, AddingAYearOffersTheRecentYearsTheBookLacks) {
    test::FixedToday today(make_date(2025, 6, 10));
    const std::vector<FinancialYear> two = {financial_year_bounds(make_date(2024, 4, 1)),
                                            financial_year_bounds(make_date(2023, 4, 1))};
    AccountWizard wizard = add_year_wizard(two);
    EXPECT_FALSE(wizard.create_mode);
    EXPECT_EQ(wizard.step, 2);
    EXPECT_EQ(wizard.year_choices.size(), 13u);
    EXPECT_EQ(
        std::count(wizard.year_choices.begin(), wizard.year_choices.end(), make_date(2024, 4, 1)),
        0);
    EXPECT_EQ(wizard.chosen_year, make_date(2025, 4, 1));

    // A book that holds each of the recent years leaves nothing to choose from.
    std::vector<FinancialYear> all;
    for (const Date& start : recent_financial_year_starts()) {
        all.push_back(financial_year_bounds(start));
    }
    ASSERT_EQ(all.size(), 15u);
    wizard = add_year_wizard(all);
    EXPECT_TRUE(wizard.year_choices.empty());
    // With no choice to take, the wizard holds this fixed date instead of one of the offered
    // years.
    EXPECT_EQ(wizard.chosen_year, make_date(2000, 4, 1));

    // A book without years starts from the newest choice.
    EXPECT_EQ(add_year_wizard({}).chosen_year, make_date(2025, 4, 1));
}

TEST(TopBarAndStatus, TheYearChooserShowsOnItsPagesAndItsLabelOnlyWithRoom) {
    for (Page page : {Page::GlobalPnl, Page::TradeScore, Page::Rating, Page::Import, Page::Accounts,
                      Page::Brokers, Page::CorporateActions, Page::YearEndPrices, Page::Browser}) {
        EXPECT_FALSE(page_has_year_chooser(page)) << page_variant_name(page);
    }
    for (Page page : {Page::Dashboard, Page::Vouchers, Page::NewVoucher, Page::Ledger,
                      Page::TrialBalance, Page::Issues, Page::ChargeCheck}) {
        EXPECT_TRUE(page_has_year_chooser(page)) << page_variant_name(page);
    }

    struct Case {
        Page page;
        float width;
        bool combo;
        bool label;
    };
    // Between 1280 and 1000 points the bar gives up the label and keeps the combo; on a page
    // without a chooser both are absent at full width too.
    const Case cases[] = {{Page::Dashboard, 1280, true, true},
                          {Page::Dashboard, 1000, true, false},
                          {Page::GlobalPnl, 1280, false, false},
                          {Page::Brokers, 1280, false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << page_variant_name(c.page) << " " << c.width);
        OpenBookFrames f;
        f.app.page = c.page;
        f.ui.set_display_size(c.width, 820);
        f.frames(3);
        EXPECT_EQ(f.ui.find("fy").has_value(), c.combo);
        EXPECT_EQ(f.ui.find("Financial year").has_value(), c.label);
        auto close = f.ui.find("Close");
        ASSERT_TRUE(close);
        // However narrow the bar, its last control must not run off the right edge.
        EXPECT_LE(close->max_x, c.width);
        if (c.combo) {
            EXPECT_NEAR(f.ui.find("fy")->max_x - f.ui.find("fy")->min_x, 150, 0.5);
        }
    }
}

TEST(TopBarAndStatus, TheYearMenuChangesTheYearAndAddsOneOnlyOutsideMergedViews) {
    test::FixedToday today(make_date(2025, 6, 10));
    for (bool merged : {false, true}) {
        SCOPED_TRACE(merged);
        OpenBookFrames f("Asha Rao");
        if (merged) f.make_merged();
        f.frames(3);
        // The chips swap with the kind of view: a merged one shows its PAN count and "read-only"
        // where a single book shows its type.
        EXPECT_EQ(f.ui.find("Merged · 2 PANs").has_value(), merged);
        EXPECT_EQ(f.ui.find("read-only").has_value(), merged);
        EXPECT_EQ(f.ui.find("Investor (capital gains)").has_value(), !merged);
        ASSERT_TRUE(f.ui.click("fy", f.draw()));
        f.frames(2);  // the popup finds its place
        EXPECT_TRUE(f.ui.find("FY 2024-25").has_value());
        EXPECT_EQ(f.ui.find("+ Add financial year…").has_value(), !merged);
        if (!merged) {
            ASSERT_TRUE(f.ui.click("+ Add financial year…", f.draw()));
            ASSERT_TRUE(f.app.account_wizard);
            EXPECT_FALSE(f.app.account_wizard->create_mode);
            // The book has 2024-25, so the newest recent year it lacks is the one starting in
            // April 2025.
            EXPECT_EQ(f.app.account_wizard->chosen_year, make_date(2025, 4, 1));
        }
    }
}

TEST(TopBarAndStatus, TheNameChipsAndControlsShareOneCentreLine) {
    for (bool merged : {false, true}) {
        SCOPED_TRACE(merged);
        OpenBookFrames f("Asha Rao");
        if (merged) f.make_merged();
        f.frames(3);
        auto close = f.ui.find("Close");
        ASSERT_TRUE(close);
        // Close serves as the reference; the other items must have their middle within half a
        // point of its own, whatever their heights.
        const float centre = (close->min_y + close->max_y) / 2;
        const char* merged_labels[] = {"Asha Rao", "PAN ABCDEXXXXF", "Merged · 2 PANs", "read-only",
                                       "fy",       "Light"};
        const char* book_labels[] = {"Asha Rao", "PAN ABCDEXXXXF", "Investor (capital gains)", "fy",
                                     "Light"};
        // The two arrays differ in length and so in type; spans give both branches of the
        // conditional one type.
        for (const char* label :
             merged ? std::span<const char*>(merged_labels) : std::span<const char*>(book_labels)) {
            auto item = f.ui.find(label);
            ASSERT_TRUE(item) << label;
            EXPECT_NEAR((item->min_y + item->max_y) / 2, centre, 0.5) << label;
        }
    }
}

TEST(TopBarAndStatus, CloseEndsTheBookAndTheHomeScreenFollows) {
    OpenBookFrames f;
    f.app.report_cache = ReportCache{"key", {}};
    // Anything of the page: right of the side panel, between the bars.
    auto page_drawn = [&] {
        for (const LoggedItem& item : f.ui.items()) {
            if (item.min_x >= 248 && item.min_y > 60 && item.max_y < 780) return true;
        }
        return false;
    };
    f.frames(2);
    // Makes sure the probe does find a page while the book is open, or its later false would prove
    // nothing.
    ASSERT_TRUE(page_drawn());
    ASSERT_TRUE(f.ui.click("Close", f.draw()));
    EXPECT_FALSE(f.app.book);
    EXPECT_FALSE(f.app.report_cache);
    // The frame that takes the click draws neither the page of the closed book nor the home
    // screen, which comes one frame later.
    EXPECT_FALSE(page_drawn());
    EXPECT_FALSE(f.ui.find("Open an account"));
    f.frames(1);
    EXPECT_TRUE(f.ui.find("Open an account"));
}

TEST(TopBarAndStatus, ANewStatusTextFlashesAndSlidesInTheSameOneDoesNot) {
    OpenBookFrames f;
    const ThemePalette& light = palette_for(false);
    // Looks the text up as it is now, so a frame must have drawn it since the last change; 0 means
    // it was not found.
    auto status_colour = [&] { return f.ui.colour_of(f.app.status_line).value_or(0); };
    f.app.status_line = "Opened Asha Rao";
    f.frames(2);
    EXPECT_EQ(status_colour(), light.muted);  // seen first: no flash
    f.app.status_line = "Voucher deleted";
    f.frames(1);
    EXPECT_EQ(status_colour(), light.accent);
    // Where the new text starts its slide, 6 points to the right of its resting place.
    const float slid = f.ui.find(f.app.status_line)->min_x;
    f.frames(30);  // 0.5 s: in place, still fading
    EXPECT_NEAR(f.ui.find(f.app.status_line)->min_x, slid - 6, 0.01f);
    EXPECT_NE(status_colour(), light.muted);
    // With the 30 frames before, 1.25 s have passed and the flash is over.
    f.frames(45);
    EXPECT_EQ(status_colour(), light.muted);
    // The bar goes by the text and not by the assignment, so an equal text starts no new flash.
    f.app.status_line = "Voucher deleted";  // the same text again
    f.frames(1);
    EXPECT_EQ(status_colour(), light.muted);
}

}  // namespace
}  // namespace qm
