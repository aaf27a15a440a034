// The imports' stored rows, outcome included, for generated ledgers and
// trade books, against the fingerprints the readers gave before their
// allocation-free rewrite: any change in a stored byte changes the print.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/engine_test_support.h"
#include "import/funds_ledger.h"
#include "import/import_entry.h"
#include "import/trade_book_csv.h"
#include "import/trade_book_import.h"
#include "money/money.h"
#include "support/book_builder.h"
#include "support/ledger_fixtures.h"
#include "support/temp_data_folder.h"
#include "support/trade_book_fixtures.h"
#include "text/text.h"

namespace qm {
namespace {

// 64-bit FNV-1a: each byte is XORed in before the multiplication, and overflow simply wraps modulo
// 2^64. The loop variable must be unsigned char, because a signed char of 0x80 or more would be
// sign-extended and change the high bits of the hash on some platforms.
uint64_t fnv1a(std::string_view text) {
    uint64_t hash = 14695981039346656037ULL;
    for (unsigned char c : text) {
        hash ^= c;
        hash *= 1099511628211ULL;
    }
    return hash;
}

// The rows of the tables an import writes, by name of column (so columns
// added later to these tables change nothing), and the outcome.
std::string stored_text(Book& book, const Result<ImportOutcome>& outcome) {
    // The outcome comes first, then the rows. The tables are read after a failed import too, so a
    // row or account left behind by an error also changes the print.
    std::string out;
    if (!outcome) {
        out += "error: " + outcome.error() + "\n";
    } else {
        out += fmt::format("{} added {} skipped {}\n", outcome->kind, outcome->added,
                           outcome->skipped);
        for (const std::string& account : outcome->accounts) out += account + "\n";
        for (const std::string& message : outcome->messages) out += message + "\n";
        if (outcome->period) {
            out +=
                iso_date(outcome->period->first) + " " + iso_date(outcome->period->second) + "\n";
        }
    }
    // Ordering by id keeps the text the same from run to run and makes the order of insertion part
    // of what is checked.
    const char* queries[] = {
        "SELECT id,broker,client_code FROM broker_accounts ORDER BY id",
        "SELECT id,broker_account_id,line_no,date,particulars,cost_center,vtype,debit,credit,"
        "balance,is_opening,source_file,period_from FROM broker_ledger ORDER BY id",
        "SELECT id,broker_account_id,trade_date,segment,exchange,symbol,isin,expiry,side,qty,"
        "price,trade_id,order_id,exec_time,off_market,source_file FROM tradebook ORDER BY id",
    };
    for (const char* sql : queries) {
        for (const std::string& row : test::query_rows(book.db, sql)) out += row + "\n";
    }
    return out;
}

// A ledger with what the readers must get right besides plain lines.
std::string awkward_ledger(std::string_view line_end, bool bad_date_last = false) {
    // The extra records end up at indexes 3, 5 and 7, each inserted after the one before, so none
    // is shifted later. begin() is fetched anew each time because an insert can invalidate older
    // iterators.
    std::vector<test::ZerodhaLedgerLine> lines =
        test::generated_zerodha_ledger(400, make_date(2023, 4, 1), make_date(2024, 3, 31));
    // Holds doubled quotes, a comma and a line end inside one field, a day-first date followed by
    // a tab, and Unicode blanks around the text and amounts. Some literals are split because a
    // following B or digit would be taken as part of the hex escape.
    lines.insert(lines.begin() + 3,
                 {"\xC2\xA0 Funds \"added\", via\r\nNEFT \xE3\x80\x80", " 02-05-2023\t", " NSE-EQ ",
                  "\xE2\x80\x83"
                  "Bank Receipts",
                  "-", " 1,234.50 ",
                  "\xE2\x80\xA8"
                  "11234.50"});
    // A record of seven empty fields, unlike the blank lines added at the end of the file.
    lines.insert(lines.begin() + 5, {"", "", "", "", "", "", ""});
    lines.insert(lines.begin() + 7, {"R\xC3\xA9"
                                     "f\xC3\xA9rence settlement number:  2023111 \xC2\x85",
                                     "2023-05-03", "MCX-ZCOM", "Journal", "", "", ""});
    // Month 13 stands in the last record, so all the others have been read by the time the error
    // arises, and its line number comes after a field that itself contains a line end.
    if (bad_date_last) lines.push_back({"Funds", "2023-13-01", "", "", "", "", ""});
    // A byte order mark goes in front, and two more line ends follow the last record.
    return "\xEF\xBB\xBF" + test::zerodha_ledger_csv(lines, line_end) + std::string(line_end) +
           std::string(line_end);
}

std::string awkward_trade_book(std::string_view line_end) {
    // Four odd fills are placed among 300 ordinary ones, at indexes 2, 4, 6 and 8. They bring
    // Unicode blanks around a symbol, a fractional quantity, an empty time or exchange, a price
    // with 17 decimals, a lower-case segment, quotes in a name and a symbol of nothing but spaces.
    std::vector<test::ZerodhaFill> fills = test::zerodha_fo_fills(300);
    test::ZerodhaFill odd;
    odd.symbol = " \xE2\x80\x82INFY\xC2\xA0";
    odd.price = "1500.1000001";
    odd.quantity = "10.5";
    odd.exec_time = "";
    odd.trade_type = " BUY ";
    fills.insert(fills.begin() + 2, odd);
    test::ZerodhaFill ipo;
    ipo.trade_id = "IPO";
    ipo.exchange = "";
    ipo.price = "0.30000001192092896";
    fills.insert(fills.begin() + 4, ipo);
    test::ZerodhaFill fund;
    fund.segment = "mf";
    fund.quantity = "12.3456";
    fund.symbol = "A \"quoted\" fund";
    fills.insert(fills.begin() + 6, fund);
    test::ZerodhaFill nameless;
    nameless.symbol = "  ";
    fills.insert(fills.begin() + 8, nameless);
    return "\xEF\xBB\xBF" + test::zerodha_tradebook_csv(fills, line_end);
}

TEST(FastPathsEqual, ImportsStoreWhatTheyStoredBefore) {
    struct Case {
        const char* name;
        const char* path;
        std::string bytes;
        uint64_t print;
    };
    // The three awkward ledgers share one print, as do the two trade books, so the style of line
    // end leaves no trace in what is stored. The prints also cover the outcome and error texts:
    // changing a message, a fixture generator or a selected column changes them even when the
    // readers are untouched.
    const std::vector<Case> cases = {
        {"plain ledger", "ledger-AB1234.csv",
         test::zerodha_ledger_csv(
             test::generated_zerodha_ledger(2000, make_date(2023, 4, 1), make_date(2024, 3, 31))),
         17969108751802235837ULL},
        {"ledger lf", "ledger-AB1234.csv", awkward_ledger("\n"), 926032882179033413ULL},
        {"ledger crlf", "ledger-AB1234.csv", awkward_ledger("\r\n"), 926032882179033413ULL},
        {"ledger cr", "ledger-AB1234.csv", awkward_ledger("\r"), 926032882179033413ULL},
        {"bad ledger date after a quoted line end", "ledger-AB1234.csv",
         awkward_ledger("\r\n", true), 10125954620836533287ULL},
        {"ledger without a code", "ledger.csv", awkward_ledger("\n"), 16389285689515500805ULL},
        {"trade book lf", "tradebook-XY9876-FO.csv", awkward_trade_book("\n"),
         12348766420259205143ULL},
        {"trade book crlf", "tradebook-XY9876-FO.csv", awkward_trade_book("\r\n"),
         12348766420259205143ULL},
        {"bad ledger amount", "ledger-AB1234.csv",
         test::zerodha_ledger_csv({{"Funds", "2023-04-01", "", "", "1.2.3", "", ""}}),
         17911629753652017457ULL},
        {"bad trade book line", "tradebook-XY9876-FO.csv",
         test::zerodha_tradebook_csv({test::ZerodhaFill{}, test::ZerodhaFill{.trade_type = "x"}}),
         3296279406256054957ULL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDataFolder folder;
        // Row ids are part of the text, so each case needs a new book in which they start afresh.
        Book book = test::make_book();
        std::string text = stored_text(book, import_broker_file(book, c.path, c.bytes));
        // A second import of the same file skips every row.
        text += stored_text(book, import_broker_file(book, c.path, c.bytes));
        // A hash cannot show what differs, so a failure prints the first 3000 characters of the
        // text behind it.
        EXPECT_EQ(fnv1a(text), c.print) << text.substr(0, 3000);
    }
}

// Plain figures are read without the general parser; what it gives for
// them, and for everything else, must stay.
TEST(FastPathsEqual, LedgerAmountsReadAsTheGeneralParserReadsThem) {
    // Mixes plain figures with near misses: signs without digits, a point at either end, more than
    // two decimals, very long numbers, separators, currency signs, brackets, exponents and outer
    // blanks. The list need not say which are valid, since the general parser decides that below.
    const std::string amounts[] = {"0",
                                   "0.00",
                                   "-0.00",
                                   "-0",
                                   "7",
                                   "007.50",
                                   "1234.5",
                                   "-1234.56",
                                   "999999999999999.99",
                                   "9999999999999999",
                                   "-999999999999999",
                                   "1.",
                                   ".5",
                                   "-.5",
                                   "1.234",
                                   "1,234.50",
                                   "+5",
                                   "--1",
                                   "1-",
                                   "1.2.3",
                                   "\xE2\x82\xB9 100",
                                   "\xE2\x88\x92"
                                   "12.5",
                                   "(12.50)",
                                   "1e3",
                                   "12a",
                                   "0.1 ",
                                   " 12"};
    for (const std::string& amount : amounts) {
        SCOPED_TRACE(amount);
        const auto rows = parse_zerodha_ledger_csv(
            test::zerodha_ledger_csv({{"Funds", "2023-04-01", "", "", amount, "", ""}}));
        const auto expected = parse_amount(trim(amount));
        if (!expected) {
            ASSERT_FALSE(rows.has_value());
            EXPECT_EQ(rows.error(), "line 2: bad amount " + std::string(trim(amount)));
        } else {
            ASSERT_TRUE(rows.has_value()) << rows.error();
            EXPECT_EQ(rows->front().debit, to_paise(*expected));
        }
    }
}

// Whole quantities are read without decimal arithmetic, likewise.
TEST(FastPathsEqual, TradeQuantitiesReadAsTheDecimalRulesReadThem) {
    // The list reaches the largest int64_t and goes past it. 10.5 and 11.5 together pin down how
    // halves round: half-to-even would give 10 and 12, half-up 11 and 12.
    const std::string quantities[] = {"0",
                                      "1",
                                      "050",
                                      "999999999999999999",
                                      "9223372036854775807",
                                      "99999999999999999999",
                                      "10.5",
                                      "11.5",
                                      "1e3",
                                      "-5",
                                      "+5",
                                      "12.000001",
                                      ""};
    for (const std::string& quantity : quantities) {
        for (const char* segment : {"FO", "MF"}) {
            SCOPED_TRACE(quantity + " " + segment);
            test::ZerodhaFill fill;
            fill.quantity = quantity;
            fill.segment = segment;
            const auto rows = parse_zerodha_tradebook_csv(test::zerodha_tradebook_csv({fill}));
            std::optional<int64_t> expected;
            if (const auto parsed = Decimal::parse(quantity)) {
                // Fund quantities are kept in thousandths, so 10.5 becomes 10'500 under MF but is
                // rounded to a whole number under FO. The string_view makes this a comparison of
                // text; two const char* would be compared by address.
                if (std::string_view(segment) == "MF") {
                    if (auto scaled = parsed->checked_mul(Decimal::from_int(1000))) {
                        expected = round_trade_quantity(*scaled);
                    }
                } else {
                    expected = round_trade_quantity(*parsed);
                }
            }
            // No expected value means that the text did not parse or the scaled number did not
            // fit, and the reader must then refuse the line. One quantity can therefore be good
            // under FO and bad under MF.
            if (!expected) {
                ASSERT_FALSE(rows.has_value());
                EXPECT_EQ(rows.error(), "line 2: bad quantity");
            } else {
                ASSERT_TRUE(rows.has_value()) << rows.error();
                EXPECT_EQ(rows->front().qty, *expected);
            }
        }
    }
}

TEST(FastPathsEqual, ZerodhaSegmentCodesReadAsTheUpperCasedText) {
    // The code as it was read: trimmed, upper-cased into a new string.
    auto old_code = [](std::string_view text) -> std::optional<Segment> {
        // Serves as the reference for the comparison below: " Eq " becomes "EQ" and gives Cash,
        // while "EQQ" matches nothing and gives nullopt.
        const std::string code = to_upper_ascii(trim(text));
        if (code == "EQ") return Segment::Cash;
        if (code == "FO") return Segment::Fno;
        if (code == "CD" || code == "CDS") return Segment::Cds;
        if (code == "CO" || code == "COM" || code == "MCX") return Segment::Comm;
        if (code == "MF") return Segment::Mf;
        return std::nullopt;
    };
    // Besides valid codes in mixed case there are near misses: one letter short or long, a zero
    // for the letter O, a space inside, and bytes outside ASCII. Both functions must agree on
    // these too, including where the answer is no segment.
    for (std::string_view text :
         {"EQ",  "eq",  " Eq ",   "FO",         "fO",        "CD",  "cds", "CDS ",
          "CO",  "com", "Mcx",    "MF",         "mf",        "",    " ",   "E",
          "EQQ", "F0",  "\tFO\r", "\xC2\xA0MF", "M\xC3\xA9", "NFO", "cd s"}) {
        // PrintToString quotes the text and escapes control characters, so the empty, blank and
        // tabbed samples can be told apart in a failure message.
        SCOPED_TRACE(testing::PrintToString(std::string(text)));
        EXPECT_EQ(zerodha_segment_code(text), old_code(text));
    }
}

}  // namespace
}  // namespace qm
