// A Dhan web application on 127.0.0.1 for the Dhan script tests, on a
// test::FakeSite: a home page whose script writes the session into local
// storage as Dhan's application does (values encrypted under the key of
// the test's invented key material, "lsKey" written after a chosen delay),
// a page that clears it, and the misc interface under "/txnws/misc/", which
// decrypts each request's payload with the session key and answers trade
// books in pages and ledgers. A request with wrong headers, body fields or
// payload is refused (HTTP 400) and counted.
#pragma once

#include <chrono>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/fake_site.h"

namespace qm::test {

// Invented key material of the tests' Dhan sessions: a 4-letter password
// and a salt and an IV of 32 hexadecimal digits.
inline constexpr const char* DHAN_TEST_KEY_PASSWORD = "Qmtk";
inline constexpr const char* DHAN_TEST_KEY_SALT = "5a17c0de5a17c0de0123456789abcdef";
inline constexpr const char* DHAN_TEST_KEY_IV = "f00dfacef00dface0011223344556677";

// AES-128-CBC of the text under the key PBKDF2 (SHA-1, 1000 iterations)
// derives from the test material, with its IV, as base64: a stored value.
std::string dhan_stored_value(const std::string& text);

class FakeDhanSite {
  public:
    struct Options {
        std::string entity_id = "1100123456";
        std::string login_id = "9876543210";
        std::string txn_token = "txn-token-1";
        // Milliseconds after the page's load at which "lsKey" is written;
        // negative: never.
        int ls_key_delay_ms = 0;
        // TradeHistory's pages in order, each a list of row JSON texts; a
        // page past the list answers success with no rows.
        std::vector<std::vector<std::string>> trade_pages;
        // BoLedgerReport's entries (JSON texts).
        std::vector<std::string> ledger_entries;
        // Every misc answer with this HTTP status, or with this
        // dh_error_code, instead.
        int status = 200;
        std::string dh_error_code;
    };

    // One request the misc interface took, with its decrypted payload.
    struct Call {
        std::string path;
        nlohmann::json payload;
        std::string iv;  // the raw bytes
        std::chrono::steady_clock::time_point at;
    };

    FakeDhanSite();

    FakeSite& site() { return site_; }
    std::string origin() const { return site_.origin(); }
    // "127.0.0.1:<port>", the start host of the tests.
    std::string host() const;
    std::string misc_api() const { return site_.origin() + "/txnws/misc/"; }
    // The page that writes the session, and one that clears local storage.
    std::string home_page() const { return site_.url("/index/home"); }
    std::string logged_out_page() const { return site_.url("/index/login"); }

    void set_options(Options options);
    std::vector<Call> calls() const;
    // Requests to the misc interface, refused or not.
    size_t requests() const;
    int refused_calls() const;

  private:
    void answer(const std::string& path, const httplib::Request& request,
                httplib::Response& response);

    std::string session_key_;  // the 16 raw bytes behind "lsKey"
    mutable std::mutex mutex_;
    Options options_;
    std::vector<Call> calls_;
    size_t requests_ = 0;
    int refused_ = 0;
    // Last, so that it goes first: its server stops, and the handlers it
    // is running end, before the state they use is gone.
    FakeSite site_;
};

}  // namespace qm::test
