#include "engine/ledger_matching.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "db/book.h"
#include "engine/engine_test_support.h"
#include "engine/ledger_loading.h"
#include "engine/rebuild_context.h"
#include "support/book_builder.h"
#include "support/must.h"
#include "support/temp_data_folder.h"

namespace qm {
namespace {

using test::LedgerWriter;

const Date DAY = make_date(2024, 12, 10);

std::string day_plus(int days) { return iso_date(add_days(DAY, days)); }

NoteCharge net_line(Segment segment, Paise amount) {
    return NoteCharge{segment, ChargeHead::Net, amount};
}

NoteTrade trade(std::string symbol, char side, int64_t qty, Paise value,
                Segment segment = Segment::Fno) {
    NoteTrade t;
    t.symbol = std::move(symbol);
    t.side = side;
    t.qty = qty;
    t.net_total = value;
    t.segment = segment;
    return t;
}

TradeNote make_note(NoteKind kind, int64_t account, Date date, std::string number,
                    std::vector<NoteCharge> charges, std::vector<NoteTrade> trades = {}) {
    TradeNote note;
    note.broker_label = "ZERODHA AB1234";
    note.note_number = std::move(number);
    note.charges = std::move(charges);
    note.trades = std::move(trades);
    note.broker_account_id = account;
    note.trade_date = date;
    note.kind = kind;
    return note;
}

LedgerMatch must_match(RebuildContext& context, const std::vector<TradeNote>& notes) {
    return test::must(match_ledger_obligations(context, notes), "match");
}

// The claim of a line as a short text: "-" none, "CN", "taken", or
// "settles <note> <ledger net>" with " futures" for the futures pass.
std::string claim_text(const LedgerMatch& match, int64_t line_id) {
    auto it = match.claims.find(line_id);
    if (it == match.claims.end()) return "-";
    if (it->second.is_contract_note_match()) return "CN";
    if (it->second.is_taken()) return "taken";
    const LineClaim::Settlement& s = *it->second.settlement();
    return fmt::format("settles {} {}{}", s.note_number, s.ledger_net, s.futures ? " futures" : "");
}

std::vector<int64_t> line_ids(const LedgerMatch& match) {
    std::vector<int64_t> ids;
    for (const LedgerLine& line : match.lines) ids.push_back(line.line_id);
    return ids;
}

struct BookWithAccount {
    test::TempDataFolder data;
    Book book = test::make_book();
    BrokerAccountIds account = test::add_broker_account(book, "ZERODHA", "AB1234");
    LedgerWriter ledger{book, account.broker_account_id};
    int64_t id() const { return account.broker_account_id; }
};

TEST(LedgerMatching, CostCentresAndFundTransfers) {
    struct Case {
        const char* text;
        std::vector<Segment> segments;
    };
    const Case cases[] = {
        {"NSE-F&O", {Segment::Fno, Segment::Comm}},
        {"nse-fo", {Segment::Fno, Segment::Comm}},
        {"MCX-COMM", {Segment::Comm}},
        {"Equity", {Segment::Cash}},
        {"NSE-CDS", {Segment::Cds}},
        {"STARMF", {Segment::Mf}},
        {"BSE Cash", {}},
        {"", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(segments_of_cost_center(c.text), c.segments);
    }

    EXPECT_TRUE(is_fund_transfer_narration("inter exchange fund transfer to mcx"));
    EXPECT_TRUE(is_fund_transfer_narration("fund transfer from nse to mcx"));
    EXPECT_FALSE(is_fund_transfer_narration("fund transfer"));  // needs the blank after "from"
    EXPECT_FALSE(is_fund_transfer_narration("Inter exchange fund transfer"));  // callers lower-case
    EXPECT_FALSE(is_fund_transfer_narration("funds added via inter exchange fund transfer"));
}

TEST(LedgerMatching, ContractNoteTakesTheSameDayBeforeNearbyDaysWithinFivePaise) {
    // A contract note of 1,234.56 received, against lines (days from the
    // note, amount in paise); the claimed line, or none.
    struct Line {
        int days;
        Paise amount;
    };
    struct Case {
        const char* name;
        std::vector<Line> lines;
        std::optional<size_t> claimed;
    };
    const Case cases[] = {
        {"same day 4 paise off before 2 days later 5 off", {{0, 123460}, {2, 123451}}, 0},
        {"2 days later when no same-day line fits", {{0, 123462}, {2, 123451}}, 1},
        {"4 days before", {{-4, 123456}}, 0},
        {"5 days away never", {{5, 123456}, {-5, 123456}}, std::nullopt},
        {"6 paise off never", {{0, 123462}, {1, 123450}}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BookWithAccount b;
        std::vector<int64_t> ids;
        for (const Line& line : c.lines) {
            ids.push_back(b.ledger.line(day_plus(line.days), "Net settlement for NSE EQ", 0,
                                        line.amount, "NSE-EQ"));
        }
        const std::vector<TradeNote> notes = {make_note(NoteKind::ContractNote, b.id(), DAY, "CN-1",
                                                        {net_line(Segment::Cash, 123456)})};
        test::with_rebuild_context(b.book, [&](RebuildContext& context) {
            const LedgerMatch match = must_match(context, notes);
            for (size_t i = 0; i < ids.size(); ++i) {
                EXPECT_EQ(claim_text(match, ids[i]), c.claimed == i ? "CN" : "-") << i;
            }
            const auto& refs = match.contract_note_refs.at({b.id(), Segment::Cash});
            ASSERT_EQ(refs.size(), 1u);
            EXPECT_EQ(refs[0].settled, c.claimed.has_value());
            EXPECT_TRUE(match.tradebook_refs.empty());
        });
    }

    // One line, two notes of the same net: the note of the line's own day
    // wins over an earlier note two days before it.
    BookWithAccount b;
    const int64_t line = b.ledger.line(day_plus(0), "Net settlement", 0, 123456, "NSE-EQ");
    const std::vector<TradeNote> notes = {
        make_note(NoteKind::ContractNote, b.id(), add_days(DAY, -2), "CN-early",
                  {net_line(Segment::Cash, 123456)}),
        make_note(NoteKind::TbillBid, b.id(), DAY, "bid", {net_line(Segment::Cash, 123456)})};
    test::with_rebuild_context(b.book, [&](RebuildContext& context) {
        const LedgerMatch match = must_match(context, notes);
        EXPECT_EQ(claim_text(match, line), "CN");
        const auto& refs = match.contract_note_refs.at({b.id(), Segment::Cash});
        EXPECT_FALSE(refs[0].settled);
        EXPECT_TRUE(refs[1].settled);
    });
}

TEST(LedgerMatching, SttLineIsSummedWithTheSettlementItNames) {
    struct Case {
        const char* name;
        Paise note_net;
        const char* obligation_claim;
        const char* stt_claim;
    };
    const Case cases[] = {
        {"on the sum", -101000, "CN", "taken"},
        {"alone when the sum does not fit", -100000, "CN", "-"},
        {"neither", -90000, "-", "-"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BookWithAccount b;
        const int64_t stt = b.ledger.line(
            day_plus(0), "Securities  Transaction Tax on NSE F&O for 1234567", 1000, 0, "NSE-F&O");
        // A second STT line of the settlement is not linked.
        const int64_t stt2 = b.ledger.line(
            day_plus(0), "Securities Transaction Tax on NSE F&O for 1234567", 500, 0, "NSE-F&O");
        const int64_t other = b.ledger.line(day_plus(0), "Funds added", 0, 5000, "NSE-F&O");
        const int64_t obligation =
            b.ledger.line(day_plus(0), "Net obligation for F&O  Settlement Number: 1234567", 100000,
                          0, "NSE-F&O");
        const std::vector<TradeNote> notes = {make_note(NoteKind::ContractNote, b.id(), DAY, "CN-1",
                                                        {net_line(Segment::Fno, c.note_net)})};
        test::with_rebuild_context(b.book, [&](RebuildContext& context) {
            const LedgerMatch match = must_match(context, notes);
            EXPECT_EQ(claim_text(match, obligation), c.obligation_claim);
            EXPECT_EQ(claim_text(match, stt), c.stt_claim);
            EXPECT_EQ(claim_text(match, stt2), "-");
            // The settlement is followed by its linked STT line; the other
            // lines keep their places.
            EXPECT_EQ(line_ids(match), (std::vector<int64_t>{stt2, other, obligation, stt}));
        });
    }
}

TEST(LedgerMatching, BillLinesOfOneDayAndCostCentreFormOneGroup) {
    for (const bool stt_first : {false, true}) {
        SCOPED_TRACE(stt_first ? "first bill line has an STT link" : "plain bill lines");
        BookWithAccount b;
        const int64_t first = b.ledger.line(day_plus(0), "Bill Entry for F&O Settlement Number: 77",
                                            300000, 0, "NSE-F&O");
        const int64_t second =
            b.ledger.line(day_plus(0), "Bill entry for F&O part 2", 150000, 0, "NSE-F&O");
        const int64_t third = b.ledger.line(day_plus(0), "SETTNO=77 BILL 3", 50000, 0, "NSE-F&O");
        // Another cost centre makes another group.
        const int64_t elsewhere =
            b.ledger.line(day_plus(0), "Bill entry for MCX", 1000, 0, "MCX-COMM");
        std::optional<int64_t> stt;
        if (stt_first) {
            stt = b.ledger.line(day_plus(0), "Securities Transaction Tax on F&O for 77", 2000, 0,
                                "NSE-F&O");
        }
        // A trade-book note with 10.00 of estimated cost whose net is the
        // group's: -5,000.00, or -4,520.00 when the STT link keeps the last
        // two bill lines apart (the third, no obligation by its text, then
        // settles nothing).
        const Paise net = stt_first ? -452000 : -500000;
        const std::vector<TradeNote> notes = {make_note(
            NoteKind::TradeBook, b.id(), DAY, "Trade book 10-12-2024 FNO",
            {NoteCharge{Segment::Fno, ChargeHead::Brokerage, -1000}, net_line(Segment::Fno, net)},
            {trade("NIFTY24DEC24000CE", 'B', 75, -499000)})};
        test::with_rebuild_context(b.book, [&](RebuildContext& context) {
            const LedgerMatch match = must_match(context, notes);
            if (!stt_first) {
                EXPECT_EQ(line_ids(match), (std::vector<int64_t>{first, second, third, elsewhere}));
                EXPECT_EQ(claim_text(match, first), "settles Trade book 10-12-2024 FNO -500000");
                EXPECT_EQ(claim_text(match, second), "taken");
                EXPECT_EQ(claim_text(match, third), "taken");
            } else {
                EXPECT_EQ(line_ids(match),
                          (std::vector<int64_t>{first, *stt, second, third, elsewhere}));
                // The first line with its STT and the second line are two
                // groups, settling the note together in the sum pass.
                EXPECT_EQ(claim_text(match, first), "settles Trade book 10-12-2024 FNO -452000");
                EXPECT_EQ(claim_text(match, *stt), "taken");
                EXPECT_EQ(claim_text(match, second), "taken");
                EXPECT_EQ(claim_text(match, third), "-");
            }
            EXPECT_EQ(claim_text(match, elsewhere), "-");
        });
    }
}

TEST(LedgerMatching, LineFoldedIntoAFoldedLineStaysALineOfItsOwn) {
    BookWithAccount b;
    const int64_t head = b.ledger.line(day_plus(0), "Bill entry for F&O", 300000, 0, "NSE-F&O");
    const int64_t target = b.ledger.line(day_plus(0), "Bill entry for F&O Settlement Number: 88",
                                         150000, 0, "NSE-F&O");
    const int64_t stt =
        b.ledger.line(day_plus(0), "Securities Transaction Tax on F&O for 88", 2000, 0, "NSE-F&O");
    test::with_rebuild_context(b.book, [&](RebuildContext& context) {
        const LedgerMatch match = must_match(context, {});
        // Every ledger line stays in the list, for the ledger vouchers.
        EXPECT_EQ(line_ids(match), (std::vector<int64_t>{head, target, stt}));
        EXPECT_TRUE(match.claims.empty());
    });
}

// The trade-book note of the Part's example: net -50,000.00, estimated cost
// 120.00, turnover 50,000.00 (tolerance 500.00, ceiling 380.00).
TradeNote example_tradebook_note(int64_t account, Paise net) {
    return make_note(
        NoteKind::TradeBook, account, DAY, "Trade book 10-12-2024 FNO",
        {NoteCharge{Segment::Fno, ChargeHead::Brokerage, -8000},
         NoteCharge{Segment::Fno, ChargeHead::Igst, -4000},
         NoteCharge{Segment::Fno, ChargeHead::Stt, -5000}, net_line(Segment::Fno, net)},
        {trade("NIFTY24DEC24000CE", 'B', 75, -2500000),
         trade("NIFTY24DEC24500CE", 'S', 75, 2500000)});
}

TEST(LedgerMatching, TradeBookNoteTakesTheBestLineInsideItsTolerance) {
    BookWithAccount b;
    // Listed first, nearer in amount, but 130.00 below -cost: outside.
    const int64_t short_line =
        b.ledger.line(day_plus(0), "Net obligation F&O", 4987000, 0, "NSE-F&O");
    const int64_t long_line =
        b.ledger.line(day_plus(0), "Net obligation F&O B", 5015000, 0, "NSE-F&O");
    // Outside the allowance altogether.
    const int64_t far_line =
        b.ledger.line(day_plus(1), "Net obligation F&O C", 5200000, 0, "NSE-F&O");
    const std::vector<TradeNote> notes = {example_tradebook_note(b.id(), -5000000)};
    test::with_rebuild_context(b.book, [&](RebuildContext& context) {
        const LedgerMatch match = must_match(context, notes);
        const NoteSettlementRef& ref = match.tradebook_refs.at({b.id(), Segment::Fno}).at(0);
        EXPECT_EQ(ref.cost, 12000);
        EXPECT_EQ(ref.ceiling, 38000);
        EXPECT_TRUE(ref.settled);
        EXPECT_EQ(claim_text(match, long_line), "settles Trade book 10-12-2024 FNO -5015000");
        EXPECT_EQ(claim_text(match, short_line), "-");
        EXPECT_EQ(claim_text(match, far_line), "-");
        const LineClaim::Settlement& s = *match.claims.at(long_line).settlement();
        EXPECT_EQ(s.expected_net, -5000000);
        EXPECT_EQ(s.trade_date, DAY);
        EXPECT_EQ(s.segment, Segment::Fno);
        EXPECT_FALSE(s.futures);
    });
}

TEST(LedgerMatching, SameDayLinesSettleANoteTogetherInTheSumPass) {
    BookWithAccount b;
    const int64_t a = b.ledger.line(day_plus(0), "Net obligation F&O 1", 300000, 0, "NSE-F&O");
    const int64_t c = b.ledger.line(day_plus(0), "Net obligation F&O 2", 200000, 0, "NSE-F&O");
    // Another day's line is no part of the sum.
    const int64_t other = b.ledger.line(day_plus(1), "Net obligation F&O 3", 1000, 0, "NSE-F&O");
    const std::vector<TradeNote> notes = {
        make_note(NoteKind::TradeBook, b.id(), DAY, "TB", {net_line(Segment::Fno, -501000)},
                  {trade("NIFTY24DEC24000CE", 'B', 75, -501000)})};
    test::with_rebuild_context(b.book, [&](RebuildContext& context) {
        const LedgerMatch match = must_match(context, notes);
        EXPECT_EQ(claim_text(match, a), "settles TB -500000");
        EXPECT_EQ(claim_text(match, c), "taken");
        EXPECT_EQ(claim_text(match, other), "-");
    });
}

TEST(LedgerMatching, FuturesPassClaimsALoneDerivativeLineAfterAnOpenFuturesDay) {
    struct Case {
        const char* name;
        int days_before;  // the previous note day
        bool flat;        // that day's futures closed again
        bool claimed;
    };
    const Case cases[] = {
        {"open 20 days before", 20, false, true},
        {"open 100 days before", 100, false, true},
        {"open 101 days before", 101, false, false},
        {"flat 20 days before", 20, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BookWithAccount b;
        const int64_t line = b.ledger.line(day_plus(0), "Net obligation F&O", 0, 987654, "NSE-F&O");
        std::vector<NoteTrade> earlier = {trade("NIFTY24DECFUT", 'B', 75, -18000000)};
        if (c.flat) earlier.push_back(trade("NIFTY24DECFUT", 'S', 75, 18100000));
        const std::vector<TradeNote> notes = {
            make_note(NoteKind::TradeBook, b.id(), DAY, "TB today",
                      {net_line(Segment::Fno, -20000)},
                      {trade("NIFTY24DEC24000CE", 'B', 75, -20000)}),
            make_note(NoteKind::ContractNote, b.id(), add_days(DAY, -c.days_before), "CN earlier",
                      {}, earlier),
        };
        test::with_rebuild_context(b.book, [&](RebuildContext& context) {
            const LedgerMatch match = must_match(context, notes);
            EXPECT_EQ(claim_text(match, line), c.claimed ? "settles TB today 987654 futures" : "-");
            EXPECT_EQ(match.futures_accounts, (std::set<int64_t>{b.id()}));
            const std::vector<std::pair<Date, bool>> flags = {
                {add_days(DAY, -c.days_before), !c.flat}, {DAY, !c.flat && c.days_before <= 100}};
            EXPECT_EQ(match.futures_position_flags.at(b.id()), flags);
            EXPECT_EQ(match.note_days,
                      (std::set<std::pair<int64_t, Date>>{{b.id(), add_days(DAY, -c.days_before)},
                                                          {b.id(), DAY}}));
        });
    }
}

TEST(LedgerMatching, MutualFundNotesAndZeroNetsMakeNoReference) {
    const std::vector<TradeNote> notes = {
        make_note(NoteKind::MutualFunds, 1, DAY, "MF", {net_line(Segment::Mf, -100000)}),
        make_note(NoteKind::OffMarket, 1, DAY, "X",
                  {net_line(Segment::Cash, 500), net_line(Segment::Cash, -500)}),
        make_note(NoteKind::TradeBook, 1, DAY, "TB",
                  {NoteCharge{Segment::Cash, ChargeHead::Brokerage, -2000}})};
    BookWithAccount b;
    test::with_rebuild_context(b.book, [&](RebuildContext& context) {
        const LedgerMatch match = must_match(context, notes);
        EXPECT_TRUE(match.contract_note_refs.empty());
        EXPECT_TRUE(match.tradebook_refs.empty());
    });
}

// A book of two accounts exercising every pass, with a treasury-bill line
// the ledger loaders set apart.
struct MixedBook : BookWithAccount {
    BrokerAccountIds second = test::add_broker_account(book, "FYERS", "XY9876");
    LedgerWriter second_ledger{book, second.broker_account_id};
    int64_t tbill = 0;
    std::vector<TradeNote> notes;

    MixedBook() {
        ledger.line(day_plus(0), "Net settlement for NSE EQ", 0, 123456, "NSE-EQ");
        ledger.line(day_plus(0), "Net obligation F&O 1", 300000, 0, "NSE-F&O");
        ledger.line(day_plus(0), "Net obligation F&O 2", 200000, 0, "NSE-F&O");
        ledger.line(day_plus(1), "Net obligation MCX", 50000, 0, "MCX-COMM");
        tbill = ledger.line(day_plus(1), "T-Bill 91D050625 bid", 9900000, 0, "NSE-EQ");
        second_ledger.line(day_plus(0), "Book voucher", 5015000, 0, "NSE-F&O", "Book Voucher");
        second_ledger.line(day_plus(2), "Net obligation F&O", 4987000, 0, "NSE-F&O");
        notes = {
            make_note(NoteKind::ContractNote, id(), DAY, "CN-1", {net_line(Segment::Cash, 123456)}),
            make_note(NoteKind::TradeBook, id(), DAY, "TB-1", {net_line(Segment::Fno, -501000)},
                      {trade("NIFTY24DECFUT", 'B', 75, -501000)}),
            make_note(NoteKind::TradeBook, id(), add_days(DAY, 1), "TB-2",
                      {net_line(Segment::Comm, -40000)},
                      {trade("CRUDEOIL24DECFUT", 'B', 1, -40000)}),
            example_tradebook_note(second.broker_account_id, -5000000),
        };
    }
};

TEST(LedgerMatching, TwoRunsGiveEqualResultsAndWriteNothing) {
    MixedBook b;
    const test::BookSnapshot before = test::snapshot_books(b.book);
    test::with_rebuild_context(b.book, [&](RebuildContext& context) {
        ASSERT_TRUE(load_ledger_lines(context));
        ASSERT_TRUE(context.gsec_line_ids.contains(b.tbill));
        const LedgerMatch first = must_match(context, b.notes);
        const LedgerMatch second = must_match(context, b.notes);
        EXPECT_EQ(first, second);
        EXPECT_EQ(first.lines.size(), 6u);  // the treasury-bill line is left out
        EXPECT_FALSE(first.claims.contains(b.tbill));
        EXPECT_EQ(first.claims.size(), 5u);
    });
    EXPECT_EQ(test::snapshot_books(b.book), before);
}

TEST(LedgerMatching, RowsThatDoNotReadArePassedOverButDatabaseErrorsEndTheMatch) {
    for (const std::string_view extra : {test::UNREADABLE_LEDGER_ROW, test::FAILING_LEDGER_ROW}) {
        BookWithAccount b;
        ASSERT_EQ(b.id(), 1);
        const int64_t good = b.ledger.line("2025-03-03", "Net settlement", 0, 100, "NSE-EQ");
        test::shadow_ledger(b.book, std::string(extra));
        test::with_rebuild_context(b.book, [&](RebuildContext& context) {
            auto match = match_ledger_obligations(context, {});
            if (extra == test::FAILING_LEDGER_ROW) {
                ASSERT_FALSE(match);
                EXPECT_EQ(match.error(), "integer overflow");
            } else {
                ASSERT_TRUE(match) << match.error();
                EXPECT_EQ(line_ids(*match), std::vector<int64_t>{good});
            }
        });
    }
}

}  // namespace
}  // namespace qm
