/*
 * Checks the fixed list of brokers and the replaceable start pages that some of them have. Lookups
 * by code and the whole list both show an override once it is set, and an empty address or a
 * general clear brings the built-in page back. Overrides are not tied to any object a test holds
 * and last from one call to the next, so tests that depend on start pages clear them first.
 */
#include "db/broker_registry.h"

#include <gtest/gtest.h>

#include <string>

namespace qm {
namespace {

TEST(Codes, BrokerRegistryOrderAndNames) {
    // The order is part of the expectation, since rows are compared by position. A new broker
    // therefore needs its entry here at the same place as in the registry.
    const std::pair<std::string_view, std::string_view> want[] = {
        {"ANGELONE", "Angel One"},
        {"DHAN", "Dhan"},
        {"FYERS", "Fyers"},
        {"ZERODHA", "Zerodha"},
        {"5PAISA", "5paisa"},
        {"ALICEBLUE", "Alice Blue"},
        {"AXISDIRECT", "Axis Direct"},
        {"GROWW", "Groww"},
        {"HDFCSEC", "HDFC Securities"},
        {"ICICIDIRECT", "ICICI Direct"},
        {"IIFL", "IIFL Securities"},
        {"KOTAK", "Kotak Securities"},
        {"MSTOCK", "m.Stock (Mirae Asset)"},
        {"MOTILAL", "Motilal Oswal"},
        {"NUVAMA", "Nuvama (Edelweiss)"},
        {"PAYTMMONEY", "Paytm Money"},
        {"RELIGARE", "Religare Broking"},
        {"SAMCO", "SAMCO"},
        {"SBISEC", "SBI Securities"},
        {"SHAREKHAN", "Sharekhan"},
        {"UPSTOX", "Upstox"},
    };
    const auto rows = broker_registry();
    ASSERT_EQ(rows.size(), std::size(want));
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].code);
        EXPECT_EQ(rows[i].code, want[i].first);
        EXPECT_EQ(rows[i].display_name, want[i].second);
        // Exactly the first four have an in-app login.
        EXPECT_EQ(rows[i].start_page.has_value(), i < 4);
    }
}

TEST(Codes, BuiltInStartPagesAreHttpsWithTheirPaths) {
    // An override left by another test in the same process would otherwise be taken for the
    // built-in address.
    clear_broker_start_page_overrides();
    const std::pair<std::string_view, std::string_view> paths[] = {
        {"ANGELONE", "/login/"},
        {"DHAN", "/index/home"},
        {"FYERS", "/web/reports"},
        {"ZERODHA", "/dashboard"},
    };
    for (const auto& [code, path] : paths) {
        SCOPED_TRACE(std::string(code));
        const auto info = find_broker(code);
        ASSERT_TRUE(info && info->start_page);
        EXPECT_TRUE(info->start_page->starts_with("https://"));
        EXPECT_TRUE(info->start_page->ends_with(path));
        // The path follows the host directly.
        EXPECT_EQ(info->start_page->find('/', 8), info->start_page->size() - path.size());
    }
}

TEST(Codes, FindBroker) {
    // Letter case is ignored in the argument, but the code in the result is the registry's own
    // spelling.
    for (std::string_view code : {"ZERODHA", "zerodha", "Zerodha"}) {
        SCOPED_TRACE(std::string(code));
        const auto info = find_broker(code);
        ASSERT_TRUE(info.has_value());
        EXPECT_EQ(info->code, "ZERODHA");
    }
    EXPECT_EQ(find_broker("mstock")->display_name, "m.Stock (Mirae Asset)");
    EXPECT_EQ(find_broker("GROWW")->start_page, std::nullopt);
    // Blanks are not trimmed and a partial code is no match, so the caller has to pass the whole
    // code.
    for (std::string_view code : {"ZERODHA ", " ZERODHA", "ZERODH", "", "XYZ"}) {
        SCOPED_TRACE(std::string(code));
        EXPECT_EQ(find_broker(code), std::nullopt);
    }
    EXPECT_EQ(broker_display_name("angelone"), "Angel One");
    // An unknown code serves as its own display name, so callers get a text to show in every case.
    EXPECT_EQ(broker_display_name("XYZ"), "XYZ");
    EXPECT_EQ(broker_display_name(""), "");
}

TEST(Codes, StartPageOverrides) {
    clear_broker_start_page_overrides();
    // Copied into a string of its own, so the built-in address can still be compared after the
    // override has replaced it.
    const std::string built_in = *find_broker("DHAN")->start_page;

    ASSERT_TRUE(set_broker_start_page_override("dhan", "https://example.test/index/home"));
    EXPECT_EQ(find_broker("DHAN")->start_page, "https://example.test/index/home");
    // DHAN is the second row of the registry. The list has to show the override too, not just the
    // single lookup.
    EXPECT_EQ(broker_registry()[1].start_page, "https://example.test/index/home");
    // Other brokers keep theirs.
    EXPECT_NE(find_broker("FYERS")->start_page, "https://example.test/index/home");

    struct Bad {
        std::string_view code, url, error;
    };
    // The refusals cover an unknown code, a broker that has no login page to replace, a scheme
    // other than https, an address without a host, and an address with a blank in it. The messages
    // use the display name where the broker is known and the code where it is not.
    const Bad bad[] = {
        {"XYZ", "https://x.test/", "unknown broker XYZ"},
        {"GROWW", "https://x.test/", "Groww has no in-app login"},
        {"DHAN", "http://x.test/",
         "the start page of Dhan must be an https address: http://x.test/"},
        {"DHAN", "https:///path", "the start page of Dhan must be an https address: https:///path"},
        {"DHAN", "https://x.test/a b",
         "the start page of Dhan must be an https address: https://x.test/a b"},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(std::string(b.url));
        const auto status = set_broker_start_page_override(b.code, b.url);
        ASSERT_FALSE(status.has_value());
        EXPECT_EQ(status.error(), b.error);
    }
    // A refused override changes nothing.
    EXPECT_EQ(find_broker("DHAN")->start_page, "https://example.test/index/home");
    EXPECT_EQ(find_broker("GROWW")->start_page, std::nullopt);

    // An empty address is not checked as an address but removes the override.
    ASSERT_TRUE(set_broker_start_page_override("DHAN", ""));
    EXPECT_EQ(find_broker("DHAN")->start_page, built_in);

    // Clearing at the end also leaves the built-in pages in place for tests that run later.
    ASSERT_TRUE(set_broker_start_page_override("ZERODHA", "https://example.test/dashboard"));
    clear_broker_start_page_overrides();
    EXPECT_NE(find_broker("ZERODHA")->start_page, "https://example.test/dashboard");
}

}  // namespace
}  // namespace qm
