// Splits, consolidations, bonus issues and mergers as the rebuild and the
// pages read them from corporate_actions, and their one-line descriptions.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dates/date.h"
#include "money/decimal.h"
#include "result.h"

namespace qm {

struct Book;
class Statement;

enum class CorporateActionKind { Split = 0, Consolidation = 1, Bonus = 2, Merger = 3 };

// The text stored in corporate_actions.kind: "SPLIT", "CONSOLIDATION",
// "BONUS", "MERGER".
std::string_view corporate_action_kind_code(CorporateActionKind kind);

// One corporate_actions row: a new shares for b old ones (a shares of the
// new company for b of the old one, for a merger).
struct CorporateAction {
    std::string symbol;
    Date ex_date;
    std::optional<Date> record_date;
    CorporateActionKind kind = CorporateActionKind::Split;
    Decimal a;
    Decimal b;
    std::string subject;
    std::string into_symbol;  // empty unless a merger
};

// The eight columns of the loader's query, as stored.
struct CorporateActionRow {
    std::string symbol;
    std::string ex_date;
    std::optional<std::string> record_date;
    std::string kind;
    std::string a;
    std::string b;
    std::string subject;
    std::string into_symbol;
};

// Every corporate action of the book, by ex-date, symbol and kind text (so
// on one ex-date and symbol BONUS, CONSOLIDATION, MERGER, SPLIT). Rows that
// do not read or parse are passed over; an error of the database itself is
// returned as its text.
Result<std::vector<CorporateAction>> load_corporate_actions(Book& book);

// The rows of the same query as they are stored, those that do not read
// passed over; an error of the database itself is returned as its text.
Result<std::vector<CorporateActionRow>> load_corporate_action_rows(Book& book);

// The current row of the loader's query (symbol, ex_date, record_date, kind,
// a, b, subject, into_symbol). A value of the wrong storage class gives the
// column's error and leaves the statement usable.
Result<CorporateActionRow> map_corporate_action_row(Statement& row);

// The action a row stands for, or none: an ex-date that is not "%Y-%m-%d",
// a kind other than the four upper-case codes, an a or b that is not a
// decimal, or a ratio whose a or b is not above zero (every use of the
// ratio divides by it). An unreadable record date is read as none.
std::optional<CorporateAction> parse_corporate_action(const CorporateActionRow& raw);

// True for a row that reads in every other way but whose a or b is zero or
// negative: parse_corporate_action drops it, and the rebuild says so.
bool has_unusable_ratio(const CorporateActionRow& raw);

// "split 1:5", "consolidation 10:1" (the wording follows a / b, not the
// stored kind), "bonus 1:2", "merged into GALLANTT, 13 for 14"; decimals in
// their shortest form. A split or consolidation whose ratio cannot be
// divided is written with a and b as stored: "split 0:1".
std::string describe_corporate_action(const CorporateAction& action);

}  // namespace qm
