// A library the leak-check tests load with dlopen, so that its thread_local
// data lives in a dynamic TLS block: 24 bytes, as that of the compiler the
// software GL renderer loads for its shaders.
#include <cstddef>
#include <cstdlib>

extern "C" {

thread_local void* qm_tls_slots[3];

// The calling thread's block (its first slot), made on the first call.
__attribute__((visibility("default"))) void** qm_tls_block() { return qm_tls_slots; }

// A heap object whose one pointer is kept in the calling thread's block.
__attribute__((visibility("default"))) void qm_tls_hold(size_t size) {
    qm_tls_slots[0] = std::malloc(size);
}
}
