// The Trade score page: the "Progress by" selector, and the body of cards
// (form, journey, grade strip, form history, badges) over the filtered
// scored trades. The texts and layouts are worked out by pure functions,
// tested without a frame; the draw functions only place them.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "app.h"
#include "dates/date.h"
#include "score/period_scores.h"
#include "score/score_badges.h"
#include "score/score_types.h"

namespace qm {

// ---- Pure parts ------------------------------------------------------------------

// The texts Custom fills empty fields with: the first day of the financial
// year holding today, and today, as "%d-%m-%Y".
std::pair<std::string, std::string> default_custom_range(Date today);

// One score over the trades with from <= exit date <= to, labelled "{} – {}"
// with both dates as "%d %b %Y" and starting on from; none without trades.
std::optional<PeriodScore> custom_range_score(std::span<const ScoredTrade> trades, Date from,
                                              Date to);

// The period kind of a choice, none for Custom.
std::optional<PeriodKind> score_range_kind(ScoreRange range);
// "day" ... "year", or "range" for Custom.
std::string score_period_word(ScoreRange range);

// The last period's line: "{label} (current)" when today lies in it, else
// "{label} · no trades since"; current tells which.
struct LastPeriodLine {
    std::string text;
    bool current = false;
};
LastPeriodLine last_period_line(const PeriodScore& last, PeriodKind kind, Date today);

// The trend of the last period against the one before it: "▲ better than
// the one before", "= same as the one before", "▼ worse than the one
// before"; direction 1, 0 or -1.
struct PeriodTrend {
    std::string text;
    int direction = 0;
};
PeriodTrend period_trend(const PeriodScore& last, const PeriodScore& before);

// The streak row of a period kind: "{c} {kind}s in a row with no big loss"
// or "Big loss {on|in} {label} — streak reset".
std::string streak_text(size_t current, PeriodKind kind, const PeriodScore& last);
// The range summary of a custom range: "No closed trades in this range",
// "{n} trades, {k} big loss(es)" or "{n} trades, no big loss".
std::string range_summary_text(const std::optional<PeriodScore>& range);

// "Next: {level} at form {:.0f}", or "Top level" at Master.
std::string next_level_text(double form);

// The tail of the points legend.
std::string points_legend_tail();

// The grade strip's cells for n periods in a width.
struct GradeStripLayout {
    float cell = 34;
    float gap = 6;
    size_t columns = 1;
    size_t rows = 0;
    bool letters = true;  // cells larger than 20 carry letters and marks
};
GradeStripLayout grade_strip_layout(size_t periods, float width);

// "{earned} of 12".
std::string badges_header_text(std::span<const Badge> badges);

// ---- Drawing ---------------------------------------------------------------------

// The card shown when no trade passes the filters, shared with the Rating page.
void show_no_closed_trades_notice();

// "Progress by" and its choice; with Custom the From and To fields.
void draw_progress_by_selector(ScoreRange& range, std::string& from, std::string& to);

// The body below the selector; every shape moves down by stretch.
void draw_trade_score_page(App& app, float stretch);

}  // namespace qm
