// The Rating page: the current rating with its outlook and watch, the
// 21-notch scale, the history and journey charts, the rating actions, how
// the rating works and, for a review with big losses, a window of those
// trades; or one card per product. What to show is worked out by pure
// functions, tested without a frame; only animation and the open window
// live in the per-widget memory.
#pragma once

#include <imgui.h>

#include <array>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app.h"
#include "dates/date.h"
#include "money/money.h"
#include "rating/monthly_rating.h"
#include "score/score_types.h"
#include "ui/theme.h"

namespace qm {

// ---- Pure parts ------------------------------------------------------------------

// The month-end reviews that changed something, newest first (indices into
// reviews): not Affirmed, or an outlook other than the one before; the
// first review always counts.
std::vector<size_t> rating_changes(std::span<const RatingReview> reviews);

// The rating of one product in the per-product view.
struct ProductRating {
    std::string product;
    size_t trades = 0;
    RatingHistory history;
};

// The ten products of the per-product view, in their fixed order.
inline constexpr std::array<const char*, 10> RATING_PRODUCTS = {
    "Intraday",          "Delivery", "Futures",      "Options",         "Commodity futures",
    "Commodity options", "Currency", "Mutual funds", "Govt securities", "Opening"};

// Each scored trade (list order) in the bucket of its trip's product,
// trades of no loaded trip or of another product left out; empty buckets
// dropped; rated products first, latest last review first, then best
// notch; unrated after them in the fixed order (a stable sort).
std::vector<ProductRating> product_ratings(std::span<const ClosedTrade> closed,
                                           std::span<const ScoredTrade> scored, Date today);

// One row of the big-losses table.
struct BigLossRow {
    const ClosedTrade* trade = nullptr;
    std::optional<double> return_pct;  // none when the filters leave the trade out
};
// The loaded trips of the keys (in key order, found ones only), each with
// its return when the filtered scored trades hold it.
std::vector<BigLossRow> big_loss_rows(std::span<const std::string> keys,
                                      std::span<const ClosedTrade> closed,
                                      std::span<const ScoredTrade> scored);
// Exit value x quantity scale / exit quantity in paise (the sells of a long
// trip, the buys of a short one); none below one unit.
std::optional<Paise> exit_price_paise(const ClosedTrade& trade);
// "{:+.1f}%" or "—".
std::string format_return(std::optional<double> return_pct);

// "Not rated yet"'s sentence for n trades (combined view).
std::string first_review_sentence(size_t trades, Date today);
// The same in a product card.
std::string product_first_review_sentence(size_t trades, Date today);

// The watch of a provisional review against the last month-end review.
enum class WatchState { Positive, None, Negative };
WatchState watch_state(const RatingReview& last, const RatingReview& provisional);
// "RATING WATCH POSITIVE", "NO WATCH", "RATING WATCH NEGATIVE".
std::string_view watch_label(WatchState state);
// "A review today would upgrade to {}" / "downgrade to {}" / "affirm {}".
std::string review_today_text(const RatingReview& provisional);

// ---- Drawing ---------------------------------------------------------------------

// The whole page, inside the dispatcher's frame.
void draw_rating_page(App& app);

// Parts of the page drawn alone.
// The review's reason and, with big losses, "Show the big loss" or "Show
// the big losses", whose click opens their window.
void draw_big_losses_link(ImU32 colour, const RatingReview& review, float size);
// "Rating actions": the changes newest first, twelve until "Show all {}".
void draw_review_list(const ThemePalette& palette, std::span<const RatingReview> reviews);
// Opens the big-losses window of a review from the next frame.
void open_big_losses_window(Date date, std::vector<std::string> keys);
bool big_losses_window_open();
// The window while it is open: the trips of its keys among the loaded
// ones, with their returns among the filtered scored trades.
void show_big_losses_window(App& app, std::span<const ScoredTrade> scored);

}  // namespace qm
