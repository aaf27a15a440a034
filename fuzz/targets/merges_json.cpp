// merges.json as the program reads it at start and before a change: never a
// crash, the display read and the change read agree, and a list written
// back reads back equal.
#include <cstddef>
#include <cstdint>

#include "fuzz_support.h"
#include "merge/saved_merges.h"
#include "platform/atomic_write.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace qm;
    const auto path = fuzz::data_folder() / "merges.json";
    fuzz::check(bool(write_file_atomically(path, fuzz::text_of(data, size))), "write the input");
    const std::vector<MergeEntry> shown = load_merge_list(path);
    const auto to_change = read_merge_list_to_change(path);
    fuzz::check(to_change ? *to_change == shown : shown.empty(),
                "load_merge_list and read_merge_list_to_change disagree");
    if (!to_change) return 0;
    fuzz::check(bool(save_merge_list(path, *to_change)), "write the list back");
    const auto again = read_merge_list_to_change(path);
    fuzz::check(again && *again == *to_change, "a list written back reads back different");
    return 0;
}
