// Broker files already on the user's disk, imported from the Import page
// through the (fake) open dialog in whole frames: the dialog asked for,
// the worker's lines in the status log, the one rebuild, a contract note
// locked with the book's PAN, a trade book imported twice, the running
// import's spinner, and no card for a merged view.
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app.h"
#include "app_import.h"
#include "frame_update.h"
#include "import/import_entry.h"
#include "support/book_builder.h"
#include "support/fake_file_dialogs.h"
#include "support/fixed_today.h"
#include "support/fyers_ledger_fixtures.h"
#include "support/pdf_writer.h"
#include "support/row_count.h"
#include "support/temp_data_folder.h"
#include "support/trade_book_fixtures.h"
#include "support/ui_harness.h"
#include "support/zerodha_note.h"
#include "ui/pages/import_files_card.h"

namespace qm {
namespace {

// The book is made with this PAN, the note is locked with it and the note's file name carries it,
// so all three must use the same string.
constexpr const char* PAN = "ABCDE1234F";

// An open book on the Import page, drawn by the whole frame update with a
// fake open dialog.
struct ImportFrames {
    // Members are built top to bottom and destroyed in reverse, so the folder and the fixed date
    // exist before the app opens its book and are still there when the app goes.
    test::TempDataFolder data;
    test::FixedToday today{make_date(2025, 6, 10)};
    test::HeadlessUi ui;
    App app;
    FrameContext ctx;
    std::shared_ptr<test::FakeFileDialogs> dialogs = std::make_shared<test::FakeFileDialogs>();
    // Captures this, so a copied or moved ImportFrames would go on drawing the old object; each
    // test keeps the one it made.
    std::function<void()> draw = [this] { update_app(app, ctx); };

    ImportFrames() {
        install_book(app, test::make_book(test::book_request("Files Holder", false, PAN,
                                                             make_date(2023, 4, 1))));
        app.page = Page::Import;
        // Tests index the log from 0, so whatever installing the book wrote has to go first.
        app.status_log.clear();
        ctx.file_dialogs = dialogs;
        settle();
    }
    void frame(double step = 1.0 / 60) { ui.frame(draw, step); }
    void settle() {
        // Four steps of 0.2 let 0.8 of frame time pass, where a plain frame moves it by 1/60.
        for (int i = 0; i < 4; ++i) frame(0.2);
    }
    std::filesystem::path write(const std::string& name, const std::string& bytes) {
        const std::filesystem::path path = data.path() / name;
        // Binary mode keeps PDF bytes unchanged, and the unnamed stream closes at the end of the
        // statement, so the file is complete before its path is returned.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    // "Import files…", the dialog answered with files, frames until the
    // worker's message has been applied.
    void import(const FileDialogChoice& files) {
        // A test may import more than once or cancel first, so the check is for one request more
        // than before, not for exactly one.
        const size_t asked = dialogs->requests.size();
        ASSERT_TRUE(ui.click("Import files…", draw));
        frame();
        ASSERT_EQ(dialogs->requests.size(), asked + 1);
        dialogs->answer_files(files);
        // This frame has to take up the answer and fill the job; with an empty job the loop below
        // would end at once, as if the import were over.
        frame();
        // The worker runs in real time, so the loop really sleeps: 6000 rounds of 10 ms give it
        // about a minute. Each round draws a frame because the message is applied there.
        for (int i = 0; i < 6000 && app.files_in_hand.job; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            frame();
        }
        ASSERT_FALSE(app.files_in_hand.job) << "the import did not end";
        settle();
    }
    // Counts by the line's opening words over the whole log, so the result covers everything since
    // the log was last cleared.
    size_t rebuilds() const {
        return static_cast<size_t>(std::count_if(
            app.status_log.begin(), app.status_log.end(),
            [](const std::string& line) { return line.starts_with("Books rebuilt: "); }));
    }
};

TEST(FilesInHand, ThreeChosenFilesGiveALineEachInOrderAndOneRebuild) {
    ImportFrames f;
    // One default fill, hence the "1 new" and the single tradebook row expected below.
    const auto trade_book =
        f.write("tradebook-AB1234-EQ.csv", test::zerodha_tradebook_csv({test::ZerodhaFill{}}));
    const auto ledger = f.write(
        "ledger.csv",
        test::fyers_ledger_report(test::fyers_ledger_heading(), test::fyers_ledger_sample_lines()));
    const auto notes = f.write("notes.txt", "Bought some shares today.\n");
    f.import({trade_book, ledger, notes});

    const FileDialogRequest& asked = f.dialogs->requests.at(0);
    EXPECT_FALSE(asked.save);
    EXPECT_TRUE(asked.multiple);
    const std::vector<FileDialogFilter> filters = dialog_filters(asked);
    ASSERT_EQ(filters.size(), 2u);
    EXPECT_EQ(filters[0].extensions, (std::vector<std::string>{"pdf", "csv", "json", "xlsx"}));
    EXPECT_EQ(filters[1].name, "All files");
    // An empty extension list means no restriction, which is how a file such as notes.txt can be
    // chosen at all.
    EXPECT_TRUE(filters[1].extensions.empty());

    // Three file lines and one rebuild line; this must stop the test on failure because the lines
    // are indexed next.
    ASSERT_EQ(f.app.status_log.size(), 4u) << fmt::format("{}", fmt::join(f.app.status_log, "\n"));
    EXPECT_EQ(f.app.status_log[0],
              "tradebook-AB1234-EQ.csv: Trade book (ZERODHA AB1234) — imported 1 new, 0 already "
              "present");
    EXPECT_TRUE(f.app.status_log[1].starts_with("ledger.csv: Funds ledger (FYERS XY12345) — "));
    // The tail of the ledger's line is not compared above, so a failure has to be ruled out
    // separately.
    EXPECT_EQ(f.app.status_log[1].find("FAILED"), std::string::npos);
    EXPECT_EQ(f.app.status_log[2],
              fmt::format("notes.txt: import FAILED — {}", NOT_A_BROKER_FILE_ERROR));
    EXPECT_TRUE(f.app.status_log[3].starts_with("Books rebuilt: "));
    EXPECT_EQ(f.rebuilds(), 1u);
    // The text file counts among the 3 chosen but not the 2 imported.
    EXPECT_TRUE(f.app.status_line.starts_with("Imported 2 of 3 files; Books rebuilt: "));
    // What the rebuild made of the rows is on the open book's connection.
    EXPECT_EQ(test::count_rows(*f.app.book, "tradebook"), 1);
    EXPECT_GT(test::count_rows(*f.app.book, "broker_ledger"), 0);
    EXPECT_GT(test::count_rows(*f.app.book, "vouchers"), 0);
    // The ledger's April 2024 lines listed the year 2024-25.
    EXPECT_TRUE(
        std::any_of(f.app.financial_years.begin(), f.app.financial_years.end(),
                    [](const FinancialYear& year) { return year.start == make_date(2024, 4, 1); }));
    // The log card shows the lines; the button is back.
    EXPECT_TRUE(f.ui.find(f.app.status_log[2]));
    EXPECT_TRUE(f.ui.find("Import files…"));
}

TEST(FilesInHand, AContractNoteLockedWithThePanImportsAfterAFileThatCannotBeRead) {
    ImportFrames f;
    // The test hands the import no password, so the note opens only if the book's own PAN is
    // tried.
    auto locked = test::encrypt_pdf(test::zerodha_note_pdf({test::sample_cash_note()}), PAN,
                                    "broker-owner", test::PdfCipher::Aes256);
    ASSERT_TRUE(locked) << locked.error();
    // Brokers name their notes after the client; the log never shows it.
    const auto note = f.write(fmt::format("{}_contract_note.pdf", PAN), *locked);
    // A path that does not exist, the data folder itself, then the real note: two failed reads
    // must not stop the third file.
    f.import({f.data.path() / "gone.csv", f.data.path(), note});

    ASSERT_EQ(f.app.status_log.size(), 4u) << fmt::format("{}", fmt::join(f.app.status_log, "\n"));
    EXPECT_TRUE(
        f.app.status_log[0].starts_with("gone.csv: import FAILED — could not read the "
                                        "file: "));
    // The folder's name differs from run to run, so the text is searched for instead of compared
    // from the start.
    EXPECT_NE(f.app.status_log[1].find("import FAILED — could not read the file: it is a folder"),
              std::string::npos);
    // The name is masked by keeping the first five characters and the last: ABCDE1234F becomes
    // ABCDEXXXXF.
    EXPECT_EQ(f.app.status_log[2],
              "ABCDEXXXXF_contract_note.pdf: Contract notes (ZERODHA AB1234) — imported 1 new, 0 "
              "already present");
    EXPECT_EQ(f.rebuilds(), 1u);
    EXPECT_EQ(test::count_rows(*f.app.book, "contract_notes"), 1);
    for (const std::string& line : f.app.status_log) {
        EXPECT_EQ(line.find(PAN), std::string::npos) << line;
    }
}

TEST(FilesInHand, TheSameTradeBookTwiceAddsNothingTheSecondTimeAndACancelDoesNothing) {
    ImportFrames f;
    std::vector<test::ZerodhaFill> fills(2);
    // The second fill needs a trade id of its own, or it could be taken for a repeat of the first.
    fills[1].trade_id = "1002";
    fills[1].trade_type = "sell";
    const auto trade_book = f.write("tradebook-AB1234-EQ.csv", test::zerodha_tradebook_csv(fills));

    // Cancelled: no job, no line.
    ASSERT_TRUE(f.ui.click("Import files…", f.draw));
    f.frame();
    // An empty list is what the dialog answers when the user cancels.
    f.dialogs->answer_files({});
    f.settle();
    EXPECT_FALSE(f.app.files_in_hand.job);
    EXPECT_TRUE(f.app.status_log.empty());

    f.import({trade_book});
    f.import({trade_book});
    // Two lines from the first import and one from the second, which added no rows and so caused
    // no rebuild.
    ASSERT_EQ(f.app.status_log.size(), 3u) << fmt::format("{}", fmt::join(f.app.status_log, "\n"));
    EXPECT_NE(f.app.status_log[0].find("imported 2 new, 0 already present"), std::string::npos);
    EXPECT_TRUE(f.app.status_log[1].starts_with("Books rebuilt: "));
    EXPECT_NE(f.app.status_log[2].find("imported 0 new, 2 already present"), std::string::npos);
    EXPECT_EQ(f.rebuilds(), 1u);
    // A file with nothing new still counts as imported, and without a rebuild the line has no
    // second half.
    EXPECT_EQ(f.app.status_line, "Imported 1 of 1 files");
    EXPECT_EQ(test::count_rows(*f.app.book, "tradebook"), 2);
}

TEST(FilesInHand, WhileTheImportRunsTheCardShowsTheSpinnerAndItsProgress) {
    ImportFrames f;
    // A job whose worker has not sent yet: the slot is occupied.
    auto [sender, receiver] = make_job_channel<FileImportResult>();
    // The sender stays with the test, so the job ends exactly when the test sends.
    f.app.files_in_hand.job = std::move(receiver);
    f.app.files_in_hand.progress = std::make_shared<FileImportProgress>();
    f.app.files_in_hand.progress->total = 3;
    f.app.files_in_hand.progress->current = 2;
    f.frame();
    EXPECT_TRUE(f.ui.find("Importing 2 of 3…"));
    EXPECT_TRUE(f.ui.find("spinner"));
    EXPECT_FALSE(f.ui.find("Import files…"));
    // Without input nothing else would bring the next frame, and the result is only picked up in a
    // frame.
    EXPECT_TRUE(f.ui.asked_repaint());

    FileImportResult result;
    result.book_path = f.app.book->path;
    result.files_chosen = 3;
    result.log_lines = {"a.csv: import FAILED — x", "b.csv: import FAILED — y",
                        "c.csv: import FAILED — z"};
    sender.send(result);
    f.frame();
    EXPECT_FALSE(f.app.files_in_hand.job);
    EXPECT_EQ(f.app.status_log, result.log_lines);
    // No file brought in rows, so the books are left as they are.
    EXPECT_EQ(f.rebuilds(), 0u);
    EXPECT_EQ(f.app.status_line, "Imported 0 of 3 files");
    f.frame();
    EXPECT_TRUE(f.ui.find("Import files…"));
    EXPECT_FALSE(f.ui.find("spinner"));
}

TEST(FilesInHand, AMergedViewShowsNoCardAndCannotAsk) {
    test::TempDataFolder data;
    test::HeadlessUi ui;
    App app;
    app.book = test::make_book(test::book_request("Merged Family"));
    // The same book shows the card first, so the source added next is the only reason it
    // disappears.
    EXPECT_TRUE(import_files_card(app).shown);
    app.book->merged_sources.push_back(BookListEntry{});
    EXPECT_FALSE(import_files_card(app).shown);
    // Passes a click although the card is hidden: the request is refused here too, and starting an
    // import directly is refused below.
    act_on_import_files(app, true);
    EXPECT_FALSE(app.files_in_hand.requested);
    EXPECT_FALSE(start_file_import(app, {data.path() / "x.csv"}, RepaintHandle()));
    ui.frame([&] { test::draw_in_light_window("page", [&] { draw_import_files_card(app); }); });
    EXPECT_FALSE(ui.find("Files you already have"));
    EXPECT_FALSE(ui.find("Import files…"));
}

}  // namespace
}  // namespace qm
