// Splits, consolidations, bonus issues and mergers as the rebuild and the
// pages read them from corporate_actions.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "dates/date.h"
#include "money/decimal.h"
#include "result.h"

namespace qm {

struct Book;

enum class CorporateActionKind { Split = 0, Consolidation = 1, Bonus = 2, Merger = 3 };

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

// Every corporate action of the book, by ex-date, symbol and kind text;
// rows that do not read are passed over. Fails with the database's text.
Result<std::vector<CorporateAction>> load_corporate_actions(Book& book);

}  // namespace qm
