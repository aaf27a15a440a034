/*
 * Reads corporate_actions in two stages: a row is first copied out as stored, then parsed into a
 * typed action. Both parse_corporate_action and has_unusable_ratio start from parse_fields, which
 * leaves the ratio's sign unchecked, so a row that fails only on its ratio can be told from one
 * that does not parse. The loaders pass over bad rows and fail only on a database error.
 */
#include "corporate/corporate_actions.h"

#include <fmt/format.h>

#include <array>
#include <utility>

#include "db/book.h"
#include "db/column_reader.h"

namespace qm {

namespace {

// map_corporate_action_row reads these columns by position, so the two must change together.
// Sorting ex_date as text gives date order for year-month-day texts.
constexpr std::string_view LOAD_SQL =
    "SELECT symbol, ex_date, record_date, kind, a, b, subject, into_symbol FROM corporate_actions "
    "ORDER BY ex_date, symbol, kind";

constexpr std::array<std::pair<std::string_view, CorporateActionKind>, 4> KIND_CODES = {{
    {"CONSOLIDATION", CorporateActionKind::Consolidation},
    {"MERGER", CorporateActionKind::Merger},
    {"SPLIT", CorporateActionKind::Split},
    {"BONUS", CorporateActionKind::Bonus},
}};

std::optional<CorporateActionKind> parse_kind_code(std::string_view text) {
    for (const auto& [code, kind] : KIND_CODES) {
        if (text == code) return kind;
    }
    return std::nullopt;
}

std::string shortest(const Decimal& value) { return value.normalized().to_string(); }

bool above_zero(const Decimal& value) { return !value.is_zero() && !value.is_negative(); }

// Everything parse_corporate_action checks except the ratio's sign.
std::optional<CorporateAction> parse_fields(const CorporateActionRow& raw) {
    auto ex_date = parse_iso_date(raw.ex_date);
    if (!ex_date) return std::nullopt;
    std::optional<Date> record_date;
    if (raw.record_date) record_date = parse_iso_date(*raw.record_date);
    auto kind = parse_kind_code(raw.kind);
    if (!kind) return std::nullopt;
    auto a = Decimal::parse(raw.a);
    auto b = Decimal::parse(raw.b);
    if (!a || !b) return std::nullopt;
    return CorporateAction{raw.symbol, *ex_date, record_date, *kind,
                           *a,         *b,       raw.subject, raw.into_symbol};
}

}  // namespace

std::string_view corporate_action_kind_code(CorporateActionKind kind) {
    switch (kind) {
        case CorporateActionKind::Split:
            return "SPLIT";
        case CorporateActionKind::Consolidation:
            return "CONSOLIDATION";
        case CorporateActionKind::Bonus:
            return "BONUS";
        case CorporateActionKind::Merger:
            // Leaves the switch for the return below, so the function also returns a text for a
            // value outside the enumeration.
            break;
    }
    return "MERGER";
}

Result<CorporateActionRow> map_corporate_action_row(Statement& row) {
    ColumnReader col(row);
    CorporateActionRow raw{col.text(0), col.text(1), col.opt_text(2), col.text(3),
                           col.text(4), col.text(5), col.text(6),     col.text(7)};
    // This one check covers all eight reads above, so raw must not be used before it.
    if (!col.ok()) return fail(col.error());
    return raw;
}

std::optional<CorporateAction> parse_corporate_action(const CorporateActionRow& raw) {
    auto action = parse_fields(raw);
    if (!action || !above_zero(action->a) || !above_zero(action->b)) return std::nullopt;
    return action;
}

bool has_unusable_ratio(const CorporateActionRow& raw) {
    auto action = parse_fields(raw);
    // A row with an unreadable ex-date, kind or decimal has no action and gives false here: its
    // trouble is not the ratio alone.
    return action && (!above_zero(action->a) || !above_zero(action->b));
}

Result<std::vector<CorporateActionRow>> load_corporate_action_rows(Book& book) {
    auto st = book.db.prepare_cached(LOAD_SQL);
    if (!st) return fail(std::move(st).error());
    std::vector<CorporateActionRow> rows;
    while (st->step()) {
        auto row = map_corporate_action_row(*st);
        if (row) rows.push_back(std::move(*row));
    }
    // step() ends the loop both after the last row and on a database error. Only status() tells
    // the two apart, and without it a list cut short would pass for a complete one.
    if (auto done = st->status(); !done) return fail(std::move(done).error());
    return rows;
}

Result<std::vector<CorporateAction>> load_corporate_actions(Book& book) {
    auto rows = load_corporate_action_rows(book);
    if (!rows) return fail(std::move(rows).error());
    std::vector<CorporateAction> actions;
    for (const auto& raw : *rows) {
        if (auto action = parse_corporate_action(raw)) actions.push_back(std::move(*action));
    }
    return actions;
}

std::string describe_corporate_action(const CorporateAction& action) {
    switch (action.kind) {
        case CorporateActionKind::Split:
        case CorporateActionKind::Consolidation: {
            auto r = action.a.checked_div(action.b);
            auto inverse = action.b.checked_div(action.a);
            // An a of 0 leaves no inverse and a b of 0 leaves no r. With no quotient to compare
            // with 1, the stored kind chooses the word instead. Parsed actions have both above
            // zero, but this function takes any CorporateAction.
            if (!r || !inverse) {
                return fmt::format(
                    "{} {}:{}",
                    action.kind == CorporateActionKind::Split ? "split" : "consolidation",
                    shortest(action.a), shortest(action.b));
            }
            // With a = 10 and b = 2, r is 5 and the text is "split 1:5". With a = 1 and b = 10, r
            // is 0.1, so the inverse is used and the text is "consolidation 10:1". A ratio of
            // exactly 1 reads "split 1:1".
            if (*r < Decimal::from_int(1))
                return fmt::format("consolidation {}:1", shortest(*inverse));
            return fmt::format("split 1:{}", shortest(*r));
        }
        case CorporateActionKind::Bonus:
            return fmt::format("bonus {}:{}", shortest(action.a), shortest(action.b));
        case CorporateActionKind::Merger:
            break;
    }
    return fmt::format("merged into {}, {} for {}", action.into_symbol, shortest(action.a),
                       shortest(action.b));
}

}  // namespace qm
