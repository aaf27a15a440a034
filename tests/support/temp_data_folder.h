// A fresh temporary folder per test, removed afterwards. TempDataFolder
// also points QUILLMARSH_DATA at it for its lifetime, so that books the test
// creates land there and never in the user's data folder.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace qm::test {

class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

class TempDataFolder {
  public:
    TempDataFolder();
    ~TempDataFolder();
    TempDataFolder(const TempDataFolder&) = delete;
    TempDataFolder& operator=(const TempDataFolder&) = delete;

    // The data folder (the value of QUILLMARSH_DATA).
    const std::filesystem::path& path() const { return dir_.path(); }
    // Its books folder, Accounts.
    std::filesystem::path accounts() const { return path() / "Accounts"; }

  private:
    TempDir dir_;
    std::optional<std::string> previous_;
};

// Sets or unsets an environment variable for one scope.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, std::optional<std::string> value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    std::string name_;
    std::optional<std::string> previous_;
};

// Writes bytes to a file, creating parent folders.
void write_file(const std::filesystem::path& path, std::string_view bytes);
// The bytes of a file (empty when it cannot be read).
std::string read_file(const std::filesystem::path& path);

// Every file and folder below dir, by relative path, with the bytes of each
// file: compare two snapshots to show that nothing changed.
std::map<std::string, std::string> snapshot(const std::filesystem::path& dir);

}  // namespace qm::test
