// The book's charge-rate table (charge_rates): one rate row, the built-in
// table the program carries (data/charge-rates.csv, embedded at build time),
// its parser, the statements that write and read rate rows, and the seeding
// that every open of a book runs so the book holds the built-in rows and the
// current statutory rates.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dates/date.h"
#include "money/decimal.h"
#include "result.h"

namespace qm::embedded {
// The bytes of data/charge-rates.csv.
extern const std::string_view charge_rates_csv;
}  // namespace qm::embedded

namespace qm {

class Database;
struct Book;

enum class ChargeRounding {
    RoundPaise,  // stored "PAISE"
    RoundRupee,  // stored "RUPEE"
};

// One row of charge_rates, fields in the table's column order. "*" in a key
// text (broker, segment, product, exchange, side) applies to anything.
struct ChargeRate {
    int64_t id = 0;  // 0 for a built-in row that does not come from a book
    std::string broker;
    std::string segment;
    std::string product;
    std::string exchange;
    std::string side;
    std::string head;
    Decimal pct;                           // percent of the trade value: 0.03 means 0.03 %
    Decimal per_order;                     // rupees per order
    std::optional<Decimal> max_per_order;  // rupees per order at most
    ChargeRounding rounding = ChargeRounding::RoundPaise;
    Date effective_from;  // first trade date the row applies to
    std::string note;
};

inline constexpr std::array<std::string_view, 9> CHARGE_RATE_HEADS = {
    "BROKERAGE", "EXCH", "CLEARING", "SEBI", "STT", "CTT", "STAMP", "OTHER", "GST"};

inline constexpr std::array<std::string_view, 8> CHARGE_RATE_PRODUCTS = {
    "*", "DEL", "INTRA", "ETF", "GSEC", "FUT", "OPT", "EXER"};

inline constexpr std::array<std::string_view, 3> EFFECTIVE_FROM_FORMATS = {"%Y-%m-%d", "%d-%m-%Y",
                                                                           "%d/%m/%Y"};

// The value of the meta key statutory_rates once the statutory rows are current.
inline constexpr std::string_view STATUTORY_RATES_VERSION = "2026-10-01";

// The text of the built-in table.
inline const std::string_view& BUILTIN_CHARGE_RATES_CSV = embedded::charge_rates_csv;

// "PAISE" or "RUPEE".
std::string_view charge_rounding_text(ChargeRounding rounding);

// Parses charge-rate CSV text: a header line (not interpreted; columns are
// taken by position), then one rate per record. Blank records are skipped;
// records may be shorter than the header (missing fields are empty). Fails
// with "line {}: {}" at the first bad record (the first record after the
// header is line 2), or with the CSV reader's own error text.
Result<std::vector<ChargeRate>> parse_charge_rate_csv_text(std::string_view text);

// The built-in table in table order, each row with id 0, parsed once. The
// built-in text always parses; a failure is a defect of the program, which
// then stops with "data/charge-rates.csv is valid" and the parser's error.
const std::vector<ChargeRate>& parse_charge_rate_csv();

// Inserts one row (its id is not used) through the connection's statement
// cache. The connection may be inside a transaction. Fails with the
// database's error text.
Status insert_charge_rate(Database& db, const ChargeRate& rate);

// Every row of the book's table, ordered by broker, segment, head, product,
// exchange, side, effective_from. pct and per_order that are not decimals
// read as 0, a max_per_order that is not a decimal as absent, a rounding
// other than "RUPEE" as RoundPaise, an effective_from that is not
// "%Y-%m-%d" as 1970-01-01. A column of an unexpected type (NULL included)
// fails the whole call with the database error.
Result<std::vector<ChargeRate>> list_charge_rates(Database& db);
Result<std::vector<ChargeRate>> list_charge_rates(Book& book);

// Brings the book's table up to the built-in one; run at the end of every
// open_book, whose open fails with the error.
//  - an empty table gets all built-in rows, in one transaction;
//  - a built-in broker without any row gets its rows back, and so do the
//    mutual-fund rows when no MF row exists;
//  - unless meta statutory_rates is STATUTORY_RATES_VERSION, the statutory
//    rows (broker "*", STT and CTT) are refreshed in one transaction:
//    2020-04-01 rows that only repeat the rate of the built-in row before
//    them are deleted, missing built-in rows are added, and the key is
//    written.
// Fails with the database's error text; what failed in a transaction is
// rolled back.
Status seed_charge_rates(Database& db);
Status seed_charge_rates(Book& book);

}  // namespace qm
