// A Fyers web application on 127.0.0.1 for the Fyers script tests, on a
// test::FakeSite: a page that sets the "_FYERS" session cookie, the reports
// interface under "/reports/v2/api/" (config, trade-book and ledger report
// jobs that finish after a number of polls) and a storage link serving a
// generated ledger CSV. Every call to the reports interface must carry the
// session token as Authorization and the Accept header the scripts send;
// one that does not is refused with s "error".
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/fake_site.h"

namespace qm::test {

// A session token whose payload claims the given fy_id.
std::string fyers_session_token(const std::string& fy_id);

class FakeFyersSite {
  public:
    // What the site answers; change before the script runs.
    struct Options {
        std::string fy_id = "xy12345";
        // config: the names of its financial-year entries; config_fails
        // answers HTTP 500 with a page instead.
        std::vector<std::string> trade_book_years{"FY 2021-22", "FY 2022-23"};
        std::vector<std::string> ledger_years{"2020-2021", "FY 1999-00"};
        bool config_fails = false;
        // Polls after the first answer until a job succeeds; never_finish
        // keeps every job unfinished.
        int polls_needed = 2;
        bool never_finish = false;
        // The trade book answers for these dates instead of the asked ones.
        std::optional<std::string> tradebook_from, tradebook_to;
        // The trade book's table_data (JSON array text).
        std::string tradebook_rows =
            R"([{"orderNumber":"1","tradeNumber":"T1","symbol":"NSE:INFY-EQ"}])";
        // The ledger's report path: "asked" names the asked dates, "" none,
        // anything else is used as the link.
        std::string ledger_path = "asked";
        // The ledger CSV's client line and date range; empty for the asked.
        std::string ledger_client_line = "Client ID,XY12345";
        std::string ledger_range_line;
        bool ledger_only_opening = false;
    };

    // One call the reports interface or the storage answered, with when.
    struct Call {
        std::string path;
        std::string query;  // the fields as sent, in order, "a=1&b=2"
        std::chrono::steady_clock::time_point at;
    };

    FakeFyersSite();

    FakeSite& site() { return site_; }
    // "http://127.0.0.1:<port>" and its host, the web domain of the tests.
    std::string origin() const { return site_.origin(); }
    std::string reports_api() const { return site_.origin() + "/reports/v2/api/"; }
    // A page that sets the session cookie, and one that does not.
    std::string logged_in_page() const { return site_.url("/web/login"); }
    std::string plain_page() const { return site_.url("/web/home"); }

    void set_options(Options options);
    std::vector<Call> calls() const;
    // Requests to the reports interface whose headers were wrong.
    int refused_calls() const;
    // The whole text of the last finished trade-book answer.
    std::string last_tradebook_answer() const;
    // The ledger CSV served for these dates under the current options.
    std::string ledger_csv(const std::string& from, const std::string& to) const;
    std::string token() const;

  private:
    void answer_report(const std::string& name, const httplib::Request& request,
                       httplib::Response& response);
    bool headers_ok(const httplib::Request& request);
    void record(const httplib::Request& request);

    mutable std::mutex mutex_;
    Options options_;
    std::vector<Call> calls_;
    int refused_ = 0;
    std::string last_tradebook_;
    std::map<std::string, int> polls_;  // job id -> polls so far
    // Last, so that it goes first: its server stops, and the handlers it
    // is running end, before the state they use is gone.
    FakeSite site_;
};

}  // namespace qm::test
