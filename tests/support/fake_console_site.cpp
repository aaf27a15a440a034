/*
 * Plays the site from one content object that is fixed at construction, with four API paths behind
 * a shared wrapper. The page hands out the token cookie; the wrapper numbers each API request by
 * its address, checks the headers against that cookie, and then answers pending, changed or real
 * data according to the number. The path handlers only build the data and are told how to distort
 * it. The mutex guards the counters and arrival times, not the content, which handlers read
 * without a lock and which therefore must not change once requests can arrive.
 */
#include "support/fake_console_site.h"

#include <httplib.h>

#include <algorithm>
#include <nlohmann/json.hpp>

namespace qm::test {

namespace {

constexpr std::string_view ACCEPT = "application/json, text/plain, */*";

// Each escape becomes one byte: "t0k%2Ben%3D" gives "t0k+en=". A percent sign with fewer than two
// characters after it is copied as it is, a plus sign stays a plus, and an escape that does not
// start with a hex digit makes std::stoi throw.
std::string percent_decoded(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

void send_json(httplib::Response& response, const nlohmann::json& data) {
    response.set_content(nlohmann::json{{"status", "success"}, {"data", data}}.dump(),
                         "application/json");
}

void send_csv(httplib::Response& response, const std::string& text, const std::string& name) {
    response.set_header("Content-Disposition", "attachment; filename=\"" + name + "\"");
    response.set_content(text, "text/csv");
}

// The text without its last non-empty line: a partial answer.
std::string cut_last_line(std::string text) {
    while (!text.empty() && text.back() == '\n') text.pop_back();
    // With the trailing newlines gone, the last newline left ends the line before the last, and it
    // is kept: "h\na\nb\n" becomes "h\na\n". A text of one line becomes empty.
    const auto at = text.rfind('\n');
    return at == std::string::npos ? std::string() : text.substr(0, at + 1);
}

// A read that never inserts: requests arrive on several threads.
std::string text_of(const std::map<std::string, std::string>& texts, const std::string& key) {
    auto found = texts.find(key);
    return found == texts.end() ? std::string() : found->second;
}

}  // namespace

FakeConsoleSite::FakeConsoleSite(ConsoleSiteContent content) : content_(std::move(content)) {
    site_.on_get("/reports/tradebook", [this](const httplib::Request&, httplib::Response& res) {
        // The cookie goes out still encoded. Path=/ makes it visible beyond "/reports", and
        // without HttpOnly the page's scripts can read it.
        res.set_header("Set-Cookie", "public_token=" + content_.token_cookie + "; Path=/");
        // The header is filled in a moment after the page loads, as Console's
        // own script does.
        res.set_content(
            "<!doctype html><html><body><div class=\"header\"></div><script>"
            "setTimeout(() => { const id = document.createElement('span');"
            "id.className = 'user-id'; id.textContent = " +
                nlohmann::json(content_.user_id_text).dump() +
                "; document.querySelector('.header').appendChild(id); }, 30);"
                "</script></body></html>",
            "text/html; charset=utf-8");
    });

    // Every API answer: the headers checked, then pending, changing or real.
    const auto api = [this](const std::string& path, auto answer) {
        site_.on_get(
            path, [this, path, answer](const httplib::Request& req, httplib::Response& res) {
                // The address is the path with its parameters, so the ledger for EQ and the ledger
                // for COM each go through their own pending and changing answers.
                std::string address = path;
                for (const auto& [key, value] : req.params) address += "&" + key + "=" + value;
                // Counted before the header check, so a refused request also uses up a number and
                // shows in the arrivals.
                const int n = count_request(path, address);
                if (req.get_header_value("X-CSRFTOKEN") != percent_decoded(content_.token_cookie) ||
                    req.get_header_value("Accept") != ACCEPT) {
                    std::lock_guard lock(mutex_);
                    ++header_faults_;
                    res.status = 403;
                    res.set_content(R"({"status":"error","message":"The request is not signed"})",
                                    "application/json");
                    return;
                }
                if (n < content_.pending_answers) {
                    send_json(res, {{"state", "PENDING"}});
                    return;
                }
                // With two pending and two changing answers, requests 0 and 1 are pending, 2 and 3
                // get change 1 and 2, and from 4 on change is 0, which means the real data.
                const int changing = n - content_.pending_answers;
                answer(req, res, changing < content_.changing_answers ? changing + 1 : 0);
            });
    };

    api("/api/reports/tradebook/heatmap",
        [this](const httplib::Request& req, httplib::Response& res, int change) {
            const std::string segment = req.get_param_value("segment");
            const std::string from = req.get_param_value("from_date");
            const std::string to = req.get_param_value("to_date");
            nlohmann::json days = nlohmann::json::object();
            if (auto found = content_.heat_map.find(segment); found != content_.heat_map.end()) {
                for (const auto& [day, trades] : found->second) {
                    // Days written as YYYY-MM-DD sort as text in date order, so plain string
                    // comparison works; both ends of the range are included.
                    if (day < from || day > to) continue;
                    days[day] = {{"buy", trades.buy}, {"sell", trades.sell}};
                }
            }
            // Adding the change number to the first day's buys makes each changing answer differ
            // from the others and from the real one: 3 buys read 4, then 5. A range without trades
            // first gets a day at from_date, so that there is something to alter.
            if (change > 0) {
                if (days.empty()) days[from] = {{"buy", 0}, {"sell", 0}};
                auto& day = days.begin().value();
                day["buy"] = day.value("buy", 0) + change;
            }
            nlohmann::json result = nlohmann::json::object();
            // A range without trades answers an empty result, without even the segment's key.
            if (!days.empty()) result[segment] = days;
            send_json(res, {{"result", result}});
        });

    api("/api/reports/tradebook", [this](const httplib::Request& req, httplib::Response& res,
                                         int change) {
        const std::string segment = req.get_param_value("segment");
        const std::string from = req.get_param_value("from_date");
        const std::string to = req.get_param_value("to_date");
        std::vector<std::string> dates;
        if (auto found = content_.trade_dates.find(segment); found != content_.trade_dates.end()) {
            for (const auto& date : found->second) {
                if (date >= from && date <= to) dates.push_back(date);
            }
        }
        std::sort(dates.begin(), dates.end());
        if (req.get_param_value("sort_desc") == "true") std::reverse(dates.begin(), dates.end());
        nlohmann::json rows = nlohmann::json::array();
        // One page holds at most 20 rows, while the total counts all dates in the range: 25 dates
        // give 20 rows and a total of 25, or 26 at change 1. The sort order decides which end of
        // the range is on the page.
        for (size_t i = 0; i < dates.size() && i < 20; ++i) {
            rows.push_back({{"trade_date", dates[i]}, {"segment", segment}});
        }
        send_json(res, {{"result", rows},
                        {"pagination", {{"page", 1}, {"total", dates.size() + change}}}});
    });

    api("/api/download/tradebook",
        [this](const httplib::Request& req, httplib::Response& res, int change) {
            const std::string segment = req.get_param_value("segment");
            // Only the segment selects the text; the dates asked for do not narrow it.
            std::string text = text_of(content_.tradebook_csv, segment);
            if (change > 0) text = cut_last_line(text);
            send_csv(res, text, "tradebook-" + content_.file_client + "-" + segment + ".csv");
        });

    api("/api/download/ledger",
        [this](const httplib::Request& req, httplib::Response& res, int change) {
            // A stale answer is the other account's statement when there is
            // one, else a cut one.
            const std::string segment = req.get_param_value("segment");
            // A segment other than COM has COM as its counterpart.
            const std::string other = segment == "COM" ? "EQ" : "COM";
            std::string text = text_of(content_.ledger_csv, segment);
            if (change > 0) {
                text = content_.ledger_csv.contains(other) ? text_of(content_.ledger_csv, other)
                                                           : cut_last_line(text);
            }
            // The file name carries no segment, so a swapped statement can be told only by its
            // contents.
            send_csv(res, text, "ledger-" + content_.file_client + ".csv");
        });
}

std::string FakeConsoleSite::tradebook_page() const { return site_.url("/reports/tradebook"); }

int FakeConsoleSite::header_faults() const {
    std::lock_guard lock(mutex_);
    return header_faults_;
}

std::vector<std::chrono::steady_clock::time_point> FakeConsoleSite::arrivals(
    const std::string& path) const {
    std::lock_guard lock(mutex_);
    // Kept by path alone, over all parameters. The trade-book page is not counted, so its path
    // gives an empty list.
    auto found = arrivals_.find(path);
    return found == arrivals_.end() ? std::vector<std::chrono::steady_clock::time_point>{}
                                    : found->second;
}

int FakeConsoleSite::count_request(const std::string& path, const std::string& address) {
    std::lock_guard lock(mutex_);
    arrivals_[path].push_back(std::chrono::steady_clock::now());
    // A new address starts at zero and the value before the increment is returned, so the first
    // request gets 0. Time and number are taken under one lock, so two requests at once cannot
    // share a number.
    return per_address_[address]++;
}

}  // namespace qm::test
