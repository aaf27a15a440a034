// A fake Zerodha Console on the loopback for the Console page scripts: the
// trade-book page (which sets the public_token cookie and shows the client
// in ".user-id"), the trade heat map, the paged trade book and the CSV
// downloads. Every API request must carry X-CSRFTOKEN (the cookie's value,
// URL-decoded) and the scripts' Accept header, or it is refused. Answers can
// be made to change, or to be pending, for each address's first requests.
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "support/fake_site.h"

namespace qm::test {

struct ConsoleHeatDay {
    int buy = 0;
    int sell = 0;
};

struct ConsoleSiteContent {
    std::string token_cookie = "t0k%2Ben%3D";  // as set; the header carries "t0k+en="
    std::string user_id_text = "Jane Doe ab1234";
    // segment -> day (YYYY-MM-DD) -> trades
    std::map<std::string, std::map<std::string, ConsoleHeatDay>> heat_map;
    // segment -> trade dates of the paged trade book
    std::map<std::string, std::vector<std::string>> trade_dates;
    // segment -> the CSV of /api/download/tradebook and /api/download/ledger
    std::map<std::string, std::string> tradebook_csv;
    std::map<std::string, std::string> ledger_csv;
    std::string file_client = "ab1234";  // in the content-disposition file names
    // The first answers of each address: pending, then changing: a count
    // that differs each time, a trade book short of its last line, the other
    // account's funds statement (or one short of its last line).
    int pending_answers = 0;
    int changing_answers = 0;
};

class FakeConsoleSite {
  public:
    // The content is read while requests arrive: set it before a script runs.
    explicit FakeConsoleSite(ConsoleSiteContent content);

    // The trade-book page ("/reports/tradebook").
    std::string tradebook_page() const;
    const FakeSite& site() const { return site_; }

    // API requests refused for a missing or wrong X-CSRFTOKEN or Accept.
    int header_faults() const;
    // When each request of a path arrived.
    std::vector<std::chrono::steady_clock::time_point> arrivals(const std::string& path) const;

  private:
    // The how-many-th request (from 0) of this address, with its arrival.
    int count_request(const std::string& path, const std::string& address);

    ConsoleSiteContent content_;
    mutable std::mutex mutex_;
    std::map<std::string, int> per_address_;
    std::map<std::string, std::vector<std::chrono::steady_clock::time_point>> arrivals_;
    int header_faults_ = 0;
    // Last, so that it goes first: its server stops, and the handlers it
    // is running end, before the state they use is gone.
    FakeSite site_;
};

}  // namespace qm::test
