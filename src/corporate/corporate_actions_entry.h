// What the Corporate actions page reads and writes, apart from drawing: the
// symbols the book deals in, the actions that concern them (newest first),
// the date of the last fetch, the amalgamation form, the split and bonus
// form and their saves, and the delete of a hand-entered action.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "corporate/corporate_actions.h"
#include "dates/date.h"
#include "result.h"

namespace qm {

struct Book;

// ---- 1. The list ------------------------------------------------------------

// Every symbol of the trade book, the contract-note trades and the opening
// lots. Fails with the database's text.
Result<std::set<std::string>> load_book_symbols(Book& book);

// The book's corporate actions whose symbol is in symbols, newest ex-date
// first (the loader's order reversed). Empty when the query fails.
std::vector<CorporateAction> corporate_actions_for_symbols(Book& book,
                                                           const std::set<std::string>& symbols);

// The latest fetched_on of ca_fetches; none without a row or when it does
// not read as "%Y-%m-%d".
std::optional<Date> last_corporate_actions_fetch(Book& book);

// "Last fetched {}" with the date as "%d-%m-%Y", or "Not fetched yet".
std::string last_fetch_label(std::optional<Date> fetched);

// Whether the action's row (symbol, ex-date, kind) was entered by hand
// (source MANUAL); false when there is no such row or the query fails.
bool is_manual_corporate_action(Book& book, const CorporateAction& action);

// Deletes the action's row when it was entered by hand; an action fetched
// from the exchange is left alone. Fails with the database's text.
Status delete_manual_corporate_action(Book& book, const CorporateAction& action);

// ---- 2. The amalgamation form -----------------------------------------------

// The texts of the form as typed, and its error.
struct AmalgamationForm {
    std::string old_symbol;
    std::string new_symbol;
    std::string new_shares;
    std::string for_every;
    std::string record_date;
    std::string error;
};

inline constexpr std::string_view AMALGAMATION_REFUSAL =
    "Enter both symbols (different), both numbers and the record date.";

// A record date typed as DD-MM-YYYY, YYYY-MM-DD or DD/MM/YYYY (trimmed);
// the first form that reads wins.
std::optional<Date> parse_record_date(std::string_view text);

// The form read as a merger of old_symbol into new_symbol on the record
// date (which serves as the ex-date), symbols trimmed and upper-cased,
// ratios normalised, with its subject; AMALGAMATION_REFUSAL when a symbol
// is empty, the symbols are equal, a number does not read or is not above
// zero, or the date does not read.
Result<CorporateAction> read_amalgamation_form(const AmalgamationForm& form);

// Stores the form's merger with source MANUAL, replacing the row of the
// same symbol, date and kind whatever its source. True when it was stored
// (the caller rebuilds and closes the form); otherwise the form's error
// says why and nothing was written.
bool save_amalgamation_form(Book& book, AmalgamationForm& form);

// ---- 3. The split and bonus form --------------------------------------------

// The texts of the form as typed, the kind chosen (Split or Bonus) and its
// error. The ratio is "new:old": 5:1 splits one share into five, 1:2 gives
// one bonus share for every two held.
struct SplitBonusForm {
    CorporateActionKind kind = CorporateActionKind::Split;
    std::string symbol;
    std::string ex_date;
    std::string ratio;
    std::string error;
};

inline constexpr std::string_view SPLIT_BONUS_SYMBOL_REFUSAL =
    "Symbol: enter the symbol of the shares held.";
inline constexpr std::string_view SPLIT_BONUS_DATE_REFUSAL =
    "Ex-date: enter the date as dd-mm-yyyy.";
inline constexpr std::string_view SPLIT_BONUS_RATIO_REFUSAL =
    "Ratio: enter new:old, two numbers above zero, e.g. 5:1.";
inline constexpr std::string_view SPLIT_RATIO_REFUSAL =
    "Ratio: a split gives more new shares than old ones, e.g. 5:1 for one share into five.";

// "new:old" (blanks around either number allowed) as the two numbers,
// normalised; none unless both read as decimals above zero.
std::optional<std::pair<Decimal, Decimal>> parse_share_ratio(std::string_view text);

// The form read as a split or bonus of the symbol (trimmed, upper-cased)
// on the ex-date, a = new and b = old, so that a lot's quantity becomes
// quantity x a / b (split) or gains floor(quantity x a / b) (bonus), with
// its subject and no record date. The first field that does not read, top
// to bottom, gives its refusal: the symbol, the ex-date (read as the record
// date of the amalgamation form is), the ratio; a split whose new number
// is not above the old one is refused as well.
Result<CorporateAction> read_split_bonus_form(const SplitBonusForm& form);

// Stores the form's action with source MANUAL, replacing the row of the
// same symbol, ex-date and kind whatever its source. True when it was
// stored (the caller rebuilds and closes the form); otherwise the form's
// error says why and nothing was written.
bool save_split_bonus_form(Book& book, SplitBonusForm& form);

}  // namespace qm
