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
// by byte (what std::string's ordering does), then by id.
struct TradeOrder {
    int64_t time_class = 0;
    std::string time;
    int64_t id = 0;
    auto operator<=>(const TradeOrder&) const = default;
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

    auto charges =
        merge_rows(CHARGES_SQL, CHARGE_CN_ID_COLUMN, [](Statement& row, TradeNote& note) {
            auto raw = map_cn_charge_row(row);
            if (!raw) return;
            if (auto charge = parse_cn_charge_row(*raw)) note.charges.push_back(*charge);
        });
    if (!charges) return fail(std::move(charges).error());

    // One note's trades at a time, put in order when the next note's come.
    TradeNote* filling = nullptr;
    std::vector<std::pair<TradeOrder, NoteTrade>> pending;
    auto flush = [&] {
        if (filling == nullptr) return;
        std::sort(pending.begin(), pending.end(),
                  [](const auto& a, const auto& b) { return a.first < b.first; });
        for (auto& [order, trade] : pending) filling->trades.push_back(std::move(trade));
        pending.clear();
    };
    auto trades = merge_rows(TRADES_SQL, TRADE_CN_ID_COLUMN, [&](Statement& row, TradeNote& note) {
        if (&note != filling) {
            flush();
            filling = &note;
        }
        auto raw = map_cn_trade_row(row);
        if (!raw) return;
        ColumnReader col(row);
        TradeOrder order{col.int64(TRADE_TIME_CLASS_COLUMN), raw->trade_time,
                         col.int64(TRADE_ID_COLUMN)};
        if (!col.ok()) return;
        if (auto trade = build_cn_note_trade(context, *raw)) {
            pending.emplace_back(std::move(order), std::move(*trade));
        }
    });
    if (!trades) return fail(std::move(trades).error());
    flush();
    return notes;
}

}  // namespace qm
