// Self-update: the version order, the update service's two requests, the
// checks a downloaded program passes (version, size and digest, signature,
// version marker, in that order) and the staging that puts it in place of
// the program file, keeping the old file beside it as "<program>.old".
//
// run_update_job is a worker's body: it gets copies of its inputs, never
// sees the application state, sends exactly one UpdateOutcome and asks the
// window for a repaint.
#pragma once

#include <compare>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>
#include <vector>

#include "platform/job_channel.h"
#include "platform/repaint.h"
#include "result.h"

namespace qm {

// What the update service offers.
struct UpdateInfo {
    std::string version;
    std::string notes;
    uint64_t size = 0;
    std::string sha256;
    std::string signature;  // base64, the "sig" member
    bool operator==(const UpdateInfo&) const = default;
};

struct UpdateUpToDate {};
struct UpdateFailed {
    std::string text;
};
struct UpdateInstalled {
    UpdateInfo info;
};
// The update job's one message.
using UpdateOutcome = std::variant<UpdateUpToDate, UpdateFailed, UpdateInstalled>;

// ---- Versions ---------------------------------------------------------------

struct VersionParts {
    std::vector<uint64_t> numbers;         // before the first "-"
    std::vector<std::string> pre_release;  // after it; empty without one
    bool operator==(const VersionParts&) const = default;
};

// Never fails: a number piece that does not read as an unsigned 64-bit
// decimal (optional "+", digits, no overflow) counts as 0; "" gives [0].
VersionParts parse_version(std::string_view text);

// The release order: numbers element by element (a prefix is older), then
// a release is newer than its pre-releases, then identifier by identifier
// (numeric below alphanumeric, numbers by value, texts byte by byte), then
// fewer identifiers is older.
std::strong_ordering compare_versions(const VersionParts& a, const VersionParts& b);

// ---- Service settings and the job -------------------------------------------

// Where updates come from and who signs them; fixed when the program is
// built. An empty base address means this build has no update service.
struct UpdateService {
    std::string base_address;    // scheme and host, no trailing slash
    std::string tag_line;        // first line of every signed message
    std::string public_key_hex;  // Ed25519, 64 hexadecimal digits
};

// The settings this program was built with (empty in a plain build).
UpdateService build_update_service();

// False when QUILLMARSH_NO_UPDATE is set, to anything (the empty text too).
bool updates_allowed();

// A random name for this installation (16 bytes as 32 hexadecimal digits),
// made on first use and kept in the data folder's "installation-id"; when
// it cannot be kept, a fresh one serves for this run.
std::string installation_id();

// Moving one file to another name; replaced by tests to make it fail.
using RenameFile = std::function<std::error_code(const std::filesystem::path& from,
                                                 const std::filesystem::path& to)>;
std::error_code rename_file(const std::filesystem::path& from, const std::filesystem::path& to);

struct UpdateJobInput {
    UpdateService service;
    std::string device_hash;
    std::string version;  // the running program's
    // The file to replace; none for the running program's own file.
    std::optional<std::filesystem::path> program;
    RepaintHandle repaint;
};

// The service's answer to the first request: no update (none), the update
// offered, or "the update service answered something else" for a body that
// is not a JSON object. Never throws.
Result<std::optional<UpdateInfo>> read_update_answer(std::string_view body);

// Asks, downloads, checks and stages; the outcome the job sends.
UpdateOutcome check_and_install_update(const UpdateJobInput& input,
                                       const RenameFile& rename = rename_file);

// The worker's body: check_and_install_update, then the message, then a
// repaint request.
void run_update_job(const UpdateJobInput& input, const JobSender<UpdateOutcome>& sender);

// Puts bytes in place of program: program.new written with program's
// permissions and flushed to the disk, program renamed to program.old,
// program.new renamed to program; a failing second rename puts program.old
// back. Fails with the user's text ("could not replace the program: {}", ...).
Status stage_program_file(const std::filesystem::path& program, std::string_view bytes,
                          const RenameFile& rename = rename_file);

}  // namespace qm
