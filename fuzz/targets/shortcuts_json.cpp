// shortcuts.json: the brand read from any bytes, and a brand written back
// reads back equal.
#include <cstddef>
#include <cstdint>

#include "fuzz_support.h"
#include "platform/atomic_write.h"
#include "shortcuts/launchers.h"
#include "shortcuts/shortcuts.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace qm;
    fuzz::data_folder();
    const auto path = shortcuts_file_path();
    fuzz::check(bool(write_file_atomically(path, fuzz::text_of(data, size))), "write the input");
    const ShortcutBrand brand = load_shortcut_brand();
    fuzz::check(bool(save_shortcut_brand(brand)), "write the brand back");
    fuzz::check(load_shortcut_brand() == brand, "a brand written back reads back different");
    return 0;
}
