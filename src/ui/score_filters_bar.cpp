/*
 * Lays out the score pages' filters in a wrapping row and writes each pick straight into the App's
 * filters. The broker and product lists are rebuilt from the closed trades on each draw, so
 * app.closed_trades must be set by then. Controls after the first have their width worked out
 * before they are drawn, which lets wrap_row decide whether they still fit. An empty broker or
 * product string means "all", and individual_products tells the two "all products" choices apart.
 */
#include "ui/score_filters_bar.h"

#include <imgui.h>

#include <algorithm>
#include <array>
#include <set>

#include "score/closed_trades.h"
#include "ui/card.h"
#include "ui/controls.h"
#include "ui/fonts.h"
#include "ui/item_log.h"
#include "ui/style.h"
#include "ui/theme.h"

namespace qm {

namespace {

constexpr const char* ALL_BROKERS = "All brokers";
constexpr const char* ALL_COMBINED = "All products (combined)";
constexpr const char* ALL_INDIVIDUAL = "All products (individual)";
constexpr const char* MIN_SIZE_LABEL = "Min size \u20b9";
constexpr const char* MUTUAL_FUNDS_LABEL = "Include mutual funds";

constexpr std::array<SegmentOption<uint8_t>, 3> SIDE_OPTIONS = {{
    {0, "Long & short"},
    {1, "Long"},
    {2, "Short"},
}};

// Puts the next item, next_width pixels wide, on the same line when it
// fits in the row.
void wrap_row(float next_width) {
    // Measures from the item drawn last, so it must be called right after that item. When the next
    // one does not fit, nothing is done: the toolkit has already moved the cursor to a new line.
    const float right = ImGui::GetItemRectMax().x + ImGui::GetStyle().ItemSpacing.x + next_width;
    const float edge = ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x;
    if (right <= edge) ImGui::SameLine();
}

float text_width(const char* text, FontFamily family, float size) {
    ScopedFont font(family, size);
    return ImGui::CalcTextSize(text).x;
}

// The segmented control's width: each option as its selected (semibold)
// label with the control's padding, 2 apart, inside a 2-point track.
float side_switch_width() {
    const float ppp = pixels_per_point();
    // Starts with the track's 2 points on both sides. For three options the fixed part is 4 + 2 x
    // 2 + 3 x 20 = 68 points, and the label widths come on top.
    float width = 4 * ppp;
    for (size_t i = 0; i < SIDE_OPTIONS.size(); ++i) {
        if (i > 0) width += 2 * ppp;
        width += text_width(SIDE_OPTIONS[i].label, FontFamily::Semibold, 12.5f) + 20 * ppp;
    }
    return width;
}

// One entry of an open drop-down, marked when chosen, logged by its label;
// true when picked.
bool combo_entry(const char* label, bool chosen, int id) {
    // The id keeps entries with equal labels apart. Callers give the fixed entries negative ids
    // and the listed ones their index, so the two kinds cannot clash.
    ImGui::PushID(id);
    const bool picked = ImGui::Selectable(label, chosen);
    log_item(label);
    if (chosen) ImGui::SetItemDefaultFocus();
    ImGui::PopID();
    return picked;
}

void draw_broker_combo(ScoreFilters& filters, const std::vector<std::string>& brokers) {
    ImGui::SetNextItemWidth(170 * pixels_per_point());
    // A stored broker that no longer occurs among the trades is still shown here, though no entry
    // in the open list is then marked.
    const char* preview = filters.broker.empty() ? ALL_BROKERS : filters.broker.c_str();
    const bool open = ImGui::BeginCombo("##perf_broker", preview);
    log_item("perf_broker");
    if (!open) return;
    if (combo_entry(ALL_BROKERS, filters.broker.empty(), -1)) filters.broker.clear();
    for (size_t i = 0; i < brokers.size(); ++i) {
        if (combo_entry(brokers[i].c_str(), filters.broker == brokers[i], static_cast<int>(i))) {
            filters.broker = brokers[i];
        }
    }
    ImGui::EndCombo();
}

void draw_product_combo(ScoreFilters& filters, const std::vector<std::string>& products,
                        bool for_rating_page) {
    ImGui::SetNextItemWidth(200 * pixels_per_point());
    const std::string preview = score_product_preview(filters, for_rating_page);
    const bool open = ImGui::BeginCombo("##perf_product", preview.c_str());
    log_item("perf_product");
    if (!open) return;
    // Without for_rating_page the flag is ignored, not cleared: "combined" is marked there, and
    // the flag survives until some entry is picked.
    const bool individual = for_rating_page && filters.individual_products;
    if (combo_entry(ALL_COMBINED, filters.product.empty() && !individual, -2)) {
        filters.product.clear();
        filters.individual_products = false;
    }
    // The page test comes first because combo_entry draws the entry; elsewhere it must not run at
    // all.
    if (for_rating_page &&
        combo_entry(ALL_INDIVIDUAL, filters.product.empty() && filters.individual_products, -1)) {
        filters.product.clear();
        filters.individual_products = true;
    }
    for (size_t i = 0; i < products.size(); ++i) {
        if (combo_entry(products[i].c_str(), filters.product == products[i], static_cast<int>(i))) {
            filters.product = products[i];
            filters.individual_products = false;
        }
    }
    ImGui::EndCombo();
}

}  // namespace

std::vector<std::string> score_filter_brokers(std::span<const ClosedTrade> trades) {
    std::set<std::string> brokers;
    for (const ClosedTrade& trade : trades) brokers.insert(trade.broker);
    return {brokers.begin(), brokers.end()};
}

std::vector<std::string> score_filter_products(std::span<const ClosedTrade> trades) {
    std::vector<std::string> products;
    // Walking the fixed order instead of the trades gives the list its order; a product missing
    // from SCORE_PRODUCT_ORDER is not offered.
    for (const char* product : SCORE_PRODUCT_ORDER) {
        const bool present = std::any_of(trades.begin(), trades.end(), [&](const ClosedTrade& t) {
            return t.product == product;
        });
        if (present) products.emplace_back(product);
    }
    return products;
}

std::string score_product_preview(const ScoreFilters& filters, bool for_rating_page) {
    if (!filters.product.empty()) return filters.product;
    return for_rating_page && filters.individual_products ? ALL_INDIVIDUAL : ALL_COMBINED;
}

void draw_score_filters(App& app, bool for_rating_page) {
    const float ppp = pixels_per_point();
    ScoreFilters& filters = app.score_filters;
    const std::vector<std::string> brokers = score_filter_brokers(*app.closed_trades);
    const std::vector<std::string> products = score_filter_products(*app.closed_trades);

    // Must be in force before the first wrap_row, which counts the same spacing. Only the
    // horizontal part changes, so wrapped rows keep their usual distance.
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing,
                        ImVec2(10 * ppp, ImGui::GetStyle().ItemSpacing.y));
    draw_broker_combo(filters, brokers);
    // The 200 has to match the width set in draw_product_combo, or the wrap is decided for the
    // wrong size.
    wrap_row(200 * ppp);
    draw_product_combo(filters, products, for_rating_page);
    wrap_row(side_switch_width());
    segmented_control("segmented", filters.side, SIDE_OPTIONS);

    const float label_width = text_width(MIN_SIZE_LABEL, FontFamily::Proportional, 14);
    // Label, gap and the 80-point field are measured as one piece, so the label does not end up on
    // a different row from its field.
    wrap_row(label_width + 10 * ppp + 80 * ppp);
    ImGui::AlignTextToFramePadding();
    ImGui::PushStyleColor(ImGuiCol_Text, palette_for().muted);
    label_text(MIN_SIZE_LABEL);
    ImGui::PopStyleColor();
    ImGui::SameLine();
    text_field("perf_min_size", filters.min_size, "0", 80);

    // A checkbox is a square one frame high, then the inner spacing, then its label.
    const float box = ImGui::GetFrameHeight() + ImGui::GetStyle().ItemInnerSpacing.x;
    wrap_row(box + text_width(MUTUAL_FUNDS_LABEL, FontFamily::Proportional, 14));
    press_checkbox(filters.mutual_funds, MUTUAL_FUNDS_LABEL);
    ImGui::PopStyleVar();
    vertical_gap(12);
}

}  // namespace qm
