// Splits, bonus issues and consolidations fetched from NSE's corporate-
// actions interface, one financial year at a time.
//
//   1. The job's message: one batch per fetched year, or an error text
//   2. Planning: which financial years of a book are due
//   3. Reading one listed action: the subject rules and decimals_in_text
//   4. The worker: warm-up, paced requests, checks
#pragma once

#include <chrono>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "corporate/corporate_actions.h"
#include "dates/date.h"
#include "money/decimal.h"
#include "platform/job_channel.h"
#include "platform/repaint.h"
#include "result.h"

namespace qm {

struct Book;

// ---- 1. The message ----------------------------------------------------------

// One financial year's window: its 1 April and the 31 March that ends it.
struct CorporateActionWindow {
    Date from;
    Date to;
    bool operator==(const CorporateActionWindow&) const = default;
};

// One financial year's window of fetched corporate actions.
struct CorporateActionBatch {
    Date from;  // the year's 1 April
    Date to;
    std::vector<CorporateAction> actions;
};

// The corporate-actions job's message: the batches, or an error text.
using CorporateActionsMessage = std::variant<std::vector<CorporateActionBatch>, std::string>;

// ---- 2. Planning ---------------------------------------------------------------

// The windows due for a fetch, from the financial year holding the earlier
// of the books' earliest trade, contract note or opening lot and books_from,
// up to the year holding today. A year is done once it was fetched after
// its 31 March, or today. With force the fetched years are forgotten first
// (an error of that DELETE is ignored). Fails with SQLite's message.
Result<std::vector<CorporateActionWindow>> plan_corporate_action_windows(Book& book, Date today,
                                                                         bool force);

// ---- 3. Reading --------------------------------------------------------------

// The numbers of a text in text order: runs of digits and points that begin
// with a digit, trailing points removed; a run that does not parse as a
// decimal (1.2.3) is dropped.
std::vector<Decimal> decimals_in_text(std::string_view text);

// The actions one listed object stands for: none when its "exDate"
// ("%d-%b-%Y") does not parse or its "symbol" is empty; else a BONUS from
// "bonus a:b" and one SPLIT or CONSOLIDATION from a face value "from X to
// Y", the bonus first.
std::vector<CorporateAction> listed_corporate_actions(const nlohmann::json& object);

// ---- 4. The worker -------------------------------------------------------------

// The browser identity NSE's sites are asked with.
inline constexpr std::string_view NSE_USER_AGENT =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/128.0 Safari/537.36";

// What the worker gets: NSE's web site (base address) and the due windows.
struct CorporateActionsFetch {
    std::string nse_site;
    std::vector<CorporateActionWindow> windows;
};

// Waits between requests; the tests pass one that only records.
using PauseFunction = std::function<void(std::chrono::milliseconds)>;

// The real pause: sleeps the thread.
void sleep_pause(std::chrono::milliseconds duration);

// The pause before window j: 1,500 ms before the first, then
// (j × 397 mod 2,000) + 2,500 ms, so never two windows within 2.5 s.
std::chrono::milliseconds corporate_actions_pause(size_t window);

// Fetches every window: a warm-up GET of the site's home page for its
// cookies, then one paced request per window. Any failure gives only its
// error text ("could not reach {host}: …", "NSE corporate actions: …",
// "NSE answered {} for {} to {}; try again later", "NSE did not send a list
// of corporate actions: …"); the batches fetched before it are dropped.
CorporateActionsMessage fetch_nse_corporate_actions(const CorporateActionsFetch& fetch,
                                                    const PauseFunction& pause);

// The worker body: fetch_nse_corporate_actions, its one message sent (a
// receiver that is gone is no matter), then a repaint request.
void fetch_corporate_actions_job(CorporateActionsFetch fetch,
                                 JobSender<CorporateActionsMessage> sender, RepaintHandle repaint,
                                 const PauseFunction& pause);

// What runs on the corporate-actions job's worker thread.
using CorporateActionsJob =
    std::function<void(CorporateActionsFetch, JobSender<CorporateActionsMessage>, RepaintHandle)>;

// fetch_corporate_actions_job with the given pause (the real one unless a
// test passes its own).
CorporateActionsJob paced_corporate_actions_job(PauseFunction pause = sleep_pause);

}  // namespace qm
