// A web site on 127.0.0.1 (a free port) for the broker-page tests: handlers
// per path, added at any time, and a log of every request.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace qm::test {

// One request the site received.
struct SiteRequest {
    std::string method;
    std::string path;                                // without the query
    std::multimap<std::string, std::string> params;  // the query's fields
    std::multimap<std::string, std::string> headers;
    std::string body;

    // The first value of a header (names compared without case) or "".
    std::string header(const std::string& name) const;
    std::string param(const std::string& name) const;
};

class FakeSite {
  public:
    using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

    FakeSite();  // listening once made
    ~FakeSite();
    FakeSite(const FakeSite&) = delete;
    FakeSite& operator=(const FakeSite&) = delete;

    // "http://127.0.0.1:<port>", no trailing slash.
    std::string origin() const;
    // The origin followed by path ("/..." expected).
    std::string url(const std::string& path) const;

    // Answers GET or POST of exactly this path; a later handler replaces an
    // earlier one. Paths without a handler answer 404.
    void on_get(const std::string& path, Handler handler);
    void on_post(const std::string& path, Handler handler);
    // Answers requests of any method ("GET", "PUT", "DELETE", ...) to this
    // path; a path ending in "*" takes every path that begins with the text
    // before it (an exact path wins, then the longest such prefix).
    void on(const std::string& method, const std::string& path, Handler handler);
    // Answers GET of every path that has no handler of its own (instead of
    // 404): on("GET", "/*", handler).
    void on_other_get(Handler handler);
    // A GET handler serving fixed HTML.
    void serve_html(const std::string& path, std::string html);

    std::vector<SiteRequest> requests() const;
    // The requests of one path, in arrival order.
    std::vector<SiteRequest> requests_to(const std::string& path) const;

  private:
    void dispatch(const httplib::Request& request, httplib::Response& response);

    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;
    mutable std::mutex mutex_;
    std::map<std::string, Handler> handlers_;  // "GET /path"
    std::vector<SiteRequest> requests_;
};

}  // namespace qm::test
