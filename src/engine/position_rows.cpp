/*
 * Turns query rows into typed year-end structs and walks the open derivative positions one report
 * line at a time. The two struct mappers read columns by position, so their order must match the
 * query's. The walk keeps its place only in the caller's cursor, which is passed back for the next
 * line.
 */
#include "engine/position_rows.h"

#include <fmt/format.h>

#include "db/column_reader.h"
#include "db/segment.h"

namespace qm {

Result<YearEndPositionRow> map_year_end_position_row(Statement& row) {
    ColumnReader col(row);
    YearEndPositionRow raw;
    raw.date = col.text(0);
    raw.broker_label = col.text(1);
    raw.segment = col.text(2);
    raw.symbol = col.text(3);
    raw.expiry = col.opt_text(4);
    raw.qty = col.int64(5);
    raw.carry = col.int64(6);
    raw.price = col.opt_text(7);
    raw.price_source = col.text(8);
    raw.kind = col.text(9);
    // One check after the last read covers all ten columns; raw counts only once it passes.
    if (!col.ok()) return fail(col.error());
    return raw;
}

Result<std::vector<std::tuple<std::string, int64_t, std::string, std::string>>>
collect_str_int_str_str_rows(Statement& statement) {
    return statement.collect<std::tuple<std::string, int64_t, std::string, std::string>>();
}

Result<std::vector<YearEndRow>> collect_year_end_rows(Statement& statement) {
    return statement.collect_with([](Statement& st) -> Result<YearEndRow> {
        ColumnReader col(st);
        YearEndRow row{col.text(0),  col.int64(1), col.text(2), col.text(3),
                       col.int64(4), col.int64(5), col.text(6), col.text(7)};
        if (!col.ok()) return fail(col.error());
        return row;
    });
}

Result<std::vector<std::tuple<std::string, int64_t>>> collect_str_int_rows(Statement& statement) {
    return statement.collect<std::tuple<std::string, int64_t>>();
}

std::optional<OpenDerivativeLine> next_open_derivative_line(
    const RebuildContext& context, std::optional<DerivativePositionKey>& cursor) {
    const auto& positions = context.open_positions;
    // upper_bound seeks the first key past the cursor, so the walk goes on even if the cursor's
    // own entry was erased meanwhile.
    auto it = cursor ? positions.upper_bound(*cursor) : positions.begin();
    for (; it != positions.end(); ++it) {
        if (it->second.empty()) continue;
        cursor = it->first;
        int64_t qty = 0;
        // Parts of 50 and 25 give qty 75; parts that sum to zero still give a line, as only an
        // empty queue is passed over.
        for (const PositionPart& part : it->second) qty += part.qty;
        std::optional<Date> last_traded;
        if (auto found = context.last_traded.find(it->first); found != context.last_traded.end()) {
            last_traded = found->second;
        }
        std::string since =
            last_traded ? fmt::format(" (last traded {})", format_date(*last_traded, "%d-%m-%Y"))
                        : std::string();
        return OpenDerivativeLine{last_traded,
                                  fmt::format("{} {} qty {}{}", segment_code(it->first.segment),
                                              it->first.symbol, qty, since)};
    }
    // The cursor is left as it was, so another call on unchanged positions gives none again.
    return std::nullopt;
}

}  // namespace qm
