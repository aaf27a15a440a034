/*
 * Turns daily profit entries into the data behind a running total chart. compute_pnl_run_frame
 * drives the chain: a zoom level becomes a date range, the entries are filtered and summed per
 * day, the range is cut into buckets, the day sums are dropped into them, and the running net
 * total over the buckets decides the value scale. The functions keep no state between calls; the
 * one value carried over is the wheel remainder, which the caller holds. The wheel step, the
 * breakdown table and the colours stand beside this chain.
 */
#include "ui/pnl_run_chart.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace qm {

namespace {

using std::chrono::days;
using std::chrono::months;
using std::chrono::sys_days;
using std::chrono::year;
using std::chrono::year_month;

int year_of(Date date) { return static_cast<int>(date.year()); }

// A financial year is labelled from the year it starts in, so a date in February 2026 takes the
// label of 2025.
std::string fy_label_of(Date date) {
    return financial_year_label(year_of(financial_year_bounds(date).start));
}

Date first_of_month(year_month ym) { return Date{ym.year(), ym.month(), std::chrono::day{1}}; }

Date last_of_month(Date date) {
    const year_month ym{date.year(), date.month()};
    return Date{
        std::chrono::year_month_day_last{ym.year(), std::chrono::month_day_last{ym.month()}}};
}

// A Sunday gives itself (7 - 7 = 0 days on); a Wednesday, 3, moves on by 4.
Date sunday_of_week(Date date) {
    const unsigned iso = std::chrono::weekday{sys_days{date}}.iso_encoding();  // 1 Mon .. 7 Sun
    return add_days(date, static_cast<int>(7 - iso));
}

}  // namespace

std::string_view pnl_granularity_name(PnlRunGranularity granularity) {
    switch (granularity) {
        case PnlRunGranularity::Month:
            return "Month";
        case PnlRunGranularity::Week:
            return "Week";
        case PnlRunGranularity::Day:
            return "Day";
    }
    return "Month";
}

// Packed with alpha in the top byte, then blue, green and red lowest: the dark colour comes out as
// 0xFFE58739.
uint32_t pnl_run_line_colour(bool dark) {
    const uint32_t r = dark ? 0x39 : 0x2A, g = dark ? 0x87 : 0x78, b = dark ? 0xE5 : 0xD6;
    return 0xFF000000u | (b << 16) | (g << 8) | r;
}

// Expects the newest financial year first in years, since front() is taken as the latest; the
// earliest is searched for. Without any years, the one holding today stands in and max_zoom is 0.
PnlRunRange pnl_run_range(std::span<const FinancialYear> years, Date today, int32_t zoom) {
    const FinancialYear latest = years.empty() ? financial_year_bounds(today) : years.front();
    Date earliest = latest.start;
    for (const FinancialYear& fy : years) earliest = std::min(earliest, fy.start);

    PnlRunRange range;
    range.max_zoom = std::max(0, year_of(latest.start) - year_of(earliest));
    range.zoom = std::clamp(zoom, PNL_MIN_ZOOM, range.max_zoom);
    // The range ends yesterday, kept inside the latest year. On the first day of that year
    // yesterday falls before it, so the end becomes the start and the range is still one day long.
    range.end = std::clamp(add_days(today, -1), latest.start, latest.end);

    const int z = range.zoom;
    if (z > 0) {
        range.start = std::max(make_date(year_of(latest.start) - z, 4, 1), earliest);
        range.label = z == range.max_zoom ? std::string("Since the books began")
                                          : fmt::format("{} to {}", fy_label_of(range.start),
                                                        fy_label_of(latest.start));
    } else if (z == 0) {
        range.start = latest.start;
        range.label = fy_label_of(latest.start);
    } else {
        // The month holding the end counts as one of the m, hence m - 1 back: an end in September
        // with m = 6 starts on 1 April. The start may reach into the previous financial year, but
        // not before the earliest.
        const int m = z == -1 ? 6 : z == -2 ? 3 : 1;
        const year_month end_month{range.end.year(), range.end.month()};
        range.start = std::max(first_of_month(end_month - months{m - 1}), earliest);
        range.label = m == 1 ? std::string("This month") : fmt::format("Last {} months", m);
    }
    return range;
}

// Both dates are inclusive, and an empty segment or broker lets everything through. Only
// neighbouring entries are merged, so daily must be ordered by date; otherwise one date would give
// several sums.
std::vector<PnlDaySum> pnl_day_sums(std::span<const PnlDailyEntry> daily, Date start, Date end,
                                    std::string_view segment, std::string_view broker) {
    std::vector<PnlDaySum> sums;
    for (const PnlDailyEntry& entry : daily) {
        if (entry.date < start || entry.date > end) continue;
        if (!segment.empty() && entry.category != segment) continue;
        if (!broker.empty() && entry.broker != broker) continue;
        if (sums.empty() || sums.back().date != entry.date) sums.push_back({entry.date, {}});
        PnlTotals& t = sums.back().totals;
        t.gross += entry.totals.gross;
        t.charges += entry.totals.charges;
        t.other += entry.totals.other;
    }
    return sums;
}

// The buckets cover start to end without gaps or overlaps, in date order, which the search in
// add_day_sums relies on. A start after the end gives none.
std::vector<PnlRunBucket> pnl_run_buckets(Date start, Date end, PnlRunGranularity granularity) {
    std::vector<PnlRunBucket> buckets;
    const char* axis_format = days_between(start, end) < 367 ? "%b" : "%b %y";
    for (Date at = start; at <= end;) {
        Date natural = at;
        if (granularity == PnlRunGranularity::Month) natural = last_of_month(at);
        if (granularity == PnlRunGranularity::Week) natural = sunday_of_week(at);
        // A bucket never crosses a financial year end. The week of Monday 30 March 2026 is split
        // into 30 to 31 March and 1 to 5 April, so that a bucket starts exactly on 1 April and can
        // carry the year marker.
        const Date bucket_end = std::min({natural, financial_year_bounds(at).end, end});

        PnlRunBucket bucket;
        bucket.start = at;
        bucket.end = bucket_end;
        // Weeks and days are labelled only where the month of the bucket's start changes, so a
        // week running into a new month leaves the label to the next bucket.
        const bool new_month = buckets.empty() || buckets.back().start.month() != at.month() ||
                               buckets.back().start.year() != at.year();
        if (granularity == PnlRunGranularity::Month || new_month) {
            bucket.axis_label = format_date(at, axis_format);
        }
        switch (granularity) {
            case PnlRunGranularity::Month:
                bucket.long_label = format_date(at, "%B %Y");
                break;
            case PnlRunGranularity::Week:
                bucket.long_label = fmt::format("{} \u2013 {}", format_date(at, "%d %b"),
                                                format_date(bucket_end, "%d %b %Y"));
                break;
            case PnlRunGranularity::Day:
                bucket.long_label = format_date(at, "%a %d %b %Y");
                break;
        }
        // The first bucket gets no marker even on 1 April, as no earlier year lies to its left.
        if (!buckets.empty() && at.month() == std::chrono::April &&
            at.day() == std::chrono::day{1}) {
            bucket.fy_marker = financial_year_label(year_of(at));
        }
        buckets.push_back(std::move(bucket));
        at = add_days(bucket_end, 1);
    }
    return buckets;
}

// Adds to what the buckets already hold, so a second call with the same sums would count them
// twice.
void add_day_sums(std::vector<PnlRunBucket>& buckets, std::span<const PnlDaySum> sums) {
    for (const PnlDaySum& sum : sums) {
        auto found = std::lower_bound(
            buckets.begin(), buckets.end(), sum.date,
            [](const PnlRunBucket& bucket, const Date& day) { return bucket.end < day; });
        // The search finds the first bucket ending on or after the day; days past the last bucket
        // or before the first are dropped.
        if (found == buckets.end() || sum.date < found->start) continue;
        found->totals.gross += sum.totals.gross;
        found->totals.charges += sum.totals.charges;
        found->totals.other += sum.totals.other;
        found->has_data = true;
    }
}

std::vector<Paise> pnl_running_totals(std::span<const PnlRunBucket> buckets) {
    std::vector<Paise> running;
    running.reserve(buckets.size());
    Paise total = 0;
    for (const PnlRunBucket& bucket : buckets) {
        total += bucket.totals.net();
        running.push_back(total);
    }
    return running;
}

PnlRunScale pnl_run_scale(std::span<const Paise> running) {
    // Starting both at 0 keeps the zero line on the scale even when all totals have one sign.
    Paise lo = 0, hi = 0;
    for (Paise v : running) {
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }
    // In double: the span of two extreme amounts does not fit in 64 bits.
    const double span = std::max(static_cast<double>(hi) - static_cast<double>(lo), 100.0);
    PnlRunScale scale;
    // Paise to rupees, then a fifth of the span as the wanted step. A span of 123,400 paise gives
    // 246.8, base 100, and the first factor to reach it is 2.5: step 250, values 0 to 1,250.
    scale.target = span / 100 / 5;
    const double base = std::pow(10.0, std::floor(std::log10(scale.target)));
    scale.step = base * 10;
    for (double factor : {1.0, 2.0, 2.5, 5.0, 10.0}) {
        // A hair of slack, so that 2 x 0.1 counts as reaching 0.2.
        if (base * factor >= scale.target * (1 - 1e-12)) {
            scale.step = base * factor;
            break;
        }
    }
    scale.bottom = scale.step * std::floor(static_cast<double>(lo) / 100 / scale.step);
    scale.top = scale.step * std::ceil(static_cast<double>(hi) / 100 / scale.step);
    // With all totals at zero, both ends are 0; one step is added so that the scale has height.
    if (scale.top <= scale.bottom) scale.top = scale.bottom + scale.step;
    for (int i = 0;; ++i) {
        const double value = scale.bottom + scale.step * i;
        // Half a step of slack keeps the top value in despite rounding.
        if (value > scale.top + scale.step / 2) break;
        scale.values.push_back(value);
    }
    return scale;
}

// At most one step per call, opposite in sign to the scroll. Less than 40 points is kept for later
// calls, so small movements add up; once a step is taken the excess is dropped: 25 kept plus one
// line makes 65, returns -1 and keeps 0.
int pnl_wheel_step(std::span<const WheelDelta> deltas, float& kept) {
    float total = kept;
    for (const WheelDelta& delta : deltas) {
        const float unit = delta.unit == WheelUnit::Points  ? 1.0f
                           : delta.unit == WheelUnit::Lines ? 40.0f
                                                            : 400.0f;
        total += delta.amount * unit;
    }
    if (total >= 40) {
        kept = 0;
        return -1;
    }
    if (total <= -40) {
        kept = 0;
        return 1;
    }
    kept = total;
    return 0;
}

PnlBreakdown pnl_breakdown(const std::map<std::tuple<std::string, std::string, std::string>,
                                          PnlTotals>& by_fy_category_broker,
                           std::span<const std::string> categories, std::string_view fy_filter,
                           std::string_view broker_filter) {
    // The keys are views into the strings of the map passed in, which outlives this local one.
    std::map<std::string_view, PnlTotals> per_category;
    PnlBreakdown breakdown;
    for (const auto& [key, totals] : by_fy_category_broker) {
        const auto& [fy, category, broker] = key;
        if (!fy_filter.empty() && fy != fy_filter) continue;
        if (!broker_filter.empty() && broker != broker_filter) continue;
        PnlTotals& sum = per_category[category];
        sum.gross += totals.gross;
        sum.charges += totals.charges;
        sum.other += totals.other;
        // The total takes in every entry that passes the filters, including categories not listed
        // in categories, which get no row.
        breakdown.total.gross += totals.gross;
        breakdown.total.charges += totals.charges;
        breakdown.total.other += totals.other;
    }
    // Rows follow the order of categories; one without entries is left out.
    for (const std::string& category : categories) {
        auto found = per_category.find(category);
        if (found != per_category.end()) breakdown.rows.push_back({category, found->second});
    }
    return breakdown;
}

// A positive amount is good only for gross or net; a positive charge stays plain, as does zero.
AmountTone breakdown_amount_tone(Paise amount, bool gross_or_net) {
    if (amount < 0) return AmountTone::Bad;
    if (amount > 0 && gross_or_net) return AmountTone::Good;
    return AmountTone::Text;
}

PnlRunFrame compute_pnl_run_frame(std::span<const FinancialYear> years, Date today, int32_t zoom,
                                  PnlRunGranularity granularity,
                                  std::span<const PnlDailyEntry> daily, std::string_view segment,
                                  std::string_view broker) {
    PnlRunFrame frame;
    frame.range = pnl_run_range(years, today, zoom);
    frame.day_sums = pnl_day_sums(daily, frame.range.start, frame.range.end, segment, broker);
    frame.buckets = pnl_run_buckets(frame.range.start, frame.range.end, granularity);
    add_day_sums(frame.buckets, frame.day_sums);
    frame.running = pnl_running_totals(frame.buckets);
    frame.scale = pnl_run_scale(frame.running);
    return frame;
}

}  // namespace qm
