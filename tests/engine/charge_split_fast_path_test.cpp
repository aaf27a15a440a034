// The charge split with its per-part shares in fixed arrays and its
// statutory rates parsed once, against the ordered maps, decimal shares and
// rates parsed at every weight it used before (the reference kept with the
// round trips' old stages), over generated notes: cash days squared off in
// part, derivative and fund trades, every head of charge, brokerages with
// long fractions.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "engine/charge_split.h"
#include "engine/fifo_lots.h"
#include "perf/split_and_trips_before.h"

namespace qm {
namespace {

std::string fill_text(const TripFill& f) {
    return fmt::format("{}|{}|{}|{}|{}|{}|{}|{}|{}|{}|{}|{}|{}|{}|{}", f.broker, f.time, f.symbol,
                       f.isin, f.ref_id, f.ref_source, f.broker_account_id, f.qty, f.value,
                       f.charges, f.intraday_charges, f.side, iso_date(f.date), f.off_market,
                       f.segment ? segment_code(*f.segment) : "-");
}

TEST(FastPathsEqual, ChargeSplitSharesAsTheMapsShared) {
    std::mt19937_64 random(4242);
    const std::string isins[] = {"INE009A01021", "INF204KB14I2", "", "IN0020230085"};
    const std::string symbols[] = {"INFY", "NIFTYBEES", "SBIN", "364D110925", "NIFTY24JUNFUT"};
    const Segment segments[] = {Segment::Cash, Segment::Cash, Segment::Fno, Segment::Mf};
    const NoteKind kinds[] = {NoteKind::ContractNote, NoteKind::TradeBook, NoteKind::OffMarket,
                              NoteKind::MutualFunds};
    std::vector<TradeNote> notes(400);
    for (size_t n = 0; n < notes.size(); ++n) {
        TradeNote& note = notes[n];
        note.broker_label = "ZERODHA AB1234";
        note.broker_account_id = 1 + static_cast<int64_t>(n % 2);
        note.source_id = static_cast<int64_t>(n);
        note.kind = kinds[random() % 4];
        note.trade_date = add_days(make_date(2024, 4, 1), static_cast<int>(n / 3));
        const size_t trades = random() % 12;
        for (size_t t = 0; t < trades; ++t) {
            NoteTrade trade;
            const size_t pick = random() % 4;
            trade.isin = isins[pick];
            trade.symbol = symbols[random() % 5];
            trade.trade_time = fmt::format("10:{:02}:00", t);
            trade.qty = 1 + static_cast<int64_t>(random() % 300);
            trade.side = random() % 2 == 0 ? 'B' : 'S';
            trade.segment = segments[random() % 4];
            const Paise value = 1 + static_cast<Paise>(random() % 50'000'000);
            trade.net_total = trade.side == 'B' ? -value : value;
            // Brokerage as the estimate leaves it: a rate of the value, at
            // times of a part squared off the same day.
            trade.brokerage =
                rupees_of(value)
                    .checked_mul(*Decimal::parse("0.0003"))
                    .value()
                    .checked_mul(Decimal::from_int(1 + static_cast<int64_t>(random() % 7)))
                    .value()
                    .checked_div(Decimal::from_int(1 + static_cast<int64_t>(random() % 9)))
                    .value();
            note.trades.push_back(trade);
        }
        const size_t charges = random() % 14;
        for (size_t c = 0; c < charges; ++c) {
            note.charges.push_back(NoteCharge{
                segments[random() % 4], static_cast<ChargeHead>(random() % 13),
                -static_cast<Paise>(random() % 5'000'000) + (random() % 10 == 0 ? 700 : 0)});
        }
    }
    std::vector<std::string> wanted;
    std::vector<std::string> got;
    for (const TripFill& f : before::old_split_note_charges(notes))
        wanted.push_back(fill_text(f));
    for (const TripFill& f : split_note_charges(notes)) got.push_back(fill_text(f));
    EXPECT_GT(wanted.size(), 1500u);
    EXPECT_EQ(got, wanted);
}

}  // namespace
}  // namespace qm
