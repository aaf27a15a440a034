/*
 * Starts market-data fetches on detached worker threads, reloads and scores closed trades, stores
 * fetched settlement prices and opens the broker browser. The fetch starters plan on the calling
 * thread, make a channel, hand its sender to the worker and fill the App's slot with the receiver
 * once the thread has started. Trades go from load_closed_trades to score_filtered_trades through
 * stamps kept in the App, so the load has to run first for a changed book to show. The browser is
 * built complete before the App is touched, so a failure leaves the open one in place.
 */
#include "app_jobs.h"

#include <fmt/format.h>

#include <system_error>
#include <thread>

#include "browser/browser_handlers.h"
#include "corporate/nse_corporate_actions.h"
#include "db/book_files.h"
#include "db/broker_registry.h"
#include "money/pan.h"
#include "prices/market_apply.h"
#include "score/closed_trades.h"
#include "score/trade_scoring.h"

namespace qm {

namespace {

bool open_ordinary_book(const App& app) { return app.book && app.book->merged_sources.empty(); }

}  // namespace

void start_corporate_actions_fetch(App& app, const RepaintHandle& repaint, bool force) {
    if (!open_ordinary_book(app) || app.corporate_actions_job) return;
    // These checks come before the planning call, which takes force, so no fetched years are
    // forgotten for a fetch that could not start.
    if (app.service_addresses.nse_site.empty() || !app.corporate_actions_worker) return;
    Result<std::vector<CorporateActionWindow>> windows =
        plan_corporate_action_windows(*app.book, today_local_date(), force);
    if (!windows) {
        app.status_line = windows.error();
        return;
    }
    if (windows->empty()) return;
    auto [sender, receiver] = make_job_channel<CorporateActionsMessage>();
    CorporateActionsFetch fetch{app.service_addresses.nse_site, std::move(*windows)};
    if (!start_worker(app, "corporate-actions fetch", app.corporate_actions_worker,
                      std::move(fetch), std::move(sender), repaint)) {
        return;
    }
    // Filled after the thread has started: on a failed start the receiver is dropped with this
    // call and the empty slot lets a later request try again.
    app.corporate_actions_job = std::move(receiver);
    app.status_line = "Fetching splits and bonuses from NSE\u2026";
}

void start_prices_fetch(App& app, const RepaintHandle& repaint) {
    if (!open_ordinary_book(app) || app.prices_job) return;
    const MarketDataAddresses addresses = market_data_addresses(app.service_addresses);
    // One job asks both sources, so a missing address of either stops the whole fetch.
    if (addresses.nse_archive.empty() || addresses.amfi_portal.empty() || !app.prices_worker) {
        return;
    }
    // The book is read here, on the calling thread, and the worker gets the finished list. An
    // empty list does not stop the fetch.
    std::vector<YearEndPosition> positions = load_unpriced_year_end_positions(app);
    auto [sender, receiver] = make_job_channel<PricesJobResult>();
    // std::thread takes its own copy of the worker function, the addresses and the repaint handle
    // and moves the rest in, so the detached thread refers to no local of this call.
    if (!start_worker(app, "price fetch", app.prices_worker, std::move(positions), addresses,
                      std::move(sender), repaint)) {
        return;
    }
    app.prices_job = std::move(receiver);
    app.status_line = "Fetching prices from NSE and AMFI\u2026";
}

std::vector<YearEndPosition> load_unpriced_year_end_positions(App& app) {
    if (!app.book) return {};
    return unpriced_year_end_positions(*app.book);
}

// Unlike the other two starters this one looks at neither the book nor the slot. Without a book
// the list of positions is empty and the job still starts.
void start_settlement_prices_fetch(App& app, const RepaintHandle& repaint,
                                   const SettlementPricesJob& job) {
    const MarketDataAddresses addresses = market_data_addresses(app.service_addresses);
    if (addresses.nse_archive.empty() || !job) return;
    std::vector<YearEndPosition> positions = load_unpriced_year_end_positions(app);
    auto [sender, receiver] = make_job_channel<FnoPricesResult>();
    if (!start_worker(app, "settlement-price fetch", job, std::move(positions), addresses,
                      std::move(sender), repaint)) {
        return;
    }
    app.settlement_prices_job = std::move(receiver);
    app.status_line = "Fetching settlement prices from NSE\u2026";
}

void load_closed_trades(App& app) {
    if (!app.book) return;
    const VoucherLinesStamp stamp = voucher_lines_stamp(*app.book);
    // The kept stamp is optional and an empty one equals no stamp, so the first call for a book
    // reads the trades.
    if (app.closed_trades_stamp == stamp) return;
    if (auto trades = read_closed_trades(*app.book)) {
        // A new list is made rather than the old one changed, so whoever still shares the previous
        // list keeps it intact.
        app.closed_trades = std::make_shared<const std::vector<ClosedTrade>>(std::move(*trades));
    } else {
        app.status_line =
            fmt::format("Trade score: {}", mask_pan_in_text(trades.error(), app.book->pan));
    }
    app.closed_trades_stamp = stamp;
}

std::vector<ScoredTrade> score_filtered_trades(App& app) {
    // With both stamps present they are compared; otherwise scoring is due when exactly one is
    // there. Trades loaded at stamp B with a scoring kept from A are scored again; the next call
    // finds B on both sides and just filters. With neither there is nothing to do.
    const bool rescore = app.closed_trades_stamp && app.scored_trades
                             ? *app.closed_trades_stamp != app.scored_trades->stamp
                             : app.closed_trades_stamp.has_value() != app.scored_trades.has_value();
    if (rescore && app.book) {
        auto scored = std::make_shared<const std::vector<ScoredTrade>>(
            score_round_trips(*app.book, *app.closed_trades));
        // The scoring is stored under the stamp of the trades it came from, which is what ends the
        // rescoring. Without a load stamp the kept scoring is dropped and the result is empty.
        if (app.closed_trades_stamp) {
            app.scored_trades = ScoredTradeList{*app.closed_trades_stamp, std::move(scored)};
        } else {
            app.scored_trades.reset();
        }
    }
    if (!app.scored_trades) return {};
    return keep_selected_scored_trades(*app.closed_trades, *app.scored_trades->trades,
                                       app.score_filters);
}

void apply_year_end_prices_result(App& app, const FnoPricesResult& result) {
    if (!app.book) return;
    const YearEndPricesStored stored = store_year_end_prices(*app.book, result);
    if (stored.error) {
        app.status_log.push_back(fmt::format("Year-end prices not saved: {}", *stored.error));
    } else if (stored.stored > 0) {
        // Nothing stored means nothing changed in the book, so the rebuild is left out. The notes
        // below are logged whichever branch was taken.
        app.status_log.push_back(
            fmt::format("Year-end settlement prices fetched from NSE: {}", stored.stored));
        rebuild_open_book(app);
    }
    for (const std::string& note : result.notes) {
        app.status_log.push_back(fmt::format("Year-end prices: {}", note));
    }
}

// "ZERODHA" with "AB/12" gives "zerodha-ab_12". Separators and dots become '_' too, so the result
// is always a single path component. A two-byte letter such as C3 89 gives one '_': the lead byte
// is replaced and 89, being 10xxxxxx in binary, is skipped.
std::string broker_profile_name(std::string_view code, std::string_view suffix) {
    const std::string joined = fmt::format("{}-{}", code, suffix);
    std::string name;
    name.reserve(joined.size());
    for (const char c : joined) {
        const auto byte = static_cast<unsigned char>(c);
        // A UTF-8 character becomes one '_': its continuation bytes are dropped.
        if ((byte & 0xC0) == 0x80) continue;
        if (c >= 'A' && c <= 'Z') {
            name.push_back(static_cast<char>(c - 'A' + 'a'));
        } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-') {
            name.push_back(c);
        } else {
            name.push_back('_');
        }
    }
    return name;
}

namespace {

// Checks the broker, makes the profile folder, then the view, and fills the browser last. The App
// is not passed in, so each failure is just a text for the caller to show.
Result<BrokerBrowser> make_broker_browser(const BrowserLoginRequest& request,
                                          const std::string& pan, const ServiceAddresses& addresses,
                                          const RepaintHandle& repaint,
                                          const WebViewCreator& create_view) {
    const std::optional<BrokerInfo> info = find_broker(request.broker_code);
    if (!info) return fail(fmt::format("unknown broker {}", request.broker_code));
    if (!info->start_page) {
        return fail(fmt::format("logging in to {} is not supported yet", info->display_name));
    }
    const std::string& start = *info->start_page;
    // The PAN keeps logins without a client code apart for books of different owners. With no book
    // open the PAN is empty and the suffix is "default-".
    const std::string suffix =
        request.client_code.empty() ? fmt::format("default-{}", pan) : request.client_code;
    const std::filesystem::path data = resolve_data_folder();
    const std::filesystem::path profile =
        data / "browser" / broker_profile_name(info->code, suffix);
    std::error_code error;
    std::filesystem::create_directories(profile, error);
    // The second test covers a path that exists as something other than a folder while error is
    // unset; the text is then the standard one for "not a directory".
    if (error || !std::filesystem::is_directory(profile)) {
        const std::string why =
            error ? error.message() : std::make_error_code(std::errc::not_a_directory).message();
        // A profile without a client code is named after the PAN.
        return fail(
            mask_pan_in_text(fmt::format("could not create {}: {}", profile.string(), why), pan));
    }
    // Shared between the view's handlers and the returned browser, so what the handlers record is
    // seen by the frame. The address is set before the view exists, so it is never blank for them.
    auto state = std::make_shared<BrowserPageState>();
    state->current_url = start;
    Result<std::unique_ptr<WebView>> view =
        create_view
            ? create_view(profile, start,
                          broker_browser_handlers(state, info->code, start, addresses, repaint))
            : fail("no web view host");
    if (!view) {
        return fail(fmt::format(
            "could not start the in-app browser (is WebKitGTK 4.1 installed?): {}", view.error()));
    }
    // The automation table decides first and ZERODHA has a folder of its own outside it. For other
    // brokers downloads stays empty and the browser gets no download session. The folder is per
    // broker, while the profile is per account.
    std::optional<std::string> downloads;
    if (const auto automation = find_broker_automation(info->code)) {
        downloads = std::string(automation->downloads_folder);
    } else if (info->code == "ZERODHA") {
        downloads = "zerodha";
    }
    BrokerBrowser browser;
    browser.broker_code = info->code;
    browser.client_code = request.client_code;
    browser.view = std::move(*view);
    browser.page_state = std::move(state);
    if (downloads) browser.session.emplace(data / "downloads" / *downloads);
    browser.profile_folder = profile;
    browser.start_url = start;
    browser.repaint = repaint;
    browser.service_addresses = addresses;
    return browser;
}

}  // namespace

void open_broker_browser(App& app, const BrowserLoginRequest& request, const RepaintHandle& repaint,
                         const WebViewCreator& create_view) {
    const std::string pan = app.book ? app.book->pan : std::string();
    Result<BrokerBrowser> browser =
        make_broker_browser(request, pan, app.service_addresses, repaint, create_view);
    if (!browser) {
        app.status_line = browser.error();
        app.status_log.push_back(fmt::format("Broker login FAILED — {}", browser.error()));
        return;
    }
    // By now the new view exists, so the old browser can go. It is destroyed whole before the new
    // one moves in, instead of having its fields assigned over.
    app.broker_browser.reset();
    app.broker_browser = std::move(*browser);
    app.page = Page::Browser;
}

}  // namespace qm
