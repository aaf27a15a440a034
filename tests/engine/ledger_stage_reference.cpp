// The ledger stages of the rebuild as they were before their shortcuts,
// kept word for word as the reference the fast paths are compared with:
// the ledger matching that read and linked the whole ledger on each call,
// and the year-end true-up through check_ledger_closings.
#include "engine/ledger_stage_reference.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "db/book.h"
#include "db/book_settings.h"
#include "engine/engine_issues.h"
#include "engine/engine_ops.h"
#include "engine/engine_postings.h"
#include "engine/ledger_checks.h"
#include "engine/ledger_loading.h"
#include "engine/ledger_narration.h"
#include "engine/rebuild_context.h"
#include "import/option_symbol.h"
#include "text/text.h"

namespace qm::test {

namespace {

Paise abs_paise_(Paise amount) { return amount < 0 ? -amount : amount; }

}  // namespace

// --- the matching ------------------------------------------------------------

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
Paise two_percent_allowance(Paise net) { return std::max(Paise{5000}, abs_paise_(net) / 50); }

void add_settlement_refs(const TradeNote& note, LedgerMatch& match) {
    std::set<Segment> segments;
    for (const NoteCharge& charge : note.charges) segments.insert(charge.segment);
    SettlementRefs& refs =
        note.kind == NoteKind::TradeBook ? match.tradebook_refs : match.contract_note_refs;
    for (Segment segment : segments) {
        Paise net = 0;
        for (const NoteCharge& charge : note.charges) {
            if (charge.segment == segment && charge.head == ChargeHead::Net) net += charge.amount;
        }
        if (net == 0) continue;
        const Paise cost = note_settlement_cost(note, segment).value_or(0);
        const Paise tolerance =
            settlement_tolerance(cost, note_segment_turnover(note, segment).value_or(0));
        refs[{note.broker_account_id, segment}].push_back(NoteSettlementRef{
            note.note_number, net, note.trade_date, false, cost, tolerance - cost});
    }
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

// Futures accounts, the futures position flags and the note days.
void record_futures_facts(std::span<const TradeNote> notes, LedgerMatch& match) {
    for (const TradeNote& note : notes) {
        match.note_days.emplace(note.broker_account_id, note.trade_date);
        if (std::any_of(note.trades.begin(), note.trades.end(), is_futures_trade)) {
            match.futures_accounts.insert(note.broker_account_id);
        }
    }

    std::vector<size_t> order(notes.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return notes[a].trade_date < notes[b].trade_date; });

    struct Position {
        int64_t qty = 0;
        Date last;
    };
    std::map<std::pair<int64_t, std::string>, Position> positions;
    // Per broker account: the last-traded dates of its non-flat positions,
    // with how many positions share each.
    std::map<int64_t, std::map<Date, int>> open_by_last_date;

    for (size_t index : order) {
        const TradeNote& note = notes[index];
        const int64_t account = note.broker_account_id;
        for (const NoteTrade& trade : note.trades) {
            if (!is_futures_trade(trade)) continue;
            Position& position = positions[{account, trade.symbol}];
            std::map<Date, int>& open = open_by_last_date[account];
            if (position.qty != 0) {
                auto it = open.find(position.last);
                if (--it->second == 0) open.erase(it);
            }
            position.qty += trade.side == 'B' ? trade.qty : -trade.qty;
            position.last = note.trade_date;
            if (position.qty != 0) ++open[position.last];
        }
        bool open = false;
        if (auto it = open_by_last_date.find(account);
            it != open_by_last_date.end() && !it->second.empty()) {
            open = days_between(it->second.rbegin()->first, note.trade_date) <= FUTURES_OPEN_DAYS;
        }
        auto& flags = match.futures_position_flags[account];
        if (!flags.empty() && flags.back().first == note.trade_date) {
            flags.back().second = open;
        } else {
            flags.emplace_back(note.trade_date, open);
        }
    }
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
        return !refs[i].settled && abs_paise_(refs[i].net - amount) <= CONTRACT_NOTE_SLACK;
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

// The passes over the lines of one match, with their working state.
class Matcher {
  public:
    Matcher(LedgerMatch& match, std::vector<LedgerLine> lines)
        : match_(match), lines_(std::move(lines)) {}

    // Links the lines, runs the passes, and leaves the lines in link order
    // in the match.
    void run();

  private:
    const LedgerLine& line(size_t index) const { return lines_[index]; }
    bool claimed(size_t index) const { return match_.claims.contains(line(index).line_id); }
    void claim(size_t index, LineClaim claim) {
        match_.claims.insert_or_assign(line(index).line_id, std::move(claim));
    }

    void contract_note_pass(const std::vector<size_t>& candidates);
    void make_groups(const std::vector<size_t>& candidates);
    void best_first_pass();
    void sum_and_futures_passes();
    void claim_ledger_lines(NoteSettlementRef& ref, std::span<const size_t> groups, Segment segment,
                            bool futures);

    LedgerMatch& match_;
    std::vector<LedgerLine> lines_;           // as loaded, by date and id
    std::vector<std::vector<size_t>> links_;  // per line, the lines folded into it
    std::map<int64_t, size_t> index_of_id_;
    std::vector<LedgerLineGroup> groups_;
    std::vector<bool> used_;  // per group: claimed for a note
    std::map<std::pair<int64_t, Date>, std::vector<size_t>> groups_by_day_;
};

void Matcher::run() {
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
        index_of_id_[line(index).line_id] = index;
        if (is_ledger_obligation_line(line(index))) candidates.push_back(index);
    }
    contract_note_pass(candidates);
    make_groups(candidates);
    best_first_pass();
    sum_and_futures_passes();

    match_.lines.reserve(order.size());
    for (size_t index : order) match_.lines.push_back(std::move(lines_[index]));
}

void Matcher::contract_note_pass(const std::vector<size_t>& candidates) {
    std::map<std::pair<int64_t, Segment>, IndexedRefs> refs = index_refs(match_.contract_note_refs);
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

void Matcher::make_groups(const std::vector<size_t>& candidates) {
    // Unclaimed lines folded into an unclaimed candidate belong to its group
    // and make none of their own.
    std::set<size_t> folded;
    for (size_t index : candidates) {
        if (claimed(index)) continue;
        for (size_t member : links_[index]) {
            if (!claimed(member)) folded.insert(member);
        }
    }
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
        groups_by_day_[{group.broker_account_id, group.date}].push_back(groups_.size());
        groups_.push_back(std::move(group));
    }
    used_.assign(groups_.size(), false);
}

void Matcher::best_first_pass() {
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
                if (abs_paise_(diff) > allowance) return;
                pairs.push_back(Pair{outside, ref.trade_date != group.date, abs_paise_(diff), days,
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

void Matcher::sum_and_futures_passes() {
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
                    if (abs_paise_(diff) > two_percent_allowance(ref.net)) continue;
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

void Matcher::claim_ledger_lines(NoteSettlementRef& ref, std::span<const size_t> groups,
                                 Segment segment, bool futures) {
    ref.settled = true;
    for (size_t k = 0; k < groups.size(); ++k) {
        const LedgerLineGroup& group = groups_[groups[k]];
        used_[groups[k]] = true;
        const size_t head = index_of_id_.at(group.head_line_id);
        if (k == 0) {
            claim(head, LineClaim{LineClaim::Settlement{ref.note_number, ref.net,
                                                        sum_line_amounts(groups, groups_),
                                                        ref.trade_date, futures, segment}});
        } else {
            claim(head, LineClaim{LineClaim::Taken{}});
        }
        for (int64_t id : group.linked_line_ids)
            claim(index_of_id_.at(id), LineClaim{LineClaim::Taken{}});
    }
}

}  // namespace

Result<LedgerMatch> old_match_ledger_obligations(const RebuildContext& context,
                                                 std::span<const TradeNote> notes) {
    LedgerMatch match;
    for (const TradeNote& note : notes) {
        if (note.kind != NoteKind::MutualFunds) add_settlement_refs(note, match);
    }

    auto lines = load_match_lines(context);
    if (!lines) return fail(std::move(lines).error());
    record_futures_facts(notes, match);
    Matcher(match, std::move(*lines)).run();
    return match;
}

// --- the year-end true-up ---------------------------------------------------------

namespace {

// A year-end difference up to this many paise is rounded off; a larger one
// is left in the books and warned about.
constexpr Paise YEAR_END_ROUND_OFF_LIMIT = 1000;
// A later opening that differs from the books by more than this is warned
// about.
constexpr Paise OPENING_WARN_ABOVE = 100;

// "2024-25": the start year in full and the last two digits of the end year.
std::string year_label(const FinancialYear& year) {
    return fmt::format("{}-{}", format_date(year.start, "%Y"), format_date(year.end, "%y"));
}

// Empty without margin, else the note that the broker figure holds it.
std::string margin_note(Paise margin_blocked) {
    if (margin_blocked == 0) return {};
    return fmt::format(" (margin blocked {} added back)", format_inr(margin_blocked));
}

// broker figure - books figure, failing where it leaves the range whose
// magnitude can be taken.
Result<Paise> broker_minus_books(std::string_view label, Paise broker_figure, Paise books_figure) {
    Paise difference = 0;
    if (__builtin_sub_overflow(broker_figure, books_figure, &difference) ||
        difference == INT64_MIN) {
        return fail(fmt::format("{}: broker ledger amounts are out of range", label));
    }
    return difference;
}

// "YE-{label}:{broker account id}" for the broker account linked to the
// ledger account, or "YE-{label}" when none is (or the lookup fails).
std::string round_off_source_ref(Book& book, int64_t ledger_account_id, std::string_view label) {
    auto broker_account = book.db.query_one<int64_t>(
        "SELECT id FROM broker_accounts WHERE account_id=?1", ledger_account_id);
    if (broker_account && *broker_account) {
        return fmt::format("YE-{}:{}", label, **broker_account);
    }
    return fmt::format("YE-{}", label);
}

Status true_up_year(RebuildContext& context, const FinancialYear& year) {
    auto checks = check_ledger_closings(context.book, year.start, year.end);
    if (!checks) return fail(std::move(checks).error());
    const std::string label = year_label(year);

    for (const LedgerClosingCheck& check : *checks) {
        auto difference = broker_minus_books(check.label, check.broker_figure, check.books_figure);
        if (!difference) return fail(std::move(difference).error());
        const Paise d = *difference;
        if (d == 0) continue;
        const Date date = check.date.value_or(year.end);

        if ((d < 0 ? -d : d) <= YEAR_END_ROUND_OFF_LIMIT) {
            constexpr std::string_view memo = "year-end round-off to broker ledger";
            std::vector<VoucherLineDraft> lines;
            push_voucher_line(lines, check.ledger_account_id, d, "", memo);
            push_voucher_line(lines, mapped_account_id(context, "ROUND"), -d, "", memo);
            auto posted = post_engine_voucher(
                context, date, VTYPE_JOURNAL,
                fmt::format("{}: books brought to broker ledger balance {} at FY {} end",
                            check.label, format_inr(check.broker_figure), label),
                "LEDGER", round_off_source_ref(context.book, check.ledger_account_id, label),
                std::move(lines));
            if (!posted) return posted;
            continue;
        }

        const std::string when = date == year.end ? fmt::format("at FY {} end", label)
                                                  : fmt::format("on {}, the ledger's last line,",
                                                                format_date(date, "%d-%m-%Y"));
        auto warned = warn_issue(
            context, date,
            fmt::format("{}: {} the broker ledger shows {}{} but the books show {} "
                        "(difference {}, more than {} round-off). Check for missing contract "
                        "notes, trade books or ledger lines in that year.",
                        check.label, when, format_inr(check.broker_figure),
                        margin_note(check.margin_blocked), format_inr(check.books_figure),
                        format_inr(d), format_inr(YEAR_END_ROUND_OFF_LIMIT)));
        if (!warned) return warned;
    }
    return {};
}

}  // namespace

Status old_true_up_to_broker_ledger(RebuildContext& context) {
    const Date today = today_local_date();
    // Each year is checked against books that already hold the round-offs
    // of the years before it.
    for (FinancialYear year = financial_year_bounds(context.books_start); year.end < today;
         year = financial_year_bounds(add_days(year.end, 1))) {
        if (auto done = true_up_year(context, year); !done) return done;
    }
    return {};
}

}  // namespace qm::test
