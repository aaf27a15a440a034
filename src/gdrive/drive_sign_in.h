// Connecting Google Drive: an OAuth sign-in with PKCE (S256) through a
// loopback redirect. The UI thread opens the listener and the browser; the
// worker waits for the browser's redirect, checks it, exchanges the code for
// a refresh token and saves the sign-in, then answers the browser with what
// really happened. Tokens never reach a message.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gdrive/drive_types.h"
#include "platform/job_channel.h"
#include "platform/repaint.h"
#include "platform/service_addresses.h"
#include "result.h"

namespace qm {

// The sign-in job's one message: the sign-in just saved, or a message.
struct DriveSignInResult {
    Result<DriveSignIn> sign_in;
};

// A sign-in waiting for the browser: the page opened, the flag that tells
// the worker to stop, and the job.
struct DriveSignInWait {
    std::string auth_url;
    std::shared_ptr<std::atomic<bool>> cancel;
    JobSlot<DriveSignInResult> receiver;
};

inline constexpr std::string_view DRIVE_FILE_SCOPE = "https://www.googleapis.com/auth/drive.file";
inline constexpr std::string_view LOOPBACK_NOT_FOUND =
    "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

// 32 unpredictable bytes, new on each call (libsodium's randombytes_buf).
std::array<unsigned char, 32> new_pkce_verifier();

std::string base64url_encode(std::string_view bytes);
// Both alphabets, trailing "=" dropped; none for any other character or a
// last group of one character.
std::optional<std::string> base64url_decode(const std::optional<std::string>& text);

using QueryPairs = std::vector<std::pair<std::string, std::string>>;
QueryPairs parse_loopback_query(std::string_view query);
std::string percent_decode_query_value(std::string_view text);
std::optional<std::string> find_query_code(const QueryPairs& pairs);
bool grants_drive_file_scope(std::string_view scope);
std::optional<std::string> split_id_token(const std::optional<std::string>& id_token);
std::optional<nlohmann::json> parse_json_bytes(const std::optional<std::string>& bytes);
std::optional<std::string> email_from_claims(const std::optional<nlohmann::json>& claims);

// The page the browser is shown after a redirect, and the whole answer.
std::string loopback_page(bool connected);
std::string loopback_page_answer(bool connected);

// What one sign-in is made of.
struct DriveAuthorization {
    std::string verifier;
    std::string state;
    std::string challenge;
    std::string redirect_uri;
    std::string auth_url;
};

// The verifier, state and challenge (fresh), the redirect URI on the port,
// and the authorization URL on the addresses' endpoint with its nine pairs.
DriveAuthorization make_drive_authorization(const ServiceAddresses& addresses,
                                            const std::string& client_id, uint16_t port);

// A listening socket on 127.0.0.1, port chosen by the system (backlog 128).
struct LoopbackListener {
    int fd = -1;
    uint16_t port = 0;
};
// Fails with "could not wait for the browser: {}", or the system's text
// when the port cannot be read back.
Result<LoopbackListener> open_loopback_listener();

// The worker's fixed times; tests shorten them.
struct SignInTiming {
    std::chrono::milliseconds total_wait{300'000};
    std::chrono::milliseconds poll{200};
    std::chrono::milliseconds read_timeout{5'000};
};

// Worker body: owns and closes the listener; sends one DriveSignInResult.
void run_drive_sign_in_job(ServiceAddresses addresses, int listener, std::string state,
                           std::string verifier, std::string redirect_uri,
                           std::shared_ptr<std::atomic<bool>> cancel,
                           JobSender<DriveSignInResult> sender, RepaintHandle repaint,
                           SignInTiming timing = {});

// Hands the address to the desktop (xdg-open), without waiting; a failure
// is ignored.
void open_in_default_browser(const std::string& url);

// Revokes the refresh token (15 seconds at most, outcome ignored).
void revoke_drive_token(const ServiceAddresses& addresses, const std::string& refresh_token);

}  // namespace qm
