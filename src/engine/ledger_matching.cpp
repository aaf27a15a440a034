// Sections:
//   1. cost centres and narrations
//   2. a note's figures for a segment
//   3. the matching: references, ledger lines, futures facts, links,
//      the contract-note pass, groups and the three trade-book passes
#include "engine/ledger_matching.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <future>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "db/book.h"
#include "db/column_reader.h"
#include "engine/engine_ops.h"
#include "engine/ledger_loading.h"
#include "engine/ledger_narration.h"
#include "engine/rebuild_context.h"
#include "text/text.h"

namespace qm {

// --- 1. cost centres and narrations -----------------------------------------

std::optional<Segment> segment_of_cost_center(std::string_view text) {
    const std::string upper = to_upper_ascii(text);
    const auto contains = [&](std::string_view part) {
        return upper.find(part) != std::string::npos;
    };
    if (upper.starts_with("STARMF") || contains("MUTUAL FUND")) return Segment::Mf;
    if (upper.starts_with("MCX") || contains("COMMODITY")) return Segment::Comm;
    if (contains("CDS") || contains("CURRENCY")) return Segment::Cds;
    if (contains("F&O") || contains("FO")) return Segment::Fno;
    if (contains("EQ")) return Segment::Cash;
    return std::nullopt;
}

std::vector<Segment> segments_of_cost_center(std::string_view text) {
    const std::optional<Segment> segment = segment_of_cost_center(text);
    if (!segment) return {};
    if (*segment == Segment::Fno) return {Segment::Fno, Segment::Comm};
    return {*segment};
}

bool is_fund_transfer_narration(std::string_view lowered) {
    return lowered.starts_with("inter exchange fund transfer") ||
           lowered.starts_with("fund transfer from ");
}

// --- 2. a note's figures for a segment ----------------------------------------

namespace {

Paise abs_paise(Paise amount) { return amount < 0 ? -amount : amount; }

Int128 abs_wide(Int128 amount) { return amount < 0 ? -amount : amount; }

}  // namespace

// The sums run in 128 bits (at most 2^64 lines of 2^63 cannot leave them)
// and are narrowed once at the end.
std::optional<Paise> note_settlement_cost(const TradeNote& note, Segment segment) {
    Int128 sum = 0;
    for (const NoteCharge& charge : note.charges) {
        const int code = static_cast<int>(charge.head);
        if (charge.segment != segment || code < 1 || code > 11) continue;
        if (charge.head == ChargeHead::Stt || charge.head == ChargeHead::Ctt) continue;
        sum += charge.amount;
    }
    return narrow_paise(-sum);
}

std::optional<Paise> note_segment_turnover(const TradeNote& note, Segment segment) {
    Int128 sum = 0;
    for (const NoteTrade& trade : note.trades) {
        if (trade.segment == segment) sum += abs_wide(trade.net_total);
    }
    return narrow_paise(sum);
}

Paise settlement_tolerance(Paise cost, Paise turnover) {
    const Int128 wide = std::max({Int128{10000}, Int128{turnover / 100}, 2 * Int128{cost}});
    return narrow_paise(wide).value_or(std::numeric_limits<Paise>::max());
}

// --- 3. the matching ------------------------------------------------------------

namespace {

constexpr std::string_view MATCH_LINES_SQL =
    "SELECT b.broker_account_id, ba.account_id, b.date, b.particulars, b.cost_center, b.vtype, "
    "b.credit - b.debit, b.id\n"
    "FROM broker_ledger b JOIN broker_accounts ba ON ba.id=b.broker_account_id\n"
    "WHERE b.is_opening=0 AND b.date IS NOT NULL ORDER BY b.date, b.id";

constexpr std::string_view SETTLEMENT_MARKER = "settlement number: ";
constexpr std::string_view STT_PREFIX = "securities transaction tax on ";
constexpr std::string_view AUCTION_PREFIX = "auction settlement value for ";

// A futures position counts as open for a day when it was last traded
// under 101 days (8,726,400 seconds) before it.
constexpr int FUTURES_OPEN_DAYS = 100;
// A contract note's settlement: within 5 paise, at most 4 days away.
constexpr Paise CONTRACT_NOTE_SLACK = 5;
constexpr int SETTLEMENT_DAYS = 4;

bool is_derivative(Segment segment) {
    return segment == Segment::Fno || segment == Segment::Comm || segment == Segment::Cds;
}

bool is_futures_trade(const NoteTrade& trade) {
    return is_derivative(trade.segment) && !is_option_symbol(trade.symbol);
}

// Whitespace runs collapsed to one blank, lower-cased.
std::string normalised_particulars(std::string_view text) {
    const std::vector<std::string_view> words = split_words(text);
    return to_lower_unicode(join_words(words));
}

// The allowance of a trade-book settlement: 2 % of the net, at least 50
// rupees.
Paise two_percent_allowance(Paise net) { return std::max(Paise{5000}, abs_paise(net) / 50); }

std::string note_amounts_out_of_range(const TradeNote& note) {
    return fmt::format("{}: amounts are out of range", note.note_number);
}

// Fails with "{note number}: amounts are out of range" when the note's net,
// cost, turnover or allowance of a segment leaves the 64-bit range.
Status add_settlement_refs(const TradeNote& note, LedgerMatch& match) {
    std::set<Segment> segments;
    for (const NoteCharge& charge : note.charges) segments.insert(charge.segment);
    SettlementRefs& refs =
        note.kind == NoteKind::TradeBook ? match.tradebook_refs : match.contract_note_refs;
    for (Segment segment : segments) {
        Int128 wide_net = 0;
        for (const NoteCharge& charge : note.charges) {
            if (charge.segment == segment && charge.head == ChargeHead::Net) {
                wide_net += charge.amount;
            }
        }
        const std::optional<Paise> net = narrow_paise(wide_net);
        if (!net) return fail(note_amounts_out_of_range(note));
        if (*net == 0) continue;
        const std::optional<Paise> cost = note_settlement_cost(note, segment);
        const std::optional<Paise> turnover = note_segment_turnover(note, segment);
        if (!cost || !turnover) return fail(note_amounts_out_of_range(note));
        const std::optional<Paise> tolerance =
            narrow_paise(std::max({Int128{10000}, Int128{*turnover / 100}, 2 * Int128{*cost}}));
        const std::optional<Paise> ceiling =
            tolerance ? narrow_paise(Int128{*tolerance} - *cost) : std::nullopt;
        if (!ceiling) return fail(note_amounts_out_of_range(note));
        refs[{note.broker_account_id, segment}].push_back(
            NoteSettlementRef{note.note_number, *net, note.trade_date, false, *cost, *ceiling});
    }
    return {};
}

Result<std::vector<LedgerLine>> load_match_lines(const RebuildContext& context) {
    auto st = context.book.db.prepare_cached(MATCH_LINES_SQL);
    if (!st) return fail(std::move(st).error());
    std::vector<LedgerLine> lines;
    while (st->step()) {
        auto line = map_ledger_line_row(*st);
        if (!line) continue;  // a value that does not convert
        if (context.gsec_line_ids.contains(line->line_id)) continue;
        lines.push_back(std::move(*line));
    }
    if (auto done = st->status(); !done) return fail(std::move(done).error());
    return lines;
}

// The lines load_ledger_lines left in the context, which its query read as
// load_match_lines's does (with a label that always reads), else the lines
// read afresh.
Result<std::vector<LedgerLine>> take_match_lines(RebuildContext& context) {
    if (!context.loaded_ledger_lines) return load_match_lines(context);
    std::vector<LedgerLine> lines = std::move(*context.loaded_ledger_lines);
    context.loaded_ledger_lines.reset();
    std::erase_if(lines, [&](const LedgerLine& line) {
        return context.gsec_line_ids.contains(line.line_id);
    });
    for (LedgerLine& line : lines) line.broker_label.clear();
    return lines;
}

// Hashes a symbol's text whatever holds it, for lookups by view.
struct SymbolHash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

// The last-traded dates of one account's non-flat futures positions, with
// how many positions share each. The notes are taken in date order, so a
// date added is never before the last one kept: the dates stay in order in
// a list, and one whose count falls to nought is dropped once no later one
// is left.
class OpenPositionDays {
  public:
    void add(Date date) {
        if (!days_.empty() && days_.back().first == date) {
            ++days_.back().second;
        } else {
            days_.emplace_back(date, 1);
        }
    }
    // One position with that last date is flat now, or traded again.
    void remove(Date date) {
        auto it = std::lower_bound(
            days_.begin(), days_.end(), date,
            [](const std::pair<Date, int>& day, Date d) { return day.first < d; });
        --it->second;
        while (!days_.empty() && days_.back().second == 0) days_.pop_back();
    }
    // The latest last date of a non-flat position; none when all are flat.
    std::optional<Date> latest() const {
        if (days_.empty()) return std::nullopt;
        return days_.back().first;
    }

  private:
    std::vector<std::pair<Date, int>> days_;
};

// Futures accounts, the futures position flags and the note days. Fails
// with "{symbol}: the futures position is out of range" when a position's
// quantity leaves the 64-bit range.
Status record_futures_facts(std::span<const TradeNote> notes, LedgerMatch& match) {
    {
        // Gathered, sorted and made a set in one pass over the sorted days.
        std::vector<std::pair<int64_t, Date>> days;
        days.reserve(notes.size());
        for (const TradeNote& note : notes) {
            days.emplace_back(note.broker_account_id, note.trade_date);
            if (std::any_of(note.trades.begin(), note.trades.end(), is_futures_trade)) {
                match.futures_accounts.insert(note.broker_account_id);
            }
        }
        std::sort(days.begin(), days.end());
        days.erase(std::unique(days.begin(), days.end()), days.end());
        match.note_days.insert(days.begin(), days.end());
    }

    std::vector<size_t> order(notes.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    const auto earlier = [&](size_t a, size_t b) {
        return notes[a].trade_date < notes[b].trade_date;
    };
    if (!std::is_sorted(order.begin(), order.end(), earlier)) {
        std::stable_sort(order.begin(), order.end(), earlier);
    }

    struct Position {
        int64_t qty = 0;
        Date last;
    };
    // Per broker account: its positions by symbol (looked up by views of
    // the trades' symbols, copied only when new), and the last-traded dates
    // of those not flat.
    struct AccountPositions {
        std::unordered_map<std::string, Position, SymbolHash, std::equal_to<>> by_symbol;
        OpenPositionDays open;
    };
    std::unordered_map<int64_t, AccountPositions> accounts;

    for (size_t index : order) {
        const TradeNote& note = notes[index];
        const int64_t account = note.broker_account_id;
        AccountPositions* positions = nullptr;
        for (const NoteTrade& trade : note.trades) {
            if (!is_futures_trade(trade)) continue;
            if (positions == nullptr) positions = &accounts[account];
            auto held = positions->by_symbol.find(std::string_view(trade.symbol));
            if (held == positions->by_symbol.end()) {
                held = positions->by_symbol.emplace(trade.symbol, Position{}).first;
            }
            Position& position = held->second;
            if (position.qty != 0) positions->open.remove(position.last);
            const Int128 qty =
                Int128{position.qty} + (trade.side == 'B' ? Int128{trade.qty} : -Int128{trade.qty});
            if (qty < std::numeric_limits<int64_t>::min() ||
                qty > std::numeric_limits<int64_t>::max()) {
                return fail(fmt::format("{}: the futures position is out of range", trade.symbol));
            }
            position.qty = static_cast<int64_t>(qty);
            position.last = note.trade_date;
            if (position.qty != 0) positions->open.add(position.last);
        }
        if (positions == nullptr) {
            if (auto it = accounts.find(account); it != accounts.end()) positions = &it->second;
        }
        bool open = false;
        if (positions != nullptr) {
            if (const std::optional<Date> latest = positions->open.latest()) {
                open = days_between(*latest, note.trade_date) <= FUTURES_OPEN_DAYS;
            }
        }
        auto& flags = match.futures_position_flags[account];
        if (!flags.empty() && flags.back().first == note.trade_date) {
            flags.back().second = open;
        } else {
            flags.emplace_back(note.trade_date, open);
        }
    }
    return {};
}

// The links between ledger lines: for each line index, the indices of the
// lines folded into it, in link order.
std::vector<std::vector<size_t>> link_ledger_lines(const std::vector<LedgerLine>& lines) {
    const size_t n = lines.size();
    std::vector<std::string> text(n);
    for (size_t i = 0; i < n; ++i) text[i] = normalised_particulars(lines[i].particulars);

    // (broker account, a tail of the particulars beginning with the
    // settlement marker) -> the lines with that tail, in line order: the
    // lines whose particulars end with a given "settlement number: ..." key.
    std::map<std::pair<int64_t, std::string>, std::vector<size_t>, std::less<>> by_tail;
    for (size_t i = 0; i < n; ++i) {
        for (size_t at = text[i].find(SETTLEMENT_MARKER); at != std::string::npos;
             at = text[i].find(SETTLEMENT_MARKER, at + 1)) {
            by_tail[{lines[i].broker_account_id, text[i].substr(at)}].push_back(i);
        }
    }
    const auto lines_ending_with = [&](size_t i, const std::string& key) {
        auto it = by_tail.find(std::pair{lines[i].broker_account_id, key});
        return it == by_tail.end() ? std::span<const size_t>{}
                                   : std::span<const size_t>(it->second);
    };

    std::vector<std::vector<size_t>> links(n);
    std::vector<bool> linked(n, false);

    // STT debited apart from its settlement: linked to the first line that
    // ends with the settlement number, unless that line has a link already.
    for (size_t i = 0; i < n; ++i) {
        if (!text[i].starts_with(STT_PREFIX)) continue;
        const std::string_view rest = std::string_view(text[i]).substr(STT_PREFIX.size());
        const size_t for_at = rest.rfind(" for ");
        if (for_at == std::string_view::npos) continue;
        const std::string key =
            std::string(SETTLEMENT_MARKER) + std::string(rest.substr(for_at + 5));
        const std::span<const size_t> targets = lines_ending_with(i, key);
        if (targets.empty() || targets.front() == i) continue;
        const size_t target = targets.front();
        if (!links[target].empty()) continue;
        links[target].push_back(i);
        linked[i] = true;
    }

    // Auction settlements: appended to the first line of the settlement
    // dated on or before them.
    for (size_t i = 0; i < n; ++i) {
        if (!text[i].starts_with(AUCTION_PREFIX)) continue;
        const std::string key =
            std::string(SETTLEMENT_MARKER) +
            std::string(trim(std::string_view(text[i]).substr(AUCTION_PREFIX.size())));
        for (size_t target : lines_ending_with(i, key)) {
            if (target == i || lines[target].date > lines[i].date) continue;
            links[target].push_back(i);
            linked[i] = true;
            break;
        }
    }

    // Bill lines of one account, date and cost centre: folded into the
    // first of them, unless it has links already.
    std::map<std::tuple<int64_t, Date, std::string>, std::vector<size_t>> bills;
    for (size_t i = 0; i < n; ++i) {
        const std::string& t = text[i];
        const bool bill = t.starts_with("bill entry for ") ||
                          (t.starts_with("settno=") && t.find("bill") != std::string::npos);
        if (bill)
            bills[{lines[i].broker_account_id, lines[i].date, lines[i].cost_center}].push_back(i);
    }
    for (const auto& [key, members] : bills) {
        if (members.size() < 2 || !links[members.front()].empty()) continue;
        for (size_t k = 1; k < members.size(); ++k) {
            links[members.front()].push_back(members[k]);
            linked[members[k]] = true;
        }
    }

    // Links are one level deep: a line folded into a line that is itself
    // folded into another stays a line of its own, so that no ledger line
    // drops out of the match (the ledger vouchers post every line listed).
    for (size_t i = 0; i < n; ++i) {
        if (linked[i]) links[i].clear();
    }
    return links;
}

// A reference list with its indices by trade date, for the searches within
// a few days of a ledger date.
struct IndexedRefs {
    std::vector<NoteSettlementRef>* refs = nullptr;
    std::map<Date, std::vector<size_t>> by_date;
};

std::map<std::pair<int64_t, Segment>, IndexedRefs> index_refs(SettlementRefs& refs) {
    std::map<std::pair<int64_t, Segment>, IndexedRefs> out;
    for (auto& [key, list] : refs) {
        IndexedRefs& indexed = out[key];
        indexed.refs = &list;
        for (size_t i = 0; i < list.size(); ++i) indexed.by_date[list[i].trade_date].push_back(i);
    }
    return out;
}

// Calls visit(index) for every reference dated within `days` days of the
// date, by date and then in list order.
template <class Visit>
void for_refs_near(const IndexedRefs& indexed, Date date, int days, Visit visit) {
    auto it = indexed.by_date.lower_bound(add_days(date, -days));
    const auto end = indexed.by_date.upper_bound(add_days(date, days));
    for (; it != end; ++it) {
        for (size_t index : it->second) visit(index);
    }
}

// The first unsettled contract-note reference within 5 paise of the
// amount: one of the same date first, else one at most 4 days away.
std::optional<size_t> find_contract_note_ref(const IndexedRefs& indexed, Date date, Paise amount) {
    const std::vector<NoteSettlementRef>& refs = *indexed.refs;
    const auto fits = [&](size_t i) {
        // Wide: a stored amount near either end of the range is far from
        // every note, never a wrapped difference.
        return !refs[i].settled &&
               abs_wide(Int128{refs[i].net} - amount) <= Int128{CONTRACT_NOTE_SLACK};
    };
    if (auto it = indexed.by_date.find(date); it != indexed.by_date.end()) {
        for (size_t i : it->second) {
            if (fits(i)) return i;
        }
    }
    std::optional<size_t> first;
    for_refs_near(indexed, date, SETTLEMENT_DAYS, [&](size_t i) {
        if (fits(i) && (!first || i < *first)) first = i;
    });
    return first;
}

using GroupsByDay = std::map<std::pair<int64_t, Date>, std::vector<size_t>>;

}  // namespace

// What a match makes of the ledger lines and the contract-note references
// alone: the lines in link order, the contract-note pass's claims, and the
// groups left for the trade-book notes. A rebuild's two matches share it:
// between them only the trade-book notes change.
struct LedgerMatchPrefix {
    SettlementRefs contract_note_refs_given;  // as the notes gave them
    std::set<int64_t> gsec_line_ids;          // the lines left out
    std::vector<LedgerLine> lines;            // in link order
    std::map<int64_t, LineClaim> claims;      // the contract-note pass's
    SettlementRefs contract_note_refs;        // with the pass's settled flags
    std::vector<LedgerLineGroup> groups;
    GroupsByDay groups_by_day;
    // The matches still to take it; the last takes the part itself.
    int uses_left = 1;
};

namespace {

// Links the lines (loaded by date and id), runs the contract-note pass over
// the references and makes the groups.
class PrefixBuilder {
  public:
    PrefixBuilder(LedgerMatchPrefix& prefix, std::vector<LedgerLine> lines)
        : prefix_(prefix), lines_(std::move(lines)) {}

    void run();

  private:
    const LedgerLine& line(size_t index) const { return lines_[index]; }
    bool claimed(size_t index) const { return prefix_.claims.contains(line(index).line_id); }
    void claim(size_t index, LineClaim claim) {
        prefix_.claims.insert_or_assign(line(index).line_id, std::move(claim));
    }

    void contract_note_pass(const std::vector<size_t>& candidates);
    void make_groups(const std::vector<size_t>& candidates);

    LedgerMatchPrefix& prefix_;
    std::vector<LedgerLine> lines_;           // as loaded, by date and id
    std::vector<std::vector<size_t>> links_;  // per line, the lines folded into it
};

void PrefixBuilder::run() {
    links_ = link_ledger_lines(lines_);
    std::vector<bool> linked(lines_.size(), false);
    for (const std::vector<size_t>& members : links_) {
        for (size_t member : members) linked[member] = true;
    }
    // Link order: each head, then the lines folded into it.
    std::vector<size_t> order;
    order.reserve(lines_.size());
    for (size_t i = 0; i < lines_.size(); ++i) {
        if (linked[i]) continue;
        order.push_back(i);
        for (size_t member : links_[i]) order.push_back(member);
    }

    std::vector<size_t> candidates;
    for (size_t index : order) {
        if (is_ledger_obligation_line(line(index))) candidates.push_back(index);
    }
    contract_note_pass(candidates);
    make_groups(candidates);

    prefix_.lines.reserve(order.size());
    for (size_t index : order) prefix_.lines.push_back(std::move(lines_[index]));
}

void PrefixBuilder::contract_note_pass(const std::vector<size_t>& candidates) {
    std::map<std::pair<int64_t, Segment>, IndexedRefs> refs =
        index_refs(prefix_.contract_note_refs);
    for (size_t index : candidates) {
        if (claimed(index)) continue;
        const LedgerLine& head = line(index);
        struct Variant {
            Paise amount = 0;
            std::vector<size_t> linked;
        };
        std::vector<Variant> variants;
        Variant with_links{head.amount, {}};
        for (size_t member : links_[index]) {
            if (claimed(member)) continue;
            with_links.amount += line(member).amount;
            with_links.linked.push_back(member);
        }
        if (!with_links.linked.empty()) variants.push_back(std::move(with_links));
        variants.push_back(Variant{head.amount, {}});

        const std::vector<Segment> segments = segments_of_cost_center(head.cost_center);
        bool done = false;
        for (const Variant& variant : variants) {
            for (Segment segment : segments) {
                auto it = refs.find({head.broker_account_id, segment});
                if (it == refs.end()) continue;
                const std::optional<size_t> ref =
                    find_contract_note_ref(it->second, head.date, variant.amount);
                if (!ref) continue;
                (*it->second.refs)[*ref].settled = true;
                claim(index, LineClaim{LineClaim::ContractNoteMatch{}});
                for (size_t member : variant.linked) claim(member, LineClaim{LineClaim::Taken{}});
                done = true;
                break;
            }
            if (done) break;
        }
    }
}

void PrefixBuilder::make_groups(const std::vector<size_t>& candidates) {
    // Unclaimed lines folded into an unclaimed candidate belong to its group
    // and make none of their own.
    std::set<size_t> folded;
    for (size_t index : candidates) {
        if (claimed(index)) continue;
        for (size_t member : links_[index]) {
            if (!claimed(member)) folded.insert(member);
        }
    }
    std::vector<LedgerLineGroup>& groups = prefix_.groups;
    for (size_t index : candidates) {
        if (claimed(index)) continue;
        if (links_[index].empty() && folded.contains(index)) continue;
        const LedgerLine& head = line(index);
        LedgerLineGroup group;
        group.head_line_id = head.line_id;
        group.broker_account_id = head.broker_account_id;
        group.date = head.date;
        group.amount = head.amount;
        group.segments = segments_of_cost_center(head.cost_center);
        for (size_t member : links_[index]) {
            if (claimed(member)) continue;
            group.linked_line_ids.push_back(line(member).line_id);
            group.amount += line(member).amount;
        }
        prefix_.groups_by_day[{group.broker_account_id, group.date}].push_back(groups.size());
        groups.push_back(std::move(group));
    }
}

// The prefix of the lines and the contract-note references.
LedgerMatchPrefix make_prefix(std::vector<LedgerLine> lines, const SettlementRefs& contract_refs,
                              const std::set<int64_t>& gsec_line_ids) {
    LedgerMatchPrefix prefix;
    prefix.contract_note_refs_given = contract_refs;
    prefix.gsec_line_ids = gsec_line_ids;
    prefix.contract_note_refs = contract_refs;
    PrefixBuilder(prefix, std::move(lines)).run();
    return prefix;
}

// The best-first, sum and futures passes of the trade-book notes over the
// groups of a prefix, claiming into the match.
class TradebookPasses {
  public:
    TradebookPasses(LedgerMatch& match, const LedgerMatchPrefix& prefix)
        : match_(match),
          groups_(prefix.groups),
          groups_by_day_(prefix.groups_by_day),
          used_(groups_.size(), false) {}

    void run() {
        best_first_pass();
        sum_and_futures_passes();
    }

  private:
    void claim(int64_t line_id, LineClaim claim) {
        match_.claims.insert_or_assign(line_id, std::move(claim));
    }
    void best_first_pass();
    void sum_and_futures_passes();
    void claim_ledger_lines(NoteSettlementRef& ref, std::span<const size_t> groups, Segment segment,
                            bool futures);

    LedgerMatch& match_;
    const std::vector<LedgerLineGroup>& groups_;
    const GroupsByDay& groups_by_day_;
    std::vector<bool> used_;  // per group: claimed for a note
};

void TradebookPasses::best_first_pass() {
    std::map<std::pair<int64_t, Segment>, IndexedRefs> refs = index_refs(match_.tradebook_refs);
    struct Pair {
        bool outside = false;
        bool date_differs = false;
        Paise abs_diff = 0;
        int days = 0;
        size_t group = 0;
        Segment segment = Segment::Cash;
        size_t ref = 0;
        auto key() const {
            return std::tie(outside, date_differs, abs_diff, days, group, segment, ref);
        }
    };
    std::vector<Pair> pairs;
    for (size_t g = 0; g < groups_.size(); ++g) {
        const LedgerLineGroup& group = groups_[g];
        for (Segment segment : group.segments) {
            auto it = refs.find({group.broker_account_id, segment});
            if (it == refs.end()) continue;
            const std::vector<NoteSettlementRef>& list = *it->second.refs;
            for_refs_near(it->second, group.date, SETTLEMENT_DAYS, [&](size_t r) {
                const NoteSettlementRef& ref = list[r];
                if (ref.settled) return;
                const Paise diff = ref.net - group.amount;
                const int days = std::abs(days_between(ref.trade_date, group.date));
                const bool outside = diff < -ref.cost || diff > ref.ceiling;
                Paise allowance = two_percent_allowance(ref.net);
                if (diff > 0) allowance = std::max(allowance, ref.ceiling);
                if (abs_paise(diff) > allowance) return;
                pairs.push_back(Pair{outside, ref.trade_date != group.date, abs_paise(diff), days,
                                     g, segment, r});
            });
        }
    }
    std::sort(pairs.begin(), pairs.end(),
              [](const Pair& a, const Pair& b) { return a.key() < b.key(); });
    for (const Pair& pair : pairs) {
        NoteSettlementRef& ref = match_.tradebook_refs.at(
            {groups_[pair.group].broker_account_id, pair.segment})[pair.ref];
        if (used_[pair.group] || ref.settled) continue;
        const size_t group = pair.group;
        claim_ledger_lines(ref, std::span<const size_t>(&group, 1), pair.segment, false);
    }
}

void TradebookPasses::sum_and_futures_passes() {
    for (const bool futures_pass : {false, true}) {
        for (auto& [key, refs] : match_.tradebook_refs) {
            const auto [account, segment] = key;
            for (NoteSettlementRef& ref : refs) {
                if (ref.settled) continue;
                std::vector<size_t> found;
                if (auto it = groups_by_day_.find({account, ref.trade_date});
                    it != groups_by_day_.end()) {
                    for (size_t g : it->second) {
                        if (is_unused_candidate_line(used_, groups_, {account, segment},
                                                     ref.trade_date, g)) {
                            found.push_back(g);
                        }
                    }
                }
                if (!futures_pass) {
                    if (found.size() < 2) continue;
                    const Paise diff = sum_line_amounts(found, groups_) - ref.net;
                    if (abs_paise(diff) > two_percent_allowance(ref.net)) continue;
                    claim_ledger_lines(ref, found, segment, false);
                } else {
                    if (found.size() != 1 || !is_derivative(segment)) continue;
                    if (!futures_open_before(match_, account, ref.trade_date)) continue;
                    claim_ledger_lines(ref, found, segment, true);
                }
            }
        }
    }
}

void TradebookPasses::claim_ledger_lines(NoteSettlementRef& ref, std::span<const size_t> groups,
                                         Segment segment, bool futures) {
    ref.settled = true;
    for (size_t k = 0; k < groups.size(); ++k) {
        const LedgerLineGroup& group = groups_[groups[k]];
        used_[groups[k]] = true;
        if (k == 0) {
            claim(group.head_line_id,
                  LineClaim{LineClaim::Settlement{ref.note_number, ref.net,
                                                  sum_line_amounts(groups, groups_), ref.trade_date,
                                                  futures, segment}});
        } else {
            claim(group.head_line_id, LineClaim{LineClaim::Taken{}});
        }
        for (int64_t id : group.linked_line_ids) claim(id, LineClaim{LineClaim::Taken{}});
    }
}

// The references and futures facts of the notes, with nothing yet claimed.
Result<LedgerMatch> match_of_notes(std::span<const TradeNote> notes) {
    LedgerMatch match;
    for (const TradeNote& note : notes) {
        if (note.kind == NoteKind::MutualFunds) continue;
        if (auto added = add_settlement_refs(note, match); !added) return fail(added.error());
    }
    if (auto facts = record_futures_facts(notes, match); !facts) return fail(facts.error());
    return match;
}

// The match completed from the prefix: its lines, claims and contract-note
// references (copied, or moved from an rvalue), then the trade-book passes.
template <class Prefix>
LedgerMatch complete_match(LedgerMatch match, Prefix&& prefix) {
    // Each member is taken once; the groups stay for the passes.
    match.lines = std::forward<Prefix>(prefix).lines;
    match.claims = std::forward<Prefix>(prefix).claims;
    match.contract_note_refs = std::forward<Prefix>(prefix).contract_note_refs;
    TradebookPasses(match, prefix).run();
    return match;
}

}  // namespace

std::vector<size_t> next_candidate_line_group(std::span<const LedgerLineGroup> groups,
                                              const std::vector<bool>& used,
                                              int64_t broker_account_id, Date date,
                                              Segment segment) {
    std::vector<size_t> out;
    for (size_t g = 0; g < groups.size(); ++g) {
        if (is_unused_candidate_line(used, groups, {broker_account_id, segment}, date, g)) {
            out.push_back(g);
        }
    }
    return out;
}

bool futures_open_before(const LedgerMatch& match, int64_t broker_account_id, Date date) {
    auto it = match.futures_position_flags.find(broker_account_id);
    if (it == match.futures_position_flags.end()) return false;
    const auto& flags = it->second;
    // The latest entry dated strictly before the date.
    auto after =
        std::lower_bound(flags.begin(), flags.end(), date,
                         [](const std::pair<Date, bool>& f, Date d) { return f.first < d; });
    if (after == flags.begin()) return false;
    const auto& [day, open] = *std::prev(after);
    return open && days_between(day, date) <= FUTURES_OPEN_DAYS;
}

Result<LedgerMatch> match_ledger_obligations(const RebuildContext& context,
                                             std::span<const TradeNote> notes) {
    auto of_notes = match_of_notes(notes);
    if (!of_notes) return fail(std::move(of_notes).error());
    LedgerMatch match = std::move(*of_notes);
    auto lines = load_match_lines(context);
    if (!lines) return fail(std::move(lines).error());
    return complete_match(std::move(match), make_prefix(std::move(*lines), match.contract_note_refs,
                                                        context.gsec_line_ids));
}

namespace {

// A part made from the lines and the references, for `uses` matches after
// the one making it.
std::shared_ptr<LedgerMatchPrefix> shared_prefix(std::vector<LedgerLine> lines,
                                                 const SettlementRefs& refs,
                                                 const std::set<int64_t>& gsec_line_ids,
                                                 int uses) {
    auto prefix =
        std::make_shared<LedgerMatchPrefix>(make_prefix(std::move(lines), refs, gsec_line_ids));
    prefix->uses_left = uses;
    return prefix;
}

// A part made afresh from the lines and the references, kept in the context
// for `uses` matches after the one making it.
Result<std::shared_ptr<LedgerMatchPrefix>> keep_fresh_prefix(RebuildContext& context,
                                                             const SettlementRefs& refs, int uses) {
    auto lines = take_match_lines(context);
    if (!lines) return fail(std::move(lines).error());
    context.ledger_match_prefix =
        shared_prefix(std::move(*lines), refs, context.gsec_line_ids, uses);
    return context.ledger_match_prefix;
}

}  // namespace

void take_ledger_match_prefix_made(RebuildContext& context) {
    if (context.ledger_match_prefix_made.valid()) {
        context.ledger_match_prefix = context.ledger_match_prefix_made.get();
    }
}

Result<LedgerMatch> match_ledger_obligations_shared(RebuildContext& context,
                                                    std::span<const TradeNote> notes) {
    take_ledger_match_prefix_made(context);
    auto of_notes = match_of_notes(notes);
    if (!of_notes) return fail(std::move(of_notes).error());
    LedgerMatch match = std::move(*of_notes);
    if (std::shared_ptr<LedgerMatchPrefix> kept = std::move(context.ledger_match_prefix);
        kept && kept->contract_note_refs_given == match.contract_note_refs &&
        kept->gsec_line_ids == context.gsec_line_ids) {
        if (--kept->uses_left > 0) {
            context.ledger_match_prefix = kept;
            return complete_match(std::move(match), std::as_const(*kept));
        }
        return complete_match(std::move(match), std::move(*kept));
    }
    auto prefix = keep_fresh_prefix(context, match.contract_note_refs, 1);
    if (!prefix) return fail(std::move(prefix).error());
    return complete_match(std::move(match), std::as_const(**prefix));
}

void prepare_ledger_match_prefix(RebuildContext& context, std::span<const TradeNote> notes) {
    context.ledger_match_prefix_made = {};
    // Kept for both matches; when the lines do not read, neither is. The
    // lines and the references are taken here; the part is made from them
    // on a thread of its own while the trade book's notes are made.
    auto of_notes = match_of_notes(notes);
    if (!of_notes) return;
    auto lines = take_match_lines(context);
    if (!lines) return;
    struct Inputs {
        std::vector<LedgerLine> lines;
        SettlementRefs refs;
        std::set<int64_t> gsec_line_ids;
    };
    // Shared with the thread, so that it is still here when none starts.
    auto inputs = std::make_shared<Inputs>(
        Inputs{std::move(*lines), std::move(of_notes->contract_note_refs), context.gsec_line_ids});
    const auto make = [inputs] {
        return shared_prefix(std::move(inputs->lines), inputs->refs, inputs->gsec_line_ids, 2);
    };
    try {
        context.ledger_match_prefix_made = std::async(std::launch::async, make);
    } catch (const std::system_error&) {
        context.ledger_match_prefix = make();
    }
}

struct LedgerMatchAhead {
    const std::vector<TradeNote>* notes = nullptr;
    // None when the part did not fit the notes' references. The future
    // waits for the thread when dropped.
    std::future<std::optional<Result<LedgerMatch>>> match;
};

void start_ledger_match_ahead(RebuildContext& context, const std::vector<TradeNote>& notes) {
    context.ledger_match_ahead.reset();
    take_ledger_match_prefix_made(context);
    const std::shared_ptr<LedgerMatchPrefix>& kept = context.ledger_match_prefix;
    if (!kept || kept->uses_left != 1 || kept->gsec_line_ids != context.gsec_line_ids) return;
    auto ahead = std::make_shared<LedgerMatchAhead>();
    ahead->notes = &notes;
    auto run = [prefix = kept, &notes]() -> std::optional<Result<LedgerMatch>> {
        auto of_notes = match_of_notes(notes);
        if (!of_notes) return Result<LedgerMatch>(fail(std::move(of_notes).error()));
        if (prefix->contract_note_refs_given != of_notes->contract_note_refs) return std::nullopt;
        return Result<LedgerMatch>(complete_match(std::move(*of_notes), std::move(*prefix)));
    };
    try {
        ahead->match = std::async(std::launch::async, std::move(run));
    } catch (const std::system_error&) {
        return;  // matched when the stage asks, as without
    }
    context.ledger_match_prefix.reset();
    context.ledger_match_ahead = std::move(ahead);
}

std::optional<Result<LedgerMatch>> take_ledger_match_ahead(RebuildContext& context,
                                                           const std::vector<TradeNote>& notes) {
    const std::shared_ptr<LedgerMatchAhead> ahead =
        std::exchange(context.ledger_match_ahead, nullptr);
    if (!ahead || ahead->notes != &notes) return std::nullopt;
    return ahead->match.get();
}

}  // namespace qm
