// What the fuzz targets share: a data folder of their own for the life of
// the process, the input as text, and a check that stops the run with a
// message (a finding) where "no crash" is not all a target asks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>

namespace qm::fuzz {

// A fresh temporary folder made on the first call, which QUILLMARSH_DATA
// then names, so that no target ever touches the user's data folder.
const std::filesystem::path& data_folder();

inline std::string_view text_of(const uint8_t* data, size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// Prints "fuzz check failed: {what}" and aborts: libFuzzer keeps the input.
[[noreturn]] void check_failed(std::string_view what);

inline void check(bool holds, std::string_view what) {
    if (!holds) check_failed(what);
}

}  // namespace qm::fuzz
