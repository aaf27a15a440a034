// Tests never see the machine's locale, the accessibility bus, the user's
// data folder or the market-data sites: set before any test runs, and
// inherited by the programs the window tests start. The time zone is also
// set by the test runner.
#include <cstdlib>

#ifndef QM_TEST_NO_USER_DATA
#define QM_TEST_NO_USER_DATA "/nonexistent/no-user-data"
#endif
#ifndef QM_TEST_CONFIG_HOME
#define QM_TEST_CONFIG_HOME "/nonexistent/test-config"
#endif

namespace {

struct TestEnvironment {
    TestEnvironment() {
        setenv("TZ", "UTC", 1);
        setenv("LC_ALL", "C", 1);
        setenv("NO_AT_BRIDGE", "1", 1);
        setenv("QUILLMARSH_DATA", QM_TEST_NO_USER_DATA, 1);
        // The market-data sources stay off unless a test gives an address:
        // frames of an App made by create_app_state must not reach NSE.
        setenv("QM_NSE_SITE", "off", 1);
        setenv("QM_NSE_ARCHIVE", "off", 1);
        setenv("QM_AMFI_PORTAL", "off", 1);
        // Nor Google: Drive calls need a test's fake, and the Drive key
        // file lands in the build folder, never the user's.
        setenv("QM_GOOGLE_TOKEN_URL", "off", 1);
        setenv("QM_GOOGLE_REVOKE_URL", "off", 1);
        setenv("QM_GOOGLE_AUTH_URL", "off", 1);
        setenv("QM_GDRIVE_API", "off", 1);
        setenv("QM_GDRIVE_UPLOAD_API", "off", 1);
        setenv("XDG_CONFIG_HOME", QM_TEST_CONFIG_HOME, 1);
    }
};

const TestEnvironment environment;

}  // namespace
