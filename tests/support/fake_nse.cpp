/*
 * Answers as the NSE site: the home page hands out a session cookie, and the API path lists
 * corporate actions to requests that bring it back. The handler copies headers and parameters into
 * a SiteRequest, and answer() decides in a fixed order: cookie, other headers and index, an answer
 * set for the start date, then the listed actions.
 */
#include "support/fake_nse.h"

#include <httplib.h>

#include <nlohmann/json.hpp>

#include "corporate/nse_corporate_actions.h"

namespace qm::test {

FakeNse::FakeNse() {
    site_.on_get("/", [](const httplib::Request&, httplib::Response& response) {
        response.set_header("Set-Cookie", std::string(COOKIE) + "; Path=/; HttpOnly");
        response.set_content("<html><body>NSE</body></html>", "text/html");
    });
    site_.on_get(API_PATH, [this](const httplib::Request& request, httplib::Response& response) {
        SiteRequest seen;
        for (const auto& [key, value] : request.headers) seen.headers.emplace(key, value);
        for (const auto& [key, value] : request.params) seen.params.emplace(key, value);
        const Answer a = answer(seen);
        response.status = a.status;
        // Every answer other than 200 is labelled HTML, even the refusals with a JSON body.
        response.set_content(a.body, a.status == 200 ? "application/json" : "text/html");
    });
}

// The ex-date must read like "05-Apr-2024"; an action whose date does not parse is left out of the
// answers.
void FakeNse::list(NseListedAction action) {
    std::lock_guard lock(mutex_);
    listed_.push_back(std::move(action));
}

void FakeNse::answer_status(Date from, int status) {
    std::lock_guard lock(mutex_);
    // Keyed by the start date as the request writes it, such as "01-04-2024". The end date plays
    // no part, and a later answer for the same date replaces this one.
    windows_[format_date(from, "%d-%m-%Y")] = {status, "<html>Access Denied</html>"};
}

void FakeNse::answer_empty(Date from) {
    std::lock_guard lock(mutex_);
    windows_[format_date(from, "%d-%m-%Y")] = {200, "[]"};
}

void FakeNse::answer_body(Date from, std::string body) {
    std::lock_guard lock(mutex_);
    windows_[format_date(from, "%d-%m-%Y")] = {200, std::move(body)};
}

int FakeNse::refused() const {
    std::lock_guard lock(mutex_);
    return refused_;
}

FakeNse::Answer FakeNse::answer(const SiteRequest& request) {
    std::lock_guard lock(mutex_);
    if (request.header("Cookie").find(COOKIE) == std::string::npos) {
        ++refused_;
        return {401, R"({"message":"no session"})"};
    }
    if (request.header("User-Agent") != NSE_USER_AGENT ||
        request.header("Accept") != "application/json, text/plain, */*" ||
        request.header("Referer") != origin() + "/companies-listing/corporate-filings-actions" ||
        request.param("index") != "equities") {
        ++refused_;
        return {400, R"({"message":"bad request"})"};
    }
    const std::string from_text = request.param("from_date");
    // Looked up after the checks, so a set answer never hides a bad request.
    if (auto it = windows_.find(from_text); it != windows_.end()) return it->second;
    const auto from = parse_date(from_text, "%d-%m-%Y");
    const auto to = parse_date(request.param("to_date"), "%d-%m-%Y");
    if (!from || !to) return {400, R"({"message":"bad dates"})"};
    nlohmann::json list = nlohmann::json::array();
    for (const NseListedAction& action : listed_) {
        const auto ex = parse_date(action.ex_date, "%d-%b-%Y");
        // Both ends count: a window from 01-04-2024 to 30-04-2024 includes ex-dates on either day.
        if (!ex || *ex < *from || *ex > *to) continue;
        list.push_back({{"symbol", action.symbol},
                        {"series", "EQ"},
                        {"subject", action.subject},
                        {"exDate", action.ex_date},
                        {"recDate", action.rec_date}});
    }
    return {200, list.dump()};
}

}  // namespace qm::test
