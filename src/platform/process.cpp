/*
 * Finds the running executable and starts other programs through posix_spawn, without a shell.
 * open_with_system searches PATH itself and passes what it finds to spawn_detached, which gives
 * the child to a detached thread that waits for it. The path program_path remembers is the only
 * state kept between calls.
 */
#include "platform/process.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <system_error>
#include <thread>

extern char** environ;

namespace qm {

std::optional<std::filesystem::path> program_path() {
    // Initialised once even when threads race here; a failed read is kept too, so later calls
    // return none again.
    static const std::optional<std::filesystem::path> path =
        []() -> std::optional<std::filesystem::path> {
        std::error_code ec;
        auto target = std::filesystem::read_symlink("/proc/self/exe", ec);
        if (ec || target.empty()) return std::nullopt;
        return target;
    }();
    return path;
}

Status spawn_detached(const std::filesystem::path& program, const std::vector<std::string>& args) {
    std::vector<std::string> words;
    words.push_back(program.string());
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // These pointers refer into words, which must not grow or go away before posix_spawn returns.
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);

    pid_t pid = 0;
    const int err = posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
    // posix_spawn returns its error number, so the text comes from err and not errno.
    if (err != 0) {
        return fail("could not start " + program.string() + ": " + std::strerror(err));
    }
    // Not waited for by the caller; reaped here so it leaves no zombie.
    std::thread([pid] {
        int status = 0;
        // A signal can interrupt the wait; only then is it repeated.
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return {};
}

Status open_with_system(const std::string& target) {
    // Found on PATH like a shell would, without one: posix_spawn needs a path.
    std::filesystem::path opener = "xdg-open";
    if (const char* path_env = std::getenv("PATH")) {
        std::string_view rest(path_env);
        while (!rest.empty()) {
            auto colon = rest.find(':');
            std::filesystem::path dir(std::string(rest.substr(0, colon)));
            // Empty PATH entries are skipped: "/usr/bin::/bin" tries two folders.
            if (!dir.empty() && access((dir / "xdg-open").c_str(), X_OK) == 0) {
                opener = dir / "xdg-open";
                break;
            }
            if (colon == std::string_view::npos) break;
            rest.remove_prefix(colon + 1);
        }
    }
    return spawn_detached(opener, {target});
}

void remove_update_leftovers(const std::filesystem::path& program) {
    std::error_code ec;
    // The error_code overload does not throw on a failed removal, so the second one is still
    // tried.
    std::filesystem::remove(program.string() + ".old", ec);
    std::filesystem::remove(program.string() + ".new", ec);
}

}  // namespace qm
