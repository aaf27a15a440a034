// The leak check that ends every sanitized test run, with the options the
// test binary gives it (tests/support/sanitizer_options.cpp): each case runs
// in a child of its own and ends it with exit, as a test run ends.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#ifndef QM_DYNAMIC_TLS_PATH
#define QM_DYNAMIC_TLS_PATH "libqm_dynamic_tls.so"
#endif

namespace qm {
namespace {

void* load_tls_library() {
    void* library = dlopen(QM_DYNAMIC_TLS_PATH, RTLD_NOW);
    if (library == nullptr) std::fprintf(stderr, "%s\n", dlerror());
    return library;
}

uintptr_t address(const void* at) { return reinterpret_cast<uintptr_t>(at); }

// The calling thread's dynamic TLS block of the library made where the
// runtime would take the 16 bytes before it for a header: 16 bytes past a
// page boundary. The allocator hands out the chunks of one size in address
// order, 48 bytes apart for 24 bytes asked (16 of them its header), so
// chunks are taken until the next one lands there, and the C library's
// malloc of the block takes that one.
int place_block_past_page_boundary() {
    void* library = load_tls_library();
    if (library == nullptr) return 2;
    auto block = reinterpret_cast<void** (*)()>(dlsym(library, "qm_tls_block"));
    constexpr uintptr_t PAGE = 4096;
    constexpr uintptr_t CHUNK = 48;
    std::vector<void*> taken;
    taken.reserve(PAGE);
    while (taken.size() < PAGE) {
        taken.push_back(std::malloc(24));
        if ((address(taken.back()) + CHUNK) % PAGE == 16) break;
    }
    const bool placed = address(block()) % PAGE == 16;
    std::fprintf(stderr, "block %s\n", placed ? "16 bytes past a page boundary" : "elsewhere");
    for (void* chunk : taken) std::free(chunk);
    return 0;
}

int hold_object_in_dynamic_tls() {
    void* library = load_tls_library();
    if (library == nullptr) return 2;
    auto hold = reinterpret_cast<void (*)(size_t)>(dlsym(library, "qm_tls_hold"));
    hold(1000);
    return 0;
}

void* volatile dropped = nullptr;

[[gnu::noinline]] void drop_object() {
    dropped = std::malloc(77);
    dropped = nullptr;
}

int lose_object() {
    drop_object();
    return 0;
}

TEST(LeakCheckAtExit, ScansDynamicTlsSafelyAndStillReportsLeaks) {
#ifndef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "no leak check without the address sanitizer";
#endif
    struct Case {
        const char* what;
        int (*child)();
        int exit_code;
        const char* error_pattern;
    };
    const Case cases[] = {
        // The runtime's guess at the block's extent would read the
        // allocator's chunk header as one and the check would crash.
        {"a dynamic TLS block past a page boundary", place_block_past_page_boundary, 0,
         "block 16 bytes past a page boundary"},
        {"an object held only by a loaded library's thread_local", hold_object_in_dynamic_tls, 0,
         ""},
        {"an object nothing holds", lose_object, 1, "Direct leak of 77 byte"},
    };
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EXIT(std::exit(c.child()), ::testing::ExitedWithCode(c.exit_code), c.error_pattern);
    }
}

}  // namespace
}  // namespace qm
