// Tests never see the machine's locale, the accessibility bus or the user's
// data folder: set before any test runs (and inherited by the programs the
// window tests start). The time zone is also set by the test runner.
#include <cstdlib>

#ifndef QM_TEST_NO_USER_DATA
#define QM_TEST_NO_USER_DATA "/nonexistent/no-user-data"
#endif

namespace {

struct TestEnvironment {
    TestEnvironment() {
        setenv("TZ", "UTC", 1);
        setenv("LC_ALL", "C", 1);
        setenv("NO_AT_BRIDGE", "1", 1);
        setenv("QUILLMARSH_DATA", QM_TEST_NO_USER_DATA, 1);
    }
};

const TestEnvironment environment;

}  // namespace
