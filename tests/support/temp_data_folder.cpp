/*
 * Gives tests scoped folders and environment variables, and helpers to write, read and compare
 * files. The guards save the old value when made and put it back when destroyed, so guards on one
 * variable must end in reverse order, as nested scopes do.
 */
#include "support/temp_data_folder.h"

#include <stdlib.h>

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

namespace qm::test {

namespace {
// Unset and empty stay apart, so that each can be restored as it was. The value is copied because
// a later setenv may change the text getenv points to.
std::optional<std::string> read_env(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

void put_env(const std::string& name, const std::optional<std::string>& value) {
    if (value) {
        setenv(name.c_str(), value->c_str(), 1);
    } else {
        unsetenv(name.c_str());
    }
}
}  // namespace

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qm-test-XXXXXX").string();
    // mkdtemp writes the real name over the X's in place, so pattern holds the folder's path
    // afterwards.
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    // With an error code remove_all does not throw on a file system error, which would end the
    // program if it left a destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

TempDataFolder::TempDataFolder() : previous_(read_env("QUILLMARSH_DATA")) {
    put_env("QUILLMARSH_DATA", path().string());
}

// Runs before dir_ is destroyed, so the variable stops naming the folder before it is removed.
TempDataFolder::~TempDataFolder() { put_env("QUILLMARSH_DATA", previous_); }

ScopedEnv::ScopedEnv(const char* name, std::optional<std::string> value)
    : name_(name), previous_(read_env(name)) {
    put_env(name_, value);
}

ScopedEnv::~ScopedEnv() { put_env(name_, previous_); }

void write_file(const std::filesystem::path& path, std::string_view bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::map<std::string, std::string> snapshot(const std::filesystem::path& dir) {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
        std::string key = std::filesystem::relative(entry.path(), dir).string();
        // The marker makes empty folders count in a comparison too.
        files[key] = entry.is_regular_file() ? read_file(entry.path()) : std::string("<dir>");
    }
    return files;
}

}  // namespace qm::test
