/*
 * Shows one file dialog at a time and keeps its answer until a frame collects it. With a GDK
 * display, the GTK chooser answers through a signal; without one, zenity runs as a child process
 * on a thread that leaves its answer under a mutex. take_choice() joins both routes and hands an
 * answer out once. Each route requests a repaint on answering, so that a frame comes to collect
 * it.
 */
#include "platform/gui/file_dialog.h"

#include <gtk/gtk.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <future>
#include <mutex>
#include <thread>
#include <vector>

// POSIX leaves this declaration to the program; it is passed on so that the child gets our
// environment.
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
    // In the child, standard output becomes the pipe's write end, and the read end, which only the
    // parent uses, is closed.
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
    std::vector<char*> argv;
    // The pointers refer into args, which outlives the spawn call. The array must end with a null
    // pointer.
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int started = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's copy of the write end has to go before reading, or read() would never report
    // the end of the output.
    close(pipe_fds[1]);
    std::string output;
    if (started == 0) {
        char buffer[4096];
        ssize_t got = 0;
        // Output is drained before waitpid(): a child blocked on a full pipe would not exit, and
        // waiting for it first would hang.
        while ((got = read(pipe_fds[0], buffer, sizeof buffer)) > 0) {
            output.append(buffer, static_cast<size_t>(got));
        }
    }
    close(pipe_fds[0]);
    if (started != 0) return std::nullopt;
    int status = 0;
    // The wait also reaps the child. zenity ends with status 1 on cancel, so a cancelled dialog
    // comes back as none.
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return std::nullopt;
    }
    return output;
}

// The glob patterns of a filter: each extension in lower and in upper case
// (the toolkit matches case-sensitively), or "*" for every file.
std::vector<std::string> filter_patterns(const FileDialogFilter& filter) {
    std::vector<std::string> patterns;
    for (const std::string& extension : filter.extensions) {
        std::string lower = extension;
        std::string upper = extension;
        // Only ASCII letters are changed, independent of the locale; other bytes stay as they are.
        for (char& c : lower) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        for (char& c : upper) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
        patterns.push_back("*." + lower);
        // "Csv" gives *.csv and *.CSV, while "7" has no case and gives *.7 once.
        if (upper != lower) patterns.push_back("*." + upper);
    }
    if (patterns.empty()) patterns.emplace_back("*");
    return patterns;
}

// zenity prints the chosen files one a line (the separator asked for).
FileDialogChoice ask_zenity(const FileDialogRequest& request) {
    // Each argument reaches zenity as it stands, so spaces or quotes in a title need no escaping.
    std::vector<std::string> args = {"zenity", "--file-selection", "--title=" + request.title};
    for (const FileDialogFilter& filter : dialog_filters(request)) {
        // A filter named CSV for csv becomes --file-filter=CSV | *.csv *.CSV.
        std::string text = "--file-filter=" + filter.name + " |";
        for (const std::string& pattern : filter_patterns(filter)) text += " " + pattern;
        args.push_back(std::move(text));
    }
    // Save wins over multiple: a request with both set gets a plain save dialog.
    if (request.save) {
        args.emplace_back("--save");
        args.emplace_back("--confirm-overwrite");
        args.push_back("--filename=" + request.proposed_name);
    } else if (request.multiple) {
        args.emplace_back("--multiple");
        args.emplace_back("--separator=\n");
    }
    std::optional<std::string> output = run_for_output(args);
    FileDialogChoice chosen;
    // A failed start and a cancel look the same to the caller: an empty choice.
    if (!output) return chosen;
    size_t start = 0;
    // For "/a\n/b\n" the lines end at 2 and 5 and start becomes 3, then 6, which equals the size
    // and stops the loop, so the last newline adds no empty entry. A last line without a newline
    // runs to the end of the text.
    while (start < output->size()) {
        size_t end = output->find('\n', start);
        if (end == std::string::npos) end = output->size();
        std::string line = output->substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) chosen.emplace_back(line);
        start = end + 1;
    }
    return chosen;
}

// All state belongs to the caller's thread except thread_answer_, which the zenity thread fills
// under mutex_.
class DesktopFileDialogs : public FileDialogs {
  public:
    explicit DesktopFileDialogs(RepaintHandle repaint) : repaint_(std::move(repaint)) {}
    ~DesktopFileDialogs() override {
        if (dialog_ != nullptr) {
            // Disconnected first, so that closing the dialog cannot call on_response() on an
            // object being destroyed.
            g_signal_handlers_disconnect_by_data(dialog_, this);
            gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(dialog_));
            g_object_unref(dialog_);
        }
        // The thread uses this object's members, so destruction waits until zenity has ended.
        if (zenity_.joinable()) zenity_.join();
    }

    bool show(const FileDialogRequest& request) override {
        if (showing()) return false;
        // An answer nobody collected is dropped, so it cannot be taken for the new dialog's.
        answer_.reset();
        // The earlier thread's answer was already taken, or showing() would be true, so this wait
        // is short. Assigning over a joinable thread would terminate the program.
        if (zenity_.joinable()) zenity_.join();
        if (gdk_display_get_default() != nullptr) {
            show_gtk(request);
        } else {
            open_ = true;
            // The request is captured by copy because the caller's may be gone while zenity is
            // open.
            zenity_ = std::thread([this, request] {
                FileDialogChoice answer = ask_zenity(request);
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

    std::optional<FileDialogChoice> take_choice() override {
        {
            std::lock_guard lock(mutex_);
            if (thread_answer_) {
                answer_ = std::move(*thread_answer_);
                thread_answer_.reset();
                // For zenity the dialog counts as open until its answer is collected here, so
                // show() cannot start a second thread over an untaken answer.
                open_ = false;
            }
        }
        std::optional<FileDialogChoice> answer = std::move(answer_);
        // A moved-from optional still holds a value. Without the reset, the next call would return
        // an empty choice, which reads as a cancel.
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
        for (const FileDialogFilter& entry : dialog_filters(request)) {
            GtkFileFilter* filter = gtk_file_filter_new();
            gtk_file_filter_set_name(filter, entry.name.c_str());
            for (const std::string& pattern : filter_patterns(entry)) {
                gtk_file_filter_add_pattern(filter, pattern.c_str());
            }
            gtk_file_chooser_add_filter(chooser, filter);  // takes the filter
        }
        if (!request.save && request.multiple) gtk_file_chooser_set_select_multiple(chooser, TRUE);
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
        FileDialogChoice answer;
        // Any other response leaves the list empty, and it is still stored: a cancel is an answer
        // too.
        if (response == GTK_RESPONSE_ACCEPT) {
            GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
            for (GSList* item = files; item != nullptr; item = item->next) {
                answer.emplace_back(static_cast<const char*>(item->data));
            }
            // The paths above are copies; the list and its strings are ours to free.
            g_slist_free_full(files, g_free);
        }
        self->answer_ = std::move(answer);
        self->open_ = false;
        // The dialog is finished here and dialog_ cleared, so the destructor does not release it a
        // second time.
        g_signal_handlers_disconnect_by_data(dialog, self);
        gtk_native_dialog_destroy(dialog);
        g_object_unref(dialog);
        self->dialog_ = nullptr;
        self->repaint_.request("file dialog answered");
    }

    RepaintHandle repaint_;
    GtkFileChooserNative* dialog_ = nullptr;
    bool open_ = false;
    std::optional<FileDialogChoice> answer_;
    // zenity's answer, written by its thread.
    std::thread zenity_;
    std::mutex mutex_;
    std::optional<FileDialogChoice> thread_answer_;
};

}  // namespace

std::vector<FileDialogFilter> dialog_filters(const FileDialogRequest& request) {
    std::vector<FileDialogFilter> filters;
    // Without a name the request's own extension is ignored. Name CSV, extension csv and one
    // further filter give two entries, CSV first.
    if (!request.filter_name.empty()) {
        filters.push_back({request.filter_name, {request.filter_extension}});
    }
    filters.insert(filters.end(), request.more_filters.begin(), request.more_filters.end());
    return filters;
}

// Two levels of optional: the outer is empty while no answer has arrived, the inner when the
// dialog was cancelled. Further files of a multiple choice are dropped.
std::optional<FileDialogAnswer> FileDialogs::take_answer() {
    std::optional<FileDialogChoice> choice = take_choice();
    if (!choice) return std::nullopt;
    if (choice->empty()) return FileDialogAnswer();
    return FileDialogAnswer(std::move(choice->front()));
}

std::shared_ptr<FileDialogs> desktop_file_dialogs(RepaintHandle repaint) {
    return std::make_shared<DesktopFileDialogs>(std::move(repaint));
}

}  // namespace qm
