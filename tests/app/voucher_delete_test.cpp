// Deleting a hand-entered voucher from the voucher window: the button asks,
// only "Delete" deletes, and the year looked at stays selected.
#include <gtest/gtest.h>
#include <imgui.h>

#include "app.h"
#include "db/accounts.h"
#include "db/vouchers.h"
#include "frame_update.h"
#include "support/book_builder.h"
#include "support/fixed_today.h"
#include "support/must.h"
#include "support/temp_data_folder.h"
#include "support/ui_harness.h"
#include "ui/theme.h"
#include "ui/voucher_window.h"

namespace qm {
namespace {

class VoucherDelete : public ::testing::Test {
  protected:
    void SetUp() override {
        install_book(app_, test::make_book(test::book_request("Asha Rao")));
        Book& book = *app_.book;
        const int64_t cash = test::must(find_account_id_by_code(book, "CASH"), "cash");
        const int64_t bank = test::must(find_account_id_by_code(book, "BANK"), "bank");
        // Dated today: the only entry of FY 2025-26, whose books begin in 2024.
        id_ = test::must(
            post_voucher(book, {.date = make_date(2025, 6, 10),
                                .vtype = "Journal",
                                .narration = "moved cash",
                                .source = "MANUAL",
                                .source_ref = "",
                                .lines = {{"", "", cash, 150000}, {"", "", bank, -150000}}}),
            "post");
        reload_financial_years(app_);
        app_.selected_year = 0;
        ASSERT_EQ(current_financial_year(app_).start, make_date(2025, 4, 1));
        app_.page = Page::Vouchers;
        app_.voucher_window = id_;
        frame();
        frame();
    }
    void frame() { ui_.frame(draw_); }
    bool click(std::string_view label) { return ui_.click(label, draw_); }
    int64_t vouchers() {
        return **app_.book->db.query_one<int64_t>("SELECT COUNT(*) FROM vouchers WHERE id=?1", id_);
    }
    std::string question() const {
        return fmt::format("Delete Journal #{} of 10 Jun 2025 for \u20B9 1,500.00?", id_);
    }

    test::TempDataFolder data_;
    test::FixedToday today_{make_date(2025, 6, 10)};
    test::HeadlessUi ui_;
    App app_;
    FrameContext ctx_;
    std::function<void()> draw_ = [this] { update_app(app_, ctx_); };
    int64_t id_ = 0;
};

TEST_F(VoucherDelete, TheQuestionNamesTheVouchersTypeNumberDateAndAmount) {
    const VoucherHead head{"2025-06-10", "Journal", "moved cash", "MANUAL"};
    EXPECT_EQ(
        voucher_delete_question(head, 12, {{"Cash", 150000, "", ""}, {"Bank", -150000, "", ""}}),
        "Delete Journal #12 of 10 Jun 2025 for \u20B9 1,500.00?");
}

TEST_F(VoucherDelete, KeepLeavesTheVoucherAndTheWindow) {
    ASSERT_TRUE(click("Delete this voucher"));
    frame();
    EXPECT_TRUE(ui_.find(question()));
    EXPECT_EQ(vouchers(), 1) << "asking deletes nothing";
    auto keep = ui_.find("Keep");
    auto remove = ui_.find("Delete");
    ASSERT_TRUE(keep && remove);
    EXPECT_EQ(ui_.colour_of("Delete"), palette_for(false).bad);

    ASSERT_TRUE(click("Keep"));
    frame();
    EXPECT_FALSE(ui_.find(question()));
    EXPECT_EQ(vouchers(), 1);
    EXPECT_EQ(app_.voucher_window, id_) << "the window stays open";
    EXPECT_TRUE(ui_.find("moved cash"));
}

TEST_F(VoucherDelete, DeleteRemovesTheVoucherAndKeepsTheSelectedYear) {
    ASSERT_TRUE(click("Delete this voucher"));
    frame();
    ASSERT_TRUE(click("Delete"));
    EXPECT_EQ(vouchers(), 0);
    EXPECT_EQ(app_.status_line, "Voucher deleted");
    EXPECT_FALSE(app_.voucher_window);
    EXPECT_EQ(current_financial_year(app_).start, make_date(2025, 4, 1))
        << "the year emptied by the deletion stays selected";
    frame();
    frame();
    EXPECT_FALSE(ui_.find(question()));
    EXPECT_TRUE(ui_.find("Nothing in FY 2025-26 for this page."));
}

TEST_F(VoucherDelete, ClosingTheWindowDropsTheQuestion) {
    ASSERT_TRUE(click("Delete this voucher"));
    frame();
    app_.voucher_window.reset();
    frame();
    frame();
    EXPECT_FALSE(app_.voucher_delete_asked);
    app_.voucher_window = id_;  // opened again: no question until asked
    frame();
    frame();
    EXPECT_FALSE(ui_.find(question()));
    EXPECT_EQ(vouchers(), 1);
}

}  // namespace
}  // namespace qm
