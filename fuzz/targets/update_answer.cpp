// The update service's answer: any body is an update, none, or the one
// failure text, never a crash; an offered version compares with ours.
#include <cstddef>
#include <cstdint>

#include "fuzz_support.h"
#include "update/update.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace qm;
    const auto answer = read_update_answer(fuzz::text_of(data, size));
    if (!answer) {
        fuzz::check(answer.error() == "the update service answered something else",
                    "an unexpected failure text");
        return 0;
    }
    if (*answer) {
        const VersionParts offered = parse_version((*answer)->version);
        fuzz::check(compare_versions(offered, offered) == 0, "a version not equal to itself");
        (void)compare_versions(offered, parse_version("1.0.0"));
    }
    return 0;
}
