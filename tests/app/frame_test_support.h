// Fakes for running the application's frame headless: a window that
// records its title, icon and textures, and platform services with a chosen
// program path and home folder, an uninstall entry in memory and a launcher
// job that is recorded instead of run.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/gui/frame_context.h"

namespace qm::test {

class RecordingWindow : public WindowControl {
  public:
    void set_title(const std::string& title) override { titles.push_back(title); }
    void set_icon(const RgbaImage& icon) override { icons.push_back(icon); }
    std::optional<uint64_t> load_texture(std::string_view name, const RgbaImage& image) override {
        textures.emplace_back(std::string(name), image);
        return textures.size();
    }

    std::vector<std::string> titles;
    std::vector<RgbaImage> icons;
    std::vector<std::pair<std::string, RgbaImage>> textures;
};

struct FakeShell {
    std::optional<std::filesystem::path> program = std::filesystem::path("/opt/elsewhere/qmx");
    std::optional<std::filesystem::path> home = std::filesystem::path("/home/asha");
    // The uninstall entry's values; none: there is no entry.
    std::shared_ptr<std::map<std::string, std::string>> entry;
    std::vector<ShortcutJob> jobs;

    ShellServices services() {
        ShellServices s;
        s.program_path = [this] { return program; };
        s.home_folder = [this] { return home; };
        s.open_uninstall_entry = [this]() -> std::unique_ptr<UninstallEntry> {
            if (!entry) return nullptr;
            return std::make_unique<MemoryUninstallEntry>(entry);
        };
        s.start_shortcut_job = [this](ShortcutJob job) { jobs.push_back(std::move(job)); };
        return s;
    }
};

}  // namespace qm::test
