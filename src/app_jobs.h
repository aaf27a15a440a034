// The background jobs the frame update starts and polls for the open book:
// market data (corporate actions, closing prices, settlement prices) and
// the Drive backups (poll_backup_jobs, in app_backup.cpp). Each starter puts
// the job's receiver in its slot of the application state; a job's worker
// never sees the App.
//
// Every market-data starter starts nothing while the App's address of its
// source is empty, so a default App never reaches the network.
#pragma once

#include <fmt/format.h>

#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "app.h"
#include "app_update.h"
#include "platform/repaint.h"
#include "prices/market_jobs.h"

namespace qm {

// Starts a worker thread; on failure the status line says which job could
// not start and false is returned.
template <class... Args>
bool start_worker(App& app, std::string_view what, Args&&... args) {
    try {
        std::thread(std::forward<Args>(args)...).detach();
    } catch (const std::system_error& error) {
        app.status_line = fmt::format("Could not start the {}: {}", what, error.what());
        return false;
    }
    return true;
}

// Starts the corporate-actions fetch (app.corporate_actions_worker) for the
// open book over the financial years due (not for a merged view, nor while
// one runs, nor without NSE's site address); with force the fetched years
// are forgotten first. The status line reads "Fetching splits and bonuses
// from NSE…"; a failing planning query puts its text alone there; with no
// year due nothing starts and the status line stays.
void start_corporate_actions_fetch(App& app, const RepaintHandle& repaint, bool force);

// Starts the price fetch (app.prices_worker) over the unpriced year-end
// positions for the open book (not for a merged view, nor while one runs,
// nor without the archive's and AMFI's addresses); the status line reads
// "Fetching prices from NSE and AMFI…".
void start_prices_fetch(App& app, const RepaintHandle& repaint);

// The open book's year-end positions that have no settlement price; empty
// without a book or when the query fails.
std::vector<YearEndPosition> load_unpriced_year_end_positions(App& app);

// Starts the settlement-price job over the unpriced year-end positions on a
// worker thread of its own: its receiver replaces whatever the slot held and
// the status line reads "Fetching settlement prices from NSE…". When no
// thread can be started the slot is left empty and the status line says so;
// without the archive's address nothing starts.
void start_settlement_prices_fetch(App& app, const RepaintHandle& repaint,
                                   const SettlementPricesJob& job = fetch_fno_prices_job);

// The backup coordinator, once per frame: takes the Drive jobs' messages,
// starts the back-up-all job when asked, and backs up the open book after
// its books changed.
void poll_backup_jobs(App& app, const RepaintHandle& repaint);

// Writes fetched settlement prices into the open book ("NSE"), each by
// itself; at the first failure "Year-end prices not saved: {}" goes to the
// status log and nothing more is stored. When all were stored and there was
// at least one, "Year-end settlement prices fetched from NSE: {}" is logged
// and the books are rebuilt. Each note is logged as "Year-end prices: {}".
// Without a book the result is dropped. Never sets the status line itself.
void apply_year_end_prices_result(App& app, const FnoPricesResult& result);

// Opens the broker browser for a request the frame took from the App: the
// registry's broker, a profile folder per broker account under the data
// folder's browser folder, a web view made by create_view at the broker's
// start page, and a download session for the brokers whose reports are
// fetched. On success the browser replaces (and closes) the one held before
// and the page becomes Browser; on failure the text goes to the status line
// and "Broker login FAILED — {}" to the log, and nothing else changes. The
// book's PAN never appears in those texts.
void open_broker_browser(App& app, const BrowserLoginRequest& request, const RepaintHandle& repaint,
                         const WebViewCreator& create_view);

// The profile folder name of a broker account: "{code}-{suffix}" with ASCII
// letters lower-cased, digits and '-' kept and every other byte '_'.
std::string broker_profile_name(std::string_view code, std::string_view suffix);

// Reloads the closed trades of the open book when its voucher lines'
// stamp differs from the one they were loaded at (or none is kept). A
// failed reload says "Trade score: {}" in the status line, keeps the
// previous trades and stores the new stamp, so it is not tried again until
// the books change. Nothing without a book.
void load_closed_trades(App& app);

// The scored trades that pass the score filters, in the loaded order. The
// loaded trades are scored again only when the stamp they were loaded at
// differs from the one of the kept scoring (or only one of the two is
// there); each call copies only the filtered trades.
std::vector<ScoredTrade> score_filtered_trades(App& app);

}  // namespace qm
