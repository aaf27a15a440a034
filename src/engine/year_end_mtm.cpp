/*
 * Turns derivative positions held at a year end or to their expiry into journal vouchers at
 * settlement prices, and reports the positions still open. post_year_end_positions loads the
 * prices, reads the rows and takes each down one of three paths: a warning when it has no price, a
 * close through close_at_expiry when it has expired, or a fair-value voucher with its reversal on
 * the next day. The shared state is in the RebuildContext: futures differences are appended to
 * futures_mtm, and a closed position is emptied in open_positions, so the report has to run after
 * the posting.
 */
#include "engine/year_end_mtm.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "db/book.h"
#include "db/segment.h"
#include "engine/derivative_positions.h"
#include "engine/engine_issues.h"
#include "engine/engine_ops.h"
#include "engine/engine_postings.h"
#include "engine/note_posting.h"
#include "engine/position_rows.h"
#include "engine/rebuild_context.h"
#include "import/option_symbol.h"
#include "money/money.h"

namespace qm {

namespace {

// Vouchers of this source are told apart by the prefix of their reference: exp for a close at
// expiry, fv for a year-end value and fv-rev for its reversal.
constexpr std::string_view MTM_SOURCE = "MTM";

// The inner join leaves out a position whose broker account does not exist; the joined label
// serves the warning texts.
constexpr std::string_view YEAR_END_ROWS_QUERY =
    "SELECT y.date, y.broker_account_id, y.segment, y.symbol, y.qty, y.carry, y.kind, "
    "ba.broker||' '||ba.client_code\n"
    "                 FROM year_end_positions y JOIN broker_accounts ba ON "
    "ba.id=y.broker_account_id ORDER BY y.date, y.segment, y.symbol";

// Leaves the row at cost and says which price is wanted: the final one to close an expired
// contract, or that day's to value an open one. A warning that cannot be recorded is returned as a
// failure and ends the posting.
Status warn_unpriced(RebuildContext& context, const YearEndRow& row, Date date, bool expired) {
    const std::string shown = format_date(date, "%d-%m-%Y");
    if (expired) {
        return warn_issue(
            context, date,
            fmt::format("{}: {} ({}) qty {} expired on {} with no closing trade (held to "
                        "expiry). Enter its final settlement price under Setup \u2192 Year-end "
                        "prices to close it; until then its MTM cash stays in Futures MTM.",
                        row.broker_label, row.symbol, row.segment, row.qty, shown));
    }
    return warn_issue(context, date,
                      fmt::format("{}: {} ({}) qty {} was open on {}; enter its settlement price "
                                  "that day under Setup \u2192 Year-end prices to value it (left "
                                  "at cost).",
                                  row.broker_label, row.symbol, row.segment, row.qty, shown));
}

// Closes a future held to its expiry at the final settlement price.
Status close_at_expiry(RebuildContext& context, const YearEndRow& row, Date expiry, Segment segment,
                       Paise value, Paise diff, std::vector<VoucherLineDraft> lines,
                       const Decimal& price, std::string_view word) {
    // The voucher goes first: if it is refused, no P&L event is written and the position stays
    // open.
    auto posted = post_engine_voucher(
        context, expiry, VTYPE_JOURNAL,
        fmt::format("{} expired: closed at the final settlement price {}, {} {}", row.symbol,
                    price.to_string(), word, format_inr(diff < 0 ? -diff : diff)),
        MTM_SOURCE, fmt::format("exp:{}:{}", row.broker_account_id, row.symbol), std::move(lines));
    if (!posted) return posted;
    const bool long_position = row.qty > 0;
    // Carry and value have the sign of the quantity, so for a short both are negated and change
    // sides: the carry is what it was sold for, the value what buying it back costs. Short 50 with
    // a carry of -500000 and a value of -480000 paise gives a buy of 480000, a sale of 500000 and
    // a diff of 20000, a gain.
    const Paise buy_value = long_position ? row.carry : -value;
    const Paise sell_value = long_position ? value : -row.carry;
    auto event = insert_pnl_event(context.book, expiry, row.segment, row.symbol,
                                  row.qty < 0 ? -row.qty : row.qty, buy_value, sell_value, diff);
    if (!event) return event;
    // Closed: the position no longer counts as open.
    const DerivativePositionKey key{row.broker_account_id, segment, row.symbol};
    // The entry is emptied, not erased, and track_open_position must come after that, since it is
    // given the key and not the change.
    auto open = context.open_positions.find(key);
    if (open != context.open_positions.end()) {
        open->second.clear();
        track_open_position(context, key, open_position_index_in_step(context));
    }
    return {};
}

}  // namespace

Result<YearEndPriceMap> load_year_end_prices(Book& book) {
    auto positions = list_year_end_positions(book);
    if (!positions) return fail(std::move(positions).error());
    YearEndPriceMap prices;
    for (const YearEndPosition& position : *positions) {
        // The key has no broker account, so a price entered for one account also values the same
        // contract and date in the others; when several rows have one, the last row wins.
        if (position.price) prices[{position.date, position.symbol}] = *position.price;
    }
    return prices;
}

Status post_year_end_positions(RebuildContext& context) {
    const Date today = today_local_date();
    auto prices = load_year_end_prices(context.book);
    if (!prices) return fail(std::move(prices).error());
    auto st = context.book.db.prepare_cached(YEAR_END_ROWS_QUERY);
    if (!st) return fail(std::move(st).error());
    // The rows are collected before the loop, so no voucher is posted while the query is still
    // being read.
    auto rows = collect_year_end_rows(*st);
    if (!rows) return fail(std::move(rows).error());

    for (const YearEndRow& row : *rows) {
        const auto date = parse_iso_date(row.date);
        const auto segment = parse_segment_code(row.segment);
        // A row whose date or segment code does not read is passed over without a warning.
        if (!date || !segment) continue;
        const bool expired = row.kind == "EXP";

        auto price = prices->find({*date, row.symbol});
        if (price == prices->end()) {
            if (auto warned = warn_unpriced(context, row, *date, expired); !warned) return warned;
            continue;
        }
        auto value = add_position_carry(0, PositionPart{row.qty, price->second});
        Paise diff = 0;
        // INT64_MIN is refused too: it has no positive counterpart, and diff is negated below for
        // the narration, the opposite line and the reversal.
        if (!value || __builtin_sub_overflow(*value, row.carry, &diff) || diff == INT64_MIN) {
            return fail(
                fmt::format("{}: value at the settlement price is out of range", row.symbol));
        }
        const bool option = is_option_symbol(row.symbol);
        const int64_t position_account = mapped_account_id(context, option ? "FNO_POS" : "FNO_MTM");
        const int64_t pnl_account =
            mapped_account_id(context, *segment == Segment::Comm ? "COMM_PNL" : "FNO_PNL");
        const std::string_view word = diff > 0 ? "gain" : "loss";
        const std::string memo = fmt::format("{} qty {} at {} (settlement price)", row.symbol,
                                             row.qty, price->second.to_string());
        // Two lines of opposite amount keep the voucher balanced. Called with diff to value and
        // -diff to reverse, it uses the same accounts, so the pair cancels out.
        auto lines_of = [&](Paise amount) {
            std::vector<VoucherLineDraft> lines;
            push_voucher_line(lines, position_account, amount, row.segment, memo);
            push_voucher_line(lines, pnl_account, -amount, row.segment, memo);
            return lines;
        };

        // Placed before the expiry branch so that closed and valued futures are both listed, also
        // with a diff of zero.
        if (!option) context.futures_mtm.push_back({row.broker_account_id, *date, diff});

        if (expired) {
            auto closed = close_at_expiry(context, row, *date, *segment, *value, diff,
                                          lines_of(diff), price->second, word);
            if (!closed) return closed;
            continue;
        }

        // A value equal to the carry needs neither voucher nor reversal. The expiry branch has no
        // such exit, because the position must still be closed.
        if (diff == 0) continue;
        const std::string year_end = iso_date(*date);
        auto valued = post_engine_voucher(
            context, *date, VTYPE_JOURNAL,
            fmt::format("Year end: {} MTM {} {} (fair value)", row.symbol, word,
                        format_inr(diff < 0 ? -diff : diff)),
            MTM_SOURCE, fmt::format("fv:{}:{}:{}", year_end, row.broker_account_id, row.symbol),
            lines_of(diff));
        if (!valued) return valued;

        // The reversal waits for a rebuild on or after the day it falls on.
        const Date next_day = add_days(*date, 1);
        if (next_day > today) continue;
        // Takes the difference out of the list again: 20000 on 31 March is followed by -20000 on 1
        // April.
        if (!option) context.futures_mtm.push_back({row.broker_account_id, next_day, -diff});
        auto reversed = post_engine_voucher(
            context, next_day, VTYPE_JOURNAL,
            fmt::format("Reversal of 31 March MTM {} on {}", word, row.symbol), MTM_SOURCE,
            fmt::format("fv-rev:{}:{}:{}", year_end, row.broker_account_id, row.symbol),
            lines_of(-diff));
        if (!reversed) return reversed;
    }
    return {};
}

Status report_open_derivatives(RebuildContext& context) {
    std::vector<OpenDerivativeLine> open;
    std::optional<DerivativePositionKey> cursor;
    while (auto line = next_open_derivative_line(context, cursor)) open.push_back(*line);
    // Undated positions first (none sorts before any date), then by date,
    // then by the text's bytes.
    std::sort(open.begin(), open.end(),
              [](const OpenDerivativeLine& a, const OpenDerivativeLine& b) {
                  if (a.last_traded != b.last_traded) return a.last_traded < b.last_traded;
                  return a.text < b.text;
              });
    for (const OpenDerivativeLine& line : open) {
        auto added =
            info_issue(context, line.last_traded,
                       fmt::format("Open derivative position carried forward: {}", line.text));
        if (!added) return added;
    }
    return {};
}

}  // namespace qm
