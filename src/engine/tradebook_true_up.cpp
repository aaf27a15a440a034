#include "engine/tradebook_true_up.h"

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <tuple>

#include "db/book.h"
#include "engine/ledger_loading.h"
#include "engine/ledger_matching.h"
#include "engine/rebuild_context.h"

namespace qm {

namespace {

constexpr std::string_view TAKEN_UPDATE_SQL =
    "UPDATE tb_notes SET taken=?1 WHERE broker_account_id=?2 AND trade_date=?3 AND segment=?4";

// (broker account id, trade date, segment, note number).
using DifferenceKey = std::tuple<int64_t, Date, Segment, std::string>;

// Ledger net minus expected net of every trade-book note the ledger settled
// outside the futures pass; a later line of the same note replaces an
// earlier one.
std::map<DifferenceKey, Paise> settlement_differences(const LedgerMatch& match) {
    std::map<DifferenceKey, Paise> differences;
    for (const LedgerLine& line : match.lines) {
        auto claim = match.claims.find(line.line_id);
        if (claim == match.claims.end()) continue;
        const LineClaim::Settlement* s = claim->second.settlement();
        if (s == nullptr || s->futures) continue;
        differences[{line.broker_account_id, s->trade_date, s->segment, s->note_number}] =
            s->ledger_net - s->expected_net;
    }
    return differences;
}

bool is_charge_other_than_stt_ctt(const NoteCharge& charge, Segment segment) {
    const int code = static_cast<int>(charge.head);
    return charge.segment == segment && code >= 1 && code <= 11 && charge.head != ChargeHead::Stt &&
           charge.head != ChargeHead::Ctt;
}

void add_to_net_lines(TradeNote& note, Segment segment, Paise amount) {
    for (NoteCharge& charge : note.charges) {
        if (charge.segment == segment && charge.head == ChargeHead::Net) charge.amount += amount;
    }
}

// The ledger settled the day d away from the estimate and d lies within the
// note's tolerance: an OTHER charge of d, the net moved by d, and taken set.
Status take_difference(Book& book, TradeNote& note, Segment segment, Paise d) {
    note.charges.push_back(NoteCharge{segment, ChargeHead::Other, d});
    add_to_net_lines(note, segment, d);
    auto updated = book.db.execute(TAKEN_UPDATE_SQL, d, note.broker_account_id,
                                   iso_date(note.trade_date), segment_code(segment));
    if (!updated) return fail(std::move(updated).error());
    return {};
}

// A derivative day the ledger covers without a matching settlement is
// booked from the ledger later: its estimated charges other than STT and
// CTT leave the note and are handed on with the day.
void drop_estimated_charges(RebuildContext& context, TradeNote& note, Segment segment) {
    Paise sum = 0;
    for (const NoteCharge& charge : note.charges) {
        if (is_charge_other_than_stt_ctt(charge, segment)) sum += charge.amount;
    }
    std::erase_if(note.charges, [&](const NoteCharge& charge) {
        return is_charge_other_than_stt_ctt(charge, segment);
    });
    context.derivative_day_charges.push_back(
        DerivativeDayCharges{note.broker_account_id, note.trade_date, -sum});
    add_to_net_lines(note, segment, -sum);
}

bool is_derivative_segment(Segment segment) {
    return segment == Segment::Fno || segment == Segment::Comm || segment == Segment::Cds;
}

}  // namespace

Status flag_taken_tradebook_notes(RebuildContext& context, std::vector<TradeNote>& notes) {
    auto match = match_ledger_obligations_shared(context, notes);
    if (!match) return fail(std::move(match).error());
    const std::map<DifferenceKey, Paise> differences = settlement_differences(*match);

    for (TradeNote& note : notes) {
        if (note.kind != NoteKind::TradeBook) continue;
        std::set<Segment> segments;
        for (const NoteCharge& charge : note.charges) segments.insert(charge.segment);
        for (Segment segment : segments) {
            auto found = differences.find(
                {note.broker_account_id, note.trade_date, segment, note.note_number});
            if (found != differences.end()) {
                const Paise d = found->second;
                // The match has checked that both fit (or ended the rebuild).
                const Paise cost = note_settlement_cost(note, segment).value_or(0);
                const Paise limit =
                    settlement_tolerance(cost, note_segment_turnover(note, segment).value_or(0));
                // cost - d in a wide type: d may be far below zero.
                const bool within = d != 0 && d <= cost &&
                                    static_cast<Int128>(cost) - d <= static_cast<Int128>(limit);
                if (!within) continue;
                if (auto taken = take_difference(context.book, note, segment, d); !taken) {
                    return taken;
                }
            } else if (is_derivative_segment(segment) &&
                       ledger_date_range_of(context, note.broker_account_id, note.trade_date)) {
                drop_estimated_charges(context, note, segment);
            }
        }
    }
    return {};
}

}  // namespace qm
