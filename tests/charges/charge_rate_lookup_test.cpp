/*
 * Checks how a charge row is chosen for a trade, how a trade's value in paise is worked out, and
 * how the mutual fund and GST rows are stepped through. The lookup tests use the built-in table or
 * small lists made by rate_row. A row must have the wanted head and be in force; among those that
 * fit, the highest match score wins. The expected scores add up from broker 64, segment 32,
 * product 8, exchange 2 and side 1, so a named broker outweighs all other fields together (43).
 */
#include "charges/charge_rate_lookup.h"

#include <gtest/gtest.h>

#include <vector>

namespace qm {
namespace {

// 1-based row number of a pointer into the built-in table, 0 for none.
size_t builtin_row(const ChargeRate* rate) {
    // The subtraction below is defined only for a pointer into this same vector, so the helper
    // relies on parse_charge_rate_csv() returning the very table that was searched.
    const std::vector<ChargeRate>& rates = parse_charge_rate_csv();
    return rate == nullptr ? 0 : static_cast<size_t>(rate - rates.data()) + 1;
}

// Sets the five fields that are matched, plus head and date; whatever else the row holds keeps its
// default.
ChargeRate rate_row(std::string broker, std::string segment, std::string product,
                    std::string exchange, std::string side, Date effective_from,
                    std::string head = "STT") {
    ChargeRate rate;
    rate.broker = std::move(broker);
    rate.segment = std::move(segment);
    rate.product = std::move(product);
    rate.exchange = std::move(exchange);
    rate.side = std::move(side);
    rate.head = std::move(head);
    rate.effective_from = effective_from;
    return rate;
}

TEST(ChargeRateLookup, BuiltinTablePicksTheExpectedRow) {
    struct Case {
        const char* name;
        const char* head;
        const char* broker;
        Date date;
        std::optional<Segment> segment;
        const char* exchange;
        const char* product;
        char side;
        size_t row;  // 0 = none
        // Compared only when a row is found. The 0 of the GST case is a real score, that of a row
        // made of wildcards, while the 0 beside row 0 is not read.
        int score;
    };
    // Row 12 scores 32 for the segment, 8 for the product and 1 for the side, which is 41. Row 62
    // names the broker as well, but no side or exchange: 64 + 32 + 8 = 104. Broker codes match in
    // any letter case, the head only as written. A trade without a segment cannot match a row that
    // names one, so GST is found and STT is not.
    const Case cases[] = {
        // Rows 10 and 11 score the same 41 but are older.
        {"intraday sale STT", "STT", "ZERODHA", make_date(2024, 12, 2), Segment::Cash, "NSE",
         "INTRA", 'S', 12, 41},
        {"intraday sale brokerage", "BROKERAGE", "ZERODHA", make_date(2024, 12, 2), Segment::Cash,
         "NSE", "INTRA", 'S', 62, 104},
        {"broker code in lower case", "BROKERAGE", "zerodha", make_date(2024, 12, 2), Segment::Cash,
         "NSE", "INTRA", 'S', 62, 104},
        {"head in lower case", "stt", "ZERODHA", make_date(2024, 12, 2), Segment::Cash, "NSE",
         "INTRA", 'S', 0, 0},
        // Row 9 (ETF, S: 41) beats row 7 (DEL serving ETF: 36).
        {"ETF sale", "STT", "FYERS", make_date(2024, 1, 10), Segment::Cash, "NSE", "ETF", 'S', 9,
         41},
        {"ETF purchase before the ETF rows", "STT", "FYERS", make_date(2013, 5, 31), Segment::Cash,
         "NSE", "ETF", 'B', 7, 36},
        {"ETF purchase after them", "STT", "FYERS", make_date(2013, 6, 1), Segment::Cash, "NSE",
         "ETF", 'B', 8, 41},
        {"row effective on the trade date", "EXCH", "DHAN", make_date(2024, 10, 1), Segment::Fno,
         "NSE", "OPT", 'B', 58, 42},
        {"day before it", "EXCH", "DHAN", make_date(2024, 9, 30), Segment::Fno, "NSE", "OPT", 'B',
         57, 42},
        {"BSE equity", "EXCH", "DHAN", make_date(2025, 1, 6), Segment::Cash, "BSE", "DEL", 'S', 51,
         34},
        {"no exchange row for MCX options", "EXCH", "ZERODHA", make_date(2025, 1, 6), Segment::Comm,
         "MCX", "OPT", 'S', 0, 0},
        {"GST applies without a segment", "GST", "ZERODHA", make_date(2024, 1, 1), std::nullopt,
         "NSE", "DEL", 'B', 1, 0},
        {"STT needs a segment", "STT", "ZERODHA", make_date(2024, 1, 1), std::nullopt, "NSE", "DEL",
         'S', 0, 0},
        {"later broker row", "BROKERAGE", "ANGELONE", make_date(2024, 11, 1), Segment::Cash, "BSE",
         "DEL", 'B', 84, 104},
        {"earlier broker row", "BROKERAGE", "ANGELONE", make_date(2024, 10, 31), Segment::Cash,
         "BSE", "DEL", 'B', 83, 104},
        {"before every row", "SEBI", "ZERODHA", make_date(2019, 1, 1), Segment::Cash, "NSE", "DEL",
         'B', 0, 0},
    };
    const std::vector<ChargeRate>& rates = parse_charge_rate_csv();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ChargeRate* found = find_charge_rate(rates, c.head, c.broker, c.date, c.segment,
                                                   c.exchange, c.product, c.side);
        EXPECT_EQ(builtin_row(found), c.row);
        // The score function takes the row by reference, so a null result must not reach it.
        if (found != nullptr) {
            EXPECT_EQ(
                charge_rate_match_score(*found, c.broker, c.segment, c.exchange, c.product, c.side),
                c.score);
        }
    }
}

TEST(ChargeRateLookup, ScoresEachFieldAndRejectsMismatches) {
    const Date d = make_date(2020, 1, 1);
    struct Case {
        ChargeRate rate;
        // No value means the row does not fit at all; 0 means it fits by wildcards alone and can
        // still be chosen.
        std::optional<int> score;
    };
    // The second row names every field and gets 64 + 32 + 8 + 2 + 1 = 107 in spite of its lower
    // case. One mismatched field rejects the row whatever the others say. An empty side or a
    // two-letter one such as BS is a mismatch too, not a wildcard.
    const Case cases[] = {
        {rate_row("*", "*", "*", "*", "*", d), 0},
        {rate_row("zerodha", "cash", "intra", "nse", "s", d), 107},
        {rate_row("*", "*", "INTRA", "*", "*", d), 8},
        {rate_row("*", "*", "*", "*", "S", d), 1},
        {rate_row("*", "*", "*", "NSE", "*", d), 2},
        {rate_row("FYERS", "*", "*", "*", "*", d), std::nullopt},
        {rate_row("*", "FNO", "*", "*", "*", d), std::nullopt},
        {rate_row("*", "*", "DEL", "*", "*", d), std::nullopt},
        {rate_row("*", "*", "*", "BSE", "*", d), std::nullopt},
        {rate_row("*", "*", "*", "*", "B", d), std::nullopt},
        {rate_row("*", "*", "*", "*", "BS", d), std::nullopt},
        {rate_row("*", "*", "*", "*", "", d), std::nullopt},
        {rate_row(" *", "*", "*", "*", "*", d), std::nullopt},  // only "*" itself is a wildcard
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate.broker + "|" + c.rate.segment + "|" + c.rate.product + "|" +
                     c.rate.exchange + "|" + c.rate.side);
        EXPECT_EQ(charge_rate_match_score(c.rate, "ZERODHA", Segment::Cash, "NSE", "INTRA", 'S'),
                  c.score);
    }

    // A delivery row serves exchange-traded fund units at half the weight,
    // but only when it is written exactly DEL.
    EXPECT_EQ(charge_rate_match_score(rate_row("*", "*", "DEL", "*", "*", d), "Z", Segment::Cash,
                                      "NSE", "ETF", 'S'),
              4);
    // Refused for ETF, although the next check shows the same text fitting a DEL trade for the
    // full 8: the general product comparison ignores case, the ETF fallback does not.
    EXPECT_EQ(charge_rate_match_score(rate_row("*", "*", "del", "*", "*", d), "Z", Segment::Cash,
                                      "NSE", "ETF", 'S'),
              std::nullopt);
    EXPECT_EQ(charge_rate_match_score(rate_row("*", "*", "del", "*", "*", d), "Z", Segment::Cash,
                                      "NSE", "DEL", 'S'),
              8);
}

TEST(ChargeRateLookup, TiesGoToTheLaterDateThenTheLaterRow) {
    // Rows 0 to 3 all score 32, so only date and position can separate them. Their dates are not
    // in list order, so simply taking the first or the last match would fail below.
    const std::vector<ChargeRate> rates = {
        rate_row("*", "CASH", "*", "*", "*", make_date(2021, 1, 1)),  // 0
        rate_row("*", "CASH", "*", "*", "*", make_date(2022, 1, 1)),  // 1: later date
        rate_row("*", "CASH", "*", "*", "*", make_date(2020, 1, 1)),  // 2: older, later in list
        rate_row("*", "CASH", "*", "*", "*", make_date(2022, 1, 1)),  // 3: same date, later
        rate_row("ZERODHA", "CASH", "*", "*", "*", make_date(2023, 6, 1)),    // 4: better, future
        rate_row("*", "CASH", "*", "*", "*", make_date(2021, 1, 1), "EXCH"),  // 5: other head
    };
    // Gives the position in the list, with -1 for none because 0 is a valid position.
    auto pick = [&](Date date) -> long {
        const ChargeRate* r =
            find_charge_rate(rates, "STT", "ZERODHA", date, Segment::Cash, "NSE", "DEL", 'B');
        return r == nullptr ? -1 : r - rates.data();
    };
    EXPECT_EQ(pick(make_date(2019, 12, 31)), -1);
    EXPECT_EQ(pick(make_date(2020, 6, 1)), 2);
    // Rows 0 and 2 are both in force and tie at 32; row 0 wins by its later date although row 2
    // stands further down.
    EXPECT_EQ(pick(make_date(2021, 6, 1)), 0);
    // Rows 1 and 3 start on this very day with equal scores, so position decides.
    EXPECT_EQ(pick(make_date(2022, 1, 1)), 3);
    EXPECT_EQ(pick(make_date(2023, 5, 31)), 3);  // the better row is not yet in force
    EXPECT_EQ(pick(make_date(2023, 6, 1)), 4);
}

TEST(ChargeRateLookup, TradeValueIsRoundedOnceAndSignedBySide) {
    struct Case {
        const char* price;
        int64_t qty;
        std::optional<Segment> segment;
        char side;
        Paise value;
    };
    // The sign follows the cash: a purchase is negative, a sale positive. Mutual fund quantities
    // are in thousandths of a unit, the others here in whole units, also when the segment is
    // absent. The first case is 3018.51 paise, rounded to 3019.
    const Case cases[] = {
        // 1500 thousandths at 20.1234 = 30.1851 rupees.
        {"20.1234", 1500, Segment::Mf, 'B', -3019},
        {"20.1234", 1500, Segment::Mf, 'S', 3019},
        {"101.5", 10, Segment::Cash, 'S', 101500},
        {"101.5", 10, Segment::Cash, 'B', -101500},
        // Halves go away from zero on both sides.
        {"0.125", 1, Segment::Fno, 'S', 13},
        {"0.125", 1, Segment::Fno, 'B', -13},
        // Rounding happens once: 3 x 0.3333 = 0.9999 rupees, not 3 x 33 paise.
        {"0.3333", 3, std::nullopt, 'S', 100},
        {"0", 100, Segment::Cash, 'B', 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.price);
        EXPECT_EQ(trade_value_paise(*Decimal::parse(c.price), c.qty, c.segment, c.side), c.value);
    }
}

TEST(ChargeRateLookup, TradeValueLineCopiesTheTradeAndCarriesItsValue) {
    TradebookTrade trade;
    trade.symbol = "LIQUIDFUND";
    trade.isin = "INF000000001";
    trade.exec_time = "10:15:00";
    trade.qty = 1500;
    trade.price = *Decimal::parse("20.1234");
    trade.side = 'B';
    trade.segment = Segment::Mf;
    const NoteTrade line = build_trade_value_line(trade, *Decimal::parse("2.50"));
    EXPECT_EQ(line.symbol, "LIQUIDFUND");
    EXPECT_EQ(line.isin, "INF000000001");
    EXPECT_EQ(line.trade_time, "10:15:00");
    EXPECT_EQ(line.qty, 1500);
    EXPECT_EQ(line.side, 'B');
    EXPECT_EQ(line.segment, Segment::Mf);
    EXPECT_EQ(line.brokerage.to_string(), "2.50");
    // The brokerage of 2.50 is carried beside the total, not taken into it; with it the amount
    // would be -3269.
    EXPECT_EQ(line.net_total, -3019);
}

TEST(ChargeRateLookup, CursorYieldsMutualFundAndGstRowsInOrder) {
    const std::vector<ChargeRate>& rates = parse_charge_rate_csv();
    ChargeRateCursor cursor{rates};
    std::vector<std::string> seen;
    while (auto rate = next_mf_or_gst_rate(cursor))
        seen.push_back(rate->head + "/" + rate->segment);
    EXPECT_EQ(seen, (std::vector<std::string>{"GST/*", "STAMP/MF"}));
    // A finished cursor stays finished: asking again gives no value and does not start over.
    EXPECT_FALSE(next_mf_or_gst_rate(cursor).has_value());

    // Exact texts only: "mf" and "gst" are other rows.
    const std::vector<ChargeRate> mixed = {
        rate_row("*", "mf", "*", "*", "*", make_date(2020, 1, 1)),
        rate_row("*", "MF", "*", "*", "*", make_date(2020, 1, 1), "EXCH"),
        rate_row("*", "*", "*", "*", "*", make_date(2020, 1, 1), "gst"),
        rate_row("*", "CASH", "*", "*", "*", make_date(2020, 1, 1), "GST"),
    };
    ChargeRateCursor second{mixed};
    std::vector<std::string> heads;
    while (auto rate = next_mf_or_gst_rate(second)) heads.push_back(rate->head);
    // One condition is enough: EXCH qualifies by its segment MF, and GST by its head although its
    // segment is CASH.
    EXPECT_EQ(heads, (std::vector<std::string>{"EXCH", "GST"}));
}

}  // namespace
}  // namespace qm
