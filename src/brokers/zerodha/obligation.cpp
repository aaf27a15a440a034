#include "brokers/zerodha/obligation.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <limits>
#include <unordered_map>

#include "import/option_symbol.h"
#include "text/text.h"

namespace qm {

namespace {

// Pending charges that take part in the trials.
constexpr size_t MAX_TRIAL_CHARGES = 12;
// A short row is matched to columns only in tables of at most this many
// columns, and only while its choices stay few; no real table comes near.
constexpr size_t MAX_SHORT_ROW_COLUMNS = 64;
constexpr size_t MAX_SHORT_ROW_CHOICES = 256;
// Segment values (Cash .. Mf).
constexpr size_t SEGMENT_COUNT = 5;

constexpr const char* UNPLACED_WARNING =
    "could not work out which segment some charges belong to; assigned to the first segment";

// Sums of many paise amounts cannot overflow in 128 bits.
using Wide = Int128;

Paise clamp_paise(Wide v) {
    constexpr Wide lo = std::numeric_limits<Paise>::min();
    constexpr Wide hi = std::numeric_limits<Paise>::max();
    return static_cast<Paise>(std::clamp(v, lo, hi));
}

Wide abs_wide(Wide v) { return v < 0 ? -v : v; }

size_t segment_index(Segment s) { return static_cast<size_t>(s); }

struct PendingCharge {
    ChargeHead head;
    Paise amount;
};

// What a charge adds to its segment's balance: every head but NET counts
// towards the net amount, which is taken away.
Wide balance_delta(ChargeHead head, Paise amount) {
    return head == ChargeHead::Net ? -static_cast<Wide>(amount) : static_cast<Wide>(amount);
}

void walk_choices(const std::vector<Segment>& eligible, size_t start, size_t k,
                  std::vector<Segment>& prefix, std::vector<std::vector<Segment>>& out,
                  size_t max_choices, bool& truncated) {
    if (prefix.size() == k) {
        if (out.size() == max_choices) {
            truncated = true;
            return;
        }
        out.push_back(prefix);
        return;
    }
    const size_t need = k - prefix.size();
    // A later column of a segment already tried here can only repeat
    // sequences found through the earlier one, so each segment is tried once.
    std::array<bool, SEGMENT_COUNT> tried{};
    for (size_t j = start; j + need <= eligible.size() && !truncated; ++j) {
        const size_t s = segment_index(eligible[j]);
        if (tried[s]) continue;
        tried[s] = true;
        prefix.push_back(eligible[j]);
        walk_choices(eligible, j + 1, k, prefix, out, max_choices, truncated);
        prefix.pop_back();
    }
}

// Balances of the candidate segments, as a hashable key.
using BalanceKey = std::array<Wide, SEGMENT_COUNT>;

struct BalanceKeyHash {
    size_t operator()(const BalanceKey& key) const {
        uint64_t h = 0x9E3779B97F4A7C15ULL;
        for (Wide v : key) {
            const auto u = static_cast<UInt128>(v);
            for (uint64_t part : {static_cast<uint64_t>(u), static_cast<uint64_t>(u >> 64)}) {
                h ^= part + 0x9E3779B97F4A7C15ULL + (h << 6) + (h >> 2);
            }
        }
        return static_cast<size_t>(h);
    }
};

size_t power(size_t base, size_t exponent) {
    size_t r = 1;
    for (size_t i = 0; i < exponent; ++i) r *= base;
    return r;
}

// The digits (candidate index of each trial charge, least significant first)
// of the smallest trial number c under which every candidate's balance is
// within 1 paisa of zero, or none. Trial c places charge j in candidate
// (c / e^j) mod e; rather than walking all e^m trials, the low half of the
// digits is tabulated by the balances it adds, and the high half is walked
// in increasing order looking up the balances that would complete it.
std::optional<std::vector<size_t>> first_balanced_trial(const std::vector<Wide>& base,
                                                        const std::vector<Wide>& deltas) {
    const size_t e = base.size();
    const size_t m = deltas.size();
    Wide total = 0;
    for (Wide b : base) total += b;
    for (Wide d : deltas) total += d;
    // Every balance within [-1, 1] needs the balances' sum within [-e, e].
    if (abs_wide(total) > static_cast<Wide>(e)) return std::nullopt;

    const size_t low_n = (m + 1) / 2;
    const size_t high_n = m - low_n;
    const size_t low_count = power(e, low_n);
    const size_t high_count = power(e, high_n);

    auto digits_of = [e](size_t c, size_t n) {
        std::vector<size_t> d(n);
        for (size_t j = 0; j < n; ++j, c /= e) d[j] = c % e;
        return d;
    };

    std::unordered_map<BalanceKey, size_t, BalanceKeyHash> low_table;
    low_table.reserve(low_count);
    for (size_t c = 0; c < low_count; ++c) {
        BalanceKey added{};
        const std::vector<size_t> d = digits_of(c, low_n);
        for (size_t j = 0; j < low_n; ++j) added[d[j]] += deltas[j];
        low_table.try_emplace(added, c);  // ascending c: the first stays
    }

    std::array<int, SEGMENT_COUNT> t{};
    for (size_t c_high = 0; c_high < high_count; ++c_high) {
        BalanceKey v{};
        for (size_t s = 0; s < e; ++s) v[s] = base[s];
        const std::vector<size_t> d = digits_of(c_high, high_n);
        for (size_t j = 0; j < high_n; ++j) v[d[j]] += deltas[low_n + j];

        // Final balances t in {-1, 0, 1}^e summing to the fixed total: the
        // low half must add exactly t - v.
        std::optional<size_t> best;
        const size_t combos = power(3, e - 1);
        for (size_t combo = 0; combo < combos; ++combo) {
            Wide rest = total;
            size_t x = combo;
            for (size_t s = 0; s + 1 < e; ++s, x /= 3) {
                t[s] = static_cast<int>(x % 3) - 1;
                rest -= t[s];
            }
            if (abs_wide(rest) > 1) continue;
            t[e - 1] = static_cast<int>(rest);
            BalanceKey need{};
            for (size_t s = 0; s < e; ++s) need[s] = t[s] - v[s];
            if (auto it = low_table.find(need); it != low_table.end()) {
                if (!best || it->second < *best) best = it->second;
            }
        }
        if (best) {
            std::vector<size_t> all = digits_of(*best, low_n);
            all.insert(all.end(), d.begin(), d.end());
            return all;
        }
    }
    return std::nullopt;
}

}  // namespace

std::vector<Paise> read_obligation_amounts(std::string_view text) {
    std::vector<Paise> out;
    for (std::string_view word : split_words(text)) {
        if (word.find('.') == std::string_view::npos) continue;
        if (auto p = parse_paise(word)) out.push_back(*p);
    }
    return out;
}

std::vector<std::vector<Segment>> enumerate_segment_choices(
    const std::vector<SegmentColumn>& columns, size_t k, const std::vector<Segment>& trade_segments,
    size_t max_choices, bool* truncated) {
    std::vector<Segment> eligible;
    for (const SegmentColumn& c : columns) {
        if (!c) continue;
        if (!trade_segments.empty() &&
            std::find(trade_segments.begin(), trade_segments.end(), *c) == trade_segments.end())
            continue;
        eligible.push_back(*c);
    }
    std::vector<std::vector<Segment>> out;
    bool cut = false;
    if (k > 0 && k <= eligible.size()) {
        std::vector<Segment> prefix;
        walk_choices(eligible, 0, k, prefix, out, max_choices, cut);
    }
    if (truncated != nullptr) *truncated = cut;
    return out;
}

std::vector<ContractNoteCharge> split_zerodha_charges_by_segment(
    const std::vector<SegmentColumn>& columns, const std::vector<ObligationRow>& rows,
    const std::vector<Segment>& trade_segments, std::vector<std::string>& warnings) {
    std::vector<ContractNoteCharge> charges;
    std::vector<PendingCharge> pending;
    const size_t n = columns.size();

    for (const ObligationRow& row : rows) {
        const std::vector<Paise>& a = row.amounts;
        if (a.empty()) continue;

        if (n > 0 && a.size() == n + 1) {
            for (size_t i = 0; i < n; ++i) {
                if (a[i] == 0) continue;
                if (columns[i]) {
                    charges.push_back({*columns[i], row.head, a[i]});
                } else {
                    warnings.push_back(
                        fmt::format("{} in unknown segment column", charge_head_name(row.head)));
                }
            }
            continue;
        }

        const size_t k = a.size() - 1;
        if (k > 0 && k < n && n <= MAX_SHORT_ROW_COLUMNS) {
            Wide sum = 0;
            for (size_t i = 0; i < k; ++i) sum += a[i];
            if (abs_wide(sum - a[k]) <= 1) {
                bool truncated = false;
                std::vector<std::vector<Segment>> choices = enumerate_segment_choices(
                    columns, k, trade_segments, MAX_SHORT_ROW_CHOICES, &truncated);
                std::erase_if(choices, [&](const std::vector<Segment>& choice) {
                    return std::any_of(
                        trade_segments.begin(), trade_segments.end(), [&](Segment s) {
                            return std::find(choice.begin(), choice.end(), s) == choice.end();
                        });
                });
                if (!truncated && choices.size() == 1) {
                    for (size_t i = 0; i < k; ++i) {
                        if (a[i] != 0) charges.push_back({choices[0][i], row.head, a[i]});
                    }
                    continue;
                }
            }
        }

        if (a.back() != 0) pending.push_back({row.head, a.back()});
    }

    if (pending.empty()) return charges;

    std::vector<Segment> candidates = trade_segments;
    if (trade_segments.empty()) {
        for (const SegmentColumn& c : columns) {
            if (c && (candidates.empty() || candidates.back() != *c)) candidates.push_back(*c);
        }
    }
    // A segment named again further on gives the same trials as its first
    // place, which always comes first in the trial order: keep that one.
    std::vector<Segment> distinct;
    for (Segment s : candidates) {
        if (std::find(distinct.begin(), distinct.end(), s) == distinct.end()) distinct.push_back(s);
    }

    auto assign_all_to = [&](Segment s, size_t from) {
        for (size_t j = from; j < pending.size(); ++j)
            charges.push_back({s, pending[j].head, pending[j].amount});
    };

    if (distinct.empty()) {
        // No trades and no known column: nothing tells the segment. Keep the
        // figures, under the first segment, and say so.
        warnings.push_back(UNPLACED_WARNING);
        assign_all_to(Segment::Cash, 0);
        return charges;
    }
    if (distinct.size() == 1) {
        assign_all_to(distinct[0], 0);
        return charges;
    }

    std::vector<Wide> base(distinct.size(), 0);
    for (const ContractNoteCharge& c : charges) {
        auto it = std::find(distinct.begin(), distinct.end(), c.segment);
        if (it != distinct.end())
            base[static_cast<size_t>(it - distinct.begin())] += balance_delta(c.head, c.amount);
    }
    const size_t m = std::min(pending.size(), MAX_TRIAL_CHARGES);
    std::vector<Wide> deltas;
    for (size_t j = 0; j < m; ++j)
        deltas.push_back(balance_delta(pending[j].head, pending[j].amount));

    if (std::optional<std::vector<size_t>> digits = first_balanced_trial(base, deltas)) {
        for (size_t j = 0; j < m; ++j)
            charges.push_back({distinct[(*digits)[j]], pending[j].head, pending[j].amount});
        if (pending.size() > m) {
            // Charges beyond those tried are kept rather than dropped.
            warnings.push_back(UNPLACED_WARNING);
            assign_all_to(distinct[0], m);
        }
        return charges;
    }
    warnings.push_back(UNPLACED_WARNING);
    assign_all_to(distinct[0], 0);
    return charges;
}

Paise sum_charge_amounts(const ParsedContractNote& note, Segment segment, ChargeHead head) {
    Wide sum = 0;
    for (const ContractNoteCharge& c : note.charges) {
        if (c.segment == segment && c.head == head) sum += c.amount;
    }
    return clamp_paise(sum);
}

void check_contract_note_totals(ParsedContractNote& note) {
    std::array<bool, SEGMENT_COUNT> present{};
    for (const ContractNoteCharge& c : note.charges) present[segment_index(c.segment)] = true;
    for (const ContractNoteTrade& t : note.trades) present[segment_index(t.segment)] = true;

    for (size_t i = 0; i < SEGMENT_COUNT; ++i) {
        if (!present[i]) continue;
        const auto s = static_cast<Segment>(i);
        Wide charges = 0;
        for (const ContractNoteCharge& c : note.charges) {
            const int h = static_cast<int>(c.head);
            if (c.segment == s && h >= static_cast<int>(ChargeHead::Brokerage) &&
                h <= static_cast<int>(ChargeHead::Other))
                charges += c.amount;
        }
        const Paise payin = sum_charge_amounts(note, s, ChargeHead::Payin);
        const Paise net = sum_charge_amounts(note, s, ChargeHead::Net);
        if (abs_wide(static_cast<Wide>(payin) + charges - net) > 1) {
            note.warnings.push_back(fmt::format("{}: pay-in {} + charges {} does not equal net {}",
                                                segment_code(s), format_inr(payin),
                                                format_inr(clamp_paise(charges)), format_inr(net)));
        }

        bool has_trades = false;
        bool skip = false;
        Wide tsum = 0;
        for (const ContractNoteTrade& t : note.trades) {
            if (t.segment != s) continue;
            has_trades = true;
            tsum += t.net_total;
            if (t.symbol.find("FUT") != std::string::npos) skip = true;
            if (s == Segment::Comm && !is_option_symbol(t.symbol)) skip = true;
        }
        if (has_trades && !skip && abs_wide(tsum - payin) >= 3) {
            note.warnings.push_back(
                fmt::format("{}: trades add up to {} but pay-in obligation is {}", segment_code(s),
                            format_inr(clamp_paise(tsum)), format_inr(payin)));
        }
    }
}

}  // namespace qm
