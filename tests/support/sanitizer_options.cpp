// The leak checker of the test binary reads its suppressions from
// tests/sanitizer, wherever the tests are started from (LSAN_OPTIONS still
// overrides this).
#ifndef QM_SOURCE_DIR
#define QM_SOURCE_DIR "."
#endif

extern "C" {

__attribute__((visibility("default"), used)) const char* __lsan_default_options() {
    return "suppressions=" QM_SOURCE_DIR "/tests/sanitizer/lsan.supp";
}
}
