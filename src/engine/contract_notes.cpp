#include "engine/contract_notes.h"

#include <algorithm>
#include <compare>
#include <string>
#include <utility>
#include <vector>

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

// Every charge and trade row in one ordered scan each, the note id after
// the columns the row mappers read: by note id, charges in stored order.
// Trades come by note id along its index, with what orders them within a
// note, which is done in memory: a sort by the database of all trades by
// note, time and id costs far more, most of all for a note of many trades.
constexpr std::string_view CHARGES_SQL =
    "SELECT segment, ctype, amount, cn_id FROM cn_charges ORDER BY cn_id, rowid";
constexpr int CHARGE_CN_ID_COLUMN = 3;

constexpr std::string_view TRADES_SQL =
    "SELECT segment, symbol, isin, side, qty, brokerage, net_total, IFNULL(trade_time,''), cn_id, "
    "CASE typeof(trade_time) WHEN 'null' THEN 0 WHEN 'blob' THEN 2 ELSE 1 END, id\n"
    "FROM trades ORDER BY cn_id";
constexpr int TRADE_CN_ID_COLUMN = 8;
constexpr int TRADE_TIME_CLASS_COLUMN = 9;
constexpr int TRADE_ID_COLUMN = 10;

// Where a trade sorts within its note, as "ORDER BY trade_time, id" puts
// it: no time first, then times as text, then as blobs, each compared byte
// by byte (what std::string's ordering does) as the trade's own time, then
// by id.
struct TradeOrder {
    int64_t time_class = 0;
    int64_t id = 0;
};

bool trade_sorts_before(const std::pair<TradeOrder, NoteTrade>& a,
                        const std::pair<TradeOrder, NoteTrade>& b) {
    if (a.first.time_class != b.first.time_class) return a.first.time_class < b.first.time_class;
    if (const int by_time = a.second.trade_time.compare(b.second.trade_time); by_time != 0) {
        return by_time < 0;
    }
    return a.first.id < b.first.id;
}

// One trades row read in place: the columns of CnTradeRow as views into
// the statement's row.
struct CnTradeFields {
    std::string_view segment;
    std::string_view symbol;
    std::string_view isin;
    std::string_view side;
    int64_t qty = 0;
    std::string_view brokerage;
    Paise net_total = 0;
    std::string_view trade_time;
};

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

namespace {

std::optional<NoteCharge> parse_charge(std::string_view segment_code, std::string_view ctype,
                                       Paise amount) {
    auto segment = parse_segment_code(segment_code);
    if (!segment) return std::nullopt;
    for (ChargeHead head : CHARGE_HEADS) {
        if (charge_head_name(head) == ctype) return NoteCharge{*segment, head, amount};
    }
    return std::nullopt;
}

std::optional<NoteTrade> build_trade(const RebuildContext& context, const CnTradeFields& raw) {
    auto segment = parse_segment_code(raw.segment);
    if (!segment) return std::nullopt;
    if (raw.side.empty()) return std::nullopt;
    NoteTrade trade;
    if (raw.isin.empty() && parse_tbill_symbol(raw.symbol)) {
        trade.isin = isin_or_symbol_for_gsec(context, raw.symbol);
    } else {
        trade.isin = raw.isin;
    }
    trade.symbol = normalise_gsec_symbol(raw.symbol);
    trade.trade_time = raw.trade_time;
    trade.qty = raw.qty;
    trade.brokerage = Decimal::parse(raw.brokerage).value_or(Decimal());
    trade.net_total = raw.net_total;
    trade.side = raw.side.front();
    trade.segment = *segment;
    return trade;
}

}  // namespace

std::optional<NoteCharge> parse_cn_charge_row(const CnChargeRow& raw) {
    return parse_charge(raw.segment, raw.ctype, raw.amount);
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
    return build_trade(context, CnTradeFields{raw.segment, raw.symbol, raw.isin, raw.side, raw.qty,
                                              raw.brokerage, raw.net_total, raw.trade_time});
}

Result<std::vector<TradeNote>> load_contract_notes(RebuildContext& context) {
    Database& db = context.book.db;
    std::vector<TradeNote> notes;
    {
        auto st = db.prepare_cached(NOTES_SQL);
        if (!st) return fail(std::move(st).error());
        while (st->step()) {
            ColumnReader col(*st);
            NoteRow row{col.int64(0), col.int64(1), col.int64(2),
                        col.text(3),  col.text(4),  col.text(5)};
            if (!col.ok()) return fail(col.error());
            auto date = parse_iso_date(row.trade_date);
            if (!date) return fail(bad_cn_date_error());
            TradeNote note;
            note.broker_label = std::move(row.broker_label);
            note.note_number = std::move(row.cn_no);
            note.source_id = row.id;
            note.broker_account_id = row.broker_account_id;
            note.ledger_account_id = row.ledger_account_id;
            note.trade_date = *date;
            note.kind = NoteKind::ContractNote;
            notes.push_back(std::move(note));
        }
        if (auto done = st->status(); !done) return fail(std::move(done).error());
    }

    // The notes by id, to merge with the rows, which come by note id.
    std::vector<std::pair<int64_t, size_t>> by_id;
    by_id.reserve(notes.size());
    for (size_t i = 0; i < notes.size(); ++i) by_id.emplace_back(notes[i].source_id, i);
    std::sort(by_id.begin(), by_id.end());
    // Walks the rows of one ordered scan alongside by_id, handing each row
    // to `add` with the note it belongs to; rows of no loaded note are
    // passed over.
    auto merge_rows = [&](std::string_view sql, int cn_id_column, auto add) -> Status {
        auto st = db.prepare_cached(sql);
        if (!st) return fail(std::move(st).error());
        size_t cursor = 0;
        while (st->step()) {
            ColumnReader col(*st);
            const int64_t cn_id = col.int64(cn_id_column);
            if (!col.ok()) continue;
            while (cursor < by_id.size() && by_id[cursor].first < cn_id) ++cursor;
            if (cursor == by_id.size()) break;
            if (by_id[cursor].first != cn_id) continue;
            add(*st, notes[by_id[cursor].second]);
        }
        return st->status();
    };

    // The rows are read in place, as map_cn_charge_row and map_cn_trade_row
    // read them, without copying their texts.
    auto charges =
        merge_rows(CHARGES_SQL, CHARGE_CN_ID_COLUMN, [](Statement& row, TradeNote& note) {
            ColumnReader col(row);
            const std::string_view segment = col.text_view(0);
            const std::string_view ctype = col.text_view(1);
            const Paise amount = col.int64(2);
            if (!col.ok()) return;
            if (auto charge = parse_charge(segment, ctype, amount)) note.charges.push_back(*charge);
        });
    if (!charges) return fail(std::move(charges).error());

    // One note's trades at a time, put in order when the next note's come.
    TradeNote* filling = nullptr;
    std::vector<std::pair<TradeOrder, NoteTrade>> pending;
    auto flush = [&] {
        if (filling == nullptr) return;
        std::sort(pending.begin(), pending.end(), trade_sorts_before);
        filling->trades.reserve(filling->trades.size() + pending.size());
        for (auto& [order, trade] : pending) filling->trades.push_back(std::move(trade));
        pending.clear();
    };
    auto trades = merge_rows(TRADES_SQL, TRADE_CN_ID_COLUMN, [&](Statement& row, TradeNote& note) {
        if (&note != filling) {
            flush();
            filling = &note;
        }
        ColumnReader col(row);
        const CnTradeFields raw{col.text_view(0), col.text_view(1), col.text_view(2),
                                col.text_view(3), col.int64(4),     col.text_view(5),
                                col.int64(6),     col.text_view(7)};
        if (!col.ok()) return;
        ColumnReader order_col(row);
        const TradeOrder order{order_col.int64(TRADE_TIME_CLASS_COLUMN),
                               order_col.int64(TRADE_ID_COLUMN)};
        if (!order_col.ok()) return;
        if (auto trade = build_trade(context, raw)) pending.emplace_back(order, std::move(*trade));
    });
    if (!trades) return fail(std::move(trades).error());
    flush();
    return notes;
}

}  // namespace qm
