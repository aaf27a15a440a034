// The leak checker of the test binary reads its suppressions from
// tests/sanitizer, wherever the tests are started from (LSAN_OPTIONS still
// overrides this).
//
// It also leaves __tls_get_addr alone. Intercepting it, this sanitizer
// runtime notes each dynamic TLS block (the thread_local data of a library
// loaded with dlopen, such as the compiler the software GL renderer loads
// for its shaders) and, when a block starts 16 bytes past a page boundary,
// takes the 16 bytes before it for a header giving the block's start and
// size. This C library takes those blocks from malloc, so what it reads
// there is the allocator's own chunk header, and the leak check at exit then
// scans a range made of it and dies ("Tracer caught signal 11"). Where the
// block lands depends on every allocation made before it, so the crash came
// and went with the machine's load and with changes to the code that runs
// first. Nothing is lost: every other block gets no size from that guess and
// is never scanned through it, and the blocks are heap chunks whose contents
// the checker finds all the same
// (tests/sanitizer/leak_check_at_exit_test.cpp).
#ifndef QM_SOURCE_DIR
#define QM_SOURCE_DIR "."
#endif

extern "C" {

__attribute__((visibility("default"), used)) const char* __lsan_default_options() {
    return "suppressions=" QM_SOURCE_DIR "/tests/sanitizer/lsan.supp:intercept_tls_get_addr=0";
}
}
