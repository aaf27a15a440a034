/*
 * Runs the application's whole frame headless and checks what it does with finished jobs, the
 * start of automatic fetches, the broker browser, the panel layout, the voucher window and the
 * merged-view chooser. Most tests put state straight into the App, call frame() and then read the
 * App, the text on screen or ImGui's own windows. A fixed date and a hand-set clock keep results
 * repeatable, and the fake shell stands in for platform services. Modal states such as the account
 * wizard and the PAN prompt hold back the rest of the frame, so a test must clear them before it
 * expects anything below them to run.
 */
#include "frame_update.h"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "app.h"
#include "app/frame_test_support.h"
#include "app_jobs.h"
#include "db/accounts.h"
#include "db/vouchers.h"
#include "merge/merged_view.h"
#include "money/pan.h"
#include "support/book_builder.h"
#include "support/fixed_today.h"
#include "support/must.h"
#include "support/temp_data_folder.h"
#include "support/ui_harness.h"
#include "ui/navigation.h"

namespace qm {
namespace {

class FrameUpdate : public ::testing::Test {
  protected:
    // The services capture the address of shell_, and the repaint handle shares queue_ with the
    // fixture, so both have to be members that live as long as ctx_.
    FrameUpdate() {
        ctx_.repaint = RepaintHandle(queue_);
        ctx_.services = shell_.services();
        app_.title_refresh = false;  // the brand's first frame is WindowBrand's
    }

    void frame() {
        ui_.frame([&] { update_app(app_, ctx_); });
    }

    // A broker browser over a recording view, shown.
    RecordingWebView& open_browser() {
        // Only the view and shown are set; the other browser fields keep their defaults, and the
        // empty handlers pass nothing from a page on to the app.
        auto view = std::make_unique<RecordingWebView>(
            data_.path() / "profile", "https://broker.example/login", WebViewHandlers{});
        // Bound before the move; the reference is valid only while app_.broker_browser keeps this
        // view.
        RecordingWebView& recorder = *view;
        app_.broker_browser.emplace();
        app_.broker_browser->view = std::move(view);
        app_.broker_browser->shown = true;
        return recorder;
    }

    // Counts the calls instead of looking for one, so a hide repeated on every frame is noticed.
    static size_t hides(const RecordingWebView& view) {
        return static_cast<size_t>(std::count(view.calls().begin(), view.calls().end(), "hide"));
    }

    // Posts a balanced journal, 1000 on CASH against -1000 on BANK, summing to zero. The source
    // decides whether the voucher may be deleted later: MANUAL may, CN may not. The book must
    // already hold both accounts.
    int64_t post(Book& book, std::string source) {
        auto cash = find_account_id_by_code(book, "CASH");
        auto bank = find_account_id_by_code(book, "BANK");
        VoucherDraft draft{.date = make_date(2024, 7, 5),
                           .vtype = "Journal",
                           .narration = "moved cash",
                           .source = std::move(source),
                           .source_ref = "",
                           .lines = {{"", "", *cash, 1000}, {"", "", *bank, -1000}}};
        return test::must(post_voucher(book, draft), "post");
    }

    test::TempDataFolder data_;
    test::FixedToday today_{make_date(2025, 6, 10)};
    double now_ = 1000;
    // The queue reads now_ through this, so its time stands still unless a test changes the field,
    // and waiting times come out exact.
    std::shared_ptr<RepaintQueue> queue_ = std::make_shared<RepaintQueue>([this] { return now_; });
    test::FakeShell shell_;
    FrameContext ctx_;
    test::HeadlessUi ui_;
    App app_;
};

// An outcome is taken from the job slot once, turned into status texts, and followed by a request
// for a frame in 12 hours, whether the check succeeded or failed. A failure goes to update_status
// as an error and leaves status_line empty; an installed version does the reverse.
TEST_F(FrameUpdate, EachUpdateOutcomeSetsItsStatusAndAsksForAFrameIn12Hours) {
    struct Case {
        const char* name;
        UpdateOutcome outcome;
        std::optional<std::map<std::string, std::string>> entry;
        const char* update_status;
        bool error;
        const char* status_line;
        std::optional<std::string> display_version;
    };
    // The two entries differ in whether UninstallString is present, and that alone decides if
    // DisplayVersion is written.
    const std::map<std::string, std::string> registered = {{"UninstallString", "uninstall.exe"}};
    const std::map<std::string, std::string> bare = {{"DisplayName", "Ardentwell"}};
    const UpdateInstalled installed{{"1.4.2", "", 0, "", ""}};
    const std::vector<Case> cases = {
        {"up to date", UpdateUpToDate{}, registered, "Up to date", false, "", std::nullopt},
        {"failed", UpdateFailed{"connection refused"}, registered,
         "Update not checked: connection refused", true, "", std::nullopt},
        {"installed, entry with UninstallString", installed, registered, "", false,
         "Version 1.4.2 is installed — restart to use it", "1.4.2"},
        {"installed, entry without UninstallString", installed, bare, "", false,
         "Version 1.4.2 is installed — restart to use it", std::nullopt},
        {"installed, no entry", installed, std::nullopt, "", false,
         "Version 1.4.2 is installed — restart to use it", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh objects for each case, hiding nothing left by the previous one: a pending repaint
        // or an old status would spoil the checks.
        App app;
        auto queue = std::make_shared<RepaintQueue>([this] { return now_; });
        FrameContext ctx;
        ctx.repaint = RepaintHandle(queue);
        test::FakeShell shell;
        // A copy for each case, shared with the entry the shell hands out, so what the code writes
        // can be read back below.
        if (c.entry) shell.entry = std::make_shared<std::map<std::string, std::string>>(*c.entry);
        ctx.services = shell.services();
        auto [sender, receiver] = make_job_channel<UpdateOutcome>();
        app.update_job = receiver;
        // With the channel still empty the call must change nothing; clearing the slot here would
        // lose the outcome sent later.
        apply_update_outcome(app, ctx);
        EXPECT_TRUE(app.update_job) << "nothing sent yet: the slot stays";
        EXPECT_EQ(queue->pending_count(), 0u);

        sender.send(c.outcome);
        apply_update_outcome(app, ctx);
        EXPECT_FALSE(app.update_job);
        EXPECT_EQ(app.update_status, c.update_status);
        EXPECT_EQ(app.update_status_is_error, c.error);
        EXPECT_EQ(app.status_line, c.status_line);
        EXPECT_EQ(app.installed_update.has_value(),
                  std::holds_alternative<UpdateInstalled>(c.outcome));
        // Without an entry there is nothing to compare; that case shows that the status is set all
        // the same.
        if (shell.entry) {
            auto found = shell.entry->find("DisplayVersion");
            EXPECT_EQ(found == shell.entry->end() ? std::nullopt : std::optional(found->second),
                      c.display_version);
        }
        ASSERT_EQ(queue->pending_count(), 1u);
        // 12 hours × 3600 seconds = 43200, measured from the fixture's unmoving clock.
        EXPECT_DOUBLE_EQ(*queue->seconds_until_due(), 43200);
    }
}

TEST_F(FrameUpdate, UpdatesAreOffWheneverTheSwitchIsSet) {
    // Being set is what counts, not the value: an empty string and 0 turn updates off just as 1
    // does.
    for (const auto& [value, allowed] : std::vector<std::pair<std::optional<std::string>, bool>>{
             {std::nullopt, true}, {"", false}, {"0", false}, {"1", false}}) {
        test::ScopedEnv env("QUILLMARSH_NO_UPDATE", value);
        EXPECT_EQ(updates_allowed(), allowed) << value.value_or("(unset)");
    }
}

TEST_F(FrameUpdate, ABookOpenedWhileTheWizardShowsIsFetchedForOnceItCloses) {
    frame();
    EXPECT_FALSE(app_.auto_corporate_actions_done) << "no book, no fetch";
    EXPECT_FALSE(app_.auto_prices_done);

    // The wizard is put up before the book is installed, so no frame sees the book without it. The
    // done flags must stay false meanwhile; if they were set here, the fetches would never start
    // after the wizard closes.
    app_.account_wizard = new_account_wizard();
    install_book(app_, test::make_book(test::book_request("Wizard Holder")));
    frame();
    EXPECT_FALSE(app_.auto_corporate_actions_done);
    EXPECT_FALSE(app_.auto_prices_done);
    ASSERT_TRUE(ui_.find("Create an account")) << "the wizard alone";
    EXPECT_FALSE(ui_.find("Wizard Holder"));

    app_.account_wizard.reset();
    frame();
    EXPECT_TRUE(app_.auto_corporate_actions_done);
    EXPECT_TRUE(app_.auto_prices_done);
}

TEST_F(FrameUpdate, AWorkerThatNeverSendsKeepsItsSlotSoTheFetchIsNotStartedAgain) {
    install_book(app_, test::make_book(test::book_request("Slow Holder")));
    frame();
    ASSERT_TRUE(app_.auto_corporate_actions_done && app_.auto_prices_done);
    // Jobs whose workers are still running (or ended without a word).
    auto ca = make_job_channel<CorporateActionsMessage>();
    // Both pairs live to the end of the test and keep their senders, so the channels stay open and
    // empty, as with workers that are still busy.
    auto prices = make_job_channel<PricesJobResult>();
    app_.corporate_actions_job = ca.second;
    app_.prices_job = prices.second;
    const std::string status = app_.status_line;
    // Several frames, since polling an empty channel once might pass while a repeated poll clears
    // the slot or starts a second fetch.
    for (int i = 0; i < 3; ++i) frame();
    EXPECT_TRUE(app_.corporate_actions_job);
    EXPECT_TRUE(app_.prices_job);
    EXPECT_TRUE(app_.auto_corporate_actions_done && app_.auto_prices_done);
    EXPECT_EQ(app_.status_line, status);

    // Installing another book forgets them and considers the fetches anew.
    install_book(app_, test::make_book(test::book_request("Next Holder")));
    // Dropping the old receivers keeps a late answer for the previous book from being applied to
    // the new one.
    EXPECT_FALSE(app_.corporate_actions_job);
    EXPECT_FALSE(app_.auto_prices_done);
    frame();
    EXPECT_TRUE(app_.auto_prices_done);
}

TEST_F(FrameUpdate, ThePanPromptHoldsTheBrowserAndLeavingTheBrowserPageHidesIt) {
    install_book(app_, test::make_book(test::book_request("Browser Holder")));
    RecordingWebView& view = open_browser();
    app_.page = Page::Browser;
    frame();
    EXPECT_EQ(hides(view), 0u) << "shown over the Browser page";

    // A book without PAN waits in the prompt: nothing below it runs.
    adopt_opened_book(app_, test::make_book(test::book_request("No Pan", false, "")));
    // The book without a PAN is held in the prompt, not opened, and the prompt takes over the
    // frame.
    ASSERT_TRUE(app_.pan_prompt);
    app_.page = Page::Dashboard;
    // A pending request serves as a probe: it is consumed by the part of the frame that the prompt
    // must hold back.
    app_.browser_login_request = BrowserLoginRequest{"ZERODHA", "AB1234"};
    frame();
    frame();
    EXPECT_EQ(hides(view), 0u);
    EXPECT_TRUE(app_.broker_browser->shown);
    EXPECT_TRUE(app_.browser_login_request) << "not taken while the prompt holds";
    EXPECT_TRUE(ui_.find("No Pan"));
    EXPECT_FALSE(ui_.find("Browser Holder"));

    // The prompt gone, the Dashboard page hides the view in that frame.
    app_.pan_prompt.reset();
    frame();
    EXPECT_FALSE(app_.browser_login_request);
    EXPECT_EQ(hides(view), 1u);
    ASSERT_TRUE(app_.broker_browser);
    EXPECT_FALSE(app_.broker_browser->shown);
    // With shown now false, a further frame on the Dashboard has no reason to call hide again.
    frame();
    EXPECT_EQ(hides(view), 1u) << "hidden once";
}

TEST_F(FrameUpdate, TheBookIsLaidOutInItsPanels) {
    install_book(app_, test::make_book(test::book_request("Panel Holder")));
    app_.page = Page::Accounts;
    // ImGui sizes some windows from the previous frame's contents, so positions are read after a
    // few frames.
    for (int i = 0; i < 3; ++i) frame();
    auto nav = ui_.find("Issues");
    auto top = ui_.find("Panel Holder");
    auto page = ui_.find("New account");  // the first line of the page's add card
    auto status = ui_.find(app_.status_line);
    ASSERT_TRUE(nav && top && page && status);
    EXPECT_GE(nav->min_x, 12);
    EXPECT_GE(nav->min_y, 16);
    // The navigation panel is 248 wide with a margin of 12, so its text must end by 236.
    // Everything else starts right of 248: the top and status bars with a margin of 20, at 268,
    // and the page with 28, at 276.
    EXPECT_LE(nav->max_x, 248 - 12);
    EXPECT_GE(top->min_x, 248 + 20);
    EXPECT_GE(top->min_y, 10);
    EXPECT_GE(page->min_x, 248 + 28);
    EXPECT_GE(page->min_y, top->max_y + 10 + 20) << "the bar's margin, then the page's";
    EXPECT_GE(status->min_x, 248 + 20);
    EXPECT_LE(status->max_y, 820 - 4);
    EXPECT_GT(status->min_y, page->max_y);
    ImGuiWindow* panel = ImGui::FindWindowByName("nav");
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->Size.x, 248);
    EXPECT_EQ(panel->Size.y, 820);
}

TEST_F(FrameUpdate, TheVoucherWindowDeletesAHandEnteredVoucher) {
    install_book(app_, test::make_book(test::book_request("Voucher Holder")));
    const int64_t id = post(*app_.book, "MANUAL");
    app_.voucher_window = id;
    // A filled cache as a probe: deleting a voucher has to drop it, or reports would go on showing
    // the deleted amounts.
    app_.report_cache = ReportCache{"day book", {}};
    auto draw = [&] { update_app(app_, ctx_); };
    frame();
    frame();
    const std::string title = fmt::format("Voucher #{}###voucher_window", id);
    ImGuiWindow* window = ImGui::FindWindowByName(title.c_str());
    ASSERT_NE(window, nullptr);
    // ImGui makes the window's id only from the part starting at ###, so the lookup above would
    // find the window under any voucher number; comparing the name checks the number.
    EXPECT_EQ(std::string(window->Name), title);
    EXPECT_EQ(window->Size.x, 700);
    ASSERT_TRUE(ui_.find("moved cash"));

    ASSERT_TRUE(ui_.click("Delete this voucher", draw));
    frame();  // the question sizes itself
    ASSERT_TRUE(ui_.click("Delete", draw));
    EXPECT_EQ(app_.status_line, "Voucher deleted");
    EXPECT_FALSE(app_.voucher_window);
    EXPECT_FALSE(app_.report_cache) << "the years and caches reloaded";
    auto left = app_.book->db.query_one<int64_t>("SELECT COUNT(*) FROM vouchers WHERE id=?1", id);
    EXPECT_EQ(**left, 0);
    frame();
    EXPECT_FALSE(ui_.find("moved cash"));
}

TEST_F(FrameUpdate, AnImportedVoucherIsNotDeletedAndAMissingOneShowsNotFound) {
    install_book(app_, test::make_book(test::book_request("Imported Holder")));
    const int64_t id = post(*app_.book, "CN");
    app_.voucher_window = id;
    frame();
    EXPECT_FALSE(ui_.find("Delete this voucher"));
    EXPECT_TRUE(ui_.find("Generated from imported broker data; rebuilt automatically."));
    // Called directly because the window offers no button. The refusal is decided from the voucher
    // itself, and the window closes even though nothing was deleted.
    delete_window_voucher(app_, id);
    EXPECT_EQ(app_.status_line,
              "only manually entered vouchers can be deleted; imported ones are rebuilt from "
              "their source");
    EXPECT_FALSE(app_.voucher_window);

    // An id the new book does not have. The window stays open with its message until it is closed.
    app_.voucher_window = 999999;
    frame();
    EXPECT_TRUE(ui_.find("Voucher not found"));
    EXPECT_TRUE(app_.voucher_window);
}

// Pages that write need a single book, so choosing one from the merged view opens a member first.
// The pending page is entered only if that member opens; the choice clears it in either case.
TEST_F(FrameUpdate, TheMergedViewChooserEntersThePageOnlyForTheChosenBookWithPan) {
    const BookListEntry ravi{test::make_book(test::book_request("Ravi", false, "ABCPE1234F")).path,
                             "Ravi", "ABCPE1234F"};
    const BookListEntry sita{test::make_book(test::book_request("Sita", false, "")).path, "Sita",
                             ""};
    const std::vector<std::filesystem::path> paths = {ravi.path, sita.path};
    auto draw = [&] { update_app(app_, ctx_); };
    // Has to match the chooser's row text exactly, including the masking of a PAN that appears
    // inside the name.
    auto label = [](const BookListEntry& member) {
        return fmt::format("{}  ·  PAN {}", mask_pan_in_text(member.name, member.pan),
                           mask_pan(member.pan));
    };

    // A member without PAN: the prompt takes over and the page is not entered.
    install_book(app_, test::must(merge_books("Family", paths), "merge"));
    app_.pending_merged_page = Page::NewVoucher;
    frame();
    frame();
    ImGuiWindow* chooser = ImGui::FindWindowByName("###merged_view_chooser");
    ASSERT_NE(chooser, nullptr);
    EXPECT_EQ(std::string(chooser->Name),
              fmt::format("{}###merged_view_chooser", nav_label_for(Page::NewVoucher)));
    EXPECT_GE(chooser->Size.x, 480);
    // The window's centre, its left edge plus half its width, lies within one pixel of 640.
    EXPECT_NEAR(chooser->Pos.x + chooser->Size.x / 2, 640, 1);
    ASSERT_TRUE(ui_.click(label(sita), draw));
    EXPECT_FALSE(app_.pending_merged_page);
    ASSERT_TRUE(app_.pan_prompt);
    // While the prompt waits, the merged book stays open and the page does not change.
    EXPECT_EQ(app_.book->name, "Family");
    EXPECT_EQ(app_.page, Page::Dashboard);
    // Cleared by hand, since the prompt would otherwise keep the chooser from being drawn in the
    // next step.
    app_.pan_prompt.reset();

    // A member with PAN: opened, and the page entered with the caches dropped.
    app_.pending_merged_page = Page::NewVoucher;
    app_.report_cache = ReportCache{"x", {}};
    frame();
    frame();
    ASSERT_TRUE(ui_.click(label(ravi), draw));
    EXPECT_FALSE(app_.pending_merged_page);
    EXPECT_EQ(app_.book->name, "Ravi");
    EXPECT_EQ(app_.page, Page::NewVoucher);
    EXPECT_FALSE(app_.report_cache);

    // With an ordinary book the pending page is dropped without a window.
    app_.pending_merged_page = Page::OpeningEntry;
    frame();
    EXPECT_FALSE(app_.pending_merged_page);
    // Still the page from the step before: the dropped request must not lead to OpeningEntry.
    EXPECT_EQ(app_.page, Page::NewVoucher);
}

}  // namespace
}  // namespace qm
