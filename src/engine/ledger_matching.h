// Pairing broker-ledger settlement lines with notes, and the reading of a
// ledger line's cost centre.
//
// match_ledger_obligations decides, for every ordinary broker-ledger line,
// whether it settles a contract note, settles a trade-book note (alone or
// with other lines), is folded into another line, or is left for the ledger
// vouchers to post by itself. It reads the book and writes nothing; a
// rebuild matches twice (before the trade-book notes are trued up and again
// when the ledger is posted, see match_ledger_obligations_shared), and the
// same notes and ledger always give the same LedgerMatch: every map it
// walks is ordered and every sort is total.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "charges/trade_note.h"
#include "dates/date.h"
#include "db/segment.h"
#include "engine/ledger_records.h"
#include "money/money.h"
#include "result.h"

namespace qm {

struct RebuildContext;
struct LedgerLineGroup;
struct LedgerMatchPrefix;

// The segment a broker-ledger cost centre stands for, or none. The text is
// upper-cased (ASCII) and tested in order: starts with "STARMF" or contains
// "MUTUAL FUND": MF; starts with "MCX" or contains "COMMODITY": COMM;
// contains "CDS" or "CURRENCY": CDS; contains "F&O" or "FO": FNO; contains
// "EQ": CASH.
std::optional<Segment> segment_of_cost_center(std::string_view text);

// The segments a ledger line of the cost centre may settle: FNO gives FNO
// then COMM (brokers book commodity obligations under their F&O centre),
// none gives nothing, any other segment itself alone.
std::vector<Segment> segments_of_cost_center(std::string_view text);

// A transfer of funds between the broker's segments or exchanges: the text
// (which the caller lower-cases) starts with "inter exchange fund transfer"
// or "fund transfer from ".
bool is_fund_transfer_narration(std::string_view lowered);

// One note's claim on the ledger for one segment.
struct NoteSettlementRef {
    std::string note_number;
    Paise net = 0;  // the sum of the note's NET lines of the segment
    Date trade_date;
    bool settled = false;
    // The note's charges of the segment other than STT and CTT, as a
    // positive figure (trade-book notes: their estimated cost).
    Paise cost = 0;
    // How far the ledger may settle above the net and still be this note:
    // max(10000, turnover / 100, 2 x cost) - cost, turnover the sum of the
    // absolute trade values of the segment.
    Paise ceiling = 0;
    bool operator==(const NoteSettlementRef&) const = default;
};

// What the matching recorded for one ledger line.
struct LineClaim {
    // The line settled a contract note (or an off-market or treasury-bill
    // bid note, which settle alike).
    struct ContractNoteMatch {
        bool operator==(const ContractNoteMatch&) const = default;
    };
    // The line was folded into another claimed line or group.
    struct Taken {
        bool operator==(const Taken&) const = default;
    };
    // The line heads the first group that settled a trade-book note.
    struct Settlement {
        std::string note_number;
        Paise expected_net = 0;  // the note's net
        Paise ledger_net = 0;    // the sum of all groups claimed for the note
        Date trade_date;
        bool futures = false;  // claimed by the futures pass, whatever its amount
        Segment segment = Segment::Cash;
        bool operator==(const Settlement&) const = default;
    };

    std::variant<ContractNoteMatch, Taken, Settlement> value;

    bool is_contract_note_match() const { return std::holds_alternative<ContractNoteMatch>(value); }
    bool is_taken() const { return std::holds_alternative<Taken>(value); }
    // The settlement, or null for the other two kinds.
    const Settlement* settlement() const { return std::get_if<Settlement>(&value); }
    bool operator==(const LineClaim&) const = default;
};

// Settlement references by (broker account id, segment), each list in note
// order.
using SettlementRefs = std::map<std::pair<int64_t, Segment>, std::vector<NoteSettlementRef>>;

// The result of match_ledger_obligations.
struct LedgerMatch {
    // The ordinary, dated ledger lines other than the treasury-bill and
    // government-security ones, by date and id, each head line directly
    // followed by the lines linked to it.
    std::vector<LedgerLine> lines;
    std::map<int64_t, LineClaim> claims;  // by ledger line id
    // References of contract, off-market and treasury-bill bid notes.
    SettlementRefs contract_note_refs;
    // References of trade-book notes; mutual-fund notes have none.
    SettlementRefs tradebook_refs;
    // Broker accounts with at least one futures trade (a derivative trade
    // whose symbol is not an option's).
    std::set<int64_t> futures_accounts;
    // Broker account id -> (note date, futures left open after that day's
    // notes), in date order.
    std::map<int64_t, std::vector<std::pair<Date, bool>>> futures_position_flags;
    // (broker account id, date) of every note.
    std::set<std::pair<int64_t, Date>> note_days;
    bool operator==(const LedgerMatch&) const = default;
};

// --- a note's figures for one segment, as the matching and the true-up of
// trade-book notes weigh them ---

// Minus the sum of the note's charge lines of the segment whose head is a
// charge (codes 1 to 11) other than STT and CTT: the cost as a positive
// figure when charges are stored negative. None when the sum leaves the
// 64-bit range.
std::optional<Paise> note_settlement_cost(const TradeNote& note, Segment segment);
// The sum of the absolute trade values of the note's trades of the segment;
// none when it leaves the 64-bit range.
std::optional<Paise> note_segment_turnover(const TradeNote& note, Segment segment);
// max(10000, turnover / 100, 2 x cost), divisions truncating, computed wide
// and held at the largest Paise.
Paise settlement_tolerance(Paise cost, Paise turnover);

// Pairs the book's broker-ledger lines with the notes (given in the
// rebuild's note order). Reads broker_ledger and broker_accounts; passes
// over a row whose values do not convert; fails with the database's text
// when a statement cannot be prepared or a step fails.
Result<LedgerMatch> match_ledger_obligations(const RebuildContext& context,
                                             std::span<const TradeNote> notes);

// The same match as match_ledger_obligations, sharing the work that
// depends only on the ledger and the contract notes between two calls of a
// rebuild: a call that finds no part kept in the context, or one made for
// other contract-note references or government-security lines, matches
// afresh and keeps that part; a call that finds it fitting takes it and
// leaves none. The ledger must not change in between (a rebuild writes no
// ledger line).
Result<LedgerMatch> match_ledger_obligations_shared(RebuildContext& context,
                                                    std::span<const TradeNote> notes);

// That shared part worked out ahead, from the notes known so far (the
// contract notes, before the trade book's are made), for the rebuild's two
// matches: each that finds it fitting takes it, the first a copy, the second
// the part itself. A match whose notes give other contract-note references
// works afresh as above. The notes' references and the lines are taken at
// once; the part is made from them on a thread of its own while the stages
// before the first match go on.
// Nothing is kept when the notes' amounts or the lines do not read: the
// matches then fail as they would have.
void prepare_ledger_match_prefix(RebuildContext& context, std::span<const TradeNote> notes);

// The part prepare_ledger_match_prefix makes on a thread of its own, waited
// for and put in the context; each match asks for it so.
void take_ledger_match_prefix_made(RebuildContext& context);

// The last of the rebuild's two matches begun on a thread of its own while
// the note walk runs, which changes neither the notes nor what the match
// reads: when the shared part kept in the context is for that match alone
// and fits the government-security lines, it is taken for it. The notes
// must stay as they are until the match is taken or dropped.
struct LedgerMatchAhead;
void start_ledger_match_ahead(RebuildContext& context, const std::vector<TradeNote>& notes);

// The match begun ahead for these very notes, as match_ledger_obligations_shared
// would give it; none when none was begun for them, or the part taken did
// not fit their contract-note references (it is then gone, as a part that
// does not fit is).
std::optional<Result<LedgerMatch>> take_ledger_match_ahead(RebuildContext& context,
                                                           const std::vector<TradeNote>& notes);

// The indices of the groups not yet used (used[i] false) that could settle
// a note of the broker account, date and segment, in group order.
std::vector<size_t> next_candidate_line_group(std::span<const LedgerLineGroup> groups,
                                              const std::vector<bool>& used,
                                              int64_t broker_account_id, Date date,
                                              Segment segment);

// Whether the latest futures flag of the account's list dated strictly
// before the date says open and lies under 101 days before it. The futures
// pass of the matching and the ledger vouchers' futures days ask this alike.
bool futures_open_before(const LedgerMatch& match, int64_t broker_account_id, Date date);

}  // namespace qm
