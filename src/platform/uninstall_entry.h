// The installer's uninstall entry: the record of the installed program that
// the desktop's program list reads (display name, icon, version). Windows
// keeps it in the registry; on Linux the installer makes none, so the real
// opener finds none and every write to it is skipped. Tests use
// MemoryUninstallEntry.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "result.h"

namespace qm {

class UninstallEntry {
  public:
    virtual ~UninstallEntry() = default;
    // A string value; none when it is missing or cannot be read.
    virtual std::optional<std::string> read_string(std::string_view name) = 0;
    // Writes a string value.
    virtual Status write_string(std::string_view name, std::string_view value) = 0;
};

// Opens the program's entry for reading and writing; none when there is no
// entry (always on Linux, where no installer registers one).
using UninstallEntryOpener = std::function<std::unique_ptr<UninstallEntry>()>;
std::unique_ptr<UninstallEntry> open_uninstall_entry();

// Records an installed update's version as DisplayVersion, only when the
// entry opens and its UninstallString can be read. Every failure is ignored.
void record_installed_version(const UninstallEntryOpener& open, std::string_view version);

// An entry held in memory, shared with the test that made it.
class MemoryUninstallEntry : public UninstallEntry {
  public:
    explicit MemoryUninstallEntry(std::shared_ptr<std::map<std::string, std::string>> values)
        : values_(std::move(values)) {}
    std::optional<std::string> read_string(std::string_view name) override;
    Status write_string(std::string_view name, std::string_view value) override;

  private:
    std::shared_ptr<std::map<std::string, std::string>> values_;
};

}  // namespace qm
