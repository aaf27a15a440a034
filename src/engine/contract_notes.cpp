#include "engine/contract_notes.h"

#include <utility>

#include "db/book.h"
#include "engine/column_reader.h"
#include "engine/rebuild_context.h"
#include "gsec/tbill.h"

namespace qm {

namespace {

constexpr std::string_view NOTES_SQL =
    "SELECT cn.id, cn.broker_account_id, ba.account_id, cn.cn_no, cn.trade_date, "
    "ba.broker||' '||ba.client_code FROM contract_notes cn\n"
    "JOIN broker_accounts ba ON ba.id=cn.broker_account_id ORDER BY cn.trade_date, cn.id";

constexpr std::string_view CHARGES_SQL =
    "SELECT segment, ctype, amount FROM cn_charges WHERE cn_id=?1";

constexpr std::string_view TRADES_SQL =
    "SELECT segment, symbol, isin, side, qty, brokerage, net_total, IFNULL(trade_time,'')\n"
    "FROM trades WHERE cn_id=?1 ORDER BY trade_time, id";

constexpr ChargeHead CHARGE_HEADS[] = {
    ChargeHead::Payin, ChargeHead::Brokerage, ChargeHead::Exch,  ChargeHead::Clearing,
    ChargeHead::Cgst,  ChargeHead::Sgst,      ChargeHead::Igst,  ChargeHead::Stt,
    ChargeHead::Ctt,   ChargeHead::Sebi,      ChargeHead::Stamp, ChargeHead::Other,
    ChargeHead::Net,
};

struct NoteRow {
    int64_t id = 0;
    int64_t broker_account_id = 0;
    int64_t ledger_account_id = 0;
    std::string cn_no;
    std::string trade_date;
    std::string broker_label;
};

}  // namespace

std::string bad_cn_date_error() { return "bad contract note date"; }

Result<CnChargeRow> map_cn_charge_row(Statement& row) {
    ColumnReader col(row);
    CnChargeRow raw{col.text(0), col.text(1), col.int64(2)};
    if (!col.ok()) return fail(col.error());
    return raw;
}

std::optional<NoteCharge> parse_cn_charge_row(const CnChargeRow& raw) {
    auto segment = parse_segment_code(raw.segment);
    if (!segment) return std::nullopt;
    for (ChargeHead head : CHARGE_HEADS) {
        if (charge_head_name(head) == raw.ctype) return NoteCharge{*segment, head, raw.amount};
    }
    return std::nullopt;
}

Result<CnTradeRow> map_cn_trade_row(Statement& row) {
    ColumnReader col(row);
    CnTradeRow raw{col.text(0),  col.text(1), col.text(2),  col.text(3),
                   col.int64(4), col.text(5), col.int64(6), col.text(7)};
    if (!col.ok()) return fail(col.error());
    return raw;
}

std::string isin_or_symbol_for_gsec(const RebuildContext& context, std::string_view symbol) {
    std::string normalised = normalise_gsec_symbol(symbol);
    auto it = context.tbill_isins.find(normalised);
    if (it != context.tbill_isins.end()) return it->second;
    return normalised;
}

std::optional<NoteTrade> build_cn_note_trade(const RebuildContext& context, const CnTradeRow& raw) {
    std::string isin = raw.isin;
    if (isin.empty() && parse_tbill_symbol(raw.symbol)) {
        isin = isin_or_symbol_for_gsec(context, raw.symbol);
    }
    auto segment = parse_segment_code(raw.segment);
    if (!segment) return std::nullopt;
    if (raw.side.empty()) return std::nullopt;
    NoteTrade trade;
    trade.symbol = normalise_gsec_symbol(raw.symbol);
    trade.isin = std::move(isin);
    trade.trade_time = raw.trade_time;
    trade.qty = raw.qty;
    trade.brokerage = Decimal::parse(raw.brokerage).value_or(Decimal());
    trade.net_total = raw.net_total;
    trade.side = raw.side.front();
    trade.segment = *segment;
    return trade;
}

Result<std::vector<TradeNote>> load_contract_notes(RebuildContext& context) {
    Database& db = context.book.db;
    std::vector<NoteRow> note_rows;
    {
        auto st = db.prepare_cached(NOTES_SQL);
        if (!st) return fail(std::move(st).error());
        while (st->step()) {
            ColumnReader col(*st);
            NoteRow row{col.int64(0), col.int64(1), col.int64(2),
                        col.text(3),  col.text(4),  col.text(5)};
            if (!col.ok()) return fail(col.error());
            note_rows.push_back(std::move(row));
        }
        if (auto done = st->status(); !done) return fail(std::move(done).error());
    }

    auto charges_st = db.prepare_cached(CHARGES_SQL);
    if (!charges_st) return fail(std::move(charges_st).error());
    auto trades_st = db.prepare_cached(TRADES_SQL);
    if (!trades_st) return fail(std::move(trades_st).error());

    std::vector<TradeNote> notes;
    notes.reserve(note_rows.size());
    for (NoteRow& row : note_rows) {
        TradeNote note;
        charges_st->bind(1, row.id);
        while (charges_st->step()) {
            auto raw = map_cn_charge_row(*charges_st);
            if (!raw) continue;
            if (auto charge = parse_cn_charge_row(*raw)) note.charges.push_back(*charge);
        }
        if (auto done = charges_st->status(); !done) return fail(std::move(done).error());

        trades_st->bind(1, row.id);
        while (trades_st->step()) {
            auto raw = map_cn_trade_row(*trades_st);
            if (!raw) continue;
            if (auto trade = build_cn_note_trade(context, *raw)) {
                note.trades.push_back(std::move(*trade));
            }
        }
        if (auto done = trades_st->status(); !done) return fail(std::move(done).error());

        auto date = parse_iso_date(row.trade_date);
        if (!date) return fail(bad_cn_date_error());

        note.broker_label = std::move(row.broker_label);
        note.note_number = std::move(row.cn_no);
        note.source_id = row.id;
        note.broker_account_id = row.broker_account_id;
        note.ledger_account_id = row.ledger_account_id;
        note.trade_date = *date;
        note.kind = NoteKind::ContractNote;
        notes.push_back(std::move(note));
    }
    return notes;
}

}  // namespace qm
