// Two read-only queries several pages share: the lots held on a date,
// gathered per instrument and broker, and the issues of a period.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "dates/date.h"
#include "db/book.h"
#include "money/money.h"
#include "result.h"

namespace qm {

// One row of the open-lots query: a lot with what is left of it on a date.
struct HoldingLot {
    std::string isin;  // may be empty
    std::string symbol;
    std::string acq_date;  // "%Y-%m-%d"
    int64_t qty = 0;       // left on the date; thousandths for source "MF"
    Paise cost = 0;        // left on the date
    std::string broker;    // may be empty
    std::string source;
    bool operator==(const HoldingLot&) const = default;
};

// One open lot of a holding.
struct HoldingEntry {
    int64_t qty = 0;
    Date acquired{};
    Paise cost = 0;
    bool operator==(const HoldingEntry&) const = default;
};

// One holding on a date: the open lots of one instrument (ISIN, or symbol
// without ISIN) with one broker.
struct HoldingRow {
    std::string broker;              // empty for lots without broker
    std::string isin;                // of the first lot read; may be empty
    std::string symbol;              // of the most recently acquired lot
    std::vector<HoldingEntry> lots;  // ascending by acquisition date
    int64_t qty = 0;                 // sum of the entries
    int64_t qty_scale = 1;           // 1000 for mutual-fund units, else 1
    Paise cost = 0;                  // sum of the entries
    bool operator==(const HoldingRow&) const = default;
};

struct IssueRow {
    std::optional<Date> date;  // none for an undated or unreadable date
    std::string severity;      // "WARN" or "INFO"
    std::string message;
    bool operator==(const IssueRow&) const = default;
};

// Every lot counted as held at the end of the date (from its held_from
// date when it has one, else from its acquisition date) with the quantity
// and cost left after every sale up to it, sold-out lots included, ordered
// by symbol, acquisition date and id. Fails with the database's text.
Result<std::vector<HoldingLot>> open_lots_on(Book& book, Date date);

// The lots held at the end of the date, with the quantity and cost left
// after every sale up to it, one row per (ISIN or symbol, broker), ordered
// by symbol and broker. A lot counts from its held_from date when it has
// one, else from its acquisition date. Fails with the database's text.
Result<std::vector<HoldingRow>> holdings_as_on(Book& book, Date date);

// The issues dated in the period, plus the undated ones, warnings first;
// within a severity undated ones, then by date and id.
Result<std::vector<IssueRow>> issues_between(Book& book, Date from, Date to);

// Row mappers of the two queries; a NULL or wrongly typed value is an error.
Result<HoldingLot> map_holding_lot_row(Statement& row);
Result<IssueRow> map_issue_row(Statement& row);

}  // namespace qm
