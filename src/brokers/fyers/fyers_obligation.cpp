// Sections:
//   1. Clearing and segment codes, header codes
//   2. Row labels and amounts
//   3. Column orderings and the table's scoring
#include "brokers/fyers/fyers_obligation.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <numeric>

#include "money/decimal.h"
#include "text/text.h"

namespace qm {

namespace {

// Reads the obligation table of a note in three stages. A header line yields clearing codes in
// printed order, and each row line yields a charge head and signed paise amounts, debits negative.
// The table step then decides which amount belongs to which segment: it keeps only rows with one
// amount more than there are codes, scores the possible column orders against the trades and the
// total, and falls back on the order usual for the text's rendering. The winning order is applied
// to all the kept rows, which become charges. The stages share no state, so the caller passes the
// results of one to the next.
constexpr std::string_view TABLE_NOT_FOUND = "obligation table not found";

// The header codes in the order they are looked for; the result is sorted by
// position, so this order only settles which of two overlapping codes wins.
constexpr std::array<std::string_view, 9> HEADER_CODES = {
    "ICCLCM", "ICCLFO", "ICCLCD", "NCLCM", "NCLFO", "NCLCD", "NCLCO", "NSE_FNO", "CD_NSE"};

// Sizes the arrays indexed by a segment's number and also serves as the no-segment code, so the
// enumerators must run from 0 without gaps and this count must grow with them.
constexpr size_t SEGMENT_COUNT = 5;  // CASH .. MF

Int128 abs128(Int128 v) { return v < 0 ? -v : v; }

// The lowest 64-bit value has no positive counterpart and negating it would overflow, so it
// becomes the highest value, one paisa short.
Paise negated(Paise v) { return v == INT64_MIN ? INT64_MAX : -v; }

}  // namespace

// ---------------------------------------------------------------------------
// 1. Clearing and segment codes, header codes
// ---------------------------------------------------------------------------

std::optional<Segment> parse_fyers_clearing_code(std::string_view text) {
    // The match is exact and case-sensitive. Every entry of HEADER_CODES has a segment here,
    // whereas MCX is known here but is not looked for in header lines.
    if (text == "NCLCM" || text == "ICCLCM") return Segment::Cash;
    if (text == "NCLFO" || text == "ICCLFO" || text == "NSE_FNO") return Segment::Fno;
    if (text == "NCLCO" || text == "MCX") return Segment::Comm;
    if (text == "NCLCD" || text == "ICCLCD" || text == "CD_NSE") return Segment::Cds;
    return std::nullopt;
}

std::optional<Segment> parse_fyers_segment_code(std::string_view text) {
    // The clearing codes are tried first; the two spellings below are accepted by this function
    // alone, so as column codes they would have no segment.
    if (auto s = parse_fyers_clearing_code(text)) return s;
    if (text == "NSEFNO" || text == "NSEFO") return Segment::Fno;
    return std::nullopt;
}

std::vector<std::string> parse_fyers_column_codes(std::string_view line) {
    struct Found {
        size_t start;
        std::string_view code;
    };
    std::vector<Found> found;
    // Bytes inside an occurrence already taken; a code starting there is
    // part of that occurrence, not a column of its own.
    std::vector<bool> taken(line.size(), false);
    for (std::string_view code : HEADER_CODES) {
        for (size_t pos = line.find(code); pos != std::string_view::npos;
             pos = line.find(code, pos + code.size())) {
            // Only the starting byte is tested. In "NCLCD_NSE", NCLCD is taken first at byte 0, so
            // CD_NSE starting at byte 3 is passed over and one column results.
            if (taken[pos]) continue;
            found.push_back({pos, code});
            std::fill(taken.begin() + static_cast<std::ptrdiff_t>(pos),
                      taken.begin() + static_cast<std::ptrdiff_t>(pos + code.size()), true);
        }
    }
    // The codes were found in the order of HEADER_CODES; sorting by position restores the order in
    // which the line prints them, on which the preferred column order is built.
    std::stable_sort(found.begin(), found.end(),
                     [](const Found& a, const Found& b) { return a.start < b.start; });
    std::vector<std::string> codes;
    codes.reserve(found.size());
    for (const Found& f : found) codes.emplace_back(f.code);
    return codes;
}

// ---------------------------------------------------------------------------
// 2. Row labels and amounts
// ---------------------------------------------------------------------------

std::optional<ChargeHead> classify_obligation_label(std::string_view line) {
    // The first matching test decides, so the order matters: tests that look anywhere in the line
    // stand before most of those that look at its start. The line is not trimmed, so leading white
    // space defeats the latter.
    const std::string l = to_lower_ascii(line);
    const auto begins = [&](std::string_view p) { return l.starts_with(p); };
    const auto has = [&](std::string_view p) { return l.find(p) != std::string::npos; };
    using H = ChargeHead;
    if (begins("pay in/pay out obligation")) return H::Payin;
    if (begins("net amount receivable")) return H::Net;
    // Returns before the searches below, so that a total line that also mentions, say,
    // "(brokerage)" is not counted as a charge.
    if (begins("total taxable value")) return std::nullopt;
    if (has("(brokerage)")) return H::Brokerage;
    if (has("exchange)")) return H::Exch;
    if (has("ipft")) return H::Exch;
    if (begins("toc ")) return H::Exch;
    if (has("sebitoc")) return H::Sebi;
    if (has("sebi")) return H::Sebi;
    if (has("cmcharges")) return H::Clearing;
    if (has("clearing")) return H::Clearing;
    if (begins("igst")) return H::Igst;
    if (begins("cgst")) return H::Cgst;
    if (begins("sgst")) return H::Sgst;
    if (begins("utt")) return H::Sgst;
    if (begins("securities transactions tax")) return H::Stt;
    if (begins("securities transaction tax")) return H::Stt;
    if (begins("charges) (rs.)")) return H::Exch;
    if (begins("commodity transaction tax")) return H::Ctt;
    if (begins("commodities transaction")) return H::Ctt;
    if (begins("stamp duty")) return H::Stamp;
    if (begins("taxable value of supply")) return H::Other;
    return std::nullopt;
}

std::vector<Paise> parse_obligation_amounts(std::string_view line) {
    // A marker glued to the next amount ("DR1,000.00") is split off; one
    // glued to its own amount ("1,000.00DR") keeps that word from parsing.
    const std::string text = replace_all(replace_all(line, "DR", "DR "), "CR", "CR ");
    const std::vector<std::string_view> words = split_words(text);

    struct Entry {
        Paise value = 0;
        bool marked = false;
    };
    std::vector<Entry> entries;
    for (size_t i = 0; i < words.size(); ++i) {
        // Amounts are told from other numbers of the line by their decimal point: in "9 12.50 CR"
        // the 9 is ignored and 1250 paise is read.
        if (words[i].find('.') == std::string_view::npos) continue;
        const std::optional<Decimal> amount = parse_amount(words[i]);
        if (!amount) continue;
        const Paise value = to_paise(*amount);
        const std::string_view next = i + 1 < words.size() ? words[i + 1] : std::string_view();
        // The marker must be the very next word. Debits turn negative and credits keep the printed
        // sign; anything else leaves the entry unmarked, to be settled below or dropped.
        if (next == "DR") {
            entries.push_back({negated(value), true});
        } else if (next == "CR") {
            entries.push_back({value, true});
        } else {
            entries.push_back({value, false});
        }
    }

    const auto unmarked =
        std::count_if(entries.begin(), entries.end(), [](const Entry& e) { return !e.marked; });
    // A single missing marker can be worked out from the others; with two or more, or with a lone
    // amount, nothing settles the sign and the unmarked entries are left out of the result.
    if (unmarked == 1 && entries.size() >= 2) {
        const size_t u = static_cast<size_t>(
            std::find_if(entries.begin(), entries.end(), [](const Entry& e) { return !e.marked; }) -
            entries.begin());
        // Whether the last amount is the sum of the others, within a paisa,
        // with the unmarked entry taken as `value`.
        const auto balances = [&](Paise value) {
            // Summed in 128 bits, so that adding several 64-bit amounts cannot overflow.
            Int128 others = 0;
            for (size_t i = 0; i + 1 < entries.size(); ++i)
                others += i == u ? value : entries[i].value;
            const Int128 last = u + 1 == entries.size() ? value : entries.back().value;
            return abs128(last - others) <= 1;
        };
        const Paise printed = entries[u].value;
        // For "100.00 DR 40.00 CR 60.00" the others add up to -6000 paise; 6000 does not balance
        // but -6000 does, so the last amount becomes a debit. If neither sign balances, the
        // printed one stays.
        if (!balances(printed) && balances(negated(printed))) entries[u].value = negated(printed);
        entries[u].marked = true;
    }

    std::vector<Paise> out;
    for (const Entry& e : entries)
        if (e.marked) out.push_back(e.value);
    return out;
}

// ---------------------------------------------------------------------------
// 3. Column orderings and the table's scoring
// ---------------------------------------------------------------------------

namespace {

using Column = std::optional<Segment>;

// Calls visit(order) for every ordering of positions 0 .. n-1, in the order
// segment_column_permutations lists them: taking each position in turn first
// and ordering the rest recursively is the lexicographic order of the
// position sequences.
template <class Visit>
void for_each_position_order(size_t n, Visit&& visit) {
    std::vector<size_t> order(n);
    std::iota(order.begin(), order.end(), size_t{0});
    // Runs n! times, starting with the unchanged order; for n = 0 it visits one empty order.
    do {
        visit(order);
    } while (std::next_permutation(order.begin(), order.end()));
}

size_t segment_index(Segment s) { return static_cast<size_t>(s); }

// Positions hold small codes while the orderings are scored: a segment's
// number, or NO_SEGMENT for the total column.
constexpr uint8_t NO_SEGMENT = SEGMENT_COUNT;

uint8_t column_code(const Column& c) {
    // A column whose code has no known segment gets the same code as the total column.
    return c ? static_cast<uint8_t>(segment_index(*c)) : NO_SEGMENT;
}

// What every candidate is scored against, worked out once.
struct TableFacts {
    // Both pointers refer to the caller's rows, which must outlive the scoring. Either stays null
    // when the table has no such row, and its tests are then skipped.
    const ObligationRow* payin = nullptr;  // the first taking-part PAYIN row
    const ObligationRow* net = nullptr;    // the first taking-part NET row
    Int128 payin_sum = 0;
    Int128 net_sum = 0;
    std::array<bool, SEGMENT_COUNT> has_trades{};
    std::array<Int128, SEGMENT_COUNT> trade_sum{};
    bool futures = false;
};

Int128 sum_of(const std::vector<Paise>& amounts) {
    Int128 s = 0;
    for (Paise a : amounts) s += a;
    return s;
}

// The total column balances the row: its amount is the sum of the others.
bool total_balances(const ObligationRow& row, Int128 row_sum, size_t total_pos) {
    const Int128 at = row.amounts[total_pos];
    // With amounts -6000, -10000 and 4000 the sum is -12000: position 0 balances, as -6000 equals
    // the other two together, while position 1 is off by 8000. The position must lie within the
    // row.
    return abs128(at - (row_sum - at)) <= 1;
}

int score_candidate(const std::vector<uint8_t>& candidate, const TableFacts& f) {
    int score = 0;
    const auto none_at = std::find(candidate.begin(), candidate.end(), NO_SEGMENT);
    if (none_at != candidate.end()) {
        const size_t p = static_cast<size_t>(none_at - candidate.begin());
        if (f.payin && total_balances(*f.payin, f.payin_sum, p)) score += 2;
        if (f.net && total_balances(*f.net, f.net_sum, p)) score += 2;
    }
    if (f.payin) {
        std::array<bool, SEGMENT_COUNT> present{};
        std::array<Int128, SEGMENT_COUNT> sum{};
        for (size_t p = 0; p < candidate.size(); ++p) {
            const uint8_t s = candidate[p];
            if (s == NO_SEGMENT) continue;
            present[s] = true;
            // Two columns may belong to one segment, as NCLCM and ICCLCM do, so their amounts are
            // added before being compared with that segment's trades.
            sum[s] += f.payin->amounts[p];
        }
        for (size_t s = 0; s < SEGMENT_COUNT; ++s) {
            if (!present[s]) continue;
            if (f.has_trades[s]) {
                // Futures settle daily, so their trades never add up to the
                // day's pay-in.
                if (f.futures && s == segment_index(Segment::Fno)) {
                    // Whether a segment is present does not depend on the order, so this adds the
                    // same to every candidate and favours none.
                    score += 3;
                } else if (abs128(f.trade_sum[s] - sum[s]) <= 2) {
                    score += 3;
                }
            } else if (sum[s] == 0) {
                // A zero under a segment without trades is weaker evidence than a matching sum,
                // hence one point against three.
                score += 1;
            }
        }
    }
    // Doubling leaves room for the single point the caller gives the preferred order: it wins
    // among equals but never beats a candidate with better evidence.
    return score * 2;
}

// The best-scoring ordering of the columns (the first of equals), as codes.
std::vector<uint8_t> best_ordering(const std::vector<Column>& columns,
                                   const std::vector<Column>& preferred, const TableFacts& facts) {
    std::vector<uint8_t> codes, wanted;
    for (const Column& c : columns) codes.push_back(column_code(c));
    for (const Column& c : preferred) wanted.push_back(column_code(c));
    std::vector<uint8_t> winner = wanted;
    std::vector<uint8_t> candidate(codes.size());
    int best = -1;
    for_each_position_order(codes.size(), [&](const std::vector<size_t>& order) {
        for (size_t p = 0; p < order.size(); ++p) candidate[p] = codes[order[p]];
        const int score = score_candidate(candidate, facts) + (candidate == wanted ? 1 : 0);
        // The strict comparison keeps the earliest of equal candidates, and starting from -1 lets
        // even a score of 0 win.
        if (score > best) {
            best = score;
            winner = candidate;
        }
    });
    return winner;
}

}  // namespace

std::vector<std::vector<Column>> segment_column_permutations(const std::vector<Column>& list) {
    std::vector<std::vector<Column>> out;
    if (list.size() <= 1) {
        out.push_back(list);
        return out;
    }
    std::vector<Column> candidate(list.size());
    // Orderings are made by position, so equal entries are not merged: a list of two equal columns
    // gives two identical orderings.
    for_each_position_order(list.size(), [&](const std::vector<size_t>& order) {
        for (size_t p = 0; p < order.size(); ++p) candidate[p] = list[order[p]];
        out.push_back(candidate);
    });
    return out;
}

std::vector<ContractNoteCharge> parse_fyers_obligation_table(
    const std::vector<std::string>& codes, const std::vector<ObligationRow>& rows,
    const std::vector<ContractNoteTrade>& trades, ObligationLayoutKind kind,
    std::vector<std::string>& warnings) {
    const size_t k = codes.size();
    std::vector<const ObligationRow*> taking;
    // A row with a missing or extra amount cannot be matched to columns and is dropped. This also
    // guarantees that each position used below exists in every kept row.
    for (const ObligationRow& row : rows)
        if (row.amounts.size() == k + 1) taking.push_back(&row);
    if (taking.empty()) {
        warnings.emplace_back(TABLE_NOT_FOUND);
        return {};
    }

    std::vector<Column> columns = {std::nullopt};
    std::vector<Column> code_segments;
    for (const std::string& code : codes) code_segments.push_back(parse_fyers_clearing_code(code));
    columns.insert(columns.end(), code_segments.begin(), code_segments.end());

    std::vector<Column> preferred;
    // For codes NCLCM and NCLFO the layout text prefers cash, F&O, total; the other rendering
    // prefers total, F&O, cash, the codes reversed.
    if (kind == ObligationLayoutKind::LayoutText) {
        preferred = code_segments;
        preferred.push_back(std::nullopt);
    } else {
        preferred.push_back(std::nullopt);
        preferred.insert(preferred.end(), code_segments.rbegin(), code_segments.rend());
    }

    std::vector<Column> winner = preferred;
    // The number of orderings grows as the factorial of k + 1, so beyond this limit the preferred
    // order is used unscored.
    if (k <= MAX_SEARCHED_COLUMN_CODES) {
        TableFacts facts;
        for (const ObligationRow* row : taking) {
            if (!facts.payin && row->head == ChargeHead::Payin) facts.payin = row;
            if (!facts.net && row->head == ChargeHead::Net) facts.net = row;
        }
        if (facts.payin) facts.payin_sum = sum_of(facts.payin->amounts);
        if (facts.net) facts.net_sum = sum_of(facts.net->amounts);
        for (const ContractNoteTrade& t : trades) {
            const size_t s = segment_index(t.segment);
            facts.has_trades[s] = true;
            // Trade totals are compared directly with the pay-in amounts, so they must carry the
            // same sign, negative for money owed.
            facts.trade_sum[s] += t.net_total;
            if (t.symbol.starts_with("FUT")) facts.futures = true;
        }
        // With pay-in amounts -6000, -10000 and 4000, F&O trades of -10000 and cash trades of
        // 4000, the order total, F&O, cash earns 2 + 3 + 3, while total, cash, F&O earns only 2.
        const std::vector<uint8_t> best = best_ordering(columns, preferred, facts);
        for (size_t p = 0; p < best.size(); ++p)
            winner[p] = best[p] == NO_SEGMENT ? Column() : Column(static_cast<Segment>(best[p]));
    }

    std::vector<ContractNoteCharge> charges;
    for (const ObligationRow* row : taking) {
        for (size_t p = 0; p < winner.size(); ++p) {
            // The total column and columns of unknown segment produce no charge, nor do zero
            // amounts. The pay-in and net rows are emitted like the others, told apart by their
            // head.
            if (!winner[p] || row->amounts[p] == 0) continue;
            charges.push_back({*winner[p], row->head, row->amounts[p]});
        }
    }
    return charges;
}

}  // namespace qm
