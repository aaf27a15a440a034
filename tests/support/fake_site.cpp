/*
 * Runs an HTTP server on its own thread and answers from a table of handlers keyed by method and
 * path, such as "GET /a". The constructor binds a free loopback port and returns once the server
 * runs, so addresses can be used at once. A routed request goes through dispatch, which logs it,
 * picks a handler and calls it. One mutex guards the table and the log, which server threads share
 * with the test.
 */
#include "support/fake_site.h"

#include <httplib.h>

#include <chrono>
#include <stdexcept>

#include "text/text.h"

namespace qm::test {

std::string SiteRequest::header(const std::string& name) const {
    for (const auto& [key, value] : headers) {
        if (iequals_ascii(key, name)) return value;
    }
    return {};
}

std::string SiteRequest::param(const std::string& name) const {
    auto it = params.find(name);
    return it == params.end() ? std::string() : it->second;
}

FakeSite::FakeSite() : server_(std::make_unique<httplib::Server>()) {
    auto route = [this](const httplib::Request& request, httplib::Response& response) {
        dispatch(request, response);
    };
    server_->Get(".*", route);
    server_->Post(".*", route);
    server_->Put(".*", route);
    server_->Delete(".*", route);
    // Binding comes before the thread starts, so port_ is final before a request can arrive.
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("the fake site could not listen");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeSite::~FakeSite() {
    server_->stop();
    // Destroying a thread that was not joined would terminate the program.
    thread_.join();
}

std::string FakeSite::origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::string FakeSite::url(const std::string& path) const { return origin() + path; }

void FakeSite::on_get(const std::string& path, Handler handler) {
    std::lock_guard lock(mutex_);
    handlers_["GET " + path] = std::move(handler);
}

void FakeSite::on_post(const std::string& path, Handler handler) {
    std::lock_guard lock(mutex_);
    handlers_["POST " + path] = std::move(handler);
}

void FakeSite::on_other_get(Handler handler) { on("GET", "/*", std::move(handler)); }

void FakeSite::on(const std::string& method, const std::string& path, Handler handler) {
    std::lock_guard lock(mutex_);
    handlers_[method + " " + path] = std::move(handler);
}

void FakeSite::serve_html(const std::string& path, std::string html) {
    on_get(path, [html = std::move(html)](const httplib::Request&, httplib::Response& response) {
        response.set_content(html, "text/html; charset=utf-8");
    });
}

std::vector<SiteRequest> FakeSite::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::vector<SiteRequest> FakeSite::requests_to(const std::string& path) const {
    std::vector<SiteRequest> found;
    // requests() takes the lock itself and returns a copy; locking here as well would deadlock, as
    // the mutex is not recursive.
    for (auto& request : requests()) {
        if (request.path == path) found.push_back(request);
    }
    return found;
}

void FakeSite::dispatch(const httplib::Request& request, httplib::Response& response) {
    // Holds a copy, so a handler replaced during its own call lives until the call ends.
    Handler handler;
    {
        std::lock_guard lock(mutex_);
        SiteRequest logged{request.method, request.path, {}, {}, request.body};
        for (const auto& [key, value] : request.params) logged.params.emplace(key, value);
        for (const auto& [key, value] : request.headers) logged.headers.emplace(key, value);
        requests_.push_back(std::move(logged));
        auto it = handlers_.find(request.method + " " + request.path);
        if (it != handlers_.end()) {
            handler = it->second;
        } else {
            size_t longest = 0;
            const std::string key = request.method + " " + request.path;
            for (const auto& [pattern, candidate] : handlers_) {
                if (!pattern.ends_with('*')) continue;
                const std::string_view prefix(pattern.data(), pattern.size() - 1);
                if (key.starts_with(prefix) && prefix.size() >= longest) {
                    longest = prefix.size();
                    handler = candidate;
                }
            }
        }
    }
    // An empty handler registered for the path also ends here, since calling it would throw.
    if (!handler) {
        response.status = 404;
        response.set_content("not found", "text/plain");
        return;
    }
    // Handlers run outside the lock so that one may wait or add handlers.
    handler(request, response);
}

}  // namespace qm::test
