/*
 * Checks the way from downloaded price files to quotes, notes and stored prices. The fetch cases
 * fix today's date, let two fake sites serve a bhavcopy zip and a NAV text, run
 * fetch_closing_prices, and then look at the quotes, the notes and the paths that were asked for.
 * Other cases hand a built file straight to read_equity_bhavcopy, read_amfi_nav or
 * read_first_zip_entry. The date and the served files must be in place before the fetch, since the
 * search starts from today. Trouble at one source becomes a note and does not stop the other
 * source from being asked.
 */
#include "prices/closing_prices.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "prices/price_table.h"
#include "support/book_builder.h"
#include "support/fake_archive.h"
#include "support/fixed_today.h"
#include "support/must.h"
#include "support/temp_data_folder.h"

namespace qm {
namespace {

// Dereferences the parse result unchecked, so the text must be a valid decimal number.
Decimal dec(std::string_view text) { return *Decimal::parse(text); }

// The two dates are neighbouring weekdays with a weekend between them, which the search is
// expected to skip.
const Date MONDAY = make_date(2024, 4, 8);
const Date FRIDAY = make_date(2024, 4, 5);

// The archive and the portal are two sites, so one can fail alone.
struct Sources {
    // Each fake site keeps its own list of requested paths, so a test can count the archive's
    // requests without the portal's.
    test::FakeArchive archive;
    test::FakeArchive portal;
    MarketDataAddresses addresses() const { return {"", archive.origin(), portal.origin()}; }
};

// Keeps the order and any duplicates of the quotes, so comparing with an expected list checks the
// order as well. Without a source argument the quotes are not filtered.
std::vector<std::string> keys_of(const std::vector<PriceQuote>& quotes,
                                 std::string_view source = "") {
    std::vector<std::string> keys;
    for (const PriceQuote& quote : quotes) {
        if (source.empty() || quote.source == source) keys.push_back(quote.key);
    }
    return keys;
}

// The pointer goes into the caller's vector and is valid only while that vector lives unchanged.
// It is null when the key is missing, and the first match wins if the key occurs twice.
const PriceQuote* quote_of(const std::vector<PriceQuote>& quotes, std::string_view key) {
    auto it = std::find_if(quotes.begin(), quotes.end(),
                           [&](const PriceQuote& quote) { return quote.key == key; });
    return it == quotes.end() ? nullptr : &*it;
}

// One scheme with two ISINs gives two AMFI quotes and no AMFI note, so the notes in a test that
// serves it come from the bhavcopy side.
std::string good_nav() {
    return test::amfi_nav_text({{"119551", "INF209KA12Z1", "INF209KA13Z9",
                                 "Example Banking Fund - Growth", "321.4567", "05-Apr-2024"}});
}

// Monday's file is asked for first and is missing, then Friday's is found, so exactly two paths
// are requested and none for the weekend.
TEST(EquityBhavcopy, OnAMondayBeforeItsFileTheSearchTakesFridays) {
    test::FixedToday today(MONDAY);
    Sources sources;
    sources.archive.serve_equity(
        FRIDAY,
        test::equity_bhavcopy_zip({{"INE002A01018", "RELIANCE", "EQ", " 2950.40 ", "2024-04-05"}}));
    sources.portal.serve_nav(good_nav());
    const PricesJobResult result = fetch_closing_prices({}, sources.addresses());
    EXPECT_EQ(
        sources.archive.requested_paths(),
        (std::vector<std::string>{"/content/cm/BhavCopy_NSE_CM_0_0_0_20240408_F_0000.csv.zip",
                                  "/content/cm/BhavCopy_NSE_CM_0_0_0_20240405_F_0000.csv.zip"}));
    // One row gives two quotes, one under the ISIN and one under the symbol.
    EXPECT_EQ(keys_of(result.quotes, "NSE"),
              (std::vector<std::string>{"INE002A01018", "RELIANCE"}));
    const PriceQuote* quote = quote_of(result.quotes, "INE002A01018");
    ASSERT_TRUE(quote);
    // The file holds " 2950.40 ", so blanks around a bhavcopy price are dropped, unlike those
    // around a NAV.
    EXPECT_EQ(quote->price, dec("2950.4"));
    EXPECT_EQ(quote->as_of, FRIDAY);
    // The text after << is evaluated only when the check fails, so front() is not called on an
    // empty vector.
    EXPECT_TRUE(result.notes.empty()) << result.notes.front();
    // No positions were passed, so the settlement part stays empty, without even a note.
    EXPECT_TRUE(result.fno.prices.empty());
    EXPECT_TRUE(result.fno.notes.empty());
}

TEST(EquityBhavcopy, FourteenDaysWithoutAFileAskTenAddresses) {
    test::FixedToday today(MONDAY);
    Sources sources;
    // Fourteen days back from 8 April is 25 March, one day outside the window, so this file must
    // not be found.
    sources.archive.serve_equity(add_days(MONDAY, -14), test::equity_bhavcopy_zip({}));
    sources.portal.serve_nav(good_nav());
    const PricesJobResult result = fetch_closing_prices({}, sources.addresses());
    // The window runs from 8 April back to 26 March. Those 14 days hold two weekends, which leaves
    // 10 weekdays to ask for.
    EXPECT_EQ(sources.archive.requested_paths().size(), 10u);
    EXPECT_EQ(result.notes,
              std::vector<std::string>{"NSE bhavcopy: no bhavcopy in the last 14 days"});
}

TEST(EquityBhavcopy, AnOutageStopsTheSearchAtItsFirstRequestAndAmfiIsStillAsked) {
    test::FixedToday today(MONDAY);
    Sources sources;
    sources.archive.serve_equity(FRIDAY, test::equity_bhavcopy_zip({}));
    // Friday's file is served, so only the transport failure can keep the search from reaching it.
    // A missing file moves the search on to an earlier day, but a failed connection ends it.
    sources.archive.fail_in_transport();
    sources.portal.serve_nav(good_nav());
    const PricesJobResult result = fetch_closing_prices({}, sources.addresses());
    EXPECT_EQ(sources.archive.requested_paths().size(), 1u);
    ASSERT_EQ(result.notes.size(), 1u);
    EXPECT_TRUE(result.notes[0].starts_with("NSE bhavcopy: ")) << result.notes[0];
    // The wording of a transport error is not fixed here. The test asks only that some text
    // follows the prefix and that it is not the message for a search that found no file.
    EXPECT_NE(result.notes[0], "NSE bhavcopy: no bhavcopy in the last 14 days");
    EXPECT_GT(result.notes[0].size(), std::string("NSE bhavcopy: ").size());
    EXPECT_EQ(sources.portal.requested_paths(), std::vector<std::string>{"/spages/NAVAll.txt"});
    EXPECT_EQ(keys_of(result.quotes), (std::vector<std::string>{"INF209KA12Z1", "INF209KA13Z9"}));
}

TEST(EquityBhavcopy, AMissingColumnOrAnUnreadableFileGivesItsNoteAndNoNseQuote) {
    struct Case {
        std::string zip;
        const char* note;
    };
    const std::vector<test::EquityBhavRow> rows = {{"INE002A01018", "RELIANCE", "EQ", "2950.4"}};
    // An empty file has no heading line, so it is reported as lacking the ISIN column. In the
    // fourth case the quote opened before ClsPric is not closed, which the CSV reader reports with
    // its line.
    for (const Case& c :
         {Case{test::zip_one("b.csv", test::equity_bhavcopy_csv(rows, "SctySrs")),
               "NSE bhavcopy: bhavcopy has no SctySrs column"},
          Case{test::zip_one("b.csv", test::equity_bhavcopy_csv(rows, "ISIN")),
               "NSE bhavcopy: bhavcopy has no ISIN column"},
          Case{test::zip_one("b.csv", ""), "NSE bhavcopy: bhavcopy has no ISIN column"},
          Case{test::zip_one("b.csv", "ISIN,\"ClsPric\n"),
               "NSE bhavcopy: line 1: quoted field is not closed"},
          Case{"<html>Not a zip</html>", "NSE bhavcopy: Not a zip archive"}}) {
        SCOPED_TRACE(c.note);
        test::FixedToday today(MONDAY);
        Sources sources;
        sources.archive.serve_equity(MONDAY, c.zip);
        // A good file waits on Friday. It must stay unread, because a file found on Monday ends
        // the search even when it cannot be used; falling back would hide the fault behind older
        // prices.
        sources.archive.serve_equity(FRIDAY, test::equity_bhavcopy_zip(rows));
        sources.portal.serve_nav(good_nav());
        const PricesJobResult result = fetch_closing_prices({}, sources.addresses());
        EXPECT_EQ(result.notes, std::vector<std::string>{c.note});
        EXPECT_TRUE(keys_of(result.quotes, "NSE").empty());
        EXPECT_EQ(sources.archive.requested_paths().size(), 1u) << "a file read ends the search";
    }
}

// Several rows can share a symbol, each with its own ISIN. ALPHA has BE 10 before EQ 11 and takes
// 11, BETA has EQ 20 before BE 21 and keeps 20, and GAMMA has no EQ row and takes its first price,
// 30.
TEST(EquityBhavcopy, AnEqRowPricesItsSymbolWhateverComesFirst) {
    auto read = read_equity_bhavcopy(test::equity_bhavcopy_zip({
        {"INE001", "ALPHA", "BE", "10"},
        {"INE002", "ALPHA", "EQ", "11"},
        {"INE003", "BETA", "EQ", "20"},
        {"INE004", "BETA", "BE", "21"},
        {"INE005", "GAMMA", "BL", "30"},
        {"INE006", "GAMMA", "SM", "31"},
        {"INE007", "", "EQ", "40"},
    }));
    ASSERT_TRUE(read) << read.error();
    // The ISIN quotes come first, in row order, and the symbol quotes follow. The row with an
    // empty symbol adds only its ISIN, which makes seven plus three keys.
    EXPECT_EQ(keys_of(read->quotes),
              (std::vector<std::string>{"INE001", "INE002", "INE003", "INE004", "INE005", "INE006",
                                        "INE007", "ALPHA", "BETA", "GAMMA"}));
    EXPECT_EQ(quote_of(read->quotes, "ALPHA")->price, dec("11"));
    EXPECT_EQ(quote_of(read->quotes, "BETA")->price, dec("20"));
    EXPECT_EQ(quote_of(read->quotes, "GAMMA")->price, dec("30")) << "the first of no EQ";
    EXPECT_EQ(read->unreadable, 0);

    // The series is trimmed before the comparison but its case counts, and a missing field is not
    // EQ.
    EXPECT_TRUE(is_eq_series(" EQ "));
    EXPECT_FALSE(is_eq_series("eq"));
    EXPECT_FALSE(is_eq_series(std::nullopt));
}

TEST(EquityBhavcopy, AnEmptyIsinGivesNothingAndABadRowIsCountedByItsLine) {
    test::FixedToday today(MONDAY);
    Sources sources;
    // Two rows fail: BETA's price has the letter O in place of a zero, and DELTA's date is not in
    // year-month-day order. GAMMA has no ISIN, so it is passed over without being counted.
    sources.archive.serve_equity(MONDAY, test::equity_bhavcopy_zip({
                                             {"INE001", "ALPHA", "EQ", "10"},
                                             {"INE002", "BETA", "EQ", "1O.5"},
                                             {"", "GAMMA", "EQ", "30"},
                                             {"INE004", "DELTA", "EQ", "40", "05-04-2024"},
                                             {"INE005", "EPSILON", "EQ", "50"},
                                         }));
    sources.portal.serve_nav(good_nav());
    const PricesJobResult result = fetch_closing_prices({}, sources.addresses());
    EXPECT_EQ(keys_of(result.quotes, "NSE"),
              (std::vector<std::string>{"INE001", "INE005", "ALPHA", "EPSILON"}));
    EXPECT_EQ(result.notes, std::vector<std::string>{
                                "NSE bhavcopy: 2 row(s) could not be read, the first at line 3"});

    // GAMMA has both an empty ISIN and a bad price. Only BETA is counted, so the empty ISIN
    // decides before the price matters.
    auto one_bad = read_equity_bhavcopy(test::equity_bhavcopy_zip({
        {"INE001", "ALPHA", "EQ", "10"},
        {"INE002", "BETA", "EQ", "n/a"},
        {"", "GAMMA", "EQ", "n/a"},
    }));
    ASSERT_TRUE(one_bad);
    EXPECT_EQ(one_bad->unreadable, 1) << "an empty ISIN is never counted";
    EXPECT_EQ(one_bad->first_unreadable_line, 3);

    // A record cut short is a record that does not read.
    std::string csv = test::equity_bhavcopy_csv({{"INE001", "ALPHA", "EQ", "10"}});
    // The record stops after seven fields, at the ISIN, so the price is missing. It is counted
    // like a bad value and the rows before it are kept.
    csv += "2024-03-28,2024-03-28,CM,NSE,STK,1,INE009\n";
    auto short_row = read_equity_bhavcopy(test::zip_one("b.csv", csv));
    ASSERT_TRUE(short_row);
    EXPECT_EQ(short_row->unreadable, 1);
    EXPECT_EQ(short_row->first_unreadable_line, 3);
}

TEST(EquityBhavcopy, AnEntryUnpackingPastTheCapIsRefusedWhileRead) {
    // 16 MiB of zeros deflate to some 16 KiB.
    const std::string bomb = test::zip_one("b.csv", std::string(size_t{16} << 20, '\0'));
    // The packed file is far below the cap of 1 MiB, so a check of the download's size alone would
    // let it through.
    ASSERT_LT(bomb.size(), size_t{64} << 10);
    auto refused = read_first_zip_entry(bomb, size_t{1} << 20);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "the archive entry unpacks to more than 1 MiB");
    // Exactly 1 MiB is still accepted: the cap is the largest size allowed, not the first one
    // refused.
    auto at_cap = read_first_zip_entry(test::zip_one("b.csv", std::string(size_t{1} << 20, 'x')),
                                       size_t{1} << 20);
    ASSERT_TRUE(at_cap) << at_cap.error();
    EXPECT_EQ(at_cap->size(), size_t{1} << 20);
    EXPECT_EQ(read_first_zip_entry(test::zip_one("a", "first")).value(), "first");

    test::FixedToday today(MONDAY);
    Sources sources;
    sources.archive.serve_equity(MONDAY, bomb);
    sources.portal.serve_nav(good_nav());
    // The third argument lowers the cap for this fetch, and the refusal comes out as an ordinary
    // note behind the source's prefix.
    const PricesJobResult result = fetch_closing_prices({}, sources.addresses(), size_t{1} << 20);
    EXPECT_EQ(result.notes, std::vector<std::string>{
                                "NSE bhavcopy: the archive entry unpacks to more than 1 MiB"});
    // An empty entry is a valid result and not an error at this level; it is the bhavcopy reader
    // that finds the columns missing.
    EXPECT_EQ(read_first_zip_entry(test::zip_one("b.csv", "")).value(), "");
}

TEST(EquityBhavcopy, AStoredPriceHeldAsABlobIsLeftOutAndTheOtherRowsRead) {
    // Declared before the book, so the book is destroyed first and its folder after it.
    test::TempDataFolder folder;
    Book book = test::make_book(test::book_request("Blob Holder"));
    // In SQLite an X'...' literal is a blob. The rows put one in the price, the date and the key
    // in turn, beside two rows that hold text throughout.
    test::run_sql(book.db,
                  "INSERT INTO prices(isin,price,as_of,source) VALUES"
                  "('INE001','101.5','2024-04-05','NSE'),"
                  "('INE002',X'313030','2024-04-05','MANUAL'),"
                  "('INE003','55','2024-04-05','MANUAL'),"
                  "('INE004','66',X'00','NSE'),"
                  "(X'494E45',  '77','2024-04-05','MANUAL')");
    auto table = read_price_table(book);
    ASSERT_TRUE(table) << table.error();
    // One bad row must not fail the read of the whole table: the three rows with a blob are left
    // out and the other two are returned.
    EXPECT_EQ(*table, (std::map<std::string, StoredPrice>{{"INE001", {dec("101.5"), FRIDAY}},
                                                          {"INE003", {dec("55"), FRIDAY}}}));
    auto manual = read_manual_price_isins(book);
    ASSERT_TRUE(manual) << manual.error();
    // A blob price does not take INE002 off the list of hand-entered prices, but a blob in the key
    // leaves its row out. INE001 and INE004 come from NSE.
    EXPECT_EQ(*manual, (std::set<std::string>{"INE002", "INE003"}));
}

TEST(AmfiNav, HeadingsCategoriesBlankLinesAndNaNavsAddNoNote) {
    test::FixedToday today(MONDAY);
    Sources sources;
    // This bhavcopy has no rows and gives neither a quote nor a note, so a note in the result
    // would have to come from the NAV side.
    sources.archive.serve_equity(MONDAY, test::equity_bhavcopy_zip({}));
    sources.portal.serve_nav(
        test::amfi_nav_text({
            {"119551", "INF209KA12Z1", "-", "Example Banking Fund - Growth", "321.4567",
             "05-Apr-2024"},
            {"119552", "INF209KA14Z7", "", "Example Closed Fund", "N.A.", "05-Apr-2024"},
            {"119553", "-", "INF209KA15Z4", "Example Liquid Fund", "1000.1", "05-Apr-2024"},
        }) +
        "\r\nOpen Ended Schemes(Equity Scheme - Large Cap Fund)\r\n\r\n");
    const PricesJobResult result = fetch_closing_prices({}, sources.addresses());
    EXPECT_TRUE(result.notes.empty()) << result.notes.front();
    // The first scheme is keyed by its first ISIN column and the third by its second, since "-"
    // and an empty field both mean no ISIN. The scheme with "N.A." gives no quote.
    EXPECT_EQ(keys_of(result.quotes, "AMFI"),
              (std::vector<std::string>{"INF209KA12Z1", "INF209KA15Z4"}));
    EXPECT_EQ(quote_of(result.quotes, "INF209KA12Z1")->price, dec("321.4567"));
    EXPECT_EQ(quote_of(result.quotes, "INF209KA12Z1")->as_of, FRIDAY);
}

TEST(AmfiNav, BothIsinColumnsGiveTwoQuotesOfOneNav) {
    const PriceFileRead read = read_amfi_nav(test::amfi_nav_text({
        {"100", "INF209KA12Z1", "INF209KA13Z9", "Example Fund - IDCW", "12.3400", "05-Apr-2024"},
        // Too short or too long for an ISIN, or not an Indian one.
        {"101", "INF209KA12Z", "INF209KA13Z9X", "Example Fund", "12.5", "05-Apr-2024"},
        {"102", "US0378331005", "INF209KA16Z2", "Example Fund", "13", "05-Apr-2024"},
    }));
    // The first line gives two quotes. The second gives none, as its ISINs have 11 and 13
    // characters instead of 12, and the third gives one, since its first ISIN starts with US.
    ASSERT_EQ(read.quotes.size(), 3u);
    EXPECT_EQ(keys_of(read.quotes),
              (std::vector<std::string>{"INF209KA12Z1", "INF209KA13Z9", "INF209KA16Z2"}));
    EXPECT_EQ(read.quotes[0].price, dec("12.34"));
    EXPECT_EQ(read.quotes[1].price, dec("12.34"));
    EXPECT_EQ(read.quotes[1].source, "AMFI");
    // An ISIN that does not fit is passed over; it does not make its line unreadable.
    EXPECT_EQ(read.unreadable, 0);
}

TEST(AmfiNav, UnreadableNavLinesAreCountedByTheirLine) {
    // The scheme lines start at line 7 (heading, blank, category, blank,
    // fund house, blank).
    const PriceFileRead read = read_amfi_nav(test::amfi_nav_text({
        {"100", "INF209KA12Z1", "", "Example Fund", "12.3", "05-Apr-2024"},
        {"101", "INF209KA13Z9", "", "Example Fund", " 12.5", "05-Apr-2024"},
        {"102", "INF209KA14Z7", "", "Example Fund", "12.5", "2024-04-05"},
        {"103", "-", "-", "Example Fund", "bad", "05-Apr-2024"},
    }));
    EXPECT_EQ(keys_of(read.quotes), std::vector<std::string>{"INF209KA12Z1"});
    EXPECT_EQ(read.unreadable, 2) << "a line without an ISIN is not counted";
    EXPECT_EQ(read.first_unreadable_line, 8) << "the NAV is read untrimmed";

    test::FixedToday today(MONDAY);
    Sources sources;
    sources.archive.serve_equity(MONDAY, test::equity_bhavcopy_zip({}));
    sources.portal.serve_nav(test::amfi_nav_text({
        {"100", "INF209KA12Z1", "", "Example Fund", "12.3", "05-Apr-2024"},
        {"101", "INF209KA13Z9", "", "Example Fund", "12.3", "5 April"},
    }));
    const PricesJobResult result = fetch_closing_prices({}, sources.addresses());
    EXPECT_EQ(result.notes, std::vector<std::string>{
                                "AMFI NAV: 1 line(s) could not be read, the first at line 8"});
}

TEST(AmfiNav, AnHtmlPageOrNoFileIsNoted) {
    struct Case {
        std::optional<std::string> served;
        const char* note;
    };
    for (const Case& c :
         {Case{"<!DOCTYPE html>\r\n<html><head><title>Error</title></head>\r\n<body>Service "
               "unavailable; please try later.</body></html>\r\n",
               "AMFI NAV: no NAV line in a known layout"},
          Case{"", "AMFI NAV: no NAV line in a known layout"},
          Case{std::nullopt, "AMFI NAV: not available"}}) {
        SCOPED_TRACE(c.note);
        test::FixedToday today(MONDAY);
        Sources sources;
        sources.archive.serve_equity(MONDAY, test::equity_bhavcopy_zip({}));
        // With nothing served the portal has no file to give, which must read differently from a
        // file that holds no NAV line.
        if (c.served) sources.portal.serve_nav(*c.served);
        const PricesJobResult result = fetch_closing_prices({}, sources.addresses());
        EXPECT_EQ(result.notes, std::vector<std::string>{c.note});
        EXPECT_TRUE(result.quotes.empty());
    }
}

TEST(AmfiNav, SettlementPricesAreFetchedOnlyForPassedPositions) {
    test::FixedToday today(MONDAY);
    Sources sources;
    sources.archive.serve_equity(MONDAY, test::equity_bhavcopy_zip({}));
    sources.portal.serve_nav(good_nav());
    // The first fetch passes no positions, so the archive gets only the request for the equity
    // file.
    const PricesJobResult none = fetch_closing_prices({}, sources.addresses());
    EXPECT_TRUE(none.fno.prices.empty());
    EXPECT_TRUE(none.fno.notes.empty());
    EXPECT_EQ(sources.archive.requested_paths().size(), 1u) << "no F&O file asked for";

    // The position is dated 28 March and its contract expires on 25 April, so it was still open on
    // that date. The file served below is for the position's date and not for today.
    YearEndPosition position;
    position.date = make_date(2024, 3, 28);
    position.segment = "FNO";
    position.symbol = "NIFTY24APRFUT";
    position.expiry = make_date(2024, 4, 25);
    sources.archive.serve_fno(
        position.date,
        test::fno_bhavcopy_zip({{"NIFTY", "NIFTY24APRFUT", "2024-04-25", "", "", "22500.5"}}));
    auto [sender, receiver] = make_job_channel<PricesJobResult>();
    // The job function is called directly on this thread. It must have sent its result by the time
    // it returns, because try_receive does not wait.
    fetch_prices_job({position}, sources.addresses(), sender, RepaintHandle());
    auto sent = receiver.try_receive();
    ASSERT_TRUE(sent);
    ASSERT_EQ(sent->fno.prices.size(), 1u);
    EXPECT_EQ(sent->fno.prices[0].price, dec("22500.5"));
    EXPECT_EQ(keys_of(sent->quotes, "AMFI").size(), 2u);
}

}  // namespace
}  // namespace qm
