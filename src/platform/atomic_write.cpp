#include "platform/atomic_write.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <string>
#include <string_view>
#include <system_error>

#ifdef _WIN32
#include <windows.h>

#include <fstream>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace qm {

namespace fs = std::filesystem;

namespace {

Status write_error(const fs::path& path, int err) {
    return fail(
        fmt::format("cannot write {}: {}", path.string(), std::generic_category().message(err)));
}

// A name no other writer of this process or another one picks at the same
// time: the target's name, the process id and a counter.
fs::path temporary_sibling(const fs::path& path, unsigned attempt) {
    static std::atomic<unsigned> counter{0};
#ifdef _WIN32
    const unsigned long pid = GetCurrentProcessId();
#else
    const long pid = static_cast<long>(getpid());
#endif
    fs::path temp = path;
    temp += fmt::format(".tmp-{}-{}-{}", pid, counter.fetch_add(1), attempt);
    return temp;
}

#ifndef _WIN32

// The process id of a temporary of path's ("{name}.tmp-{pid}-{n}-{attempt}",
// as temporary_sibling names them), or none for any other name.
std::optional<long> temporary_owner(std::string_view entry, std::string_view name) {
    const std::string prefix = std::string(name) + ".tmp-";
    if (!entry.starts_with(prefix)) return std::nullopt;
    entry.remove_prefix(prefix.size());
    long numbers[3] = {0, 0, 0};
    for (int k = 0; k < 3; ++k) {
        size_t digits = 0;
        long value = 0;
        while (digits < entry.size() && entry[digits] >= '0' && entry[digits] <= '9') {
            if (value > 100'000'000'000L) return std::nullopt;
            value = value * 10 + (entry[digits] - '0');
            ++digits;
        }
        if (digits == 0) return std::nullopt;
        numbers[k] = value;
        entry.remove_prefix(digits);
        if (k < 2) {
            if (!entry.starts_with('-')) return std::nullopt;
            entry.remove_prefix(1);
        }
    }
    if (!entry.empty() || numbers[0] <= 0) return std::nullopt;
    return numbers[0];
}

// Removes the temporaries of path that a writer killed part-way left: those
// whose process is gone. A live process's (this one's included) may be a
// write under way and stays.
void remove_stale_temporaries(const fs::path& path) {
    const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
    const std::string name = path.filename().string();
    if (name.empty()) return;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return;
    const long self = static_cast<long>(getpid());
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return;
        const std::optional<long> owner = temporary_owner(it->path().filename().string(), name);
        if (!owner || *owner == self) continue;
        if (kill(static_cast<pid_t>(*owner), 0) == 0 || errno != ESRCH) continue;
        std::error_code ignored;
        if (it->is_regular_file(ignored)) fs::remove(it->path(), ignored);
    }
}

#endif

}  // namespace

#ifdef _WIN32

Status write_file_atomically(const fs::path& path, std::string_view bytes,
                             std::optional<fs::perms>) {
    const fs::path temp = temporary_sibling(path, 0);
    HANDLE file = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return fail(fmt::format("cannot write {}: error {}", path.string(), GetLastError()));
    }
    size_t done = 0;
    bool ok = true;
    while (ok && done < bytes.size()) {
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 30));
        DWORD written = 0;
        ok = WriteFile(file, bytes.data() + done, chunk, &written, nullptr) != 0;
        done += written;
    }
    ok = ok && FlushFileBuffers(file) != 0;
    const DWORD err = ok ? 0 : GetLastError();
    CloseHandle(file);
    if (ok && MoveFileExW(temp.c_str(), path.c_str(),
                          MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0) {
        return {};
    }
    const DWORD final_err = ok ? GetLastError() : err;
    DeleteFileW(temp.c_str());
    return fail(fmt::format("cannot write {}: error {}", path.string(), final_err));
}

#else

Status write_file_atomically(const fs::path& path, std::string_view bytes,
                             std::optional<fs::perms> wanted) {
    // A replaced file keeps its permissions; a new one gets the usual 0666
    // less the umask, as any other file the program creates.
    mode_t mode = 0666;
    struct stat old_stat {};
    const bool replacing = stat(path.c_str(), &old_stat) == 0;
    if (replacing) mode = old_stat.st_mode & 07777;
    if (wanted) mode = static_cast<mode_t>(*wanted) & 07777;
    const bool set_mode = replacing || wanted.has_value();
    remove_stale_temporaries(path);

    fs::path temp;
    int fd = -1;
    for (unsigned attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        temp = temporary_sibling(path, attempt);
        fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) return write_error(path, errno);
    }
    if (fd < 0) return write_error(path, EEXIST);

    auto give_up = [&](int err) {
        close(fd);
        unlink(temp.c_str());
        return write_error(path, err);
    };

    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return give_up(errno);
        }
        done += static_cast<size_t>(n);
    }
    if (set_mode && fchmod(fd, mode) != 0) return give_up(errno);
    if (fsync(fd) != 0) return give_up(errno);
    if (close(fd) != 0) {
        const int err = errno;
        unlink(temp.c_str());
        return write_error(path, err);
    }
    if (rename(temp.c_str(), path.c_str()) != 0) {
        const int err = errno;
        unlink(temp.c_str());
        return write_error(path, err);
    }
    // The rename itself lasts only once the folder's entry is on the disk.
    // A folder that cannot be synced (some file systems refuse) does not
    // undo a rename that has happened.
    const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
    if (int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        fsync(dir);
        close(dir);
    }
    return {};
}

#endif

}  // namespace qm
