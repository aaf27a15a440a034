// The lot queues' held quantities kept as they change, the sibling queues
// found among the sale's family only and the pending unheld sales kept per
// queue, against the walks they replace: the same random purchases and
// sales, run through sell_from_lots and deliver_unheld_sales in one book and
// through the full walks below (the code as it stood before) in another,
// leave the same lines, rows, issues, queues and unheld sales.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "db/book.h"
#include "engine/engine_issues.h"
#include "engine/engine_ops.h"
#include "engine/engine_postings.h"
#include "engine/engine_test_support.h"
#include "engine/fifo_lots.h"
#include "engine/lots.h"
#include "engine/rebuild_context.h"
#include "gsec/tbill.h"
#include "support/book_builder.h"
#include "support/table_dump.h"
#include "support/temp_data_folder.h"

namespace qm {
namespace {

// ---------------------------------------------------------------------------
// The walks as they were: every queue scanned for siblings, every queue's
// lots summed per sale, every unheld sale looked at per purchase.

constexpr std::string_view LOT_SALE_INSERT =
    "INSERT INTO lot_sales(lot_id,sale_date,qty,gross,charges,stt,cost,cost_stt,term,gain,"
    "sale_rate)\n"
    "VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11)";

// The part of a sale met by one lot. The lot is a copy from before the units were taken, so its
// qty is what the lot held and the qty beside it is what was sold. No lot means units sold without
// holdings, with zero cost and STT.
struct LotTake {
    std::optional<Lot> lot;
    int64_t qty = 0;
    Paise cost = 0;
    Paise stt = 0;
};

struct SaleTerm {
    std::string_view term;
    std::string_view account;
};

// The order of the tests decides the overlaps: a mutual fund keeps its MF terms even for a trader,
// and a trader gets BUS however long the units were held. A trader's government security held for
// years is therefore BUS on GSEC_GAIN_ST, while anyone else's is GS_LT on GSEC_GAIN_LT.
SaleTerm sale_term(bool trader, bool mf, bool gsec, bool long_term) {
    if (mf) return long_term ? SaleTerm{"MF_LT", "MF_GAIN_LT"} : SaleTerm{"MF_ST", "MF_GAIN_ST"};
    if (trader) return {"BUS", gsec ? "GSEC_GAIN_ST" : "GAIN_ST"};
    if (gsec)
        return long_term ? SaleTerm{"GS_LT", "GSEC_GAIN_LT"} : SaleTerm{"GS_ST", "GSEC_GAIN_ST"};
    return long_term ? SaleTerm{"LT", "GAIN_LT"} : SaleTerm{"ST", "GAIN_ST"};
}

// Returns what follows the bar, "INE001A01010" for "7|INE001A01010", or nothing if there is no
// bar. The result points into key, so the key's string has to outlive it.
std::string_view isin_part(std::string_view key) {
    const size_t bar = key.find('|');
    return bar == std::string_view::npos ? std::string_view{} : key.substr(bar + 1);
}

// Adds up the lots one by one instead of asking the queue for its kept quantity, which makes it an
// independent check on that figure at the end of the test. A key without a queue counts as 0 and
// none is created for it.
int64_t queued_quantity(const RebuildContext& context, const std::string& key) {
    auto it = context.lot_queues.find(key);
    if (it == context.lot_queues.end()) return 0;
    int64_t total = 0;
    for (const Lot& lot : it->second) total += lot.qty;
    return total;
}

// Keeps the first position of a repeated key. The order matters because sales drain the queues in
// it.
void append_key_once(std::vector<std::string>& keys, std::string key) {
    if (std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(std::move(key));
}

// Looks through every queue once for the sale's own account and once more for account 0, the
// unknown broker: account 7 gives the passes 7 and 0, account 0 a single one. Siblings of the own
// account therefore come first, and within a pass the keys follow the order of lot_queues. The
// nine-character prefix of "INE001A01010" is "INE001A01", which its siblings share.
std::vector<std::string> sibling_keys(const RebuildContext& context, int64_t broker_account_id,
                                      std::string_view isin, std::string_view symbol) {
    std::vector<std::string> found;
    std::vector<int64_t> passes{broker_account_id};
    if (broker_account_id != 0) passes.push_back(0);
    for (int64_t account : passes) {
        const SiblingSale sale{account, isin, isin.substr(0, 9), symbol};
        for (const auto& [key, queue] : context.lot_queues) {
            if (is_sibling_isin_lot_queue(sale, key, queue)) found.push_back(key);
        }
    }
    return found;
}

// The arguments are bound by position, so their order has to stay that of the columns in
// LOT_SALE_INSERT.
Status insert_lot_sale(Book& book, int64_t lot_id, Date sale_date, int64_t qty, Paise gross,
                       Paise charges, Paise stt, Paise cost, Paise cost_stt, std::string_view term,
                       Paise gain, const std::string& sale_rate) {
    auto inserted = book.db.execute(LOT_SALE_INSERT, lot_id, iso_date(sale_date), qty, gross,
                                    charges, stt, cost, cost_stt, term, gain, sale_rate);
    if (!inserted) return fail(std::move(inserted).error());
    return {};
}

// Rupees per unit to four places, half to even. Fund quantities are in thousandths, so 500 rupees
// for a quantity of 12500 (12.5 units) is 500 * 1000 / 12500 = 40. A quantity below 1 or an
// arithmetic overflow yields a default Decimal instead of an error.
Decimal sale_rate(const NoteLeg& sale) {
    if (sale.qty < 1) return Decimal();
    Decimal gross = rupees_of(sale.sell_value);
    if (sale.mf) gross = gross.checked_mul(Decimal::from_int(1000)).value_or(Decimal());
    auto rate = gross.checked_div(Decimal::from_int(sale.qty));
    return rate ? rate->round_dp(4, RoundingMode::HalfEven) : Decimal();
}

// Picks the queues, takes units from their fronts, splits the sale's amounts over the takes and
// then posts each one. The lines add up to minus the net proceeds, leaving the other side of the
// voucher to the caller: a sale of 1000 with charges of 10 and a cost of 700 posts -290 as gain
// and -700 to inventory, together -990. The queues shrink before any row is written, so after an
// error they no longer match the database.
Status walked_sell_from_lots(RebuildContext& context, const TradeNote& note, const NoteLeg& sale,
                             Paise charges, Paise stt, std::vector<VoucherLineDraft>& lines) {
    const std::string& isin = sale.key;
    // Rekeying comes before the counting, so that the quantities below are read from the queues as
    // it leaves them.
    if (auto rekeyed = rekey_lots_to_isin(context, note.broker_account_id, sale.symbol, isin);
        !rekeyed) {
        return rekeyed;
    }

    // Without a broker account the note's own key is the "*" key itself;
    // each queue is counted and sold from once.
    const std::string own_key = lot_queue_key(note.broker_account_id, isin);
    // The order of keys is the order of selling: the account's own queue, then the "*" queue, then
    // any siblings.
    std::vector<std::string> keys;
    append_key_once(keys, own_key);
    append_key_once(keys, fmt::format("*|{}", isin));
    int64_t available = 0;
    for (const std::string& key : keys) available += queued_quantity(context, key);

    // Siblings are drawn on only when the first two queues fall short, as with 10 and 5 held
    // against a sale of 30. An ISIN that is not twelve characters long has no sibling search, and
    // its shortfall goes straight to the unheld part.
    if (available < sale.qty && isin.size() == 12) {
        std::vector<std::string> siblings =
            sibling_keys(context, note.broker_account_id, isin, sale.symbol);
        if (!siblings.empty()) {
            std::vector<std::string_view> sibling_isins;
            for (const std::string& key : siblings) {
                // This view points into siblings, so the next line hands over a copy of the key
                // instead of moving it away; the warning still reads the text.
                sibling_isins.push_back(isin_part(key));
                append_key_once(keys, key);
            }
            auto noted = warn_issue(
                context, note.trade_date,
                fmt::format("{} sold {} of {} under ISIN {}, which holds too few; sold from the "
                            "holdings under {} (same issuer, the ISIN the share had at another "
                            "time). A split, bonus or ISIN change may be missing (the shares were "
                            "taken one for one): enter it on Corporate actions and rebuild.",
                            note.note_number, sale.qty, sale.symbol, isin,
                            fmt::join(sibling_isins, ", ")));
            if (!noted) return noted;
        }
    }

    std::vector<LotTake> takes;
    int64_t remaining = sale.qty;
    for (const std::string& key : keys) {
        // Indexing creates an empty queue for a key that had none. The test compares the queues of
        // both books after each operation, so this side effect belongs to the behaviour being
        // matched.
        LotQueue& queue = context.lot_queues[key];
        while (remaining > 0 && !queue.empty()) {
            const Lot& lot = queue.front();
            const int64_t taken = std::min(lot.qty, remaining);
            LotTake take{lot, taken, lot.cost, lot.stt};
            // A partly used lot gives up a share of its cost: 4 out of 10 units costing 1000 take
            // 400 and leave 6 units at 600. A lot used up hands over all it has left, so rounding
            // in earlier shares neither loses nor adds a paisa.
            if (lot.qty > remaining) {
                take.cost = prorate_paise(lot.cost, taken, lot.qty);
                take.stt = prorate_paise(lot.stt, taken, lot.qty);
            }
            // lot refers to the front of the queue, which this call changes; everything needed
            // from it has been copied into take by now.
            queue.take_from_front(taken, take.cost, take.stt);
            remaining -= taken;
            takes.push_back(std::move(take));
        }
    }
    // What no queue could supply becomes one last take without a lot, so the quantities of the
    // takes add up to the quantity sold.
    if (remaining > 0) takes.push_back(LotTake{std::nullopt, remaining, 0, 0});

    std::vector<Decimal> weights;
    weights.reserve(takes.size());
    // Gross, charges and STT are split by quantity, and part i belongs to take i: takes of 3 and 1
    // units share a gross of 1000 as 750 and 250.
    for (const LotTake& take : takes) weights.push_back(Decimal::from_int(take.qty));
    const std::vector<Paise> gross_parts = apportion_paise(sale.sell_value, weights);
    const std::vector<Paise> charge_parts = apportion_paise(charges, weights);
    const std::vector<Paise> stt_parts = apportion_paise(stt, weights);

    const Decimal rate_value = sale_rate(sale);
    const std::string rate = rate_value.to_string();
    const bool mf = sale.mf != 0;
    // The fund flag wins over the security test, so that a fund is not posted to the government
    // securities accounts.
    const bool gsec = !mf && is_government_security(sale.symbol, isin);
    const int64_t qty_scale = mf ? 1000 : 1;
    Paise cost_total = 0;
    for (size_t i = 0; i < takes.size(); ++i) {
        const LotTake& take = takes[i];
        const Paise net = gross_parts[i] - charge_parts[i];
        const std::string qty_text = format_scaled_qty(take.qty, qty_scale);
        if (!take.lot) {
            // With no cost known there is no gain to book, so the net proceeds wait in SUSPENSE
            // and no lot_sales row is written.
            push_voucher_line(lines, mapped_account_id(context, "SUSPENSE"), -net, "DELIVERY",
                              fmt::format("{} x{} sold without holdings", sale.symbol, qty_text));
            if (mf) {
                auto warned = warn_issue(
                    context, note.trade_date,
                    fmt::format("{} sold {} of {} ({}) but no holdings were on record. Proceeds "
                                "{} are in Suspense; import opening holdings and rebuild.",
                                note.note_number, qty_text, sale.symbol, isin, format_inr(net)));
                if (!warned) return warned;
            } else {
                // Kept for a later purchase, which finds it by own_key and so has to be for the
                // same account and ISIN. The amounts are this take's share only, not those of the
                // whole sale. A fund sale gets the warning above instead and is not kept.
                context.unheld_sales.push_back(UnheldSale{
                    own_key, note.note_number, sale.symbol, isin, take.qty, gross_parts[i],
                    charge_parts[i], stt_parts[i], rate_value, note.trade_date});
            }
            continue;
        }

        const bool long_term = is_long_term_sale(take.lot->acquired, note.trade_date,
                                                 mf ? MF_LONG_TERM_MONTHS : LONG_TERM_MONTHS);
        const SaleTerm term = sale_term(context.trader, mf, gsec, long_term);
        // STT is not deducted here; it is recorded in its own column. A loss makes gain negative
        // and its voucher line positive.
        const Paise gain = net - take.cost;
        const std::string memo =
            charge_parts[i] != 0
                ? fmt::format("{} x{} ({}) · sale {} − charges {} − cost {}", sale.symbol, qty_text,
                              term.term, format_inr(gross_parts[i]), format_inr(charge_parts[i]),
                              format_inr(take.cost))
                : fmt::format("{} x{} ({}) · sale {} − cost {}", sale.symbol, qty_text, term.term,
                              format_inr(gross_parts[i]), format_inr(take.cost));
        push_voucher_line(lines, mapped_account_id(context, term.account), -gain, "DELIVERY", memo);
        cost_total += take.cost;
        auto recorded = insert_lot_sale(context.book, take.lot->lot_id, note.trade_date, take.qty,
                                        gross_parts[i], charge_parts[i], stt_parts[i], take.cost,
                                        take.stt, term.term, gain, rate);
        if (!recorded) return recorded;
    }

    const std::string_view inventory = mf ? "INV_MF" : gsec ? "INV_GSEC" : "INV_EQ";
    // One line takes the cost of all the lots used out of inventory. Its text shows the whole
    // quantity sold, including units that had no lot.
    push_voucher_line(lines, mapped_account_id(context, inventory), -cost_total,
                      mf ? "MF" : "DELIVERY",
                      fmt::format("{} -{}", sale.symbol, format_scaled_qty(sale.qty, qty_scale)));
    return {};
}

// Goes through the unheld sales in the order they were recorded and lets the purchase cover them
// until it is used up. buy is reduced in place, so what remains in it afterwards is what the
// caller still has to put in a queue. For each delivery the two lines add up to the cost covered,
// since proceeds less gain is cost.
Status walked_deliver_unheld_sales(RebuildContext& context, const TradeNote& note,
                                   DeliveringBuy& buy, std::vector<VoucherLineDraft>& lines) {
    const SaleTerm term{context.trader ? "BUS"
                        : buy.gsec     ? "GS_ST"
                                       : "ST",
                        buy.gsec ? "GSEC_GAIN_ST" : "GAIN_ST"};
    for (UnheldSale& record : context.unheld_sales) {
        if (buy.qty <= 0) break;
        if (record.queue_key != buy.queue_key || record.qty == 0) continue;
        // A purchase can deliver a sale of the same day and up to the limit, that last day
        // included. The dates in the walk sometimes step back, so a recorded sale may lie after
        // the purchase, and a record that does not fit is passed over without ending the search.
        if (note.trade_date < record.sale_date ||
            days_between(record.sale_date, note.trade_date) > UNHELD_SALE_DELIVERY_DAYS) {
            continue;
        }

        // Whichever side is used up gives its full amounts and the other is prorated. With 10
        // units unheld at a gross of 10000 and a purchase of 4 costing 3600, 4 are covered: the
        // whole cost of 3600 against a gross of 4000. The record keeps 6 units at 6000, and a
        // purchase that covers those takes the 6000 undivided.
        const int64_t covered = std::min(record.qty, buy.qty);
        const Paise cost = covered < buy.qty ? prorate_paise(buy.cost, covered, buy.qty) : buy.cost;
        const Paise stt = covered < buy.qty ? prorate_paise(buy.stt, covered, buy.qty) : buy.stt;
        const bool whole = covered == record.qty;
        const Paise gross = whole ? record.gross : prorate_paise(record.gross, covered, record.qty);
        const Paise charges =
            whole ? record.charges : prorate_paise(record.charges, covered, record.qty);
        const Paise sale_stt = whole ? record.stt : prorate_paise(record.stt, covered, record.qty);
        const Paise proceeds = gross - charges;
        const Paise gain = proceeds - cost;
        const std::string sale_day = format_date(record.sale_date, "%d-%m-%Y");

        // Reverses the negative amount posted to SUSPENSE when the units were sold, for the part
        // now covered.
        push_voucher_line(lines, mapped_account_id(context, "SUSPENSE"), proceeds, "DELIVERY",
                          fmt::format("{} x{} sold {} without holdings, delivered by this buy",
                                      buy.symbol, covered, sale_day));
        push_voucher_line(lines, mapped_account_id(context, term.account), -gain, "DELIVERY",
                          fmt::format("{} x{} (ST) · sale {} on {} − cost {}", buy.symbol, covered,
                                      format_inr(proceeds), sale_day, format_inr(cost)));

        // The delivered units are sold already: their lot opens and closes
        // here and never waits in a queue.
        auto lot_id = insert_lot(context.book, buy.key, buy.symbol, note.trade_date, covered, cost,
                                 stt, "", "CN", note.broker_label);
        if (!lot_id) return fail(std::move(lot_id).error());
        // The row carries the date of the sale, which may be earlier than the purchase date of the
        // lot it belongs to.
        auto recorded =
            insert_lot_sale(context.book, *lot_id, record.sale_date, covered, gross, charges,
                            sale_stt, cost, stt, term.term, gain, record.sale_rate.to_string());
        if (!recorded) return recorded;
        // Dated on the day of the sale, not of the purchase that delivered it.
        auto noted = info_issue(
            context, record.sale_date,
            fmt::format("{} sold {} of {} beyond the holdings; delivered by the buy of {} (auction "
                        "or late delivery), gain {}.",
                        record.note_number, covered, record.symbol,
                        format_date(note.trade_date, "%d-%m-%Y"), format_inr(gain)));
        if (!noted) return noted;

        // Taking off exactly what was posted keeps both balances right for the next round. A
        // record covered in full stays in the list with quantity 0, and the check at the top of
        // the loop skips it.
        record.qty -= covered;
        record.gross -= gross;
        record.charges -= charges;
        record.stt -= sale_stt;
        buy.qty -= covered;
        buy.cost -= cost;
        buy.stt -= stt;
    }
    return {};
}

// ---------------------------------------------------------------------------
// The random walk.

// One book with its rebuild context, driven either way.
struct Side {
    Book book;
    // Has to stay below book: members are built in the order declared, and the context is built
    // from the book.
    RebuildContext context;
    std::vector<std::string> lines;  // every voucher line, as text
    explicit Side(const std::string& name)
        : book(test::make_book(test::book_request(name))),
          context(book, build_account_code_map(book).value()) {
        // One transaction, as in a rebuild; the book is dropped unsaved.
        test::run_sql(book.db, "BEGIN");
    }
};

// Text makes a mismatch readable in the test's output and covers account, amount, segment and memo
// at once.
std::string line_text(const VoucherLineDraft& line) {
    return fmt::format("{}|{}|{}|{}", line.account_id, line.amount, line.segment, line.memo);
}

std::string unheld_text(const UnheldSale& sale) {
    return fmt::format("{}|{}|{}|{}|{}|{}|{}|{}|{}|{}", sale.queue_key, sale.note_number,
                       sale.symbol, sale.isin, sale.qty, sale.gross, sale.charges, sale.stt,
                       sale.sale_rate.to_string(), iso_date(sale.sale_date));
}

std::vector<std::string> unheld_texts(const RebuildContext& context) {
    std::vector<std::string> texts;
    for (const UnheldSale& sale : context.unheld_sales) texts.push_back(unheld_text(sale));
    return texts;
}

// One generated step, applied unchanged to both books. The value leaves out charges: a purchase
// adds them to its cost, a sale passes them on separately.
struct Operation {
    bool buy = false;
    int64_t account = 0;
    std::string isin;
    std::string symbol;
    int64_t qty = 0;
    Paise value = 0;
    Paise charges = 0;
    Paise stt = 0;
    Date date;
    int number = 0;
};

// Runs one operation on one side. The walked flag chooses between the two versions of selling and
// delivering and nothing else, so a difference between the books comes from those. Lines are added
// to the side only once the whole operation has succeeded.
Status apply(Side& side, const Operation& op, bool walked) {
    RebuildContext& context = side.context;
    TradeNote note;
    note.broker_account_id = op.account;
    note.broker_label = fmt::format("BROKER {}", op.account);
    note.note_number = fmt::format("CN{}", op.number);
    note.trade_date = op.date;
    std::vector<VoucherLineDraft> lines;
    if (op.buy) {
        DeliveringBuy buy{lot_queue_key(op.account, op.isin),
                          op.isin,
                          op.symbol,
                          op.qty,
                          op.value + op.charges,
                          op.stt,
                          false};
        // A purchase has to be rekeyed here, before the delivery and before its own lot is queued;
        // the walked sale does this for itself.
        if (auto done = rekey_lots_to_isin(context, op.account, op.symbol, op.isin); !done) {
            return done;
        }
        auto delivered = walked ? walked_deliver_unheld_sales(context, note, buy, lines)
                                : deliver_unheld_sales(context, note, buy, lines);
        if (!delivered) return delivered;
        // Only units that no earlier sale claimed get a waiting lot: a purchase of 10 that
        // delivered 4 queues 6, at the cost and STT the delivery left in buy.
        if (buy.qty > 0) {
            auto lot_id = insert_lot(context.book, op.isin, op.symbol, op.date, buy.qty, buy.cost,
                                     buy.stt, "", "CN", note.broker_label);
            if (!lot_id) return fail(lot_id.error());
            context.lot_queues[buy.queue_key].push_back(
                Lot{*lot_id, op.symbol, op.date, buy.qty, buy.cost, buy.stt});
        }
    } else {
        NoteLeg sale;
        sale.key = op.isin;
        sale.symbol = op.symbol;
        sale.qty = op.qty;
        sale.sell_value = op.value;
        sale.kind = LegKind::DeliverySell;
        auto sold = walked ? walked_sell_from_lots(context, note, sale, op.charges, op.stt, lines)
                           : sell_from_lots(context, note, sale, op.charges, op.stt, lines);
        if (!sold) return sold;
    }
    for (const VoucherLineDraft& line : lines) side.lines.push_back(line_text(line));
    return {};
}

// Purchases and sales over three families of sibling ISINs (and a lone
// ISIN of ten characters), for a known and an unknown broker account, a few
// days apart and now and then a day back; sales often beyond the holdings,
// so that purchases within and past the week deliver them or not; now and
// then the symbol-queue index points a symbol at a sibling's queue.
std::vector<Operation> random_operations(uint64_t seed, int count) {
    // The seed fixes the sequence, so a failing seed can be run again. Each pick uses up numbers,
    // so adding, removing or reordering one changes all the operations after it.
    std::mt19937_64 rng(seed);
    auto pick = [&](int64_t lo, int64_t hi) {
        return std::uniform_int_distribution<int64_t>(lo, hi)(rng);
    };
    constexpr const char* SUFFIXES[] = {"010", "028", "036"};
    std::vector<Operation> ops;
    Date date = make_date(2023, 4, 3);
    for (int i = 0; i < count; ++i) {
        const int64_t step = pick(0, 9);
        // 0 steps back 1 to 9 days, 1 to 5 stay on the same day, and 6 to 9 move on by 1 to 4
        // days.
        date = step == 0 ? add_days(date, -pick(1, 9)) : add_days(date, step < 6 ? 0 : step - 5);
        Operation op;
        op.number = i;
        op.date = date;
        // About four purchases to six sales, of like sizes, so that holdings run short again and
        // again.
        op.buy = pick(0, 9) < 4;
        op.account = pick(0, 2) == 0 ? 0 : 7;
        const int64_t family = pick(0, 3);
        op.symbol = fmt::format("SYM{}", family);
        // Families 0 to 2 give twelve characters, such as "INE001A01028", with three siblings
        // under one symbol. The ten characters of family 3 fail the length check and keep that
        // path in the test.
        op.isin =
            family == 3 ? "INE0003A01" : fmt::format("INE00{}A01{}", family, SUFFIXES[pick(0, 2)]);
        op.qty = pick(1, 40);
        op.value = op.qty * pick(9000, 11000);
        // Zero charges come up about once in four, which exercises both forms of the gain memo.
        op.charges = pick(0, 3) == 0 ? 0 : pick(1, 3000);
        op.stt = pick(0, 1) == 0 ? 0 : pick(1, 900);
        ops.push_back(std::move(op));
    }
    return ops;
}

// Applies each operation to a fast and a walked book and compares lines and queues after every
// step, so a failure names the first operation at which they part. Unheld sales and table rows are
// compared once per seed, at the end.
TEST(FastPathsEqual, LotSalesMatchTheFullWalks) {
    test::TempDataFolder folder;
    for (uint64_t seed : {1u, 2u, 3u, 4u, 5u, 6u}) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        Side fast(fmt::format("Fast {}", seed));
        Side walked(fmt::format("Walked {}", seed));
        // A second generator, so that the index entries are drawn without disturbing the
        // operations.
        std::mt19937_64 rng(seed * 7919);
        const std::vector<Operation> ops = random_operations(seed, 300);
        for (const Operation& op : ops) {
            SCOPED_TRACE(testing::Message() << "operation " << op.number);
            // Now and then a corporate action's index entry: the symbol's
            // lots filed under a sibling's queue.
            if (rng() % 25 == 0) {
                // Comes up about 12 times in 300 operations. The key is drawn once, before the
                // loop over the sides, because a draw per side would give the books different
                // entries.
                const std::string account = op.account == 0 ? "*" : "7";
                constexpr const char* SUFFIXES[] = {"010", "028", "036"};
                const std::string filed =
                    fmt::format("{}|{}{}", account, op.isin.substr(0, 9), SUFFIXES[rng() % 3]);
                for (Side* side : {&fast, &walked}) {
                    side->context.symbol_queue_index[{account, op.symbol}] = filed;
                }
            }
            ASSERT_TRUE(apply(fast, op, false).has_value());
            ASSERT_TRUE(apply(walked, op, true).has_value());
            ASSERT_EQ(fast.lines, walked.lines);
            ASSERT_EQ(fast.context.lot_queues, walked.context.lot_queues);
        }
        EXPECT_EQ(unheld_texts(fast.context), unheld_texts(walked.context));
        for (const auto& [key, queue] : fast.context.lot_queues) {
            // The quantity the fast queue keeps as it changes has to equal the sum over its lots.
            EXPECT_EQ(queue.quantity(), queued_quantity(fast.context, key)) << key;
        }
        // The walks above do not set sold_out_on, so it is worked out from the sales before the
        // dump; otherwise the lots rows could not be compared with those of the fast book.
        test::mark_lots_sold_out_by_their_sales(walked.book);
        test::TableDump fast_rows = test::dump_tables(fast.book);
        test::TableDump walked_rows = test::dump_tables(walked.book);
        for (const char* table : {"lots", "lot_sales", "issues"}) {
            EXPECT_EQ(fast_rows[table], walked_rows[table]) << table;
        }
        // The walk reached the paths it is about: sibling queues sold from,
        // unheld sales delivered, and some left.
        auto issue_count = [&](std::string_view words) {
            return std::count_if(fast_rows["issues"].begin(), fast_rows["issues"].end(),
                                 [&](const std::string& row) { return row.contains(words); });
        };
        // These hold for each seed on its own. A change to the odds in random_operations can break
        // them even though both versions still agree.
        EXPECT_GT(issue_count("sold from the holdings under"), 0);
        EXPECT_GT(issue_count("delivered by the buy of"), 0);
        EXPECT_FALSE(fast.context.unheld_sales.empty());
    }
}

}  // namespace
}  // namespace qm
