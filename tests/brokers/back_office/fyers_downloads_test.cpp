// Fyers downloads on the program side: saved file names and the check of
// a delivered file.
#include "brokers/back_office/fyers_downloads.h"

#include <gtest/gtest.h>

#include "brokers/fyers/fyers_ledger.h"
#include "browser/page_messages.h"
#include "support/fyers_ledger_fixtures.h"
#include "support/temp_data_folder.h"
#include "support/trade_book_fixtures.h"

namespace qm {
namespace {

Date day(int y, unsigned m, unsigned d) {
    return Date{std::chrono::year{y}, std::chrono::month{m}, std::chrono::day{d}};
}

// The full financial year, which gives names without dates; the tests build shorter periods where
// they need them.
const DownloadPeriod FY2024{day(2024, 4, 1), day(2025, 3, 31), 2024};

// Turns a count or an error into one text, so that a table needs a single expected column: "6" for
// six counted lines, or the message when the file is refused.
std::string verdict(const Result<uint64_t>& result) {
    return result ? std::to_string(*result) : result.error();
}

TEST(FyersDownloads, FileNamesCarryTheClientAndThePeriodTag) {
    // Starts and ends inside the year, yet belongs to FY 2024-25, so the tag stays the same and
    // the dates are added to it.
    const DownloadPeriod part{day(2024, 6, 16), day(2024, 7, 31), 2024};
    EXPECT_EQ(fyers_download_file_name(DownloadReport::Tradebook, "XY12345", FY2024),
              "tradebook-XY12345-2024-25.json");
    EXPECT_EQ(fyers_download_file_name(DownloadReport::Ledger, "XY12345", FY2024),
              "ledger-XY12345-2024-25.csv");
    EXPECT_EQ(fyers_download_file_name(DownloadReport::Ledger, "XY12345", part),
              "ledger-XY12345-2024-25-20240616-20240731.csv");
}

TEST(FyersDownloads, LedgerIsCheckedForItsKindAndItsExactClient) {
    const auto lines = test::fyers_ledger_sample_lines();  // 7 lines, one of them the opening
    // Varies the client line and keeps the rest of the report equal, so a changed verdict can be
    // put down to that line.
    const auto report = [&](std::string client_line) {
        return test::fyers_ledger_report(test::fyers_ledger_heading(std::move(client_line)), lines);
    };
    struct Case {
        const char* name;
        std::string bytes;
        std::string expected;
    };
    // The web page contains the words "Ledger Report" and is still refused, so a title alone does
    // not pass. XY123456 and XY1234 guard against comparing by prefix in either direction, while
    // letter case is ignored. A report with no client line counts as another client's. The last
    // case passes both the kind and the client check and then fails on its missing column header,
    // with the reader's own message.
    const Case cases[] = {
        {"opening line not counted", report("Client ID,XY12345"), "6"},
        {"windows line ends",
         test::fyers_ledger_report(test::fyers_ledger_heading(), lines, "\r\n"), "6"},
        {"client written in lower case", report("Client ID,xy12345"), "6"},
        {"a web page", "<html><body>Ledger Report</body></html>", "Fyers sent something else"},
        {"a trade book", test::fyers_tradebook_json({{}}), "Fyers sent something else"},
        {"a longer client ID", report("Client ID,XY123456"), "the file is for another client"},
        {"a shorter client ID", report("Client ID,XY1234"), "the file is for another client"},
        {"another client", report("Client ID,AB99999"), "the file is for another client"},
        {"no client line", report("client id withheld"), "the file is for another client"},
        {"no table", "Ledger Report\nClient ID,XY12345\n", std::string(FYERS_LEDGER_HEADER_ERROR)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(
            verdict(verify_fyers_download(DownloadReport::Ledger, "XY12345", FY2024, c.bytes)),
            c.expected);
    }
}

TEST(FyersDownloads, OnlyOpeningLinesMakeAnEmptyLedger) {
    // A single opening line is a valid report that contains no movements, so the answer is a count
    // of 0 and not an error. The caller can tell an empty period from a bad file by this.
    const std::vector<test::FyersLedgerLine> opening{
        {"01 Apr 2024", "Opening Balance", "Opening Balance", "", "515.93", "515.93"}};
    const std::string bytes = test::fyers_ledger_report(test::fyers_ledger_heading(), opening);
    EXPECT_EQ(verdict(verify_fyers_download(DownloadReport::Ledger, "XY12345", FY2024, bytes)),
              "0");
}

TEST(FyersDownloads, TradeBookIsCheckedForItsKindAndCountsItsFills) {
    // Field values are raw JSON, hence the inner quotes. The second fill gets its own trade number
    // so that it stands as a separate trade.
    test::FyersJsonFill sell;
    sell.transaction_type = "\"SELL\"";
    sell.trade_number = "\"T2\"";
    // The quantity is a word, but the JSON as a whole stays valid. The file therefore passes the
    // check of its kind and fails only when its rows are read.
    test::FyersJsonFill broken;
    broken.traded_qty = "\"ten\"";
    struct Case {
        const char* name;
        std::string bytes;
        std::string expected;
    };
    // An empty trade book is accepted with 0 fills, whereas well-formed JSON of another report is
    // refused just like a web page: being JSON is not enough.
    const Case cases[] = {
        {"two fills", test::fyers_tradebook_json({{}, sell}), "2"},
        {"no fills", test::fyers_tradebook_json({}), "0"},
        {"a ledger", test::fyers_ledger_report(test::fyers_ledger_heading(), {}),
         "Fyers sent something else"},
        {"another report", R"({"report":"ledger","data":{}})", "Fyers sent something else"},
        {"a web page", "<!doctype html><p>Sign in</p>", "Fyers sent something else"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(
            verdict(verify_fyers_download(DownloadReport::Tradebook, "XY12345", FY2024, c.bytes)),
            c.expected);
    }
    // The reader's own error comes through as it is.
    const auto bad = verify_fyers_download(DownloadReport::Tradebook, "XY12345", FY2024,
                                           test::fyers_tradebook_json({broken}));
    ASSERT_FALSE(bad);
    // Rows are numbered from 1 in the message. Only this prefix is fixed here; the wording after
    // it belongs to the reader.
    EXPECT_TRUE(bad.error().starts_with("row 1: ")) << bad.error();
}

TEST(FyersDownloads, ProfileUsesTheseOperations) {
    const BrokerDownloadProfile& profile = fyers_download_profile();
    EXPECT_EQ(profile.broker_code, "FYERS");
    EXPECT_EQ(profile.default_first_year, 2019);
    // Text passes through the decoder unchanged, including its line break.
    EXPECT_EQ(profile.decode_payload("a\nb").value(), "a\nb");
    // Goes through the profile's function pointer or callable instead of the named function, so a
    // profile wired to another check would show.
    EXPECT_EQ(verdict(profile.verify_download(DownloadReport::Tradebook, "XY12345", FY2024,
                                              test::fyers_tradebook_json({{}}))),
              "1");
}

TEST(FyersDownloads, PageFilesAreCheckedAndNamedThroughTheProfile) {
    test::TempDir downloads;
    const std::string ledger =
        test::fyers_ledger_report(test::fyers_ledger_heading(), test::fyers_ledger_sample_lines());
    // Six header lines come before the file: FILE, the report, the year, both dates and the
    // client. The ledger has line breaks of its own, so the parser must stop splitting after the
    // sixth and take the rest as it is.
    const PageMessage saved = parse_back_office_page_message(
        "FILE\nLEDGER\n2024\n2024-04-01\n2025-03-31\nXY12345\n" + ledger, fyers_download_profile(),
        downloads.path());
    // get_if gives null for another kind of message, so the test stops at the assertion instead of
    // throwing.
    const auto* file = std::get_if<PageMessage::File>(&saved.value);
    ASSERT_NE(file, nullptr);
    // The name is built from the client and period in the message header, and the full year leaves
    // the dates out.
    EXPECT_EQ(file->path, downloads.path() / "ledger-XY12345-2024-25.csv");
    EXPECT_EQ(file->rows, 6u);

    // The file still belongs to XY12345 and only the header now names AB99999. The client inside
    // the file is compared with the one in the header, and the mismatch is reported under the
    // period's label with its dates written day first.
    const PageMessage other = parse_back_office_page_message(
        "FILE\nLEDGER\n2024\n2024-04-01\n2024-06-15\nAB99999\n" + ledger, fyers_download_profile(),
        downloads.path());
    const auto* failed = std::get_if<PageMessage::Failed>(&other.value);
    ASSERT_NE(failed, nullptr);
    EXPECT_EQ(failed->text,
              "FY 2024-25 ledger (01-04-2024 to 15-06-2024): the file is for another client");
    // The path is the one this file would have been given. Its absence shows that a refused file
    // leaves nothing under its final name.
    EXPECT_FALSE(
        std::filesystem::exists(downloads.path() / "ledger-AB99999-2024-25-20240401-20240615.csv"));
}

}  // namespace
}  // namespace qm
