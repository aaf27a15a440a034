// Starting a program from a test: with extra or removed environment
// variables, its standard output and error captured to a file, waited for with a
// deadline and killed when the test is done with it.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qm::test {

class ChildProcess {
  public:
    // env: variables to set (a value) or remove (none) for the child.
    ChildProcess(const std::filesystem::path& program, const std::vector<std::string>& args,
                 const std::map<std::string, std::optional<std::string>>& env = {});
    ~ChildProcess();  // kills the child if it still runs
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return pid_ > 0; }
    bool running();
    // The exit status once it ended within `seconds`; none on timeout.
    std::optional<int> wait(double seconds);
    void kill();
    // What the child wrote to its standard error so far.
    std::string stderr_text() const;

  private:
    pid_t pid_ = -1;
    std::optional<int> status_;
    std::filesystem::path stderr_path_;
};

// The built program under test.
std::filesystem::path qmx_path();

}  // namespace qm::test
