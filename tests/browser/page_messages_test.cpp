// Page messages as the program reads them: keywords per broker family, the
// checked fields, and delivered files decoded, counted and saved.
#include "browser/page_messages.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "browser/page_script.h"
#include "support/ledger_fixtures.h"
#include "support/temp_data_folder.h"
#include "support/trade_book_fixtures.h"

namespace qm {
namespace {

namespace fs = std::filesystem;

// A back-office broker whose files are text: a header line, then one row a
// line. "BAD" cannot be decoded; a page of HTML is refused by the verifier.
const BrokerDownloadProfile& test_profile() {
    // Built on the first call and kept until the program ends, so the reference returned here
    // stays good for any later parse.
    static const BrokerDownloadProfile profile{
        .broker_code = "TESTBROKER",
        .file_name =
            [](DownloadReport report, std::string_view client, const DownloadPeriod& period) {
                // A whole year gives a name such as ledger-AB1234-2024-25.txt; a part of a year
                // adds both dates, as in ledger-AB1234-2024-25-20240616-20240731.txt.
                return fmt::format("{}-{}-{}.txt",
                                   report == DownloadReport::Tradebook ? "tradebook" : "ledger",
                                   client, download_period_file_tag(period));
            },
        .decode_payload = [](std::string_view data) -> Result<std::string> {
            // Any other payload passes through unchanged, so a test can write the file's own text
            // straight into the message.
            if (data == "BAD") return fail("not base64");
            return std::string(data);
        },
        .verify_download = [](DownloadReport, std::string_view, const DownloadPeriod&,
                              std::string_view bytes) -> Result<uint64_t> {
            if (bytes.starts_with("<html")) return fail("the broker sent a web page");
            // Counts line feeds, not data rows. "h\nr\n" gives 2 because the header's own feed
            // counts, and "header only" gives 0 because it has none. Expected row counts in the
            // back-office tests follow from this.
            uint64_t rows = 0;
            for (char c : bytes) rows += c == '\n' ? 1 : 0;
            return rows;
        },
        .default_first_year = 2019,
    };
    return profile;
}

// Opens in binary so line endings compare byte for byte. A file that cannot be opened reads as an
// empty string, which then differs from the expected data.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The placeholder lets a comparison with the expected failure text fail readably when the message
// turned out to be of another kind.
std::string failure_of(const PageMessage& message) {
    const auto* f = std::get_if<PageMessage::Failed>(&message.value);
    return f ? f->text : "(not a failure)";
}

// Takes the year first, although the aggregate it fills holds the two dates first and the year
// last.
DownloadPeriod period(int32_t fy, Date from, Date to) { return DownloadPeriod{from, to, fy}; }

// A financial year runs from 1 April to 31 March of the next year and is named by its first: 2023
// means 2023-04-01 to 2024-03-31.
DownloadPeriod whole_year(int32_t fy) {
    return period(fy, make_date(fy, 4, 1), make_date(fy + 1, 3, 31));
}

// GoogleTest makes a new fixture for each test, so a file saved by one cannot satisfy or upset
// another. The two helpers run the two parsers on the same download folder, and the back-office
// one also needs the broker profile.
class PageMessages : public ::testing::Test {
  protected:
    PageMessage back_office(std::string_view text) {
        return parse_back_office_page_message(text, test_profile(), folder());
    }
    PageMessage console(std::string_view text) {
        return parse_console_page_message(text, folder());
    }
    // The fixture does not create this folder. Tests rely on that: if it does not exist after a
    // parse, nothing was saved.
    fs::path folder() const { return dir_.path() / "downloads" / "testbroker"; }

  private:
    test::TempDir dir_;
};

TEST_F(PageMessages, KeywordsAreSplitOffExactlyAndEachFamilyAcceptsItsOwn) {
    struct Case {
        bool console;
        std::string text;
        PageMessage expected;
    };
    // The failure quotes just the first line, so "COUNTS\nEQ\n2019=5" sent to the back-office
    // parser reports COUNTS and none of its body.
    const auto unexpected = [](std::string_view word) {
        return PageMessage{
            PageMessage::Failed{fmt::format("unexpected message from the page: {}", word)}};
    };
    // The keyword ends at the first line feed and is compared exactly: "done" and "DONE " with a
    // trailing space are both refused. What follows the feed is the body, which LOG and ERR keep
    // with its inner line feeds and DONE ignores. LOGGEDIN is accepted from the back office alone;
    // SURVEYED and COUNTS are refused there.
    const std::vector<Case> cases = {
        {false, "DONE", PageMessage{PageMessage::Done{}}},
        {false, "DONE\n", PageMessage{PageMessage::Done{}}},
        {true, "DONE\nanything", PageMessage{PageMessage::Done{}}},
        {false, "done", unexpected("done")},
        {false, "LOGGEDIN", PageMessage{PageMessage::LoggedIn{}}},
        {true, "LOGGEDIN", unexpected("LOGGEDIN")},
        {false, "LOG\nfetching page 2\nof 3",
         PageMessage{PageMessage::Log{"fetching page 2\nof 3"}}},
        {true, "ERR\nTypeError: x\n  at y",
         PageMessage{PageMessage::Failed{"TypeError: x\n  at y"}}},
        {true, "SURVEYED", PageMessage{PageMessage::Surveyed{}}},
        {false, "SURVEYED", unexpected("SURVEYED")},
        {false, "COUNTS\nEQ\n2019=5", unexpected("COUNTS")},
        {false, "", unexpected("")},
        {false, "DONE \n", unexpected("DONE ")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.console ? console(c.text) : back_office(c.text), c.expected)
            << (c.console ? "console: " : "back office: ") << c.text;
    }
}

TEST_F(PageMessages, FieldsSplitAtLineFeedsAndTheLastKeepsTheRest) {
    using Fields = std::vector<std::string_view>;
    // Empty text is one empty field, not an empty list, so a caller can read the first field
    // without checking for it.
    EXPECT_EQ(split_page_message_fields(""), Fields{""});
    // Empty fields are kept, and a closing line feed opens one more, so positions do not shift
    // when a value is blank.
    EXPECT_EQ(split_page_message_fields("a\n\nb\n"), (Fields{"a", "", "b", ""}));
    // With a limit of 3 the third field takes the rest, line feeds included. A file message needs
    // this, since its data comes last and has line feeds of its own.
    EXPECT_EQ(split_page_message_fields("a\nb\nc\nd", 3), (Fields{"a", "b", "c\nd"}));
    // The limit is an upper bound; missing fields are not filled in, so the caller has to check
    // the count.
    EXPECT_EQ(split_page_message_fields("a\nb", 3), (Fields{"a", "b"}));
    // A carriage return is ordinary text here and stays at the end of its field.
    EXPECT_EQ(split_page_message_fields("a\r\nb"), (Fields{"a\r", "b"}));
}

TEST_F(PageMessages, FinancialYearTakesAnOptionalSignWithin32Bits) {
    // The cases sit on both sides of each 32-bit limit. A value one past it gives no year instead
    // of wrapping or clamping, and the long digit string would overflow a 64-bit number too. The
    // lower limit is one further from zero than the upper, so reading the digits as a positive
    // 32-bit number and then negating would lose it. One sign is allowed, digits must follow it,
    // and spaces are not trimmed.
    const std::vector<std::pair<std::string_view, std::optional<int32_t>>> cases = {
        {"2024", 2024},
        {"+2024", 2024},
        {"-7", -7},
        {"+", std::nullopt},
        {"-", std::nullopt},
        {"", std::nullopt},
        {"2147483647", 2147483647},
        {"2147483648", std::nullopt},
        {"-2147483648", INT32_MIN},
        {"-2147483649", std::nullopt},
        {"99999999999999999999999", std::nullopt},
        {" 2024", std::nullopt},
        {"20a4", std::nullopt},
        {"+-1", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(parse_fy_field(text), expected) << "'" << text << "'";
    }
}

TEST_F(PageMessages, ClientIdsAreFourToTwelveAsciiLettersOrDigits) {
    // Four and twelve characters are the shortest and longest accepted, and case does not matter.
    for (std::string_view ok : {"AB12", "ab1234", "ABCDEF123456"}) {
        EXPECT_TRUE(is_client_code_shape(ok)) << ok;
    }
    // Three and thirteen characters fall one outside each limit. The last case has an accented
    // letter, two bytes in UTF-8: its length of six bytes is fine, so it is the bytes themselves
    // that are refused.
    for (std::string_view bad : {"", "AB1", "ABCDEF1234567", " AB1234", "AB-123", "AB12\xC3\xA9"}) {
        EXPECT_FALSE(is_client_code_shape(bad)) << bad;
    }
}

TEST_F(PageMessages, BackOfficeClientFallsBackToTheDefaultYearAndClampsIt) {
    // The year is trimmed, then held within 2000 to 2100, so 1999 becomes 2000 and 2150 becomes
    // 2100. A missing, blank or unreadable year takes the profile's 2019. A further line after the
    // year is ignored.
    const std::vector<std::pair<std::string, int32_t>> cases = {
        {"CLIENT\nAB1234\n2022", 2022},  {"CLIENT\nAB1234\n 2022 ", 2022},
        {"CLIENT\nAB1234\n1999", 2000},  {"CLIENT\nAB1234\n2150", 2100},
        {"CLIENT\nAB1234\nsoon", 2019},  {"CLIENT\nAB1234", 2019},
        {"CLIENT\nAB1234\n", 2019},      {"CLIENT\nAB1234\n2021\nextra", 2021},
        {"CLIENT\nAB1234\n+2023", 2023},
    };
    for (const auto& [text, year] : cases) {
        EXPECT_EQ(back_office(text), PageMessage{(PageMessage::Client{"AB1234", year})}) << text;
    }
    // A bad ID fails the whole message even when the year is fine, and the text quotes the ID,
    // which is blank when the message has no body.
    EXPECT_EQ(failure_of(back_office("CLIENT\nAB\n2022")), "bad client ID from the page: AB");
    EXPECT_EQ(failure_of(back_office("CLIENT")), "bad client ID from the page: ");

    // The console parser ignores the year line: 2019 is sent, yet the client carries no year.
    EXPECT_EQ(console("CLIENT\nZX9876\n2019"),
              PageMessage{(PageMessage::Client{"ZX9876", std::nullopt})});
    EXPECT_EQ(failure_of(console("CLIENT\nZX")), "bad client ID from the page: ZX");
}

TEST_F(PageMessages, BackOfficeFileIsCheckedCountedAndSavedWhole) {
    // The test profile counts three line feeds here, hence the 3 rows expected below although just
    // two lines hold data.
    const std::string data = "date,amount\n2024-06-16,10\n2024-06-17,20\n";
    // The fields come in a fixed order: report, year, from, to, client, then the data, which has
    // line feeds of its own and must arrive unsplit. The signed year also shows that the sign does
    // not reach the file name.
    const auto message =
        back_office("FILE\nLEDGER\n+2024\n2024-06-16\n2024-07-31\nAB1234\n" + data);
    const auto* file = std::get_if<PageMessage::File>(&message.value);
    ASSERT_NE(file, nullptr) << failure_of(message);
    // The period covers part of the year, so the name carries both dates after the year tag.
    const fs::path path = folder() / "ledger-AB1234-2024-25-20240616-20240731.txt";
    EXPECT_EQ(file->path, path);
    EXPECT_EQ(file->bytes, data);
    EXPECT_EQ(file->report, DownloadReport::Ledger);
    EXPECT_EQ(file->segment, std::nullopt);
    EXPECT_EQ(file->period, period(2024, make_date(2024, 6, 16), make_date(2024, 7, 31)));
    EXPECT_EQ(file->client_id, "AB1234");
    EXPECT_EQ(file->rows, 3u);
    EXPECT_EQ(read_file(path), data);
    // Counting the folder's entries would reveal a leftover from a save that writes elsewhere
    // first and then renames.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder()), fs::directory_iterator{}), 1)
        << "no temporary file is left behind";

    // A second delivery of the same report and period replaces the file.
    const auto again = back_office("FILE\nLEDGER\n2024\n2024-06-16\n2024-07-31\nAB1234\nh\nr\n");
    // Checked before the file is read, so a refused message is reported with its own text and not
    // as a difference in content.
    ASSERT_TRUE(std::holds_alternative<PageMessage::File>(again.value)) << failure_of(again);
    EXPECT_EQ(read_file(path), "h\nr\n");
}

TEST_F(PageMessages, MalformedBackOfficeFileFailsAndSavesNothing) {
    // Each case spoils one thing in a message that would otherwise pass. The first stops after the
    // client ID, so there is no data field at all. The dates miss by a single day: 1 April and 31
    // March are the outermost allowed, and the start may not follow the end. Report names match by
    // exact case, and a date needs two-digit months and days.
    const std::vector<std::pair<std::string_view, std::string>> cases = {
        {"five fields", "FILE\nTRADEBOOK\n2024\n2024-04-01\n2025-03-31\nAB1234"},
        {"to after 31 March", "FILE\nTRADEBOOK\n2024\n2024-04-01\n2025-04-01\nAB1234\nh\nr\n"},
        {"from before 1 April", "FILE\nTRADEBOOK\n2024\n2024-03-31\n2024-05-01\nAB1234\nh\nr\n"},
        {"from after to", "FILE\nTRADEBOOK\n2024\n2024-06-02\n2024-06-01\nAB1234\nh\nr\n"},
        {"fy a sign alone", "FILE\nTRADEBOOK\n+\n2024-04-01\n2025-03-31\nAB1234\nh\nr\n"},
        {"fy beyond 32 bits",
         "FILE\nTRADEBOOK\n2147483648\n2024-04-01\n2025-03-31\nAB1234\nh\nr\n"},
        {"lower-case report", "FILE\ntradebook\n2024\n2024-04-01\n2025-03-31\nAB1234\nh\nr\n"},
        {"not a date", "FILE\nLEDGER\n2024\n2024-4-1\n2025-03-31\nAB1234\nh\nr\n"},
    };
    for (const auto& [what, text] : cases) {
        EXPECT_EQ(failure_of(back_office(text)), "malformed file message") << what;
    }
    // Not even the folder may exist, so a message has to be checked before anything is created on
    // disk.
    EXPECT_FALSE(fs::exists(folder()));
}

TEST_F(PageMessages, BackOfficeFileFailuresNameTheJob) {
    // This head is well formed, so the failures below arise after the fields were read, when the
    // job is known and can be named.
    const std::string head = "FILE\nTRADEBOOK\n2024\n2024-04-01\n2024-06-15\n";
    // The label shows the dates, day first, because the period is part of a year; the whole-year
    // labels in the console test have none.
    const std::string label = "FY 2024-25 trade book (01-04-2024 to 15-06-2024)";
    // One failure from each later step: the client ID check, the profile's decoder and the
    // profile's verifier. The profile's own error text is passed on after the label.
    EXPECT_EQ(failure_of(back_office(head + "AB\nh\nr\n")), label + ": no client ID");
    EXPECT_EQ(failure_of(back_office(head + "AB1234\nBAD")), label + ": not base64");
    EXPECT_EQ(failure_of(back_office(head + "AB1234\n<html>login</html>")),
              label + ": the broker sent a web page");
    EXPECT_FALSE(fs::exists(folder()));
}

TEST_F(PageMessages, BackOfficeFileOfNoRowsIsEmptyAndSavesNothing) {
    // The data has no line feed, so the profile's verifier returns 0 rows, and the parser answers
    // Empty instead of File. Console files differ: there a header alone is still saved.
    EXPECT_EQ(back_office("FILE\nTRADEBOOK\n2023\n2023-04-01\n2024-03-31\nAB1234\nheader only"),
              PageMessage{
                  (PageMessage::Empty{DownloadReport::Tradebook, std::nullopt, whole_year(2023)})});
    EXPECT_FALSE(fs::exists(folder()));
}

TEST_F(PageMessages, FileThatCannotBeSavedFailsWithThePathAndTheReason) {
    // The downloads folder would have to be made inside a plain file.
    const fs::path blocker = folder().parent_path();
    // Makes the parent first, since opening the blocker for writing would not create it.
    fs::create_directories(blocker.parent_path());
    // The unnamed stream closes at the end of this statement, so the blocker is complete on disk
    // before the parser tries to use its path as a folder.
    std::ofstream(blocker) << "a file";
    const auto message = back_office("FILE\nLEDGER\n2024\n2024-04-01\n2025-03-31\nAB1234\nh\nr\n");
    // The system's wording differs between platforms, so the test pins down the text up to the
    // path and then checks just that something follows.
    const std::string prefix =
        fmt::format("could not save {}: ", (folder() / "ledger-AB1234-2024-25.txt").string());
    const std::string text = failure_of(message);
    EXPECT_TRUE(text.starts_with(prefix)) << text;
    EXPECT_GT(text.size(), prefix.size()) << "the system's reason follows";
}

TEST_F(PageMessages, EmptyNeedsAReportAndAValidPeriod) {
    const DownloadPeriod part = period(2024, make_date(2024, 4, 1), make_date(2024, 6, 15));
    // The back-office form has no segment line, and text after the second date is ignored.
    EXPECT_EQ(back_office("EMPTY\nLEDGER\n2024\n2024-04-01\n2024-06-15\nignored"),
              PageMessage{(PageMessage::Empty{DownloadReport::Ledger, std::nullopt, part})});
    // The console form puts the segment after the report and hands it on as sent: XYZ is accepted
    // here although COUNTS and FILE refuse it.
    EXPECT_EQ(console("EMPTY\nTRADEBOOK\nXYZ\n2024\n2024-04-01\n2024-06-15"),
              PageMessage{(PageMessage::Empty{DownloadReport::Tradebook, "XYZ", part})});
    // In turn: no fields, a missing end date, a report name with one letter too many, and an end
    // one day past 31 March.
    for (std::string_view bad : {"EMPTY", "EMPTY\nLEDGER\n2024\n2024-04-01",
                                 "EMPTY\nLEDGERS\n2024\n2024-04-01\n2024-06-15",
                                 "EMPTY\nLEDGER\n2024\n2024-04-01\n2025-04-01"}) {
        EXPECT_EQ(failure_of(back_office(bad)), "malformed EMPTY message") << bad;
    }
    EXPECT_EQ(failure_of(console("EMPTY\nLEDGER\nEQ\n2024\n2024-06-16\n2024-06-15")),
              "malformed EMPTY message");
}

TEST_F(PageMessages, CountsKeepTheValidPairsAndTheLaterOfTwo) {
    // Spaces around a year or count are trimmed. "no pair" has no equals sign and -3 is negative,
    // so both are dropped without failing the message, and the second 2020 replaces 7 with 9.
    EXPECT_EQ(console("COUNTS\nEQ\n2019=5, 2020 = 7 ,no pair,2021=-3,2020=9"),
              PageMessage{(PageMessage::Counts{"EQ", {{2019, 5}, {2020, 9}}})});
    // A plus sign is accepted on either side. "2023=" lacks a count, "=1" lacks a year, and the
    // last number is 2 to the 64th, one more than an unsigned 64-bit count can hold.
    EXPECT_EQ(console("COUNTS\nFO\n+2022=+4,2023=,=1,2024=18446744073709551616"),
              PageMessage{(PageMessage::Counts{"FO", {{2022, 4}}})});
    // A known segment without pairs is a valid answer with no counts, not a failure.
    EXPECT_EQ(console("COUNTS\nMF"), PageMessage{(PageMessage::Counts{"MF", {}})});
    // The segment must be known and in exact case, unlike the pairs, where a bad one is merely
    // skipped.
    EXPECT_EQ(failure_of(console("COUNTS\nXYZ\n2019=5")), "unknown segment XYZ");
    EXPECT_EQ(failure_of(console("COUNTS\neq\n2019=5")), "unknown segment eq");
}

TEST_F(PageMessages, ConsoleFilesAreCheckedNamedAndNeverEmpty) {
    const std::string tradebook = test::zerodha_tradebook_csv({test::ZerodhaFill{}, {}});
    // Has three lines below the header, but the opening and closing balances are not entries, so
    // one row is expected.
    const std::string ledger = std::string(test::ZERODHA_LEDGER_HEADER) +
                               "\nOpening Balance,2024-04-01,,,,,0\n"
                               "Funds added,2024-04-02,NSE-EQ,Bank Receipts,,100,100\n"
                               "Closing Balance,2025-03-31,,,,,100\n";
    struct Case {
        std::string segment_and_report;
        std::string data;
        std::string file_name;
        uint64_t rows;
    };
    // A trade book name carries its segment, while a ledger name leaves out EQ and keeps COM. The
    // EQX case is a header alone: it counts 0 rows and is still delivered as a file, which is how
    // a console download differs from a back-office one.
    const std::vector<Case> cases = {
        {"TRADEBOOK\nFO", tradebook, "tradebook-AB1234-FO-2024-25.csv", 2},
        {"TRADEBOOK\nEQX", test::zerodha_tradebook_header() + "\n",
         "tradebook-AB1234-EQX-2024-25.csv", 0},
        {"LEDGER\nEQ", ledger, "ledger-AB1234-2024-25.csv", 1},
        {"LEDGER\nCOM", ledger, "ledger-AB1234-COM-2024-25.csv", 1},
    };
    for (const Case& c : cases) {
        const auto message = console("FILE\n" + c.segment_and_report +
                                     "\n2024\n2024-04-01\n2025-03-31\nAB1234\n" + c.data);
        const auto* file = std::get_if<PageMessage::File>(&message.value);
        ASSERT_NE(file, nullptr) << c.segment_and_report << ": " << failure_of(message);
        EXPECT_EQ(file->path, folder() / c.file_name);
        EXPECT_EQ(file->rows, c.rows) << c.file_name;
        EXPECT_EQ(file->period, whole_year(2024));
        EXPECT_EQ(read_file(file->path), c.data);
    }
}

TEST_F(PageMessages, ConsoleFileFailuresNameTheJob) {
    const std::string tradebook = test::zerodha_tradebook_csv({test::ZerodhaFill{}});
    // Builds a message whose year and dates are valid, so each case fails for the one field it
    // varies.
    const auto file = [](std::string_view report, std::string_view segment, std::string_view client,
                         std::string_view data) {
        return fmt::format("FILE\n{}\n{}\n2023\n2023-04-01\n2024-03-31\n{}\n{}", report, segment,
                           client, data);
    };
    // FO is a segment for trade books but not for funds statements, so the same code passes in one
    // and fails in the other. A page of HTML and a CSV with the wrong columns share one failure
    // text. The last case ends at the client ID, and without a data field the message fails before
    // there is a job to name.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {file("LEDGER", "FO", "AB1234", "x"), "FY 2023-24 funds statement: unknown segment"},
        {file("TRADEBOOK", "XYZ", "AB1234", tradebook),
         "FY 2023-24 XYZ trade book: unknown segment"},
        {file("TRADEBOOK", "FO", "AB", tradebook),
         "FY 2023-24 F&O trade book: the file names no client ID"},
        {file("TRADEBOOK", "EQ", "AB1234", "<html>sign in</html>"),
         "FY 2023-24 Equity trade book: Console sent something else"},
        {file("LEDGER", "COM", "AB1234", "no,such,columns\n1,2,3\n"),
         "FY 2023-24 Commodity (old) funds statement: Console sent something else"},
        {"FILE\nTRADEBOOK\nEQ\n2023\n2023-04-01\n2024-03-31\nAB1234", "malformed file message"},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(failure_of(console(text)), expected) << text;
    }
    EXPECT_FALSE(fs::exists(folder()));
}

TEST_F(PageMessages, ConsoleRowsSkipTheHeaderBlankLinesAndBalances) {
    // The first line is taken as the header whatever it says, and lines of nothing but spaces or a
    // carriage return are skipped. A balance line is recognised by its exact opening text: with a
    // leading space or in lower case it counts as a row, hence the 2 in the fifth case.
    const std::vector<std::pair<std::string_view, uint64_t>> cases = {
        {"", 0},
        {"header", 0},
        {"header\na\n\n   \nb", 2},
        {"header\nOpening Balance,1\nx\nClosing Balance,2\n", 1},
        {"header\n Opening Balance,1\nopening balance,2", 2},
        {"header\r\nrow\r\n\r\n", 1},
    };
    for (const auto& [text, rows] : cases) {
        EXPECT_EQ(count_console_ledger_rows(text), rows) << text;
    }
}

TEST_F(PageMessages, ScriptsEndInAPlainValueAndCarryOnlyLiterals) {
    // The scale is shared by the whole process, so it is put back to 1 right after the one script
    // that needs it; otherwise scripts made by later tests would carry 0.01.
    set_page_time_scale(0.01);
    const std::string wrapped = wrap_page_script("const a = 1;", "post('DONE');");
    set_page_time_scale(1);
    // The engine cannot hand back a Promise: the text must end in void (…)().
    EXPECT_EQ(wrapped.rfind("void (async () => {", 0), 0u);
    EXPECT_NE(wrapped.find("const timeScale = 0.01;"), std::string::npos);
    EXPECT_NE(wrapped.find("messageHandlers[\"qmPage\"]"), std::string::npos);
    // The setup code must come before the body, which may use the names it declares.
    EXPECT_LT(wrapped.find("const a = 1;"), wrapped.find("post('DONE');"));
    EXPECT_NE(wrapped.find("catch (e)"), std::string::npos);
    // The plain form posts its message without the error handling that the wrapped form adds.
    EXPECT_EQ(plain_page_script("post('LOGGEDIN');").find("catch"), std::string::npos);

    // Double quotes, line feeds and U+2028 are escaped, while the single quote and the closing tag
    // pass through. U+2028 is a line separator, which older JavaScript engines treat as the end of
    // a line and so refuse inside a string literal.
    EXPECT_EQ(js_string("it's \"x\"\n</script>\u2028"), "\"it's \\\"x\\\"\\n</script>\\u2028\"");
    EXPECT_EQ(js_number(-42), "-42");
}

}  // namespace
}  // namespace qm
