/*
 * Signs the user in to Google Drive through the system browser, using the OAuth code flow with
 * PKCE and a redirect to a local port. The listener has to be opened first, because its port goes
 * into the redirect address that make_drive_authorization builds along with the state, verifier
 * and sign-in URL. Those same three values must then reach run_drive_sign_in_job unchanged, which
 * accepts connections until one carries a code or an error. It hands the parsed query to
 * finish_sign_in, which trades the code for tokens and saves the sign-in before the browser gets
 * its page. The small decoders in between pass an empty optional along, so malformed input ends as
 * a missing value and not an exception.
 */
#include "gdrive/drive_sign_in.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <sodium.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>

#include "gdrive/drive_client.h"
#include "gdrive/drive_sign_in_file.h"
#include "platform/process.h"
#include "text/text.h"

namespace qm {

namespace {

constexpr size_t READ_BYTES = 8192;
constexpr long REVOKE_SECONDS = 15;

// Takes the error number as an argument so that a caller can save errno before a close()
// overwrites it.
std::string system_text(int error) {
    return std::error_code(error, std::generic_category()).message();
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Accepts both the URL-safe pair "-" "_" and the standard pair "+" "/"; -1 marks a character
// outside either alphabet.
int base64_value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '-' || c == '+') return 62;
    if (c == '_' || c == '/') return 63;
    return -1;
}

// send may take only part of the bytes, so the loop drops what went out and goes on. Without
// MSG_NOSIGNAL, writing to a tab that has closed would raise SIGPIPE, which ends the process by
// default.
void write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // the browser went away: nothing to tell it
        bytes.remove_prefix(static_cast<size_t>(n));
    }
}

// The pointer refers into pairs and lasts only as long as they do. With a repeated key the first
// one wins, and a key with an empty value still gives a non-null pointer.
const std::string* first_value(const QueryPairs& pairs, std::string_view key) {
    for (const auto& [k, v] : pairs) {
        if (k == key) return &v;
    }
    return nullptr;
}

// Checks the redirect, exchanges the code and saves the sign-in.
Result<DriveSignIn> finish_sign_in(const ServiceAddresses& addresses, const QueryPairs& pairs,
                                   const std::string& state, const std::string& verifier,
                                   const std::string& redirect_uri) {
    if (const std::string* error = first_value(pairs, "error")) {
        if (*error == "access_denied") return fail("Google Drive access was not allowed");
        return fail(fmt::format("Google sign-in failed: {}", *error));
    }
    const std::string* returned_state = first_value(pairs, "state");
    // A redirect without a state is treated like one with the wrong state: only the value sent in
    // this sign-in's own URL is accepted, and no token request is made otherwise.
    if (returned_state == nullptr || *returned_state != state) {
        return fail("Google sign-in answer did not match; try again");
    }
    // The worker calls this only with a code or an error in the query, and errors have returned
    // above, so a code key is present here, though its value may be empty.
    const std::string code = find_query_code(pairs).value_or("");
    const auto credentials = drive_client_credentials();
    if (!credentials) return fail(std::string(DRIVE_NOT_SET_UP));
    // redirect_uri must be the same text as in the sign-in URL, and the verifier must be the text
    // whose hash was sent there as the challenge, or Google refuses the exchange.
    const Result<nlohmann::json> answer =
        post_google_token_request(addresses, {{"client_id", credentials->client_id},
                                              {"client_secret", credentials->client_secret},
                                              {"code", code},
                                              {"code_verifier", verifier},
                                              {"redirect_uri", redirect_uri},
                                              {"grant_type", "authorization_code"}});
    if (!answer) return fail(answer.error());
    const auto string_member = [&](const char* key) -> std::optional<std::string> {
        if (!answer->is_object()) return std::nullopt;
        auto it = answer->find(key);
        if (it == answer->end() || !it->is_string()) return std::nullopt;
        return it->get<std::string>();
    };
    // Checked before anything is saved, so a consent given without the Drive permission leaves no
    // new sign-in behind.
    if (!grants_drive_file_scope(string_member("scope").value_or(""))) {
        return fail(drive_scope_message());
    }
    const std::optional<std::string> refresh = string_member("refresh_token");
    // An empty token would read as "not connected" ever after.
    if (!refresh || refresh->empty()) return fail("Google gave no refresh token; try again");
    // The email is optional: a missing or malformed id token falls through each step as an empty
    // optional and gives "" without failing the sign-in.
    const std::string email =
        email_from_claims(
            parse_json_bytes(base64url_decode(split_id_token(string_member("id_token")))))
            .value_or("");
    // The folder id stays unset here; ensure_drive_backup_folder finds or makes the folder later.
    DriveSignIn sign_in{email, *refresh, std::nullopt};
    if (Status saved = save_drive_sign_in(sign_in); !saved) return fail(saved.error());
    return sign_in;
}

}  // namespace

// Also supplies the bytes for the state. sodium_init returns 1 when the library is already
// running, so only a negative value is a failure and repeated calls are fine.
std::array<unsigned char, 32> new_pkce_verifier() {
    std::array<unsigned char, 32> bytes{};
    if (sodium_init() < 0) {
        // libsodium could not start: no unpredictable bytes to be had.
        std::abort();
    }
    randombytes_buf(bytes.data(), bytes.size());
    return bytes;
}

std::string base64url_encode(std::string_view bytes) {
    std::string out(
        sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                      bytes.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING);
    // The length macro counts the terminating NUL, which must not stay in the string: 32 bytes
    // need a 44-byte buffer and leave 43 characters.
    out.resize(std::strlen(out.c_str()));
    return out;
}

std::optional<std::string> base64url_decode(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    std::string_view rest = *text;
    while (!rest.empty() && rest.back() == '=') rest.remove_suffix(1);
    // One left-over character holds only 6 bits, too few for a byte, so no valid text has this
    // length.
    if (rest.size() % 4 == 1) return std::nullopt;
    std::string out;
    out.reserve(rest.size() * 3 / 4);
    uint32_t group = 0;
    int count = 0;
    for (char c : rest) {
        const int v = base64_value(c);
        if (v < 0) return std::nullopt;
        // Four 6-bit values fill 24 bits, which come out as three bytes: "TWFu" is 19, 22, 5, 46,
        // giving 0x4D616E, or "Man".
        group = (group << 6) | static_cast<uint32_t>(v);
        if (++count == 4) {
            out += static_cast<char>((group >> 16) & 0xFF);
            out += static_cast<char>((group >> 8) & 0xFF);
            out += static_cast<char>(group & 0xFF);
            group = 0;
            count = 0;
        }
    }
    // A short last group holds 18 or 12 bits; the shifts drop the 2 or 4 spare low bits. "TWE"
    // gives 79236, whose shifts by 10 and 2 yield 77 and 97, or "Ma".
    if (count == 3) {
        out += static_cast<char>((group >> 10) & 0xFF);
        out += static_cast<char>((group >> 2) & 0xFF);
    } else if (count == 2) {
        out += static_cast<char>((group >> 4) & 0xFF);
    }
    return out;
}

// A "%" without two hex digits after it is kept as it stands, so decoding never fails: "a%20b%4"
// becomes "a b%4".
std::string percent_decode_query_value(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
                   hex_value(text[i + 2]) >= 0) {
            out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else {
            out += c;
        }
    }
    // Repaired only after the whole loop, because one character may span several escapes: "%C3%A9"
    // is a single letter.
    return lossy_utf8(out);
}

// Splits before decoding, so an escaped "%26" or "%3D" stays inside its value. "a=1&&b&c=x=y"
// gives a="1", b="" and c="x=y": empty pieces are skipped and only the first "=" divides.
QueryPairs parse_loopback_query(std::string_view query) {
    QueryPairs pairs;
    while (!query.empty()) {
        const size_t amp = query.find('&');
        const std::string_view piece = query.substr(0, amp);
        if (!piece.empty()) {
            const size_t eq = piece.find('=');
            if (eq == std::string_view::npos) {
                pairs.emplace_back(percent_decode_query_value(piece), std::string());
            } else {
                pairs.emplace_back(percent_decode_query_value(piece.substr(0, eq)),
                                   percent_decode_query_value(piece.substr(eq + 1)));
            }
        }
        if (amp == std::string_view::npos) break;
        query.remove_prefix(amp + 1);
    }
    return pairs;
}

std::optional<std::string> find_query_code(const QueryPairs& pairs) {
    if (const std::string* code = first_value(pairs, "code")) return *code;
    return std::nullopt;
}

// Compares whole space-separated items, so a longer scope that merely contains the wanted one does
// not count.
bool grants_drive_file_scope(std::string_view scope) {
    size_t at = 0;
    while (at <= scope.size()) {
        const size_t space = scope.find(' ', at);
        // With no further space the count is huge and substr clamps it to the end. After a
        // trailing space, at equals the size, which substr still allows and answers with an empty
        // item.
        const std::string_view item = scope.substr(at, space - at);
        if (item == DRIVE_FILE_SCOPE) return true;
        if (space == std::string_view::npos) break;
        at = space + 1;
    }
    return false;
}

// Takes the claims part between the first two dots: "h.p.s" and "h.p" both give "p", and text
// without a dot gives none.
std::optional<std::string> split_id_token(const std::optional<std::string>& id_token) {
    if (!id_token) return std::nullopt;
    const size_t first = id_token->find('.');
    if (first == std::string::npos) return std::nullopt;
    const size_t second = id_token->find('.', first + 1);
    return id_token->substr(first + 1,
                            second == std::string::npos ? std::string::npos : second - first - 1);
}

std::optional<nlohmann::json> parse_json_bytes(const std::optional<std::string>& bytes) {
    if (!bytes) return std::nullopt;
    // The false argument turns exceptions off; bad JSON comes back as a discarded value instead.
    nlohmann::json value = nlohmann::json::parse(*bytes, nullptr, false);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

std::optional<std::string> email_from_claims(const std::optional<nlohmann::json>& claims) {
    if (!claims || !claims->is_object()) return std::nullopt;
    auto it = claims->find("email");
    if (it == claims->end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::string loopback_page(bool connected) {
    return fmt::format(
        "<!doctype html><meta charset=utf-8><title>Google Drive</title><body "
        "style=\"font-family:system-ui;padding:48px\"><h2>{}</h2><p>You can close this tab and "
        "go back to the app.</p>",
        connected ? "Google Drive is connected" : "Google Drive was not connected");
}

std::string loopback_page_answer(bool connected) {
    const std::string page = loopback_page(connected);
    // Content-Length must be the byte count of the very page sent. The status is 200 for a failed
    // sign-in too; only the page text differs.
    return fmt::format(
        "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: "
        "{}\r\nConnection: close\r\n\r\n{}",
        page.size(), page);
}

// The port must be the one the listener is bound to, since the browser is sent back there.
DriveAuthorization make_drive_authorization(const ServiceAddresses& addresses,
                                            const std::string& client_id, uint16_t port) {
    DriveAuthorization out;
    out.redirect_uri = fmt::format("http://127.0.0.1:{}", port);
    const auto verifier_bytes = new_pkce_verifier();
    out.verifier = base64url_encode(
        std::string_view(reinterpret_cast<const char*>(verifier_bytes.data()), 32));
    const auto state_bytes = new_pkce_verifier();
    // Only the first 16 of the 32 random bytes are used, which makes a state of 22 characters.
    out.state =
        base64url_encode(std::string_view(reinterpret_cast<const char*>(state_bytes.data()), 16));
    unsigned char digest[crypto_hash_sha256_BYTES];
    // The hash covers the encoded verifier text, not the raw bytes, because that text is what the
    // token request later sends for Google to hash and compare.
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(out.verifier.data()),
                       out.verifier.size());
    out.challenge =
        base64url_encode(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
    // Offline access and a forced consent make Google issue a refresh token even to an account
    // that agreed before; finish_sign_in fails without one.
    out.auth_url =
        fmt::format("{}?{}", addresses.google_auth,
                    encode_form_body({{"client_id", client_id},
                                      {"redirect_uri", out.redirect_uri},
                                      {"response_type", "code"},
                                      {"scope", fmt::format("openid email {}", DRIVE_FILE_SCOPE)},
                                      {"code_challenge", out.challenge},
                                      {"code_challenge_method", "S256"},
                                      {"state", out.state},
                                      {"access_type", "offline"},
                                      {"prompt", "consent"}}));
    return out;
}

// On success the caller owns the descriptor until it passes it to run_drive_sign_in_job, which
// closes it.
Result<LoopbackListener> open_loopback_listener() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return fail(fmt::format("could not wait for the browser: {}", system_text(errno)));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // Port 0 lets the system pick a free port, which getsockname reads back below. Binding to the
    // loopback address keeps other machines from connecting.
    address.sin_port = 0;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, 128) != 0) {
        // Saved first, since close() may change errno.
        const int error = errno;
        ::close(fd);
        return fail(fmt::format("could not wait for the browser: {}", system_text(error)));
    }
    socklen_t length = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        const int error = errno;
        ::close(fd);
        return fail(system_text(error));
    }
    return LoopbackListener{fd, ntohs(address.sin_port)};
}

// Takes over the listener. Each return goes through finish, which sends the one result and closes
// the descriptor, so the caller must not close it as well.
void run_drive_sign_in_job(ServiceAddresses addresses, int listener, std::string state,
                           std::string verifier, std::string redirect_uri,
                           std::shared_ptr<std::atomic<bool>> cancel,
                           JobSender<DriveSignInResult> sender, RepaintHandle repaint,
                           SignInTiming timing) {
    const auto finish = [&](Result<DriveSignIn> result) {
        // Sent before the repaint is requested, so that the frame it causes can find the result.
        sender.send(DriveSignInResult{std::move(result)});
        repaint.request("Google sign-in ended");
        ::close(listener);
    };
    const int flags = ::fcntl(listener, F_GETFL);
    // A non-blocking listener lets accept4 return at once, so the loop can look at the deadline
    // and the cancel flag. On Linux the accepted connection does not inherit this, so its recv
    // still waits for the read timeout.
    if (flags < 0 || ::fcntl(listener, F_SETFL, flags | O_NONBLOCK) != 0) {
        finish(fail(system_text(errno)));
        return;
    }
    // The steady clock is immune to changes of the system time. The deadline is tested only
    // between connections, so it does not cut off a token exchange already under way.
    const auto deadline = std::chrono::steady_clock::now() + timing.total_wait;
    const auto cancelled = [&] { return cancel && cancel->load(); };
    if (cancelled()) {
        finish(fail("Google Drive sign-in cancelled"));
        return;
    }
    while (true) {
        if (std::chrono::steady_clock::now() > deadline) {
            finish(fail("Google Drive sign-in timed out; try again"));
            return;
        }
        sockaddr_storage peer{};
        socklen_t peer_length = sizeof peer;
        const int connection =
            ::accept4(listener, reinterpret_cast<sockaddr*>(&peer), &peer_length, SOCK_CLOEXEC);
        // Any accept failure, including the usual "nothing waiting yet", leads to a pause and
        // another try rather than ending the job.
        if (connection < 0 || (peer.ss_family != AF_INET && peer.ss_family != AF_INET6)) {
            if (connection >= 0) ::close(connection);
            std::this_thread::sleep_for(timing.poll);
            if (cancelled()) {
                finish(fail("Google Drive sign-in cancelled"));
                return;
            }
            continue;
        }
        // timeval wants whole seconds and microseconds apart: 1500 ms becomes 1 s and 500000 µs.
        // The limit keeps a silent connection from holding up the loop.
        const auto ms = timing.read_timeout.count();
        timeval timeout{static_cast<time_t>(ms / 1000),
                        static_cast<suseconds_t>((ms % 1000) * 1000)};
        ::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        std::string buffer(READ_BYTES, '\0');
        ssize_t n = ::recv(connection, buffer.data(), buffer.size(), 0);
        // A timeout, an error or a closed connection leaves the buffer empty; it then has no
        // target and takes the not-found branch below.
        buffer.resize(n > 0 ? static_cast<size_t>(n) : 0);
        const std::string text = lossy_utf8(buffer);
        // The request target is the second word of the request line.
        std::string_view rest = text;
        std::string_view target;
        // For "GET /?code=abc HTTP/1.1" the first pass takes "GET" and the second "/?code=abc".
        // With fewer than two words the target is cleared, so the method is never taken for it.
        for (int word = 0; word < 2; ++word) {
            const size_t start = rest.find_first_not_of(" \t\r\n");
            if (start == std::string_view::npos) {
                target = {};
                break;
            }
            rest.remove_prefix(start);
            const size_t end = rest.find_first_of(" \t\r\n");
            target = rest.substr(0, end);
            rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
        }
        const size_t question = target.find('?');
        const QueryPairs pairs = parse_loopback_query(
            question == std::string_view::npos ? std::string_view() : target.substr(question + 1));
        // Browsers also ask for things such as a favicon; those requests are turned away and the
        // wait goes on.
        if (!first_value(pairs, "code") && !first_value(pairs, "error")) {
            write_all(connection, LOOPBACK_NOT_FOUND);
            ::close(connection);
            // This path skips the pause above along with its cancel test, so it needs its own.
            if (cancelled()) {
                finish(fail("Google Drive sign-in cancelled"));
                return;
            }
            continue;
        }
        // The browser is answered once the sign-in is saved or has failed,
        // so its page says what really happened.
        Result<DriveSignIn> result =
            finish_sign_in(addresses, pairs, state, verifier, redirect_uri);
        // Must come before finish, which moves the result away.
        write_all(connection, loopback_page_answer(result.has_value()));
        ::close(connection);
        finish(std::move(result));
        return;
    }
}

// The outcome is dropped, so the caller does not learn from here whether a browser opened.
void open_in_default_browser(const std::string& url) { (void)open_with_system(url); }

// Best effort: without a revoke address nothing is sent, and a failed call is ignored. It blocks
// the calling thread for up to REVOKE_SECONDS.
void revoke_drive_token(const ServiceAddresses& addresses, const std::string& refresh_token) {
    if (addresses.google_revoke.empty()) return;
    HttpAgent agent = drive_http_agent(REVOKE_SECONDS);
    (void)agent.post(addresses.google_revoke,
                     {{"Content-Type", "application/x-www-form-urlencoded"}},
                     encode_form_body({{"token", refresh_token}}), TOKEN_ANSWER_MAX_BYTES);
}

}  // namespace qm
