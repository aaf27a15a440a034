// settings.txt: the theme read from any bytes, and a choice written back
// (as the switch writes it) reads back equal.
#include <fmt/format.h>

#include <cstddef>
#include <cstdint>

#include "fuzz_support.h"
#include "platform/atomic_write.h"
#include "ui/theme.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace qm;
    fuzz::data_folder();
    const auto path = settings_file_path();
    fuzz::check(bool(write_file_atomically(path, fuzz::text_of(data, size))), "write the input");
    const uint8_t theme = load_theme_preference();
    fuzz::check(theme == THEME_LIGHT || theme == THEME_DARK || theme == THEME_SYSTEM,
                "a theme that is none of the three");
    if (theme == THEME_SYSTEM) return 0;
    const char* name = theme == THEME_DARK ? "dark" : "light";
    fuzz::check(bool(write_file_atomically(path, fmt::format("theme={}\n", name))),
                "write the choice back");
    fuzz::check(load_theme_preference() == theme, "a choice written back reads back different");
    return 0;
}
