/*
 * Checks how the amounts of an obligation table are shared out over segments, and how a note's
 * charges are then tested against its net and its trades. A row with one amount per column and a
 * total is split directly. A shorter row goes to the single choice of columns that covers the
 * traded segments, or waits as a pending total until a trial placement balances each candidate
 * segment. Fixed tables pin these rules, and a plain second implementation is compared with the
 * real split on random tables. Amounts are whole paise.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "brokers/zerodha/obligation.h"
#include "import/contract_note.h"

namespace qm {
namespace {

constexpr Segment CASH = Segment::Cash;
constexpr Segment FNO = Segment::Fno;
constexpr Segment COMM = Segment::Comm;
constexpr Segment CDS = Segment::Cds;
// A column whose heading was not recognised. It still counts as a column, so the amounts after it
// stay lined up.
const SegmentColumn UNKNOWN = std::nullopt;

// Must match the warning of the split word for word: the fixed cases compare it, and the random
// test searches for it to tell the two outcomes apart.
constexpr const char* UNPLACED =
    "could not work out which segment some charges belong to; assigned to the first segment";

using Charges = std::vector<ContractNoteCharge>;
using Warnings = std::vector<std::string>;

TEST(ZerodhaNotes, ObligationAmountsNeedAFullStop) {
    // The full stop is what marks an amount. In the second line "9%" and "0" have none, "1.2.3"
    // has two and "x.y" has no digits, so 1,234.56 and (18.00) remain, as 123456 and -1800.
    EXPECT_EQ(read_obligation_amounts(" 2.50 (0.50) 2.00"), (std::vector<Paise>{250, -50, 200}));
    EXPECT_EQ(read_obligation_amounts("CGST 9% 0 1,234.56 1.2.3 x.y (18.00)"),
              (std::vector<Paise>{123456, -1800}));
}

TEST(ZerodhaNotes, SegmentChoicesInColumnOrder) {
    // The four known columns form six pairs. CASH with COMM arises twice, from the first and from
    // the second CASH column, and is kept once, which leaves five.
    const std::vector<SegmentColumn> cols = {CASH, UNKNOWN, FNO, CASH, COMM};
    EXPECT_EQ(enumerate_segment_choices(cols, 2, {}),
              (std::vector<std::vector<Segment>>{
                  {CASH, FNO}, {CASH, CASH}, {CASH, COMM}, {FNO, CASH}, {FNO, COMM}}));
    EXPECT_EQ(enumerate_segment_choices(cols, 2, {CASH, COMM}),
              (std::vector<std::vector<Segment>>{{CASH, CASH}, {CASH, COMM}}));
    // Five segments cannot be chosen from four known columns, so the answer is empty.
    EXPECT_TRUE(enumerate_segment_choices(cols, 5, {}).empty());
    bool truncated = false;
    // Single columns give three different choices, CASH, FNO and COMM. The limit of two cuts the
    // list, and the flag tells the caller that it is incomplete.
    EXPECT_EQ(enumerate_segment_choices(cols, 1, {}, 2, &truncated).size(), 2u);
    EXPECT_TRUE(truncated);
}

// One table and the split expected from it. Charges and warnings are compared as vectors, so their
// order counts: directly split rows come first, in row order, and pending ones follow.
struct SplitCase {
    const char* name;
    std::vector<SegmentColumn> columns;
    std::vector<ObligationRow> rows;
    std::vector<Segment> trade_segments;
    Charges charges;
    Warnings warnings;
};

TEST(ZerodhaNotes, ChargeSplit) {
    using H = ChargeHead;
    // In the 2 paise case -100 - 200 is -300 against a printed -302, so the parts are not trusted
    // and only the last figure is kept. In the balancing case, trial 0 puts both pending rows on
    // CASH and fails; trial 1 moves the first of them, the brokerage, to FNO and balances both
    // segments. When no trial balances, the rows split directly keep their places and only the
    // pending ones go to the first segment.
    const std::vector<SplitCase> cases = {
        {"full row: columns in order, the total dropped",
         {CASH, FNO},
         {{H::Stt, {-25, -40, -65}}},
         {CASH, FNO},
         {{CASH, H::Stt, -25}, {FNO, H::Stt, -40}},
         {}},
        {"full row: a zero column gives no charge",
         {CASH, FNO},
         {{H::Stt, {-25, 0, -25}}},
         {CASH, FNO},
         {{CASH, H::Stt, -25}},
         {}},
        {"full row: an unrecognised column",
         {CASH, UNKNOWN},
         {{H::Stt, {-25, -40, -65}}},
         {CASH},
         {{CASH, H::Stt, -25}},
         {"STT in unknown segment column"}},
        {"short row: the only choice holding the trade segment",
         {CASH, FNO, COMM},
         {{H::Brokerage, {-2000, -2000}}},
         {FNO},
         {{FNO, H::Brokerage, -2000}},
         {}},
        {"short row: one candidate takes the pending total without a warning",
         {CASH, FNO},
         {{H::Brokerage, {-2000}}},
         {CASH},
         {{CASH, H::Brokerage, -2000}},
         {}},
        {"short row whose figures miss their total by 2 paise is pending",
         {CASH, FNO, COMM},
         {{H::Exch, {-100, -200, -302}}},
         {FNO},
         {{FNO, H::Exch, -302}},
         {}},
        {"short row of two columns and its total",
         {CASH, FNO, COMM},
         {{H::Exch, {-100, -200, -300}}},
         {CASH, FNO},
         {{CASH, H::Exch, -100}, {FNO, H::Exch, -200}},
         {}},
        {"rows without amounts are ignored", {CASH}, {{H::Cgst, {}}}, {CASH}, {}, {}},
        // CASH balances at +50 and FNO at +2000 from the full rows; the
        // brokerage (FNO only) and the STT (CASH only) are pending.
        {"pending rows placed by the first balancing trial",
         {CASH, FNO},
         {{H::Payin, {-50000, -100000, -150000}},
          {H::Brokerage, {-2000, -2000}},
          {H::Exch, {-50, -100, -150}},
          {H::Stt, {-50, -50}},
          {H::Net, {-50100, -102100, -152200}}},
         {CASH, FNO},
         {{CASH, H::Payin, -50000},
          {FNO, H::Payin, -100000},
          {CASH, H::Exch, -50},
          {FNO, H::Exch, -100},
          {CASH, H::Net, -50100},
          {FNO, H::Net, -102100},
          {FNO, H::Brokerage, -2000},
          {CASH, H::Stt, -50}},
         {}},
        {"totals that no placement balances go to the first segment",
         {CASH, FNO},
         {{H::Payin, {-150000}}, {H::Brokerage, {-1000, -2000, -3000}}, {H::Net, {-153000}}},
         {CASH, FNO},
         {{CASH, H::Brokerage, -1000},
          {FNO, H::Brokerage, -2000},
          {CASH, H::Payin, -150000},
          {CASH, H::Net, -153000}},
         {UNPLACED}},
        {"no trades: candidates are the known columns",
         {UNKNOWN, FNO, FNO, CASH},
         {{H::Payin, {-1000}}, {H::Net, {-1000}}},
         {},
         {{FNO, H::Payin, -1000}, {FNO, H::Net, -1000}},
         {}},
        {"no trades and no known column: kept under the first segment",
         {UNKNOWN},
         {{H::Payin, {-1000}}},
         {},
         {{CASH, H::Payin, -1000}},
         {UNPLACED}},
    };
    for (const SplitCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The split appends to this list, so each case starts with a fresh one.
        Warnings warnings;
        EXPECT_EQ(split_zerodha_charges_by_segment(c.columns, c.rows, c.trade_segments, warnings),
                  c.charges);
        EXPECT_EQ(warnings, c.warnings);
    }
}

TEST(ZerodhaNotes, ChargesBeyondTheTrialsAreKept) {
    // Twelve pending rows balance FNO; a thirteenth is not lost.
    std::vector<ObligationRow> rows;
    // Each row holds a single amount, which makes it pending. The net and the eleven rows of -100
    // fill the twelve places in the trials, and with all of them on FNO the sums agree at -1100.
    rows.push_back({ChargeHead::Net, {-1100}});
    for (int i = 0; i < 11; ++i) rows.push_back({ChargeHead::Other, {-100}});
    rows.push_back({ChargeHead::Stamp, {-7}});
    Warnings warnings;
    // The traded segments are the candidates even when the table has no such column, as with CDS
    // here. FNO comes first, so the leftover row lands there.
    const Charges charges =
        split_zerodha_charges_by_segment({CASH, FNO}, rows, {FNO, CDS}, warnings);
    ASSERT_EQ(charges.size(), 13u);
    EXPECT_EQ(charges.back(), (ContractNoteCharge{FNO, ChargeHead::Stamp, -7}));
    // The twelve rows balance, yet the warning is given, because the thirteenth was assigned
    // without a trial.
    EXPECT_EQ(warnings, Warnings{UNPLACED});
}

// The split as written out plainly: every column combination walked and
// every trial tried in order. The real split must agree with it.
struct Reference {
    // Walks the columns depth first and adds to out each distinct run of k segments. Going on from
    // j + 1 uses a column at most once and keeps column order. The prefix is restored after each
    // step, so callers pass it in empty and get it back empty.
    static void walk(const std::vector<SegmentColumn>& cols, size_t start, size_t k,
                     const std::vector<Segment>& trade, std::vector<Segment>& prefix,
                     std::vector<std::vector<Segment>>& out) {
        if (prefix.size() == k) {
            // Two columns can share a segment and give equal choices. Keeping both would make a
            // clear choice look ambiguous to split, which acts only when exactly one is left.
            if (std::find(out.begin(), out.end(), prefix) == out.end()) out.push_back(prefix);
            return;
        }
        for (size_t j = start; j < cols.size(); ++j) {
            // An unrecognised column can never take an amount of a short row. An empty trade list
            // means that no segment is filtered out.
            if (!cols[j]) continue;
            if (!trade.empty() && std::find(trade.begin(), trade.end(), *cols[j]) == trade.end())
                continue;
            prefix.push_back(*cols[j]);
            walk(cols, j + 1, k, trade, prefix, out);
            prefix.pop_back();
        }
    }

    // Splits what it can row by row, collects the other totals as pending, then places those
    // together. It needs at least one candidate segment, from the trades or from a known column,
    // because the last resort reads the first one.
    static Charges split(const std::vector<SegmentColumn>& cols,
                         const std::vector<ObligationRow>& rows, const std::vector<Segment>& trade,
                         Warnings& warnings) {
        Charges charges;
        std::vector<std::pair<ChargeHead, Paise>> pending;
        const size_t n = cols.size();
        for (const ObligationRow& row : rows) {
            const auto& a = row.amounts;
            if (a.empty()) continue;
            // Without the test on n, a lone amount in a table with no columns would pass for a
            // full row and vanish, since the loop below would not run.
            if (n > 0 && a.size() == n + 1) {
                for (size_t i = 0; i < n; ++i) {
                    // Zero is skipped before the column is looked at, so a zero under an
                    // unrecognised column gives no warning.
                    if (a[i] == 0) continue;
                    if (cols[i]) {
                        charges.push_back({*cols[i], row.head, a[i]});
                    } else {
                        warnings.push_back(std::string(charge_head_name(row.head)) +
                                           " in unknown segment column");
                    }
                }
                continue;
            }
            // The last amount is taken as the total and the ones before it as columns. The row is
            // not empty here, so the subtraction cannot wrap.
            const size_t k = a.size() - 1;
            if (k > 0 && k < n) {
                Paise sum = 0;
                for (size_t i = 0; i < k; ++i) sum += a[i];
                // One paisa of rounding is allowed between the parts and their total.
                if (std::llabs(sum - a[k]) <= 1) {
                    std::vector<std::vector<Segment>> choices, kept;
                    std::vector<Segment> prefix;
                    walk(cols, 0, k, trade, prefix, choices);
                    for (auto& ch : choices) {
                        // A choice must include each traded segment. With no trades this holds for
                        // any choice, so the row is split only if the table offers a single one.
                        if (std::all_of(trade.begin(), trade.end(), [&](Segment s) {
                                return std::find(ch.begin(), ch.end(), s) != ch.end();
                            }))
                            kept.push_back(ch);
                    }
                    if (kept.size() == 1) {
                        for (size_t i = 0; i < k; ++i)
                            if (a[i] != 0) charges.push_back({kept[0][i], row.head, a[i]});
                        continue;
                    }
                }
            }
            // Reached when the row could not be split. Its parts are dropped and only the last
            // amount waits for a segment; a zero has nothing to place.
            if (a.back() != 0) pending.push_back({row.head, a.back()});
        }
        if (pending.empty()) return charges;
        std::vector<Segment> cand = trade;
        // Without trades the known columns stand in, with neighbouring repeats folded: unknown,
        // FNO, FNO, CASH gives FNO, CASH.
        if (trade.empty())
            for (auto& c : cols)
                if (c && (cand.empty() || cand.back() != *c)) cand.push_back(*c);
        // A single candidate takes everything, with no balance test and no warning.
        if (cand.size() == 1) {
            for (auto& [h, amt] : pending) charges.push_back({cand[0], h, amt});
            return charges;
        }
        const size_t e = cand.size();
        // The number of trials grows as candidates to the power of rows, hence the cap: two
        // candidates and twelve rows make 4096. The random tables have at most eight rows, so the
        // comparison stays below it.
        const size_t m = std::min<size_t>(pending.size(), 12);
        size_t trials = 1;
        for (size_t j = 0; j < m; ++j) trials *= e;
        // The trial number is read as digits in base e, lowest first, and digit j picks the
        // candidate for pending row j. With two candidates, trial 1 puts the first row on the
        // second candidate and the others on the first.
        for (size_t c = 0; c < trials; ++c) {
            Charges trial = charges;
            size_t x = c;
            for (size_t j = 0; j < m; ++j, x /= e)
                trial.push_back({cand[x % e], pending[j].first, pending[j].second});
            bool ok = true;
            // Each candidate must have its charges, the net left out, within one paisa of its net.
            // A candidate with no amounts balances at zero.
            for (Segment s : cand) {
                Paise other = 0, net = 0;
                for (auto& t : trial) {
                    if (t.segment != s) continue;
                    (t.head == ChargeHead::Net ? net : other) += t.amount;
                }
                ok = ok && std::llabs(other - net) <= 1;
            }
            // The first balancing trial wins, so the order of the trials decides when several
            // would do.
            if (ok) return trial;
        }
        warnings.push_back(UNPLACED);
        for (auto& [h, amt] : pending) charges.push_back({cand[0], h, amt});
        return charges;
    }
};

// Random tables shaped as notes print them: balanced per column, with zero
// columns left blank and totals sometimes missing.
TEST(ZerodhaNotes, ChargeSplitAgreesWithThePlainAlgorithm) {
    // A fixed seed gives the same tables on every run, so a failing round can be repeated. The
    // remainder is taken by hand because the standard distributions may differ between libraries.
    std::mt19937 rng(20240331);
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    const SegmentColumn kinds[] = {CASH, FNO, COMM, CDS, UNKNOWN};
    const ChargeHead heads[] = {ChargeHead::Payin, ChargeHead::Brokerage, ChargeHead::Exch,
                                ChargeHead::Stt, ChargeHead::Stamp};
    int placed = 0;
    int unplaced = 0;
    for (int round = 0; round < 400; ++round) {
        std::vector<SegmentColumn> cols(static_cast<size_t>(1 + pick(4)));
        // One draw in three picks from all five kinds and the others from the first three, so CDS
        // and unrecognised columns turn up less often.
        for (auto& c : cols) c = kinds[pick(pick(3) == 0 ? 5 : 3)];
        std::vector<Segment> trade;
        for (auto& c : cols)
            if (c && pick(2) == 0) trade.push_back(*c);
        // Sorting comes first because unique removes only neighbouring repeats, and two columns
        // may have put the same segment in the list.
        std::sort(trade.begin(), trade.end());
        trade.erase(std::unique(trade.begin(), trade.end()), trade.end());

        std::vector<ObligationRow> rows;
        std::vector<Paise> net(cols.size(), 0);
        // Prints a row with gaps: three in four zero columns are left out, one total in five is
        // missing, and one printed total in ten is 2 paise off, just beyond the tolerance. A row
        // may end up with no amounts at all.
        auto add_row = [&](ChargeHead head, const std::vector<Paise>& per_column) {
            std::vector<Paise> printed;
            Paise total = 0;
            for (Paise v : per_column) {
                total += v;
                if (v != 0 || pick(4) == 0) printed.push_back(v);
            }
            if (pick(5) != 0) printed.push_back(total + (pick(10) == 0 ? 2 : 0));
            rows.push_back({head, printed});
        };
        const int row_count = 1 + pick(7);
        for (int r = 0; r < row_count; ++r) {
            std::vector<Paise> per_column(cols.size());
            for (size_t i = 0; i < cols.size(); ++i) {
                per_column[i] = pick(3) == 0 ? 0 : -(1 + pick(500));
                // The net is summed from the full columns, before anything is left out in print,
                // so the underlying table balances.
                net[i] += per_column[i];
            }
            add_row(heads[pick(5)], per_column);
        }
        add_row(ChargeHead::Net, net);

        // Without trades or a known column there is no candidate segment,
        // and the plain algorithm has no answer.
        if (trade.empty() &&
            std::none_of(cols.begin(), cols.end(), [](const SegmentColumn& c) { return c; }))
            continue;
        SCOPED_TRACE(round);
        Warnings expected_warnings, warnings;
        const Charges expected = Reference::split(cols, rows, trade, expected_warnings);
        EXPECT_EQ(split_zerodha_charges_by_segment(cols, rows, trade, warnings), expected);
        EXPECT_EQ(warnings, expected_warnings);
        // Only the warning about unplaced charges decides which counter grows; one about an
        // unknown column does not.
        ++(std::find(expected_warnings.begin(), expected_warnings.end(), UNPLACED) ==
                   expected_warnings.end()
               ? placed
               : unplaced);
    }
    // The tables reach both outcomes of the trials.
    EXPECT_GT(placed, 50);
    // These minimums guard the generator: if a change made nearly all tables end one way, the
    // comparison would still pass but prove little.
    EXPECT_GT(unplaced, 20);
}

// Sets just the segment, the symbol and the net total; the other fields keep their defaults.
ContractNoteTrade trade_of(Segment s, const char* symbol, Paise net_total) {
    ContractNoteTrade t;
    t.segment = s;
    t.symbol = symbol;
    t.net_total = net_total;
    return t;
}

TEST(ZerodhaNotes, TotalsCheck) {
    using H = ChargeHead;
    struct Case {
        const char* name;
        Charges charges;
        std::vector<ContractNoteTrade> trades;
        Warnings warnings;
    };
    // The net may be one paisa off: -12345678 - 250 is -12345928, 2 away from the printed net, and
    // warns. The two trades may miss the pay-in by 2 paise but not by 3. A segment without trades
    // skips that comparison, as the first case shows, and one future among its trades skips it
    // even with an option beside it. In the last case FNO is listed first, yet the CASH warning
    // comes first.
    const std::vector<Case> cases = {
        {"balanced",
         {{CASH, H::Payin, -10000}, {CASH, H::Stt, -250}, {CASH, H::Net, -10250}},
         {},
         {}},
        {"net one paisa off",
         {{CASH, H::Payin, -10000}, {CASH, H::Stt, -250}, {CASH, H::Net, -10251}},
         {},
         {}},
        {"net two paise off, amounts in Indian grouping",
         {{CASH, H::Payin, -12345678}, {CASH, H::Stt, -250}, {CASH, H::Net, -12345930}},
         {},
         {"CASH: pay-in -1,23,456.78 + charges -2.50 does not equal net -1,23,459.30"}},
        {"trades 2 paise above the pay-in",
         {{CASH, H::Payin, -10000}, {CASH, H::Net, -10000}},
         {trade_of(CASH, "ABCD", -6000), trade_of(CASH, "ABCD", -3998)},
         {}},
        {"trades 3 paise above the pay-in",
         {{CASH, H::Payin, -10000}, {CASH, H::Net, -10000}},
         {trade_of(CASH, "ABCD", -6000), trade_of(CASH, "ABCD", -3997)},
         {"CASH: trades add up to -99.97 but pay-in obligation is -100.00"}},
        {"commodity options are tested",
         {},
         {trade_of(COMM, "GOLD24DEC70000CE", 500)},
         {"COMM: trades add up to 5.00 but pay-in obligation is 0.00"}},
        {"a commodity future skips the test",
         {},
         {trade_of(COMM, "GOLD24DEC70000CE", 500), trade_of(COMM, "GOLDM", 500)},
         {}},
        {"an F&O future skips the test", {}, {trade_of(FNO, "NIFTY24MARFUT", 500)}, {}},
        {"segments checked in order",
         {{FNO, H::Net, -5}, {CASH, H::Payin, -5}},
         {},
         {"CASH: pay-in -0.05 + charges 0.00 does not equal net 0.00",
          "FNO: pay-in 0.00 + charges 0.00 does not equal net -0.05"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ParsedContractNote note;
        note.charges = c.charges;
        note.trades = c.trades;
        // An earlier warning must survive, since the check adds to the list and does not replace
        // it.
        note.warnings = {"earlier"};
        check_contract_note_totals(note);
        Warnings expected = {"earlier"};
        expected.insert(expected.end(), c.warnings.begin(), c.warnings.end());
        EXPECT_EQ(note.warnings, expected);
        EXPECT_EQ(note.charges, c.charges);
    }
}

TEST(ZerodhaNotes, SumsClampInsteadOfOverflowing) {
    ParsedContractNote note;
    const Paise big = std::numeric_limits<Paise>::max();
    // Adding the two would overflow a signed integer, which is undefined in C++; the sum stops at
    // the largest value instead. A segment with no charges sums to zero.
    note.charges = {{CASH, ChargeHead::Payin, big}, {CASH, ChargeHead::Payin, big}};
    EXPECT_EQ(sum_charge_amounts(note, CASH, ChargeHead::Payin), big);
    EXPECT_EQ(sum_charge_amounts(note, FNO, ChargeHead::Payin), 0);
    // The check must cope with the clamped sum too. It stands against a net of zero, which gives
    // the single warning.
    check_contract_note_totals(note);
    EXPECT_EQ(note.warnings.size(), 1u);
}

}  // namespace
}  // namespace qm
