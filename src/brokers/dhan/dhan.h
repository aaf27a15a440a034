// Dhan reports: the JSON files the automatic download saves, holding the
// trade-book or ledger rows fetched from Dhan's web interface together with
// the client and the period:
//   {"dhan_report":"ledger"|"tradebook","client_id":"...",
//    "from_date":"YYYY-MM-DD","to_date":"YYYY-MM-DD","data":[{...},...]}
// Derivative rows are named by build_derivative_symbol (derivative_symbol.h),
// which other brokers' trade books share.
//
// Every reader here is a pure function of the file's bytes. Decimals are
// read exactly from the numbers' JSON text; only a number with more digits
// than a decimal holds falls back to its nearest double.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brokers/dhan/derivative_symbol.h"
#include "dates/date.h"
#include "import/funds_ledger.h"
#include "import/trade_book_row.h"
#include "money/decimal.h"
#include "result.h"

namespace qm {

// The envelope of a Dhan report, as read.
struct DhanReport {
    std::string kind;       // the "dhan_report" value, trimmed; empty when missing
    std::string client_id;  // trimmed and upper-cased; never empty
    Date from_date;         // first day of the period covered
    Date to_date;           // last day of the period covered
    // The "data" array's elements; empty when missing. Numbers with a
    // fraction or an exponent are held as their JSON text (see
    // parse_json_keeping_number_text): read members with dhan_text_field and
    // dhan_decimal_field.
    std::vector<nlohmann::json> data;
};

// Reads the envelope. Fails with "Dhan report: {}" (the JSON reader's text)
// for a file that is not JSON, "Dhan report: no client ID" when client_id is
// missing, not a string or blank, and "Dhan report: no {}" naming from_date
// or to_date when that is missing or not a "%Y-%m-%d" date. The kind is not
// checked.
Result<DhanReport> parse_dhan_report(std::string_view bytes);

// A row's member as text: a string trimmed, a number as its JSON text ("125",
// "1.5"); empty for anything else, a missing member, or a row that is not an
// object.
std::string dhan_text_field(const nlohmann::json& row, std::string_view key);

// A row's member as an exact decimal: a number by its JSON text (exponent
// forms scaled exactly; a text too long for a decimal by its nearest
// double), a string by parse_amount; none for anything else or a text that
// does not read.
std::optional<Decimal> dhan_decimal_field(const nlohmann::json& row, std::string_view key);

// The report's member as a date: a string holding "%Y-%m-%d" once trimmed;
// otherwise fails with "Dhan report: no {}" naming the key.
Result<Date> dhan_report_date(const nlohmann::json& report, std::string_view key);

// The trade-book rows of a report, in file order: auction pairs (a buy and a
// sell at the same date, security, rate and quantity) are dropped, and trade
// ids are made unique within the file. Fails with the envelope's error or
// the first bad row's "row {}: ..." (rows counted from 1 in the data array);
// no partial list is returned.
Result<std::vector<TradeBookRow>> parse_dhan_tradebook_rows(std::string_view bytes);
Result<std::vector<TradeBookRow>> dhan_tradebook_rows(const DhanReport& report);

// The ledger rows of a report in book order: the opening line first (dated at
// from_date), then the other rows oldest first, numbered 1, 2, 3 ... in that
// order; closing-balance rows are left out. Fails with the envelope's error
// or "ledger row {}: bad date '{}'".
Result<std::vector<BrokerLedgerRow>> parse_dhan_ledger_rows(std::string_view bytes);
Result<std::vector<BrokerLedgerRow>> dhan_ledger_rows(const DhanReport& report);

// A Dhan trade-book report's client and rows, for the trade-book import.
struct DhanTradeBook {
    std::string client_id;
    std::vector<TradeBookRow> rows;
};
Result<DhanTradeBook> read_dhan_trade_book_report(std::string_view bytes);

}  // namespace qm
