// The frame update. Sections:
//   1. update check and its outcome
//   2. window brand and launcher refresh
//   3. broker browser
//   4. market data: starts and results
//   5. layout: panels, voucher window, merged-view chooser
//   6. update_app, the steps in order
#include "frame_update.h"

#include <fmt/format.h>
#include <imgui.h>
#include <stb_image_resize.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <tuple>

#include "app_import.h"
#include "app_jobs.h"
#include "builtin_logo.h"
#include "db/vouchers.h"
#include "prices/market_apply.h"
#include "repaint_debug.h"
#include "reports/balances.h"
#include "ui/home_screen.h"
#include "ui/nav_panel.h"
#include "ui/navigation.h"
#include "ui/page_dispatcher.h"
#include "ui/pages/account_wizard.h"
#include "ui/pages/pan_prompt.h"
#include "ui/style.h"
#include "ui/theme.h"
#include "ui/top_bar.h"
#include "ui/voucher_window.h"

namespace qm {

namespace {

// ---- 1. Update check --------------------------------------------------------

constexpr double UPDATE_CHECK_INTERVAL = 43200;  // 12 hours

// Runs in every frame and starts a check when none is in progress and the interval has passed.
// With no earlier check on record it starts one at once.
void start_due_update_check(App& app, FrameContext& ctx) {
    if (!updates_allowed() || app.update_job) return;
    if (app.last_update_check && ctx.repaint.now() - *app.last_update_check < UPDATE_CHECK_INTERVAL)
        return;
    start_update_check(app, ctx.repaint, false);
}

}  // namespace

// Nearly every frame ends at the second line, as there is no outcome yet; the rest runs once for a
// finished check, so the wake-up at the end is asked for once per outcome and not per frame.
void apply_update_outcome(App& app, FrameContext& ctx) {
    std::optional<UpdateOutcome> outcome = poll_job_slot(app.update_job);
    if (!outcome) return;
    if (std::holds_alternative<UpdateUpToDate>(*outcome)) {
        app.update_status = "Up to date";
        app.update_status_is_error = false;
    } else if (auto* failed = std::get_if<UpdateFailed>(&*outcome)) {
        app.update_status = fmt::format("Update not checked: {}", failed->text);
        app.update_status_is_error = true;
    } else if (auto* installed = std::get_if<UpdateInstalled>(&*outcome)) {
        // The program's uninstall entry has to name the version now on disk, although the running
        // program is still the old one until a restart.
        record_installed_version(ctx.services.open_uninstall_entry, installed->info.version);
        app.status_line =
            fmt::format("Version {} is installed — restart to use it", installed->info.version);
        app.installed_update = installed->info;
    }
    // Keeps the schedule alive in a window that stays idle.
    ctx.repaint.request_after(UPDATE_CHECK_INTERVAL, "next update check");
}

// ---- 2. Window brand --------------------------------------------------------

RgbaImage fit_window_icon(const RgbaImage& image) {
    // The result keeps the image's proportions and is not padded to a square; small images are
    // enlarged as well. An empty image comes back as it is.
    constexpr int SIDE = 64;
    if (image.empty() || (image.width == SIDE && image.height == SIDE)) return image;
    // The smaller ratio makes the longer side fit: 200 by 100 has ratios 0.32 and 0.64, and 0.32
    // gives 64 by 32.
    const double scale = std::min(double(SIDE) / image.width, double(SIDE) / image.height);
    RgbaImage fitted;
    // A very flat image would round to no pixels at all: 1000 by 4 scales to a height of 0.256,
    // which is raised to 1.
    fitted.width = std::max(1, static_cast<int>(std::lround(image.width * scale)));
    fitted.height = std::max(1, static_cast<int>(std::lround(image.height * scale)));
    fitted.pixels.resize(static_cast<size_t>(fitted.width) * fitted.height * 4);
    // Four channels with alpha at index 3 and no flags: the resizer weights the colours by alpha,
    // so the hidden colour of transparent pixels does not bleed into the edges. A failed resize
    // gives an empty image, which sends refresh_window_brand to the built-in icon.
    if (!stbir_resize_uint8_generic(image.pixels.data(), image.width, image.height, image.width * 4,
                                    fitted.pixels.data(), fitted.width, fitted.height,
                                    fitted.width * 4, 4, 3, 0, STBIR_EDGE_CLAMP,
                                    STBIR_FILTER_TRIANGLE, STBIR_COLORSPACE_LINEAR, nullptr)) {
        return {};
    }
    return fitted;
}

void start_shortcut_refresh(App& app, FrameContext& ctx) {
    const ShellServices& services = ctx.services;
    // Each service is an optional hook; without one of these three there is nothing to plan from
    // or nobody to run the job, and the refresh is skipped without a message.
    if (!services.program_path || !services.home_folder || !services.start_shortcut_job) return;
    const std::optional<std::filesystem::path> program = services.program_path();
    if (!program) return;
    const std::optional<std::filesystem::path> home = services.home_folder();
    if (!home) return;
    // The plan may decide that nothing needs doing, and then no job is started.
    if (auto job = plan_shortcut_refresh(app.brand.name, app.brand.logo_png, *program, *home)) {
        services.start_shortcut_job(std::move(*job));
    }
}

void refresh_window_brand(App& app, FrameContext& ctx) {
    if (app.pending_brand_image) {
        // Taken out of the app before use, so the image is uploaded at most once; without a window
        // it is dropped.
        RgbaImage image = std::move(*app.pending_brand_image);
        app.pending_brand_image.reset();
        if (ctx.window) {
            // When the upload fails, the logo texture already in use stays.
            if (auto texture = ctx.window->load_texture("brand-logo", image)) {
                app.brand.logo_texture = texture;
            }
        }
    }
    if (!app.title_refresh) return;
    // Cleared before the work, so one request gives one refresh even if a step in it fails.
    app.title_refresh = false;
    if (ctx.window) {
        ctx.window->set_title("KROVE");
        RgbaImage icon = fit_window_icon(decode_png(app.brand.logo_png));
        // Covers both a brand without a logo and logo bytes that do not decode.
        if (icon.empty()) icon = fit_window_icon(load_builtin_window_icon());
        ctx.window->set_icon(icon);
    }
    // Outside the window check on purpose of order: the shortcuts depend on the brand and the
    // services, not on a window being there.
    start_shortcut_refresh(app, ctx);
}

namespace {

// ---- 3. Broker browser ------------------------------------------------------

void run_broker_browser(App& app, FrameContext& ctx) {
    if (app.browser_login_request) {
        // Moved out and reset before the browser opens, so that the request is not acted on again
        // in the next frame.
        BrowserLoginRequest request = std::move(*app.browser_login_request);
        app.browser_login_request.reset();
        open_broker_browser(app, request, ctx.repaint, ctx.services.create_web_view);
    }
    if (app.broker_browser) {
        // Hiding the view hands the keyboard back to this frame's window.
        WindowControl* window = ctx.window;
        // Set anew in each frame because it captures the window pointer of this frame's context;
        // with no window it is cleared and does not keep an old pointer.
        app.broker_browser->focus_main_window =
            window ? std::function<void()>([window] { window->focus(); }) : nullptr;
    }
    if (app.broker_browser && app.book) {
        const std::string pan = app.book->pan;
        const std::string name = app.book->name;
        // The pump runs once per frame while a book is open. It returns true when the book has to
        // be rebuilt, and the rebuild is left until it has returned.
        if (pump_browser_session(*app.broker_browser, *app.book, pan, name)) {
            rebuild_open_book(app);
        }
    }
}

// Step 13: the web view shows only over the Browser page of an open book.
void hide_browser_when_away(App& app) {
    if (!app.broker_browser) return;
    // Checked in each frame instead of at every place that changes the page, so no way of leaving
    // the page needs to remember the view.
    if (app.account_wizard || !app.book || app.page != Page::Browser) {
        hide_browser_view(*app.broker_browser);
    }
}

// ---- 4. Market data starts --------------------------------------------------

void start_corporate_actions_once(App& app, FrameContext& ctx) {
    // An open account wizard only postpones the fetch: the flag is not set until the wizard is
    // gone and a book is open.
    if (!app.book || app.account_wizard || app.auto_corporate_actions_done) return;
    // Set before the start, so a fetch that fails is not started again here in each following
    // frame.
    app.auto_corporate_actions_done = true;
    start_corporate_actions_fetch(app, ctx.repaint, false);
}

void start_prices_once(App& app, FrameContext& ctx) {
    if (app.auto_prices_done || app.account_wizard || !app.book) return;
    // Set whether or not a fetch is due, so the book is asked about it once and not in every
    // frame.
    app.auto_prices_done = true;
    if (prices_fetch_due(*app.book, today_local_date())) start_prices_fetch(app, ctx.repaint);
}

// A list that cannot be read counts as empty. It is used just for the comparison before and after
// a store, so an error here does not stop the update.
std::vector<CorporateAction> corporate_actions_or_none(Book& book) {
    auto actions = load_corporate_actions(book);
    return actions ? std::move(*actions) : std::vector<CorporateAction>{};
}

}  // namespace

// Stores the fetched batches and rebuilds the book only if the stored list changed. The job is
// polled before the book is checked, so a result that arrives with no book open is dropped.
void apply_corporate_actions_result(App& app) {
    std::optional<CorporateActionsMessage> message = poll_job_slot(app.corporate_actions_job);
    if (!message || !app.book) return;
    if (auto* error = std::get_if<std::string>(&*message)) {
        app.status_line = fmt::format("Corporate actions not updated: {}", *error);
        app.status_log.push_back(app.status_line);
        return;
    }
    const auto& batches = std::get<std::vector<CorporateActionBatch>>(*message);
    const Date today = today_local_date();
    // Has to be read before the first batch is stored, as it is one side of the comparison below.
    const std::vector<CorporateAction> before = corporate_actions_or_none(*app.book);
    for (const CorporateActionBatch& batch : batches) {
        if (auto stored = store_corporate_action_batch(*app.book, batch, today); !stored) {
            app.status_line = fmt::format("Corporate actions: {}", stored.error());
            return;
        }
    }
    const std::vector<CorporateAction> after = corporate_actions_or_none(*app.book);
    app.status_log.push_back(
        fmt::format("Corporate actions: {} year(s) fetched from NSE", batches.size()));
    // A fetch usually brings back what is already stored; comparing the lists spares a full
    // rebuild in that case.
    if (same_corporate_actions(before, after)) {
        app.status_line = "Corporate actions: no new splits or bonuses";
        return;
    }
    rebuild_open_book(app);
    // The argument is read after the rebuild, so the line standing then is kept behind the new
    // prefix.
    app.status_line = fmt::format("Corporate actions updated from NSE; {}", app.status_line);
}

// Saves the quotes first and then hands over the settlement prices that came with the same job. A
// failure to save the quotes does not hold back the settlement prices.
void apply_prices_result(App& app) {
    std::optional<PricesJobResult> message = poll_job_slot(app.prices_job);
    if (!message || !app.book) return;
    std::string text;
    // changed stays in scope in the other branches, where it holds the count shown in the text.
    if (auto changed = store_price_quotes(*app.book, message->quotes, today_local_date());
        !changed) {
        text = fmt::format("Prices not saved: {}", changed.error());
    } else if (!message->notes.empty()) {
        text = fmt::format("Prices updated ({}); {}", *changed, fmt::join(message->notes, "; "));
    } else {
        text = fmt::format("Prices updated ({} holdings' ISINs)", *changed);
    }
    app.status_line = text;
    app.status_log.push_back(std::move(text));
    // Cached reports may have been computed with the former prices.
    app.report_cache.reset();
    apply_year_end_prices_result(app, message->fno);
}

// Unlike the two functions above, this one does not check for an open book before passing the
// result on.
void apply_settlement_prices_message(App& app) {
    std::optional<FnoPricesResult> message = poll_job_slot(app.settlement_prices_job);
    if (!message) return;
    const std::vector<std::string> notes = message->notes;
    apply_year_end_prices_result(app, *message);
    // The status line is replaced only when no price came at all: by the notes if there are some,
    // else by the hint to enter prices by hand. With one price or more, the line is left as
    // apply_year_end_prices_result leaves it.
    if (message->prices.empty()) {
        app.status_line = notes.empty() ? std::string(
                                              "NSE had no prices for these contracts; "
                                              "enter them by hand")
                                        : fmt::format("{}", fmt::join(notes, "; "));
    }
}

namespace {

// ---- 5. Layout --------------------------------------------------------------

// A panel's frame: its fill, its stroke and its inner margins in points.
struct PanelStyle {
    ImU32 fill;
    ImU32 stroke = 0;
    float stroke_width = 0;
    ImVec2 margin;  // left and right, top and bottom
};

// The panels lie under the voucher window and the chooser. A click on a panel would normally raise
// it over them, which NoBringToFrontOnFocus prevents, and NoFocusOnAppearing keeps a newly shown
// panel from taking the keyboard.
constexpr ImGuiWindowFlags PANEL_FLAGS =
    ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
    ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoFocusOnAppearing;

// A fixed, undecorated window over the main viewport at pos with size (a
// height of 0 fits the content, no lower than min_height). Returns the
// panel's size in pixels.
template <class Body>
ImVec2 draw_panel(const char* id, ImVec2 pos, ImVec2 size, ImVec2 pivot, float min_height,
                  const PanelStyle& style, Body&& body) {
    // Margins, stroke and min_height are given in points and scaled here; pos and size are already
    // in pixels.
    const float ppp = pixels_per_point();
    // The pivot says which point of the panel pos refers to: (0, 0) is the top left corner, while
    // (0, 1) is the bottom left, so a bar fitted to its content grows upwards.
    ImGui::SetNextWindowPos(pos, ImGuiCond_Always, pivot);
    ImGui::SetNextWindowSize(size, ImGuiCond_Always);
    if (size.y == 0) {
        // Equal minimum and maximum widths hold the width, leaving only the height free to follow
        // the content.
        ImGui::SetNextWindowSizeConstraints(ImVec2(size.x, min_height * ppp),
                                            ImVec2(size.x, FLT_MAX));
    }
    ImGui::PushStyleColor(ImGuiCol_WindowBg, style.fill);
    ImGui::PushStyleColor(ImGuiCol_Border, style.stroke);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding,
                        ImVec2(style.margin.x * ppp, style.margin.y * ppp));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, style.stroke_width * ppp);
    // ImGui's own minimum window size could otherwise make a low bar taller than its content and
    // min_height ask for.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowMinSize, ImVec2(1, 1));
    ImGui::Begin(id, nullptr, PANEL_FLAGS);
    // The panel's stroke is drawn by now; the frames inside keep the
    // theme's border (the central panel has none of its own).
    ImGui::PopStyleColor();
    body();
    // Has to be read between Begin and End, while this window is the current one. For a fitted
    // panel ImGui goes by the content measured in the frame before, so a change in height shows
    // one frame later.
    const ImVec2 drawn = ImGui::GetWindowSize();
    ImGui::End();
    // The counts must match the pushes: four style variables here and the background colour below,
    // the border colour being popped already.
    ImGui::PopStyleVar(4);
    ImGui::PopStyleColor();
    return drawn;
}

// The central panel over the whole work area, or over the rest of it.
template <class Body>
void draw_central(ImVec2 pos, ImVec2 size, const PanelStyle& style, Body&& body) {
    // The id is the same for each kind of central content, so it may be drawn only once per frame;
    // two calls would write into one window.
    draw_panel("central", pos, size, ImVec2(0, 0), 0, style, std::forward<Body>(body));
}

PanelStyle margin_panel(ImU32 fill, float margin) { return {fill, 0, 0, ImVec2(margin, margin)}; }

PanelStyle side_panel(const ThemePalette& palette) {
    return {palette.sidebar, palette.border, 1, ImVec2(12, 16)};
}

constexpr float NAV_WIDTH = 248;

// Needs both a voucher window and an open book, which it dereferences unchecked. The voucher is
// read afresh in each frame, so the window follows changes in the book.
void draw_voucher_window_of(App& app) {
    // Copied, because the drawing below is given the app and the id is still needed after it.
    const int64_t id = *app.voucher_window;
    Book& book = *app.book;
    // Stays empty when the voucher is gone or the query fails; the window is drawn all the same.
    std::optional<VoucherHead> head;
    if (auto row =
            book.db.query_one<std::tuple<std::string, std::string, std::string, std::string>>(
                "SELECT date, vtype, narration, source FROM vouchers WHERE id=?1", id);
        row && *row) {
        auto& [date, vtype, narration, source] = **row;
        head =
            VoucherHead{std::move(date), std::move(vtype), std::move(narration), std::move(source)};
    }
    std::vector<VoucherLineView> lines;
    if (auto read = voucher_lines_for_view(book, id)) lines = std::move(*read);

    bool open = true;
    bool delete_requested = false;
    // Opened over the middle of the window; the user may move it from there.
    ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Appearing,
                            ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSize(ImVec2(700 * pixels_per_point(), 0), ImGuiCond_Appearing);
    // ImGui takes the window's identity from the part after ###, so it keeps its place when
    // another voucher number is shown.
    const std::string title = fmt::format("Voucher #{}###voucher_window", id);
    if (ImGui::Begin(title.c_str(), &open, ImGuiWindowFlags_NoCollapse)) {
        draw_voucher_window(head, lines, app, delete_requested);
    }
    // End belongs to Begin even when Begin returned false for a window whose content is hidden.
    ImGui::End();

    // A deletion is asked twice: the button only raises the question.
    if (delete_requested) app.voucher_delete_asked = id;
    if (!open) {
        // Closing the window also withdraws the question, or it would be left without the voucher
        // it refers to.
        app.voucher_window.reset();
        app.voucher_delete_asked.reset();
        return;
    }
    // Continue only for a question about this very voucher. One raised just above passes, so it
    // appears in the same frame as the click.
    if (app.voucher_delete_asked != id) {
        app.voucher_delete_asked.reset();
        return;
    }
    if (!head) {  // gone meanwhile: nothing is left to delete
        app.voucher_delete_asked.reset();
        return;
    }
    // Called in each frame while the question is up. None means no answer yet and leaves
    // everything as it is, so the question is drawn again in the next frame.
    switch (draw_voucher_delete_question(voucher_delete_question(*head, id, lines))) {
        case DeleteAnswer::Delete:
            delete_window_voucher(app, id);
            break;
        case DeleteAnswer::Keep:
            app.voucher_delete_asked.reset();
            break;
        case DeleteAnswer::None:
            break;
    }
}

}  // namespace

// Keeps a question only while its voucher is still the one shown: asked for voucher 7, it is
// dropped once the window shows 9, is closed, or the book is gone. update_app calls this before
// anything is drawn, so an outdated question cannot be answered.
void drop_stale_delete_question(App& app) {
    if (!app.voucher_window || !app.book || app.voucher_delete_asked != app.voucher_window) {
        app.voucher_delete_asked.reset();
    }
    if (!app.voucher_delete_asked) dismiss_voucher_delete_question();
}

// The window and the question close whether or not the deletion succeeds; a refusal is told in the
// status line.
void delete_window_voucher(App& app, int64_t id) {
    if (app.book) {
        if (auto deleted = delete_manual_voucher(*app.book, id)) {
            app.status_line = "Voucher deleted";
        } else {
            app.status_line = deleted.error();
        }
    }
    app.voucher_window.reset();
    app.voucher_delete_asked.reset();
    // The year being looked at stays selected, also when the voucher was
    // the only thing in it and the year drops out of the book's list.
    std::optional<FinancialYear> selected;
    // The index can be out of range, for instance with an empty list; then there is no year to
    // keep. The year itself is remembered, as the reload can shift the indices.
    if (app.selected_year < app.financial_years.size()) {
        selected = app.financial_years[app.selected_year];
    }
    reload_financial_years(app);
    if (selected && app.book && current_financial_year(app) != *selected) {
        auto& years = app.financial_years;  // newest first
        // Finds the first older year and inserts before it, which keeps the list newest first.
        // With 2025-26 and 2023-24 listed and 2024-25 dropped, the place is before 2023-24 and the
        // selected index becomes 1. When no year is older, the year goes at the end.
        auto at = std::find_if(years.begin(), years.end(), [&](const FinancialYear& year) {
            return year.start < selected->start;
        });
        app.selected_year = static_cast<size_t>(years.insert(at, *selected) - years.begin());
    }
}

namespace {

void draw_merged_view_chooser(App& app) {
    if (!app.pending_merged_page) return;
    // Only a merged view has members to choose from; if another book was opened in the meantime,
    // the request has lost its meaning.
    if (!app.book || app.book->merged_sources.empty()) {
        app.pending_merged_page.reset();
        return;
    }
    // Copied, since the request is reset before the page is finally entered.
    const Page pending = *app.pending_merged_page;
    const std::vector<BookListEntry> members = app.book->merged_sources;
    const ImGuiViewport& viewport = *ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(viewport.GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    // At least 480 points wide; beyond that the window sizes itself to the list of members.
    ImGui::SetNextWindowSizeConstraints(ImVec2(480 * pixels_per_point(), 0),
                                        ImVec2(FLT_MAX, FLT_MAX));
    bool open = true;
    std::optional<std::filesystem::path> chosen;
    // The title may be empty; the id after ### keeps the window the same.
    const std::string title = fmt::format("{}###merged_view_chooser", nav_label_for(pending));
    if (ImGui::Begin(title.c_str(), &open,
                     ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoResize |
                         ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_AlwaysAutoResize |
                         ImGuiWindowFlags_NoSavedSettings)) {
        draw_merged_view_pan_chooser(members, chosen);
    }
    ImGui::End();

    // Closing the chooser gives up the request, and the merged view stays on its present page.
    if (!open) app.pending_merged_page.reset();
    if (!chosen) return;
    app.pending_merged_page.reset();
    // Opened before the present book is given up, so a failure leaves the merged view in place
    // with the error in the status line.
    auto opened = open_book(*chosen);
    if (!opened) {
        app.status_line = opened.error();
        return;
    }
    adopt_opened_book(app, std::move(*opened));
    // A member without PAN waits in the prompt: its page is not entered.
    if (app.book && app.book->merged_sources.empty() && app.book->path == *chosen) {
        app.page = pending;
        // The cached report belongs to the page and book shown before.
        app.report_cache.reset();
    }
}

// Picks one of three layouts: the account wizard alone, the home screen without a book, or the
// book with its bars and page. The wizard is tested first and therefore covers an open book too.
void lay_out_window(App& app, FrameContext& ctx, const ThemePalette& palette) {
    const ImGuiViewport& viewport = *ImGui::GetMainViewport();
    const ImVec2 origin = viewport.WorkPos;
    const ImVec2 area = viewport.WorkSize;
    const float nav_width = NAV_WIDTH * pixels_per_point();

    if (app.account_wizard) {
        draw_central(origin, area, margin_panel(palette.background, 32),
                     [&] { show_account_wizard(app); });
        return;
    }
    if (!app.book) {
        draw_panel("home_nav", origin, ImVec2(nav_width, area.y), ImVec2(0, 0), 0,
                   side_panel(palette), [&] { draw_home_nav(app, ctx.window); });
        draw_central(ImVec2(origin.x + nav_width, origin.y), ImVec2(area.x - nav_width, area.y),
                     margin_panel(palette.background, 32), [&] { draw_home_panel(app, ctx); });
        return;
    }

    draw_panel("nav", origin, ImVec2(nav_width, area.y), ImVec2(0, 0), 0, side_panel(palette),
               [&] { draw_nav_panel(app, ctx.window); });
    const float left = origin.x + nav_width;
    const float width = area.x - nav_width;
    const PanelStyle top_style{palette.surface, palette.border, 1, ImVec2(20, 10)};
    // Height 0 fits the bar to its content. The size returned by this and the status bar tells how
    // much is left for the page, so both have to be drawn before it.
    const ImVec2 top = draw_panel("top", ImVec2(left, origin.y), ImVec2(width, 0), ImVec2(0, 0), 20,
                                  top_style, [&] { draw_top_bar(app); });
    const PanelStyle status_style{palette.surface, palette.border, 1, ImVec2(20, 4)};
    const std::string status_line = app.status_line;
    // Placed by its bottom left corner on the lower edge of the work area.
    const ImVec2 status = draw_panel(
        "status", ImVec2(left, origin.y + area.y), ImVec2(width, 0), ImVec2(0, 1), 20, status_style,
        [&] { draw_status_bar(app, status_line, palette.muted, palette.accent); });
    // The bars may have closed the book: the home screen comes next frame.
    if (!app.book) return;

    const PanelStyle central_style{palette.background, 0, 0, ImVec2(28, 20)};
    // With an area 800 high, a top bar of 48 and a status bar of 28, the page gets 724. The lower
    // limit of 1 matters in a very small window: a height of 0 would mean fit to content in
    // draw_panel, and a negative one is no size.
    draw_central(ImVec2(left, origin.y + top.y),
                 ImVec2(width, std::max(1.0f, area.y - top.y - status.y)), central_style,
                 [&] { draw_current_page(app, ctx); });

    // The book is checked again because the page just drawn may have closed it.
    if (app.voucher_window && app.book) draw_voucher_window_of(app);
    // Comes last because a choice replaces the open book, and nothing drawn after it in this frame
    // could still rely on the former one.
    draw_merged_view_chooser(app);
}

}  // namespace

// ---- 6. The frame -----------------------------------------------------------

void update_app(App& app, FrameContext& ctx) {
    // Before anything is drawn: the look applies to the whole frame.
    sync_theme(app.theme, ctx.desktop);
    drop_stale_delete_question(app);
    // The palette of the look in force, for the panels.
    const ThemePalette& palette = palette_for();
    // Steps 1 to 5 come before the prompt's early return, so update checks and backup jobs go on
    // while the prompt waits.
    run_repaint_diagnostics(app, ctx);   // 1
    start_due_update_check(app, ctx);    // 2
    apply_update_outcome(app, ctx);      // 3
    refresh_window_brand(app, ctx);      // 4
    poll_backup_jobs(app, ctx.repaint);  // 5
    if (app.pan_prompt) {                // 6: the prompt suspends the rest
        const ImGuiViewport& viewport = *ImGui::GetMainViewport();
        draw_central(viewport.WorkPos, viewport.WorkSize, margin_panel(palette.background, 32),
                     [&] { show_pan_prompt(app); });
        return;
    }
    run_broker_browser(app, ctx);            // 7
    start_corporate_actions_once(app, ctx);  // 8
    // Corporate actions are applied before prices, so a rebuild they cause is done when the new
    // quotes are stored.
    apply_corporate_actions_result(app);     // 9
    start_prices_once(app, ctx);             // 10
    apply_prices_result(app);                // 11
    apply_settlement_prices_message(app);    // 12
    run_files_in_hand(app, ctx);             // 12b: before the pages take dialog answers
    // Follows the browser step and precedes the layout, so a page change made while drawing hides
    // the view in the next frame.
    hide_browser_when_away(app);             // 13
    lay_out_window(app, ctx, palette);       // 14
}

}  // namespace qm
