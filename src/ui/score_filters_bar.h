// The filter bar of the Trade score and Rating pages: broker, product,
// side, minimum size and mutual funds, editing the App's score filters.
// The lists it offers are worked out apart from the drawing.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "app.h"
#include "score/score_types.h"

namespace qm {

// The distinct brokers of the trades, in byte order.
std::vector<std::string> score_filter_brokers(std::span<const ClosedTrade> trades);

// The products that occur among the trades, in the bar's fixed order.
std::vector<std::string> score_filter_products(std::span<const ClosedTrade> trades);

// What the product drop-down shows: the chosen product, else "All products
// (individual)" when the page offers it and it is in force, else "All
// products (combined)".
std::string score_product_preview(const ScoreFilters& filters, bool for_rating_page);

// Draws the bar on one row that wraps where the page is narrow, then 12
// points of space. Only the Rating page (for_rating_page) offers "All
// products (individual)". Changes take effect from the next frame.
void draw_score_filters(App& app, bool for_rating_page);

}  // namespace qm
