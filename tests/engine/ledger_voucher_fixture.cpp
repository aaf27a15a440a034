/*
 * Builds a book with one broker account for tests of single ledger stages, and runs a stage on it.
 * A run loads the ledger lines, lets the test adjust the context, calls the stage, and copies the
 * resulting tables and context fields into a plain result. The copying happens inside the rebuild
 * context, because the stage's writes and the context itself do not outlast it.
 */
#include "engine/ledger_voucher_fixture.h"

#include <fmt/format.h>

#include <stdexcept>
#include <tuple>

#include "engine/ledger_loading.h"
#include "support/book_builder.h"
#include "support/must.h"

namespace qm::test {

// Each member needs the one before it: the account is added to the book, and the ledger takes
// both. Members are initialised in the order the class declares them, so that order must stay
// book_, ids_, ledger_.
LedgerStageBook::LedgerStageBook()
    : book_(make_book()),
      ids_(add_broker_account(book_, "ZERODHA", "AB1234")),
      ledger_(book_, ids_.broker_account_id) {}

// The new account is not stored here: note() and add_tb_note() go on using the first one, and a
// run shows only the first one's ledger account as LEDGER.
BrokerAccountIds LedgerStageBook::other_account(std::string_view client_code) {
    return add_broker_account(book_, "ZERODHA", client_code);
}

// The label repeats the broker and client code given to the constructor, so the two must change
// together.
TradeNote LedgerStageBook::note(NoteKind kind, Date date, std::string number,
                                std::vector<NoteCharge> charges,
                                std::vector<NoteTrade> trades) const {
    TradeNote note;
    note.broker_label = "ZERODHA AB1234";
    note.note_number = std::move(number);
    note.charges = std::move(charges);
    note.trades = std::move(trades);
    note.broker_account_id = ids_.broker_account_id;
    note.ledger_account_id = ids_.account_id;
    note.trade_date = date;
    note.kind = kind;
    return note;
}

// ledger_date and ledger_net are not set here, so a test can see in tb_notes what the stage fills
// in.
void LedgerStageBook::add_tb_note(Date date, Segment segment, Paise net) {
    must(book_.db.execute("INSERT INTO tb_notes(broker_account_id,trade_date,segment,trades,net,"
                          "charges) VALUES(?1,?2,?3,1,?4,'')",
                          ids_.broker_account_id, iso_date(date), segment_code(segment), net),
         "tb_notes row");
}

LedgerStageRun LedgerStageBook::run(const std::function<Status(RebuildContext&)>& stage,
                                    const std::function<void(RebuildContext&)>& setup) {
    LedgerStageRun out;
    with_rebuild_context(book_, [&](RebuildContext& context) {
        // Loading comes before setup, so setup can change the loaded lines. A failure throws, and
        // no half-filled result is returned.
        if (auto loaded = load_ledger_lines(context); !loaded) {
            throw std::runtime_error("ledger lines: " + loaded.error());
        }
        // Calling an empty std::function would throw, so setup may be left empty.
        if (setup) setup(context);
        if (auto done = stage(context); !done) throw std::runtime_error("stage: " + done.error());

        out.vouchers = query_rows(book_.db,
                                  "SELECT date, vtype, narration, source, source_ref FROM vouchers "
                                  "ORDER BY id");
        // Showing the book's own ledger account as LEDGER keeps its id and name out of the
        // expected text. Other accounts show their code, or their name where the code is NULL.
        auto rows = must(
            book_.db.query_all<
                std::tuple<std::string, std::string, int64_t, std::string, std::string>>(
                "SELECT v.source_ref, CASE WHEN a.id=?1 THEN 'LEDGER' ELSE IFNULL(a.code, a.name) "
                "END, l.amount, l.segment, l.memo FROM voucher_lines l JOIN vouchers v ON "
                "v.id=l.voucher_id JOIN accounts a ON a.id=l.account_id ORDER BY l.id",
                ids_.account_id),
            "voucher lines");
        for (const auto& [ref, account, amount, segment, memo] : rows) {
            out.lines.push_back(
                fmt::format("{} | {} | {} | {} | {}", ref, account, amount, segment, memo));
        }
        out.issues = query_rows(book_.db, "SELECT date, severity, message FROM issues ORDER BY id");
        out.tb_notes = query_rows(book_.db,
                                  "SELECT trade_date, segment, ledger_date, ledger_net FROM "
                                  "tb_notes ORDER BY trade_date, segment");
        out.lot_sales = query_rows(book_.db,
                                   "SELECT lot_id, sale_date, qty, gross, charges, stt, cost, "
                                   "cost_stt, term, gain, sale_rate FROM lot_sales ORDER BY id");
        out.futures_mtm = context.futures_mtm;
        // Only the keys are kept, in the order the container yields them; the lots in the queues
        // are not copied.
        for (const auto& [key, queue] : context.lot_queues) out.queue_keys.push_back(key);
        out.tbill_lines_left = context.gsec_ledger_lines.size();
    });
    return out;
}

// The value goes into net_total alone; fields not set here keep the defaults of NoteTrade.
NoteTrade note_trade(std::string symbol, char side, int64_t qty, Paise value, Segment segment) {
    NoteTrade trade;
    trade.symbol = std::move(symbol);
    trade.side = side;
    trade.qty = qty;
    trade.net_total = value;
    trade.segment = segment;
    return trade;
}

}  // namespace qm::test
