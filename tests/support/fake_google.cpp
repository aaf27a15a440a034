/*
 * Keeps a small Drive in memory and serves it over HTTP through the handlers that the constructor
 * registers. Each handler asks scripted() before it touches the items; that call counts the
 * request and may send a queued answer in place of the real one. An upload takes two requests: the
 * start stores the metadata under a session, and the PUT to that session's address adds the
 * content and turns it into an item. The items, sessions and counts are guarded by mutex_, which
 * scripted(), add() and item() lock themselves, so a handler must not hold it when it calls them.
 */
#include "support/fake_google.h"

#include <httplib.h>

#include <algorithm>
#include <nlohmann/json.hpp>

namespace qm::test {

namespace {

using nlohmann::json;

// The quoted values of a Drive query, their backslash escapes undone.
std::vector<std::string> literals(const std::string& q) {
    std::vector<std::string> out;
    // Values come out in the order of the query: 'id-1' in parents and name='it\'s' gives "id-1"
    // and "it's". The inner loop stops on the closing quote and the outer step moves past it, so
    // it does not open another value.
    for (size_t i = 0; i < q.size(); ++i) {
        if (q[i] != '\'') continue;
        std::string value;
        for (++i; i < q.size() && q[i] != '\''; ++i) {
            // The character after a backslash is taken as it is, so an escaped quote does not end
            // the value.
            if (q[i] == '\\' && i + 1 < q.size()) ++i;
            value += q[i];
        }
        out.push_back(value);
    }
    return out;
}

// Fields without a value are left out rather than sent as null. The size is a JSON string, as
// Drive sends it.
json resource(const FakeDriveItem& item) {
    json out = {{"id", item.id}, {"name", item.name}};
    if (item.created_time) out["createdTime"] = *item.created_time;
    if (item.size) out["size"] = *item.size;
    if (!item.properties.empty()) out["appProperties"] = item.properties;
    return out;
}

void answer_json(httplib::Response& response, const json& body, int status = 200) {
    response.status = status;
    response.set_content(body.dump(), "application/json");
}

// Does not check the prefix; the callers pass the prefix of the route that matched the path.
std::string id_after(const std::string& path, const std::string& prefix) {
    return path.substr(prefix.size());
}

}  // namespace

FakeGoogle::FakeGoogle() {
    // The request is not examined: any post gets the same token unless an answer is queued.
    site_.on_post("/token", [this](const httplib::Request&, httplib::Response& response) {
        if (scripted(GoogleCall::Token, response)) return;
        answer_json(response, {{"access_token", ACCESS_TOKEN}, {"expires_in", 3599}});
    });
    site_.on_get("/drive/v3/files", [this](const httplib::Request& request,
                                           httplib::Response& response) {
        const std::string q = request.get_param_value("q");
        const std::vector<std::string> values = literals(q);
        // One path serves two kinds of request: a query that begins with a MIME type is the search
        // by name, and the rest list the children of a parent.
        if (q.starts_with("mimeType=")) {
            if (scripted(GoogleCall::Search, response)) return;
            json files = json::array();
            std::lock_guard lock(mutex_);
            for (const FakeDriveItem& item : items_) {
                // The search needs three values, the MIME type and two names, either of which may
                // match. With fewer, nothing is found.
                if (item.trashed || values.size() < 3 || item.mime_type != values[0]) continue;
                if (item.name == values[1] || item.name == values[2]) {
                    files.push_back({{"id", item.id}});
                }
            }
            answer_json(response, {{"files", files}});
            return;
        }
        if (scripted(GoogleCall::List, response)) return;
        // Matches are copied out so that paging and building the answer need no lock on the items.
        std::vector<FakeDriveItem> matching;
        {
            std::lock_guard lock(mutex_);
            for (const FakeDriveItem& item : items_) {
                if (values.empty() || item.parent != values[0] || item.trashed) continue;
                // The first value is the parent; with a property filter the next two are its key
                // and the wanted value.
                if (q.find("appProperties has") != std::string::npos && values.size() >= 3) {
                    auto it = item.properties.find(values[1]);
                    if (it == item.properties.end() || it->second != values[2]) continue;
                }
                matching.push_back(item);
            }
        }
        size_t page = page_size_;
        // The smaller limit wins: a page size of 2 here and pageSize=100 in the request give pages
        // of 2.
        if (request.has_param("pageSize")) {
            page = std::min(page,
                            static_cast<size_t>(std::stoul(request.get_param_value("pageSize"))));
        }
        // The page token is the offset of the next match. Five matches in pages of 2 give the
        // tokens "2" and "4", and the last page has none. Matches are collected anew for each
        // page, so adding or deleting items in between shifts the offsets.
        const size_t start =
            request.has_param("pageToken") ? std::stoul(request.get_param_value("pageToken")) : 0;
        json files = json::array();
        for (size_t i = start; i < matching.size() && i < start + page; ++i) {
            files.push_back(resource(matching[i]));
        }
        json body = {{"files", files}};
        if (start + page < matching.size()) body["nextPageToken"] = std::to_string(start + page);
        answer_json(response, body);
    });
    site_.on("GET", "/drive/v3/files/*",
             [this](const httplib::Request& request, httplib::Response& response) {
                 // With alt=media the content is sent, even for a trashed item; without it the
                 // request is a check of the item's state.
                 if (request.get_param_value("alt") == "media") {
                     if (scripted(GoogleCall::Download, response)) return;
                     const auto found = item(id_after(request.path, "/drive/v3/files/"));
                     if (!found) {
                         answer_json(response,
                                     {{"error", {{"code", 404}, {"message", "File not found"}}}},
                                     404);
                         return;
                     }
                     response.status = 200;
                     response.set_content(found->content, "application/zip");
                     return;
                 }
                 if (scripted(GoogleCall::FolderCheck, response)) return;
                 const auto found = item(id_after(request.path, "/drive/v3/files/"));
                 if (!found) {
                     answer_json(response,
                                 {{"error", {{"code", 404}, {"message", "File not found"}}}}, 404);
                     return;
                 }
                 // A trashed item still answers 200 with its flag set, unlike an unknown id, which
                 // gets 404.
                 answer_json(response, {{"id", found->id}, {"trashed", found->trashed}});
             });
    site_.on_post("/drive/v3/files",
                  [this](const httplib::Request& request, httplib::Response& response) {
                      if (scripted(GoogleCall::CreateFolder, response)) return;
                      const json body = json::parse(request.body, nullptr, false);
                      // Parents in the body are not read, so the folder becomes a top-level item.
                      FakeDriveItem folder;
                      folder.name = body.value("name", "");
                      folder.mime_type = body.value("mimeType", "");
                      answer_json(response, {{"id", add(folder)}});
                  });
    site_.on("DELETE", "/drive/v3/files/*",
             [this](const httplib::Request& request, httplib::Response& response) {
                 if (scripted(GoogleCall::Delete, response)) return;
                 const std::string id = id_after(request.path, "/drive/v3/files/");
                 std::lock_guard lock(mutex_);
                 auto it = std::find_if(items_.begin(), items_.end(),
                                        [&](const FakeDriveItem& i) { return i.id == id; });
                 if (it == items_.end()) {
                     answer_json(response,
                                 {{"error", {{"code", 404}, {"message", "File not found"}}}}, 404);
                     return;
                 }
                 // The item is removed outright, not marked as trashed, so a later request for its
                 // id gets 404.
                 items_.erase(it);
                 response.status = 204;
             });
    site_.on_post("/upload/drive/v3/files", [this](const httplib::Request& request,
                                                   httplib::Response& response) {
        if (scripted(GoogleCall::UploadStart, response)) return;
        const json body = json::parse(request.body, nullptr, false);
        FakeDriveItem file;
        file.name = body.value("name", "");
        file.mime_type = body.value("mimeType", "");
        if (body.contains("parents") && body["parents"].is_array() && !body["parents"].empty()) {
            // Only the first parent is kept.
            file.parent = body["parents"][0].get<std::string>();
        }
        if (body.contains("appProperties")) {
            file.properties = body["appProperties"].get<std::map<std::string, std::string>>();
        }
        response.status = 200;
        std::lock_guard lock(mutex_);
        // Sessions and items draw on one counter: on a new fake the first upload gets session "s1"
        // and its file "id-2".
        const std::string session = "s" + std::to_string(next_id_++);
        sessions_[session] = file;
        // The session is stored either way; without the header the client just does not learn its
        // address.
        if (!without_location_) {
            response.set_header("location", site_.url("/upload-session/" + session));
        }
    });
    site_.on("PUT", "/upload-session/*",
             [this](const httplib::Request& request, httplib::Response& response) {
                 // A scripted failure returns before the session is used up, so the same address
                 // can be tried again.
                 if (scripted(GoogleCall::UploadPut, response)) return;
                 FakeDriveItem file;
                 {
                     // The session is taken out on first use, and a second PUT to it gets 404. The
                     // block ends the lock before add() takes it.
                     std::lock_guard lock(mutex_);
                     auto it = sessions_.find(id_after(request.path, "/upload-session/"));
                     if (it == sessions_.end()) {
                         response.status = 404;
                         return;
                     }
                     file = it->second;
                     sessions_.erase(it);
                 }
                 file.content = request.body;
                 file.size = std::to_string(request.body.size());
                 file.created_time = "2026-03-01T10:00:00.000Z";
                 // add() works on its own copy, so the new id must be stored here for the answer
                 // to carry it.
                 file.id = add(file);
                 answer_json(response, resource(file));
             });
}

// These must stay in step with the routes of the constructor: "/files" after the Drive address
// gives the listing route.
ServiceAddresses FakeGoogle::addresses() const {
    ServiceAddresses a;
    a.google_token = site_.url("/token");
    a.google_revoke = site_.url("/revoke");
    a.google_auth = site_.url("/o/oauth2/v2/auth");
    a.google_drive = site_.url("/drive/v3");
    a.google_upload = site_.url("/upload/drive/v3");
    return a;
}

std::string FakeGoogle::add(FakeDriveItem item) {
    std::lock_guard lock(mutex_);
    // A given id is kept without a check for duplicates; item() and deletion use the first match.
    if (item.id.empty()) item.id = "id-" + std::to_string(next_id_++);
    items_.push_back(item);
    return item.id;
}

std::string FakeGoogle::add_folder(const std::string& name, bool trashed) {
    FakeDriveItem folder;
    folder.name = name;
    // This is Drive's MIME type for folders, which a search must name to find the item.
    folder.mime_type = "application/vnd.google-apps.folder";
    folder.trashed = trashed;
    return add(folder);
}

std::optional<FakeDriveItem> FakeGoogle::item(const std::string& id) const {
    std::lock_guard lock(mutex_);
    for (const FakeDriveItem& i : items_) {
        if (i.id == id) return i;
    }
    return std::nullopt;
}

std::vector<FakeDriveItem> FakeGoogle::items() const {
    std::lock_guard lock(mutex_);
    return items_;
}

void FakeGoogle::fail_next(GoogleCall call, ScriptedAnswer answer) {
    std::lock_guard lock(mutex_);
    failures_[call].push_back(std::move(answer));
}

// Must be above 0: an empty page would repeat the same token for as long as there are matches.
void FakeGoogle::set_page_size(size_t size) {
    std::lock_guard lock(mutex_);
    page_size_ = size;
}

void FakeGoogle::set_upload_without_location(bool without) {
    std::lock_guard lock(mutex_);
    without_location_ = without;
}

size_t FakeGoogle::count(GoogleCall call) const {
    std::lock_guard lock(mutex_);
    auto it = counts_.find(call);
    return it == counts_.end() ? 0 : it->second;
}

bool FakeGoogle::scripted(GoogleCall call, httplib::Response& response) {
    std::lock_guard lock(mutex_);
    // Counted before the queue is looked at, so requests that get a scripted answer count too.
    ++counts_[call];
    auto& queue = failures_[call];
    if (queue.empty()) return false;
    const ScriptedAnswer answer = queue.front();
    queue.pop_front();
    response.status = answer.status;
    response.set_content(answer.body, answer.content_type);
    return true;
}

}  // namespace qm::test
