/*
 * Counts painted frames and the places that asked for them, and closes the tally about once a
 * second. Switching on clears the counts and opens the log; each frame then adds its causes under
 * short labels until a second has passed, when the rate and sorted causes are stored for the
 * overlay and one line is logged. There is no timer: a second closes only when a frame arrives, so
 * the caller must keep frames coming. Log failures are silent and leave the counting unaffected.
 */
#include "repaint_debug_state.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>

namespace qm {

// ---- 1. State -----------------------------------------------------------------

LogFile& LogFile::operator=(LogFile&& other) noexcept {
    // A self-move would otherwise close the descriptor it is meant to keep. The exchange leaves -1
    // in the source, so only one owner closes the file.
    if (this != &other) {
        close();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

LogFile::~LogFile() { close(); }

void LogFile::write(std::string_view text) const {
    if (fd_ < 0) return;
    while (!text.empty()) {
        // The system may accept only part of the text, so the loop carries on with the remainder.
        // An error or 0 drops the rest instead of retrying.
        const ssize_t n = ::write(fd_, text.data(), text.size());
        if (n <= 0) return;
        text.remove_prefix(static_cast<size_t>(n));
    }
}

void LogFile::close() {
    if (fd_ >= 0) ::close(fd_);
    // The -1 makes a later close, such as the destructor's, do nothing.
    fd_ = -1;
}

std::filesystem::path RepaintDebug::repaint_log_path() {
    std::filesystem::path folder;
    // A variable that is set but empty counts as unset; it would otherwise give a path relative to
    // the working directory.
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
        folder = runtime;
    } else {
        std::error_code ec;
        folder = std::filesystem::temp_directory_path(ec);
        if (ec) folder = "/tmp";
    }
    return folder / "quillmarsh-repaint.log";
}

// ---- 2. Logic -------------------------------------------------------------------

namespace {

std::string local_time(const char* format) {
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    localtime_r(&now, &parts);
    char text[64];
    const size_t n = std::strftime(text, sizeof text, format, &parts);
    // strftime returns 0 when the text does not fit, which gives an empty string and leaves the
    // buffer unread.
    return std::string(text, n);
}

// Appending only, never through a link, and only to the user's own regular
// file: the folder may be one that others can write to.
LogFile open_own_log(const std::filesystem::path& path) {
    // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link, and
    // O_CLOEXEC closes the descriptor in programs this process executes.
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC,
                          S_IRUSR | S_IWUSR);
    if (fd < 0) return {};
    // Owned before the checks, so a refusal below also closes the descriptor.
    LogFile file(fd);
    struct stat info {};
    // fstat examines the file already open, so the one tested is the one written even if the path
    // is replaced meanwhile.
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != geteuid()) return {};
    return file;
}

// The diagnostics' own frame step asks for a frame every second from
// repaint_debug.cpp; those requests are never counted.
bool is_own_file(std::string_view file) {
    const size_t slash = file.find_last_of("/\\");
    const std::string_view name = slash == std::string_view::npos ? file : file.substr(slash + 1);
    return name == "repaint_debug.cpp";
}

}  // namespace

void set_repaint_debug(RepaintDebug& debug, bool on) {
    debug.enabled = on;
    debug.frames = 0;
    debug.counts.clear();
    debug.last_causes.clear();
    // Zero makes the next counted frame start the second.
    debug.second_start = 0;
    debug.log.close();
    if (!on) return;
    debug.log = open_own_log(debug.log_path);
    // After a refused open the log holds -1 and write returns at once, so no test is needed here.
    debug.log.write(fmt::format("---- repaint debug on {}\n", local_time("%Y-%m-%d %H:%M:%S")));
}

std::string repaint_cause_label(std::string_view file, uint32_t line, std::string_view reason) {
    std::string path(file);
    std::replace(path.begin(), path.end(), '\\', '/');
    std::string location;
    // The folder above the last "/src/" names the package, cut at its first hyphen.
    // "/deps/name-1.2/src/widgets.cpp" becomes "name/widgets.cpp", while
    // "/work/quillmarsh/src/ui/a.cpp" becomes "ui/a.cpp".
    if (const size_t at = path.rfind("/src/"); at != std::string::npos) {
        const std::string rest = path.substr(at + 5);
        const std::string before = path.substr(0, at);
        const size_t slash = before.rfind('/');
        const std::string folder = slash == std::string::npos ? before : before.substr(slash + 1);
        const std::string package = folder.substr(0, folder.find('-'));
        location = package.empty() || package == "quillmarsh" ? rest : package + "/" + rest;
    } else {
        location = path.starts_with("src/") ? path.substr(4) : path;
    }
    if (reason.empty()) return fmt::format("{}:{}", location, line);
    return fmt::format("{}:{} ({})", location, line, reason);
}

std::pair<std::string_view, uint32_t> split_cause_place(std::string_view where) {
    const size_t colon = where.rfind(':');
    if (colon == std::string_view::npos) return {where, 0};
    uint32_t line = 0;
    for (char c : where.substr(colon + 1)) {
        if (c < '0' || c > '9') return {where, 0};
        line = line * 10 + static_cast<uint32_t>(c - '0');
    }
    return {where.substr(0, colon), line};
}

void count_repaint_frame(RepaintDebug& debug, double now, const std::vector<RepaintCause>& causes,
                         std::string_view page) {
    if (debug.second_start == 0.0) debug.second_start = now;
    ++debug.frames;
    for (const RepaintCause& cause : causes) {
        const auto [file, line] = split_cause_place(cause.where);
        if (is_own_file(file)) continue;
        ++debug.counts[repaint_cause_label(file, line, cause.reason)];
    }
    const double elapsed = now - debug.second_start;
    if (elapsed < 1.0) return;

    // Divides by the time really elapsed, since the closing frame usually lands past the full
    // second: 62 frames in 1.03 s give 60.19, shown as 60.
    const double fps = std::round(debug.frames / elapsed);
    debug.fps = static_cast<uint32_t>(
        std::clamp(fps, 0.0, static_cast<double>(std::numeric_limits<uint32_t>::max())));
    CauseCounts sorted(std::make_move_iterator(debug.counts.begin()),
                       std::make_move_iterator(debug.counts.end()));
    debug.counts.clear();
    // The map delivers labels in order and the stable sort keeps that order among equal counts, so
    // ties do not swap places from one second to the next.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    debug.last_causes = std::move(sorted);

    if (debug.log.is_open()) {
        std::string listed;
        for (const auto& [label, count] : debug.last_causes) {
            if (!listed.empty()) listed += " | ";
            listed += fmt::format("{}x {}", count, label);
        }
        if (listed.empty()) listed = "idle";
        debug.log.write(
            fmt::format("{} page={} fps={} {}\n", local_time("%H:%M:%S"), page, debug.fps, listed));
    }
    debug.frames = 0;
    // Restarts at this frame's time, not one second after the old start, so a gap of 5 s yields
    // one line and no catch-up lines.
    debug.second_start = now;
}

}  // namespace qm
