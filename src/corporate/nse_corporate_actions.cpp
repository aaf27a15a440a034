/*
 * Works out which financial years are due, asks NSE for them one window at a time and reads the
 * subject line of each listed object into actions. plan_corporate_action_windows needs the book
 * and comes first; its windows travel in a CorporateActionsFetch. The fetch itself touches no
 * book, so it can run on a worker thread, and it answers with one message: all the batches or an
 * error text. Subjects are matched in lower case by bonus_ratio and face_values, which both rest
 * on decimals_in_text.
 */
#include "corporate/nse_corporate_actions.h"

#include <fmt/format.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

#include "db/book.h"
#include "db/book_settings.h"
#include "platform/http_client.h"
#include "text/text.h"

namespace qm {

namespace {

// The largest answer read from NSE.
constexpr uint64_t MAX_ANSWER_BYTES = 67'108'864;

// MIN over an empty table is NULL and the outer MIN skips NULLs, so one filled table is enough;
// with all three empty the single row holds NULL.
constexpr std::string_view EARLIEST_DATE_SQL =
    "SELECT MIN(d) FROM (SELECT MIN(trade_date) d FROM tradebook UNION ALL SELECT "
    "MIN(trade_date) FROM contract_notes UNION ALL SELECT MIN(acq_date) FROM opening_lots)";

// ?1 and ?2 are the year's first and last day, ?3 is today; ISO dates sort as text in date order.
// A year ending 2025-03-31 and fetched on that day counts as done that day, but is due again from
// 2025-04-01, since only a later fetch settles it.
constexpr std::string_view YEAR_DONE_SQL =
    "SELECT EXISTS(SELECT 1 FROM ca_fetches WHERE fy_start=?1 AND (fetched_on>?2 OR "
    "fetched_on>=?3))";

// The host of a base address ("www.example.com" of
// "https://www.example.com:443/x"), for error texts.
std::string host_of(std::string_view url) {
    const size_t scheme = url.find("://");
    std::string_view rest = scheme == std::string_view::npos ? url : url.substr(scheme + 3);
    rest = rest.substr(0, std::min(rest.find_first_of("/?#"), rest.size()));
    // A bracketed IPv6 host holds colons of its own, so it is cut at the bracket before the port
    // rule below can split it: "[::1]:8080" gives "[::1]".
    if (rest.starts_with("[")) {
        const size_t close = rest.find(']');
        return std::string(close == std::string_view::npos ? rest : rest.substr(0, close + 1));
    }
    // Without a colon find gives npos, and min turns that into the whole length.
    return std::string(rest.substr(0, std::min(rest.find(':'), rest.size())));
}

// The base address without trailing slashes, so paths can follow it.
std::string base_of(std::string_view url) {
    while (url.ends_with('/')) url.remove_suffix(1);
    return std::string(url);
}

// A member of a listed object as trimmed text; missing or not a string
// reads as "".
std::string text_member(const nlohmann::json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return {};
    return std::string(trim(it->get_ref<const std::string&>()));
}

std::optional<Decimal> first_of(std::string_view text) {
    std::vector<Decimal> numbers = decimals_in_text(text);
    if (numbers.empty()) return std::nullopt;
    return numbers.front();
}

std::optional<Decimal> last_of(std::string_view text) {
    std::vector<Decimal> numbers = decimals_in_text(text);
    if (numbers.empty()) return std::nullopt;
    return numbers.back();
}

// "bonus", then the last number before the first ':' after it and the
// first number after that colon.
std::optional<std::pair<Decimal, Decimal>> bonus_ratio(std::string_view lower) {
    // "bonus 2024 - 1:2" gives 1 and 2: the number nearest the colon wins on both sides, so the
    // year is passed over. A zero on either side gives no ratio.
    const size_t at = lower.find("bonus");
    if (at == std::string_view::npos) return std::nullopt;
    const std::string_view after = lower.substr(at + 5);
    const size_t colon = after.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const auto a = last_of(after.substr(0, colon));
    const auto b = first_of(after.substr(colon + 1));
    if (!a || !b || a->is_zero() || b->is_zero()) return std::nullopt;
    return std::pair{*a, *b};
}

// The old and new face values of "{word} … from X … to Y".
std::optional<std::pair<Decimal, Decimal>> face_values(std::string_view lower,
                                                       std::string_view word) {
    const size_t at = lower.find(word);
    if (at == std::string_view::npos) return std::nullopt;
    const std::string_view rest = lower.substr(at);
    // Both searches start at the word, so numbers ahead of it play no part. In "split from rs 10/-
    // to rs 2/-" the piece from "from" up to " to " yields 10 and the rest yields 2. A " to " that
    // comes before "from" gives nothing, and so do equal values, which change no holding.
    const size_t from = rest.find("from");
    const size_t to = rest.find(" to ");
    if (from == std::string_view::npos || to == std::string_view::npos || to < from) {
        return std::nullopt;
    }
    const auto x = first_of(rest.substr(from, to - from));
    const auto y = first_of(rest.substr(to));
    if (!x || !y || x->is_zero() || y->is_zero() || *x == *y) return std::nullopt;
    return std::pair{*x, *y};
}

}  // namespace

Result<std::vector<CorporateActionWindow>> plan_corporate_action_windows(Book& book, Date today,
                                                                         bool force) {
    // With the rows gone, YEAR_DONE_SQL finds no year done and the loop below lists them all.
    if (force) (void)book.db.execute("DELETE FROM ca_fetches");
    auto earliest = book.db.query_one<std::optional<std::string>>(EARLIEST_DATE_SQL);
    if (!earliest) return fail(earliest.error());
    Date first = book.books_from;
    // The outer optional tells whether a row came back, the inner one whether its value was NULL.
    // Text that is not an ISO date leaves books_from in charge.
    if (*earliest && **earliest) {
        if (const auto date = parse_iso_date(***earliest); date && *date < first) first = *date;
    }
    std::vector<CorporateActionWindow> windows;
    const std::string today_text = iso_date(today);
    // Steps by the day after each year's end, so the windows join without gap or overlap. The year
    // holding today is included, and its window ends on a 31 March that may still lie ahead.
    for (FinancialYear year = financial_year_bounds(first); year.start <= today;
         year = financial_year_bounds(add_days(year.end, 1))) {
        auto done = book.db.query_one<int64_t>(YEAR_DONE_SQL, iso_date(year.start),
                                               iso_date(year.end), today_text);
        if (!done) return fail(done.error());
        if (*done && **done != 0) continue;
        windows.push_back({year.start, year.end});
    }
    return windows;
}

std::vector<Decimal> decimals_in_text(std::string_view text) {
    std::vector<Decimal> numbers;
    std::string run;
    // Closes the run collected so far; it does nothing on an empty run, so it may be called at
    // every separator. "10.5." loses its last point and reads as 10.5.
    auto end_run = [&] {
        while (!run.empty() && run.back() == '.') run.pop_back();
        if (!run.empty()) {
            if (auto value = Decimal::parse(run)) numbers.push_back(*value);
        }
        run.clear();
    };
    for (const char c : text) {
        if (c >= '0' && c <= '9') {
            run.push_back(c);
        } else if (c == '.') {
            // Skipping it lets "rs.10" read as 10.
            if (!run.empty()) run.push_back(c);  // a point before any digit is skipped
        } else {
            end_run();
        }
    }
    // A number at the very end of the text has no separator after it to close it.
    end_run();
    return numbers;
}

std::vector<CorporateAction> listed_corporate_actions(const nlohmann::json& object) {
    if (!object.is_object()) return {};
    // A missing member reads as "" and so fails to parse, which means an unusable object is passed
    // over quietly instead of ending the fetch. A record date that does not read is only left out.
    const auto ex_date = parse_date(text_member(object, "exDate"), "%d-%b-%Y");
    const std::string symbol = text_member(object, "symbol");
    if (!ex_date || symbol.empty()) return {};
    const std::string subject = text_member(object, "subject");
    const std::string lower = to_lower_ascii(subject);
    const auto record = parse_date(text_member(object, "recDate"), "%d-%b-%Y");

    std::vector<CorporateAction> actions;
    // Shares symbol, dates and subject between the actions of one object, so a subject with both a
    // bonus and a split gives two actions that differ in kind and ratio.
    auto add = [&](CorporateActionKind kind, const Decimal& a, const Decimal& b) {
        CorporateAction action;
        action.symbol = symbol;
        action.ex_date = *ex_date;
        if (record) action.record_date = *record;
        action.kind = kind;
        action.a = a;
        action.b = b;
        action.subject = subject;
        actions.push_back(std::move(action));
    };
    if (const auto ratio = bonus_ratio(lower)) {
        add(CorporateActionKind::Bonus, ratio->first, ratio->second);
    }
    // The words are tried in this order and the first one with usable face values ends the search,
    // so a subject that names several of them is not counted twice.
    for (const std::string_view word : {"split", "sub-division", "consolidation"}) {
        const bool face_value_added =
            std::any_of(actions.begin(), actions.end(), [](const CorporateAction& action) {
                return action.kind != CorporateActionKind::Bonus;
            });
        if (face_value_added) break;
        const auto values = face_values(lower, word);
        if (!values) continue;
        // The values decide as well as the word: "split from 1 to 10" raises the face value and
        // becomes a consolidation, while "from 10 to 2" is a split with a = 10 and b = 2, five
        // shares for one.
        const bool consolidation = word == "consolidation" || values->first < values->second;
        add(consolidation ? CorporateActionKind::Consolidation : CorporateActionKind::Split,
            values->first, values->second);
    }
    return actions;
}

void sleep_pause(std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }

std::chrono::milliseconds corporate_actions_pause(size_t window) {
    if (window == 0) return std::chrono::milliseconds(1'500);
    // Spreads the waits without random numbers, so they repeat from run to run: window 1 waits
    // 2,897 ms, window 6 waits 2,882 ms (2,382 mod 2,000, plus 2,500), and the longest possible is
    // 4,499 ms.
    return std::chrono::milliseconds(static_cast<int64_t>((window * 397) % 2'000) + 2'500);
}

CorporateActionsMessage fetch_nse_corporate_actions(const CorporateActionsFetch& fetch,
                                                    const PauseFunction& pause) {
    const std::string site = base_of(fetch.nse_site);
    // One agent serves the warm-up and all later requests; a fresh one for each window would lose
    // the cookies.
    HttpAgent agent({.timeout = std::chrono::seconds(60), .keep_cookies = true});
    const std::string user_agent(NSE_USER_AGENT);

    // The site's home page hands out the cookies its interface asks for.
    const auto warm_up =
        agent.get(site + "/", {{"User-Agent", user_agent}, {"Accept-Language", "en-US,en;q=0.9"}},
                  MAX_ANSWER_BYTES);
    if (!warm_up) return fmt::format("could not reach {}: {}", host_of(site), warm_up.error());

    const std::vector<HttpHeader> headers = {
        {"User-Agent", user_agent},
        {"Accept", "application/json, text/plain, */*"},
        {"Referer", site + "/companies-listing/corporate-filings-actions"},
    };
    std::vector<CorporateActionBatch> batches;
    for (size_t j = 0; j < fetch.windows.size(); ++j) {
        const CorporateActionWindow& window = fetch.windows[j];
        pause(corporate_actions_pause(j));
        const std::string url = fmt::format(
            "{}/api/corporates-corporateActions?index=equities&from_date={}&to_date={}", site,
            format_date(window.from, "%d-%m-%Y"), format_date(window.to, "%d-%m-%Y"));
        const auto answer = agent.get(url, headers, MAX_ANSWER_BYTES);
        if (!answer) return fmt::format("NSE corporate actions: {}", answer.error());
        // Comes before parsing because the parser's error text can quote pieces of the body, and
        // that text goes into the message.
        if (!is_valid_utf8(answer->body)) {
            return std::string("NSE corporate actions: the answer is not UTF-8 text");
        }
        // Checked ahead of the JSON, so an error page is reported by its status and not as a
        // malformed list.
        if (answer->status != 200) {
            return fmt::format("NSE answered {} for {} to {}; try again later", answer->status,
                               iso_date(window.from), iso_date(window.to));
        }
        nlohmann::json listed;
        try {
            listed = nlohmann::json::parse(answer->body);
        } catch (const nlohmann::json::exception& error) {
            return fmt::format("NSE did not send a list of corporate actions: {}", error.what());
        }
        // An empty array passes and gives a batch without actions, which still tells the receiver
        // that the year was fetched.
        if (!listed.is_array()) {
            return fmt::format(
                "NSE did not send a list of corporate actions: expected an array "
                "of objects, got {}",
                listed.type_name());
        }
        CorporateActionBatch batch{window.from, window.to, {}};
        for (size_t i = 0; i < listed.size(); ++i) {
            if (!listed[i].is_object()) {
                return fmt::format(
                    "NSE did not send a list of corporate actions: item {} is {}, "
                    "not an object",
                    i + 1, listed[i].type_name());
            }
            for (CorporateAction& action : listed_corporate_actions(listed[i])) {
                batch.actions.push_back(std::move(action));
            }
        }
        batches.push_back(std::move(batch));
    }
    return batches;
}

void fetch_corporate_actions_job(CorporateActionsFetch fetch,
                                 JobSender<CorporateActionsMessage> sender, RepaintHandle repaint,
                                 const PauseFunction& pause) {
    // The message goes out before the repaint request, so it is already waiting when the repaint
    // comes.
    sender.send(fetch_nse_corporate_actions(fetch, pause));
    repaint.request("corporate actions fetched");
}

CorporateActionsJob paced_corporate_actions_job(PauseFunction pause) {
    // The closure owns the pause, so the reference handed to the job stays valid for as long as
    // the closure lives.
    return [pause = std::move(pause)](CorporateActionsFetch fetch,
                                      JobSender<CorporateActionsMessage> sender,
                                      RepaintHandle repaint) {
        fetch_corporate_actions_job(std::move(fetch), std::move(sender), std::move(repaint), pause);
    };
}

}  // namespace qm
