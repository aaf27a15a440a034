// The repaint diagnostics' state and the logic that needs no toolkit: the
// log file, the per-second counts of frames and of the places in the code
// that asked for them, the switch that starts them afresh and the labels a
// cause is counted under. The App holds a RepaintDebug; the frame step and
// the overlay that use it are in repaint_debug.h.
//
// Contents:
//   1. RepaintDebug, the state the App holds
//   2. switching, labels and the per-frame count
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/repaint.h"

namespace qm {

// ---- 1. State -----------------------------------------------------------------

// An open file descriptor, closed with its owner.
class LogFile {
  public:
    LogFile() = default;
    explicit LogFile(int fd) : fd_(fd) {}
    LogFile(LogFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    LogFile& operator=(LogFile&& other) noexcept;
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;
    ~LogFile();

    bool is_open() const { return fd_ >= 0; }
    // Appends the text; errors are ignored.
    void write(std::string_view text) const;
    void close();

  private:
    int fd_ = -1;
};

using CauseCounts = std::vector<std::pair<std::string, uint32_t>>;

struct RepaintDebug {
    bool enabled = false;
    LogFile log;
    CauseCounts last_causes;  // the last whole second, most frequent first
    double second_start = 0;  // toolkit clock; 0: no second started
    std::map<std::string, uint32_t> counts;
    uint32_t frames = 0;
    uint32_t fps = 0;
    std::filesystem::path log_path = repaint_log_path();

    // $XDG_RUNTIME_DIR/quillmarsh-repaint.log, else the same name in the
    // temporary folder.
    static std::filesystem::path repaint_log_path();
};

// ---- 2. Logic -------------------------------------------------------------------

// Switches on or off: the second and its counts start afresh (fps stays),
// the log is closed and, when switching on, opened again for appending with
// the header "---- repaint debug on {date time}". The log is opened without
// following a symbolic link, made 0600 when created, and refused unless it
// is a regular file of the user's own; a refused or failed open is silent.
void set_repaint_debug(RepaintDebug& debug, bool on);

// The text a cause is counted under, e.g. "ui/nav_panel.cpp:120" for our
// own file or "name/widgets.cpp:7 (animation)" for a library's.
std::string repaint_cause_label(std::string_view file, uint32_t line, std::string_view reason);

// Splits a cause's "file:line" at its last colon (line 0 without one).
std::pair<std::string_view, uint32_t> split_cause_place(std::string_view where);

// Counts one frame painted at `now` (toolkit seconds) with its causes,
// skipping those asked from repaint_debug.cpp (the diagnostics' own frame
// step); at the end of a second works out fps and the sorted causes and
// logs "{H:M:S} page={} fps={} {causes|idle}".
void count_repaint_frame(RepaintDebug& debug, double now, const std::vector<RepaintCause>& causes,
                         std::string_view page);

}  // namespace qm
