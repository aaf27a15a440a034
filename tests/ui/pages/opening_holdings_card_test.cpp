// The Import page's opening holdings card in headless frames: Add, a
// refusal in the card, Delete, the CSV export and import through the file
// dialog (what is exported reads back as already listed), and no card for
// a merged view.
#include "ui/pages/opening_holdings_card.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "app.h"
#include "db/accounts.h"
#include "engine/engine_test_support.h"
#include "reports/report_csv.h"
#include "support/book_builder.h"
#include "support/fake_file_dialogs.h"
#include "support/must.h"
#include "support/temp_data_folder.h"
#include "support/ui_harness.h"
#include "ui/pages/import_page.h"
#include "ui/theme.h"

namespace qm {
namespace {

// Holds an Import page over a book with one broker account, with file dialogs that the test
// answers itself. The data folder is declared first, so it is destroyed last, after the app and
// its book. The draw function captures this, so the fixture must stay where it was built.
struct CardFixture {
    CardFixture() {
        Book book = test::make_book(test::book_request("Holdings Holder"));
        test::must(find_or_create_broker_account(book, "ZERODHA", "AB1234"), "broker");
        install_book(app, std::move(book));
        app.page = Page::Import;
        // Tests compare the log's whole content or its length, so lines from installing the book
        // must not remain in it.
        app.status_log.clear();
    }
    void frame() { ui.frame(draw, 1.0); }
    bool click(std::string_view label) { return ui.click(label, draw); }
    // Each row comes back as one text with its columns joined by bars, in the order the holdings
    // were added.
    std::vector<std::string> stored() {
        return test::query_rows(app.book->db,
                                "SELECT isin, symbol, qty, acq_date, cost, fmv_2018, client_code "
                                "FROM opening_lots ORDER BY id");
    }
    // Puts the texts straight into the card's entry, as if they had been typed in the boxes.
    void type(OpeningLotEntry entry) { app.opening_holdings.entry = std::move(entry); }

    test::TempDataFolder data;
    test::HeadlessUi ui;
    test::FakeFileDialogs dialogs;
    App app;
    std::function<void()> draw = [this] {
        test::draw_in_light_window("page", [this] { draw_import_page(app, &dialogs); });
    };
};

// The fields follow the card's columns: ISIN, symbol, quantity, date, cost, 2018 value and broker.
// The symbol is in small letters on purpose, to show that it is stored in capitals.
const OpeningLotEntry INFY_ENTRY{"INE009A01021", "infy",    "10",    "15-06-2016",
                                 "7000",         "1140.00", "AB1234"};

TEST(OpeningHoldings, TheCardAddsARefusesWithTheFieldAndDeletes) {
    CardFixture f;
    f.frame();
    EXPECT_TRUE(f.ui.find("Opening holdings"));
    EXPECT_TRUE(
        f.ui.find("Shares and fund units you held before the books begin (01-04-2024), "
                  "with what they cost you."));
    for (const char* caption : {"ISIN", "SYMBOL", "QTY", "ACQUIRED", "COST", "FMV 31-01-2018",
                                "BROKER", "Export CSV", "Import CSV…", "Add"}) {
        EXPECT_TRUE(f.ui.find(caption)) << caption;
    }

    // A refusal stays in the card, in the error colour, and nothing is stored.
    OpeningLotEntry bad = INFY_ENTRY;
    // The last character of an ISIN is its check digit, so changing 1 to 2 makes the code invalid
    // while its form stays right.
    bad.isin = "INE009A01022";
    f.type(bad);
    ASSERT_TRUE(f.click("Add"));
    f.frame();
    const std::string refusal = "ISIN INE009A01022 has a wrong check digit";
    EXPECT_EQ(f.app.status_line, refusal);
    ASSERT_TRUE(f.ui.find(refusal));
    EXPECT_EQ(f.ui.colour_of(refusal), palette_for(false).bad);
    EXPECT_TRUE(f.stored().empty());

    f.type(INFY_ENTRY);
    ASSERT_TRUE(f.click("Add"));
    f.frame();
    // The typed texts are converted on the way in: infy to INFY, 15-06-2016 to year-first order
    // and a cost of 7000 to 700000 paise. The 2018 value stays a decimal text.
    EXPECT_EQ(f.stored(),
              (std::vector<std::string>{
                  "INE009A01021 | INFY | 10 | 2016-06-15 | 700000 | 1140.00 | AB1234"}));
    EXPECT_EQ(f.app.status_line, "Opening holding INFY added; books rebuilt");
    // An accepted entry also takes the earlier refusal off the card.
    EXPECT_FALSE(f.ui.find(refusal));
    for (const char* cell : {"INFY", "15-06-2016", "7,000.00", "1,140.00", "Zerodha · AB1234"}) {
        EXPECT_TRUE(f.ui.find(cell)) << cell;
    }
    // The row is emptied for the next holding, the broker kept.
    EXPECT_EQ(f.app.opening_holdings.entry, (OpeningLotEntry{"", "", "", "", "", "", "AB1234"}));
    // The rebuild posted the holding.
    EXPECT_EQ(test::query_rows(f.app.book->db, "SELECT narration FROM vouchers"),
              (std::vector<std::string>{"Opening share holdings"}));

    // The same holding again is refused as listed.
    f.type(INFY_ENTRY);
    ASSERT_TRUE(f.click("Add"));
    EXPECT_EQ(f.app.status_line, "That holding is already listed.");
    // The refused repeat must not have added a second row.
    EXPECT_EQ(f.stored().size(), 1u);

    ASSERT_TRUE(f.click("Delete"));
    EXPECT_TRUE(f.stored().empty());
    EXPECT_EQ(f.app.status_line, "Opening holding INFY deleted; books rebuilt");
    // The rebuild after the deletion also removes the voucher that the holding had caused.
    EXPECT_TRUE(test::query_rows(f.app.book->db, "SELECT narration FROM vouchers").empty());
}

TEST(OpeningHoldings, ExportThenImportOfTheSameTableAddsNothing) {
    CardFixture f;
    test::must(insert_opening_lot(*f.app.book, INFY_ENTRY), "infy");
    // This holding has no 2018 value and no broker, so the round trip covers empty fields, and its
    // cost is given with a thousands comma.
    test::must(insert_opening_lot(*f.app.book, OpeningLotEntry{"INE002A01018", "RELIANCE", "5",
                                                               "10-01-2020", "9,500.50", "", ""}),
               "reliance");
    const std::vector<std::string> before = f.stored();
    f.frame();

    // The click just records a request with the fake dialogs. The export follows once the test has
    // answered with a path and another frame has run.
    ASSERT_TRUE(f.click("Export CSV"));
    ASSERT_EQ(f.dialogs.requests.size(), 1u);
    EXPECT_TRUE(f.dialogs.requests[0].save);
    EXPECT_EQ(f.dialogs.requests[0].proposed_name, "Opening holdings.csv");
    const std::filesystem::path file = f.data.path() / "holdings.csv";
    f.dialogs.answer(file);
    f.frame();
    EXPECT_EQ(f.app.status_line, "Exported to " + file.string());
    // Read as binary so that the line ends are compared exactly as written.
    std::ifstream in(file, std::ios::binary);
    const std::string written((std::istreambuf_iterator<char>(in)), {});
    // Costs are written without the thousands comma, so 9,500.50 becomes 9500.50 and cannot split
    // into two columns. The empty 2018 value and broker leave two commas at the end of the last
    // row.
    EXPECT_EQ(written,
              "ISIN,SYMBOL,QTY,ACQUIRED,COST,FMV 31-01-2018,BROKER\n"
              "INE009A01021,INFY,10,15-06-2016,7000.00,1140.00,Zerodha · AB1234\n"
              "INE002A01018,RELIANCE,5,10-01-2020,9500.50,,\n");

    ASSERT_TRUE(f.click("Import CSV…"));
    ASSERT_EQ(f.dialogs.requests.size(), 2u);
    EXPECT_FALSE(f.dialogs.requests[1].save);
    EXPECT_EQ(f.dialogs.requests[1].filter_extension, "csv");
    f.dialogs.answer(file);
    f.frame();
    // The broker was exported as a label with its name, and the import has to match it to the
    // stored code AB1234 to recognise the first row as listed.
    EXPECT_EQ(f.stored(), before);
    // Nothing was added, so the line does not mention a rebuild.
    EXPECT_EQ(f.app.status_line, "Opening holdings from holdings.csv: 0 added, 2 already listed");
    ASSERT_FALSE(f.app.status_log.empty());
    EXPECT_EQ(f.app.status_log.back(), f.app.status_line);

    // Into an empty table the same file brings both rows back, with one rebuild.
    for (const std::string& id : test::query_rows(f.app.book->db, "SELECT id FROM opening_lots")) {
        ASSERT_TRUE(delete_opening_lot(*f.app.book, std::stoll(id)));
    }
    f.app.status_log.clear();
    // Called directly with the path, without the button and the dialog, which were covered above.
    import_opening_holdings_file(f.app, file);
    EXPECT_EQ(f.stored(), before);
    EXPECT_EQ(f.app.status_log.size(), 2u);  // the import's line, the rebuild's
    EXPECT_EQ(f.app.status_line,
              "Opening holdings from holdings.csv: 2 added, 0 already listed; books rebuilt");
}

TEST(OpeningHoldings, AFailedCsvIsNamedInTheLogAndTheCard) {
    CardFixture f;
    const std::filesystem::path file = f.data.path() / "bad.csv";
    // The unnamed stream is closed at the end of this statement, so the file is complete before
    // the import reads it.
    std::ofstream(file, std::ios::binary) << "ISIN,SYMBOL,QTY,ACQUIRED,COST,FMV 31-01-2018,BROKER\n"
                                             "INE009A01021,INFY,ten,15-06-2016,7000,,\n";
    import_opening_holdings_file(f.app, file);
    const std::string error = "line 2: Quantity must be a whole number above 0";
    EXPECT_EQ(f.app.status_line, "Opening holdings from bad.csv FAILED: " + error);
    // A single log entry shows that the failed import started no rebuild.
    EXPECT_EQ(f.app.status_log, std::vector<std::string>{f.app.status_line});
    f.frame();
    // The card shows the bare error, without the file name that the status line puts before it.
    EXPECT_EQ(f.ui.colour_of(error), palette_for(false).bad);
    EXPECT_TRUE(f.stored().empty());
}

TEST(OpeningHoldings, AMergedViewShowsNoCard) {
    CardFixture f;
    // One source is enough to make the book count as a merged view, and its content does not
    // matter here.
    f.app.book->merged_sources.push_back(BookListEntry{});
    f.frame();
    // The rest of the page is still drawn, so the missing card below is not the result of an empty
    // page.
    EXPECT_TRUE(f.ui.find("Download from your broker"));
    EXPECT_FALSE(f.ui.find("Opening holdings"));
    EXPECT_FALSE(f.ui.find("Import CSV…"));
}

}  // namespace
}  // namespace qm
