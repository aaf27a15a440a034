// Reading the stored contract notes into the notes the rebuild posts, with
// the row mappers of their charges and trades.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "charges/trade_note.h"
#include "money/money.h"
#include "result.h"

namespace qm {

class Statement;
struct Book;
struct RebuildContext;
template <class T>
class BookReadAhead;

// The error of a contract note whose stored trade date does not read.
std::string bad_cn_date_error();

// Every contract note of the book as a note of kind ContractNote, by trade
// date and id, with its charges in stored order and its trades by trade time
// and id. Charge and trade rows that do not read or parse are left out of
// their note. Fails with "bad contract note date" for a note whose date does
// not read as "%Y-%m-%d", with the column's error for a note row that does
// not read, or with the database's text.
// Those read beside the first stages (ReadContractNotes) are taken when
// they were read with the treasury bills' ISINs the context has.
Result<std::vector<TradeNote>> load_contract_notes(RebuildContext& context);

// The contract notes as load_contract_notes gives them, read on a
// connection of their own with the treasury bills' ISINs that connection
// reads (read_tbill_isins). The rebuild writes none of the tables they
// come from.
struct ReadContractNotes {
    std::map<std::string, std::string, std::less<>> tbill_isins;
    std::vector<TradeNote> notes;
};
Result<ReadContractNotes> read_contract_notes_ahead(Book& book);

// One cn_charges row as stored: segment, ctype, amount.
struct CnChargeRow {
    std::string segment;
    std::string ctype;
    Paise amount = 0;
};
Result<CnChargeRow> map_cn_charge_row(Statement& row);
// The charge, or none for an unknown segment or a ctype that is not exactly
// one of the thirteen head codes.
std::optional<NoteCharge> parse_cn_charge_row(const CnChargeRow& raw);

// One trades row as stored: segment, symbol, ISIN, side, quantity,
// brokerage text, net total, trade time ('' when NULL).
struct CnTradeRow {
    std::string segment;
    std::string symbol;
    std::string isin;
    std::string side;
    int64_t qty = 0;
    std::string brokerage;
    Paise net_total = 0;
    std::string trade_time;
};
Result<CnTradeRow> map_cn_trade_row(Statement& row);
// The trade, or none for an unknown segment or an empty side. A treasury
// bill without ISIN takes the one the context knows for it; the symbol is
// normalised; brokerage that does not read is zero.
std::optional<NoteTrade> build_cn_note_trade(const RebuildContext& context, const CnTradeRow& raw);

// The ISIN the context's treasury-bill map holds for the normalised symbol,
// or that normalised symbol itself when the map has none.
std::string isin_or_symbol_for_gsec(const RebuildContext& context, std::string_view symbol);
std::string isin_or_symbol_for_gsec(const std::map<std::string, std::string, std::less<>>& isins,
                                    std::string_view symbol);

}  // namespace qm
