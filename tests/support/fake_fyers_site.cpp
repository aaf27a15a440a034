/*
 * Answers as the Fyers web site: the constructor registers the page, report and storage handlers,
 * and each reports call is recorded and its headers checked before it gets an answer. A report
 * starts as a job when the request has no job_id; later requests with that id count as polls until
 * enough have come. The trade book then arrives inside the answer, while the ledger answer holds a
 * link to the storage handler. Handlers run on the server's threads beside the test's own calls,
 * so options, calls and jobs are shared under mutex_. That mutex is not recursive, so a helper
 * that locks it must be called before the caller does.
 */
#include "support/fake_fyers_site.h"

#include <httplib.h>
#include <sodium.h>

#include <map>
#include <nlohmann/json.hpp>

#include "support/fyers_ledger_fixtures.h"

namespace qm::test {

namespace {

constexpr const char* REPORTS = "/reports/v2/api/";
constexpr const char* ACCEPT = "application/json, text/plain, */*";

// The encoded length from the macro includes the closing NUL, which sodium writes too: 3 bytes of
// text need a buffer of 5 for 4 characters. Cutting at the first NUL leaves just the text.
std::string base64url(const std::string& text) {
    std::string out(
        sodium_base64_ENCODED_LEN(text.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(text.data()),
                      text.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING);
    out.resize(out.find('\0'));
    return out;
}

// "01/04/2024" of "2024-04-01".
std::string day_month_year(const std::string& iso) {
    // Text of another length, such as an empty date, comes back unchanged; substr(8, 2) would
    // throw on a string shorter than 8.
    if (iso.size() != 10) return iso;
    return iso.substr(8, 2) + "/" + iso.substr(5, 2) + "/" + iso.substr(0, 4);
}

// Taken from the raw target, because httplib's parsed parameters are already decoded and no longer
// in the order sent.
std::string query_of(const httplib::Request& request) {
    const auto at = request.target.find('?');
    return at == std::string::npos ? std::string() : request.target.substr(at + 1);
}

void answer_json(httplib::Response& response, const nlohmann::json& body, int status = 200) {
    response.status = status;
    response.set_content(body.dump(), "application/json");
}

}  // namespace

// The same fy_id gives the same token each time, which headers_ok() relies on when it builds the
// token anew to compare. The third part is constant, so the tokens differ in their claims alone.
std::string fyers_session_token(const std::string& fy_id) {
    const std::string header = base64url(R"({"alg":"HS256","typ":"JWT"})");
    // "~~~" and "???" put "-" and "_" into the base64url text.
    const std::string claims =
        base64url(nlohmann::json{{"fy_id", fy_id}, {"note", "~~~???"}}.dump());
    return header + "." + claims + ".c2lnbmF0dXJl";
}

FakeFyersSite::FakeFyersSite() {
    site_.on_get("/web/login", [this](const httplib::Request&, httplib::Response& response) {
        response.set_header("Set-Cookie", "_FYERS=" + token() + "; Path=/");
        response.set_content("<!doctype html><title>Fyers</title><p>Signed in</p>",
                             "text/html; charset=utf-8");
    });
    site_.serve_html("/web/home", "<!doctype html><title>Fyers</title><p>Sign in</p>");
    site_.on_get(std::string(REPORTS) + "config", [this](const httplib::Request& request,
                                                         httplib::Response& response) {
        // Recorded before the header check, so calls() also lists the refused requests.
        record(request);
        if (!headers_ok(request)) {
            answer_json(response, {{"s", "error"}, {"message", "bad headers"}}, 401);
            return;
        }
        // Locked only here because record() and headers_ok() take mutex_ themselves; holding it
        // earlier would deadlock.
        std::lock_guard lock(mutex_);
        if (options_.config_fails) {
            response.status = 500;
            response.set_content("<html>down</html>", "text/html");
            return;
        }
        nlohmann::json tb = nlohmann::json::array(), ledger = nlohmann::json::array();
        for (const auto& name : options_.trade_book_years) tb.push_back({{"name", name}});
        for (const auto& name : options_.ledger_years) ledger.push_back({{"name", name}});
        answer_json(
            response,
            {{"s", "ok"},
             {"data", {{"trade_book_financial_years", tb}, {"ledger_financial_years", ledger}}}});
    });
    // The handler captures the name by copy: the loop's string is gone by the time a request
    // arrives.
    for (const std::string name : {"tradebook_report", "ledger"}) {
        site_.on_get(REPORTS + name,
                     [this, name](const httplib::Request& request, httplib::Response& response) {
                         answer_report(name, request, response);
                     });
    }
    site_.on_get("/storage/ledger.csv",
                 [this](const httplib::Request& request, httplib::Response& response) {
                     record(request);
                     // The storage link is signed: the session's headers and
                     // cookies have no business there.
                     if (request.has_header("Authorization") || request.has_header("Cookie")) {
                         response.status = 403;
                         response.set_content("<Error>session headers sent</Error>", "text/xml");
                         return;
                     }
                     // The dates come from the link that answer_report() built, so the CSV covers
                     // the range of the request that got the link.
                     const std::string from = request.get_param_value("from");
                     const std::string to = request.get_param_value("to");
                     response.set_content(ledger_csv(from, to), "text/csv");
                 });
}

// Jobs already started keep their poll counts and are judged by the new options at their next
// poll.
void FakeFyersSite::set_options(Options options) {
    std::lock_guard lock(mutex_);
    options_ = std::move(options);
}

std::vector<FakeFyersSite::Call> FakeFyersSite::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

int FakeFyersSite::refused_calls() const {
    std::lock_guard lock(mutex_);
    return refused_;
}

std::string FakeFyersSite::last_tradebook_answer() const {
    std::lock_guard lock(mutex_);
    return last_tradebook_;
}

// Locks mutex_, so no caller may hold it.
std::string FakeFyersSite::token() const {
    std::lock_guard lock(mutex_);
    return fyers_session_token(options_.fy_id);
}

// Works on a copy of the options, so the lock is not held while the report is built.
std::string FakeFyersSite::ledger_csv(const std::string& from, const std::string& to) const {
    Options options;
    {
        std::lock_guard lock(mutex_);
        options = options_;
    }
    std::vector<std::string> heading = fyers_ledger_heading(options.ledger_client_line);
    // For 2024-04-01 to 2024-04-30 the line reads "Date Range,From 01/04/2024 to 30/04/2024",
    // unless the options give one of their own.
    heading.push_back(options.ledger_range_line.empty()
                          ? "Date Range,From " + day_month_year(from) + " to " + day_month_year(to)
                          : options.ledger_range_line);
    std::vector<FyersLedgerLine> lines = fyers_ledger_sample_lines();
    // Keeps the last sample line alone. The samples must not be empty, as end() - 1 would then be
    // undefined.
    if (options.ledger_only_opening) lines.erase(lines.begin(), lines.end() - 1);
    return fyers_ledger_report(heading, lines, "\r\n");
}

bool FakeFyersSite::headers_ok(const httplib::Request& request) {
    // A missing header reads as an empty string and so fails the comparison. token() has released
    // the lock before the count below takes it.
    const bool ok = request.get_header_value("Authorization") == token() &&
                    request.get_header_value("Accept") == ACCEPT;
    if (!ok) {
        std::lock_guard lock(mutex_);
        refused_ += 1;
    }
    return ok;
}

void FakeFyersSite::record(const httplib::Request& request) {
    std::lock_guard lock(mutex_);
    calls_.push_back({request.path, query_of(request), std::chrono::steady_clock::now()});
}

void FakeFyersSite::answer_report(const std::string& name, const httplib::Request& request,
                                  httplib::Response& response) {
    record(request);
    if (!headers_ok(request)) {
        answer_json(response, {{"s", "error"}, {"message", "bad headers"}}, 401);
        return;
    }
    std::lock_guard lock(mutex_);
    // With polls_needed at 2, the start sets 0 and answers pending, the first poll makes 1 and is
    // still pending, and the second makes 2 and succeeds. With 0 the start itself carries the
    // result.
    std::map<std::string, int>& polls = polls_;
    const std::string from = request.get_param_value("from_date");
    const std::string to = request.get_param_value("to_date");
    std::string job_id;
    if (!request.has_param("job_id")) {
        // A job id that needs URL-encoding.
        job_id = name + " " + from + "/" + std::to_string(calls_.size());
        // record() has already added this call, so the size in the id grows with each start and
        // two jobs for the same dates stay apart.
        polls[job_id] = 0;
    } else {
        job_id = request.get_param_value("job_id");
        // Checked before the count, since operator[] would create the unknown job.
        if (!polls.contains(job_id)) {
            answer_json(response, {{"s", "error"}, {"message", "unknown job"}}, 404);
            return;
        }
        polls[job_id] += 1;
    }
    if (options_.never_finish || polls[job_id] < options_.polls_needed) {
        answer_json(response,
                    {{"s", "ok"}, {"data", {{"job_id", job_id}, {"job_status", "pending"}}}});
        return;
    }
    // The dates are those of the request being answered, not of the one that started the job. The
    // rows go in unescaped and must be valid JSON text.
    if (name == "tradebook_report") {
        // Written by hand so that the test can compare the very text.
        const std::string text =
            R"({"report":"tradebook","s":"ok","data":{"job_id":)" + nlohmann::json(job_id).dump() +
            R"(,"job_status":"success","filter":{"frmStr":)" +
            nlohmann::json(options_.tradebook_from.value_or(from)).dump() + R"(,"toStr":)" +
            nlohmann::json(options_.tradebook_to.value_or(to)).dump() + R"(},"table_data":)" +
            options_.tradebook_rows + "}}";
        last_tradebook_ = text;
        response.set_content(text, "application/json");
        return;
    }
    std::string path = options_.ledger_path;
    // Any other value, the empty one included, goes out as the report path unchanged.
    if (path == "asked") {
        path = site_.url("/storage/ledger.csv") + "?from=" + from + "&to=" + to +
               "&name=ledger_XY12345_" + from + "_to_" + to + ".csv";
    }
    answer_json(response,
                {{"s", "ok"},
                 {"data", {{"job_id", job_id}, {"job_status", "success"}, {"report_path", path}}}});
}

}  // namespace qm::test
