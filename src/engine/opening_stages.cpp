/*
 * Turns the books' starting position into vouchers: one for all opening share lots together, then
 * one for each broker account that begins with an opening ledger line. Both stages put the other
 * side on CAPITAL and stamp what they post with the same source. The share stage also fills the
 * context's lot queues, so it has to come before anything that sells from them. Each stage reads
 * its rows first, stops at the first error and hands it to the caller, without undoing what it has
 * already written.
 */
#include "engine/opening_stages.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "db/book.h"
#include "db/book_settings.h"
#include "engine/engine_postings.h"
#include "engine/rebuild_context.h"
#include "gsec/tbill.h"

namespace qm {

namespace {

// Marks the opening lots as well as the vouchers of both stages.
constexpr std::string_view OPENING_SOURCE = "OPENING";

// isin, symbol, qty, acq_date, cost, fmv_2018, broker account id, broker label
using OpeningLotRow = std::tuple<std::string, std::string, int64_t, std::string, int64_t,
                                 std::string, int64_t, std::string>;

// broker account id, client code, balance, date
using OpeningBalanceRow = std::tuple<int64_t, std::string, int64_t, std::optional<std::string>>;

}  // namespace

// A row whose client code is empty or matches no broker account gets account id 0 and an empty
// label, so its lot waits in a queue apart from those of real accounts.
Status post_opening_share_holdings(RebuildContext& context) {
    Book& book = context.book;
    // Every row is read before any is processed.
    auto rows = book.db.query_all<OpeningLotRow>(
        "SELECT o.isin, o.symbol, o.qty, o.acq_date, o.cost, o.fmv_2018, "
        "IFNULL((SELECT b.id FROM broker_accounts b WHERE b.client_code=o.client_code AND "
        "o.client_code<>'' LIMIT 1),0), "
        "IFNULL((SELECT b.broker||' '||b.client_code FROM broker_accounts b WHERE "
        "b.client_code=o.client_code AND o.client_code<>'' LIMIT 1),'') "
        "FROM opening_lots o ORDER BY o.acq_date, o.id");
    if (!rows) return fail(std::move(rows).error());

    const int64_t inv_eq = mapped_account_id(context, "INV_EQ");
    const int64_t inv_gsec = mapped_account_id(context, "INV_GSEC");
    std::vector<VoucherLineDraft> lines;
    // One line per lot, plus the closing CAPITAL line.
    lines.reserve(rows->size() + 1);
    // Summed in 128 bits, so that many large costs cannot overflow before the range check below.
    Int128 total = 0;
    for (const auto& [isin, symbol, qty, acq_text, cost, fmv_2018, broker_account_id, label] :
         *rows) {
        const Date acquired = parse_iso_date(acq_text).value_or(context.books_start);
        auto lot_id =
            insert_lot(book, isin, symbol, acquired, qty, cost, 0, fmv_2018, OPENING_SOURCE, label);
        if (!lot_id) return fail(std::move(lot_id).error());
        // The queued lot carries the id of the row just inserted, which ties the two together.
        // Rows arrive by acquisition date, then id, and pushing at the back keeps that order
        // within a queue.
        context.lot_queues[lot_queue_key(broker_account_id, isin)].push_back(
            Lot{*lot_id, symbol, acquired, qty, cost, 0});
        // Government securities are held apart from shares, as their
        // purchases and sales are.
        push_voucher_line(lines, is_government_security(symbol, isin) ? inv_gsec : inv_eq, cost, "",
                          symbol);
        total += cost;
    }
    const std::optional<Paise> capital = narrow_paise(total);
    if (!capital) return fail("Opening share holdings: voucher amounts are out of range");
    // Lots costing 10000 and 25000 paise give two investment lines of those amounts and -35000
    // here, so the lines sum to 0.
    push_voucher_line(lines, mapped_account_id(context, "CAPITAL"), -*capital, "",
                      "opening holdings");
    return post_engine_voucher(context, context.books_start, VTYPE_OPENING,
                               "Opening share holdings", OPENING_SOURCE, "", std::move(lines));
}

Status post_opening_broker_balances(RebuildContext& context) {
    Book& book = context.book;
    // Per broker account, the opening line of the earliest date (on a tie the
    // highest line number, then the highest id), and only when no ordinary
    // line of the account is dated before it.
    auto rows = book.db.query_all<OpeningBalanceRow>(
        "SELECT b.broker_account_id, ba.client_code, b.balance, b.date FROM broker_ledger b\n"
        "JOIN broker_accounts ba ON ba.id=b.broker_account_id\n"
        "WHERE b.is_opening=1 AND b.id = (SELECT x.id FROM broker_ledger x\n"
        "WHERE x.broker_account_id=b.broker_account_id AND x.is_opening=1\n"
        "ORDER BY x.date, x.line_no DESC, x.id DESC LIMIT 1)\n"
        "AND NOT EXISTS (SELECT 1 FROM broker_ledger y WHERE "
        "y.broker_account_id=b.broker_account_id\n"
        "AND y.is_opening=0 AND y.date < b.date)");
    if (!rows) return fail(std::move(rows).error());

    const int64_t capital = mapped_account_id(context, "CAPITAL");
    for (const auto& [broker_account_id, client_code, balance, date_text] : *rows) {
        auto ledger_account = ledger_account_of_broker_account(book, broker_account_id);
        if (!ledger_account) return fail(std::move(ledger_account).error());

        // Stands when the line has no date or one that does not parse.
        Date date = context.books_start;
        if (date_text) {
            if (auto line_date = parse_iso_date(*date_text)) {
                // With books starting on 1 April 2022, a line of 10 July 2023 posts on 1 April
                // 2023; with books starting on 1 June 2023 it posts on 1 June 2023.
                date = std::max(financial_year_bounds(*line_date).start, context.books_start);
            }
        }
        // Looked up at the voucher's date rather than the ledger line's, so the date must be
        // settled first.
        auto margin = margin_blocked_at(book, broker_account_id, date, false);
        if (!margin) return fail(std::move(margin).error());
        Paise amount = 0;
        // INT64_MIN is refused too, because the CAPITAL line needs -amount, which would overflow.
        // A balance of 50000 and a margin of 20000 give 70000 to the broker and -70000 to CAPITAL.
        if (__builtin_add_overflow(balance, *margin, &amount) || amount == INT64_MIN) {
            return fail(
                fmt::format("Opening balance with broker {}: amount is out of range", client_code));
        }

        std::vector<VoucherLineDraft> lines;
        push_voucher_line(lines, *ledger_account, amount, "", "opening balance");
        push_voucher_line(lines, capital, -amount, "", "opening balance");
        auto posted =
            post_engine_voucher(context, date, VTYPE_OPENING,
                                fmt::format("Opening balance with broker {}", client_code),
                                OPENING_SOURCE, "", std::move(lines));
        if (!posted) return posted;
    }
    return {};
}

}  // namespace qm
