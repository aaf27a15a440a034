#include "engine/contract_notes.h"

#include <algorithm>
#include <compare>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "db/book.h"
#include "db/book_read_ahead.h"
#include "db/column_reader.h"
#include "engine/ledger_loading.h"
#include "engine/rebuild_context.h"
#include "gsec/tbill.h"

namespace qm {

namespace {

// The notes in one scan of the table, sorted afterwards: driven by the
// index of broker account and number, the scan would seek every note.
constexpr std::string_view NOTES_SQL =
    "SELECT cn.id, cn.broker_account_id, ba.account_id, cn.cn_no, cn.trade_date, "
    "ba.broker||' '||ba.client_code FROM contract_notes cn NOT INDEXED\n"
    "JOIN broker_accounts ba ON ba.id=cn.broker_account_id ORDER BY cn.trade_date, cn.id";

// Every charge and trade row in one scan each, in stored (rowid) order, the
// note id after the columns the row mappers read: each row goes to its note
// as it comes, so that a note's charges stay in stored order and its trades
// in id order, which are then put in order by time where they are not. A
// scan along the note-id index would seek every row in the table, and a
// sort by the database of all trades by note, time and id costs far more.
constexpr std::string_view CHARGES_SQL =
    "SELECT segment, ctype, amount, cn_id FROM cn_charges ORDER BY rowid";
constexpr int CHARGE_CN_ID_COLUMN = 3;

constexpr std::string_view TRADES_SQL =
    "SELECT segment, symbol, isin, side, qty, brokerage, net_total, trade_time, cn_id\n"
    "FROM trades ORDER BY id";
constexpr int TRADE_TIME_COLUMN = 7;
constexpr int TRADE_CN_ID_COLUMN = 8;

// The first eight bytes of a time text as a number that orders as the
// bytes do (shorter texts padded with zero bytes): texts whose keys differ
// compare as their keys; equal keys leave it to the texts.
uint64_t time_order_key(std::string_view text) {
    unsigned char bytes[8] = {};
    std::memcpy(bytes, text.data(), std::min<size_t>(text.size(), 8));
    uint64_t key = 0;
    for (const unsigned char byte : bytes) key = (key << 8) | byte;
    return key;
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

// Writes every field of the trade; false, the trade left in some valid
// state, when the row makes no trade.
using TbillIsins = std::map<std::string, std::string, std::less<>>;

bool build_trade_into(const TbillIsins& tbill_isins, const CnTradeFields& raw, NoteTrade& trade) {
    auto segment = parse_segment_code(raw.segment);
    if (!segment) return false;
    if (raw.side.empty()) return false;
    if (raw.isin.empty() && parse_tbill_symbol(raw.symbol)) {
        trade.isin = isin_or_symbol_for_gsec(tbill_isins, raw.symbol);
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
    return true;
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

std::string isin_or_symbol_for_gsec(const TbillIsins& isins, std::string_view symbol) {
    std::string normalised = normalise_gsec_symbol(symbol);
    auto it = isins.find(normalised);
    if (it != isins.end()) return it->second;
    return normalised;
}

std::string isin_or_symbol_for_gsec(const RebuildContext& context, std::string_view symbol) {
    return isin_or_symbol_for_gsec(context.tbill_isins, symbol);
}

std::optional<NoteTrade> build_cn_note_trade(const RebuildContext& context, const CnTradeRow& raw) {
    NoteTrade trade;
    if (!build_trade_into(context.tbill_isins,
                          CnTradeFields{raw.segment, raw.symbol, raw.isin, raw.side, raw.qty,
                                        raw.brokerage, raw.net_total, raw.trade_time},
                          trade)) {
        return std::nullopt;
    }
    return trade;
}

namespace {

Result<std::vector<TradeNote>> read_contract_notes(Database& db, const TbillIsins& tbill_isins) {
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

    // The notes by id, to find each row's; rows of no loaded note are
    // passed over. A note's rows mostly follow one another.
    std::vector<std::pair<int64_t, size_t>> by_id;
    by_id.reserve(notes.size());
    for (size_t i = 0; i < notes.size(); ++i) by_id.emplace_back(notes[i].source_id, i);
    std::sort(by_id.begin(), by_id.end());
    constexpr size_t NO_NOTE = static_cast<size_t>(-1);
    int64_t last_id = 0;
    size_t last_note = NO_NOTE;
    bool any_last = false;
    const auto note_of = [&](int64_t cn_id) {
        if (any_last && cn_id == last_id) return last_note;
        const auto at =
            std::lower_bound(by_id.begin(), by_id.end(), cn_id,
                             [](const auto& entry, int64_t id) { return entry.first < id; });
        last_id = cn_id;
        last_note = at != by_id.end() && at->first == cn_id ? at->second : NO_NOTE;
        any_last = true;
        return last_note;
    };
    // Hands each row of the scan whose note id reads and is a note's to
    // `add` with the index of that note.
    const auto scan_rows = [&](std::string_view sql, int cn_id_column, auto add) -> Status {
        auto st = db.prepare_cached(sql);
        if (!st) return fail(std::move(st).error());
        any_last = false;
        while (st->step()) {
            ColumnReader col(*st);
            const int64_t cn_id = col.int64(cn_id_column);
            if (!col.ok()) continue;
            const size_t note = note_of(cn_id);
            if (note != NO_NOTE) add(*st, note);
        }
        return st->status();
    };

    // The rows are read in place, as map_cn_charge_row and map_cn_trade_row
    // read them, without copying their texts.
    auto charges = scan_rows(CHARGES_SQL, CHARGE_CN_ID_COLUMN, [&](Statement& row, size_t note) {
        ColumnReader col(row);
        const std::string_view segment = col.text_view(0);
        const std::string_view ctype = col.text_view(1);
        const Paise amount = col.int64(2);
        if (!col.ok()) return;
        if (auto charge = parse_charge(segment, ctype, amount)) {
            notes[note].charges.push_back(*charge);
        }
    });
    if (!charges) return fail(std::move(charges).error());

    // Within a note, "ORDER BY trade_time, id" puts the trades without a
    // time (NULL) first, then those with a text time byte by byte (what
    // std::string's ordering does), each time's in id order, which is the
    // order they come in. (A time of any other storage class does not
    // read.) A note whose trades come in that order already is left as it
    // is; the others are sorted at the end, knowing which of their trades
    // had no time.
    struct Filling {
        bool last_untimed = false;
        bool out_of_order = false;
    };
    std::vector<Filling> filling(notes.size());
    std::vector<std::pair<size_t, size_t>> untimed;  // (note, trade) of a NULL time
    bool any_out_of_order = false;
    auto trades = scan_rows(TRADES_SQL, TRADE_CN_ID_COLUMN, [&](Statement& row, size_t note) {
        ColumnReader col(row);
        const std::string_view segment = col.text_view(0);
        const std::string_view symbol = col.text_view(1);
        const std::string_view isin = col.text_view(2);
        const std::string_view side = col.text_view(3);
        const int64_t qty = col.int64(4);
        const std::string_view brokerage = col.text_view(5);
        const Paise net_total = col.int64(6);
        const std::optional<std::string_view> time = col.opt_text_view(TRADE_TIME_COLUMN);
        if (!col.ok()) return;
        const CnTradeFields raw{segment, symbol,    isin,      side,
                                qty,     brokerage, net_total, time.value_or(std::string_view())};
        std::vector<NoteTrade>& into = notes[note].trades;
        Filling& state = filling[note];
        const bool untimed_trade = !time.has_value();
        const bool before_last =
            !into.empty() && (state.last_untimed ? false
                              : untimed_trade    ? true
                                                 : raw.trade_time < into.back().trade_time);
        if (!build_trade_into(tbill_isins, raw, into.emplace_back())) {
            into.pop_back();
            return;
        }
        if (before_last) {
            state.out_of_order = true;
            any_out_of_order = true;
        }
        state.last_untimed = untimed_trade;
        if (untimed_trade) untimed.emplace_back(note, into.size() - 1);
    });
    if (!trades) return fail(std::move(trades).error());
    if (!any_out_of_order) return notes;

    std::sort(untimed.begin(), untimed.end());
    struct TradeKey {
        uint64_t time = 0;   // time_order_key of the trade's time
        uint32_t place = 0;  // in id order
        bool timed = true;
    };
    std::vector<TradeKey> keys;
    std::vector<NoteTrade> sorted;
    for (size_t n = 0; n < notes.size(); ++n) {
        if (!filling[n].out_of_order) continue;
        std::vector<NoteTrade>& into = notes[n].trades;
        keys.clear();
        for (size_t k = 0; k < into.size(); ++k) {
            keys.push_back({time_order_key(into[k].trade_time), static_cast<uint32_t>(k), true});
        }
        for (auto at =
                 std::lower_bound(untimed.begin(), untimed.end(), std::pair<size_t, size_t>(n, 0));
             at != untimed.end() && at->first == n; ++at) {
            keys[at->second].timed = false;
        }
        std::sort(keys.begin(), keys.end(), [&](const TradeKey& a, const TradeKey& b) {
            if (a.timed != b.timed) return b.timed;
            if (a.time != b.time) return a.time < b.time;
            if (const int by_time = into[a.place].trade_time.compare(into[b.place].trade_time);
                by_time != 0) {
                return by_time < 0;
            }
            return a.place < b.place;
        });
        sorted.clear();
        sorted.reserve(into.size());
        for (const TradeKey& key : keys) sorted.push_back(std::move(into[key.place]));
        into.swap(sorted);
    }
    return notes;
}

}  // namespace

Result<ReadContractNotes> read_contract_notes_ahead(Book& book) {
    auto isins = read_tbill_isins(book);
    if (!isins) return fail(std::move(isins).error());
    ReadContractNotes read;
    read.tbill_isins = std::move(*isins);
    auto notes = read_contract_notes(book.db, read.tbill_isins);
    if (!notes) return fail(std::move(notes).error());
    read.notes = std::move(*notes);
    return read;
}

Result<std::vector<TradeNote>> load_contract_notes(RebuildContext& context) {
    // Should the reading ahead have failed, or read other bills' ISINs, the
    // notes are read again here.
    if (const auto ahead = std::exchange(context.contract_notes, nullptr)) {
        auto read = ahead->take();
        if (read && read->tbill_isins == context.tbill_isins) return std::move(read->notes);
    }
    return read_contract_notes(context.book.db, context.tbill_isins);
}

}  // namespace qm
