/*
 * Plays the Angel One site for tests: a watchlist page that stores a session token and device id
 * in the browser's local storage, a login page, and three POST services. All services go through
 * answer(), which checks the headers, records the call and replies from the current options.
 * Handlers and test code share options_, calls_ and refused_, so each access holds mutex_.
 */
#include "support/fake_angelone_site.h"

#include <httplib.h>
#include <sodium.h>

namespace qm::test {

namespace {

std::string base64url(const std::string& text) {
    std::string out(
        sodium_base64_ENCODED_LEN(text.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(text.data()),
                      text.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING);
    // The encoded length includes room for a terminating NUL, which is cut off here. Three input
    // bytes, for example, reserve five characters and leave four.
    out.resize(out.find('\0'));
    return out;
}

std::string session_token(int64_t expiry) {
    return base64url(R"({"alg":"HS256","typ":"JWT"})") + "." +
           base64url(nlohmann::json{{"exp", expiry}, {"userData", "~~~???"}}.dump()) +
           ".c2lnbmF0dXJl";
}

}  // namespace

FakeAngelOneSite::FakeAngelOneSite() {
    site_.on_get("/trade/watchlist", [this](const httplib::Request&, httplib::Response& response) {
        int64_t expiry = 0;
        {
            std::lock_guard lock(mutex_);
            expiry = options_.token_expiry;
        }
        response.set_content(
            "<!doctype html><title>Angel One</title><p>Watchlist</p><script>\n"
            "localStorage.setItem('sessionToken', " +
                nlohmann::json(session_token(expiry)).dump() +
                ");\nlocalStorage.setItem('ABUUID', 'device-0001');\n</script>",
            "text/html; charset=utf-8");
    });
    site_.serve_html("/login", "<!doctype html><title>Angel One</title><p>Sign in</p>");
    for (const std::string path :
         {"/v2/client/profile", "/v1/download/statement", "/web/v2/download/ledger-statement"}) {
        // path is captured by value because the handler runs long after the loop variable is gone.
        site_.on_post(path,
                      [this, path](const httplib::Request& request, httplib::Response& response) {
                          answer(path, request, response);
                      });
    }
}

std::string FakeAngelOneSite::host() const {
    return site_.origin().substr(std::string("http://").size());
}

void FakeAngelOneSite::set_options(Options options) {
    std::lock_guard lock(mutex_);
    options_ = std::move(options);
}

std::vector<FakeAngelOneSite::Call> FakeAngelOneSite::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

int FakeAngelOneSite::refused_calls() const {
    std::lock_guard lock(mutex_);
    return refused_;
}

void FakeAngelOneSite::answer(const std::string& path, const httplib::Request& request,
                              httplib::Response& response) {
    std::lock_guard lock(mutex_);
    // With exceptions turned off, unparsable text gives a discarded value, which fails the
    // is_object test below and is answered with 400.
    const nlohmann::json body = nlohmann::json::parse(request.body, nullptr, false);
    const bool ledger = path == "/web/v2/download/ledger-statement";
    // The values must match exactly, so a content type with a charset added is refused. The device
    // id is the one the watchlist page stores, and the request id is checked for its length of 36,
    // the size of a UUID's text.
    const bool headers_ok = request.get_header_value("content-type") == "application/json" &&
                            request.get_header_value("x-tokentype") == "non_trade_access_token" &&
                            request.get_header_value("app-version") == "sparkweb1" &&
                            request.get_header_value("applicationname") == "Spark-Web" &&
                            request.get_header_value("x-deviceid") == "device-0001" &&
                            request.get_header_value("x-requestid").size() == 36 &&
                            (!ledger || request.get_header_value("x-consumer") == "Spark-Web");
    if (!headers_ok || !body.is_object()) {
        ++refused_;
        response.status = 400;
        response.set_content(R"({"message":"bad request"})", "application/json");
        return;
    }
    // The call is recorded before the configured status is looked at, so calls() includes requests
    // answered with an error from the options, while those with bad headers or body count in
    // refused_ instead.
    calls_.push_back({path, body, std::chrono::steady_clock::now()});
    if (options_.status != 200) {
        response.status = options_.status;
        response.set_content(options_.refusal_body, "application/json");
        return;
    }
    if (path == "/v2/client/profile") {
        response.set_content(
            nlohmann::json{
                {"data",
                 {{{"clientDetails",
                    {{"clientId", options_.client_id}, {"createTs", options_.create_ts}}}}}}}
                .dump(),
            "application/json");
        return;
    }
    response.set_content(ledger ? options_.ledger_xlsx : options_.tradebook_xlsx,
                         "application/octet-stream");
}

}  // namespace qm::test
