/*
 * Checks the voucher window from its text helpers up to its drawn frames: a stored date becomes
 * display text, voucher lines become a report table, and the drawn window picks its footer from
 * the voucher's source and the state of the book. The last test runs whole application frames to
 * close the chooser shown when an entry page is asked for in the merged view. Items are looked up
 * by label in what was drawn, so a frame has to come before its lookups.
 */
#include "ui/voucher_window.h"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "frame_update.h"
#include "ui/pages/entry_test_support.h"

namespace qm {
namespace {

class VoucherWindow : public test::EntryPageTest {};

TEST_F(VoucherWindow, AStoredDateIsShownAsADayOrAsStored) {
    // A text is reformatted when it names a real day as year-month-day with hyphens. Slashes, 30
    // February and the empty string come back unchanged, so an odd stored date can still be read.
    const std::pair<std::string, std::string> cases[] = {{"2024-04-05", "05 Apr 2024"},
                                                         {"2024/04/05", "2024/04/05"},
                                                         {"2024-02-30", "2024-02-30"},
                                                         {"", ""}};
    for (const auto& [stored, shown] : cases) EXPECT_EQ(voucher_date_text(stored), shown) << stored;
}

TEST_F(VoucherWindow, LinesBecomeDebitsOfAPaisaOrMoreAndCreditsWithATotalRow) {
    // Amounts are in paise: 150000 is shown as 1,500.00, under Debit when positive and, without
    // its sign, under Credit when negative. The zero line keeps its row, with both amount cells
    // blank.
    const ReportTable table = voucher_lines_table({{"Bank Account", 150000, "", "deposit"},
                                                   {"Zero", 0, "CASH", ""},
                                                   {"Cash", -150000, "", ""}});
    EXPECT_EQ(table.columns,
              (std::vector<std::string_view>{"Account", "Debit", "Credit", "Segment", "Memo"}));
    EXPECT_EQ(table.numeric, (std::vector<bool>{false, true, true, false, false}));
    ASSERT_EQ(table.rows.size(), 4u);
    EXPECT_EQ(table.rows[0].cells,
              (std::vector<std::string>{"Bank Account", "1,500.00", "", "", "deposit"}));
    EXPECT_EQ(table.rows[1].cells, (std::vector<std::string>{"Zero", "", "", "CASH", ""}));
    EXPECT_EQ(table.rows[2].cells, (std::vector<std::string>{"Cash", "", "1,500.00", "", ""}));
    EXPECT_EQ(table.rows[3].style, RowStyle::Total);
    EXPECT_EQ(table.rows[3].cells,
              (std::vector<std::string>{"Total", "1,500.00", "1,500.00", "", ""}));

    // Unreadable lines come as none: the total row alone, of nothing.
    const ReportTable none = voucher_lines_table({});
    ASSERT_EQ(none.rows.size(), 1u);
    EXPECT_EQ(none.rows[0].cells, (std::vector<std::string>{"Total", "0.00", "0.00", "", ""}));
}

TEST_F(VoucherWindow, TheFooterFollowsTheSourceAndTheBook) {
    const std::vector<VoucherLineView> lines(10, VoucherLineView{"Bank Account", 100, "", ""});
    struct Case {
        const char* name;
        std::optional<VoucherHead> head;
        bool merged;
        const char* shown;
        bool button;
    };
    const VoucherHead manual{"2024-04-05", "Journal", "rent", "MANUAL"};
    const Case cases[] = {
        {"manual, ordinary book", manual, false, "Delete this voucher", true},
        {"manual, merged view", manual, true, "Entered by hand.", false},
        {"generated", VoucherHead{"2024/04/05", "Journal", "", "CN"}, false,
         "Generated from imported broker data; rebuilt automatically.", false},
        {"gone", std::nullopt, false, "Voucher not found", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.merged) make_merged();
        bool delete_requested = false;
        auto draw = in_window([&] { draw_voucher_window(c.head, lines, app_, delete_requested); });
        ui().frame(draw);
        EXPECT_TRUE(ui().find(c.shown));
        EXPECT_EQ(ui().find("Delete this voucher").has_value(), c.button);
        if (c.head) {
            EXPECT_TRUE(ui().find(voucher_date_text(c.head->date)));
            auto table = ui().find("vtable");
            ASSERT_TRUE(table);
            // Eleven rows of 33 points and 40 more make 403, still below the cap.
            EXPECT_FLOAT_EQ(table->max_y - table->min_y, 403);
        }
        if (c.button) {
            // The click draws through the same lambda, so the request comes back in the captured
            // flag.
            ASSERT_TRUE(ui().click("Delete this voucher", draw));
            EXPECT_TRUE(delete_requested);
        }
        // Takes the merged state back before the next case; left in place, it would have the
        // generated voucher drawn in a merged view as well.
        book().merged_sources.clear();
    }
    // Ten lines and the total row take 33 points each and 40; twelve are capped.
    const std::vector<VoucherLineView> twelve(12, VoucherLineView{"Cash", -100, "", ""});
    bool ignored = false;
    ui().frame(in_window([&] { draw_voucher_window(manual, twelve, app_, ignored); }));
    auto table = ui().find("vtable");
    ASSERT_TRUE(table);
    // Thirteen rows would take 13 x 33 + 40 = 469 points, so the height stops at 420.
    EXPECT_FLOAT_EQ(table->max_y - table->min_y, 420);
}

TEST_F(VoucherWindow, ClosingTheChooserLeavesTheViewAndThePage) {
    make_merged();
    book().merged_sources.push_back(BookListEntry{"/tmp/b.qmk", "Sita BCDPF2345G", "BCDPF2345G"});
    app_.page = Page::Dashboard;
    // The pending page is what the chooser is asking about; closing it must clear this and leave
    // the current page alone.
    app_.pending_merged_page = Page::NewVoucher;
    app_.auto_corporate_actions_done = true;
    app_.auto_prices_done = true;
    FrameContext ctx;
    auto frame = [&] { update_app(app_, ctx); };
    // The chooser fits its size on its first frame and is centred by the second.
    ui().frame(frame);
    ui().frame(frame);
    EXPECT_TRUE(ui().find("Ravi  ·  PAN ABCPEXXXXF"));
    // The PAN is masked inside the holder's name too, not just in the PAN part of the label.
    EXPECT_TRUE(ui().find("Sita BCDPFXXXXG  ·  PAN BCDPFXXXXG"));
    // The close button sits at the right end of the chooser's title bar.
    auto question = ui().find("The merged view only reads. Which PAN's account is this for?");
    ASSERT_TRUE(question);
    // ImGui takes a window's identity from the text after ###, so this finds the chooser whatever
    // title is shown before it.
    ImGuiWindow* window = ImGui::FindWindowByName("###merged_view_chooser");
    ASSERT_NE(window, nullptr);
    const ImRect close = window->TitleBarRect();
    // Pointer move, press and release get a frame apiece: ImGui has to see the hover before the
    // press, and a button acts on release.
    ui().move_pointer(close.Max.x - ImGui::GetStyle().FramePadding.x - 6, close.GetCenter().y);
    ui().frame(frame);
    ui().press_pointer(true);
    ui().frame(frame);
    ui().press_pointer(false);
    ui().frame(frame);
    EXPECT_FALSE(app_.pending_merged_page);
    ASSERT_TRUE(app_.book);
    // Closing the chooser must not pick a source or drop out of the merged view.
    EXPECT_FALSE(app_.book->merged_sources.empty());
    EXPECT_EQ(app_.page, Page::Dashboard);
}

}  // namespace
}  // namespace qm
