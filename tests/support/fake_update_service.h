// A stand-in for the update service on 127.0.0.1 (a free port), and the
// signing key pair of a test release line.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

namespace qm::test {

// One request the fake service received.
struct ReceivedRequest {
    std::string path;
    std::string content_type;
    std::string body;
};

class FakeUpdateService {
  public:
    FakeUpdateService();  // listening once made
    ~FakeUpdateService();
    FakeUpdateService(const FakeUpdateService&) = delete;
    FakeUpdateService& operator=(const FakeUpdateService&) = delete;

    // "http://127.0.0.1:<port>", no trailing slash.
    std::string base_address() const;

    // The answers of POST /api/v1/update and /api/v1/update/download.
    void answer_check(int status, std::string body);
    void answer_download(int status, std::string body);

    std::vector<ReceivedRequest> requests() const;

  private:
    struct Answer {
        int status = 404;
        std::string body;
    };
    std::unique_ptr<httplib::Server> server_;
    std::thread* thread_ = nullptr;
    int port_ = 0;
    mutable std::mutex mutex_;
    Answer check_;
    Answer download_;
    std::vector<ReceivedRequest> requests_;
};

// An Ed25519 key pair made for one test.
class SigningKeys {
  public:
    SigningKeys();
    std::string public_key_hex() const;
    // The standard base64 of the detached signature of message.
    std::string sign_base64(const std::string& message) const;
    // The raw 64-byte signature.
    std::string sign(const std::string& message) const;

  private:
    unsigned char public_key_[32];
    unsigned char secret_key_[64];
};

// The standard base64 of bytes, with padding.
std::string base64(const std::string& bytes);
// SHA-256 as 64 lower-case hexadecimal digits.
std::string sha256_hex(const std::string& bytes);

}  // namespace qm::test
