/*
 * Sends HttpAgent calls to a local fake site and checks both sides: the answer handed back and the
 * request as the site recorded it. The agents' cookie and timeout settings are chosen per test,
 * while the size cap goes with each call. Several checks reuse one agent on purpose, to show that
 * neither headers nor failures of one call carry over into the next.
 */
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/http_client.h"
#include "support/fake_site.h"

namespace qm {
namespace {

using std::chrono::milliseconds;

// A site that sets a cookie on /login and answers everything else plainly.
void serve_cookie_site(test::FakeSite& site) {
    site.on_get("/login", [](const httplib::Request&, httplib::Response& response) {
        response.set_header("Set-Cookie", "session=abc123; Path=/");
        response.set_content("welcome", "text/plain");
    });
    site.serve_html("/page", "<p>page</p>");
}

TEST(HttpAgent, CookiesSetByOneAnswerGoWithTheNextCallOnlyWhenKept) {
    test::FakeSite site;
    serve_cookie_site(site);
    // Each round builds its own agent, so the second cannot inherit the cookie of the first. The
    // site's record is shared, which is why the latest request is the one looked at.
    for (const bool keep : {true, false}) {
        SCOPED_TRACE(keep ? "kept" : "not kept");
        HttpAgent agent({.timeout = milliseconds(5'000), .keep_cookies = keep});
        ASSERT_TRUE(agent.get(site.url("/login"), {}, 1 << 10));
        auto page = agent.get(site.url("/page"), {}, 1 << 10);
        ASSERT_TRUE(page) << page.error();
        EXPECT_EQ(page->body, "<p>page</p>");
        const std::string cookie = site.requests_to("/page").back().header("Cookie");
        EXPECT_EQ(cookie, keep ? "session=abc123" : "");
    }
    // A fresh agent starts without the cookies of another.
    HttpAgent fresh({.timeout = milliseconds(5'000), .keep_cookies = true});
    ASSERT_TRUE(fresh.get(site.url("/page"), {}, 1 << 10));
    EXPECT_EQ(site.requests_to("/page").back().header("Cookie"), "");
}

TEST(HttpAgent, SendsItsHeadersAndHandsBackEveryStatusWithTheAnswersHeaders) {
    test::FakeSite site;
    site.on_get("/moved", [](const httplib::Request&, httplib::Response& response) {
        response.status = 302;
        response.set_header("Location", "https://elsewhere.example/next");
        response.set_content("moved", "text/plain");
    });
    HttpAgent agent;
    // The custom header is sent with this call only; the later call to the same path checks that
    // it is gone.
    auto missing = agent.get(site.url("/nothing-here"),
                             {{"X-Asked-By", "test"}, {"Accept", "text/csv"}}, 1 << 10);
    ASSERT_TRUE(missing) << "a 404 is an answer";
    EXPECT_EQ(missing->status, 404);
    EXPECT_FALSE(missing->ok());
    EXPECT_EQ(missing->body, "not found");
    const test::SiteRequest asked = site.requests_to("/nothing-here").back();
    EXPECT_EQ(asked.method, "GET");
    EXPECT_EQ(asked.header("X-Asked-By"), "test");
    EXPECT_EQ(asked.header("Accept"), "text/csv");

    auto moved = agent.get(site.url("/moved"), {}, 1 << 10);
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->status, 302) << "redirects are not followed";
    // The site sent "Location"; asking in lower case shows that the lookup ignores case.
    EXPECT_EQ(moved->header("location"), "https://elsewhere.example/next");
    EXPECT_EQ(moved->header("Content-Type"), "text/plain");
    EXPECT_EQ(moved->header("X-None"), "");
    EXPECT_TRUE(site.requests_to("/next").empty());
    // The headers of one call are not those of the next.
    auto again = agent.get(site.url("/nothing-here"), {}, 1 << 10);
    ASSERT_TRUE(again);
    // The previous answer had a Location and this one has none, so a value here would be left over
    // from it.
    EXPECT_EQ(again->header("Location"), "");
    EXPECT_EQ(site.requests_to("/nothing-here").back().header("X-Asked-By"), "");
}

TEST(HttpAgent, FailsOverTheCapPastTheTimeoutAndOnRefusedOrClosedAddresses) {
    test::FakeSite site;
    site.on_get("/long", [](const httplib::Request&, httplib::Response& response) {
        response.set_content(std::string(100, 'x'), "text/plain");
    });
    site.on_get("/slow", [](const httplib::Request&, httplib::Response& response) {
        std::this_thread::sleep_for(milliseconds(400));
        response.set_content("late", "text/plain");
    });
    HttpAgent agent({.timeout = milliseconds(100), .keep_cookies = false});

    // The cap is inclusive: a body of 100 bytes passes a cap of 100 and fails one of 99.
    auto fits = agent.get(site.url("/long"), {}, 100);
    ASSERT_TRUE(fits);
    EXPECT_EQ(fits->body.size(), 100u);
    auto too_long = agent.get(site.url("/long"), {}, 99);
    ASSERT_FALSE(too_long);
    EXPECT_EQ(too_long.error(), "the answer is longer than 99 bytes");

    const auto started = std::chrono::steady_clock::now();
    auto slow = agent.get(site.url("/slow"), {}, 1 << 10);
    ASSERT_FALSE(slow);
    // The missing first letter lets both "Timed out" and "timed out" match.
    EXPECT_NE(slow.error().find("imed out"), std::string::npos) << slow.error();
    // The site answers after 400 ms and the timeout is 100 ms, so ending within 380 ms shows that
    // the call gave up instead of waiting for the answer.
    EXPECT_LT(std::chrono::steady_clock::now() - started, milliseconds(380));

    auto refused = agent.get("http://example.com/x", {}, 1 << 10);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "http://example.com/x is not an https address");

    std::string closed;
    {
        // The site is destroyed at the end of the scope, which leaves an address where nothing
        // listens.
        test::FakeSite gone;
        closed = gone.url("/");
    }
    auto unreachable = agent.get(closed, {}, 1 << 10);
    ASSERT_FALSE(unreachable);
    // Only the presence of a text is checked, not its wording.
    EXPECT_FALSE(unreachable.error().empty());
    // The agent still serves calls after its failures.
    EXPECT_TRUE(agent.get(site.url("/long"), {}, 1 << 10));
}

}  // namespace
}  // namespace qm
