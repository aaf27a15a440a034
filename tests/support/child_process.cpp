/*
 * Runs one program for a test and follows it until it ends. The constructor prepares environment,
 * arguments and output file and spawns the child. running() notices the end and stores the status;
 * wait() and kill() rest on repeated calls of it. The destructor stops the child before removing
 * the file.
 */
#include "support/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "support/temp_data_folder.h"

extern char** environ;

namespace qm::test {

std::filesystem::path qmx_path() { return QM_QMX_PATH; }

ChildProcess::ChildProcess(const std::filesystem::path& program,
                           const std::vector<std::string>& args,
                           const std::map<std::string, std::optional<std::string>>& env) {
    std::map<std::string, std::string> vars;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string entry(*e);
        auto eq = entry.find('=');
        if (eq != std::string::npos) vars[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (const auto& [name, value] : env) {
        if (value) {
            vars[name] = *value;
        } else {
            vars.erase(name);
        }
    }
    // All strings are in place before their addresses are taken: a later push_back could move them
    // and leave envp with dangling pointers. words and argv keep the same order.
    std::vector<std::string> env_text;
    for (const auto& [name, value] : vars) env_text.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);

    std::vector<std::string> words{program.string()};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);

    std::string pattern = (std::filesystem::temp_directory_path() / "qm-child-XXXXXX").string();
    // mkstemp writes the name it chose over the X characters in pattern, so stderr_path_ is set
    // after the call.
    const int err_fd = mkstemp(pattern.data());
    stderr_path_ = pattern;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Both outputs go to the file, and the child holds none of the test's
    // other descriptors: a child left running must not keep the test
    // runner's output pipe open.
    if (err_fd >= 0) {
        posix_spawn_file_actions_adddup2(&actions, err_fd, 1);
        posix_spawn_file_actions_adddup2(&actions, err_fd, 2);
    }
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) {
        // With a pid of -1, started() and running() return false and kill() sends no signal.
        pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    if (err_fd >= 0) close(err_fd);
}

ChildProcess::~ChildProcess() {
    kill();
    std::error_code ec;
    std::filesystem::remove(stderr_path_, ec);
}

bool ChildProcess::running() {
    // Once a status is stored the child has been reaped and the system may reuse its pid, so it is
    // not queried again.
    if (pid_ <= 0 || status_) return false;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
        // An end by signal is reported the way shells do it: SIGTERM, number 15, gives 143.
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return false;
    }
    return true;
}

std::optional<int> ChildProcess::wait(double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    // The child is polled before the deadline is checked, so wait(0) still reports one that has
    // already ended.
    while (running()) {
        if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return status_;
}

void ChildProcess::kill() {
    if (!running()) return;
    ::kill(pid_, SIGTERM);
    if (!wait(5)) {
        ::kill(pid_, SIGKILL);
        wait(5);
    }
}

std::string ChildProcess::stderr_text() const { return read_file(stderr_path_); }

}  // namespace qm::test
