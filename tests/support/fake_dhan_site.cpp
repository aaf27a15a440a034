/*
 * Plays both ends of a signed-in session: the home page's script stores encrypted values and a
 * session key, and the misc services accept only requests sealed with that key. Two keys are in
 * play: the fixed test key, derived by PBKDF2, for the stored values, and a random one made for
 * each fake, for the payloads. A request passes the header, body and payload checks in that order,
 * is recorded, and then gets a forced error or its rows. Options, counters and recorded calls
 * share one mutex, so new options apply from the next request.
 */
#include "support/fake_dhan_site.h"

#include <httplib.h>
#include <openssl/evp.h>
#include <sodium.h>

#include <stdexcept>

namespace qm::test {

namespace {

constexpr const char* MISC = "/txnws/misc/";

std::string base64(const std::string& bytes) {
    // The macro's length includes the closing zero byte, which the resize below cuts off: 16 bytes
    // need 25 characters here and give 24.
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                      bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.find('\0'));
    return out;
}

// The bytes of base64 text; nullopt when it is not base64.
std::optional<std::string> unbase64(const std::string& text) {
    // Decoded bytes are fewer than the characters they come from, so the text's own size is room
    // enough. With no end pointer passed, libsodium fails on anything left over after the base64.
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

std::string hex_bytes(const std::string& hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return out;
}

// AES-128-CBC with PKCS#7 padding, as WebCrypto's AES-CBC; nullopt when the
// text does not decrypt.
std::optional<std::string> aes_cbc(bool encrypt, const std::string& key, const std::string& iv,
                                   const std::string& input) {
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    if (!context) throw std::runtime_error("no cipher context");
    // Padding adds at most one block of 16 bytes, so 32 spare bytes are enough in both directions.
    std::string out(input.size() + 32, '\0');
    int written = 0, last = 0;
    const auto* k = reinterpret_cast<const unsigned char*>(key.data());
    const auto* v = reinterpret_cast<const unsigned char*>(iv.data());
    // The lengths are checked first because OpenSSL reads 16 bytes from the key and the IV
    // whatever their real size, and the IV comes from the request. When decrypting, the final step
    // fails on bad padding, which is how a wrong key usually shows.
    bool ok = key.size() == 16 && iv.size() == 16 &&
              EVP_CipherInit_ex(context, EVP_aes_128_cbc(), nullptr, k, v, encrypt ? 1 : 0) == 1 &&
              EVP_CipherUpdate(context, reinterpret_cast<unsigned char*>(out.data()), &written,
                               reinterpret_cast<const unsigned char*>(input.data()),
                               static_cast<int>(input.size())) == 1 &&
              EVP_CipherFinal_ex(context, reinterpret_cast<unsigned char*>(out.data()) + written,
                                 &last) == 1;
    EVP_CIPHER_CTX_free(context);
    if (!ok) return std::nullopt;
    // The update and the final step each report their own count: an 11-byte text gives 0 and then
    // 16.
    out.resize(static_cast<size_t>(written + last));
    return out;
}

std::string store_key() {
    const std::string salt = hex_bytes(DHAN_TEST_KEY_SALT);
    std::string key(16, '\0');
    // The password's length is passed as a literal 4, so a test password of another length needs
    // this number changed with it.
    if (PKCS5_PBKDF2_HMAC(DHAN_TEST_KEY_PASSWORD, 4,
                          reinterpret_cast<const unsigned char*>(salt.data()),
                          static_cast<int>(salt.size()), 1000, EVP_sha1(), 16,
                          reinterpret_cast<unsigned char*>(key.data())) != 1) {
        throw std::runtime_error("PBKDF2 failed");
    }
    return key;
}

void answer_json(httplib::Response& response, const std::string& body, int status = 200) {
    response.status = status;
    response.set_content(body, "application/json");
}

std::string rows_json(const std::vector<std::string>& rows) {
    std::string out = "[";
    // Rows go in unescaped, so each must already be valid JSON; no rows give "[]".
    for (size_t i = 0; i < rows.size(); ++i) out += (i ? "," : "") + rows[i];
    return out + "]";
}

}  // namespace

std::string dhan_stored_value(const std::string& text) {
    // Key and IV are fixed, so equal texts give equal stored values. A failed encryption throws
    // here.
    return base64(aes_cbc(true, store_key(), hex_bytes(DHAN_TEST_KEY_IV), text).value());
}

FakeDhanSite::FakeDhanSite() : session_key_(16, '\0') {
    // Filled before a handler is registered and not written again, so the handlers read it without
    // the lock.
    randombytes_buf(session_key_.data(), session_key_.size());
    site_.on_get("/index/home", [this](const httplib::Request&, httplib::Response& response) {
        Options options;
        {
            // The options are copied so that the key derivation and encryption below run without
            // holding the lock.
            std::lock_guard lock(mutex_);
            options = options_;
        }
        // This token_id differs from the default txn_token, which is the one the services compare
        // with, so a script that sends the token from userdata is refused.
        const nlohmann::json user{{"entity_id", options.entity_id},
                                  {"login_id", options.login_id},
                                  {"token_id", "token-from-userdata"},
                                  {"name", "Test Trader"}};
        // The session key is stored as plain base64, unlike the two encrypted values beside it.
        const nlohmann::json values{{"userdata", dhan_stored_value(user.dump())},
                                    {"TxnToken", dhan_stored_value(options.txn_token)},
                                    {"lsKey", base64(session_key_)}};
        std::string html =
            "<!doctype html><title>Dhan</title><p>Signed in</p><script>\n"
            "const v = " +
            values.dump() +
            ";\n"
            "localStorage.setItem('userdata', v.userdata);\n"
            "localStorage.setItem('TxnToken', v.TxnToken);\n"
            "localStorage.removeItem('lsKey');\n";
        // The script has just removed any "lsKey" from an earlier load, so a delayed or absent key
        // is truly missing until this writes it. 0 writes it at once, 50 after 50 milliseconds,
        // and -1 adds no line at all.
        if (options.ls_key_delay_ms == 0) {
            html += "localStorage.setItem('lsKey', v.lsKey);\n";
        } else if (options.ls_key_delay_ms > 0) {
            html += "setTimeout(() => localStorage.setItem('lsKey', v.lsKey), " +
                    std::to_string(options.ls_key_delay_ms) + ");\n";
        }
        html += "</script>";
        response.set_content(html, "text/html; charset=utf-8");
    });
    // Local storage belongs to the origin, so clearing it here also removes what the home page
    // stored.
    site_.serve_html("/index/login",
                     "<!doctype html><title>Dhan</title><p>Sign in</p>"
                     "<script>localStorage.clear();</script>");
    for (const std::string path : {"TradeHistory", "BoLedgerReport"}) {
        site_.on_post(MISC + path,
                      [this, path](const httplib::Request& request, httplib::Response& response) {
                          answer(path, request, response);
                      });
    }
}

std::string FakeDhanSite::host() const {
    return site_.origin().substr(std::string("http://").size());
}

void FakeDhanSite::set_options(Options options) {
    std::lock_guard lock(mutex_);
    options_ = std::move(options);
}

std::vector<FakeDhanSite::Call> FakeDhanSite::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

size_t FakeDhanSite::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

int FakeDhanSite::refused_calls() const {
    std::lock_guard lock(mutex_);
    return refused_;
}

void FakeDhanSite::answer(const std::string& path, const httplib::Request& request,
                          httplib::Response& response) {
    // Held for the whole answer, so one request is checked and answered under the same options;
    // the refuse helper relies on it and takes no lock itself.
    std::lock_guard lock(mutex_);
    ++requests_;
    auto refuse = [&](const std::string& why) {
        ++refused_;
        answer_json(response, nlohmann::json{{"status", "error"}, {"message", why}}.dump(), 400);
    };
    if (request.get_header_value("Content-Type") != "application/json" ||
        request.get_header_value("Accept") != "application/json, text/plain, */*" ||
        request.get_header_value("source") != "W") {
        refuse("bad headers");
        return;
    }
    const nlohmann::json body = nlohmann::json::parse(request.body, nullptr, false);
    // The parse above does not throw on bad JSON but gives a value that is no object, so that test
    // must come first. The outer entity_id carries the login id, while the payload's client_id
    // further down carries the entity id.
    if (!body.is_object() || body.value("entity_id", "") != options_.login_id ||
        body.value("source", "") != "W" || body.value("token_id", "") != options_.txn_token ||
        !body.contains("data") || !body["data"].is_string() || !body.contains("iv") ||
        !body["iv"].is_string()) {
        refuse("bad body");
        return;
    }
    const auto iv = unbase64(body["iv"].get<std::string>());
    const auto sealed = unbase64(body["data"].get<std::string>());
    // Bad base64, a failed decryption and text that is not JSON all end as a payload that is no
    // object, and so in the one refusal below.
    const auto plain =
        iv && sealed ? aes_cbc(false, session_key_, *iv, *sealed) : std::optional<std::string>();
    const nlohmann::json payload =
        plain ? nlohmann::json::parse(*plain, nullptr, false) : nlohmann::json();
    if (!payload.is_object() || payload.value("client_id", "") != options_.entity_id) {
        refuse("bad payload");
        return;
    }
    // Only requests that passed every check are recorded, including those that then get a forced
    // error. The IV is certain to be there, since no payload could be an object without it.
    calls_.push_back({path, payload, *iv, std::chrono::steady_clock::now()});
    if (options_.status != 200) {
        answer_json(response, R"({"status":"error","message":"unauthorised"})", options_.status);
        return;
    }
    // This error travels with HTTP 200, so a client sees it only in the body; a forced status
    // above takes precedence.
    if (!options_.dh_error_code.empty()) {
        answer_json(response, nlohmann::json{{"status", "error"},
                                             {"dh_error_code", options_.dh_error_code},
                                             {"message", "Session expired"}}
                                  .dump());
        return;
    }
    if (path == "TradeHistory") {
        // The page number arrives as text and counts from 0, a missing one meaning 0. With two
        // pages set, "1" gives the second and "2" an empty list.
        const size_t page = std::stoul(payload.value("page_value", "0"));
        const std::vector<std::string> rows = page < options_.trade_pages.size()
                                                  ? options_.trade_pages[page]
                                                  : std::vector<std::string>{};
        answer_json(response, R"({"status":"success","data":)" + rows_json(rows) + "}");
        return;
    }
    // The ledger is not paged: all entries go out in one answer, whatever range the payload names.
    answer_json(response,
                R"({"status":"success","data":)" + rows_json(options_.ledger_entries) + "}");
}

}  // namespace qm::test
