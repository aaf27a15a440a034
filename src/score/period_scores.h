// Scored trades summed up two ways: per calendar period (a day, a Monday
// week, a month, a calendar quarter, a financial year), each period with a
// letter grade from its points per trade; and as a running form from 0 to
// 100 over the last 50 trades, placed on a ladder of eight levels. Also the
// period tooltip text the pages share. Pure computation.
//
// Contents:
//   1. periods and grades: kinds, letters, period starts
//   2. period scores: one group of trades, and every period of a kind
//   3. the form series and its ladder
//   4. texts
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dates/date.h"
#include "score/score_types.h"

namespace qm {

// ---- 1. Periods and grades --------------------------------------------------

enum class PeriodKind : uint8_t { Day = 0, Week = 1, Month = 2, Quarter = 3, Year = 4 };

// "Day", "Week", "Month", "Quarter" or "Year".
std::string_view period_kind_label(PeriodKind kind);

enum class LetterGrade : uint8_t { A = 0, B = 1, C = 2, D = 3, F = 4 };

// "A", "B", "C", "D" or "F".
std::string_view grade_letter(LetterGrade grade);

// The grade of x points a trade: A from 1, B from 0.4, C from -0.2, D from
// -1, F below (and for NaN, which no bound admits).
LetterGrade grade_for_points_per_trade(double x);

// The first day of the period of the kind that holds the date: the date
// itself, the Monday of its week, the 1st of its month, the 1st of its
// calendar quarter, or 1 April of its financial year.
Date period_start(PeriodKind kind, Date date);

// ---- 2. Period scores ---------------------------------------------------------

// One period (or range) with at least one scored trade.
struct PeriodScore {
    std::optional<double> usual_win;   // median |return %| of the wins (return above 0)
    std::optional<double> usual_loss;  // the same over the rest (return 0 or below)
    std::string label;
    uint64_t trades = 0;
    int64_t points = 0;                        // OUTCOME_POINTS summed
    std::array<uint64_t, 6> outcome_counts{};  // indexed by TradeOutcome
    LetterGrade grade = LetterGrade::C;
    Date start{};  // the period's first day, or a range's From date
};

// The score of one group of trades (in exit order) under the given label
// and start: counts, points, usual win and loss (upper medians) and the
// grade of its points per trade. Every period, a custom range and a review
// window are scored by this one function, so they agree. An empty group
// has no trades, no points and grade C (0 points a trade).
PeriodScore score_trade_group(std::span<const ScoredTrade> trades, std::string label, Date start);

// The label of the period of the kind that starts on `start`: "05 Apr
// 2024", "Week of 01 Apr 2024", "Apr 2024", "Q4 FY 2024-25" (quarters
// counted from April) or "FY 2024-25".
std::string period_label(PeriodKind kind, Date start);

// The scored trades (in exit order) grouped by the period holding each
// exit date, one score per period with trades, in ascending start order.
std::vector<PeriodScore> build_period_scores(std::span<const ScoredTrade> trades, PeriodKind kind);

// ---- 3. Form ------------------------------------------------------------------

// The form after one trade, dated by its exit.
struct FormPoint {
    Date date{};
    double form = 0;  // 0..100
};

// The trades the form looks back over.
inline constexpr size_t FORM_WINDOW = 50;

// The ladder below Master: each level's name and the form where the next
// one begins. Master, from 90, has no upper bound.
struct FormLevelBound {
    std::string_view name;
    double upper;
};
inline constexpr std::array<FormLevelBound, 7> FORM_LEVELS = {{
    {"Rebuilding", 25},
    {"Rookie", 40},
    {"Apprentice", 50},
    {"Steady hand", 60},
    {"Disciplined", 70},
    {"Sharp", 80},
    {"Pro", 90},
}};
inline constexpr std::string_view FORM_TOP_LEVEL = "Master";

// One form value per trade (in exit order): 50 + 25 x the points per trade
// of the last 50 trades up to it, clamped to 0..100.
std::vector<FormPoint> form_series(std::span<const ScoredTrade> trades);

// The last point's form, 50 without trades.
double current_form(std::span<const FormPoint> series);

// Where a form stands on the ladder.
struct FormLevel {
    size_t index = 0;  // 0 Rebuilding .. 7 Master
    std::string_view name;
    double lower = 0;                           // the form where this level begins
    std::optional<std::string_view> next_name;  // none at Master
    std::optional<double> next_threshold;
    // (form - lower) / (next - lower), clamped to 0..1; 1 at Master, whose
    // bar is full.
    double progress = 0;
};

// The highest level whose threshold the form reaches (below 0: Rebuilding).
FormLevel form_level(double form);

// ---- 4. Texts -------------------------------------------------------------------

// "{:.0f}%" of a percentage, "—" without one.
std::string format_optional_percent(std::optional<double> percent);

// "{label} · grade {letter}\n{trades} trades · {big wins} big wins · {big
// losses} big losses\nusual win {} · usual loss {}".
std::string format_period_tooltip(const PeriodScore& period);

}  // namespace qm
