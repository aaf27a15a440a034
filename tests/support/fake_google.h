// A fake Google for the Drive tests, on its own test::FakeSite: the token
// endpoint and a Drive of files and folders (trashed or not) with app
// properties, paged listing, folder creation, deletion and a resumable
// upload whose Location points at this site. Failures are scripted per
// kind of request; every request is recorded by the site.
#pragma once

#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/service_addresses.h"
#include "support/fake_site.h"

namespace qm::test {

enum class GoogleCall {
    Token,
    FolderCheck,
    Search,
    CreateFolder,
    List,
    Delete,
    UploadStart,
    UploadPut,
    Download
};

struct FakeDriveItem {
    std::string id;
    std::string name;
    std::string mime_type = "application/zip";
    std::string parent;  // "" for a top-level item
    bool trashed = false;
    std::optional<std::string> created_time = "2026-01-01T00:00:00Z";  // none: left out
    std::optional<std::string> size = "0";                             // none: left out
    std::map<std::string, std::string> properties;
    std::string content;
};

struct ScriptedAnswer {
    int status = 500;
    std::string body;
    std::string content_type = "application/json";
};

class FakeGoogle {
  public:
    FakeGoogle();

    // Addresses of every Google endpoint on this fake.
    ServiceAddresses addresses() const;
    FakeSite& site() { return site_; }

    // Adds an item; returns its id.
    std::string add(FakeDriveItem item);
    std::string add_folder(const std::string& name, bool trashed = false);
    std::optional<FakeDriveItem> item(const std::string& id) const;
    std::vector<FakeDriveItem> items() const;

    // The next request of this kind gets this answer (each queued answer is
    // used once, in order).
    void fail_next(GoogleCall call, ScriptedAnswer answer);
    // Files of one listed page at most.
    void set_page_size(size_t size);
    // The upload start answers 200 without a Location.
    void set_upload_without_location(bool without);
    // Requests of one kind so far.
    size_t count(GoogleCall call) const;
    // The token the fake hands out.
    static constexpr const char* ACCESS_TOKEN = "fake-access-token";

  private:
    bool scripted(GoogleCall call, httplib::Response& response);

    mutable std::mutex mutex_;
    std::vector<FakeDriveItem> items_;
    std::map<GoogleCall, std::deque<ScriptedAnswer>> failures_;
    std::map<GoogleCall, size_t> counts_;
    std::map<std::string, FakeDriveItem> sessions_;  // upload session -> metadata
    size_t page_size_ = 1000;
    bool without_location_ = false;
    int next_id_ = 1;
    // Last, so that it goes first: its server stops, and the handlers it
    // is running end, before the state they use is gone.
    FakeSite site_;
};

}  // namespace qm::test
