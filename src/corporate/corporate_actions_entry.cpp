/*
 * Supplies the list of corporate actions for a book's symbols and takes in actions entered by hand
 * through two forms. For each form a read function checks and normalises the texts and gives
 * either an action or a refusal text. The matching save function calls it, writes the action as a
 * row with source MANUAL, and puts a refusal or database error into the form's error field.
 * Existing rows are addressed by symbol, ex-date and kind, and the source decides whether one may
 * be deleted here.
 */
#include "corporate/corporate_actions_entry.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "db/book.h"
#include "text/text.h"

namespace qm {

// ---- 1. The list ------------------------------------------------------------

Result<std::set<std::string>> load_book_symbols(Book& book) {
    auto st = book.db.prepare_cached(
        "SELECT symbol FROM tradebook UNION SELECT symbol FROM trades UNION SELECT symbol FROM "
        "opening_lots");
    if (!st) return fail(std::move(st).error());
    std::set<std::string> symbols;
    while (st->step()) symbols.insert(st->column_text(0));
    if (auto status = st->status(); !status) return fail(std::move(status).error());
    return symbols;
}

std::vector<CorporateAction> corporate_actions_for_symbols(Book& book,
                                                           const std::set<std::string>& symbols) {
    auto loaded = load_corporate_actions(book);
    // A load error gives an empty list, which the caller cannot tell from a book with no matching
    // actions.
    if (!loaded) return {};
    std::vector<CorporateAction> listed;
    // The loader sorts by ascending ex-date, so walking backwards lists the latest action first.
    // Symbols and kinds within one date come out in reverse order too. Moving the elements out is
    // fine because loaded is local.
    for (auto it = loaded->rbegin(); it != loaded->rend(); ++it) {
        if (symbols.contains(it->symbol)) listed.push_back(std::move(*it));
    }
    return listed;
}

std::optional<Date> last_corporate_actions_fetch(Book& book) {
    auto latest =
        book.db.query_one<std::optional<std::string>>("SELECT MAX(fetched_on) FROM ca_fetches");
    // MAX over an empty table still yields one row, holding NULL, hence the optional inside the
    // result. The three tests cover, in order, a failed query, no row and a NULL value, and each
    // must pass before the next dereference.
    if (!latest || !*latest || !**latest) return std::nullopt;
    return parse_iso_date(***latest);
}

std::string last_fetch_label(std::optional<Date> fetched) {
    if (!fetched) return "Not fetched yet";
    return fmt::format("Last fetched {}", format_date(*fetched, "%d-%m-%Y"));
}

bool is_manual_corporate_action(Book& book, const CorporateAction& action) {
    auto manual = book.db.query_one<bool>(
        "SELECT source='MANUAL' FROM corporate_actions WHERE symbol=?1 AND ex_date=?2 AND kind=?3",
        action.symbol, iso_date(action.ex_date), corporate_action_kind_code(action.kind));
    // A failed query or an action that is not stored counts as not manual.
    return manual && *manual && **manual;
}

Status delete_manual_corporate_action(Book& book, const CorporateAction& action) {
    // The source test is repeated in the WHERE clause, so rows of other sources stay even if the
    // caller did not ask is_manual_corporate_action first. Matching no row is not an error, so
    // success does not prove that a row was deleted.
    auto deleted = book.db.execute(
        "DELETE FROM corporate_actions WHERE source='MANUAL' AND symbol=?1 AND ex_date=?2 AND "
        "kind=?3",
        action.symbol, iso_date(action.ex_date), corporate_action_kind_code(action.kind));
    if (!deleted) return fail(std::move(deleted).error());
    return {};
}

// ---- 2. The amalgamation form -----------------------------------------------

std::optional<Date> parse_record_date(std::string_view text) {
    const std::string_view trimmed = trim(text);
    // Tried in this order, and the first format that parses wins. Both the dash and the slash
    // forms put the day first, so 03/04/2024 is 3 April.
    static constexpr std::array<std::string_view, 3> formats = {"%d-%m-%Y", "%Y-%m-%d", "%d/%m/%Y"};
    for (const std::string_view format : formats) {
        if (auto date = parse_date(trimmed, format)) return *date;
    }
    return std::nullopt;
}

namespace {

std::optional<Decimal> positive_decimal(std::string_view text) {
    auto value = Decimal::parse(trim(text));
    if (!value || value->is_negative() || value->is_zero()) return std::nullopt;
    // Normalised here so that the subject text and the stored a and b carry the shortest form,
    // such as 2.5 for an entered 2.50.
    return value->normalized();
}

}  // namespace

Result<CorporateAction> read_amalgamation_form(const AmalgamationForm& form) {
    const std::optional<Date> date = parse_record_date(form.record_date);
    const std::string old_symbol = to_upper_ascii(trim(form.old_symbol));
    const std::string new_symbol = to_upper_ascii(trim(form.new_symbol));
    const std::optional<Decimal> new_shares = positive_decimal(form.new_shares);
    const std::optional<Decimal> for_every = positive_decimal(form.for_every);
    // The symbols are compared after trimming and upper-casing, so "abc " and "ABC" count as the
    // same company and are refused. All failures share one refusal text, whichever field caused
    // them.
    if (!date || !new_shares || !for_every || old_symbol.empty() || new_symbol.empty() ||
        old_symbol == new_symbol) {
        return fail(std::string(AMALGAMATION_REFUSAL));
    }
    CorporateAction action;
    action.symbol = old_symbol;
    // The form has a single date, which serves as both ex-date and record date.
    action.ex_date = *date;
    action.record_date = *date;
    action.kind = CorporateActionKind::Merger;
    // Thirteen new shares for every fourteen old ones become a = 13 and b = 14. Swapping the two
    // would invert the ratio for every reader of the row.
    action.a = *new_shares;
    action.b = *for_every;
    action.subject =
        fmt::format("Amalgamation: {} {} for every {} {} (entered by hand)",
                    new_shares->to_string(), new_symbol, for_every->to_string(), old_symbol);
    action.into_symbol = new_symbol;
    return action;
}

bool save_amalgamation_form(Book& book, AmalgamationForm& form) {
    auto action = read_amalgamation_form(form);
    if (!action) {
        // Only the error field is written, so the entered texts stay in the form and can be
        // corrected.
        form.error = std::move(action).error();
        return false;
    }
    const std::string date = iso_date(action->ex_date);
    // With OR REPLACE, SQLite first deletes a row that clashes on a unique key of the table, so a
    // new entry can take the place of an earlier one without an error. The row then carries source
    // MANUAL and can be removed by delete_manual_corporate_action.
    auto stored = book.db.execute(
        "INSERT OR REPLACE INTO "
        "corporate_actions(symbol,ex_date,record_date,kind,a,b,subject,source,into_symbol) "
        "VALUES(?1,?2,?3,?4,?5,?6,?7,'MANUAL',?8)",
        action->symbol, date, date, corporate_action_kind_code(action->kind), action->a.to_string(),
        action->b.to_string(), action->subject, action->into_symbol);
    if (!stored) {
        form.error = fmt::format("Not saved: {}", stored.error());
        return false;
    }
    // Removes the message of an earlier failed attempt, which would otherwise stay beside a saved
    // entry.
    form.error.clear();
    return true;
}

// ---- 3. The split and bonus form --------------------------------------------

std::optional<std::pair<Decimal, Decimal>> parse_share_ratio(std::string_view text) {
    // The text before the first colon is the new shares and everything after it the old ones.
    // positive_decimal trims each side, so "5 : 1" gives 5 and 1, while "0:1" is refused because
    // both sides must be above zero.
    const size_t colon = text.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    auto new_shares = positive_decimal(text.substr(0, colon));
    auto old_shares = positive_decimal(text.substr(colon + 1));
    if (!new_shares || !old_shares) return std::nullopt;
    return std::pair{*new_shares, *old_shares};
}

Result<CorporateAction> read_split_bonus_form(const SplitBonusForm& form) {
    // Every kind other than Bonus is read as a split, so the action returned is one of these two
    // whatever else form.kind holds.
    const bool bonus = form.kind == CorporateActionKind::Bonus;
    const std::string symbol = to_upper_ascii(trim(form.symbol));
    // The checks run in the order symbol, date, ratio, and the first to fail decides the text, so
    // one problem is reported at a time.
    if (symbol.empty()) return fail(std::string(SPLIT_BONUS_SYMBOL_REFUSAL));
    const std::optional<Date> ex_date = parse_record_date(form.ex_date);
    if (!ex_date) return fail(std::string(SPLIT_BONUS_DATE_REFUSAL));
    const auto ratio = parse_share_ratio(form.ratio);
    if (!ratio) return fail(std::string(SPLIT_BONUS_RATIO_REFUSAL));
    // A split that gives fewer shares than it takes is a consolidation,
    // and one that gives as many changes nothing.
    if (!bonus && ratio->first <= ratio->second) return fail(std::string(SPLIT_RATIO_REFUSAL));
    CorporateAction action;
    action.symbol = symbol;
    action.ex_date = *ex_date;
    action.kind = bonus ? CorporateActionKind::Bonus : CorporateActionKind::Split;
    // A split of 5:1 is stored as a = 5, b = 1 and replaces each share with five. A bonus of 1:2
    // is stored as a = 1, b = 2 and adds one share to every two held, which is why a bonus may
    // have a below b.
    action.a = ratio->first;
    action.b = ratio->second;
    action.subject =
        fmt::format("{}: {} new for every {} held (entered by hand)", bonus ? "Bonus" : "Split",
                    action.a.to_string(), action.b.to_string());
    return action;
}

bool save_split_bonus_form(Book& book, SplitBonusForm& form) {
    auto action = read_split_bonus_form(form);
    if (!action) {
        form.error = std::move(action).error();
        return false;
    }
    // This form asks for no record date and has no successor company, so the row gets NULL and an
    // empty into_symbol. The loader reads that NULL as an action without a record date.
    auto stored = book.db.execute(
        "INSERT OR REPLACE INTO "
        "corporate_actions(symbol,ex_date,record_date,kind,a,b,subject,source,into_symbol) "
        "VALUES(?1,?2,NULL,?3,?4,?5,?6,'MANUAL','')",
        action->symbol, iso_date(action->ex_date), corporate_action_kind_code(action->kind),
        action->a.to_string(), action->b.to_string(), action->subject);
    if (!stored) {
        form.error = fmt::format("Not saved: {}", stored.error());
        return false;
    }
    form.error.clear();
    return true;
}

}  // namespace qm
