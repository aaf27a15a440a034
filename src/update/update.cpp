/*
 * Asks the update service for a newer version, downloads it, checks it and puts it in place of the
 * program file. run_update_job runs check_and_install_update and sends its outcome to the user
 * interface. The order matters: the offered version is compared before anything is downloaded, and
 * size, digest, signature and embedded version marker are checked before stage_program_file
 * touches the disk. Failures travel as texts inside UpdateFailed. The version functions at the top
 * decide what counts as newer, and the installation id is kept in the data folder between runs.
 */
#include "update/update.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <nlohmann/json.hpp>

#include "db/book_files.h"
#include "platform/atomic_write.h"
#include "platform/folders.h"
#include "platform/http_client.h"
#include "platform/process.h"
#include "update_settings.h"
#include "version.h"

namespace qm {

namespace fs = std::filesystem;

// ---- Versions ---------------------------------------------------------------

namespace {

// Gives at least one piece and keeps empty ones: "1..2" yields "1", "" and "2", and an empty text
// yields one empty piece.
std::vector<std::string_view> split_dots(std::string_view text) {
    std::vector<std::string_view> pieces;
    while (true) {
        const size_t dot = text.find('.');
        pieces.push_back(text.substr(0, dot));
        if (dot == std::string_view::npos) return pieces;
        text.remove_prefix(dot + 1);
    }
}

// An unsigned 64-bit decimal: an optional "+", then one digit or more.
std::optional<uint64_t> read_number(std::string_view piece) {
    if (piece.starts_with('+')) piece.remove_prefix(1);
    if (piece.empty()) return std::nullopt;
    uint64_t value = 0;
    for (char c : piece) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<uint64_t>(c - '0');
        // Tests for overflow before multiplying. At 1844674407370955161 a further digit 5 still
        // fits and gives the largest 64-bit value; a 6 is refused.
        if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

// Numbers compare by value and rank below words, so "2" comes before "10" and "10" before "beta".
// Two words compare byte by byte.
std::strong_ordering compare_identifiers(const std::string& a, const std::string& b) {
    const auto na = read_number(a);
    const auto nb = read_number(b);
    if (na && nb) return *na <=> *nb;
    if (na) return std::strong_ordering::less;
    if (nb) return std::strong_ordering::greater;
    return a <=> b;
}

}  // namespace

// Splits at the first dash: "1.4.0-rc.2" gives the numbers 1, 4, 0 and the pre-release pieces "rc"
// and "2". A piece that is not a number counts as 0, so no text is rejected, and a dash with
// nothing after it leaves the version a plain release.
VersionParts parse_version(std::string_view text) {
    VersionParts parts;
    const size_t dash = text.find('-');
    for (std::string_view piece : split_dots(text.substr(0, dash))) {
        parts.numbers.push_back(read_number(piece).value_or(0));
    }
    if (dash != std::string_view::npos && dash + 1 < text.size()) {
        for (std::string_view piece : split_dots(text.substr(dash + 1))) {
            parts.pre_release.emplace_back(piece);
        }
    }
    return parts;
}

std::strong_ordering compare_versions(const VersionParts& a, const VersionParts& b) {
    // Numbers are compared from the left, so 1.9.0 is older than 1.10.0. When one list is the
    // start of the other, the shorter is older: 1.4 comes before 1.4.0.
    if (auto order = a.numbers <=> b.numbers; order != 0) return order;
    // A release is newer than any of its pre-releases.
    if (a.pre_release.empty() && b.pre_release.empty()) return std::strong_ordering::equal;
    if (a.pre_release.empty()) return std::strong_ordering::greater;
    if (b.pre_release.empty()) return std::strong_ordering::less;
    const size_t common = std::min(a.pre_release.size(), b.pre_release.size());
    for (size_t i = 0; i < common; ++i) {
        if (auto order = compare_identifiers(a.pre_release[i], b.pre_release[i]); order != 0) {
            return order;
        }
    }
    // With all shared pieces equal, the longer list is newer: "rc" comes before "rc.1".
    return a.pre_release.size() <=> b.pre_release.size();
}

// ---- Settings and installation ----------------------------------------------

UpdateService build_update_service() {
    return {QM_UPDATE_BASE_ADDRESS, QM_UPDATE_TAG_LINE, QM_UPDATE_PUBLIC_KEY};
}

// The variable counts by being set; its content is not looked at.
bool updates_allowed() { return !env_var("QUILLMARSH_NO_UPDATE").has_value(); }

namespace {

bool is_installation_id(std::string_view text) {
    return text.size() == 32 && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

std::string hex_of(const unsigned char* bytes, size_t size) {
    // sodium_bin2hex also writes a closing zero byte, so the buffer has one place more than the
    // digits need and drops it afterwards.
    std::string hex(size * 2 + 1, '\0');
    sodium_bin2hex(hex.data(), hex.size(), bytes, size);
    hex.pop_back();
    return hex;
}

}  // namespace

// Reads the id kept in the data folder, or draws 16 random bytes and stores them as 32 hex digits.
// A missing file and one with other content are treated alike: a new id replaces them.
std::string installation_id() {
    const fs::path file = resolve_data_folder() / "installation-id";
    std::string kept;
    if (FILE* in = std::fopen(file.c_str(), "rb")) {
        // Larger than the 32 digits and a line end need, so a file with further text is noticed by
        // its length instead of being cut to fit.
        char buffer[64] = {};
        kept.assign(buffer, std::fread(buffer, 1, sizeof buffer, in));
        std::fclose(in);
        while (!kept.empty() && (kept.back() == '\n' || kept.back() == '\r')) kept.pop_back();
    }
    if (is_installation_id(kept)) return kept;
    // Without libsodium there are no random bytes. The zeros are returned but not saved, so a
    // later call tries again.
    if (sodium_init() < 0) return std::string(32, '0');
    unsigned char bytes[16];
    randombytes_buf(bytes, sizeof bytes);
    std::string id = hex_of(bytes, sizeof bytes);
    (void)write_file_atomically(file, id);
    // A failed save does not matter to this call, but the next one will then draw a different id.
    return id;
}

// ---- The two requests -------------------------------------------------------

namespace {

constexpr long ASK_TIME_LIMIT = 20;
constexpr long DOWNLOAD_TIME_LIMIT = 900;
// 200 MiB (200 × 1024 × 1024), applied to the short answer and to the download alike.
constexpr uint64_t MAX_ANSWER_BYTES = 209'715'200;

std::string unreachable(std::string_view cause) {
    return fmt::format("the update service could not be reached ({})", cause);
}

// The failure text of a request, or none for a 2xx answer.
std::optional<std::string> request_failure(const Result<HttpResponse>& answer) {
    // Four outcomes: no answer gives the transport error, a body that is not JSON gives the HTTP
    // status, a JSON object with a "message" string gives that text as it is, and other JSON gives
    // the general refusal below.
    if (!answer) return unreachable(answer.error());
    if (answer->ok()) return std::nullopt;
    try {
        auto json = nlohmann::json::parse(answer->body, nullptr, /*allow_exceptions=*/false);
        if (json.is_discarded())
            return unreachable(fmt::format("server answered HTTP {}", answer->status));
        if (json.is_object()) {
            if (auto it = json.find("message"); it != json.end() && it->is_string()) {
                return it->get<std::string>();
            }
        }
    } catch (const nlohmann::json::exception&) {
        return unreachable(fmt::format("server answered HTTP {}", answer->status));
    }
    return "the update service refused the request";
}

// Both requests send the same two members, but "version" differs in meaning: the question carries
// the running version, the download the offered one.
Result<HttpResponse> post_to_service(const UpdateJobInput& input, std::string_view path,
                                     std::string_view version, long time_limit) {
    nlohmann::ordered_json body;
    body["device_hash"] = input.device_hash;
    body["version"] = version;
    return http_post_json(input.service.base_address + std::string(path), body.dump(),
                          {time_limit, MAX_ANSWER_BYTES});
}

// A missing member or one of another type becomes an empty text instead of an exception, leaving
// it to the later checks to turn the offer down.
std::string text_member(const nlohmann::json& info, const char* name) {
    auto it = info.find(name);
    return it != info.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Anything but an object gives a blank offer. Its empty version parses as the single number 0, so
// it is refused as not newer than, for example, 1.0.0.
UpdateInfo read_update_info(const nlohmann::json& member) {
    UpdateInfo info;
    if (!member.is_object()) return info;
    info.version = text_member(member, "version");
    info.notes = text_member(member, "notes");
    info.sha256 = text_member(member, "sha256");
    info.signature = text_member(member, "sig");
    // Negative and fractional sizes are no size at all.
    if (auto it = member.find("size"); it != member.end() && it->is_number_unsigned()) {
        info.size = it->get<uint64_t>();
    }
    return info;
}

// ---- The checks -------------------------------------------------------------

std::string sha256_hex(std::string_view bytes) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    return hex_of(digest, sizeof digest);
}

// Standard base64, white space ignored, "=" padding optional.
std::optional<std::string> decode_base64(std::string_view text) {
    // Decoded bytes are fewer than their base64 characters, so the text's length is room enough;
    // the real length is set on success.
    std::string out(text.size(), '\0');
    for (int variant :
         {sodium_base64_VARIANT_ORIGINAL, sodium_base64_VARIANT_ORIGINAL_NO_PADDING}) {
        size_t length = 0;
        const char* end = nullptr;
        // Because an end pointer is passed, libsodium reports where it stopped instead of failing
        // on leftover characters. The comparison with the end of the text rejects those.
        if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                              text.size(), " \t\r\n\f\v", &length, &end, variant) == 0 &&
            end == text.data() + text.size()) {
            out.resize(length);
            return out;
        }
    }
    return std::nullopt;
}

// Verifies a detached signature over the tag line, the version and the digest, joined by line
// feeds. As the version is part of the message, a signature made for one version does not verify
// for another. A key or signature that does not decode to its exact length counts as not signed.
bool signed_by_service(const UpdateService& service, const UpdateInfo& info,
                       const std::string& digest_hex) {
    unsigned char key[crypto_sign_PUBLICKEYBYTES];
    size_t key_length = 0;
    if (sodium_hex2bin(key, sizeof key, service.public_key_hex.data(),
                       service.public_key_hex.size(), nullptr, &key_length, nullptr) != 0 ||
        key_length != sizeof key) {
        return false;
    }
    const std::optional<std::string> sig = decode_base64(info.signature);
    if (!sig || sig->size() != crypto_sign_BYTES) return false;
    const std::string message = service.tag_line + "\n" + info.version + "\n" + digest_hex;
    return crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(sig->data()),
                                       reinterpret_cast<const unsigned char*>(message.data()),
                                       message.size(), key) == 0;
}

// The renames last only once the folder's entries are on the disk; a
// folder that cannot be synced does not undo them.
Status sync_folder(const fs::path& folder) {
    if (int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        fsync(dir);
        close(dir);
    }
    return {};
}

}  // namespace

// Hands the error back as a value; an empty code means success, which is what stage_program_file
// tests after each rename.
std::error_code rename_file(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::rename(from, to, ec);
    return ec;
}

// Swaps the program by two renames within its own folder: for "app", the new bytes go to
// "app.new", "app" becomes "app.old", then "app.new" becomes "app". Staying in one folder keeps
// the renames on one file system. After success "app.old" remains until the next update removes
// it.
Status stage_program_file(const fs::path& program, std::string_view bytes,
                          const RenameFile& rename) {
    struct stat program_stat {};
    if (stat(program.c_str(), &program_stat) != 0) {
        return fail(fmt::format("could not find the program file: {}",
                                std::generic_category().message(errno)));
    }
    if (!S_ISREG(program_stat.st_mode)) {
        return fail(
            fmt::format("could not find the program file: {} is not a file", program.string()));
    }
    const fs::path old_file = program.string() + ".old";
    const fs::path new_file = program.string() + ".new";
    std::error_code ignored;
    // Failure is ignored here because renaming the program to this name reports its own error.
    fs::remove(old_file, ignored);

    // The new file must run like the old one, and be on the disk before it
    // takes the old one's name.
    const auto mode = static_cast<fs::perms>(program_stat.st_mode & 07777);
    if (auto written = write_file_atomically(new_file, bytes, mode); !written) {
        return fail(fmt::format("could not save the update beside {}: {}", program.string(),
                                written.error()));
    }
    if (std::error_code ec = rename(program, old_file)) {
        // The program still has its name at this point, so only the new file needs clearing away.
        fs::remove(new_file, ignored);
        return fail(fmt::format("could not replace the program: {}", ec.message()));
    }
    // Between the two renames no file bears the program's name. If this one fails, the old file is
    // moved back before the error is returned.
    if (std::error_code ec = rename(new_file, program)) {
        (void)rename(old_file, program);
        fs::remove(new_file, ignored);
        return fail(fmt::format("could not replace the program: {}", ec.message()));
    }
    // A bare file name has no parent path; its folder is then the current one.
    return sync_folder(program.has_parent_path() ? program.parent_path() : fs::path("."));
}

// Separates three results: an error for a body that is not a JSON object, an empty optional when
// "update" is missing or null, meaning nothing newer, and the offer otherwise.
Result<std::optional<UpdateInfo>> read_update_answer(std::string_view body) {
    const std::string something_else = "the update service answered something else";
    // No exception of the library (parse, type, out of range) leaves here:
    // whatever it meets is an answer that is not one.
    try {
        auto answer = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
        // A login page of a captive portal or a proxy's notice is no answer.
        if (!answer.is_object()) return fail(something_else);
        auto member = answer.find("update");
        if (member == answer.end() || member->is_null()) return std::optional<UpdateInfo>{};
        return std::optional<UpdateInfo>{read_update_info(*member)};
    } catch (const nlohmann::json::exception&) {
        return fail(something_else);
    }
}

UpdateOutcome check_and_install_update(const UpdateJobInput& input, const RenameFile& rename) {
    // libsodium must be initialised before the hash and signature calls further down.
    if (sodium_init() < 0) return UpdateFailed{"the update could not be checked"};

    auto asked = post_to_service(input, "/api/v1/update", input.version, ASK_TIME_LIMIT);
    if (auto failure = request_failure(asked)) return UpdateFailed{*failure};
    // Reading the body is allowed because request_failure returns none only when an answer arrived
    // with a 2xx status.
    auto offered = read_update_answer(asked->body);
    if (!offered) return UpdateFailed{offered.error()};
    if (!*offered) return UpdateUpToDate{};
    UpdateInfo info = std::move(**offered);

    // Equal and older versions stop here, before the download: 1.4.0-rc.1 offered to 1.4.0 is
    // refused, since a release ranks above its pre-releases.
    if (compare_versions(parse_version(info.version), parse_version(input.version)) <= 0) {
        return UpdateFailed{
            fmt::format("version {} is not newer than {}", info.version, input.version)};
    }

    auto downloaded =
        post_to_service(input, "/api/v1/update/download", info.version, DOWNLOAD_TIME_LIMIT);
    if (auto failure = request_failure(downloaded)) {
        return UpdateFailed{
            fmt::format("could not download version {}: {}", info.version, *failure)};
    }
    const std::string& bytes = downloaded->body;

    const std::string digest = sha256_hex(bytes);
    // The digest is compared as text and hex_of writes lower case, so the service must send its
    // sha256 in lower case too.
    if (bytes.size() != info.size || digest != info.sha256) {
        return UpdateFailed{"the download is incomplete or damaged"};
    }
    // Passes the digest computed from the received bytes, which ties the signature to the download
    // itself.
    if (!signed_by_service(input.service, info, digest)) {
        return UpdateFailed{"the update is not signed by the update service"};
    }
    // The file must contain the marker of the offered version, so a properly signed file cannot be
    // installed under a version it does not carry.
    if (bytes.find(version_marker(info.version)) == std::string::npos) {
        return UpdateFailed{"the update does not carry the version it was offered as"};
    }

    // A path given in the input takes precedence over the one found for the running program.
    const std::optional<fs::path> program = input.program ? input.program : program_path();
    if (!program) {
        return UpdateFailed{"could not find the program file: its path is not known"};
    }
    if (auto staged = stage_program_file(*program, bytes, rename); !staged) {
        return UpdateFailed{staged.error()};
    }
    return UpdateInstalled{std::move(info)};
}

// The outcome is sent before the repaint is requested, so the frame it causes can already find the
// result.
void run_update_job(const UpdateJobInput& input, const JobSender<UpdateOutcome>& sender) {
    sender.send(check_and_install_update(input));
    input.repaint.request("update check finished");
}

}  // namespace qm
