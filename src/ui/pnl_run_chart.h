// The figures behind the Global P&L page's "Profit & loss" card, computed
// afresh every frame from the cached model and drawn by the page: the date
// range a zoom level shows, the day sums the filters keep, the buckets of a
// month, week or day with their labels and year markers, the running
// totals, the vertical scale, the Ctrl + wheel zoom step and the rows of
// the breakdown table. No drawing here, so the App may hold the view state.
//
// Contents:
//   1. the view state's types
//   2. range, day sums, buckets and running totals
//   3. the vertical scale
//   4. the wheel step
//   5. the breakdown table
//   6. one frame's whole computation
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "dates/date.h"
#include "db/book_settings.h"
#include "money/money.h"
#include "ui/global_pnl_model.h"

namespace qm {

// ---- 1. View state ------------------------------------------------------------

enum class PnlRunGranularity : uint8_t { Month = 0, Week = 1, Day = 2 };

// "Month", "Week", "Day".
std::string_view pnl_granularity_name(PnlRunGranularity granularity);

// The zoom levels run from "This month" (-3) out to the widest range.
inline constexpr int32_t PNL_MIN_ZOOM = -3;

// The run line: #2A78D6 in the light look, #3987E5 in the dark, packed as
// the toolkit packs colours (red in the low byte, opaque).
uint32_t pnl_run_line_colour(bool dark);

// ---- 2. Range and buckets -----------------------------------------------------

struct PnlRunRange {
    Date start{};
    Date end{};
    std::string label;
    int32_t max_zoom = 0;
    int32_t zoom = 0;  // the level in use, already clamped
};

// The range of a zoom level for the book's years (newest first; none: the
// financial year of today) on `today`. The level is clamped to -3 .. max
// zoom; the end is yesterday clamped to the latest year.
PnlRunRange pnl_run_range(std::span<const FinancialYear> years_newest_first, Date today,
                          int32_t zoom);

struct PnlDaySum {
    Date date{};
    PnlTotals totals;
    bool operator==(const PnlDaySum&) const = default;
};

// One sum per date of the entries within start..end whose category and
// broker match the filters (empty: all), in date order. `daily` is sorted
// by date.
std::vector<PnlDaySum> pnl_day_sums(std::span<const PnlDailyEntry> daily, Date start, Date end,
                                    std::string_view segment, std::string_view broker);

struct PnlRunBucket {
    Date start{};
    Date end{};
    std::string axis_label;  // may be empty
    std::string long_label;
    std::optional<std::string> fy_marker;
    PnlTotals totals;
    bool has_data = false;
};

// The buckets of the range, split at every 31 March, without sums.
std::vector<PnlRunBucket> pnl_run_buckets(Date start, Date end, PnlRunGranularity granularity);

// Adds each day sum to the bucket holding its date (found by bisection
// over the bucket ends) and marks that bucket as having data; a day
// outside every bucket counts nowhere.
void add_day_sums(std::vector<PnlRunBucket>& buckets, std::span<const PnlDaySum> sums);

// running[i] = the net of buckets 0..i.
std::vector<Paise> pnl_running_totals(std::span<const PnlRunBucket> buckets);

// ---- 3. Vertical scale --------------------------------------------------------

// In rupees.
struct PnlRunScale {
    double target = 0;
    double step = 1;
    double bottom = 0;
    double top = 1;
    std::vector<double> values;  // bottom upwards, one per step
};

// A step of 1, 2, 2.5 or 5 times a power of ten giving about five steps
// over the running totals and zero; the axis a whole number of steps.
PnlRunScale pnl_run_scale(std::span<const Paise> running);

// ---- 4. Wheel -----------------------------------------------------------------

enum class WheelUnit : uint8_t { Points, Lines, Pages };

struct WheelDelta {
    float amount = 0;  // positive: away from the user
    WheelUnit unit = WheelUnit::Lines;
};

// The zoom step of this frame's Ctrl + wheel deltas plus the remainder
// `kept` from earlier frames (a point counts 1, a line 40, a page 400):
// -1 (in) from 40 up, +1 (out) from -40 down, each emptying `kept`, else 0
// with the total kept.
int pnl_wheel_step(std::span<const WheelDelta> deltas, float& kept);

// ---- 5. Breakdown -------------------------------------------------------------

struct PnlBreakdownRow {
    std::string category;
    PnlTotals totals;
    bool operator==(const PnlBreakdownRow&) const = default;
};

struct PnlBreakdown {
    std::vector<PnlBreakdownRow> rows;  // in the order of `categories`
    PnlTotals total;
};

// The sums per category of the entries whose year and broker match the
// filters (empty: all).
PnlBreakdown pnl_breakdown(const std::map<std::tuple<std::string, std::string, std::string>,
                                          PnlTotals>& by_fy_category_broker,
                           std::span<const std::string> categories, std::string_view fy_filter,
                           std::string_view broker_filter);

enum class AmountTone : uint8_t { Text, Good, Bad };

// A negative amount is bad; a positive gross or net good; the rest text.
AmountTone breakdown_amount_tone(Paise amount, bool gross_or_net);

// ---- 6. One frame -------------------------------------------------------------

struct PnlRunFrame {
    PnlRunRange range;
    std::vector<PnlDaySum> day_sums;
    std::vector<PnlRunBucket> buckets;
    std::vector<Paise> running;
    PnlRunScale scale;
};

// Range, day sums, buckets, running totals and scale of one frame.
PnlRunFrame compute_pnl_run_frame(std::span<const FinancialYear> years_newest_first, Date today,
                                  int32_t zoom, PnlRunGranularity granularity,
                                  std::span<const PnlDailyEntry> daily, std::string_view segment,
                                  std::string_view broker);

}  // namespace qm
