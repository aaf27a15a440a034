/*
 * Keeps the Google sign-in on disk as JSON, with the refresh token encrypted under a key held in a
 * separate file. A save goes from read_or_make_key through seal to an atomic write; a load parses
 * the JSON and hands the token to unseal, which fetches the key itself and never makes one. Both
 * entry points call sodium_init before any other libsodium function. Nothing is cached, so each
 * call reads the disk again.
 */
#include "gdrive/drive_sign_in_file.h"

#include <sodium.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <system_error>

#include "db/book_files.h"
#include "platform/atomic_write.h"
#include "platform/folders.h"

namespace qm {

namespace {

constexpr const char* KEY_FILE_NAME = "gdrive.key";
constexpr auto OWNER_ONLY =
    std::filesystem::perms::owner_read | std::filesystem::perms::owner_write;

// None means the file could not be opened or read; an empty file gives an empty string instead.
std::optional<std::string> read_whole(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return bytes;
}

std::optional<std::string> read_key() {
    const auto folder = drive_key_folder();
    if (!folder) return std::nullopt;
    auto key = read_whole(*folder / KEY_FILE_NAME);
    // A key of any other length counts as no key, because secretbox reads exactly
    // crypto_secretbox_KEYBYTES bytes from the pointer it is given.
    if (!key || key->size() != crypto_secretbox_KEYBYTES) return std::nullopt;
    return key;
}

// The key, made once: a fresh key is written whole to a temporary file and
// moved to gdrive.key only when no key is there yet, so two savers at once
// end with the same key.
Result<std::string> read_or_make_key() {
    if (auto key = read_key()) return *key;
    const auto folder = drive_key_folder();
    if (!folder) return fail("the platform has no folder for settings");
    std::error_code ec;
    std::filesystem::create_directories(*folder, ec);
    if (ec) return fail("cannot create " + folder->string() + ": " + ec.message());
    std::string key(crypto_secretbox_KEYBYTES, '\0');
    randombytes_buf(key.data(), key.size());
    char suffix[17];
    // Two 32-bit draws make 64 random bits, printed as 16 hex digits plus the NUL, so two savers
    // do not write to the same temporary file.
    const uint64_t r = (static_cast<uint64_t>(randombytes_random()) << 32) | randombytes_random();
    std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(r));
    const std::filesystem::path fresh = *folder / (std::string(KEY_FILE_NAME) + ".new-" + suffix);
    if (Status written = write_file_atomically(fresh, key, OWNER_ONLY); !written) {
        return fail(written.error());
    }
    Status moved = rename_no_replace(fresh, *folder / KEY_FILE_NAME);
    // Clears the temporary file when the move was refused; a file that is already gone is no error
    // here.
    std::filesystem::remove(fresh, ec);
    if (!moved) {
        // Another saver made it first: use theirs.
        if (auto theirs = read_key()) return *theirs;
        return fail(moved.error());
    }
    sodium_memzero(key.data(), key.size());
    // The key is read back from disk so that the token is sealed with the bytes a later load will
    // find.
    if (auto made = read_key()) return *made;
    return fail("cannot read " + (*folder / KEY_FILE_NAME).string());
}

std::string to_base64(const std::string& bytes) {
    // The macro's length includes the terminating NUL: 3 bytes need 5 characters here, cut to 4
    // below.
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                      bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);  // the terminating NUL
    return out;
}

std::optional<std::string> from_base64(const std::string& text) {
    // Decoded bytes are never more than the base64 characters, so the text's size is room enough.
    // With no ignore list and no end pointer, a stray character such as a line break fails the
    // decoding.
    std::string out(text.size(), '\0');
    size_t length = 0;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                          text.size(), nullptr, &length, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0) {
        return std::nullopt;
    }
    out.resize(length);
    return out;
}

// Lays out nonce, MAC and ciphertext in one buffer: a 10-byte token gives 24 + 16 + 10 = 50 bytes,
// or 68 base64 characters. The nonce must be new for each call, since repeating one under the same
// key would expose the tokens.
std::string seal(const std::string& token, const std::string& key) {
    std::string out(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + token.size(), '\0');
    auto* nonce = reinterpret_cast<unsigned char*>(out.data());
    randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES,
                          reinterpret_cast<const unsigned char*>(token.data()), token.size(), nonce,
                          reinterpret_cast<const unsigned char*>(key.data()));
    return to_base64(out);
}

// The token of a sealed value, or the value itself when it does not open.
std::string unseal(const std::string& value) {
    const auto key = read_key();
    const auto sealed = from_base64(value);
    // The size check must come before the subtractions below, which are unsigned and would wrap on
    // a shorter value.
    if (!key || !sealed ||
        sealed->size() < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) {
        return value;
    }
    const auto* nonce = reinterpret_cast<const unsigned char*>(sealed->data());
    const size_t box = sealed->size() - crypto_secretbox_NONCEBYTES;
    std::string token(box - crypto_secretbox_MACBYTES, '\0');
    // The MAC is verified before anything is decrypted, so a different key or a changed byte ends
    // here and not in a garbled token.
    if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(token.data()),
                                   nonce + crypto_secretbox_NONCEBYTES, box, nonce,
                                   reinterpret_cast<const unsigned char*>(key->data())) != 0) {
        return value;
    }
    return token;
}

std::string string_member(const nlohmann::json& json, const char* key) {
    if (!json.is_object()) return {};
    auto it = json.find(key);
    return it != json.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

std::filesystem::path drive_sign_in_path() { return resolve_data_folder() / "gdrive.json"; }

std::optional<std::filesystem::path> drive_key_folder() {
    auto base = app_config_base();
    if (!base) return std::nullopt;
    return *base / DATA_FOLDER_NAME;
}

std::optional<DriveSignIn> load_drive_sign_in() {
    const auto text = read_whole(drive_sign_in_path());
    if (!text) return std::nullopt;
    // With exceptions turned off, malformed text gives a discarded value instead of a throw.
    const nlohmann::json json = nlohmann::json::parse(*text, nullptr, false);
    if (json.is_discarded()) return std::nullopt;
    DriveSignIn sign_in;
    sign_in.email = string_member(json, "email");
    // A repeated call returns 1, so only a negative result is a failure.
    if (sodium_init() < 0) return std::nullopt;
    sign_in.refresh_token = unseal(string_member(json, "refresh_token"));
    // unseal has no failure result, so emptiness is the one test; it also covers a missing or
    // non-string member.
    if (sign_in.refresh_token.empty()) return std::nullopt;
    if (std::string folder = string_member(json, "folder_id"); !folder.empty()) {
        sign_in.folder_id = std::move(folder);
    }
    return sign_in;
}

Status save_drive_sign_in(const DriveSignIn& sign_in) {
    auto failed = [](const std::string& why) {
        return fail("could not save the Google Drive sign-in: " + why);
    };
    if (sodium_init() < 0) return failed("the cryptography library could not start");
    const Result<std::string> key = read_or_make_key();
    if (!key) return failed(key.error());
    nlohmann::ordered_json json;
    json["email"] = sign_in.email;
    json["folder_id"] = sign_in.folder_id.value_or("");
    json["refresh_token"] = seal(sign_in.refresh_token, *key);
    // Invalid UTF-8, in the email for instance, is written as the replacement character; the
    // default handler would throw.
    const std::string text = json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    // The write comes last, so a failure in any earlier step leaves the existing gdrive.json as it
    // was.
    if (Status written = write_file_atomically(drive_sign_in_path(), text, OWNER_ONLY); !written) {
        return failed(written.error());
    }
    return {};
}

}  // namespace qm
