// The embedded web view the broker browser shows over the main window.
//
// WebView is what the broker browser drives; a host creates one. The host
// for the desktop is a WebKitGTK view in its own GTK window
// (platform/gui/webkit_web_view.*, in the GUI library). Tests use
// RecordingWebView, which records every call.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "result.h"

namespace qm {

// The page scripts post their messages to this handler, which lives only in
// the script world of this name: the broker's own scripts cannot see it.
inline constexpr const char* page_message_handler_name = "qmPage";
inline constexpr const char* page_script_world_name = "qm";

// How an evaluated script ended: ok, or the engine's error text (a syntax
// error, a throw that nothing caught). Called later, on the UI thread, and
// never after the view is gone.
using EvaluateDone = std::function<void(Status)>;

// A rectangle in screen pixels.
struct ScreenRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(const ScreenRect&) const = default;
};

// Called on the UI thread by the view.
struct WebViewHandlers {
    // A page finished or started loading: address, loading flag.
    std::function<void(const std::string& url, bool loading)> on_page_load;
    // A navigation is about to happen; return false to stop it.
    std::function<bool(const std::string& url)> on_navigation;
    // The page posted a message: the posting page's address and the text.
    std::function<void(const std::string& page_url, const std::string& message)> on_message;
    // The page asked for a new window; it is never opened.
    std::function<void(const std::string& url)> on_new_window;
};

class WebView {
  public:
    virtual ~WebView() = default;
    virtual void load(const std::string& url) = 0;
    virtual void reload() = 0;
    // Runs the script in the top frame, in the page script world.
    virtual void evaluate(const std::string& script, EvaluateDone done = {}) = 0;
    virtual void set_bounds(const ScreenRect& bounds) = 0;
    virtual void show() = 0;
    virtual void hide() = 0;
    virtual void focus() = 0;
    // Removes the profile's cookies, storage and cache.
    virtual Status clear_website_data() = 0;
};

// Creates a view whose data (cookies, storage) lives in profile_folder,
// showing start_url. Fails with the host's text ("no display for the web
// view" without one). Defined by the GUI library's host.
Result<std::unique_ptr<WebView>> create_web_view(const std::filesystem::path& profile_folder,
                                                 const std::string& start_url,
                                                 WebViewHandlers handlers);

// Makes a web view as create_web_view does; tests put in one that makes
// recording views.
using WebViewCreator = std::function<Result<std::unique_ptr<WebView>>(
    const std::filesystem::path& profile_folder, const std::string& start_url,
    WebViewHandlers handlers)>;

// A view that shows nothing and records what it was asked to do, one line
// per call ("load https://...", "bounds 10,20 300x400", "show", ...).
class RecordingWebView : public WebView {
  public:
    RecordingWebView(std::filesystem::path profile_folder, std::string start_url,
                     WebViewHandlers handlers);
    void load(const std::string& url) override;
    void reload() override;
    void evaluate(const std::string& script, EvaluateDone done = {}) override;
    void set_bounds(const ScreenRect& bounds) override;
    void show() override;
    void hide() override;
    void focus() override;
    Status clear_website_data() override;

    const std::vector<std::string>& calls() const { return calls_; }
    // The completions of evaluate, in call order, for a test to call (an
    // empty one where the caller gave none).
    std::vector<EvaluateDone>& completions() { return completions_; }
    const std::filesystem::path& profile_folder() const { return profile_folder_; }
    // The handlers the view was made with, for a test to play the page.
    WebViewHandlers& handlers() { return handlers_; }
    // The next clear_website_data fails with this text when set.
    std::optional<std::string> clear_error;

  private:
    std::filesystem::path profile_folder_;
    WebViewHandlers handlers_;
    std::vector<std::string> calls_;
    std::vector<EvaluateDone> completions_;
};

}  // namespace qm
