// Rows of the year-end position stages and their listings, and the lines of
// the open-position report.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "dates/date.h"
#include "engine/rebuild_context.h"
#include "money/money.h"
#include "result.h"

namespace qm {

class Statement;

// The ten columns of list_year_end_positions' query, as stored.
struct YearEndPositionRow {
    std::string date;
    std::string broker_label;
    std::string segment;
    std::string symbol;
    std::optional<std::string> expiry;
    int64_t qty = 0;
    Paise carry = 0;
    std::optional<std::string> price;  // none without a settlement price
    std::string price_source;
    std::string kind;  // 'YE' or 'EXP'
};

// The current row of a stepped statement, or the column's error; as the
// mapper of Statement::collect_with it ends the listing at the first row that
// does not read.
Result<YearEndPositionRow> map_year_end_position_row(Statement& row);

// One row of the year_end_positions rows post_year_end_positions walks.
struct YearEndRow {
    std::string date;
    int64_t broker_account_id = 0;
    std::string segment;
    std::string symbol;
    int64_t qty = 0;
    Paise carry = 0;
    std::string kind;
    std::string broker_label;
};

// Readers of one query's rows. Each runs the statement from its start with
// its current bindings; the first row that does not read ends the reading
// with that row's error.
Result<std::vector<std::tuple<std::string, int64_t, std::string, std::string>>>
collect_str_int_str_str_rows(Statement& statement);
Result<std::vector<YearEndRow>> collect_year_end_rows(Statement& statement);
Result<std::vector<std::tuple<std::string, int64_t>>> collect_str_int_rows(Statement& statement);

// One line of the open-position report.
struct OpenDerivativeLine {
    std::optional<Date> last_traded;
    std::string text;  // "FNO NIFTY24DECFUT qty 75 (last traded 20-12-2024)"
};

// The next open derivative position after cursor (from the first when
// cursor is none), in the map's order, passing over positions whose queue is
// empty; cursor moves to it. None when no position is left.
std::optional<OpenDerivativeLine> next_open_derivative_line(
    const RebuildContext& context, std::optional<DerivativePositionKey>& cursor);

}  // namespace qm
