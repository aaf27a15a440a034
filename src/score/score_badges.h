// What the Trade score page rewards: the run of periods without a big
// loss, and the twelve badges with the date each was earned. Pure
// computation over the filtered scored trades in exit order.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "dates/date.h"
#include "score/period_scores.h"
#include "score/score_types.h"

namespace qm {

// The current run (periods counted back from the last one without a
// BigLoss) and the longest such run anywhere, over periods with trades.
struct BigLossStreaks {
    size_t current = 0;
    size_t best = 0;
};
BigLossStreaks big_loss_streaks(std::span<const PeriodScore> periods);

struct Badge {
    std::string title;
    std::string description;
    std::optional<Date> earned;  // none while locked
};

// The number of badges there are.
inline constexpr size_t BADGE_COUNT = 12;

// The twelve badges in their order ("First big win" ... "A year"), judged
// over the whole history whatever period the page shows: counts of
// outcomes by exit date, and the weeks, months, quarters and financial
// years that have trades (a run of periods is consecutive in that list, so
// a period without trades does not break it).
std::vector<Badge> score_badges(std::span<const ScoredTrade> trades);

}  // namespace qm
