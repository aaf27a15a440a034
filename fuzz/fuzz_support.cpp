#include "fuzz_support.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace qm::fuzz {

namespace {

// The folder, removed when the process ends normally (after the objects
// made after it, a target's open book among them, are gone).
struct TemporaryFolder {
    std::filesystem::path path;
    ~TemporaryFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

}  // namespace

const std::filesystem::path& data_folder() {
    static const TemporaryFolder folder = [] {
        // In memory where the machine offers it: the writers flush every
        // file to the disk, which would hold a run to a few inputs a second.
        std::error_code ec;
        const std::filesystem::path base = std::filesystem::is_directory("/dev/shm", ec)
                                               ? std::filesystem::path("/dev/shm")
                                               : std::filesystem::temp_directory_path();
        std::string pattern = (base / "qm-fuzz-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) check_failed("cannot make a temporary folder");
        setenv("QUILLMARSH_DATA", pattern.c_str(), 1);
        return TemporaryFolder{std::filesystem::path(pattern)};
    }();
    return folder.path;
}

void check_failed(std::string_view what) {
    std::fprintf(stderr, "fuzz check failed: %.*s\n", static_cast<int>(what.size()), what.data());
    std::fflush(stderr);
    std::abort();
}

}  // namespace qm::fuzz
