/*
 * Runs the market-data agent against an in-process fake web site and checks the three outcomes a
 * download can have: a file, a clean "no file", or an error. The result is unwrapped twice, the
 * outer layer telling whether the exchange worked and the inner one whether there was a file.
 */
#include "prices/market_http.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <string>

#include "support/fake_site.h"

namespace qm {
namespace {

TEST(HttpAgent, MarketFilesComeWithTheBrowserHeadersAndOnlyFor200) {
    test::FakeSite site;
    // The explicit length keeps the embedded zero byte, where a bare literal would stop after four
    // bytes. Ten counts nine written bytes plus the literal's terminator.
    const std::string bytes("PK\x03\x04\0\x01zip", 10);
    site.on_get("/content/file.zip", [&](const httplib::Request&, httplib::Response& response) {
        response.set_content(bytes, "application/zip");
    });
    site.on_get("/gone", [](const httplib::Request&, httplib::Response& response) {
        response.status = 503;
        response.set_content("later", "text/plain");
    });
    HttpAgent agent = make_market_data_agent();
    EXPECT_EQ(agent.settings().timeout, std::chrono::seconds(60));
    EXPECT_TRUE(agent.settings().keep_cookies);

    auto file = http_get_market_file(agent, site.url("/content/file.zip"));
    ASSERT_TRUE(file) << file.error();
    ASSERT_TRUE(*file);
    EXPECT_EQ(**file, bytes);
    const test::SiteRequest asked = site.requests_to("/content/file.zip").back();
    EXPECT_EQ(asked.header("User-Agent"),
              "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
              "Chrome/128.0 Safari/537.36");
    EXPECT_EQ(asked.header("Accept"), "*/*");

    // No handler serves the first path and the second answers 503 with a body; both must succeed
    // while holding no file.
    for (const char* path : {"/missing.zip", "/gone"}) {
        SCOPED_TRACE(path);
        auto none = http_get_market_file(agent, site.url(path));
        ASSERT_TRUE(none) << none.error();
        EXPECT_FALSE(*none);
    }

    std::string closed;
    {
        // The site dies with this block, leaving a URL nobody answers.
        test::FakeSite gone;
        closed = gone.url("/x.zip");
    }
    auto failed = http_get_market_file(agent, closed);
    ASSERT_FALSE(failed);
    EXPECT_FALSE(failed.error().empty());
}

}  // namespace
}  // namespace qm
