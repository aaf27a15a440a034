#include "platform/gui/file_dialog.h"

#include <gtk/gtk.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <future>
#include <mutex>
#include <thread>
#include <vector>

extern char** environ;

namespace qm {

namespace {

// Runs a program (no shell) and returns what it wrote to its output, or
// none when it could not start or did not end with status 0.
std::optional<std::string> run_for_output(const std::vector<std::string>& args) {
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
    std::vector<char*> argv;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int started = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipe_fds[1]);
    std::string output;
    if (started == 0) {
        char buffer[4096];
        ssize_t got = 0;
        while ((got = read(pipe_fds[0], buffer, sizeof buffer)) > 0) {
            output.append(buffer, static_cast<size_t>(got));
        }
    }
    close(pipe_fds[0]);
    if (started != 0) return std::nullopt;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return std::nullopt;
    }
    return output;
}

FileDialogAnswer ask_zenity(const FileDialogRequest& request) {
    std::vector<std::string> args = {
        "zenity", "--file-selection", "--title=" + request.title,
        "--file-filter=" + request.filter_name + " | *." + request.filter_extension};
    if (request.save) {
        args.emplace_back("--save");
        args.emplace_back("--confirm-overwrite");
        args.push_back("--filename=" + request.proposed_name);
    }
    std::optional<std::string> output = run_for_output(args);
    if (!output) return std::nullopt;
    while (!output->empty() && (output->back() == '\n' || output->back() == '\r')) {
        output->pop_back();
    }
    if (output->empty()) return std::nullopt;
    return std::filesystem::path(*output);
}

class DesktopFileDialogs : public FileDialogs {
  public:
    explicit DesktopFileDialogs(RepaintHandle repaint) : repaint_(std::move(repaint)) {}
    ~DesktopFileDialogs() override {
        if (dialog_ != nullptr) {
            g_signal_handlers_disconnect_by_data(dialog_, this);
            gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(dialog_));
            g_object_unref(dialog_);
        }
        if (zenity_.joinable()) zenity_.join();
    }

    bool show(const FileDialogRequest& request) override {
        if (showing()) return false;
        answer_.reset();
        if (zenity_.joinable()) zenity_.join();
        if (gdk_display_get_default() != nullptr) {
            show_gtk(request);
        } else {
            open_ = true;
            zenity_ = std::thread([this, request] {
                FileDialogAnswer answer = ask_zenity(request);
                {
                    std::lock_guard lock(mutex_);
                    thread_answer_ = std::move(answer);
                }
                repaint_.request("file dialog answered");
            });
        }
        return true;
    }

    bool showing() const override { return open_; }

    std::optional<FileDialogAnswer> take_answer() override {
        {
            std::lock_guard lock(mutex_);
            if (thread_answer_) {
                answer_ = std::move(*thread_answer_);
                thread_answer_.reset();
                open_ = false;
            }
        }
        std::optional<FileDialogAnswer> answer = std::move(answer_);
        answer_.reset();
        return answer;
    }

  private:
    void show_gtk(const FileDialogRequest& request) {
        dialog_ = gtk_file_chooser_native_new(
            request.title.c_str(), nullptr,
            request.save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN,
            request.save ? "_Save" : "_Open", "_Cancel");
        GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog_);
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, request.filter_name.c_str());
        gtk_file_filter_add_pattern(filter, ("*." + request.filter_extension).c_str());
        gtk_file_chooser_add_filter(chooser, filter);  // takes the filter
        if (request.save) {
            gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
            gtk_file_chooser_set_current_name(chooser, request.proposed_name.c_str());
        }
        g_signal_connect(dialog_, "response", G_CALLBACK(&DesktopFileDialogs::on_response), this);
        open_ = true;
        gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog_));
    }

    static void on_response(GtkNativeDialog* dialog, gint response, gpointer self_pointer) {
        auto* self = static_cast<DesktopFileDialogs*>(self_pointer);
        FileDialogAnswer answer;
        if (response == GTK_RESPONSE_ACCEPT) {
            if (gchar* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
                answer = std::filesystem::path(file);
                g_free(file);
            }
        }
        self->answer_ = std::move(answer);
        self->open_ = false;
        g_signal_handlers_disconnect_by_data(dialog, self);
        gtk_native_dialog_destroy(dialog);
        g_object_unref(dialog);
        self->dialog_ = nullptr;
        self->repaint_.request("file dialog answered");
    }

    RepaintHandle repaint_;
    GtkFileChooserNative* dialog_ = nullptr;
    bool open_ = false;
    std::optional<FileDialogAnswer> answer_;
    // zenity's answer, written by its thread.
    std::thread zenity_;
    std::mutex mutex_;
    std::optional<FileDialogAnswer> thread_answer_;
};

}  // namespace

std::shared_ptr<FileDialogs> desktop_file_dialogs(RepaintHandle repaint) {
    return std::make_shared<DesktopFileDialogs>(std::move(repaint));
}

}  // namespace qm
