// Sections:
//   1. the working tables: ledger dates and fund-transfer sums
//   2. the per-line pass: skips, bank money, settlements, other lines
//   3. notes without a settlement
//   4. the stage
#include "engine/ledger_vouchers.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "db/book.h"
#include "engine/engine_issues.h"
#include "engine/engine_postings.h"
#include "engine/ledger_matching.h"
#include "engine/ledger_narration.h"
#include "engine/rebuild_context.h"
#include "engine/tbill_ledger_entries.h"
#include "text/text.h"

namespace qm {

namespace {

constexpr std::string_view TB_NOTE_SETTLED_UPDATE =
    "UPDATE tb_notes SET ledger_date=?1, ledger_net=?2 WHERE broker_account_id=?3 AND "
    "trade_date=?4 AND segment=?5";

// Differences to the estimate up to this many paise are round-off.
constexpr Paise ROUND_OFF_LIMIT = 10;
// Differences above this many paise are too large to be charges.
constexpr Paise CHARGE_DIFFERENCE_INFO_ABOVE = 100;

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

bool is_derivative(Segment segment) {
    return segment == Segment::Fno || segment == Segment::Comm || segment == Segment::Cds;
}

Paise abs_paise(Paise amount) { return amount < 0 ? -amount : amount; }

// --- 1. the working tables ------------------------------------------------------

using DateRanges = std::map<int64_t, std::pair<Date, Date>>;
using TransferSums = std::map<std::pair<int64_t, Date>, Paise>;

// The first and last date of each broker account's lines.
DateRanges ledger_dates(const std::vector<LedgerLine>& lines) {
    DateRanges ranges;
    for (const LedgerLine& line : lines) {
        auto [it, fresh] =
            ranges.try_emplace(line.broker_account_id, std::pair{line.date, line.date});
        if (fresh) continue;
        it->second.first = std::min(it->second.first, line.date);
        it->second.second = std::max(it->second.second, line.date);
    }
    return ranges;
}

// What the fund transfers of each broker account and day add up to.
TransferSums fund_transfer_sums(const std::vector<LedgerLine>& lines) {
    TransferSums sums;
    for (const LedgerLine& line : lines) {
        if (is_fund_transfer_narration(to_lower_ascii(line.particulars))) {
            sums[{line.broker_account_id, line.date}] += line.amount;
        }
    }
    return sums;
}

// --- 2. the per-line pass -----------------------------------------------------------

// The account of a line that is neither bank money nor a settlement, by
// its lower-cased particulars.
std::string_view other_line_account(std::string_view p, Paise amount) {
    const auto any = [&](std::initializer_list<std::string_view> parts) {
        return std::any_of(parts.begin(), parts.end(),
                           [&](std::string_view part) { return contains(p, part); });
    };
    if (any({"dp charges", "dp charge", "dp transaction"})) return "EXP_DP";
    if (any({"amc"})) return "EXP_AMC";
    if (any({"payment gateway"})) return "EXP_PG";
    if (any({"call and trade", "call & trade", "auto square", "square-off", "square off"})) {
        return "EXP_CALLTRADE";
    }
    if (any({"interest", "delayed payment"})) return "EXP_INTEREST";
    if (any({"dividend"})) return "INC_DIVIDEND";
    return amount < 0 ? "EXP_OTHER" : "INC_OTHER";
}

class LinePass {
  public:
    LinePass(RebuildContext& context, const LedgerMatch& match)
        : context_(context), match_(match), transfers_(fund_transfer_sums(match.lines)) {}

    Status post(const LedgerLine& line);
    // Writes the settlements noted on the trade-book days, in the order
    // they were noted. The pass posts its vouchers through rows written on
    // a thread the connection is lent to; writing each settlement where it
    // is found would wait for that writing every time.
    Status write_settled_days();

  private:
    // The line's voucher with one second line of -amount.
    Status post_two(const LedgerLine& line, std::string_view vtype, std::string_view code,
                    std::string_view second_segment, std::string_view memo) {
        std::vector<VoucherLineDraft> rest;
        push_voucher_line(rest, mapped_account_id(context_, code), -line.amount, second_segment,
                          memo);
        return post_ledger_line_voucher(context_, line, vtype, std::move(rest));
    }
    Status post_settlement(const LedgerLine& line, const LineClaim::Settlement& claim);
    Status post_unclaimed_settlement(const LedgerLine& line);
    bool is_futures_day(int64_t broker_account_id, Date date) const {
        return match_.note_days.contains({broker_account_id, date}) ||
               futures_open_before(match_, broker_account_id, date);
    }

    // A trade-book day's settlement by the ledger, as tb_notes takes it.
    struct SettledDay {
        int64_t broker_account_id = 0;
        Date trade_date;
        Segment segment = Segment::Cash;
        Date ledger_date;
        Paise ledger_net = 0;
    };

    RebuildContext& context_;
    const LedgerMatch& match_;
    const TransferSums transfers_;
    std::vector<SettledDay> settled_days_;
};

Status LinePass::write_settled_days() {
    std::vector<SettledDay> days = std::move(settled_days_);
    settled_days_.clear();
    for (const SettledDay& day : days) {
        auto updated = context_.book.db.execute(
            TB_NOTE_SETTLED_UPDATE, iso_date(day.ledger_date), day.ledger_net,
            day.broker_account_id, iso_date(day.trade_date), segment_code(day.segment));
        if (!updated) return fail(std::move(updated).error());
    }
    return {};
}

Status LinePass::post(const LedgerLine& line) {
    // Every posting of a line negates its amount somewhere; the one amount
    // whose negation leaves the 64-bit range ends the rebuild.
    if (line.amount == std::numeric_limits<Paise>::min()) {
        return fail(fmt::format("{}: broker ledger amounts are out of range", line.particulars));
    }
    const auto claim_it = match_.claims.find(line.line_id);
    const LineClaim* claim = claim_it == match_.claims.end() ? nullptr : &claim_it->second;
    if (line.amount == 0 || (claim && claim->is_taken()) ||
        context_.mf_ledger_lines_used.contains(line.line_id)) {
        return {};
    }
    const std::string v = to_lower_ascii(line.vtype);
    const std::string p = to_lower_ascii(line.particulars);
    if (contains(v, "delivery voucher") || is_margin_narration(p)) return {};
    // Transfers between segments that cancel out within the day are not
    // booked; one that does not goes on like any other line.
    if (is_fund_transfer_narration(p)) {
        auto it = transfers_.find({line.broker_account_id, line.date});
        if (it != transfers_.end() && it->second == 0) return {};
    }

    if (contains(v, "bank receipt") || contains(v, "bank payment")) {
        const bool receipt = line.amount > 0;
        return post_two(line, receipt ? VTYPE_RECEIPT : VTYPE_PAYMENT,
                        receipt ? "CAPITAL" : "DRAWINGS", "", "");
    }
    if (is_obligation_narration(v, p)) {
        // A contract note's own voucher holds its settlement.
        if (claim && claim->is_contract_note_match()) return {};
        if (claim) return post_settlement(line, *claim->settlement());
        return post_unclaimed_settlement(line);
    }
    return post_two(line, VTYPE_JOURNAL, other_line_account(p, line.amount),
                    ledger_line_segment(line), "");
}

Status LinePass::post_settlement(const LedgerLine& line, const LineClaim::Settlement& claim) {
    const std::string_view segment = segment_code(claim.segment);
    settled_days_.push_back(SettledDay{line.broker_account_id, claim.trade_date, claim.segment,
                                       line.date, claim.ledger_net});

    const Paise d = claim.ledger_net - claim.expected_net;
    if (d == 0) return {};
    std::string_view code = "CHG_DIFF";
    std::string_view memo = "ledger vs trade-book estimate";
    if (claim.futures) {
        code = "FNO_MTM";
        memo = "futures MTM netted in the obligation";
        context_.futures_mtm.push_back(LedgerMtmEntry{line.broker_account_id, line.date, -d});
    } else if (abs_paise(d) <= ROUND_OFF_LIMIT) {
        code = "ROUND";
        memo = "round-off vs estimated charges";
    }
    std::vector<VoucherLineDraft> lines;
    push_voucher_line(lines, line.ledger_account_id, d, segment, memo);
    push_voucher_line(lines, mapped_account_id(context_, code), -d, segment, memo);
    auto posted = post_engine_voucher(
        context_, line.date, VTYPE_JOURNAL,
        fmt::format("{}: settled {} per ledger", claim.note_number, format_inr(claim.ledger_net)),
        LEDGER_VOUCHER_SOURCE, std::to_string(line.line_id), std::move(lines));
    if (!posted) return posted;
    if (claim.futures || abs_paise(d) <= CHARGE_DIFFERENCE_INFO_ABOVE) return {};
    return info_issue(
        context_, claim.trade_date,
        fmt::format("{}: ledger settled {} but estimated net is {} (difference {}, too large to "
                    "be charges, so posted to Ledger - Trade Book Difference). Check for a "
                    "missing trade, or enter the actual charges on the Charge check screen.",
                    claim.note_number, format_inr(claim.ledger_net), format_inr(claim.expected_net),
                    format_inr(d)));
}

Status LinePass::post_unclaimed_settlement(const LedgerLine& line) {
    const std::optional<Segment> segment = segment_of_cost_center(line.cost_center);
    const std::string_view segment_text = ledger_line_segment(line);
    if (segment && is_derivative(*segment) &&
        match_.futures_accounts.contains(line.broker_account_id) &&
        is_futures_day(line.broker_account_id, line.date)) {
        context_.futures_mtm.push_back(
            LedgerMtmEntry{line.broker_account_id, line.date, -line.amount});
        return post_two(line, VTYPE_JOURNAL, "FNO_MTM", segment_text,
                        "futures MTM per broker ledger");
    }
    if (auto done = post_two(line, VTYPE_JOURNAL, "SUSPENSE", segment_text, "no contract note");
        !done) {
        return done;
    }
    return warn_issue(
        context_, line.date,
        fmt::format("Ledger settlement '{}' ({}, {}) has no matching trade on this broker "
                    "account (no contract note or trade-book day for that segment within 4 "
                    "days); posted to Suspense. Import the missing trade book or contract note "
                    "and rebuild.",
                    line.particulars, line.cost_center, format_inr(line.amount)));
}

// --- 3. notes without a settlement ----------------------------------------------

Status warn_unsettled_notes(RebuildContext& context, const LedgerMatch& match,
                            const DateRanges& ranges) {
    std::vector<std::pair<Date, std::string>> messages;
    for (const SettlementRefs* refs : {&match.contract_note_refs, &match.tradebook_refs}) {
        for (const auto& [key, list] : *refs) {
            const auto& [account, segment] = key;
            auto range = ranges.find(account);
            if (range == ranges.end()) continue;  // no ledger: not reported note by note
            const auto [first, last] = range->second;
            for (const NoteSettlementRef& ref : list) {
                if (ref.settled || ref.trade_date < first || ref.trade_date > last) continue;
                messages.emplace_back(
                    ref.trade_date,
                    fmt::format("Contract note {} ({}, net {}) has no matching settlement in the "
                                "broker ledger",
                                ref.note_number, segment_code(segment), format_inr(ref.net)));
            }
        }
    }
    std::sort(messages.begin(), messages.end());
    for (const auto& [date, message] : messages) {
        if (auto done = warn_issue(context, date, message); !done) return done;
    }
    return {};
}

}  // namespace

// --- 4. the stage ----------------------------------------------------------------

namespace {

Status post_matched_lines(RebuildContext& context, const LedgerMatch& match) {
    if (auto done = post_tbill_ledger_entries(context); !done) return done;
    const DateRanges ranges = ledger_dates(match.lines);
    // The pass's vouchers are written on a thread the connection is lent
    // to; what it writes itself waits until the lines are posted.
    LinePass pass(context, match);
    hold_issues(context);
    const auto write_held = [&]() -> Status {
        if (auto written = pass.write_settled_days(); !written) return written;
        return write_held_issues(context);
    };
    for (const LedgerLine& line : match.lines) {
        if (auto done = pass.post(line); !done) {
            // What was found before it is written first, as it would have
            // been: a failure there comes first.
            if (auto written = write_held(); !written) return written;
            return done;
        }
    }
    if (auto written = write_held(); !written) return written;
    if (auto done = warn_matured_tbills(context); !done) return done;
    return warn_unsettled_notes(context, match, ranges);
}

}  // namespace

Status post_ledger_vouchers(RebuildContext& context, const std::vector<TradeNote>& notes) {
    // Begun beside the note walk, or matched here.
    auto ahead = take_ledger_match_ahead(context, notes);
    auto match = ahead ? std::move(*ahead) : match_ledger_obligations_shared(context, notes);
    if (!match) return fail(std::move(match).error());
    // The stage writes vouchers and nothing else reads them meanwhile, so
    // they are written many at a time, numbered as one by one, unless the
    // caller holds them back already.
    if (context.posting_rows.deferred()) return post_matched_lines(context, *match);
    context.posting_rows.defer();
    const Status posted = post_matched_lines(context, *match);
    Status written = context.posting_rows.stop_deferring(context.book);
    return posted ? written : posted;
}

}  // namespace qm
