/*
 * Sets up a one-account book for a test, fills it with source rows, rebuilds it and reads the
 * results back as text. The constructor fixes today's date and opens the book, and the adding
 * methods then insert notes, opening lots and corporate actions straight into the tables. Nothing
 * is derived from those rows until rebuild runs, so the reading methods show the state of the last
 * rebuild. They list rows in id order, which makes the order of writing part of what a test
 * compares.
 */
#include "engine/note_posting_fixture.h"

#include <fmt/format.h>

#include <algorithm>
#include <tuple>

#include "db/accounts.h"
#include "engine/engine_test_support.h"
#include "support/book_builder.h"
#include "support/must.h"

namespace qm::test {

// The date is fixed before the book is made, so the whole setup sees the same today. The ledger
// account id is kept so that voucher_lines can recognise that account.
NoteBook::NoteBook(bool trader, Date books_from) {
    set_today_for_testing(make_date(2025, 6, 30));
    book_.emplace(make_book(book_request(trader ? "Trader" : "Investor", trader, "", books_from)));
    const BrokerAccountIds ids = add_broker_account(*book_, "ZERODHA", "AB1234");
    broker_account_id_ = ids.broker_account_id;
    ledger_account_id_ = ids.account_id;
}

// The fixed date lives outside the object, so destroying one NoteBook also ends it for another
// still alive.
NoteBook::~NoteBook() { set_today_for_testing(std::nullopt); }

// Returns the new note's id. When the caller gives no cash Net charge, one is worked out from the
// cash charges and trades: a purchase of 100000 with a brokerage of -500 gives -100500, a sale of
// the same value 99500.
int64_t NoteBook::add_note(std::string_view cn_no, Date date, const std::vector<TradeSpec>& trades,
                           const std::vector<ChargeSpec>& charges) {
    Database& db = book_->db;
    must(db.execute("INSERT INTO contract_notes(broker_account_id,cn_no,trade_date) "
                    "VALUES(?1,?2,?3)",
                    broker_account_id_, cn_no, iso_date(date)),
         "contract note");
    const int64_t cn_id = db.last_insert_rowid();

    std::vector<ChargeSpec> all = charges;
    // A Net charge in another segment does not count, so the cash one is still added beside it.
    const bool has_net = std::any_of(charges.begin(), charges.end(), [](const ChargeSpec& c) {
        return c.segment == Segment::Cash && c.head == ChargeHead::Net;
    });
    if (!has_net) {
        Paise net = 0;
        for (const ChargeSpec& charge : charges) {
            if (charge.segment != Segment::Cash) continue;
            // A Payin charge is still stored below, but stays out of the net.
            if (charge.head != ChargeHead::Payin) net += charge.amount;
        }
        bool any_cash = false;
        for (const TradeSpec& trade : trades) {
            if (trade.segment != Segment::Cash) continue;
            any_cash = true;
            net += trade.side == 'B' ? -trade.value : trade.value;
        }
        // Cash trades that cancel out still get a Net row of zero; a note without cash trades gets
        // one only when its cash charges leave an amount.
        if (any_cash || net != 0) all.push_back({ChargeHead::Net, net, Segment::Cash});
    }
    for (const ChargeSpec& charge : all) {
        must(db.execute("INSERT INTO cn_charges(cn_id,segment,ctype,amount) VALUES(?1,?2,?3,?4)",
                        cn_id, segment_code(charge.segment), charge_head_name(charge.head),
                        charge.amount),
             "charge");
    }
    // Seconds count up in the order the trades were given, so that order can be read back from
    // their times.
    int n = 0;
    for (const TradeSpec& trade : trades) {
        // Callers give the value without a sign; purchases are stored negative, and any side other
        // than B counts as a sale.
        const Paise signed_value = trade.side == 'B' ? -trade.value : trade.value;
        must(db.execute("INSERT INTO trades(cn_id,segment,trade_time,symbol,isin,side,qty,"
                        "brokerage,rate,net_total) VALUES(?1,?2,?3,?4,?5,?6,?7,?8,'0',?9)",
                        cn_id, segment_code(trade.segment), fmt::format("10:00:{:02}", n++),
                        trade.symbol, trade.isin, std::string(1, trade.side), trade.qty,
                        trade.brokerage, signed_value),
             "trade");
    }
    return cn_id;
}

// The client code must stay the one the constructor gives the broker account.
void NoteBook::add_opening_lot(std::string_view isin, std::string_view symbol, int64_t qty,
                               std::string_view acq_date, Paise cost, std::string_view fmv_2018) {
    must(book_->db.execute(
             "INSERT INTO opening_lots(isin,symbol,qty,acq_date,cost,fmv_2018,client_code) "
             "VALUES(?1,?2,?3,?4,?5,?6,'AB1234')",
             isin, symbol, qty, acq_date, cost, fmv_2018),
         "opening lot");
}

void NoteBook::add_corporate_action(std::string_view symbol, std::string_view ex_date,
                                    std::optional<std::string> record_date, std::string_view kind,
                                    std::string_view a, std::string_view b,
                                    std::string_view into_symbol) {
    must(book_->db.execute("INSERT INTO corporate_actions(symbol,ex_date,record_date,kind,a,b,"
                           "into_symbol) VALUES(?1,?2,?3,?4,?5,?6,?7)",
                           symbol, ex_date, record_date, kind, a, b, into_symbol),
         "corporate action");
}

RebuildSummary NoteBook::rebuild() {
    RebuildStages stages = default_rebuild_stages();
    // Hands over a copy of the fixture's own notes whatever the stage is passed, so a repeated
    // rebuild starts from the same ones.
    stages.build_tradebook_notes = [this](RebuildContext&, const std::vector<TradeNote>&) {
        return Result<std::vector<TradeNote>>(stage_notes_);
    };
    return must(rebuild_books_with_stages(*book_, stages), "rebuild");
}

// The broker's ledger account appears as LEDGER, other accounts by code, or by name where the code
// is null. Lines of all vouchers sharing the source and reference come back in one list.
std::vector<std::string> NoteBook::voucher_lines(std::string_view source,
                                                 std::string_view source_ref) {
    auto rows =
        must(book_->db.query_all<std::tuple<std::string, int64_t, std::string, std::string>>(
                 "SELECT CASE WHEN a.id=?3 THEN 'LEDGER' ELSE IFNULL(a.code, a.name) END, "
                 "l.amount, l.segment, l.memo FROM "
                 "voucher_lines l JOIN vouchers v ON v.id=l.voucher_id JOIN accounts a ON "
                 "a.id=l.account_id WHERE v.source=?1 AND v.source_ref=?2 ORDER BY l.id",
                 source, source_ref, ledger_account_id_),
             "voucher lines");
    std::vector<std::string> lines;
    for (const auto& [account, amount, segment, memo] : rows) {
        lines.push_back(fmt::format("{} | {} | {} | {}", account, amount, segment, memo));
    }
    return lines;
}

std::vector<std::string> NoteBook::vouchers() {
    return query_rows(book_->db,
                      "SELECT date, narration, source, source_ref FROM vouchers "
                      "WHERE source NOT IN ('MANUAL','OPENING') ORDER BY id");
}

std::vector<std::string> NoteBook::lots() {
    return query_rows(book_->db,
                      "SELECT isin, symbol, acq_date, qty, cost, stt, source, broker FROM lots "
                      "ORDER BY id");
}

// The lot is shown by its id, so expected rows depend on the order in which the rebuild creates
// lots.
std::vector<std::string> NoteBook::lot_sales() {
    return query_rows(book_->db,
                      "SELECT lot_id, sale_date, qty, gross, charges, stt, cost, cost_stt, term, "
                      "gain, sale_rate FROM lot_sales ORDER BY id");
}

std::vector<std::string> NoteBook::issues() {
    return query_rows(book_->db, "SELECT date, severity, message FROM issues ORDER BY id");
}

// Sums signed amounts over every voucher, including the manual and opening ones that vouchers
// leaves out. A code with no lines, or no such account, gives zero.
Paise NoteBook::balance_of(std::string_view code) {
    return must(book_->db.query_one<int64_t>(
                    "SELECT IFNULL(SUM(l.amount),0) FROM voucher_lines l JOIN accounts a ON "
                    "a.id=l.account_id WHERE a.code=?1",
                    code),
                "balance")
        .value_or(0);
}

}  // namespace qm::test
