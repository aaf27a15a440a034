// Storing one broker trade book in the open book: the layout is told from
// the content, the rows read by the layout's reader, Fyers rows completed
// from the contract notes already in the book, the client settled, and the
// rows written into tradebook in one transaction, skipping rows the unique
// index tb_dedupe already holds.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "import/import_outcome.h"
#include "import/trade_book_row.h"
#include "result.h"

namespace qm {

struct Book;

// Stores the trade book saved at path (only its name is used) whose whole
// content is bytes. Returns kind "Trade book", the one account
// "{broker} {client_code}", the rows added and skipped, the period of all
// rows, and up to three notices (symbols no contract note matched,
// off-market rows, mutual-fund rows). Fails with a reader's text, "not a
// Zerodha, Fyers, Dhan or Angel One trade book", the could-not-tell-client
// text, or the database's text; a failure while storing rolls the whole
// file back (a broker account created just before stays).
Result<ImportOutcome> import_trade_book(Book& book, std::string_view path, std::string_view bytes);

// A trade book read by one layout's reader.
struct TradeBookFile {
    std::string broker;                      // ZERODHA, FYERS, DHAN or ANGELONE
    std::vector<TradeBookRow> rows;          // in file order
    std::optional<std::string> client_code;  // when the content names it
    bool json = false;                       // the Fyers JSON layout
};

// One reader per layout, in the order the import tries them.
Result<TradeBookFile> read_zerodha_trade_book(std::string_view bytes);
Result<TradeBookFile> read_fyers_json_trade_book(std::string_view bytes);
Result<TradeBookFile> read_fyers_report_trade_book(std::string_view bytes);
Result<TradeBookFile> read_fyers_csv_trade_book(std::string_view bytes);
Result<TradeBookFile> read_dhan_trade_book(std::string_view bytes);
Result<TradeBookFile> read_angel_one_trade_book(std::string_view bytes);

// The layout's reader for the first recognition test that answers yes;
// "not a Zerodha, Fyers, Dhan or Angel One trade book" when none does.
Result<TradeBookFile> read_trade_book_file(std::string_view bytes);

// Replaces each Fyers row's symbol (and, where given, ISIN, exchange and
// expiry) with those of a contract-note trade of the same order: equal
// order numbers, or a contract-note order number of at least 15 characters
// that begins the row's; an exact match wins. A row without a match of its
// own takes the match of an earlier or later row of the same symbol.
// Returns the symbols left unmatched (CASH symbols without a space are not
// listed), each once, in order of first appearance; fails with the
// database's text.
Result<std::vector<std::string>> fill_fyers_rows_from_contract_notes(
    Book& book, std::vector<TradeBookRow>& rows);

// The piece after a "tradebook" piece of the file stem (split at '-' and
// '_'), when it is at least 4 ASCII letters and digits with one of each:
// tradebook-AB1234-EQ-2024.csv gives AB1234. In upper case, as every client
// code read from a file.
std::optional<std::string> client_code_after_tradebook_piece(std::string_view path);

// Which client the rows belong to: the content's code, the piece after
// "tradebook" in the file name, the file name's code (never for ZERODHA),
// the code most contract notes of the first 50 rows name (on a tie, the one
// found first), the broker's sole account. Fails with "could not tell which
// {broker} client this trade book belongs to; ..." or the database's text.
Result<std::string> resolve_tradebook_client_code(Book& book, std::string_view broker,
                                                  std::string_view path,
                                                  const std::vector<TradeBookRow>& rows,
                                                  const std::optional<std::string>& content_code);

}  // namespace qm
