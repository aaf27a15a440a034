/*
 * Stamps a version on an uninstall entry reached through the opener its caller passes in, and
 * backs the in-memory entry with a map shared with whoever built it.
 */
#include "platform/uninstall_entry.h"

namespace qm {

std::unique_ptr<UninstallEntry> open_uninstall_entry() { return nullptr; }

void record_installed_version(const UninstallEntryOpener& open, std::string_view version) {
    if (!open) return;
    std::unique_ptr<UninstallEntry> entry = open();
    // Without a readable UninstallString nothing is written, so no entry ends up holding a version
    // alone.
    if (!entry || !entry->read_string("UninstallString")) return;
    (void)entry->write_string("DisplayVersion", version);
}

std::optional<std::string> MemoryUninstallEntry::read_string(std::string_view name) {
    auto found = values_->find(std::string(name));
    if (found == values_->end()) return std::nullopt;
    return found->second;
}

Status MemoryUninstallEntry::write_string(std::string_view name, std::string_view value) {
    (*values_)[std::string(name)] = std::string(value);
    return {};
}

}  // namespace qm
