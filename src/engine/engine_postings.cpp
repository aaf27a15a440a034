/*
 * Builds balanced vouchers out of signed lines. Callers fill a vector through the two push
 * functions and hand it to the posting function, which adds a rounding line if the sum is not zero
 * and passes the finished draft to context.posting_rows. Zero amounts are dropped on the way in,
 * so computed amounts can be pushed untested. The two lookups below only read the book's database
 * and hand failures back to the caller.
 */
#include "engine/engine_postings.h"

#include <fmt/format.h>

#include <optional>
#include <tuple>

#include "db/book.h"
#include "engine/engine_issues.h"
#include "engine/margin_history.h"
#include "engine/rebuild_context.h"
#include "text/text.h"

namespace qm {

// The memo is taken over only when a line is written; with a zero amount the caller's string stays
// as it was.
void push_voucher_line_taking_memo(std::vector<VoucherLineDraft>& lines, int64_t account_id,
                                   Paise amount, std::string_view segment, std::string&& memo) {
    if (amount == 0) return;
    // Made in its place: no line built aside and moved in.
    VoucherLineDraft& line = lines.emplace_back();
    line.account_id = account_id;
    line.amount = amount;
    line.segment.assign(segment);
    line.memo = std::move(memo);
}

void push_voucher_line(std::vector<VoucherLineDraft>& lines, int64_t account_id, Paise amount,
                       std::string_view segment, std::string_view memo) {
    // No copy of the memo for a line that is not written, and the memo
    // copied once, into the line itself.
    if (amount == 0) return;
    VoucherLineDraft& line = lines.emplace_back();
    line.account_id = account_id;
    line.amount = amount;
    line.segment.assign(segment);
    line.memo.assign(memo);
}

// Takes the lines by value because it may append the rounding line before moving them all into the
// draft.
Status post_engine_voucher(RebuildContext& context, Date date, std::string_view vtype,
                           std::string narration, std::string_view source, std::string source_ref,
                           std::vector<VoucherLineDraft> lines) {
    if (lines.empty()) return {};

    // Summed wide so that lines near the 64-bit limits cannot wrap around to
    // a small difference; the negated difference must fit a line too.
    Int128 sum = 0;
    // Debits of 10000 and credits of -9997 leave 3, which the ROUND line answers with -3.
    for (const VoucherLineDraft& line : lines) sum += line.amount;
    const std::optional<Paise> fitted = narrow_paise(sum);
    if (!fitted) return fail(fmt::format("{}: voucher amounts are out of range", narration));
    const Paise difference = *fitted;
    if (difference != 0) {
        // A difference of exactly 100 paise either way stays silent, 101 warns. The warning comes
        // before posting, so if it cannot be stored no voucher is posted.
        if (difference > ROUNDING_WARN_ABOVE || difference < -ROUNDING_WARN_ABOVE) {
            auto warned = warn_issue(context, date,
                                     fmt::format("{}: difference of {} posted to Rounding Off",
                                                 narration, format_inr(difference)));
            if (!warned) return warned;
        }
        push_voucher_line(lines, mapped_account_id(context, "ROUND"), -difference, "", "rounding");
    }

    VoucherDraft draft;
    draft.date = date;
    draft.vtype = std::string(vtype);
    // Moved only now, because the messages above still read the narration.
    draft.narration = std::move(narration);
    draft.source = std::string(source);
    draft.source_ref = std::move(source_ref);
    draft.lines = std::move(lines);
    if (auto posted = context.posting_rows.post_voucher(context.book, std::move(draft)); !posted) {
        return posted;
    }
    ++context.vouchers_posted;
    return {};
}

Result<int64_t> ledger_account_of_broker_account(Book& book, int64_t broker_account_id) {
    auto st = book.db.prepare_cached("SELECT account_id FROM broker_accounts WHERE id=?1");
    if (!st) return fail(std::move(st).error());
    st->bind(1, broker_account_id);
    // Without a row the read below is the database layer's no-row error.
    st->step();
    const int64_t account_id = st->column_int64(0);
    // The status is taken before the reset, so the outcome of the read is held before the cached
    // statement is made ready for its next use.
    auto status = st->status();
    st->reset();
    if (!status) return fail(std::move(status).error());
    return account_id;
}

Result<Paise> margin_blocked_at(Book& book, int64_t broker_account_id, Date date, bool through) {
    // LIKE is only a coarse filter; is_margin_particulars decides below which rows count. A debit
    // of 500 enters as 500, a credit of 200 as -200, and rows of one day keep a fixed order by
    // line number and id.
    auto rows = book.db.query_all<std::tuple<std::string, int64_t, std::string>>(
        "SELECT date, debit - credit, particulars FROM broker_ledger WHERE broker_account_id=?1 "
        "AND is_opening=0 AND date IS NOT NULL\n"
        "AND particulars LIKE '%margin%' ORDER BY date, line_no, id",
        broker_account_id);
    if (!rows) return fail(std::move(rows).error());

    MarginHistory history;
    for (const auto& [date_text, amount, particulars] : *rows) {
        if (is_margin_particulars(particulars)) history.add(parse_iso_date(date_text), amount);
    }
    return history.blocked_at(date, through);
}

}  // namespace qm
