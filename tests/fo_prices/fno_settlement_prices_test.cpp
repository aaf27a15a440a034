/*
 * Prices year-end F&O positions from a fake archive and checks both the prices and the exact
 * requests made for them. A position's date leads to a bhavcopy, the file is unpacked and read
 * into rows, and the position is matched to a row by contract name or by expiry, type, underlying
 * and strike. Some tests run that whole path through fetch_fno_settlement_prices; others call the
 * splitter, the matcher or the reader alone. The tests share constants and small builders but no
 * state, so they can run in any order.
 */
#include "fo_prices/fno_settlement_prices.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "prices/market_jobs.h"
#include "support/fake_archive.h"

namespace qm {
namespace {

Decimal dec(std::string_view text) { return *Decimal::parse(text); }

// The defaults make an F&O position, so a test names the segment or broker only where that
// matters. An expiry of nullopt leaves the matcher only the contract name to go by.
YearEndPosition position(std::string symbol, Date date, std::optional<Date> expiry,
                         std::string segment = "FNO", std::string broker = "ZERODHA AB1234") {
    YearEndPosition p;
    p.date = date;
    p.broker_label = std::move(broker);
    p.segment = std::move(segment);
    p.symbol = std::move(symbol);
    p.expiry = expiry;
    p.qty = 50;
    p.kind = "YE";
    return p;
}

// Without a strike the field stays unset, as for a future. The name is empty by default, so such a
// row can be found only through expiry, type, underlying and strike.
FnoBhavRow row(std::string symbol, std::string option, std::optional<std::string> strike,
               Date expiry, std::string_view settle, std::string name = "") {
    FnoBhavRow r;
    r.symbol = std::move(symbol);
    r.instrument_name = std::move(name);
    r.option_type = std::move(option);
    r.settlement_price = dec(settle);
    if (strike) r.strike = dec(*strike);
    r.expiry = expiry;
    return r;
}

const Date SUNDAY_31_MARCH_2024 = make_date(2024, 3, 31);
const Date EXPIRY_27_MARCH_2025 = make_date(2025, 3, 27);

// The cells are symbol, contract name, expiry, strike, option type and settlement price. Blank
// strike and type make the row a future, here one settling at 22500.5.
std::string one_future_file() {
    return test::fno_bhavcopy_zip({{"NIFTY", "NIFTY24APRFUT", "2024-04-25", "", "", "22500.5"}});
}

// The day a file is found on decides the requests; every weekday asks the
// current address, then the older one.
TEST(FnoSettlementPrices, ASundayIsPricedFromFridayOrThursdayWhenFridayHasNoFile) {
    const Date friday = make_date(2024, 3, 29);
    const Date thursday = make_date(2024, 3, 28);
    const std::vector<YearEndPosition> positions = {
        position("NIFTY24APRFUT", SUNDAY_31_MARCH_2024, make_date(2024, 4, 25))};
    {
        test::FakeArchive archive;
        archive.serve_fno(friday, one_future_file());
        // Thursday's file holds no rows: if the search went on past Friday, the price could be
        // lost and the request list below would be longer.
        archive.serve_fno(thursday, test::fno_bhavcopy_zip({}));
        const FnoPricesResult result = fetch_fno_settlement_prices(positions, archive.origin());
        ASSERT_EQ(result.prices.size(), 1u);
        EXPECT_EQ(result.prices[0],
                  (FnoSettlementPrice{"NIFTY24APRFUT", SUNDAY_31_MARCH_2024, dec("22500.5")}));
        EXPECT_TRUE(result.notes.empty());
        EXPECT_EQ(
            archive.requested_paths(),
            std::vector<std::string>{"/content/fo/BhavCopy_NSE_FO_0_0_0_20240329_F_0000.csv.zip"});
    }
    {
        // Friday a holiday; Thursday's file only under the older address.
        test::FakeArchive archive;
        archive.serve_older_fno(
            thursday,
            test::older_fno_bhavcopy_zip({{"NIFTY", "", "25-APR-2024", "0", "XX", "22400.25"}}));
        const FnoPricesResult result = fetch_fno_settlement_prices(positions, archive.origin());
        ASSERT_EQ(result.prices.size(), 1u);
        EXPECT_EQ(result.prices[0].price, dec("22400.25"));
        EXPECT_EQ(result.prices[0].date, SUNDAY_31_MARCH_2024);
        EXPECT_TRUE(result.notes.empty());
        // Requests run backwards from the year end with the weekend left out: both of Friday's
        // addresses fail, then Thursday's current one, and the fourth finds the file. The vectors
        // are compared in order, so swapping two addresses fails the test.
        EXPECT_EQ(archive.requested_paths(),
                  (std::vector<std::string>{
                      "/content/fo/BhavCopy_NSE_FO_0_0_0_20240329_F_0000.csv.zip",
                      "/content/historical/DERIVATIVES/2024/MAR/fo29MAR2024bhav.csv.zip",
                      "/content/fo/BhavCopy_NSE_FO_0_0_0_20240328_F_0000.csv.zip",
                      "/content/historical/DERIVATIVES/2024/MAR/fo28MAR2024bhav.csv.zip"}));
    }
}

// The search covers the date itself and the seven days before it, and a weekday without a file
// costs two requests. From Sunday 31 March it reaches back to Sunday 24 March, 5 times 2 = 10;
// from Wednesday 26 March to Wednesday 19 March, 6 times 2 = 12.
TEST(FnoSettlementPrices, EightDaysWithoutAFileAskAtMostTwelveAddressesAndLeaveANote) {
    struct Case {
        Date date;
        size_t requests;
        const char* note;
    };
    // A Sunday's eight days hold five weekdays; a Wednesday's six (itself and
    // the Wednesday a week before).
    for (const Case c :
         {Case{SUNDAY_31_MARCH_2024, 10, "NSE F&O bhavcopy for 31-03-2024 not found"},
          Case{make_date(2025, 3, 26), 12, "NSE F&O bhavcopy for 26-03-2025 not found"}}) {
        SCOPED_TRACE(c.note);
        test::FakeArchive archive;
        // A file nine days back is out of reach.
        archive.serve_fno(add_days(c.date, -8), one_future_file());
        // Two positions share the date, so the single note and the request count also show that a
        // date is searched once, not once per position.
        const FnoPricesResult result = fetch_fno_settlement_prices(
            {position("NIFTY24APRFUT", c.date, make_date(2024, 4, 25)),
             position("BANKNIFTY24APRFUT", c.date, make_date(2024, 4, 24))},
            archive.origin());
        EXPECT_TRUE(result.prices.empty());
        EXPECT_EQ(result.notes, std::vector<std::string>{c.note});
        EXPECT_EQ(archive.requested_paths().size(), c.requests);
    }
}

// A missing file sends the search on to the next address, but a file that does not read, or a
// failed connection, ends it for that date. The other dates are still tried, and each adds its own
// note.
TEST(FnoSettlementPrices, AFileOfNeitherFormatOrAnOutageLeavesOneNotePerDate) {
    const Date year_after = make_date(2025, 3, 31);
    const std::vector<YearEndPosition> positions = {
        position("NIFTY24APRFUT", SUNDAY_31_MARCH_2024, make_date(2024, 4, 25)),
        position("NIFTY25APRFUT", year_after, make_date(2025, 4, 24)),
        // Not an FNO position: its date is never asked for.
        position("GOLDM24APRFUT", make_date(2024, 3, 15), make_date(2024, 4, 5), "COMM")};
    {
        test::FakeArchive archive;
        archive.serve_fno(make_date(2024, 3, 29),
                          test::zip_one("x.csv", "SYMBOL,EXPIRY_DT,CLOSE\nNIFTY,25-APR-2024,1\n"));
        archive.serve_fno(year_after, test::zip_one("y.csv", ""));
        const FnoPricesResult result = fetch_fno_settlement_prices(positions, archive.origin());
        EXPECT_TRUE(result.prices.empty());
        EXPECT_EQ(result.notes, (std::vector<std::string>{
                                    "NSE F&O bhavcopy for 31-03-2024: not an NSE F&O bhavcopy",
                                    "NSE F&O bhavcopy for 31-03-2025: not an NSE F&O bhavcopy"}));
        // One request goes to Friday 29 March 2024 and one to Monday 31 March 2025. Once a file is
        // found, neither the older address nor an earlier day is tried, even if the file is
        // unusable.
        EXPECT_EQ(archive.requested_paths().size(), 2u);
    }
    {
        test::FakeArchive archive;
        archive.fail_in_transport();
        const FnoPricesResult result = fetch_fno_settlement_prices(positions, archive.origin());
        ASSERT_EQ(result.notes.size(), 2u);
        EXPECT_TRUE(result.notes[0].starts_with("NSE F&O bhavcopy for 31-03-2024: "))
            << result.notes[0];
        EXPECT_GT(result.notes[0].size(), std::string("NSE F&O bhavcopy for 31-03-2024: ").size());
        EXPECT_TRUE(result.notes[1].starts_with("NSE F&O bhavcopy for 31-03-2025: "));
        EXPECT_EQ(archive.requested_paths().size(), 2u) << "one request per date";
    }
}

// A compact symbol loses only its trailing CE, PE or FUT, and the expiry stays in the base. A
// spaced one also loses the leading instrument word and the date, and the rest is joined: "OPTIDX
// NIFTY 27MAR2025 23000 CE" gives NIFTY23000 and CE. With no type at the end, the contract counts
// as a future.
TEST(FnoSettlementPrices, PositionSymbolsSplitIntoBaseAndOptionType) {
    struct Case {
        const char* symbol;
        const char* base;
        const char* type;
    };
    for (const Case c : {Case{"NIFTY25MAR23000CE", "NIFTY25MAR23000", "CE"},
                         Case{"  BANKNIFTY25MARFUT ", "BANKNIFTY25MAR", "FUT"},
                         Case{"RELIANCE25MAR1300PE", "RELIANCE25MAR1300", "PE"},
                         Case{"NIFTY25MAR", "NIFTY25MAR", "FUT"},
                         Case{"OPTIDX NIFTY 27MAR2025 23000 CE", "NIFTY23000", "CE"},
                         Case{"FUTSTK RELIANCE 27MAR2025", "RELIANCE", "FUT"},
                         Case{"BANK NIFTY 27MAR2025", "BANKNIFTY", "FUT"}}) {
        SCOPED_TRACE(c.symbol);
        const auto [base, type] = split_fno_position_symbol(c.symbol);
        EXPECT_EQ(base, c.base);
        EXPECT_EQ(type, c.type);
    }
}

// Most rows are near misses for some case. NIFTY25MAR23000CE has to pass over the put at 80.1, the
// April expiry at 300.2 and the 22000 strike at 1000.3 to reach 125.45, whose strike is written
// 23000.00 and must compare by value.
TEST(FnoSettlementPrices, RowsMatchByExpiryTypeUnderlyingAndStrike) {
    const Date other_expiry = make_date(2025, 4, 24);
    const std::vector<FnoBhavRow> rows = {
        row("NIFTY", "PE", "23000", EXPIRY_27_MARCH_2025, "80.1"),
        row("NIFTY", "CE", "23000", other_expiry, "300.2"),
        row("NIFTY", "CE", "22000", EXPIRY_27_MARCH_2025, "1000.3"),
        row("NIFTY", "CE", "23000.00", EXPIRY_27_MARCH_2025, "125.45"),
        row("NIFTY", "FUT", std::nullopt, other_expiry, "23150"),
        row("NIFTY", "FUT", std::nullopt, EXPIRY_27_MARCH_2025, "23010.5"),
        row("BANKNIFTY", "FUT", std::nullopt, EXPIRY_27_MARCH_2025, "51000"),
        row("NIFTY", "CE", std::nullopt, EXPIRY_27_MARCH_2025, "1.5"),
    };
    struct Case {
        const char* symbol;
        std::optional<Date> expiry;
        std::optional<const char*> price;
    };
    // The 24000 call finds nothing although a call row without a strike is present, so a missing
    // strike does not stand for any strike. FINNIFTY finds nothing although it contains NIFTY. No
    // row here has a contract name, which is why the case without an expiry stays unpriced.
    for (const Case c : {
             Case{"NIFTY25MAR23000CE", EXPIRY_27_MARCH_2025, "125.45"},
             Case{"OPTIDX NIFTY 27MAR2025 23000 CE", EXPIRY_27_MARCH_2025, "125.45"},
             Case{"NIFTY25MAR23000PE", EXPIRY_27_MARCH_2025, "80.1"},
             Case{"NIFTY25MARFUT", EXPIRY_27_MARCH_2025, "23010.5"},
             Case{"BANKNIFTY25MARFUT", EXPIRY_27_MARCH_2025, "51000"},
             Case{"NIFTY25APRFUT", other_expiry, "23150"},
             Case{"NIFTY25MAR24000CE", EXPIRY_27_MARCH_2025, std::nullopt},
             Case{"FINNIFTY25MARFUT", EXPIRY_27_MARCH_2025, std::nullopt},
             // Without an expiry only the contract name counts.
             Case{"NIFTY25MAR23000CE", std::nullopt, std::nullopt},
         }) {
        SCOPED_TRACE(c.symbol);
        const auto price =
            match_fno_settlement_price(position(c.symbol, SUNDAY_31_MARCH_2024, c.expiry), rows);
        if (c.price) {
            ASSERT_TRUE(price);
            EXPECT_EQ(*price, dec(*c.price));
        } else {
            EXPECT_FALSE(price) << price->to_string();
        }
    }
}

// NIFTYNXT5025MAR60000CE begins with both NIFTY and NIFTYNXT50, and both rows share its expiry,
// type and strike. Taking the shorter underlying would give 10, the price of another contract,
// whichever row came first.
TEST(FnoSettlementPrices, TheLongestUnderlyingWinsAndTheLaterRowOnATie) {
    const FnoBhavRow nifty = row("NIFTY", "CE", "60000", EXPIRY_27_MARCH_2025, "10");
    const FnoBhavRow next50 = row("NIFTYNXT50", "CE", "60000", EXPIRY_27_MARCH_2025, "20");
    const YearEndPosition p =
        position("NIFTYNXT5025MAR60000CE", SUNDAY_31_MARCH_2024, EXPIRY_27_MARCH_2025);
    EXPECT_EQ(match_fno_settlement_price(p, {nifty, next50}), dec("20"));
    EXPECT_EQ(match_fno_settlement_price(p, {next50, nifty}), dec("20"));

    // Equally long underlyings leave the row order to decide: 21 comes from the second of them,
    // and the shorter NIFTY row that follows does not displace it.
    FnoBhavRow again = next50;
    again.settlement_price = dec("21");
    EXPECT_EQ(match_fno_settlement_price(p, {next50, again, nifty}), dec("21"));
}

// An exact contract name needs no expiry and overrides one that disagrees, as 2030 does. Of two
// rows with the same name the first wins, 99 and not 125.45, the opposite of a tie between
// underlyings.
TEST(FnoSettlementPrices, AContractNameMatchesWhateverTheExpiry) {
    const std::vector<FnoBhavRow> rows = {
        row("NIFTY", "CE", "23000", EXPIRY_27_MARCH_2025, "99", "NIFTY25MAR23000CE"),
        row("NIFTY", "CE", "23000", EXPIRY_27_MARCH_2025, "125.45", "NIFTY25MAR23000CE")};
    for (const std::optional<Date> expiry :
         {std::optional<Date>(), std::optional<Date>(make_date(2030, 1, 1))}) {
        EXPECT_EQ(match_fno_settlement_price(
                      position("NIFTY25MAR23000CE", SUNDAY_31_MARCH_2024, expiry), rows),
                  dec("99"))
            << "the first row of that name";
    }
}

TEST(FnoSettlementPrices, BothFormatsReadFromTheirHeaders) {
    auto current = read_fno_bhavcopy(test::fno_bhavcopy_zip({
        {"NIFTY", "NIFTY25MARFUT", "2025-03-27", "", "", "23010.5"},
        {"NIFTY", "NIFTY25MAR23000CE", "2025-03-27", "23000.00", "CE", "125.45"},
        {"NIFTY", "NIFTY25MAR23100CE", "not a date", "23100", "CE", "100"},
        {"NIFTY", "NIFTY25MAR23200CE", "2025-03-27", "23200", "CE", "-"},
    }));
    ASSERT_TRUE(current) << current.error();
    ASSERT_EQ(current->size(), 2u) << "rows whose expiry or price does not read are skipped";
    EXPECT_EQ((*current)[0].option_type, "FUT");
    EXPECT_FALSE((*current)[0].strike);
    EXPECT_EQ((*current)[0].instrument_name, "NIFTY25MARFUT");
    EXPECT_EQ((*current)[1].option_type, "CE");
    EXPECT_EQ((*current)[1].strike, dec("23000"));
    EXPECT_EQ((*current)[1].expiry, EXPIRY_27_MARCH_2025);

    // Month names read in either case, MAR or Mar, and the symbol loses its outer spaces. The
    // third row has the current format's ISO date, which does not read here, so two of the three
    // rows remain.
    auto older = read_fno_bhavcopy(test::older_fno_bhavcopy_zip({
        {" NIFTY ", "", "28-MAR-2024", "0", "XX", "22400.25"},
        {"NIFTY", "", "28-Mar-2024", "22000", "PE", "12.5"},
        {"NIFTY", "", "2024-03-28", "22000", "CE", "12.5"},
    }));
    ASSERT_TRUE(older) << older.error();
    ASSERT_EQ(older->size(), 2u);
    EXPECT_EQ((*older)[0].symbol, "NIFTY");
    EXPECT_EQ((*older)[0].option_type, "FUT") << "XX marks a future";
    EXPECT_FALSE((*older)[0].strike) << "a zero strike is none";
    EXPECT_TRUE((*older)[0].instrument_name.empty());
    EXPECT_EQ((*older)[1].option_type, "PE");
    EXPECT_EQ((*older)[1].expiry, make_date(2024, 3, 28));

    auto older_priced = match_fno_settlement_price(
        position("NIFTY24MARFUT", SUNDAY_31_MARCH_2024, make_date(2024, 3, 28)), *older);
    EXPECT_EQ(older_priced, dec("22400.25"));
}

TEST(FnoSettlementPrices, TwoPositionsOfOneSymbolAndDateArePricedEach) {
    test::FakeArchive archive;
    archive.serve_fno(make_date(2025, 3, 28),
                      test::fno_bhavcopy_zip({
                          {"NIFTY", "NIFTY25APRFUT", "2025-04-24", "", "", "23300"},
                          {"NIFTY", "NIFTY25APR23000CE", "2025-04-24", "23000", "CE", "410.15"},
                      }));
    const Date march_31 = make_date(2025, 3, 31);  // a Monday without its file
    const Date april = make_date(2025, 4, 24);
    const FnoPricesResult result = fetch_fno_settlement_prices(
        {position("NIFTY25APR23000CE", march_31, april, "FNO", "ZERODHA AB1234"),
         position("NIFTY25APR23000CE", march_31, april, "FNO", "DHAN 1100"),
         position("NIFTY25APRFUT", march_31, april),
         position("NIFTY25APR99000CE", march_31, april)},
        archive.origin());
    EXPECT_EQ(result.prices,
              (std::vector<FnoSettlementPrice>{{"NIFTY25APR23000CE", march_31, dec("410.15")},
                                               {"NIFTY25APR23000CE", march_31, dec("410.15")},
                                               {"NIFTY25APRFUT", march_31, dec("23300")}}));
    EXPECT_TRUE(result.notes.empty()) << "an unmatched position leaves no note";
    // Monday's current and older addresses both fail, the weekend is skipped and Friday's current
    // address answers: 2 + 1 = 3 requests for four positions.
    EXPECT_EQ(archive.requested_paths().size(), 3u) << "one download serves the date";
}

// The limit applies to the unpacked size: the zip stays under 64 KiB while its entry passes 1 MiB.
// The same bytes read under a 4 MiB limit, which shows that the refusal comes from the limit and
// not from the content.
TEST(FnoSettlementPrices, AnEntryPastTheCapIsRefusedWhileRead) {
    // 2 MiB of one repeated row deflate to a few kilobytes.
    std::string csv = "TckrSymb,FinInstrmNm,XpryDt,StrkPric,OptnTp,SttlmPric\n";
    while (csv.size() < (size_t{2} << 20)) csv += "NIFTY,NIFTY25MARFUT,2025-03-27,,,23010.5\n";
    const std::string zip = test::zip_one("bomb.csv", csv);
    ASSERT_LT(zip.size(), size_t{64} << 10);
    auto refused = read_fno_bhavcopy(zip, size_t{1} << 20);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "the archive entry unpacks to more than 1 MiB");
    EXPECT_TRUE(read_fno_bhavcopy(zip, size_t{4} << 20));
}

// The job is called directly on this thread, so its result is already in the channel when
// try_receive looks. Only the middle address is filled in, the one the bhavcopy is fetched from.
TEST(FnoSettlementPrices, TheJobSendsTheFetchedPrices) {
    test::FakeArchive archive;
    archive.serve_fno(make_date(2024, 3, 29), one_future_file());
    auto [sender, receiver] = make_job_channel<FnoPricesResult>();
    fetch_fno_prices_job({position("NIFTY24APRFUT", SUNDAY_31_MARCH_2024, make_date(2024, 4, 25))},
                         MarketDataAddresses{"", archive.origin(), ""}, sender, RepaintHandle());
    auto sent = receiver.try_receive();
    ASSERT_TRUE(sent);
    ASSERT_EQ(sent->prices.size(), 1u);
    EXPECT_EQ(sent->prices[0].price, dec("22500.5"));
}

}  // namespace
}  // namespace qm
