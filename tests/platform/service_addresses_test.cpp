/*
 * Checks which addresses the program takes from environment variables, what it falls back to and
 * how it reports a refused value. The loader cases set their variables through scoped objects,
 * call load_service_addresses and compare both the resulting addresses and the refused list. The
 * variables must be set before the load and stay in scope until it returns, because the loader
 * takes no arguments and the environment belongs to the whole process. The helpers env_or_default,
 * is_plain_host_name and site_root_of are tested directly with tables of inputs and expected
 * results.
 */
#include "platform/service_addresses.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/folders.h"
#include "support/temp_data_folder.h"

namespace qm {
namespace {

// These names serve both to set the variables and to name the expected refusals, so the two uses
// cannot drift apart.
constexpr const char* DOMAIN = "QM_FYERS_DOMAIN";
constexpr const char* REPORTS = "QM_FYERS_REPORTS_API";
constexpr const char* CONSOLE = "QM_CONSOLE_SITE_ROOT";

// The three variables as one case sets them (none: unset), restored after.
struct AddressEnv {
    // Members are destroyed in reverse order of declaration. Each guards a different variable, so
    // the order in which they are restored does not matter.
    test::ScopedEnv domain;
    test::ScopedEnv reports;
    test::ScopedEnv console;
    AddressEnv(std::optional<std::string> d, std::optional<std::string> r,
               std::optional<std::string> c)
        : domain(DOMAIN, std::move(d)),
          reports(REPORTS, std::move(r)),
          console(CONSOLE, std::move(c)) {}
};

// An empty value counts as unset and gives way to the fallback. The byte 0xFF cannot occur in
// UTF-8 text, so "bad\xff" also yields "d", while a single blank is returned as it stands.
TEST(ServiceAddresses, EnvOrDefaultTakesOnlyASetValidNonEmptyValue) {
    struct Case {
        std::optional<std::string> value;
        std::optional<std::string> fallback;
        std::optional<std::string> want;
    };
    const Case cases[] = {
        {"https://a.example/", "d", "https://a.example/"},
        {"x", std::nullopt, "x"},
        {std::nullopt, "d", "d"},
        {std::nullopt, std::nullopt, std::nullopt},
        {"", "d", "d"},
        {"", std::nullopt, std::nullopt},
        {"bad\xff", "d", "d"},
        {" ", "d", " "},  // not trimmed: a blank is not empty
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value.value_or("<unset>"));
        // Declared inside the loop so that each row's value is undone before the next row sets its
        // own.
        test::ScopedEnv env("QM_TEST_ENV_OR_DEFAULT", c.value);
        EXPECT_EQ(env_or_default("QM_TEST_ENV_OR_DEFAULT", c.fallback), c.want);
    }
}

// A refused value leaves the default in place and adds one entry to the refused list. An empty
// value also keeps the default, but adds no entry.
TEST(ServiceAddresses, TheLoaderTakesSafeOverridesAndNamesTheRefusedOnes) {
    using Opt = std::optional<std::string>;
    const Opt unset;
    // Both refusal texts are written out here, whereas later tests use ADDRESS_NOT_ALLOWED, so a
    // change of wording shows up in this test.
    const std::string https_refusal = "only https addresses, or http to this computer, are allowed";
    const std::string host_refusal =
        "only a host name of letters, digits, dots and hyphens is allowed";
    struct Case {
        const char* name;
        Opt domain, reports, console;
        // The rows fill only the first three members and leave the others at their defaults. That
        // is why the market-data entries have to be cleared from the loaded result before the
        // comparison.
        ServiceAddresses want;
        std::vector<RefusedOverride> refused;
    };
    const Case cases[] = {
        {"build defaults", unset, unset, unset, {"fyers.in", "", ""}, {}},
        {"https and local http taken",
         "fyers.example",
         "https://api.fyers.example/reports",
         "http://127.0.0.1:8123/",
         {"fyers.example", "https://api.fyers.example/reports", "http://127.0.0.1:8123/"},
         {}},
        {"localhost and ::1",
         "a-b.c1",
         "http://localhost:9/r",
         "http://[::1]:9/",
         {"a-b.c1", "http://localhost:9/r", "http://[::1]:9/"},
         {}},
        {"empty keeps the default", "", "", "", {"fyers.in", "", ""}, {}},
        {"http to another host refused",
         unset,
         "http://api.fyers.example/reports",
         "http://192.168.1.5/",
         {"fyers.in", "", ""},
         {{REPORTS, https_refusal}, {CONSOLE, https_refusal}}},
        {"other schemes and bare text refused",
         unset,
         "ftp://127.0.0.1/",
         "console.example",
         {"fyers.in", "", ""},
         {{REPORTS, https_refusal}, {CONSOLE, https_refusal}}},
        {"no host, or a blank, refused",
         unset,
         "https:///reports",
         "https://console.example/a b",
         {"fyers.in", "", ""},
         {{REPORTS, https_refusal}, {CONSOLE, https_refusal}}},
        {"an address as the domain refused",
         "https://fyers.in",
         unset,
         unset,
         {"fyers.in", "", ""},
         {{DOMAIN, host_refusal}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Must come before the load, and lives to the end of the loop body so that no value
        // reaches the next case.
        AddressEnv env(c.domain, c.reports, c.console);
        const LoadedServiceAddresses loaded = load_service_addresses();
        // The market-data entries have a test of their own below.
        ServiceAddresses got = loaded.addresses;
        // These three have non-empty defaults, so leaving them in would make the comparison fail
        // in each case.
        got.nse_site.clear();
        got.nse_archive.clear();
        got.amfi_portal.clear();
        EXPECT_EQ(got, c.want);
        // The vectors are compared in order: where both are refused, the reports entry has to come
        // before the console entry.
        EXPECT_EQ(loaded.refused, c.refused);
    }
    EXPECT_EQ(refused_override_line({REPORTS, https_refusal}),
              "ignored QM_FYERS_REPORTS_API: only https addresses, or http to this computer, "
              "are allowed");
}

TEST(ServiceAddresses, TheMarketDataSourcesDefaultToHttpsAndTakeSafeOverrides) {
    {
        // Clearing the variables shows the built-in defaults even where the surrounding shell sets
        // them. The inner block restores them before the overrides below are set.
        test::ScopedEnv site("QM_NSE_SITE", std::nullopt);
        test::ScopedEnv archive("QM_NSE_ARCHIVE", std::nullopt);
        test::ScopedEnv portal("QM_AMFI_PORTAL", std::nullopt);
        const LoadedServiceAddresses loaded = load_service_addresses();
        for (const std::string& url : {loaded.addresses.nse_site, loaded.addresses.nse_archive,
                                       loaded.addresses.amfi_portal}) {
            SCOPED_TRACE(url);
            EXPECT_TRUE(url.starts_with("https://"));
            EXPECT_TRUE(is_allowed_service_address(url));
            // Without a slash at its end, an address can be joined to a path that starts with one
            // and no double slash appears.
            EXPECT_FALSE(url.ends_with("/"));
        }
        EXPECT_TRUE(loaded.refused.empty());
    }
    test::ScopedEnv site("QM_NSE_SITE", "http://127.0.0.1:8124");
    // Plain http to another host, so this one alone is refused and the https default stays, while
    // its two neighbours are taken.
    test::ScopedEnv archive("QM_NSE_ARCHIVE", "http://archive.example");
    test::ScopedEnv portal("QM_AMFI_PORTAL", "https://amfi.example");
    const LoadedServiceAddresses loaded = load_service_addresses();
    EXPECT_EQ(loaded.addresses.nse_site, "http://127.0.0.1:8124");
    EXPECT_TRUE(loaded.addresses.nse_archive.starts_with("https://"));
    EXPECT_EQ(loaded.addresses.amfi_portal, "https://amfi.example");
    EXPECT_EQ(loaded.refused,
              (std::vector<RefusedOverride>{{"QM_NSE_ARCHIVE", std::string(ADDRESS_NOT_ALLOWED)}}));

    // These guards stack on the earlier ones and are undone first, so the variables step back
    // through the earlier values. The value "off" empties an address and is not a refusal; the
    // portal keeps its override from above.
    test::ScopedEnv site_off("QM_NSE_SITE", "off");
    test::ScopedEnv archive_off("QM_NSE_ARCHIVE", "off");
    const LoadedServiceAddresses off = load_service_addresses();
    EXPECT_EQ(off.addresses.nse_site, "");
    EXPECT_EQ(off.addresses.nse_archive, "");
    EXPECT_EQ(off.addresses.amfi_portal, "https://amfi.example");
    EXPECT_TRUE(off.refused.empty());
}

TEST(ServiceAddresses, TheDomainMustBeAPlainHostName) {
    // Upper case, a single letter and an IPv4 address pass, since the rule looks at characters and
    // labels and not at whether the name exists.
    for (const char* good : {"fyers.in", "FYERS.IN", "a", "my-account.fyers.in", "127.0.0.1"}) {
        SCOPED_TRACE(good);
        EXPECT_TRUE(is_plain_host_name(good));
    }
    // Each entry breaks a rule: a path, a port or a user part, an empty label made by a doubled,
    // leading or trailing dot, a hyphen at the edge of a label, or a character outside letters,
    // digits, dots and hyphens.
    for (const char* bad :
         {"", "fyers.in/x", "fyers.in:443", "user@fyers.in", "fyers..in", ".fyers.in", "fyers.in.",
          "-fyers.in", "fyers-.in", "fy ers.in", "fyérs.in", "fyers_in"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(is_plain_host_name(bad));
    }
    // 64 letters are one more than DNS allows in a label. The whole name is 67 bytes, far below
    // the limit for full names, so it is the label's length that gets it refused.
    EXPECT_FALSE(is_plain_host_name(std::string(64, 'a') + ".in")) << "label over 63 bytes";
}

// The port is kept, the path and query are cut, and the root ends in one slash even when the input
// had none. Without a scheme or a host the result is empty.
TEST(ServiceAddresses, SiteRootIsTheSchemeAndHost) {
    const std::pair<const char*, const char*> cases[] = {
        {"https://console.example/dashboard", "https://console.example/"},
        {"https://console.example", "https://console.example/"},
        {"http://127.0.0.1:8123/dashboard?x=1", "http://127.0.0.1:8123/"},
        {"https://console.example?x=1", "https://console.example/"},
        {"https:///dashboard", ""},
        {"console.example/dashboard", ""},
        {"", ""},
    };
    for (const auto& [url, root] : cases) {
        SCOPED_TRACE(url);
        EXPECT_EQ(site_root_of(url), root);
    }
}

TEST(ServiceAddresses, DhanAndAngelOneEntriesStartEmptyAndRefuseKeyMaterialOfTheWrongShape) {
    using Opt = std::optional<std::string>;
    struct Case {
        const char* name;
        Opt password, salt, iv, misc;
        std::vector<std::string> want;  // password, salt, IV, misc API
        // Listed in the order the loader reports them: the misc API comes before the key entries,
        // although it stands last in want.
        std::vector<std::string> refused;
    };
    // Salt and IV are 32 hexadecimal digits each. One is in upper case and the other in lower
    // case, so both forms are shown to pass.
    const std::string salt = "00112233445566778899AABBCCDDEEFF";
    const std::string iv = "ffeeddccbbaa99887766554433221100";
    // Length and alphabet are tested apart. The cut salt has 31 digits and the extended IV 33,
    // while "g" plus 31 digits has the right length but a wrong character. For the password,
    // "Abc1" fails on its digit and "abcde" on its fifth letter.
    const Case cases[] = {
        {"build defaults",
         std::nullopt,
         std::nullopt,
         std::nullopt,
         std::nullopt,
         {"", "", "", ""},
         {}},
        {"the right shapes",
         "Abcd",
         salt,
         iv,
         "https://misc.example/txnws/misc/",
         {"Abcd", salt, iv, "https://misc.example/txnws/misc/"},
         {}},
        {"wrong shapes",
         "Abc1",
         salt.substr(1),
         iv + "0",
         "http://misc.example/",
         {"", "", "", ""},
         {"QM_DHAN_MISC_API", "QM_DHAN_KEY_PASSWORD", "QM_DHAN_KEY_SALT", "QM_DHAN_KEY_IV"}},
        {"not hexadecimal",
         "abcde",
         "g" + salt.substr(1),
         iv,
         std::nullopt,
         {"", "", iv, ""},
         {"QM_DHAN_KEY_PASSWORD", "QM_DHAN_KEY_SALT"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::ScopedEnv password("QM_DHAN_KEY_PASSWORD", c.password);
        test::ScopedEnv salt_env("QM_DHAN_KEY_SALT", c.salt);
        test::ScopedEnv iv_env("QM_DHAN_KEY_IV", c.iv);
        test::ScopedEnv misc("QM_DHAN_MISC_API", c.misc);
        const LoadedServiceAddresses loaded = load_service_addresses();
        const ServiceAddresses& a = loaded.addresses;
        EXPECT_EQ((std::vector<std::string>{a.dhan_key_password, a.dhan_key_salt, a.dhan_key_iv,
                                            a.dhan_misc_api}),
                  c.want);
        std::vector<std::string> refused;
        for (const RefusedOverride& r : loaded.refused) refused.push_back(r.variable);
        EXPECT_EQ(refused, c.refused);
        // The lines name the shape wanted, never the value given.
        for (const RefusedOverride& r : loaded.refused) {
            SCOPED_TRACE(r.variable);
            // Both cases with refusals set a password, so the "-" is only there to give find a
            // string and is not searched for in practice.
            EXPECT_EQ(refused_override_line(r).find(c.password.value_or("-")), std::string::npos);
        }
    }
    // The Dhan variables went out of scope with the loop, so the refused list below can hold just
    // the one Angel One entry.
    test::ScopedEnv profile("QM_ANGELONE_PROFILE_API", "https://profile.example");
    test::ScopedEnv trades("QM_ANGELONE_POST_TRADE_API", "ftp://trades.example");
    const LoadedServiceAddresses loaded = load_service_addresses();
    EXPECT_EQ(loaded.addresses.angelone_profile_api, "https://profile.example");
    EXPECT_EQ(loaded.addresses.angelone_post_trade_api, "");
    EXPECT_EQ(loaded.addresses.angelone_ledger_api, "");
    EXPECT_EQ(loaded.refused, (std::vector<RefusedOverride>{{"QM_ANGELONE_POST_TRADE_API",
                                                             std::string(ADDRESS_NOT_ALLOWED)}}));
}

}  // namespace
}  // namespace qm
