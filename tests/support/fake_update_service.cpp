/*
 * Serves two POST routes with answers the test can change at any time, and signs, hashes and
 * encodes test data with libsodium. Each request is logged before its current answer is read,
 * under the mutex that the setters and requests() also take. SigningKeys starts libsodium and
 * makes the pair that its signatures use.
 */
#include "support/fake_update_service.h"

#include <httplib.h>
#include <sodium.h>

#include <chrono>
#include <stdexcept>

namespace qm::test {

FakeUpdateService::FakeUpdateService() : server_(std::make_unique<httplib::Server>()) {
    // Builds one handler per route; the flag is captured by value, while the answer is looked up
    // on each request. Until one is set, a route answers 404 with an empty body.
    auto handler = [this](bool download) {
        return [this, download](const httplib::Request& request, httplib::Response& response) {
            std::lock_guard lock(mutex_);
            requests_.push_back(
                {request.path, request.get_header_value("Content-Type"), request.body});
            const Answer& answer = download ? download_ : check_;
            response.status = answer.status;
            response.set_content(answer.body, "application/octet-stream");
        };
    };
    server_->Post("/api/v1/update", handler(false));
    server_->Post("/api/v1/update/download", handler(true));
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("the fake update service could not listen");
    thread_ = new std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeUpdateService::~FakeUpdateService() {
    server_->stop();
    thread_->join();
    delete thread_;
}

std::string FakeUpdateService::base_address() const {
    return "http://127.0.0.1:" + std::to_string(port_);
}

void FakeUpdateService::answer_check(int status, std::string body) {
    std::lock_guard lock(mutex_);
    check_ = {status, std::move(body)};
}

void FakeUpdateService::answer_download(int status, std::string body) {
    std::lock_guard lock(mutex_);
    download_ = {status, std::move(body)};
}

std::vector<ReceivedRequest> FakeUpdateService::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

SigningKeys::SigningKeys() {
    // A repeated start returns 1, not an error, so several key pairs can be made in one process.
    if (sodium_init() < 0) throw std::runtime_error("libsodium did not start");
    crypto_sign_keypair(public_key_, secret_key_);
}

std::string SigningKeys::public_key_hex() const {
    // 32 bytes give 64 digits, plus the terminating zero.
    char hex[65];
    sodium_bin2hex(hex, sizeof hex, public_key_, sizeof public_key_);
    return hex;
}

std::string SigningKeys::sign(const std::string& message) const {
    std::string sig(crypto_sign_BYTES, '\0');
    // The length output can be null because a detached signature has a fixed size.
    crypto_sign_detached(reinterpret_cast<unsigned char*>(sig.data()), nullptr,
                         reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                         secret_key_);
    return sig;
}

std::string SigningKeys::sign_base64(const std::string& message) const {
    return base64(sign(message));
}

std::string base64(const std::string& bytes) {
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                      bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    // The encoded length counts a terminating zero, which must go: a 64-byte signature needs 89
    // bytes and leaves 88 characters, and empty input leaves an empty string.
    out.pop_back();
    return out;
}

std::string sha256_hex(const std::string& bytes) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    char hex[2 * crypto_hash_sha256_BYTES + 1];
    sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
    return hex;
}

}  // namespace qm::test
