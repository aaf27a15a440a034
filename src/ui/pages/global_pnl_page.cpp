/*
 * Draws a profit page in one pass each frame: sums of the books as on today, a row of summary
 * cards, a running chart with its filters, and a window for typing prices. The drawing functions
 * do not start fetches or save; they set flags in a PageRequests made anew for the frame, and
 * draw_global_pnl_page acts on them once the widgets concerned are drawn. What must outlast a
 * frame is kept in the App, such as the typed price rows, whose presence also means that the
 * window is open. Widths and heights that are known only after drawing are kept in the animation
 * memory and used one frame later.
 */
#include "ui/pages/global_pnl_page.h"

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <cctype>
#include <cmath>

#include "anim/anim.h"
#include "app_jobs.h"
#include "platform/gui/widget_memory.h"
#include "reports/balances.h"
#include "text/text.h"
#include "ui/card.h"
#include "ui/controls.h"
#include "ui/draw_layers.h"
#include "ui/fonts.h"
#include "ui/item_log.h"
#include "ui/manual_prices.h"
#include "ui/page_dispatcher.h"
#include "ui/pages/dashboard_page.h"
#include "ui/pages/pnl_run_card.h"
#include "ui/style.h"
#include "ui/theme.h"

namespace qm {

// Contents:
//   1. pure pieces
//   2. text helpers
//   3. the balances card
//   4. the summary cards
//   5. the Current prices window
//   6. the page

// ---- 1. Pure pieces -----------------------------------------------------------

std::string global_pnl_subtitle(const App& app) {
    // Guards the back() and front() below, which are undefined on an empty list.
    if (app.financial_years.empty()) return "Since the books began";
    // The last element gives the start of the range and the first its end, so financial_years has
    // to be ordered newest first. In the other order the range would read backwards.
    return fmt::format(
        "Since the books began  \u00B7  {} to {}",
        financial_year_label(static_cast<int>(app.financial_years.back().start.year())),
        financial_year_label(static_cast<int>(app.financial_years.front().start.year())));
}

std::optional<std::string> net_invested_percentage(Paise gain, Paise net_invested, float progress) {
    // Once as much or more has been taken out than was put in, a percentage has no meaning: zero
    // would divide by zero and a negative base would flip the sign.
    if (net_invested <= 0) return std::nullopt;
    // The gain becomes a double before it is multiplied, so no integer product can overflow and
    // the division keeps its fraction.
    const double percentage =
        static_cast<double>(gain) * 100 / static_cast<double>(net_invested) * progress;
    return fmt::format("   {:.2f}% of net invested", percentage);
}

// The order of the parts matters: draw_holdings_note draws the first as plain text and joins the
// others into the link. With 10 holdings, 7 priced and 2 of those by hand, the parts are "5 at
// market", "2 at a price you entered" and "3 at cost (no price)".
std::vector<std::string> holdings_note_parts(const BalancesAsOn& balances) {
    // Prices entered by hand are counted among the priced ones and are taken off here. The min
    // keeps the unsigned subtraction from wrapping to a huge number should the manual count be the
    // larger.
    const size_t at_market =
        balances.priced_count - std::min(balances.manual_count, balances.priced_count);
    std::vector<std::string> parts = {fmt::format("{} at market", at_market)};
    if (balances.manual_count != 0) {
        parts.push_back(fmt::format("{} at a price you entered", balances.manual_count));
    }
    // Clamped for the same reason: more prices than holdings gives 0 and no part, not a wrapped
    // count.
    const size_t at_cost =
        balances.holdings_count - std::min(balances.priced_count, balances.holdings_count);
    if (at_cost != 0) parts.push_back(fmt::format("{} at cost (no price)", at_cost));
    return parts;
}

// Needs the rows still in the App, so the page calls this before it resets them. Without a book or
// rows it leaves the status line and the cache alone.
void save_manual_prices(App& app, Date today) {
    if (!app.book || !app.manual_price_rows) return;
    const ManualPriceSave save = write_manual_prices(*app.book, *app.manual_price_rows, today);
    app.status_line = manual_price_status(save);
    // Cached reports may have been worked out with the prices from before the save, so they are
    // dropped to be built again when next asked for.
    app.report_cache.reset();
}

namespace {

// ---- 2. Text helpers ----------------------------------------------------------

float text_width(FontFamily family, float size, std::string_view text) {
    // CalcTextSizeA wants pixels, hence the scaling from points. FLT_MAX and 0 switch off the
    // width limit and wrapping, and the end pointer is passed because a string_view need not end
    // in a null character.
    return family_font(family, size)
        ->CalcTextSizeA(size * pixels_per_point(), FLT_MAX, 0, text.data(),
                        text.data() + text.size())
        .x;
}

// Zero is neither gain nor loss and keeps the ordinary text colour.
ImU32 signed_colour(const ThemePalette& palette, Paise amount) {
    if (amount < 0) return palette.bad;
    if (amount > 0) return palette.good;
    return palette.text;
}

std::string rupees(Paise amount) { return fmt::format("\u20B9 {}", format_inr(amount)); }

// Works byte by byte, so it is meant for plain ASCII labels. The cast to unsigned char is needed
// because toupper is undefined for the negative values a char may hold.
std::string upper_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// What the widgets of one page draw asked for.
struct PageRequests {
    bool refresh = false;
    bool price_window = false;
    bool save = false;
    bool cancel = false;
    // Starts true in each frame because ImGui::Begin only ever writes false here, when the
    // window's close button is clicked.
    bool window_open = true;
    // Set by the first row whose text is not a price. It is shown under the list and disables
    // Save, and it goes away by itself once the text is corrected, as the next frame starts
    // without it.
    std::optional<std::string> price_error;
};

// Draws `body` as a group whose right edge is the right edge given, using
// the width it had last frame (kept under id).
void right_aligned_group(const char* id, float right_edge, float y,
                         const std::function<void()>& body) {
    AnimContext anim = ui_anim_context();
    // In the first frame the width is 0, so the group starts at the right edge and runs past it;
    // from the next frame on it is placed by what was measured. With the edge at 1000 and a width
    // of 240 it starts at 760. A change of content, such as a spinner in place of a button, is
    // likewise off for one frame.
    float& width = anim.memory->get_or_insert<float>(ImGui::GetID(id), 0.0f);
    ImGui::SetCursorScreenPos(ImVec2(right_edge - width, y));
    // The group makes the body one item, so the size read at the end covers all of it. Callers
    // rely on that too and read the item's rectangle after the call.
    ImGui::BeginGroup();
    // Measured unwrapped: a width taken from wrapped text would never grow.
    ImGui::PushTextWrapPos(-1.0f);
    body();
    ImGui::PopTextWrapPos();
    ImGui::EndGroup();
    width = ImGui::GetItemRectSize().x;
}

// ---- 3. Balances card ---------------------------------------------------------

struct BalanceRow {
    const char* label;
    std::string note;
    Paise amount;
    bool total;
};

// The gain is all that is held now less the net money put in. With 10,00,000 put in, 2,00,000
// taken out, holdings of 7,00,000, cash of 1,50,000 and 50,000 other, it is 9,00,000 - 8,00,000 =
// 1,00,000, or 12.50% of net invested.
void draw_global_pnl_gain(const BalancesAsOn& balances, const ThemePalette& palette,
                          AnimContext& anim) {
    const Paise net_invested = balances.capital - balances.drawings;
    const Paise value = balances.holdings_value + balances.cash_with_brokers + balances.other;
    const Paise gain = value - net_invested;
    const float p = page_entry_progress(anim, 0, 0.75f);
    // The colour follows the final gain, not the figure being counted up, so it does not change
    // during the animation.
    styled_text(rupees(counted_amount(gain, p)), FontFamily::Semibold, 30,
                signed_colour(palette, gain));
    // Progress is capped at 1 here, so an entrance that overshoots cannot show a percentage above
    // the final one.
    if (auto percentage = net_invested_percentage(gain, net_invested, std::min(p, 1.0f))) {
        // Read before the percentage is drawn, since the next item replaces the rectangle that
        // GetItemRectMax reports.
        const float gain_bottom = ImGui::GetItemRectMax().y;
        ImGui::SameLine(0, 0);
        // Bottoms aligned with the gain's figure, near its baseline.
        ScopedFont font(FontFamily::Proportional, 14);
        // GetTextLineHeight measures the current font, so the smaller font has to be pushed before
        // this position is worked out.
        ImGui::SetCursorScreenPos(
            ImVec2(ImGui::GetCursorScreenPos().x,
                   gain_bottom - ImGui::GetTextLineHeight() - 4 * pixels_per_point()));
        styled_text(*percentage, FontFamily::Proportional, 14, palette.muted);
    }
}

// True when the link was clicked.
bool draw_holdings_note(const BalancesAsOn& balances, bool merged, const ThemePalette& palette) {
    bool clicked = false;
    const std::vector<std::string> parts = holdings_note_parts(balances);
    ScopedFont font(FontFamily::Proportional, 12);
    // With no horizontal spacing, the separately drawn pieces read as one sentence. The vertical
    // spacing stays as it was.
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, ImGui::GetStyle().ItemSpacing.y));
    // Joins the parts from the given index on: join(0) is the whole note, join(1) only what the
    // link covers.
    const auto join = [&](size_t from) {
        std::string text;
        for (size_t i = from; i < parts.size(); ++i) {
            if (i > from) text += ", ";
            text += parts[i];
        }
        return text;
    };
    // The link appears only if some holding is priced by hand or held at cost, and not in a merged
    // view, where the same words are drawn as plain text.
    if (!merged && parts.size() > 1) {
        styled_text(parts[0], FontFamily::Proportional, 12, palette.muted);
        ImGui::SameLine();
        styled_text(", ", FontFamily::Proportional, 12, palette.muted);
        ImGui::SameLine();
        clicked = text_link(join(1));
        // Asks about the last item drawn, so it has to follow the link directly.
        if (ImGui::IsItemHovered()) {
            ImGui::SetTooltip("Enter today's price for holdings NSE / AMFI do not quote");
        }
    } else {
        styled_text(join(0), FontFamily::Proportional, 12, palette.muted);
    }
    ImGui::SameLine();
    styled_text(fmt::format("; cost {}", rupees(balances.holdings_cost)), FontFamily::Proportional,
                12, palette.muted);
    ImGui::PopStyleVar();
    return clicked;
}

// Repeats the sums of draw_global_pnl_gain, and the two must stay in step: the gain above the
// table is its "Value today" less its "Net invested".
void draw_balances_rows(const BalancesAsOn& balances, bool merged, const ThemePalette& palette,
                        PageRequests& requests) {
    const Paise net_invested = balances.capital - balances.drawings;
    const Paise value = balances.holdings_value + balances.cash_with_brokers + balances.other;
    // Drawings are negated so that the column adds up as it is read: the first two rows make "Net
    // invested", and the three after it make "Value today".
    const BalanceRow rows[] = {
        {"Money put in", "funds added, opening balances, IPOs / mutual funds paid from the bank",
         balances.capital, false},
        {"Less: taken out", "payouts to the bank, redemptions paid to it", -balances.drawings,
         false},
        {"Net invested", "", net_invested, true},
        {"Broker balances", "cash with all brokers", balances.cash_with_brokers, false},
        {"Holdings", "", balances.holdings_value, false},
        {"Open positions & other", "F&O positions less MTM received, application money, suspense",
         balances.other, false},
        {"Value today", "", value, true},
    };
    const float ppp = pixels_per_point();
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(9 * ppp, 2 * ppp));
    // EndTable may be called only when BeginTable returned true, while the style variable is
    // popped in either case.
    if (ImGui::BeginTable("global_pnl", 3, ImGuiTableFlags_SizingFixedFit)) {
        for (const BalanceRow& row : rows) {
            const FontFamily family = row.total ? FontFamily::Semibold : FontFamily::Proportional;
            ImGui::TableNextRow();
            ImGui::TableNextColumn();
            styled_text(row.label, family, 14, palette.text);
            ImGui::TableNextColumn();
            // Amounts right-aligned in their column.
            const std::string amount = rupees(row.amount);
            // Moves the amount right by what it leaves free of 130 points: at one pixel per point,
            // a text 90 wide moves by 40. An amount wider than that starts at the left of its cell
            // instead of being pushed out of it.
            ImGui::SetCursorPosX(ImGui::GetCursorPosX() +
                                 std::max(0.0f, 130 * ppp - text_width(family, 14, amount)));
            styled_text(amount, family, 14, palette.text);
            ImGui::TableNextColumn();
            // The row is recognised by its label, so renaming the label in the table above would
            // silently lose the note and its link.
            if (std::string_view(row.label) == "Holdings") {
                if (draw_holdings_note(balances, merged, palette)) requests.price_window = true;
            } else if (!row.note.empty()) {
                styled_text(row.note, FontFamily::Proportional, 12, palette.muted);
            }
        }
        ImGui::EndTable();
    }
    ImGui::PopStyleVar();
}

// Expects an open book, which the page checks before anything is drawn.
void draw_balances_card(App& app, const BalancesAsOn& balances, AnimContext& anim,
                        PageRequests& requests) {
    const ThemePalette& palette = palette_for();
    const bool merged = !app.book->merged_sources.empty();
    draw_card(
        "global_pnl_balances", staggered_block_progress(anim),
        [&](float inner) {
            // Kept so that the block on the right can start at the same height after the left one
            // has moved the cursor down.
            const ImVec2 top = ImGui::GetCursorScreenPos();
            ImGui::BeginGroup();
            styled_text("GLOBAL P&L  \u00B7  SINCE THE BOOKS BEGAN", FontFamily::Semibold, 11,
                        palette.muted);
            draw_global_pnl_gain(balances, palette, anim);
            ImGui::EndGroup();
            const float left_bottom = ImGui::GetItemRectMax().y;
            right_aligned_group("global_pnl_refresh", top.x + inner, top.y, [&] {
                // A merged view is read-only: no prices are fetched for it.
                if (!merged && app.prices_job.has_value()) {
                    draw_spinner(16);
                    ImGui::SameLine(0, 10 * pixels_per_point());
                } else if (!merged) {
                    if (press_button("Refresh prices")) requests.refresh = true;
                    ImGui::SameLine(0, 10 * pixels_per_point());
                }
                // The oldest price sets the date shown, so no price used is older than the label
                // says.
                const std::string as_of =
                    balances.oldest_price_date
                        ? fmt::format("Prices as of {}",
                                      format_date(*balances.oldest_price_date, "%d %b %Y"))
                        : std::string("No prices yet");
                // Measured before the smaller font is pushed, so it is the height of the button
                // beside the text. A frame of 24 and a text line of 14 move the text down by 5 to
                // centre it.
                const float line = ImGui::GetFrameHeight();
                ScopedFont font(FontFamily::Proportional, 12.5f);
                ImGui::SetCursorPosY(ImGui::GetCursorPosY() +
                                     std::max(0.0f, (line - ImGui::GetTextLineHeight()) / 2));
                styled_text(as_of, FontFamily::Proportional, 12.5f, palette.muted);
            });
            const float right_bottom = ImGui::GetItemRectMax().y;
            // The two blocks stand side by side, so the table starts under the lower of them, back
            // at the card's left edge.
            ImGui::SetCursorScreenPos(ImVec2(top.x, std::max(left_bottom, right_bottom)));
            vertical_gap(8);
            draw_balances_rows(balances, merged, palette, requests);
        },
        0, 18);
}

// ---- 4. Summary cards ---------------------------------------------------------

void draw_pnl_summary_cards(const std::vector<PnlSummaryRow>& rows, AnimContext& anim) {
    const ThemePalette& palette = palette_for();
    const float ppp = pixels_per_point();
    const float available = ImGui::GetContentRegionAvail().x / ppp;
    // Five cards and the four gaps of 14 points between them (56) fill the width: 1056 points give
    // 200 a card. At 700 the share would be 128.8, so 150 applies; four cards then take 642 and
    // the fifth goes to a second row.
    const float width = std::max((available - 56) / 5, 150.0f);
    const float count_up = page_entry_progress(anim, 0.15f, 0.75f);
    // The cards of a row are as high as the tallest was last frame, so that
    // a note of two lines does not leave its card sticking out.
    float& tallest = anim.memory->get_or_insert<float>(ImGui::GetID("pnl_summary_height"), 0.0f);
    // Copied before the reset, so that all cards of this frame get the same minimum while the
    // tallest is measured again.
    const float min_height = tallest;
    tallest = 0;
    const float row_left = ImGui::GetCursorScreenPos().x;
    const float row_right = row_left + available * ppp;
    float x = row_left;
    for (size_t i = 0; i < rows.size(); ++i) {
        if (i > 0) {
            // x is the right edge of the previous card. The half pixel absorbs rounding, without
            // which a row that fits exactly could drop its last card to the next line.
            if (x + 14 * ppp + width * ppp <= row_right + 0.5f) {
                ImGui::SameLine(0, 14 * ppp);
                x += 14 * ppp;
            } else {
                vertical_gap(14);
                x = row_left;
            }
        }
        const PnlSummaryRow& row = rows[i];
        draw_card(
            row.label.c_str(), staggered_block_progress(anim),
            [&](float) {
                ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing,
                                    ImVec2(ImGui::GetStyle().ItemSpacing.x, 2 * ppp));
                styled_text(upper_ascii(row.label), FontFamily::Semibold, 11, palette.muted);
                styled_text(rupees(counted_amount(row.amount, count_up)), FontFamily::Semibold, 21,
                            signed_colour(palette, row.amount));
                styled_text(row.note, FontFamily::Proportional, 11.5f, palette.muted);
                ImGui::PopStyleVar();
            },
            min_height, 16, width, 12);
        // The card just drawn is the last item. Its size is in pixels and is turned back into
        // points, the unit in which the minimum height is passed.
        tallest = std::max(tallest, ImGui::GetItemRectSize().y / ppp);
        x += width * ppp;
    }
}

// ---- 5. Current prices window -------------------------------------------------

void draw_price_holding_cell(const ManualPriceRow& row, const ThemePalette& palette) {
    styled_text(row.symbol, FontFamily::Proportional, 14.5f, palette.text);
    // The key is added only where it tells more than the symbol, so the same text is not shown
    // twice.
    if (row.key != row.symbol) styled_text(row.key, FontFamily::Proportional, 12, palette.muted);
}

// Evaluates the typed text again in each frame, so the value, its colour and the error follow the
// typing without a separate validation step.
void draw_price_value_cell(const ManualPriceRow& row, const ThemePalette& palette,
                           PageRequests& requests) {
    const ManualPriceValue value = manual_price_value(row);
    switch (value.kind) {
        case ManualPriceValue::Kind::Empty:
            styled_text("at cost", FontFamily::Proportional, 14, palette.muted);
            break;
        case ManualPriceValue::Kind::Valid: {
            // Compares the worth of the whole holding with its whole cost, not prices per unit: a
            // holding that cost 1,00,000 and is now worth 95,000 takes the bad colour.
            const ImU32 colour = value.value < row.cost    ? palette.bad
                                 : value.value == row.cost ? palette.text
                                                           : palette.good;
            styled_text(rupees(value.value), FontFamily::Proportional, 14, colour);
            break;
        }
        case ManualPriceValue::Kind::Invalid:
            styled_text("?", FontFamily::Proportional, 14, palette.bad);
            // Only the first invalid row is reported; later ones show just their "?" until it is
            // corrected.
            if (!requests.price_error) {
                requests.price_error =
                    fmt::format("{}: '{}' is not a price", row.symbol, trim(row.text));
            }
            break;
    }
}

void draw_price_entry_rows(std::vector<ManualPriceRow>& rows, const ThemePalette& palette,
                           PageRequests& requests) {
    const float ppp = pixels_per_point();
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(14 * ppp, 7 * ppp));
    if (ImGui::BeginTable("price_edit", 5, ImGuiTableFlags_SizingFixedFit)) {
        // Only the first column gets a fixed width; the other four fit their contents.
        ImGui::TableSetupColumn("Holding", ImGuiTableColumnFlags_WidthFixed, 170 * ppp);
        ImGui::TableNextRow();
        for (const char* heading : {"Holding", "Qty", "Cost", "Price", "Value"}) {
            ImGui::TableNextColumn();
            styled_text(heading, FontFamily::Semibold, 13.5f, palette.muted);
        }
        for (size_t i = 0; i < rows.size(); ++i) {
            ManualPriceRow& row = rows[i];
            // The index keeps the widget ids of the rows apart even if two rows should have the
            // same key.
            ImGui::PushID(static_cast<int>(i));
            ImGui::TableNextRow();
            ImGui::TableNextColumn();
            draw_price_holding_cell(row, palette);
            ImGui::TableNextColumn();
            styled_text(format_scaled_qty(row.qty, row.qty_scale), FontFamily::Proportional, 14,
                        palette.text);
            ImGui::TableNextColumn();
            styled_text(rupees(row.cost), FontFamily::Proportional, 14, palette.text);
            ImGui::TableNextColumn();
            const std::string hint = average_cost_hint(row);
            const std::string id = fmt::format("price {}", row.key);
            text_field(id.c_str(), row.text, hint.c_str(), 150);
            ImGui::TableNextColumn();
            // Drawn after the text field of the same row, so it judges the text as edited in this
            // frame.
            draw_price_value_cell(row, palette, requests);
            ImGui::PopID();
        }
        ImGui::EndTable();
    }
    ImGui::PopStyleVar();
}

void draw_price_entry_card(std::vector<ManualPriceRow>& rows, float list_height,
                           PageRequests& requests) {
    const ThemePalette& palette = palette_for();
    const float ppp = pixels_per_point();
    // An item with width but no height: it holds the auto-sizing window open to at least 720
    // points, however short the texts and the list are.
    ImGui::Dummy(ImVec2(720 * ppp, 0));
    styled_text(
        "No NSE close or AMFI NAV for these. Enter today's price per unit; leave blank to "
        "value at cost.",
        FontFamily::Proportional, 13.5f, palette.muted);
    vertical_gap(14);
    if (rows.empty()) {
        styled_text("Every holding has a market price.", FontFamily::Proportional, 14,
                    palette.text);
    } else {
        // The height is given: an auto-resizing window cannot measure a
        // child that fills the space left.
        ImGui::BeginChild("price_edit_scroll", ImVec2(0, list_height), false);
        draw_price_entry_rows(rows, palette, requests);
        ImGui::EndChild();
    }
    // Has to come after the list, whose rows set the error while they are drawn.
    if (requests.price_error) {
        styled_text(*requests.price_error, FontFamily::Proportional, 13.5f, palette.bad);
    }
    vertical_gap(14);
    // Save stays off while a row cannot be read or there is nothing to store, so a save is
    // requested only with rows that passed the check in this frame. Cancel lies outside the
    // disabled part and works at any time.
    ImGui::BeginDisabled(requests.price_error.has_value() || rows.empty());
    if (primary_button("Save")) requests.save = true;
    ImGui::EndDisabled();
    ImGui::SameLine(0, 10 * ppp);
    if (press_button("Cancel")) requests.cancel = true;
}

// The caller makes sure that manual_price_rows is set; it is dereferenced here without a test.
void draw_current_prices_window(App& app, PageRequests& requests) {
    const float ppp = pixels_per_point();
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    // Centred only when it appears, so the user can then move it. The pivot of 0.5 puts the
    // window's middle, not its corner, at the centre.
    ImGui::SetNextWindowPos(viewport->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
    // The list scrolls inside at most 520 points.
    const size_t count = app.manual_price_rows->size();
    // Allows 40 points for the heading and 56 for each row: 5 rows give 320 and 8 give 488, while
    // 9 would need 544 and are cut to 520, where the list begins to scroll.
    const float list_height = std::min(520 * ppp, (40 + 56 * static_cast<float>(count)) * ppp);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(20 * ppp, 18 * ppp));
    if (ImGui::Begin("Current prices", &requests.window_open,
                     ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoCollapse |
                         ImGuiWindowFlags_NoSavedSettings)) {
        log_item("Current prices");
        draw_price_entry_card(*app.manual_price_rows, list_height, requests);
    }
    // ImGui wants End after every Begin, even one that returned false because the window is
    // collapsed or clipped.
    ImGui::End();
    ImGui::PopStyleVar();
}

}  // namespace
// ---- 6. Page ------------------------------------------------------------------

void draw_global_pnl_page(App& app, const RepaintHandle& repaint, float stretch,
                          const PricesFetchStarter& start_fetch) {
    if (!app.book) return;
    Book& book = *app.book;
    const ThemePalette& palette = palette_for();
    // Taken once, so that the balances, the price rows and the saved prices share one date even if
    // midnight passes during the frame.
    const Date today = today_local_date();
    AnimContext anim = ui_anim_context();
    PageRequests requests;

    // Comes before app.global_pnl is tested below, which decides between the summary cards and the
    // empty note.
    load_global_pnl(app);

    // The mark has to precede the first shape, as the shift at the end moves what was drawn after
    // it.
    const ShapeMark mark = mark_shapes(ImGui::GetWindowDrawList());
    draw_page_header_row("Global P&L", global_pnl_subtitle(app), palette, 0, {});

    // If this fails, only the balances card is left out; the rest of the page is still drawn, and
    // the summary rows are handed the failed result as it is.
    const Result<BalancesAsOn> balances = balances_as_on(book, today);
    if (balances) draw_balances_card(app, *balances, anim, requests);
    // An empty std::function would throw when called, hence the second test.
    if (requests.refresh && start_fetch) start_fetch(app, repaint);
    // Builds the rows before the test below, so the window opens in the frame of the click.
    // Clicking the link while it is open replaces the rows, and with them any text not yet saved.
    if (requests.price_window) app.manual_price_rows = build_manual_price_rows(book, today);

    if (app.manual_price_rows) {
        draw_current_prices_window(app, requests);
        // Saving comes before the reset, because it reads the rows that the reset destroys.
        if (requests.save) save_manual_prices(app, today);
        // Save, Cancel and the close button all end the window the same way; after the last two
        // the typed text is discarded.
        if (requests.save || requests.cancel || !requests.window_open) {
            app.manual_price_rows.reset();
        }
    }

    if (!app.global_pnl) {
        vertical_gap(14);
        styled_text("No profit and loss entries yet.", FontFamily::Proportional, 14, palette.muted);
    } else {
        vertical_gap(14);
        draw_pnl_summary_cards(pnl_summary_rows(*app.global_pnl, balances), anim);
        vertical_gap(14);
        // The filter strings are moved into the view and moved back after drawing. In between, the
        // App's own are in a moved-from state, so nothing there may read them, and an early return
        // would lose the filters.
        PnlRunView view{app.pnl_view_chart,
                        app.pnl_run_zoom,
                        app.pnl_run_granularity,
                        std::move(app.pnl_filter_segment),
                        std::move(app.pnl_filter_broker),
                        std::move(app.pnl_filter_fy)};
        draw_pnl_run_card(staggered_block_progress(anim), palette, *app.global_pnl,
                          app.financial_years, today, view);
        // Brings back what the user changed in the card, so that the next frame starts from it.
        app.pnl_view_chart = view.chart;
        app.pnl_run_zoom = view.zoom;
        app.pnl_run_granularity = view.granularity;
        app.pnl_filter_segment = std::move(view.segment);
        app.pnl_filter_broker = std::move(view.broker);
        app.pnl_filter_fy = std::move(view.fy);
        vertical_gap(8);
        // A wrap position of 0 wraps the long note at the right edge of the content area.
        ImGui::PushTextWrapPos(0);
        styled_text(
            "Gross profit is the trading result: capital gains and business income (intraday, "
            "F&O, commodity). Delivery gains already include the charges in their cost and "
            "proceeds. Charges are the trading expenses: brokerage and other note charges, STT "
            "/ CTT, DP and call & trade charges. Other is other income less indirect expenses "
            "(dividends, broker credits, AMC, interest). Net profit is the books' profit; with "
            "holdings at today's value it is the Global P&L.",
            FontFamily::Proportional, 12, palette.muted);
        ImGui::PopTextWrapPos();
    }

    // Runs last so that it catches all shapes added since the mark. The stretch is in points and
    // the shapes are in pixels.
    if (stretch != 0) translate_shapes_since(mark, ImVec2(0, stretch * pixels_per_point()));
}

// The form for callers that have no fetch of their own to pass: it hands on start_prices_fetch.
void draw_global_pnl_page(App& app, const RepaintHandle& repaint, float stretch) {
    draw_global_pnl_page(app, repaint, stretch, start_prices_fetch);
}

}  // namespace qm
