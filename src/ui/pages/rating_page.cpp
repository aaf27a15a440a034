/*
 * Turns scored closed trades into month-end ratings and draws them, either as one combined rating
 * or as a card per product. The first half is pure functions that build lists, texts and rounded
 * prices; the second half draws them with Dear ImGui and is rebuilt every frame. What must outlast
 * a frame sits in widget memory: the watch box's hover state, the flag that expands the list of
 * rating actions, and the selection that means the big-losses window is open. A link under a
 * review stores that selection, and the page entry point draws the window from it on a later pass.
 * The closed trades must be loaded before the window or the product view reads them.
 */
#include "ui/pages/rating_page.h"

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <map>

#include "anim/anim.h"
#include "app_jobs.h"
#include "rating/review_texts.h"
#include "score/closed_trades.h"
#include "ui/card.h"
#include "ui/controls.h"
#include "ui/cut_text.h"
#include "ui/draw_layers.h"
#include "ui/fonts.h"
#include "ui/item_log.h"
#include "ui/page_dispatcher.h"
#include "ui/pages/trade_score_page.h"
#include "ui/performance_charts.h"
#include "ui/rating_visuals.h"
#include "ui/score_filters_bar.h"
#include "ui/style.h"
#include "ui/theme.h"

namespace qm {

// ---- Pure parts ------------------------------------------------------------------

std::vector<size_t> rating_changes(std::span<const RatingReview> reviews) {
    // Holds indices into the span given, newest review first, so callers can still reach the full
    // review. They stay usable as long as the caller keeps the same reviews in the same order.
    std::vector<size_t> changes;
    // The index is unsigned, so the test happens before the decrement: with three reviews the body
    // sees 2, 1, 0, and with none it does not run.
    for (size_t i = reviews.size(); i-- > 0;) {
        const RatingReview& r = reviews[i];
        // The first review is listed whatever its action, since it has nothing before it. After
        // that, an affirmed rating still counts as a change when its outlook moved.
        if (i == 0 || r.action != RatingAction::Affirmed || r.outlook != r.previous_outlook)
            changes.push_back(i);
    }
    return changes;
}

// Joins each scored trade to its product through the trade key, builds a separate history per
// product and puts the rated products first. A product without trades gets no entry, while one
// with too few for a review is kept with an empty history so that its card can say how many are
// missing.
std::vector<ProductRating> product_ratings(std::span<const ClosedTrade> closed,
                                           std::span<const ScoredTrade> scored, Date today) {
    std::map<std::string, std::string> product_of;
    // With duplicate keys the first trade's product stays, because emplace does not overwrite.
    for (const ClosedTrade& t : closed) product_of.emplace(t.key, t.product);
    std::array<std::vector<ScoredTrade>, RATING_PRODUCTS.size()> buckets;
    for (const ScoredTrade& t : scored) {
        const auto it = product_of.find(t.key);
        // A scored trade whose key is not among the closed trades has no known product and is left
        // out. The same happens below to a product that is not in RATING_PRODUCTS.
        if (it == product_of.end()) continue;
        for (size_t b = 0; b < RATING_PRODUCTS.size(); ++b) {
            if (it->second == RATING_PRODUCTS[b]) {
                buckets[b].push_back(t);
                break;
            }
        }
    }
    std::vector<ProductRating> ratings;
    // Buckets share their index with RATING_PRODUCTS, so the order of that array is the starting
    // order for the sort below.
    for (size_t b = 0; b < buckets.size(); ++b) {
        if (buckets[b].empty()) continue;
        ratings.push_back(
            {RATING_PRODUCTS[b], buckets[b].size(), build_rating_history(buckets[b], today)});
    }
    // Rated products come first, then the latest review date, then the lower notch, which is the
    // better rating. Stability matters for ties and for unrated products: they compare equal and
    // so keep the order of RATING_PRODUCTS.
    std::stable_sort(ratings.begin(), ratings.end(),
                     [](const ProductRating& a, const ProductRating& b) {
                         const bool ra = !a.history.reviews.empty();
                         const bool rb = !b.history.reviews.empty();
                         if (ra != rb) return ra;
                         // Here both are unrated. Returning before the back() calls matters
                         // because their review lists are empty.
                         if (!ra) return false;
                         const RatingReview& la = a.history.reviews.back();
                         const RatingReview& lb = b.history.reviews.back();
                         if (la.date != lb.date) return la.date > lb.date;
                         return la.notch < lb.notch;
                     });
    return ratings;
}

// Keeps the order of the keys and skips a key that has no closed trade, so the result can be
// shorter than the key list; the window compares the two sizes to tell the user. Each row points
// into the closed trades, which must therefore outlive the rows and not be reallocated while they
// are in use.
std::vector<BigLossRow> big_loss_rows(std::span<const std::string> keys,
                                      std::span<const ClosedTrade> closed,
                                      std::span<const ScoredTrade> scored) {
    std::vector<BigLossRow> rows;
    for (const std::string& key : keys) {
        const auto trip = std::find_if(closed.begin(), closed.end(),
                                       [&](const ClosedTrade& t) { return t.key == key; });
        if (trip == closed.end()) continue;
        BigLossRow row{&*trip, std::nullopt};
        const auto s = std::find_if(scored.begin(), scored.end(),
                                    [&](const ScoredTrade& t) { return t.key == key; });
        // A trade can be closed yet absent from the scored list, for example when a filter
        // excludes it. The row then stays without a return and is shown with a dash.
        if (s != scored.end()) row.return_pct = s->return_pct;
        rows.push_back(row);
    }
    return rows;
}

// Average price per unit on the closing side: the sells of a long trade, the buys of a short one.
// Quantities are integers multiplied by qty_scale, so the price is value * scale / qty. For
// example, 25000 paise for a stored quantity of 1500 at scale 1000 (1.5 units) gives 16666
// remainder 1000, which rounds to 16667 paise.
std::optional<Paise> exit_price_paise(const ClosedTrade& trade) {
    const int64_t qty = trade.is_long ? trade.sell_qty : trade.buy_qty;
    const Paise value = trade.is_long ? trade.sell_value : trade.buy_value;
    // A scale of zero or less counts as 1. With the check below this also guarantees that the
    // divisor is at least 1.
    const int64_t scale = std::max<int64_t>(trade.qty_scale, 1);
    if (qty < scale) return std::nullopt;  // below one unit
    // The product is formed in 128 bits because value times scale can exceed 64 bits even when the
    // final price fits.
    const Int128 numerator = static_cast<Int128>(value) * scale;
    Int128 quotient = numerator / qty;
    const Int128 remainder = numerator % qty;
    // Halves away from zero.
    if (remainder * 2 >= qty) ++quotient;
    // C++ division truncates towards zero and the remainder takes the sign of the numerator, so a
    // negative value needs its own test: -1001 over 2 gives -500 remainder -1, and -2 <= -2 moves
    // it to -501. The two adjustments cannot both apply, as the remainder has one sign.
    if (remainder * 2 <= -qty) --quotient;
    return static_cast<Paise>(quotient);
}

std::string format_return(std::optional<double> return_pct) {
    // A missing return is a dash, which keeps it apart from a real return of zero, shown as +0.0%.
    if (!return_pct) return "\u2014";
    return fmt::format("{:+.1f}%", *return_pct);
}

// Explains an empty history in one of two ways: too few trades, or enough trades but no month end
// reached yet. The count is the one after filtering, which is why the text mentions the filters;
// the product version below leaves that out.
std::string first_review_sentence(size_t trades, Date today) {
    // The check also keeps the unsigned subtraction below from wrapping round.
    if (trades < FIRST_RATED_TRADE) {
        return fmt::format(
            "A first rating needs {} closed trades under these filters: {} more to go.",
            FIRST_RATED_TRADE, FIRST_RATED_TRADE - trades);
    }
    return fmt::format("The first review is at the end of this month, on {}.",
                       format_date(month_end(today), "%d %b %Y"));
}

std::string product_first_review_sentence(size_t trades, Date today) {
    if (trades < FIRST_RATED_TRADE) {
        return fmt::format("A first rating needs {} closed trades: {} more to go.",
                           FIRST_RATED_TRADE, FIRST_RATED_TRADE - trades);
    }
    return fmt::format("The first review is on {}.", format_date(month_end(today), "%d %b %Y"));
}

// Compares a review made today with the last month-end review. Lower notches are better, so going
// from notch 6 to 5 gives Positive and from 6 to 7 gives Negative. A change of outlook alone gives
// no watch.
WatchState watch_state(const RatingReview& last, const RatingReview& provisional) {
    if (provisional.notch < last.notch) return WatchState::Positive;
    if (provisional.notch > last.notch) return WatchState::Negative;
    return WatchState::None;
}

std::string_view watch_label(WatchState state) {
    switch (state) {
        case WatchState::Positive:
            return "RATING WATCH POSITIVE";
        case WatchState::None:
            return "NO WATCH";
        case WatchState::Negative:
            return "RATING WATCH NEGATIVE";
    }
    // Reached only by a value outside the enumerators; the switch has no default, so compilers can
    // warn when a new state lacks a label.
    return "";
}

std::string review_today_text(const RatingReview& provisional) {
    // The notch is clamped to the lowest one, so a value past the end of the scale reads the last
    // label instead of running off the array.
    const std::string_view label =
        RATING_SCALE[std::min<unsigned>(provisional.notch, LOWEST_NOTCH)];
    switch (provisional.action) {
        case RatingAction::Upgraded:
            return fmt::format("A review today would upgrade to {}", label);
        case RatingAction::Downgraded:
            return fmt::format("A review today would downgrade to {}", label);
        default:
            // Also covers an assigned rating, which is worded as affirmed here.
            return fmt::format("A review today would affirm {}", label);
    }
}

// ---- Drawing ---------------------------------------------------------------------

namespace {

// The open big-losses window: the review's date and its big-loss keys.
struct BigLossSelection {
    // The keys are the window's own copy, so the review they came from may be rebuilt or freed
    // while the window is open.
    Date date{};
    std::vector<std::string> keys;
};

// The one key under which the selection is stored, read and removed. An entry under it means the
// window is open; there is no separate flag.
ImGuiID losses_id() { return text_id("rating_losses"); }

std::string_view notch_label(unsigned notch) {
    return RATING_SCALE[std::min<unsigned>(notch, LOWEST_NOTCH)];
}

// Called once for each card drawn, as the card is submitted, so that each card gets its own step
// of the staggered fade-in.
float next_card_opacity() {
    AnimContext anim = ui_anim_context();
    return staggered_block_progress(anim);
}

// The review's reason and, with big losses, the link that opens their window.
void big_losses_link(ImU32 colour, const RatingReview& review, float size,
                     std::string_view lead = {}) {
    ScopedFont font(FontFamily::Proportional, size);
    ImGui::PushStyleColor(ImGuiCol_Text, colour);
    wrapped_text(lead.empty() ? review.reason : fmt::format("{}{}", lead, review.reason));
    ImGui::PopStyleColor();
    // This return comes before PushID, so the id stack stays balanced for reviews without big
    // losses.
    if (review.big_loss_keys.empty()) return;
    // The review's day number keeps its link's id apart from links of reviews on other dates,
    // which share the same two texts.
    ImGui::PushID(static_cast<int>(std::chrono::sys_days(review.date).time_since_epoch().count()));
    const char* text =
        review.big_loss_keys.size() == 1 ? "Show the big loss" : "Show the big losses";
    // Beside the reason when that is one line with room after it, else
    // under it: beside a wrapped reason it would stand at its first line.
    const float gap = 6 * pixels_per_point();
    // The item rectangle is that of the reason text just drawn. It has to be read here, before
    // another item is submitted and replaces it.
    const ImVec2 at(ImGui::GetItemRectMax().x + gap, ImGui::GetItemRectMin().y);
    // One line is about 1.0 line heights and two are about 2.0, so 1.5 separates them without
    // depending on exact rounding.
    const bool one_line = ImGui::GetItemRectSize().y < 1.5f * ImGui::GetTextLineHeight();
    const float wrap = ImGui::GetCurrentWindow()->DC.TextWrapPos;
    // A negative wrap position means that no wrapping is set, so the room ends at the content
    // region; otherwise it ends where the pushed wrap position lies.
    const float room =
        wrap < 0 ? ImGui::GetContentRegionMaxAbs().x - at.x : ImGui::CalcWrapWidthForPos(at, wrap);
    if (one_line && ImGui::CalcTextSize(text).x <= room) ImGui::SameLine(0, gap);
    if (text_link(text)) {
        // This only stores the selection and a copy of the keys. On the rating page the window is
        // drawn before the cards, so a click here shows it in the next frame.
        open_big_losses_window(review.date, review.big_loss_keys);
    }
    ImGui::PopID();
}

// Draws the rows in the order given, with a total from two rows up. The heads are ordinary cells:
// TableNextColumn starts a new row after the ninth column, so the heads and each row must fill
// exactly nine cells or everything after them shifts.
void draw_trades_table(const ThemePalette& palette, std::span<const BigLossRow> rows) {
    const float u = pixels_per_point();
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(9 * u, 3 * u));
    // When BeginTable returns false, EndTable must not be called, but the style pushed above still
    // has to be popped.
    if (!ImGui::BeginTable("big_loss_trades", 9, ImGuiTableFlags_SizingFixedFit)) {
        ImGui::PopStyleVar();
        return;
    }
    for (const char* head :
         {"CLOSED", "SYMBOL", "BROKER", "SIDE", "QTY", "ENTRY", "EXIT", "NET P&L", "ON MONEY IN"}) {
        ImGui::TableNextColumn();
        styled_text(head, FontFamily::Semibold, 11.5f, palette.muted);
    }
    Paise total = 0;
    auto money = [](std::optional<Paise> p) { return p ? format_inr(*p) : std::string("\u2014"); };
    for (const BigLossRow& row : rows) {
        const ClosedTrade& t = *row.trade;
        total += t.net_pnl;
        ImGui::TableNextColumn();
        label_text(format_date(t.exit_date, "%d %b %Y"));
        ImGui::TableNextColumn();
        styled_text(t.symbol, FontFamily::Semibold, 13, palette.text);
        if (ImGui::IsItemHovered()) {
            show_whole_text_tooltip(fmt::format("{} \u00B7 opened {}", t.product,
                                                format_date(t.entry_date, "%d %b %Y")));
        }
        ImGui::TableNextColumn();
        label_text(t.broker);
        ImGui::TableNextColumn();
        label_text(t.is_long ? "Long" : "Short");
        ImGui::TableNextColumn();
        label_text(format_scaled_qty(t.max_qty, t.qty_scale));
        ImGui::TableNextColumn();
        const std::optional<Decimal> entry = entry_price(t);
        // The entry price comes as an optional decimal and is turned into paise first, so entry
        // and exit go through the same formatting and a missing one of either shows a dash.
        label_text(money(entry ? std::optional<Paise>(to_paise(*entry)) : std::nullopt));
        ImGui::TableNextColumn();
        label_text(money(exit_price_paise(t)));
        ImGui::TableNextColumn();
        styled_text(format_inr(t.net_pnl), FontFamily::Semibold, 13,
                    t.net_pnl >= 0 ? palette.good : palette.bad);
        ImGui::TableNextColumn();
        styled_text(format_return(row.return_pct), FontFamily::Proportional, 14, palette.bad);
    }
    // Six empty cells put TOTAL in the seventh column, under EXIT, and the sum in the eighth,
    // under NET P&L. The ninth stays empty because the percentages do not add up. With a single
    // row the total would only repeat it.
    if (rows.size() >= 2) {
        for (int i = 0; i < 6; ++i) ImGui::TableNextColumn();
        ImGui::TableNextColumn();
        styled_text("TOTAL", FontFamily::Semibold, 11.5f, palette.muted);
        ImGui::TableNextColumn();
        styled_text(format_inr(total), FontFamily::Semibold, 13,
                    total >= 0 ? palette.good : palette.bad);
        ImGui::TableNextColumn();
    }
    ImGui::EndTable();
    ImGui::PopStyleVar();
}

// Runs every frame and does nothing without a stored selection. While there is one, it looks the
// keys up afresh in the current books, keeps the modal open and draws it; closing means closing
// the popup and removing the selection together. app.closed_trades must already be loaded, as it
// is dereferenced here.
void big_losses_window(App& app, std::span<const ScoredTrade> scored) {
    WidgetMemory& memory = widget_memory();
    const BigLossSelection* selection = memory.find<BigLossSelection>(losses_id());
    if (selection == nullptr) return;
    const ThemePalette& palette = palette_for();
    const float u = pixels_per_point();
    const std::vector<BigLossRow> rows = big_loss_rows(selection->keys, *app.closed_trades, scored);
    bool close = false;
    ImGui::PushID("rating_losses");
    // The stored selection drives the popup: it is opened in the first frame that finds one and
    // left alone while it is open. The name "modal" is made unique by the id pushed above, so both
    // must match in IsPopupOpen, OpenPopup and BeginPopupModal.
    if (!ImGui::IsPopupOpen("modal")) ImGui::OpenPopup("modal");
    // Equal minimum and maximum widths fix the width at 900 units, while the height follows the
    // number of rows through AlwaysAutoResize.
    ImGui::SetNextWindowSizeConstraints(ImVec2(900 * u, 0), ImVec2(900 * u, FLT_MAX));
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                   ImGuiWindowFlags_NoMove | ImGuiWindowFlags_AlwaysAutoResize |
                                   ImGuiWindowFlags_NoSavedSettings;
    const ImVec2 centre = ImGui::GetMainViewport()->GetCenter();
    ImGui::SetNextWindowPos(centre, ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    if (ImGui::BeginPopupModal("modal", nullptr, flags)) {
        styled_text(
            fmt::format("{} big loss{} \u00B7 {}", rows.size(), rows.size() == 1 ? "" : "es",
                        format_date(selection->date, "%B %Y")),
            FontFamily::Semibold, 17, palette.text);
        styled_text(fmt::format("Trades closed since the review before, each losing {:.0f}% or "
                                "more of the money put in.",
                                JOURNEY_BIG),
                    FontFamily::Proportional, 12.5f, palette.muted);
        vertical_gap(10);
        draw_trades_table(palette, rows);
        // Keys that no longer match a closed trade were skipped when the rows were built, so fewer
        // rows than keys means that some trades are gone. The title counts the rows shown, not the
        // keys.
        if (rows.size() < selection->keys.size()) {
            styled_text("Some trades are no longer in the books; rebuild to refresh.",
                        FontFamily::Proportional, 12, palette.warn);
        }
        vertical_gap(12);
        if (press_button("Close").clicked) close = true;
        log_item("Close");
        // Escape counts only while this window or one of its children has the focus.
        if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape)) &&
            ImGui::IsWindowFocused(ImGuiFocusedFlags_RootAndChildWindows)) {
            close = true;
        }
        // The toolkit's modal does not close on a click outside it.
        if (ImGui::IsMouseClicked(0) &&
            !ImGui::IsWindowHovered(ImGuiHoveredFlags_RootAndChildWindows |
                                    ImGuiHoveredFlags_AllowWhenBlockedByActiveItem)) {
            close = true;
        }
        if (close) ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
    } else {
        // The popup is not showing although a selection is stored, so the selection is dropped;
        // otherwise the next frame would open the window again.
        close = true;
    }
    ImGui::PopID();
    // Removal waits until here because the selection pointer refers to the entry in widget memory
    // and is read for the title and the row count above.
    if (close) memory.remove<BigLossSelection>(losses_id());
}

// The group makes the whole block one item, so the SameLine that follows in the summary card puts
// the watch box beside the block and not beside its last line.
void draw_outlook_block(const ThemePalette& palette, const RatingReview& r) {
    ImGui::BeginGroup();
    styled_text("OUTLOOK", FontFamily::Semibold, 11.5f, palette.muted);
    styled_text(
        fmt::format("{} {}", rating_outlook_mark(r.outlook), rating_outlook_word(r.outlook)),
        FontFamily::Semibold, 24, rating_outlook_colour(palette, r.outlook));
    vertical_gap(8);
    styled_text(fmt::format("LAST REVIEW \u00B7 {}", format_date(r.date, "%d %b %Y")),
                FontFamily::Semibold, 11.5f, palette.muted);
    styled_text(fmt::format("{} {}", rating_action_mark(r.action), format_review_action(r)),
                FontFamily::Semibold, 15, rating_action_colour(palette, r.action));
    // Without this limit a long reason would stretch the block and push the watch box out of the
    // card.
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 300 * pixels_per_point());
    big_losses_link(palette.muted, r, 12.5f);
    ImGui::PopTextWrapPos();
    ImGui::EndGroup();
}

// The box's size is known only after its text is laid out, but its background must lie behind that
// text. So a slot is reserved in the draw list first, the text is drawn 12 units inside, and the
// slot is filled once the size is measured. Hovering is handled a frame late for the same reason.
void draw_watch_box(const ThemePalette& palette, const RatingReview& p, Date today,
                    WatchState state) {
    const float u = pixels_per_point();
    const ImU32 colour = state == WatchState::Positive   ? palette.good
                         : state == WatchState::Negative ? palette.bad
                                                         : palette.muted;
    WidgetMemory& memory = widget_memory();
    const ImGuiID hover_id = text_id("watch_hover");
    // The hover result of the previous frame drives the spring in this one, so the highlight
    // starts one frame after the mouse enters.
    const bool was_hovered = memory.get_or_insert<bool>(hover_id, false);
    AnimContext anim = ui_anim_context();
    const float h = spring_value(anim, salted_id(hover_id, "spring"), was_hovered ? 1.0f : 0.0f,
                                 PILL_STIFFNESS, PILL_DAMPING);
    ImDrawList* list = ImGui::GetWindowDrawList();
    DrawSlot slot(list);
    const ImVec2 start = ImGui::GetCursorScreenPos();
    ImGui::SetCursorScreenPos(ImVec2(start.x + 12 * u, start.y + 12 * u));
    ImGui::BeginGroup();
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 320 * u);
    styled_text(watch_label(state), FontFamily::Semibold, 11.5f, colour);
    styled_text(review_today_text(p), FontFamily::Semibold, 14.5f, palette.text);
    big_losses_link(palette.muted, p, 12.5f,
                    fmt::format("{} trade{} this month \u00B7 ", p.trades_since,
                                p.trades_since == 1 ? "" : "s"));
    styled_text(fmt::format("Next review {}", format_date(month_end(today), "%d %b %Y")),
                FontFamily::Proportional, 12.5f, palette.muted);
    ImGui::PopTextWrapPos();
    ImGui::EndGroup();
    const ImVec2 inner_max = ImGui::GetItemRectMax();
    const ImVec2 max(inner_max.x + 12 * u, inner_max.y + 12 * u);
    ImGui::SetCursorScreenPos(start);
    // Going back to the start and submitting an item of the full padded size makes the layout
    // reserve the margins too, and gives the hover test below the whole box rather than just its
    // text.
    ImGui::Dummy(ImVec2(max.x - start.x, max.y - start.y));
    // The flag keeps the box highlighted while the link inside it is held down and is therefore
    // the active item.
    const bool hovered = ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem);
    if (hovered != was_hovered) memory.insert(hover_id, hovered);
    // Without a watch the border goes from 0.3 to 0.6 opacity on hover; with one it goes from 0.75
    // to 1.0, so a watch stands out even at rest.
    const float border_opacity = state == WatchState::None ? 0.3f + 0.3f * h : 0.75f + 0.25f * h;
    slot.fill([&](ImDrawList* l) {
        l->AddRectFilled(start, max, fade_colour(colour, 0.08f + 0.06f * h), 10 * u);
        l->AddRect(start, max, fade_colour(colour, border_opacity), 10 * u, 0, (1.5f + h) * u);
    });
    log_item("watch box", start.x, start.y, max.x, max.y);
}

// Needs at least one review, as it reads the last one; the combined view returns before this for
// an empty history. The right-hand part is the watch box when there is a provisional review, and
// otherwise a note that there were no trades since.
void draw_summary_card(const ThemePalette& palette, const RatingHistory& history, Date today) {
    const float u = pixels_per_point();
    const RatingReview& r = history.reviews.back();
    draw_card("rating_summary", next_card_opacity(), [&](float) {
        draw_rating_badge(palette, r.notch, 1.0f);
        ImGui::SameLine(0, 22 * u);
        draw_outlook_block(palette, r);
        ImGui::SameLine(0, 24 * u);
        if (history.provisional) {
            draw_watch_box(palette, *history.provisional, today,
                           watch_state(r, *history.provisional));
        } else {
            ImGui::BeginGroup();
            styled_text("NO TRADES SINCE", FontFamily::Semibold, 11.5f, palette.muted);
            styled_text(fmt::format("Rating as of {}", format_date(r.date, "%b %Y")),
                        FontFamily::Semibold, 15, palette.text);
            styled_text("Reviews resume with your next trade.", FontFamily::Proportional, 12.5f,
                        palette.muted);
            ImGui::EndGroup();
        }
        vertical_gap(16);
        draw_rating_scale(palette, r.notch);
    });
}

// A clickable text in the accent colour that shrinks while pressed.
bool pressable_text(const char* text, const ThemePalette& palette) {
    AnimContext anim = ui_anim_context();
    ScopedFont font(FontFamily::Semibold, 12.5f);
    // The id comes from the fixed name "toggle" and not from the text, so the press animation
    // carries on when the label switches between "Show all" and "Show fewer". Two such texts under
    // the same id stack would clash.
    const ImGuiID press_id = salted_id(ImGui::GetID("toggle"), "press");
    const auto [scale, previous] = press_scale(anim, press_id);
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const ImVec2 size = ImGui::CalcTextSize(text);
    const bool clicked = ImGui::InvisibleButton("toggle", size);
    const WidgetResponse response = last_item_response(clicked);
    if (response.hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    ImDrawList* list = ImGui::GetWindowDrawList();
    // The mark has to be taken before the text is added: what is added after it is scaled, around
    // the centre recorded in an earlier frame. In the first frame there is no such record and the
    // text is drawn unscaled.
    const ShapeMark mark = mark_shapes(list);
    list->AddText(at, palette.accent, text);
    if (previous) scale_shapes_since(mark, previous->centre(), scale);
    record_press_state(anim, press_id, response);
    log_item(text);
    return clicked;
}

void review_list(const ThemePalette& palette, std::span<const RatingReview> reviews) {
    const float u = pixels_per_point();
    const std::vector<size_t> changes = rating_changes(reviews);
    draw_card("rating_actions", next_card_opacity(), [&](float) {
        styled_text("Rating actions", FontFamily::Semibold, 15, palette.text);
        ImGui::SameLine(0, 10 * u);
        styled_text(fmt::format("{} changes in {} reviews", changes.size(), reviews.size()),
                    FontFamily::Proportional, 14, palette.muted);
        vertical_gap(6);
        WidgetMemory& memory = widget_memory();
        bool& all = memory.get_or_insert<bool>(text_id("rating_all"), false);
        // Up to 12 changes are shown at first. The button below appears from 13 on, exactly when
        // something would be hidden: 12 changes show in full without it, 13 show 12 and "Show all
        // 13".
        const size_t shown = all ? changes.size() : std::min<size_t>(changes.size(), 12);
        ImDrawList* list = ImGui::GetWindowDrawList();
        for (size_t k = 0; k < shown; ++k) {
            const RatingReview& r = reviews[changes[k]];
            // Uses the index within all reviews, so a row keeps its id when the list is expanded
            // or collapsed.
            ImGui::PushID(static_cast<int>(changes[k]));
            const float left = ImGui::GetCursorPosX();
            {
                ScopedFont font(FontFamily::Proportional, 12.5f);
                ImGui::PushStyleColor(ImGuiCol_Text, palette.muted);
                label_text(format_date(r.date, "%d %b %Y"));
                ImGui::PopStyleColor();
            }
            ImGui::SameLine(left + 88 * u);
            // The action pill.
            const ImU32 action_colour = rating_action_colour(palette, r.action);
            // Indexed by the numeric value of the action, so the words must stay in the order of
            // the RatingAction enumerators, and a new action needs a word here.
            constexpr const char* WORDS[] = {"Assigned", "Upgraded", "Downgraded", "Affirmed"};
            const std::string pill = fmt::format("{} {}", rating_action_mark(r.action),
                                                 WORDS[static_cast<int>(r.action)]);
            {
                ScopedFont font(FontFamily::Proportional, 12);
                const ImVec2 size = ImGui::CalcTextSize(pill.c_str());
                const ImVec2 at = ImGui::GetCursorScreenPos();
                // The dummy item reserves the pill's space in the layout; the shape and its text
                // go straight to the draw list, which does not move the cursor. Both sizes must
                // stay the same.
                ImGui::Dummy(ImVec2(size.x + 16 * u, size.y + 4 * u));
                list->AddRectFilled(at, ImVec2(at.x + size.x + 16 * u, at.y + size.y + 4 * u),
                                    fade_colour(action_colour, 0.14f), 10 * u);
                draw_chart_text(list, ImVec2(at.x + 8 * u, at.y + 2 * u), action_colour, pill);
            }
            ImGui::SameLine(0, 10 * u);
            std::string notch_text;
            if (r.action == RatingAction::Affirmed) {
                notch_text = fmt::format("at {}", notch_label(r.notch));
            } else if (r.action == RatingAction::Assigned || !r.has_previous) {
                notch_text = std::string(notch_label(r.notch));
            } else {
                notch_text = fmt::format("to {} from {}", notch_label(r.notch),
                                         notch_label(r.previous_notch));
            }
            styled_text(notch_text, FontFamily::Semibold, 14, rating_colour(palette, r.notch));
            ImGui::SameLine(0, 10 * u);
            // NO_OUTLOOK marks a review with no earlier outlook, so a first outlook is not worded
            // as a change.
            const bool changed =
                r.previous_outlook != NO_OUTLOOK && r.previous_outlook != r.outlook;
            styled_text(
                fmt::format("{} {} {}", rating_outlook_mark(r.outlook),
                            changed ? "outlook to" : "outlook", rating_outlook_word(r.outlook)),
                FontFamily::Proportional, 12.5f, rating_outlook_colour(palette, r.outlook));
            // Puts the reason on its own line, indented past the date column. The group keeps that
            // indent when the link falls to the line below the reason.
            ImGui::SetCursorPosX(left + 96 * u);
            ImGui::BeginGroup();
            big_losses_link(palette.muted, r, 12);
            ImGui::EndGroup();
            vertical_gap(4);
            ImGui::PopID();
        }
        if (changes.size() >= 13) {
            const std::string text =
                all ? std::string("Show fewer") : fmt::format("Show all {}", changes.size());
            // The flag changes after the rows are drawn, so the longer or shorter list appears in
            // the next frame.
            if (pressable_text(text.c_str(), palette)) all = !all;
        }
    });
}

// The window length comes from RATING_WINDOW, but the notch limits 1 and 3 and the two grade
// labels are written out here. A change to those rules in the rating code has to be repeated in
// these texts.
void draw_explainer(const ThemePalette& palette) {
    draw_card("rating_explainer", next_card_opacity(), [&](float) {
        styled_text("How the rating works", FontFamily::Semibold, 15, palette.text);
        const std::string bullets[] = {
            fmt::format(
                "Reviewed at every month end on the points per trade of your last {} trades.",
                RATING_WINDOW),
            fmt::format("Up {} notch a review at most, down as many as {}: trust is slow to win "
                        "and quick to lose.",
                        1, 3),
            "A month with a big loss costs at least a notch.",
            fmt::format("{} and above is investment grade (0 points a trade or better); {} and "
                        "below is distressed.",
                        "BBB\u2212", "CCC+"),
            "The outlook is where the next review leans. A watch means a review today would change "
            "the rating.",
        };
        ScopedFont font(FontFamily::Proportional, 12.5f);
        ImGui::PushStyleColor(ImGuiCol_Text, palette.muted);
        for (const std::string& bullet : bullets) {
            label_text("\u2022");
            ImGui::SameLine(0, 6 * pixels_per_point());
            wrapped_text(bullet);
        }
        ImGui::PopStyleColor();
    });
}

void draw_first_review_notice(const ThemePalette& palette, size_t trades, Date today) {
    draw_card("rating_first_review", next_card_opacity(), [&](float) {
        styled_text("Not rated yet", FontFamily::Semibold, 15, palette.text);
        wrapped_styled_text(first_review_sentence(trades, today), FontFamily::Proportional, 14,
                            palette.muted);
    });
}

void draw_combined_view(const ThemePalette& palette, std::span<const ScoredTrade> trades,
                        Date today) {
    const RatingHistory history = build_rating_history(trades, today);
    // Everything below reads the last review, so an empty history must end here with the notice.
    if (history.reviews.empty()) {
        draw_first_review_notice(palette, trades.size(), today);
        return;
    }
    draw_summary_card(palette, history, today);
    vertical_gap(14);
    draw_card("rating_history_card", next_card_opacity(), [&](float) {
        draw_rating_history_chart(palette, history.reviews, history.provisional);
    });
    vertical_gap(14);
    draw_card("rating_journey_card", next_card_opacity(), [&](float) {
        draw_rating_journey_chart(palette, history.reviews, history.provisional, trades);
    });
    vertical_gap(14);
    review_list(palette, history.reviews);
    vertical_gap(14);
    draw_explainer(palette);
}

// One product's card; true when its "Details ›" was clicked.
bool draw_product_card(const ThemePalette& palette, const ProductRating& product, Date today) {
    const float u = pixels_per_point();
    bool details = false;
    // Every product card uses the same inner names, such as "product_rating" and the "Details"
    // button, so the product's name keeps their ids apart.
    ImGui::PushID(product.product.c_str());
    draw_card("product_rating", next_card_opacity(), [&](float inner) {
        const bool rated = !product.history.reviews.empty();
        const float row_left = ImGui::GetCursorScreenPos().x;
        const float row_top = ImGui::GetCursorScreenPos().y;
        // The right edge is limited by both the card's inner width and the space really left, so
        // the button does not go past either.
        const float row_right = row_left + std::min(inner, ImGui::GetContentRegionAvail().x);
        if (rated) {
            draw_rating_badge(palette, product.history.reviews.back().notch, 0.55f);
        } else {
            // An unrated product gets an outlined box with "NR" centred in it where the badge
            // would be, so the text column beside it still has something to stand against.
            const ImVec2 at = ImGui::GetCursorScreenPos();
            const ImVec2 size(93.5f * u, 70.4f * u);
            ImGui::Dummy(size);
            ImDrawList* list = ImGui::GetWindowDrawList();
            list->AddRect(at, ImVec2(at.x + size.x, at.y + size.y), palette.border, 9 * u, 0,
                          1.5f * u);
            ScopedFont font(FontFamily::Semibold, 26);
            const ImVec2 text = ImGui::CalcTextSize("NR");
            draw_chart_text(list,
                            ImVec2(at.x + (size.x - text.x) / 2, at.y + (size.y - text.y) / 2),
                            palette.muted, "NR");
        }
        ImGui::SameLine(0, 18 * u);
        ImGui::BeginGroup();
        styled_text(product.product, FontFamily::Semibold, 17, palette.text);
        styled_text(
            fmt::format("{} closed trade{}", product.trades, product.trades == 1 ? "" : "s"),
            FontFamily::Proportional, 12.5f, palette.muted);
        if (rated) {
            const RatingReview& r = product.history.reviews.back();
            styled_text(fmt::format("{} Outlook {}", rating_outlook_mark(r.outlook),
                                    rating_outlook_word(r.outlook)),
                        FontFamily::Semibold, 13.5f, rating_outlook_colour(palette, r.outlook));
        }
        ImGui::EndGroup();
        ImGui::SameLine(0, 12 * u);
        const float used = ImGui::GetCursorScreenPos().x - row_left;
        // The middle column takes what is left after the badge and name, less 110 units kept for
        // the button, but at least 160. With a row of 1000 units and 400 used it is 490 wide; with
        // a row of 600 it would be 90 and becomes 160.
        const float column = std::max(row_right - row_left - used - 110 * u, 160 * u);
        ImGui::BeginGroup();
        ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + column);
        if (rated) {
            const RatingReview& r = product.history.reviews.back();
            styled_text(fmt::format("LAST REVIEW \u00B7 {}", format_date(r.date, "%d %b %Y")),
                        FontFamily::Semibold, 11, palette.muted);
            styled_text(fmt::format("{} {}", rating_action_mark(r.action), format_review_action(r)),
                        FontFamily::Semibold, 14.5f, rating_action_colour(palette, r.action));
            big_losses_link(palette.muted, r, 12.5f);
            // The watch line is left out when a review today would keep the notch, the same rule
            // as watch_state uses.
            if (product.history.provisional && product.history.provisional->notch != r.notch) {
                const bool better = product.history.provisional->notch < r.notch;
                styled_text(
                    fmt::format("{} {}",
                                better ? "Watch positive: a review today would upgrade to"
                                       : "Watch negative: a review today would downgrade to",
                                notch_label(product.history.provisional->notch)),
                    FontFamily::Proportional, 12.5f, better ? palette.good : palette.bad);
            }
        } else {
            styled_text("Not rated yet", FontFamily::Semibold, 14.5f, palette.text);
            wrapped_styled_text(product_first_review_sentence(product.trades, today),
                                FontFamily::Proportional, 12.5f, palette.muted);
        }
        ImGui::PopTextWrapPos();
        ImGui::EndGroup();
        // "Details ›" at the right edge.
        const float button =
            ImGui::CalcTextSize("Details \u203A").x + ImGui::GetStyle().FramePadding.x * 2;
        ImGui::SameLine();
        // Aligns the button to the right edge and the top of the row. On a narrow card, where the
        // column was held at its minimum, the current cursor position wins and the button stays to
        // the right of the text instead of covering it.
        ImGui::SetCursorScreenPos(
            ImVec2(std::max(row_right - button, ImGui::GetCursorScreenPos().x), row_top));
        if (press_button("Details \u203A").clicked) details = true;
        log_item("Details \u203A");
        if (rated) {
            vertical_gap(12);
            draw_rating_scale(palette, product.history.reviews.back().notch);
        }
    });
    ImGui::PopID();
    return details;
}

void draw_product_view(App& app, const ThemePalette& palette, std::span<const ScoredTrade> trades,
                       Date today) {
    const std::vector<ProductRating> products = product_ratings(*app.closed_trades, trades, today);
    // Also empty when there are trades but none belongs to a product that is rated.
    if (products.empty()) {
        show_no_closed_trades_notice();
        return;
    }
    std::optional<std::string> chosen;
    for (size_t i = 0; i < products.size(); ++i) {
        if (i > 0) vertical_gap(10);
        if (draw_product_card(palette, products[i], today)) chosen = products[i].product;
    }
    // The filters change after all the cards are drawn. With a product set and individual_products
    // off, the page takes the combined branch in the next frame and shows that product alone.
    if (chosen) {
        app.score_filters.product = *chosen;
        app.score_filters.individual_products = false;
    }
}

}  // namespace

// This and the other small functions below give other pages access to drawing code that is local
// to this file.
void draw_big_losses_link(ImU32 colour, const RatingReview& review, float size) {
    big_losses_link(colour, review, size);
}

void draw_review_list(const ThemePalette& palette, std::span<const RatingReview> reviews) {
    review_list(palette, reviews);
}

// Only records what to show; the popup appears once big_losses_window runs with this entry in
// place. The keys are taken by value and moved in, so the caller's list need not live on.
void open_big_losses_window(Date date, std::vector<std::string> keys) {
    widget_memory().insert(losses_id(), BigLossSelection{date, std::move(keys)});
}

bool big_losses_window_open() {
    return widget_memory().find<BigLossSelection>(losses_id()) != nullptr;
}

// For a page that draws the window itself: it must be called every frame while the window is open,
// with app.closed_trades already loaded. Trades missing from scored are still listed, with a dash
// for the return.
void show_big_losses_window(App& app, std::span<const ScoredTrade> scored) {
    big_losses_window(app, scored);
}

// The order matters. Closed trades are loaded before anything reads them, and the filter bar runs
// before the trades are selected, so a changed filter applies in the same frame.
void draw_rating_page(App& app) {
    const ThemePalette& palette = palette_for();
    load_closed_trades(app);
    draw_page_header_row("Rating", "Reviewed at every month end on your last trades", palette, 0,
                         nullptr);
    draw_score_filters(app, true);
    const std::vector<ScoredTrade> trades = score_filtered_trades(app);
    big_losses_window(app, trades);
    // Taken once and passed down, so every card and sentence in this frame agrees on the date even
    // at midnight.
    const Date today = today_local_date();
    // Product cards are shown only while no single product is selected; a chosen product gives the
    // combined view of its trades even with individual_products on.
    if (app.score_filters.individual_products && app.score_filters.product.empty()) {
        draw_product_view(app, palette, trades, today);
    } else {
        draw_combined_view(palette, trades, today);
    }
}

}  // namespace qm
