// The standalone driver: every fuzz target in one program, built with the
// project's own compiler and sanitizers. It hands each file named (or each
// file of each folder named) to one target once, with no fuzzing:
//
//   qm_fuzz_replay TARGET PATH...
//
// Exits 0 when every input ran through; a crash or a failed check of the
// target ends it as the sanitizers or abort() do.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_target_table.h"

namespace fs = std::filesystem;

namespace {

int replay_file(qm::fuzz::TargetEntry entry, const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", file.c_str());
        return 1;
    }
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
    // Empty input too gets a real pointer, as libFuzzer gives.
    static const uint8_t none = 0;
    const uint8_t* data = bytes.empty() ? &none : reinterpret_cast<const uint8_t*>(bytes.data());
    entry(data, bytes.size());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s TARGET PATH...\ntargets:", argv[0]);
        for (const auto& target : qm::fuzz::TARGETS) std::fprintf(stderr, " %s", target.name);
        std::fprintf(stderr, "\n");
        return 2;
    }
    const std::string_view name = argv[1];
    qm::fuzz::TargetEntry entry = nullptr;
    for (const auto& target : qm::fuzz::TARGETS) {
        if (name == target.name) entry = target.entry;
    }
    if (entry == nullptr) {
        std::fprintf(stderr, "no fuzz target named %s\n", argv[1]);
        return 2;
    }
    size_t inputs = 0;
    for (int i = 2; i < argc; ++i) {
        const fs::path path = argv[i];
        std::error_code ec;
        if (fs::is_directory(path, ec)) {
            std::vector<fs::path> files;
            for (const auto& item : fs::directory_iterator(path, ec)) {
                if (item.is_regular_file() && item.path().filename() != ".gitkeep") {
                    files.push_back(item.path());
                }
            }
            std::sort(files.begin(), files.end());
            for (const fs::path& file : files) {
                if (replay_file(entry, file) != 0) return 1;
                ++inputs;
            }
        } else if (fs::exists(path, ec)) {
            if (replay_file(entry, path) != 0) return 1;
            ++inputs;
        }
    }
    std::printf("%s: %zu inputs replayed\n", argv[1], inputs);
    return 0;
}
