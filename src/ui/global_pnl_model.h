// The profit and loss of the open book since the books began, as the
// Global P&L page reads it: every income and expense voucher line given a
// kind, a category, a financial year and a broker, and summed into the
// lists and maps the page and its run chart draw from. No drawing here.
//
// Contents:
//   1. the lines and their sums (PnlLine, PnlKind, PnlTotals, categories)
//   2. the cache (GlobalPnlData) and its key (GlobalPnlStamp)
//   3. the pure steps: mapping, classification, broker resolution, grouping
//   4. the summary figures
//   5. the refresh of the App's cache, once per frame of the page
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "dates/date.h"
#include "db/book.h"
#include "db/database.h"
#include "db/voucher_lines_stamp.h"
#include "money/money.h"
#include "reports/balances.h"
#include "result.h"

namespace qm {

struct App;

// ---- 1. Lines ---------------------------------------------------------------

// One income or expense voucher line, its amount negated: income positive.
struct PnlLine {
    std::string date;  // "%Y-%m-%d" as stored
    std::string source;
    std::string source_ref;
    std::string segment;       // may be empty
    std::string account_code;  // empty when the account has none
    std::string group_name;
    Paise amount = 0;
    bool operator==(const PnlLine&) const = default;
};

// Gross: the trading result; Charges: trading expenses; Other: the rest.
enum class PnlKind : uint8_t { Gross, Charges, Other };

struct PnlTotals {
    Paise gross = 0;
    Paise charges = 0;
    Paise other = 0;
    Paise net() const { return gross + charges + other; }
    void add(PnlKind kind, Paise amount);
    bool operator==(const PnlTotals&) const = default;
};

// The nine categories in the order they are listed everywhere.
inline constexpr std::array<std::string_view, 9> PNL_CATEGORY_ORDER = {
    "Equity delivery", "Intraday equity", "F&O",  "Commodity", "Currency", "Mutual funds",
    "Govt securities", "Account charges", "Other"};

// The label of lines no broker account can be found for.
inline constexpr std::string_view PNL_MANUAL_BROKER = "Not from a broker (manual)";

struct PnlDailyEntry {
    Date date{};
    std::string category;
    std::string broker;
    PnlTotals totals;
    bool operator==(const PnlDailyEntry&) const = default;
};

// ---- 2. The cache -----------------------------------------------------------

struct GlobalPnlData {
    PnlTotals totals;
    std::vector<std::string> fy_labels;      // ascending by financial year
    std::vector<std::string> broker_labels;  // ascending by bytes
    std::vector<std::string> categories;     // in PNL_CATEGORY_ORDER
    // By date, category and broker label; shared so the page hands it on
    // every frame without a copy.
    std::shared_ptr<const std::vector<PnlDailyEntry>> daily =
        std::make_shared<const std::vector<PnlDailyEntry>>();
    std::map<std::tuple<std::string, std::string, std::string>, PnlTotals> by_fy_category_broker;
};

// What the cache was computed from: the voucher lines' stamp and the book file.
struct GlobalPnlStamp {
    VoucherLinesStamp lines;
    std::string book_path;
    bool operator==(const GlobalPnlStamp&) const = default;
};

// ---- 3. Pure steps ----------------------------------------------------------

// The three lines of the income and expense query, exactly as prepared.
extern const std::string_view PNL_LINE_SQL;

// Runs a query without parameters whose rows are two integers; a column
// holding anything else is a column-type error. Fails with the database's
// text.
Result<std::unordered_map<int64_t, int64_t>> query_id_map(Book& book, std::string_view sql);

// broker_accounts.id to "{display name} {client code}", the display name
// being the registry's for the broker code, or the code itself. Fails with
// the database's text.
Result<std::unordered_map<int64_t, std::string>> build_broker_labels(Book& book);

// One row of PNL_LINE_SQL: columns 0 to 5 text, 6 an integer.
Result<PnlLine> map_pnl_line_row(Statement& row);

struct PnlClassification {
    Date date{};
    PnlKind kind = PnlKind::Other;
    Date fy_start{};
    std::string_view category;  // one of PNL_CATEGORY_ORDER
};

// Date, kind, financial year and category of a line; none when its date
// is not a calendar date.
std::optional<PnlClassification> classify_pnl_line(const PnlLine& line);

// A decimal signed 64-bit id: an optional sign, one or more ASCII digits,
// nothing else, no overflow.
std::optional<int64_t> parse_pnl_id(std::string_view text);

// The broker label of a line from its source and reference; "Not from a
// broker (manual)" when no id is found or the id has no label.
std::string resolve_pnl_broker(const PnlLine& line,
                               const std::unordered_map<int64_t, int64_t>& contract_note_map,
                               const std::unordered_map<int64_t, int64_t>& ledger_map,
                               const std::unordered_map<int64_t, std::string>& labels);

// The labels of the financial years grouped, ascending by start date.
std::vector<std::string> collect_fy_filter_options(const std::map<Date, PnlTotals>& by_fy);

// The categories present in the grouping, in PNL_CATEGORY_ORDER.
std::vector<std::string> select_mapped_keys(const std::map<std::string, PnlTotals>& by_category);

// Classifies and sums the lines (a line whose date does not read counts
// nowhere).
GlobalPnlData group_pnl_lines(const std::vector<PnlLine>& lines,
                              const std::unordered_map<int64_t, int64_t>& contract_note_map,
                              const std::unordered_map<int64_t, int64_t>& ledger_map,
                              const std::unordered_map<int64_t, std::string>& labels);

// The whole recompute from the book; fails with the first database error.
Result<GlobalPnlData> compute_global_pnl(Book& book);

// ---- 4. Summary -------------------------------------------------------------

struct PnlSummaryRow {
    std::string label;
    Paise amount = 0;
    std::string note;
    bool operator==(const PnlSummaryRow&) const = default;
};

// The five figures: gross, charges, net, unrealised (0 when balances is an
// error), Global P&L.
std::vector<PnlSummaryRow> pnl_summary_rows(const GlobalPnlData& data,
                                            const Result<BalancesAsOn>& balances);
// The same with balances_as_on(book, today).
std::vector<PnlSummaryRow> pnl_summary_rows(const GlobalPnlData& data, Book& book);

// ---- 5. Refresh -------------------------------------------------------------

// Brings app.global_pnl up to date with the open book: recomputes when the
// book file or the voucher lines' stamp moved, or nothing is held. A failed
// recompute leaves none, silently; the next call tries again. No book: no-op.
void load_global_pnl(App& app);

}  // namespace qm
