// A fake of NSE's web site on the loopback for the corporate-actions fetch:
// the home page sets a session cookie, and the corporate-actions interface
// answers only requests that carry it with the browser headers the fetch
// sends. A window can be told to answer with a status, an empty array or a
// text that is not a list; otherwise it lists the actions whose ex-date
// falls inside it.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "dates/date.h"
#include "support/fake_site.h"

namespace qm::test {

// One listed object as NSE's interface sends it; dates as "%d-%b-%Y".
struct NseListedAction {
    std::string symbol;
    std::string subject;
    std::string ex_date;
    std::string rec_date;
};

class FakeNse {
  public:
    static constexpr const char* API_PATH = "/api/corporates-corporateActions";
    static constexpr const char* COOKIE = "nsit=fake-session";

    FakeNse();

    // The site's base address, "http://127.0.0.1:<port>".
    std::string origin() const { return site_.origin(); }
    FakeSite& site() { return site_; }

    // Lists an action in every window holding its ex-date.
    void list(NseListedAction action);
    // The window beginning on from answers with this status (and a small
    // HTML page), with "[]", or with this body instead of its actions.
    void answer_status(Date from, int status);
    void answer_empty(Date from);
    void answer_body(Date from, std::string body);

    // The requests of the home page and of the interface, in arrival order.
    std::vector<SiteRequest> home_requests() const { return site_.requests_to("/"); }
    std::vector<SiteRequest> api_requests() const { return site_.requests_to(API_PATH); }
    // The interface requests refused for a missing cookie (401) or a header
    // other than the fetch's (400).
    int refused() const;

  private:
    struct Answer {
        int status = 200;
        std::string body;
    };
    Answer answer(const SiteRequest& request);

    mutable std::mutex mutex_;
    std::vector<NseListedAction> listed_;
    std::map<std::string, Answer> windows_;  // by from_date as sent, "%d-%m-%Y"
    int refused_ = 0;
    // Last, so that it goes first: its server stops, and the handlers it
    // is running end, before the state they use is gone.
    FakeSite site_;
};

}  // namespace qm::test
