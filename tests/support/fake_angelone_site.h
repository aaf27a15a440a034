// An Angel One web application on 127.0.0.1 for the Angel One script
// tests, on a test::FakeSite: a trading page under "/trade" whose script
// stores a "sessionToken" (expiring when the options say) and an "ABUUID",
// a sign-in page outside "/trade", and the client-profile and the two
// statement services, which answer the workbooks the test gives. A request
// without the web application's headers is refused (HTTP 400) and counted.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/fake_site.h"

namespace qm::test {

class FakeAngelOneSite {
  public:
    struct Options {
        // The token's exp claim, in seconds since 1970.
        int64_t token_expiry = 4102444800;  // 2100
        std::string client_id = "ab12345";
        std::string create_ts = "2021-02-10 10:30:00";
        // The statements the services answer (workbook bytes).
        std::string tradebook_xlsx;
        std::string ledger_xlsx;
        // Every service answers this HTTP status with this body instead.
        int status = 200;
        std::string refusal_body;
    };

    struct Call {
        std::string path;
        nlohmann::json body;
        std::chrono::steady_clock::time_point at;
    };

    FakeAngelOneSite();

    FakeSite& site() { return site_; }
    std::string origin() const { return site_.origin(); }
    // "127.0.0.1:<port>", the start host of the tests.
    std::string host() const;
    // The trading page that stores the session, and the sign-in page.
    std::string trade_page() const { return site_.url("/trade/watchlist"); }
    std::string login_page() const { return site_.url("/login"); }

    void set_options(Options options);
    std::vector<Call> calls() const;
    int refused_calls() const;

  private:
    void answer(const std::string& path, const httplib::Request& request,
                httplib::Response& response);

    mutable std::mutex mutex_;
    Options options_;
    std::vector<Call> calls_;
    int refused_ = 0;
    // Last, so that it goes first: its server stops, and the handlers it
    // is running end, before the state they use is gone.
    FakeSite site_;
};

}  // namespace qm::test
