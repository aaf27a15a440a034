// The broker browser's download session, driven once per frame.
//
// Sections: the session's log and lifecycle; the scripts run in the page;
// one frame's turn (the queued messages of both broker families, the login
// check of the back-office brokers, the Zerodha Console's own steps).
#include "browser/browser_session.h"

#include <fmt/format.h>

#include <system_error>
#include <type_traits>
#include <utility>
#include <variant>

#include "brokers/back_office/back_office_automation.h"
#include "brokers/zerodha_console/console_scripts.h"
#include "brokers/zerodha_console/console_segments.h"
#include "browser/browser_host.h"
#include "browser/download_index.h"
#include "browser/page_messages.h"
#include "import/import_entry.h"
#include "money/pan.h"
#include "text/text.h"

namespace qm {

// ---- The session's log and lifecycle ----

void log_browser_line(BrowserSession& session, bool warning, const std::string& text) {
    // The session keeps the warning as a flag, the log file as a "WARN " prefix. Text is written
    // as given, so a PAN must be masked by the caller.
    session.log.push_back({warning, text});
    append_console_log(warning ? "WARN " + text : text);
}

// Finished is what ends the run: later messages are dropped and a pending script is not started.
void fail_browser_session(BrowserSession& session, const std::string& text) {
    log_browser_line(session, true, "FAILED — " + text);
    session.stage = BrowserStage::Finished;
}

// Puts the run back to its start on the same session object.
void reset_browser_session(BrokerBrowser& browser) {
    if (!browser.session) return;
    BrowserSession& session = *browser.session;
    session.stage = BrowserStage::WaitingForLogin;
    session.log.clear();
    session.client_code.clear();
    session.console_counts.clear();
    session.held_messages.clear();
    session.question.reset();
    session.resume_stage = BrowserStage::WaitingForLogin;
    session.files_downloaded = 0;
    session.last_login_check.reset();
    // A new list and not a cleared one: scripts of the earlier run hold a weak reference to the
    // old list, so their late errors no longer reach this session.
    session.script_errors = std::make_shared<std::vector<std::string>>();
}

std::string nothing_to_download_message(Book&, Date) {
    return "Everything is in the books through yesterday.";
}

void hide_browser_view(BrokerBrowser& browser) {
    // Makes a second call do nothing, so the main window is not given the focus again.
    if (!browser.shown) return;
    if (browser.view) browser.view->hide();
    if (browser.focus_main_window) browser.focus_main_window();
    browser.shown = false;
}

// ---- Scripts run in the page ----

namespace {

std::string refused_script_text(std::string_view why) {
    return fmt::format("could not run the download in the page: {}", why);
}

// Fails the session with the first script error reported since the last
// call; true when it did.
bool take_script_error(BrowserSession& session) {
    if (session.script_errors->empty()) return false;
    // Only the first error is reported; the others of the same batch are dropped with it.
    const std::string why = session.script_errors->front();
    session.script_errors->clear();
    if (session.stage != BrowserStage::Finished)
        fail_browser_session(session, refused_script_text(why));
    return true;
}

}  // namespace

// Sets the stage first and sends the script after, because an error may come back while evaluate
// is still running and must be able to turn the new stage into Finished.
void run_browser_script(BrokerBrowser& browser, const std::string& script, BrowserStage next) {
    if (!browser.session) return;
    BrowserSession& session = *browser.session;
    if (!browser.view) {
        fail_browser_session(session, refused_script_text("the web view is gone"));
        return;
    }
    if (session.stage == BrowserStage::AwaitingAnswer) {
        // The open question keeps its stage; the script's stage is stored as the one to go on with
        // after the answer.
        session.resume_stage = next;
    } else {
        session.stage = next;
    }
    // The completion may come inside evaluate or in a later frame; it only
    // leaves the text where the session's next turn finds it.
    std::weak_ptr<std::vector<std::string>> errors = session.script_errors;
    // The callback gets its own copy of the handle and a weak reference to the error list, and
    // touches neither browser nor session, which may be gone when it runs.
    RepaintHandle repaint = browser.repaint;
    browser.view->evaluate(script, [errors, repaint](Status status) {
        if (status) return;
        if (auto cell = errors.lock()) {
            cell->push_back(status.error());
            repaint.request("page script refused");
        }
    });
    // Catches an error reported during evaluate. One that comes later is taken at the start of the
    // next turn.
    take_script_error(session);
}

// ---- One frame's turn ----

namespace {

// A script asked for while messages are handled. It waits until the frame's queue is worked
// through, together with the stage it leads to.
struct PendingScript {
    std::string script;
    BrowserStage next = BrowserStage::WaitingForLogin;
};

// The page's trade-book address on Zerodha Console.
std::string console_tradebook_url(const BrokerBrowser& browser) {
    // The configured root comes first, then the root of the start page. Without either the address
    // is empty, which is_at_page matches with nothing.
    std::string root = browser.service_addresses.console_site_root;
    if (root.empty()) root = site_root_of(browser.start_url);
    if (root.empty()) return {};
    if (!root.ends_with('/')) root += '/';
    return root + "reports/tradebook";
}

// Whether url is the page at address, with a query, fragment or deeper path
// allowed after it.
bool is_at_page(std::string_view url, std::string_view address) {
    if (address.empty() || !url.starts_with(address)) return false;
    if (url.size() == address.size()) return true;
    // The next character must end the path part: "tradebook?x=1" is the page, "tradebooks" is not.
    const char next = url[address.size()];
    return next == '?' || next == '#' || next == '/';
}

// Joins several lambdas into one callable for std::visit, which picks by type. A message kind that
// no lambda accepts then fails to compile.
template <class... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

// One frame's work on a session, made anew for each frame. It takes reported script errors,
// handles the queued messages, and then lets the broker family's own step start at most one
// script. Whatever must last to the next frame is kept in the session; the members here end with
// the turn.
class SessionTurn {
  public:
    // The session must exist, as it is dereferenced here; pump_browser_session tests it first. The
    // addresses are filled only for the brokers named below and stay at their defaults for the
    // rest.
    SessionTurn(BrokerBrowser& browser, Book& book, const std::string& pan,
                const std::string& book_name, std::optional<BrokerAutomation> automation)
        : browser_(browser),
          session_(*browser.session),
          book_(book),
          pan_(pan),
          book_name_(book_name),
          automation_(std::move(automation)),
          today_(today_local_date()) {
        if (automation_ && automation_->code == "FYERS") {
            addresses_ = {browser.service_addresses.fyers_domain,
                          browser.service_addresses.fyers_reports_api};
        }
        if (automation_ && (automation_->code == "DHAN" || automation_->code == "ANGELONE")) {
            const ServiceAddresses& a = browser.service_addresses;
            addresses_.start_host = start_page_host(browser.start_url);
            if (automation_->code == "DHAN") {
                addresses_.misc_api = a.dhan_misc_api;
                addresses_.key_password = a.dhan_key_password;
                addresses_.key_salt = a.dhan_key_salt;
                addresses_.key_iv = a.dhan_key_iv;
            } else {
                addresses_.profile_api = a.angelone_profile_api;
                addresses_.post_trade_api = a.angelone_post_trade_api;
                addresses_.ledger_api = a.angelone_ledger_api;
            }
        }
    }

    // Returns true only in the turn where a run that imported at least one file ends through the
    // page's done or failure message.
    bool run() {
        take_script_error(session_);
        std::vector<std::string> queue;
        // Swapping empties the shared queue at once, so messages that arrive during handling wait
        // for the next turn and don't disturb this loop.
        if (browser_.page_state) queue.swap(browser_.page_state->queued_messages);
        for (std::string& raw : queue) {
            // After the end the rest of the queue is dropped, not kept for a later run.
            if (session_.stage == BrowserStage::Finished) continue;
            if (session_.stage == BrowserStage::AwaitingAnswer) {
                // Messages that follow a question are set aside in their order, because what they
                // mean depends on the answer.
                session_.held_messages.push_back(std::move(raw));
                continue;
            }
            handle(raw);
        }
        if (automation_) {
            after_back_office_messages();
        } else {
            after_console_messages();
        }
        return ended_with_files_;
    }

  private:
    bool back_office() const { return automation_.has_value(); }
    std::string_view broker() const { return browser_.broker_code; }

    // Masks the PAN before the text reaches the session's log or the log file, so messages that
    // may quote page text or paths should go through here.
    void log(bool warning, const std::string& text) {
        log_browser_line(session_, warning, mask_pan_in_text(text, pan_));
    }
    void fail(const std::string& text) {
        fail_browser_session(session_, mask_pan_in_text(text, pan_));
    }
    // A failure the page's message caused: it ends the run as the page's end.
    void fail_from_page(const std::string& text) {
        fail(text);
        // Files already imported make this an ending with files, although the run failed.
        if (session_.files_downloaded > 0) ended_with_files_ = true;
    }

    std::string label_of(DownloadReport report, const std::optional<std::string>& segment,
                         const DownloadPeriod& period) const {
        return back_office() ? download_job_label(report, period)
                             : console_job_label(report, segment.value_or(""), period);
    }
    // Back-office reports are indexed under the fixed name "ALL". Recording and planning must
    // agree on it, and client() uses the same word for the periods found in the books.
    std::string segment_of(const std::optional<std::string>& segment) const {
        return back_office() ? std::string("ALL") : segment.value_or("");
    }

    // The parser depends on the broker family, but both give the same message type, so one set of
    // handlers serves both. The raw text goes along to client(), which may have to put the message
    // back.
    void handle(const std::string& raw) {
        const PageMessage message =
            back_office() ? parse_back_office_page_message(raw, *automation_->profile,
                                                           session_.downloads_folder)
                          : parse_console_page_message(raw, session_.downloads_folder);
        std::visit(Overloaded{
                       [&](const PageMessage::LoggedIn&) { logged_in(); },
                       [&](const PageMessage::Log& m) { log(false, m.text); },
                       [&](const PageMessage::Failed& m) { fail_from_page(m.text); },
                       [&](const PageMessage::Client& m) { client(m, raw); },
                       [&](const PageMessage::File& m) { file(m); },
                       [&](const PageMessage::Empty& m) { empty(m); },
                       [&](const PageMessage::Counts& m) {
                           // Counts reported again for a segment replace the earlier ones.
                           // plan_downloads reads them after the survey.
                           session_.console_counts[m.segment] = m.counts;
                       },
                       [&](const PageMessage::Surveyed&) { surveyed(); },
                       [&](const PageMessage::Done&) { done(); },
                   },
                   message.value);
    }

    // There is one place only, so a second script asked for in the same frame replaces the first.
    void pend(std::string script, BrowserStage next) {
        pending_ = PendingScript{std::move(script), next};
    }

    void logged_in() {
        if (browser_.page_state) browser_.page_state->logged_in = true;
        // The page may report the login more than once; only the first report in the waiting stage
        // starts the run.
        if (session_.stage != BrowserStage::WaitingForLogin) return;
        log(false, fmt::format("--- {} {}: logged in", broker(), browser_.client_code));
        pend(automation_->client_script(addresses_), BrowserStage::IdentifyingClient);
    }

    // False when the client ID may not be taken: the session failed, or the
    // PAN question now holds the message.
    bool client_accepted(const std::string& id, const std::string& raw) {
        const std::string& saved = browser_.client_code;
        if (!saved.empty()) {
            // Letter case is ignored, so a saved "ab1234" accepts "AB1234".
            if (iequals_ascii(saved, id)) return true;
            fail(
                fmt::format("logged in as {}, but this broker is saved as {}; log in as {} or "
                            "change it under Setup → Brokers",
                            id, saved, saved));
            return false;
        }
        // Lets the same message pass when it is handled again after the user has confirmed this
        // ID.
        if (iequals_ascii(session_.confirmed_client, id)) return true;
        // No saved code to compare with: another PAN's account must not land
        // in this book unasked.
        session_.client_code = id;
        session_.question =
            fmt::format("No client ID is saved for this broker. Is {} an account of {} (PAN {})?",
                        id, book_name_, mask_pan(pan_));
        // Remembers where the run stood, since the stage itself is now taken by the question.
        session_.resume_stage = session_.stage;
        session_.stage = BrowserStage::AwaitingAnswer;
        // Held before any later message of this queue, because run() holds those only after this
        // call. The client message therefore stays ahead of the files that depend on it.
        session_.held_messages.push_back(raw);
        browser_.repaint.request("PAN question");
        return false;
    }

    void client(const PageMessage::Client& m, const std::string& raw) {
        if (!client_accepted(m.client_id, raw)) return;
        session_.client_code = m.client_id;
        // For the Console the ID is only noted here; the survey message that follows moves the run
        // on. Back-office brokers plan their downloads at once.
        if (!back_office()) return;
        // The page's first year is used when it gives one, otherwise the broker profile's default.
        const int32_t first_year = m.first_year.value_or(automation_->profile->default_first_year);
        Result<DownloadPlan> plan =
            plan_back_office_downloads(book_, broker(), m.client_id, first_year, today_);
        if (!plan) {
            fail(plan.error());
            return;
        }
        // Periods the plan finds already in the books are entered as checked, with 0 rows. A
        // failure here is only a warning and the downloads still go ahead.
        for (const DownloadInBooks& entry : plan->in_books) {
            const Status recorded = record_download_check(
                book_, broker(), m.client_id, entry.report, "ALL", entry.period, 0, today_);
            if (!recorded) {
                log(true,
                    fmt::format("could not record {}: {}",
                                download_job_label(entry.report, entry.period), recorded.error()));
            }
        }
        // Skipped periods go to the log file alone, not to the session's log.
        for (const std::string& skipped : plan->skipped) append_console_log("Skipped " + skipped);
        if (plan->jobs.empty()) {
            log(false, fmt::format("Logged in as {}. {}", m.client_id,
                                   nothing_to_download_message(book_, today_)));
            // No files were fetched, so this end does not make run() return true.
            session_.stage = BrowserStage::Finished;
            return;
        }
        std::string labels;
        for (const DownloadJob& job : plan->jobs) {
            if (!labels.empty()) labels += "; ";
            labels += download_job_label(job.report, job.period);
        }
        log(false, fmt::format("Logged in as {}. To download ({}): {}", m.client_id,
                               plan->jobs.size(), labels));
        pend(automation_->download_script(addresses_, m.client_id, plan->jobs),
             BrowserStage::Downloading);
    }

    // The same message ends two different scripts. In the identifying stage it answers the empty
    // survey that only finds the client, so the real survey starts; otherwise the counts are in
    // and the downloads can be planned.
    void surveyed() {
        if (session_.stage == BrowserStage::IdentifyingClient) {
            start_survey();
        } else {
            plan_downloads();
        }
    }

    void start_survey() {
        // Uses the client code that client() stored earlier, so the client message has to come
        // before the survey message.
        Result<std::vector<ConsoleSurveyItem>> items =
            plan_console_survey(book_, session_.client_code, today_);
        if (!items) {
            fail(items.error());
            return;
        }
        log(false, fmt::format("Logged in as {}; counting new trades…", session_.client_code));
        for (const ConsoleSurveyItem& item : *items) {
            std::string periods;
            for (const DownloadPeriod& period : item.periods) {
                if (!periods.empty()) periods += ", ";
                periods += fmt::format("{} to {}", iso_date(period.from), iso_date(period.to));
            }
            append_console_log(fmt::format("Survey {}: {}", item.segment, periods));
        }
        if (items->empty())
            append_console_log("Survey: every trade book is in the books through yesterday");
        // Runs even with an empty list, so the run still enters the surveying stage and its next
        // survey message leads to plan_downloads.
        pend(build_console_survey_script(*items), BrowserStage::Surveying);
    }

    void plan_downloads() {
        // Compares the counts collected from the page with the books, which leaves jobs to fetch,
        // periods to record as present and periods to skip.
        Result<ConsoleDownloadPlan> plan =
            plan_console_downloads(book_, session_.client_code, session_.console_counts, today_);
        if (!plan) {
            fail(plan.error());
            return;
        }
        // Unlike the back-office plan, these entries carry a row count, and it is stored with the
        // check.
        for (const ConsoleInBooks& entry : plan->in_books) {
            const Status recorded = record_download_check(book_, broker(), session_.client_code,
                                                          entry.report, entry.segment, entry.period,
                                                          static_cast<int64_t>(entry.rows), today_);
            if (!recorded) {
                log(true, fmt::format("could not record {}: {}",
                                      console_job_label(entry.report, entry.segment, entry.period),
                                      recorded.error()));
            }
        }
        for (const std::string& skipped : plan->skipped) append_console_log("Skipped " + skipped);
        if (plan->jobs.empty()) {
            log(false, nothing_to_download_message(book_, today_));
            session_.stage = BrowserStage::Finished;
            return;
        }
        std::string labels;
        for (const ConsoleJob& job : plan->jobs) {
            if (!labels.empty()) labels += "; ";
            labels += console_job_label(job.report, job.segment, job.period);
        }
        log(false, fmt::format("To download ({}): {}", plan->jobs.size(), labels));
        pend(build_console_download_script(plan->jobs), BrowserStage::Downloading);
    }

    void empty(const PageMessage::Empty& m) {
        const std::string label = label_of(m.report, m.segment, m.period);
        // An empty report is recorded with 0 rows, so the index shows that the period was looked
        // at. If that fails the run still goes on.
        const Status recorded =
            record_download_check(book_, broker(), session_.client_code, m.report,
                                  segment_of(m.segment), m.period, 0, today_);
        if (!recorded) {
            log(true, fmt::format("{}: could not record it in the download index — {}", label,
                                  recorded.error()));
        }
        log(false, fmt::format("{}: nothing there", label));
    }

    void file(const PageMessage::File& m) {
        const std::string label = label_of(m.report, m.segment, m.period);
        // The file is imported under the client it names: one for another
        // client than the page's is refused like any file that fails its
        // check, and its saved copy goes.
        if (!iequals_ascii(m.client_id, session_.client_code)) {
            std::error_code ignored;
            std::filesystem::remove(m.path, ignored);
            fail_from_page(fmt::format("{}: the file is for another client", label));
            return;
        }
        const std::string path = m.path.string();
        // The import comes before the index entry. A file that fails to import is not recorded as
        // checked, stays on disk and is not counted, and the run goes on with the next message.
        Result<ImportOutcome> outcome = import_broker_file(book_, path, m.bytes);
        if (!outcome) {
            log(true, fmt::format("{}: saved as {}, but the import FAILED — {}", label, path,
                                  outcome.error()));
            return;
        }
        // Counted once the import has succeeded, even if the index entry below fails, because the
        // book has already changed.
        ++session_.files_downloaded;
        (void)add_financial_years_for_period(book_, outcome->period);
        const Status recorded =
            record_download_check(book_, broker(), m.client_id, m.report, segment_of(m.segment),
                                  m.period, static_cast<int64_t>(m.rows), today_);
        if (!recorded) {
            log(true,
                fmt::format("{}: imported, but could not record it in the download index — {}",
                            label, recorded.error()));
        }
        log(false, fmt::format("{}: {} rows → {}; imported {} new, {} already present", label,
                               m.rows, path, outcome->added, outcome->skipped));
        for (const std::string& message : outcome->messages) log(true, "   ⚠ " + message);
    }

    void done() {
        log(false, fmt::format("Done: {} file(s) downloaded and imported (kept in {})",
                               session_.files_downloaded, session_.downloads_folder.string()));
        session_.stage = BrowserStage::Finished;
        // A run that finished without an imported file leaves the result false.
        if (session_.files_downloaded > 0) ended_with_files_ = true;
    }

    bool run_pending() {
        if (!pending_) return false;
        // Taken out and cleared before it runs, so it can't be started twice.
        const PendingScript script = std::move(*pending_);
        // True means a script was waiting, even if it was dropped because the run had ended; the
        // caller then leaves out the login check for this turn.
        pending_.reset();
        // A later message of the same frame may have ended the run.
        if (session_.stage == BrowserStage::Finished) return true;
        run_browser_script(browser_, script.script, script.next);
        return true;
    }

    void after_back_office_messages() {
        if (run_pending()) return;
        if (session_.stage != BrowserStage::WaitingForLogin) return;
        // The check needs a page that has finished loading, and on_page_load asks for a new frame
        // when that changes.
        if (!browser_.page_state || browser_.page_state->loading || !browser_.view) return;
        const std::string check = automation_->login_check(addresses_);
        // A broker whose check is not built yet waits for a login never seen.
        if (check.empty()) return;
        const double now = browser_.repaint.now();
        constexpr double INTERVAL = 2.0;
        // At most one check in two seconds, however often frames are drawn. With the last check at
        // 10.0 and now at 10.5, the next frame is asked for in 1.5 seconds.
        if (session_.last_login_check && now - *session_.last_login_check < INTERVAL) {
            browser_.repaint.request_after(INTERVAL - (now - *session_.last_login_check),
                                           "broker login check");
            return;
        }
        // The check's own errors mean nothing more than "not logged in yet".
        browser_.view->evaluate(check);
        session_.last_login_check = now;
        // Keeps the checks going while nothing else causes a frame. A login found by the page
        // comes back as a message and ends the waiting stage.
        browser_.repaint.request_after(INTERVAL, "broker login check");
    }

    // Takes the Console from login to trade book over several turns: the first branch waits for
    // the page to be open, the second starts the trip there. Only one of them runs in a turn.
    void after_console_messages() {
        const std::string tradebook = console_tradebook_url(browser_);
        if (browser_.page_state && session_.stage == BrowserStage::OpeningTradebook) {
            const BrowserPageState& page = *browser_.page_state;
            if (!page.loading && is_at_page(page.current_url, tradebook)) {
                // The empty survey counts nothing and serves to learn the client ID. It is started
                // in this same turn by run_pending below.
                pend(build_console_survey_script({}), BrowserStage::IdentifyingClient);
            }
        } else if (browser_.page_state && session_.stage == BrowserStage::WaitingForLogin &&
                   browser_.page_state->logged_in) {
            log(false, fmt::format("--- {} {}: logged in; opening Reports → Tradebook", broker(),
                                   browser_.client_code));
            // Tested with the same rule as the arrival above, so a trade book opened with a query
            // is not loaded a second time.
            const bool there = is_at_page(browser_.page_state->current_url, tradebook);
            session_.stage = BrowserStage::OpeningTradebook;
            if (!there && browser_.view && !tradebook.empty()) browser_.view->load(tradebook);
            // Already there: no page load will come to start the survey.
            if (there) browser_.repaint.request("Console trade book open");
        }
        run_pending();
    }

    // References to the caller's objects, valid only during the call that made this turn.
    BrokerBrowser& browser_;
    BrowserSession& session_;
    Book& book_;
    const std::string& pan_;
    const std::string& book_name_;
    std::optional<BrokerAutomation> automation_;
    BackOfficeAddresses addresses_;
    Date today_;
    std::optional<PendingScript> pending_;
    // Set by done() and fail_from_page() when at least one file was imported, and returned by
    // run().
    bool ended_with_files_ = false;
};

}  // namespace

// Call once per frame. Without a session, or for a broker that has neither automation nor the
// Console steps, it does nothing and returns false, and queued messages stay where they are.
bool pump_browser_session(BrokerBrowser& browser, Book& book, const std::string& pan,
                          const std::string& book_name) {
    if (!browser.session) return false;
    std::optional<BrokerAutomation> automation = find_broker_automation(browser.broker_code);
    // Other brokers are browsed without a session to drive.
    if (!automation && browser.broker_code != "ZERODHA") return false;
    return SessionTurn(browser, book, pan, book_name, std::move(automation)).run();
}

}  // namespace qm
