#include "platform/gui/frame_context.h"

#include <thread>

#include "gdrive/drive_sign_in.h"
#include "platform/folders.h"
#include "platform/process.h"

namespace qm {

ShellServices default_shell_services() {
    ShellServices services;
    services.program_path = [] { return program_path(); };
    services.home_folder = []() -> std::optional<std::filesystem::path> {
        auto home = env_var("HOME");
        if (!home || home->empty()) return std::nullopt;
        return std::filesystem::path(*home);
    };
    services.open_uninstall_entry = open_uninstall_entry;
    services.create_web_view = create_web_view;
    services.start_shortcut_job = [](ShortcutJob job) {
        // Nothing waits for the job and it reports nothing; a thread that
        // cannot start means no refresh in this run.
        try {
            std::thread([job = std::move(job)] { run_shortcuts_job(job); }).detach();
        } catch (const std::system_error&) {
        }
    };
    services.open_folder = [](const std::filesystem::path& folder) {
        (void)open_with_system(folder.string());
    };
    services.open_in_browser = open_in_default_browser;
    return services;
}

}  // namespace qm
