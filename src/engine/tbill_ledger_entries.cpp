/*
 * Turns the treasury-bill lines waiting in the rebuild context into journal vouchers and then
 * reports bills that should have been redeemed. Redemptions consume lots from context.lot_queues
 * and record their sale, while other lines move money against APP_MONEY. Both paths end in
 * post_ledger_line_voucher, which writes the broker's side of the entry, so callers supply only
 * the opposite side. warn_matured_tbills reads the same queues, so it has to run after the
 * redemptions are posted, or bills about to be closed would be reported as still held.
 */
#include "engine/tbill_ledger_entries.h"

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "db/book.h"
#include "engine/contract_notes.h"
#include "engine/engine_issues.h"
#include "engine/engine_postings.h"
#include "engine/ledger_matching.h"
#include "engine/rebuild_context.h"
#include "gsec/tbill.h"

namespace qm {

namespace {

// Charges, stt and cost_stt are fixed at 0, so the gain in ?6 is simply the lot's share of the
// money less its cost.
constexpr std::string_view REDEMPTION_SALE_INSERT =
    "INSERT INTO lot_sales(lot_id,sale_date,qty,gross,charges,stt,cost,cost_stt,term,gain,"
    "sale_rate) VALUES(?1,?2,?3,?4,0,0,?5,0,'INT',?6,?7)";

// Books the opposite amount to SUSPENSE, so the broker's ledger account still shows the receipt.
// The warning is raised only once the voucher is posted.
Status post_unheld_redemption(RebuildContext& context, const LedgerLine& line) {
    std::vector<VoucherLineDraft> rest;
    push_voucher_line(rest, mapped_account_id(context, "SUSPENSE"), -line.amount,
                      ledger_line_segment(line), "no holding to redeem");
    if (auto done = post_ledger_line_voucher(context, line, VTYPE_JOURNAL, std::move(rest)); !done)
        return done;
    return warn_issue(context, line.date,
                      fmt::format("Ledger redemption '{}' ({}) has no T-bill holding to close; "
                                  "posted to Suspense.",
                                  line.particulars, format_inr(line.amount)));
}

// Removes the queue under the key, if any, and appends its lots.
void take_queue(LotQueues& queues, const std::string& key, std::vector<Lot>& lots) {
    auto it = queues.find(key);
    if (it == queues.end()) return;
    std::move(it->second.begin(), it->second.end(), std::back_inserter(lots));
    // Once erased, these lots are no longer held: a second redemption of the same bill finds
    // nothing and goes to Suspense, and warn_matured_tbills does not see them.
    queues.erase(it);
}

// The money received per unit in rupees, to at most 4 places, with the
// decimals the quotient has (100 for 1,00,000.00 over 1,000 units).
std::string redemption_rate(Paise received, int64_t qty) {
    auto rupees = Decimal::from_int(received).checked_div(Decimal::from_int(100));
    // A quantity below 1 is divided as 1, which keeps the divisor from being zero.
    auto rate =
        rupees ? rupees->checked_div(Decimal::from_int(std::max<int64_t>(qty, 1))) : std::nullopt;
    // 1,00,000.00 over 3 units gives 33333.3333; a division without a result gives "0".
    return rate ? rate->round_dp(4, RoundingMode::HalfEven).to_string() : "0";
}

Status post_redemption(RebuildContext& context, const GsecLedgerLine& entry) {
    const LedgerLine& line = entry.line;
    if (!entry.maturity) return post_unheld_redemption(context, line);
    const std::string symbol = format_tbill_symbol(entry.tenor, *entry.maturity);
    const std::string security = isin_or_symbol_for_gsec(context, symbol);

    std::vector<Lot> lots;
    // Lots of the line's own broker account come first, then those under "*". Both queues are
    // emptied whatever the amount received, so a redemption closes the whole holding.
    take_queue(context.lot_queues, lot_queue_key(line.broker_account_id, security), lots);
    take_queue(context.lot_queues, "*|" + security, lots);
    if (lots.empty()) return post_unheld_redemption(context, line);

    // Summed wide: the voucher lines below must not wrap around.
    Int128 qty_sum = 0;
    Int128 cost_sum = 0;
    std::vector<Decimal> weights;
    weights.reserve(lots.size());
    for (const Lot& lot : lots) {
        qty_sum += lot.qty;
        cost_sum += lot.cost;
        // Weights follow the order of the lots, so shares[i] below belongs to lots[i].
        weights.push_back(Decimal::from_int(lot.qty));
    }
    const std::optional<Paise> cost = narrow_paise(cost_sum);
    const std::optional<Paise> discount = narrow_paise(cost_sum - line.amount);
    const std::optional<Paise> qty = narrow_paise(qty_sum);
    // Checked before the first insert, so an out-of-range total writes neither sale rows nor a
    // voucher.
    if (!cost || !discount || !qty) {
        return fail(fmt::format("{}: redeemed lots are out of range", line.particulars));
    }
    const Paise received = line.amount;
    const std::vector<Paise> shares = apportion_paise(received, weights);
    const std::string rate = redemption_rate(received, *qty);

    for (size_t i = 0; i < lots.size(); ++i) {
        const Lot& lot = lots[i];
        auto inserted =
            context.book.db.execute(REDEMPTION_SALE_INSERT, lot.lot_id, iso_date(line.date),
                                    lot.qty, shares[i], lot.cost, shares[i] - lot.cost, rate);
        if (!inserted) return fail(std::move(inserted).error());
    }

    const std::string& first_symbol = lots.front().symbol;
    std::vector<VoucherLineDraft> rest;
    push_voucher_line(rest, mapped_account_id(context, "INV_GSEC"), -*cost, "DELIVERY",
                      fmt::format("{} -{} redeemed", first_symbol, *qty));
    // The discount is cost less receipt, hence negative for a profit. With cost 98,000 and receipt
    // 1,00,000, the lines are +1,00,000 broker, -98,000 INV_GSEC and -2,000 here, which sum to
    // zero.
    push_voucher_line(rest, mapped_account_id(context, "INC_GSEC_DISCOUNT"), *discount, "",
                      fmt::format("{}: redemption {} \u2212 cost {}", first_symbol,
                                  format_inr(received), format_inr(*cost)));
    return post_ledger_line_voucher(context, line, VTYPE_JOURNAL, std::move(rest));
}

}  // namespace

std::string_view ledger_line_segment(const LedgerLine& line) {
    const std::optional<Segment> segment = segment_of_cost_center(line.cost_center);
    return segment ? segment_code(*segment) : std::string_view{};
}

Status post_ledger_line_voucher(RebuildContext& context, const LedgerLine& line,
                                std::string_view vtype, std::vector<VoucherLineDraft> rest) {
    std::vector<VoucherLineDraft> lines;
    // The lines in rest must add up to minus line.amount for the voucher to balance.
    push_voucher_line(lines, line.ledger_account_id, line.amount, ledger_line_segment(line), "");
    std::move(rest.begin(), rest.end(), std::back_inserter(lines));
    return post_engine_voucher(context, line.date, vtype, line.particulars, LEDGER_VOUCHER_SOURCE,
                               std::to_string(line.line_id), std::move(lines));
}

Status post_tbill_ledger_entries(RebuildContext& context) {
    std::vector<GsecLedgerLine> entries = std::move(context.gsec_ledger_lines);
    // A moved-from vector has no guaranteed content, so clearing it ensures that a second call
    // posts nothing twice.
    context.gsec_ledger_lines.clear();
    for (const GsecLedgerLine& entry : entries) {
        if (entry.kind == GsecLineKind::Redemption) {
            if (auto done = post_redemption(context, entry); !done) return done;
            continue;
        }
        std::vector<VoucherLineDraft> rest;
        // The sign is reversed: a line of -97,000 puts +97,000 on APP_MONEY, and a positive line
        // takes money back out of it.
        push_voucher_line(rest, mapped_account_id(context, "APP_MONEY"), -entry.line.amount, "",
                          "T-bill bid");
        if (auto done =
                post_ledger_line_voucher(context, entry.line, VTYPE_JOURNAL, std::move(rest));
            !done)
            return done;
    }
    return {};
}

Status warn_matured_tbills(RebuildContext& context) {
    const Date today = today_local_date();
    std::vector<std::tuple<Date, std::string, int64_t>> held;
    for (const auto& [key, queue] : context.lot_queues) {
        for (const Lot& lot : queue) {
            const std::optional<TbillSymbol> bill = parse_tbill_symbol(lot.symbol);
            // A bill maturing today is not reported yet, and lots whose symbol does not parse as a
            // T-bill are passed over.
            if (!bill || lot.qty <= 0 || bill->maturity >= today) continue;
            held.emplace_back(bill->maturity, lot.symbol, lot.qty);
        }
    }
    // Sorting makes the order of the warnings independent of the order of the queues. Equal
    // entries are kept, so two lots of one bill give two warnings.
    std::sort(held.begin(), held.end());
    for (const auto& [maturity, symbol, qty] : held) {
        auto done = warn_issue(context, maturity,
                               fmt::format("T-bill {} ({}) matured on {} but no redemption is in "
                                           "the broker ledger, so it is still held. Import the "
                                           "ledger past its maturity and rebuild.",
                                           symbol, qty, format_date(maturity, "%d-%m-%Y")));
        if (!done) return done;
    }
    return {};
}

}  // namespace qm
