/*
 * Scores the filtered closed trades and draws them as a column of cards: form and level, score
 * journey, grade strip, form history and badges. Small pure functions turn scores into text,
 * ranges and a grid layout, and the drawing helpers below them only place the results. The page
 * function reads the chosen range from the app, builds one score per period, or a single one for a
 * custom range, and hands the same list to the cards that show periods. Form and badges come from
 * the whole filtered list, whatever the range. Sizes are in points and are multiplied by
 * pixels_per_point before they reach a draw list.
 */
#include "ui/pages/trade_score_page.h"

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include "anim/anim.h"
#include "app_jobs.h"
#include "db/book_settings.h"
#include "text/text.h"
#include "ui/card.h"
#include "ui/controls.h"
#include "ui/cut_text.h"
#include "ui/draw_layers.h"
#include "ui/fonts.h"
#include "ui/grade_badge.h"
#include "ui/item_log.h"
#include "ui/performance_charts.h"
#include "ui/rating_visuals.h"
#include "ui/style.h"
#include "ui/theme.h"
#include "ui/ui_format.h"

namespace qm {

// ---- Pure parts ------------------------------------------------------------------

std::pair<std::string, std::string> default_custom_range(Date today) {
    // Day first, the same order the DD-MM-YYYY hint of the custom fields asks for, since the page
    // reads these texts back with parse_user_date.
    return {format_date(financial_year_bounds(today).start, "%d-%m-%Y"),
            format_date(today, "%d-%m-%Y")};
}

// Both ends are inclusive, so a range with from equal to to covers that one day. A reversed range
// matches no trade and gives none, the same as a range without exits.
std::optional<PeriodScore> custom_range_score(std::span<const ScoredTrade> trades, Date from,
                                              Date to) {
    std::vector<ScoredTrade> inside;
    for (const ScoredTrade& t : trades) {
        if (from <= t.exit_date && t.exit_date <= to) inside.push_back(t);
    }
    // An empty group is never scored; callers read none as "no trades here".
    if (inside.empty()) return std::nullopt;
    return score_trade_group(
        inside,
        fmt::format("{} \u2013 {}", format_date(from, "%d %b %Y"), format_date(to, "%d %b %Y")),
        from);
}

// The cast needs the values of ScoreRange before Custom to equal those of PeriodKind, one for one.
// A kind added to or moved in one enum must change in the other too.
std::optional<PeriodKind> score_range_kind(ScoreRange range) {
    if (range == ScoreRange::Custom) return std::nullopt;
    return static_cast<PeriodKind>(static_cast<uint8_t>(range));
}

namespace {

std::string lower_word(PeriodKind kind) {
    std::string word(period_kind_label(kind));
    // std::tolower takes an int that must fit an unsigned char; a plain char can be negative,
    // which is undefined, so it is cast first.
    for (char& c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return word;
}

std::string upper_word(PeriodKind kind) {
    std::string word(period_kind_label(kind));
    for (char& c : word) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return word;
}

}  // namespace

// Custom has no period kind, so it gets the plain word "range"; the journey chart takes this word.
std::string score_period_word(ScoreRange range) {
    const std::optional<PeriodKind> kind = score_range_kind(range);
    return kind ? lower_word(*kind) : std::string("range");
}

// The last period is the last one with trades, which may lie well in the past. It counts as
// current only when its start equals the start of the period that holds today, so last.start must
// come from the same kind.
LastPeriodLine last_period_line(const PeriodScore& last, PeriodKind kind, Date today) {
    if (period_start(kind, today) == last.start)
        return {fmt::format("{} (current)", last.label), true};
    return {fmt::format("{} \u00B7 no trades since", last.label), false};
}

// The direction is 1, 0 or -1 and picks the good, muted or bad colour in the last-period column.
PeriodTrend period_trend(const PeriodScore& last, const PeriodScore& before) {
    // A lower enum value is the better grade.
    if (last.grade < before.grade) return {"\u25B2 better than the one before", 1};
    if (last.grade == before.grade) return {"= same as the one before", 0};
    return {"\u25BC worse than the one before", -1};
}

// A streak of zero is taken to mean that the last period holds the big loss, so its label is the
// one named. The caller must therefore have at least one period. A count of 1 keeps the word
// singular and 3 adds an "s"; a day reads "on", longer periods "in".
std::string streak_text(size_t current, PeriodKind kind, const PeriodScore& last) {
    if (current > 0) {
        const std::string word = lower_word(kind);
        return fmt::format("{} {} in a row with no big loss", current,
                           current == 1 ? word : word + "s");
    }
    return fmt::format("Big loss {} {} \u2014 streak reset", kind == PeriodKind::Day ? "on" : "in",
                       last.label);
}

// None means the range held no closed trade. Otherwise the big losses are counted from the outcome
// table: 1 gives "1 big loss", 2 gives "2 big losses" and 0 gives "no big loss".
std::string range_summary_text(const std::optional<PeriodScore>& range) {
    if (!range) return "No closed trades in this range";
    const uint64_t big = range->outcome_counts[static_cast<size_t>(TradeOutcome::BigLoss)];
    if (big > 0)
        return fmt::format("{} trades, {} big {}", range->trades, big,
                           big == 1 ? "loss" : "losses");
    return fmt::format("{} trades, no big loss", range->trades);
}

// Both the name and the threshold of the next level must be present; without either there is
// nothing higher to aim at.
std::string next_level_text(double form) {
    const FormLevel level = form_level(form);
    if (!level.next_name || !level.next_threshold) return "Top level";
    return fmt::format("Next: {} at form {:.0f}", *level.next_name, *level.next_threshold);
}

// The limits and the window come from the constants, so the legend text follows them when they
// change.
std::string points_legend_tail() {
    return fmt::format(
        "of the money put in: big \u2265 {:.0f}%, small < {:.0f}% \u00B7 form: last {} trades",
        JOURNEY_BIG, JOURNEY_SMALL, FORM_WINDOW);
}

// Works in unscaled points; the caller divides its width by the pixel scale and multiplies the
// sizes back. For 30 periods in a width of 400 the cell is 34 and the gap 6, so (400 + 6) / 40
// gives 10 columns and 3 rows.
GradeStripLayout grade_strip_layout(size_t periods, float width) {
    GradeStripLayout layout;
    // Cells shrink as periods grow: up to 60 get 34 points, up to 200 get 26, up to 400 get 16 and
    // the rest 10. The two smaller sizes also get the narrow gap and lose their letters.
    layout.cell = periods < 61 ? 34.0f : periods < 201 ? 26.0f : periods < 401 ? 16.0f : 10.0f;
    layout.gap = layout.cell > 20 ? 6.0f : 3.0f;
    layout.letters = layout.cell > 20;
    // One gap is added to the width because the last column needs none after it: at 394 points,
    // 400 / 40 still fits 10 columns. At least one column is kept, as the row count and the
    // drawing code divide by it.
    layout.columns =
        std::max<size_t>(1, static_cast<size_t>(std::floor((std::max(width, 0.0f) + layout.gap) /
                                                           (layout.cell + layout.gap))));
    // Rounds up, so a part-filled row counts: 31 periods in 10 columns take 4 rows. No periods
    // give 0 rows, which the drawing code checks for.
    layout.rows = (periods + layout.columns - 1) / layout.columns;
    return layout;
}

// Counts the badges that carry an earned date; the total is the fixed BADGE_COUNT and not the
// length of the span.
std::string badges_header_text(std::span<const Badge> badges) {
    const auto earned = std::count_if(badges.begin(), badges.end(),
                                      [](const Badge& b) { return b.earned.has_value(); });
    return fmt::format("{} of {}", earned, BADGE_COUNT);
}

// ---- Drawing ---------------------------------------------------------------------

namespace {

// The order must match OUTCOME_POINTS, because the legend pairs a name with its points by index.
constexpr std::array<const char*, 6> OUTCOME_NAMES = {"Big win",    "Medium win",  "Small win",
                                                      "Small loss", "Medium loss", "Big loss"};

// Called once per card, in the order the cards are drawn, and the result is passed on as that
// card's opacity.
float next_card_opacity() {
    AnimContext anim = ui_anim_context();
    return staggered_block_progress(anim);
}

void heading_card(const char* id, std::string_view title, std::string_view note) {
    const ThemePalette& palette = palette_for();
    draw_card(id, next_card_opacity(), [&](float) {
        styled_text(title, FontFamily::Semibold, 15, palette.text);
        wrapped_styled_text(note, FontFamily::Proportional, 12.5f, palette.muted);
    });
}

// The dial runs from 140 to 400 degrees. ImGui angles grow clockwise on screen from the right, so
// the open 100 degrees are centred at the bottom. Form 50 ends at 140 + 130 = 270 degrees,
// straight up.
void draw_form_gauge(const ThemePalette& palette, double form) {
    const float u = pixels_per_point();
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    ImGui::Dummy(ImVec2(150 * u, 150 * u));
    AnimContext anim = ui_anim_context();
    const float sweep = appear_progress(anim, ImGui::GetID("sweep"), 0.15f, 0.9f);
    // The arc and the number both use this value, so they rise together. The colour uses the final
    // form instead, so it does not pass through other grades on the way.
    const double shown = form * sweep;
    const ImVec2 c(origin.x + 75 * u, origin.y + 75 * u);
    ImDrawList* list = ImGui::GetWindowDrawList();
    constexpr float DEG = std::numbers::pi_v<float> / 180;
    list->PathArcTo(c, 60 * u, 140 * DEG, 400 * DEG, 48);
    list->PathStroke(palette.subtle, 0, 13 * u);
    // At zero only the grey track is drawn.
    if (shown > 0) {
        list->PathArcTo(c, 60 * u, 140 * DEG, (140 + static_cast<float>(shown / 100) * 260) * DEG,
                        48);
        list->PathStroke(grade_colour_for_form(palette, form), 0, 13 * u);
    }
    {
        ScopedFont font(FontFamily::Semibold, 40);
        const std::string text = fmt::format("{:.0f}", shown);
        const ImVec2 size = ImGui::CalcTextSize(text.c_str());
        draw_chart_text(list, ImVec2(c.x - size.x / 2, c.y - 6 * u - size.y / 2), palette.text,
                        text);
    }
    {
        ScopedFont font(FontFamily::Semibold, 11.5f);
        const ImVec2 size = ImGui::CalcTextSize("FORM");
        draw_chart_text(list, ImVec2(c.x - size.x / 2, c.y + 26 * u - size.y / 2), palette.muted,
                        "FORM");
    }
}

void draw_level_column(const ThemePalette& palette, double form, ScoreRange range,
                       std::span<const PeriodScore> periods,
                       const std::optional<PeriodScore>& custom) {
    const float u = pixels_per_point();
    const FormLevel level = form_level(form);
    const ImU32 colour = grade_colour_for_form(palette, form);
    // The group makes the whole column one item, so that the page's next SameLine places the
    // last-period column beside it and not beside its last text.
    ImGui::BeginGroup();
    styled_text("LEVEL", FontFamily::Semibold, 11.5f, palette.muted);
    styled_text(level.name, FontFamily::Semibold, 28, colour);
    const ImVec2 bar = ImGui::GetCursorScreenPos();
    ImGui::Dummy(ImVec2(260 * u, 8 * u));
    AnimContext anim = ui_anim_context();
    const float fill = appear_progress(anim, ImGui::GetID("fill"), 0.4f, 0.7f);
    ImDrawList* list = ImGui::GetWindowDrawList();
    list->AddRectFilled(bar, ImVec2(bar.x + 260 * u, bar.y + 8 * u), palette.subtle, 4 * u);
    // The level's progress gives the final width and the animation scales it: a progress of 0.5
    // ends at 130 of the 260 points.
    const float filled = 260 * u * static_cast<float>(level.progress) * fill;
    if (filled > 0) list->AddRectFilled(bar, ImVec2(bar.x + filled, bar.y + 8 * u), colour, 4 * u);
    styled_text(next_level_text(form), FontFamily::Proportional, 12, palette.muted);
    vertical_gap(10);

    // The streak row, or the range's summary.
    const std::optional<PeriodKind> kind = score_range_kind(range);
    // For a period kind these hold the streak and its best; for a custom range they hold the trade
    // summary, and best stays empty. An empty text hides the whole row.
    std::string icon;
    ImU32 icon_colour = palette.muted;
    std::string text;
    std::string best;
    if (kind) {
        const BigLossStreaks streaks = big_loss_streaks(periods);
        icon = streaks.current > 0 ? "\u25B2" : "\u2715";
        icon_colour = streaks.current > 0 ? palette.good : palette.bad;
        // back() on an empty span is undefined, so without periods the text stays empty.
        text =
            periods.empty() ? std::string() : streak_text(streaks.current, *kind, periods.back());
        best = fmt::format("best {}", streaks.best);
    } else {
        const uint64_t big =
            custom ? custom->outcome_counts[static_cast<size_t>(TradeOutcome::BigLoss)] : 0;
        // Three cases: a muted dash when the range has no trades, a cross when it has a big loss,
        // a triangle when it has none.
        icon = !custom ? "\u2013" : big > 0 ? "\u2715" : "\u25B2";
        icon_colour = !custom ? palette.muted : big > 0 ? palette.bad : palette.good;
        text = range_summary_text(custom);
    }
    if (!text.empty()) {
        styled_text(icon, FontFamily::Semibold, 16, icon_colour);
        ImGui::SameLine(0, 6 * u);
        styled_text(text, FontFamily::Semibold, 14.5f, palette.text);
        if (!best.empty()) {
            ImGui::SameLine(0, 8 * u);
            styled_text(best, FontFamily::Proportional, 12, palette.muted);
        }
    }
    ImGui::EndGroup();
}

// Needs at least one period, since it reads the last one straight away; the page checks this
// before the call. For a custom range that one period is the range itself.
void draw_last_period_column(const ThemePalette& palette, ScoreRange range,
                             std::span<const PeriodScore> periods, Date today) {
    const float u = pixels_per_point();
    const PeriodScore& last = periods.back();
    ImGui::BeginGroup();
    const std::optional<PeriodKind> kind = score_range_kind(range);
    if (kind) {
        styled_text(fmt::format("LAST {} TRADED", upper_word(*kind)), FontFamily::Semibold, 11.5f,
                    palette.muted);
        const LastPeriodLine line = last_period_line(last, *kind, today);
        styled_text(line.text, FontFamily::Proportional, 13,
                    line.current ? palette.text : palette.muted);
        // Joins the badge and the trend beside it into one item, so the hover test below covers
        // both.
        ImGui::BeginGroup();
        draw_grade_badge(palette, last.grade);
        // A trend needs an earlier period to compare with; with just one traded period the badge
        // stands alone.
        if (periods.size() >= 2) {
            const PeriodScore& before = periods[periods.size() - 2];
            const PeriodTrend trend = period_trend(last, before);
            ImGui::SameLine(0, 12 * u);
            ImGui::BeginGroup();
            vertical_gap(8);
            styled_text(trend.text, FontFamily::Semibold, 13.5f,
                        trend.direction > 0   ? palette.good
                        : trend.direction < 0 ? palette.bad
                                              : palette.muted);
            styled_text(
                fmt::format("before that ({}): {}", before.label, grade_letter(before.grade)),
                FontFamily::Proportional, 12, palette.muted);
            ImGui::EndGroup();
        }
        ImGui::EndGroup();
    } else {
        styled_text("CUSTOM RANGE", FontFamily::Semibold, 11.5f, palette.muted);
        styled_text(last.label, FontFamily::Proportional, 12, palette.text);
        draw_grade_badge(palette, last.grade);
    }
    // Tests the last item submitted: the inner group for a period kind, the badge part for a
    // custom range. It has to stay before the outer EndGroup, which would make the whole column
    // the hover area.
    if (ImGui::IsItemHovered()) show_whole_text_tooltip(format_period_tooltip(last));
    ImGui::EndGroup();
}

void draw_points_legend(const ThemePalette& palette, float inner_width) {
    const float u = pixels_per_point();
    // Held to the end of the function, so text is measured and drawn in the same font; the
    // wrapping depends on those widths.
    ScopedFont font(FontFamily::Proportional, 12);
    const float left = ImGui::GetCursorScreenPos().x;
    const float right = left + inner_width;
    ImDrawList* list = ImGui::GetWindowDrawList();
    for (size_t i = 0; i < OUTCOME_NAMES.size(); ++i) {
        const int64_t points = OUTCOME_POINTS[i];
        const std::string text = fmt::format("{} {:+}", OUTCOME_NAMES[i], points);
        const ImU32 colour = points > 0 ? palette.good : points < 0 ? palette.bad : palette.muted;
        const ImVec2 size = ImGui::CalcTextSize(text.c_str());
        const ImVec2 chip(size.x + 16 * u, size.y + 4 * u);
        if (i > 0) {
            // SameLine first moves the cursor to where the chip would go. If the chip would then
            // pass the right edge, NewLine moves to the next row instead. The first chip skips
            // this, as it has nothing before it.
            ImGui::SameLine(0, 6 * u);
            if (ImGui::GetCursorScreenPos().x + chip.x > right) ImGui::NewLine();
        }
        const ImVec2 at = ImGui::GetCursorScreenPos();
        ImGui::Dummy(chip);
        list->AddRectFilled(at, ImVec2(at.x + chip.x, at.y + chip.y), fade_colour(colour, 0.12f),
                            10 * u);
        draw_chart_text(list, ImVec2(at.x + 8 * u, at.y + 2 * u), colour, text);
    }
    const std::string tail = points_legend_tail();
    // The tail wraps by the same test as the chips.
    ImGui::SameLine(0, 6 * u);
    if (ImGui::GetCursorScreenPos().x + ImGui::CalcTextSize(tail.c_str()).x > right)
        ImGui::NewLine();
    ImGui::PushStyleColor(ImGuiCol_Text, palette.muted);
    label_text(tail);
    ImGui::PopStyleColor();
}

void draw_grade_strip(const ThemePalette& palette, ScoreRange range,
                      std::span<const PeriodScore> periods) {
    const float u = pixels_per_point();
    const std::optional<PeriodKind> kind = score_range_kind(range);
    styled_text(kind ? fmt::format("{} by {}", period_kind_label(*kind), lower_word(*kind))
                     : std::string("The range"),
                FontFamily::Semibold, 15, palette.text);
    vertical_gap(8);
    const float width = ImGui::GetContentRegionAvail().x;
    // The layout works in points, so the pixel width is divided by the scale here and the cell and
    // gap are multiplied back below.
    const GradeStripLayout layout = grade_strip_layout(periods.size(), width / u);
    const float cell = layout.cell * u;
    const float gap = layout.gap * u;
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    ImDrawList* list = ImGui::GetWindowDrawList();
    const float height = static_cast<float>(layout.rows) * (cell + gap);
    // One item covers the whole grid, and the cells are only painted over it. The height counts a
    // gap after each row, so the last is taken off: 3 rows of 34 + 6 give 120 - 6 = 114 points.
    // With no rows the height would be negative, so nothing is reserved.
    if (layout.rows > 0) ImGui::Dummy(ImVec2(width, height - gap));
    // Must follow the Dummy directly, because IsItemHovered asks about the last item.
    const bool hovered_area = layout.rows > 0 && ImGui::IsItemHovered();
    const ImVec2 mouse = ImGui::GetIO().MousePos;
    std::optional<size_t> hovered;
    for (size_t i = 0; i < periods.size(); ++i) {
        // Cells fill row by row: with 10 columns, index 23 lands in column 3 of row 2, both
        // counted from 0.
        const float x = origin.x + static_cast<float>(i % layout.columns) * (cell + gap);
        const float y = origin.y + static_cast<float>(i / layout.columns) * (cell + gap);
        const ImVec2 min(x, y), max(x + cell, y + cell);
        list->AddRectFilled(min, max, grade_colour(palette, periods[i].grade),
                            (layout.letters ? 6 : 2) * u);
        // The last period gets an accent ring, drawn 2 points outside its cell so the grade colour
        // stays whole.
        if (i + 1 == periods.size()) {
            list->AddRect(ImVec2(x - 2 * u, y - 2 * u), ImVec2(max.x + 2 * u, max.y + 2 * u),
                          palette.accent, (layout.letters ? 8 : 4) * u, 0, 2 * u);
        }
        if (layout.letters) {
            const ImU32 white = IM_COL32(0xFF, 0xFF, 0xFF, 0xFF);
            {
                // The letter scales with the cell; layout.cell is used and not cell, since font
                // sizes here are given in points before scaling.
                ScopedFont font(FontFamily::Semibold, 0.42f * layout.cell);
                const std::string letter(grade_letter(periods[i].grade));
                const ImVec2 size = ImGui::CalcTextSize(letter.c_str());
                draw_chart_text(list, ImVec2(x + (cell - size.x) / 2, y + (cell - size.y) / 2),
                                white, letter);
            }
            ScopedFont font(FontFamily::Proportional, 0.3f * layout.cell);
            // The star sits in the top left corner and the cross in the bottom right, so a period
            // with both a big win and a big loss shows both around its letter.
            if (periods[i].outcome_counts[static_cast<size_t>(TradeOutcome::BigWin)] > 0) {
                draw_chart_text(list, ImVec2(x + 3 * u, y + 1 * u), white, "\u2605");
            }
            if (periods[i].outcome_counts[static_cast<size_t>(TradeOutcome::BigLoss)] > 0) {
                const ImVec2 size = ImGui::CalcTextSize("\u2715");
                draw_chart_text(list, ImVec2(max.x - 3 * u - size.x, max.y - size.y), white,
                                "\u2715");
            }
        }
        log_item(fmt::format("strip cell {}", i), min.x, min.y, max.x, max.y);
        // Each cell also answers for half the gap around it, so the tooltip does not flicker
        // between cells. The lower edge is included and the upper one is not, so a point between
        // two neighbours belongs to one of them.
        if (hovered_area && mouse.x >= x - gap / 2 && mouse.x < max.x + gap / 2 &&
            mouse.y >= y - gap / 2 && mouse.y < max.y + gap / 2) {
            hovered = i;
        }
    }
    // Shown after the loop, once for the cell found.
    if (hovered) show_whole_text_tooltip(format_period_tooltip(periods[*hovered]));
    vertical_gap(10);
    // The legend.
    ScopedFont font(FontFamily::Proportional, 12);
    for (LetterGrade grade :
         {LetterGrade::A, LetterGrade::B, LetterGrade::C, LetterGrade::D, LetterGrade::F}) {
        const ImVec2 at = ImGui::GetCursorScreenPos();
        const float line = ImGui::GetTextLineHeight();
        ImGui::Dummy(ImVec2(12 * u, line));
        list->AddRectFilled(ImVec2(at.x, at.y + (line - 12 * u) / 2),
                            ImVec2(at.x + 12 * u, at.y + (line + 12 * u) / 2),
                            grade_colour(palette, grade), 3 * u);
        ImGui::SameLine(0, 4 * u);
        ImGui::PushStyleColor(ImGuiCol_Text, palette.muted);
        label_text(grade_letter(grade));
        ImGui::PopStyleColor();
        ImGui::SameLine(0, 6 * u);
    }
    // Replaces the 6 point step left by the last turn of the loop; SameLine sets the position from
    // the previous item and does not add to an earlier call.
    ImGui::SameLine(0, 10 * u);
    ImGui::PushStyleColor(ImGuiCol_Text, palette.muted);
    label_text("\u2605 a big win   \u2715 a big loss");
    ImGui::PopStyleColor();
}

// Lays out tiles of 132 by 104 points with 10 between them, wrapping by hand. An earned badge pops
// in with a star and shows its date; a locked one is drawn still, with a question mark.
void draw_badges(const ThemePalette& palette, std::span<const Badge> badges) {
    const float u = pixels_per_point();
    styled_text("Badges", FontFamily::Semibold, 15, palette.text);
    ImGui::SameLine(0, 10 * u);
    styled_text(badges_header_text(badges), FontFamily::Proportional, 14, palette.muted);
    vertical_gap(8);
    const float left = ImGui::GetCursorScreenPos().x;
    const float right = left + ImGui::GetContentRegionAvail().x;
    ImDrawList* list = ImGui::GetWindowDrawList();
    AnimContext anim = ui_anim_context();
    for (size_t i = 0; i < badges.size(); ++i) {
        const Badge& badge = badges[i];
        if (i > 0) {
            ImGui::SameLine(0, 10 * u);
            // The half pixel of slack keeps rounding from pushing a tile that just fits onto the
            // next row.
            if (ImGui::GetCursorScreenPos().x + 132 * u > right + 0.5f) {
                ImGui::NewLine();
                vertical_gap(10);
            }
        }
        const ImVec2 at = ImGui::GetCursorScreenPos();
        // The index keeps the "pop" ids apart; without it the badges of this window would share
        // one animation state.
        ImGui::PushID(static_cast<int>(i));
        ImGui::Dummy(ImVec2(132 * u, 104 * u));
        // Read now, while the Dummy is still the last item, and used at the end of the turn for
        // the tooltip.
        const bool hovered = ImGui::IsItemHovered();
        const ImGuiID pop_id = ImGui::GetID("pop");
        ImGui::PopID();
        log_item(fmt::format("badge {}", badge.title));
        const ImVec2 c(at.x + 66 * u, at.y + 28 * u);
        if (badge.earned) {
            // Recovers the column from the position, as a tile and its gap take 142 points: an
            // offset of 284 gives column 2 and a delay value of 0.3 + 0.12 = 0.42. Badges in the
            // same column therefore share their timing on each row.
            const float tiles = std::round((at.x - left) / (142 * u));
            const float p = appear_progress(anim, pop_id, 0.3f + 0.06f * tiles, 0.5f);
            // A finished animation uses exactly 1, and the floor of 0.01 keeps the scale above
            // zero during the pop.
            const float scale = p >= 1 ? 1.0f : std::max(elastic_pop(p), 0.01f);
            const ShapeMark mark = mark_shapes(list);
            list->AddCircleFilled(c, 24 * u, fade_colour(palette.good, 0.14f));
            list->AddCircle(c, 24 * u, palette.good, 0, 2 * u);
            {
                ScopedFont font(FontFamily::Semibold, 22);
                const ImVec2 size = ImGui::CalcTextSize("\u2605");
                list->AddText(ImVec2(c.x - size.x / 2, c.y - size.y / 2), palette.good, "\u2605");
            }
            // Scales the shapes added since the mark about the disc's centre. The title and date
            // are added later, so they keep their size.
            scale_shapes_since(mark, c, scale);
        } else {
            list->AddCircleFilled(c, 24 * u, palette.subtle);
            list->AddCircle(c, 24 * u, palette.border, 0, 1 * u);
            ScopedFont font(FontFamily::Semibold, 20);
            const ImVec2 size = ImGui::CalcTextSize("?");
            list->AddText(ImVec2(c.x - size.x / 2, c.y - size.y / 2), palette.muted, "?");
        }
        {
            ScopedFont font(FontFamily::Semibold, 12.5f);
            const ImVec2 size = ImGui::CalcTextSize(badge.title.c_str());
            draw_chart_text(list, ImVec2(c.x - size.x / 2, at.y + 60 * u - size.y / 2),
                            badge.earned ? palette.text : palette.muted, badge.title);
        }
        {
            ScopedFont font(FontFamily::Proportional, 11);
            const std::string line =
                badge.earned ? format_date(*badge.earned, "%d %b %Y") : std::string("locked");
            const ImVec2 size = ImGui::CalcTextSize(line.c_str());
            draw_chart_text(list, ImVec2(c.x - size.x / 2, at.y + 78 * u - size.y / 2),
                            palette.muted, line);
            log_item(fmt::format("{}: {}", badge.title, line), at.x, at.y, at.x + 132 * u,
                     at.y + 104 * u);
        }
        if (hovered) show_whole_text_tooltip(badge.description);
    }
}

}  // namespace

void show_no_closed_trades_notice() {
    heading_card("no_closed_trades", "No closed trades for these filters.",
                 "Import trade books and rebuild, or widen the filters.");
}

// Changes the caller's range and date texts in place. The two date fields appear only while Custom
// is chosen, and their text is kept as typed, even when it is not a date.
void draw_progress_by_selector(ScoreRange& range, std::string& from, std::string& to) {
    const ThemePalette& palette = palette_for();
    const float u = pixels_per_point();
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(10 * u, ImGui::GetStyle().ItemSpacing.y));
    ImGui::AlignTextToFramePadding();
    ImGui::PushStyleColor(ImGuiCol_Text, palette.muted);
    label_text("Progress by");
    ImGui::PopStyleColor();
    ImGui::SameLine();
    static constexpr SegmentOption<uint8_t> OPTIONS[] = {
        {static_cast<uint8_t>(ScoreRange::Day), "Day"},
        {static_cast<uint8_t>(ScoreRange::Week), "Week"},
        {static_cast<uint8_t>(ScoreRange::Month), "Month"},
        {static_cast<uint8_t>(ScoreRange::Quarter), "Quarter"},
        {static_cast<uint8_t>(ScoreRange::Year), "Year"},
        {static_cast<uint8_t>(ScoreRange::Custom), "Custom"},
    };
    uint8_t current = static_cast<uint8_t>(range);
    if (segmented_control("segmented", current, OPTIONS)) {
        range = static_cast<ScoreRange>(current);
        // Fills in the default dates only when From is empty, and then sets both fields. Dates
        // already typed survive a switch to another range and back.
        if (range == ScoreRange::Custom && from.empty()) {
            std::tie(from, to) = default_custom_range(today_local_date());
        }
    }
    if (range == ScoreRange::Custom) {
        auto field = [&](const char* label, const char* id, std::string& value) {
            ImGui::SameLine();
            ImGui::AlignTextToFramePadding();
            label_text(label);
            ImGui::SameLine();
            const std::string_view trimmed = trim(value);
            // An empty field is not marked as bad. The result is kept in a flag because text_field
            // may change the value, and the colour push and pop must agree within the frame.
            const bool bad = !trimmed.empty() && !parse_user_date(trimmed);
            if (bad) ImGui::PushStyleColor(ImGuiCol_Text, palette.bad);
            text_field(id, value, "DD-MM-YYYY", 120, 10);
            if (bad) ImGui::PopStyleColor();
            if (bad) log_item(fmt::format("bad {}", label));
        };
        field("From", "custom_from", from);
        field("To", "custom_to", to);
    }
    ImGui::PopStyleVar();
}

// Scores the trades again on each call, then stops early with a single card if there are no trades
// or the custom dates cannot be used. Otherwise it draws the five cards from top to bottom.
void draw_trade_score_page(App& app, float stretch) {
    const ThemePalette& palette = palette_for();
    const float u = pixels_per_point();
    // Taken before anything is drawn, so that finish can move all shapes of the page down by the
    // stretch. Each way out of the function has to go through finish, or that path would ignore
    // the stretch.
    const ShapeMark mark = mark_shapes(ImGui::GetWindowDrawList());
    auto finish = [&] {
        if (stretch != 0) translate_shapes_since(mark, ImVec2(0, stretch * u));
    };
    const std::vector<ScoredTrade> trades = score_filtered_trades(app);
    if (trades.empty()) {
        show_no_closed_trades_notice();
        return finish();
    }
    const std::optional<PeriodKind> kind = score_range_kind(app.score_range);
    std::optional<PeriodScore> custom;
    std::vector<PeriodScore> periods;
    if (!kind) {
        const std::optional<Date> from = parse_user_date(trim(app.custom_from));
        const std::optional<Date> to = parse_user_date(trim(app.custom_to));
        // Both dates must parse and be in order; equal dates are allowed and give a range of one
        // day.
        if (!from || !to || *to < *from) {
            heading_card("custom_hint", "Enter a custom range",
                         "From and To as DD-MM-YYYY, From on or before To.");
            return finish();
        }
        custom = custom_range_score(trades, *from, *to);
        // The range becomes a list of one, so the journey chart and the strip need no case of
        // their own. A valid range without trades leaves the list empty, and the cards are still
        // drawn.
        if (custom) periods.push_back(*custom);
    } else {
        periods = build_period_scores(trades, *kind);
    }
    // Uses all filtered trades and not just those of the chosen range, so changing the range
    // leaves the form as it is.
    const std::vector<FormPoint> form = form_series(trades);
    const double now_form = current_form(form);
    const Date today = today_local_date();

    draw_card("score_form", next_card_opacity(), [&](float inner) {
        ImGui::PushID("form_card");
        draw_form_gauge(palette, now_form);
        ImGui::SameLine(0, 18 * u);
        draw_level_column(palette, now_form, app.score_range, periods, custom);
        // The last-period column reads the last element, so it is left out when there are no
        // periods.
        if (!periods.empty()) {
            ImGui::SameLine(0, 24 * u);
            draw_last_period_column(palette, app.score_range, periods, today);
        }
        vertical_gap(12);
        draw_points_legend(palette, inner);
        ImGui::PopID();
    });
    vertical_gap(14);
    draw_card("score_journey", next_card_opacity(), [&](float) {
        draw_score_journey_chart(palette, score_period_word(app.score_range), periods);
    });
    vertical_gap(14);
    draw_card("score_strip", next_card_opacity(),
              [&](float) { draw_grade_strip(palette, app.score_range, periods); });
    vertical_gap(14);
    draw_card("score_form_history", next_card_opacity(),
              [&](float) { draw_form_history_chart(palette, form); });
    vertical_gap(14);
    const std::vector<Badge> badges = score_badges(trades);
    draw_card("score_badges", next_card_opacity(), [&](float) { draw_badges(palette, badges); });
    finish();
}

}  // namespace qm
