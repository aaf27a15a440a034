#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>

#include "app.h"
#include "app_main.h"
#include "db/broker_registry.h"
#include "support/temp_data_folder.h"

namespace qm {
namespace {

// Every variable the start reads for the addresses, unset unless a test sets
// it, and the registry's start pages back to their defaults before and after.
struct CleanStart {
    test::TempDataFolder data;
    test::ScopedEnv domain{"QM_FYERS_DOMAIN", std::nullopt};
    test::ScopedEnv reports{"QM_FYERS_REPORTS_API", std::nullopt};
    test::ScopedEnv console{"QM_CONSOLE_SITE_ROOT", std::nullopt};
    test::ScopedEnv angelone{"QM_START_PAGE_ANGELONE", std::nullopt};
    test::ScopedEnv dhan{"QM_START_PAGE_DHAN", std::nullopt};
    test::ScopedEnv fyers{"QM_START_PAGE_FYERS", std::nullopt};
    test::ScopedEnv zerodha{"QM_START_PAGE_ZERODHA", std::nullopt};
    test::ScopedEnv screen{"QUILLMARSH_DEBUG_SCREEN", std::nullopt};
    CleanStart() { clear_broker_start_page_overrides(); }
    ~CleanStart() { clear_broker_start_page_overrides(); }
};

bool logged(const App& app, const std::string& line) {
    return std::find(app.status_log.begin(), app.status_log.end(), line) != app.status_log.end();
}

TEST(ServiceAddresses, ADefaultAppHoldsNoAddress) {
    const App app;
    EXPECT_EQ(app.service_addresses, ServiceAddresses{});
    EXPECT_TRUE(app.service_addresses.fyers_domain.empty());
    EXPECT_TRUE(app.service_addresses.fyers_reports_api.empty());
    EXPECT_TRUE(app.service_addresses.console_site_root.empty());
}

TEST(ServiceAddresses, TheStartTakesTheBuildDefaultsAndTheConsoleRootOfZerodha) {
    CleanStart start;
    const auto app = create_app_state({});
    EXPECT_EQ(app->service_addresses.fyers_domain, "fyers.in");
    EXPECT_EQ(app->service_addresses.fyers_reports_api, "");
    const std::string zerodha = *find_broker("ZERODHA")->start_page;
    EXPECT_EQ(app->service_addresses.console_site_root, site_root_of(zerodha));
    EXPECT_TRUE(zerodha.starts_with(app->service_addresses.console_site_root));
    EXPECT_TRUE(app->status_log.empty());
}

TEST(ServiceAddresses, TheStartAppliesOverridesAndLogsTheRefusedOnes) {
    CleanStart start;
    const std::string dhan_default = *find_broker("DHAN")->start_page;
    test::ScopedEnv reports("QM_FYERS_REPORTS_API", "http://reports.example/api");
    test::ScopedEnv domain("QM_FYERS_DOMAIN", "fyers.test");
    test::ScopedEnv zerodha("QM_START_PAGE_ZERODHA", "http://127.0.0.1:8123/dashboard");
    test::ScopedEnv fyers("QM_START_PAGE_FYERS", "https://fyers.test/web/reports");
    test::ScopedEnv dhan("QM_START_PAGE_DHAN", "http://dhan.example/index/home");
    test::ScopedEnv angel("QM_START_PAGE_ANGELONE", "");

    const auto app = create_app_state({});
    EXPECT_EQ(app->service_addresses.fyers_domain, "fyers.test");
    EXPECT_EQ(app->service_addresses.fyers_reports_api, "");
    // The Console follows the overridden start page.
    EXPECT_EQ(app->service_addresses.console_site_root, "http://127.0.0.1:8123/");
    EXPECT_EQ(find_broker("zerodha")->start_page, "http://127.0.0.1:8123/dashboard");
    EXPECT_EQ(find_broker("FYERS")->start_page, "https://fyers.test/web/reports");
    EXPECT_EQ(find_broker("DHAN")->start_page, dhan_default);

    EXPECT_EQ(app->status_log,
              (std::vector<std::string>{
                  "ignored QM_FYERS_REPORTS_API: only https addresses, or http to this "
                  "computer, are allowed",
                  "ignored QM_START_PAGE_DHAN: only https addresses, or http to this computer, "
                  "are allowed"}));
    EXPECT_FALSE(logged(*app,
                        "ignored QM_START_PAGE_ANGELONE: only https addresses, or http "
                        "to this computer, are allowed"))
        << "an empty override keeps the default quietly";
}

TEST(ServiceAddresses, AConsoleRootOverrideWinsOverTheStartPage) {
    CleanStart start;
    test::ScopedEnv console("QM_CONSOLE_SITE_ROOT", "http://localhost:9000/");
    test::ScopedEnv zerodha("QM_START_PAGE_ZERODHA", "http://127.0.0.1:8123/dashboard");
    const auto app = create_app_state({});
    EXPECT_EQ(app->service_addresses.console_site_root, "http://localhost:9000/");
}

TEST(ServiceAddresses, StartPagesTakeWhatTheHttpClientMayRequest) {
    CleanStart start;
    for (const char* url : {"http://127.0.0.1:8123/dashboard", "http://localhost/dashboard",
                            "http://[::1]:80/dashboard", "https://console.test/dashboard"}) {
        SCOPED_TRACE(url);
        ASSERT_TRUE(set_broker_start_page_override("ZERODHA", url));
        EXPECT_EQ(find_broker("ZERODHA")->start_page, url);
    }
    for (const char* url :
         {"http://console.test/dashboard", "http://127.0.0.1.example/", "file:///etc/passwd",
          "javascript:alert(1)", "http://127.0.0.1/a b", "http:///dashboard"}) {
        SCOPED_TRACE(url);
        EXPECT_FALSE(set_broker_start_page_override("ZERODHA", url));
        EXPECT_EQ(find_broker("ZERODHA")->start_page, "https://console.test/dashboard");
    }
}

}  // namespace
}  // namespace qm
