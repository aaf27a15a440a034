// The desktop's file dialogs, shown without blocking the frame: a request
// starts one, the frames go on painting while it is open, and its answer
// is taken in the first frame after it arrived. GTK's native file chooser
// is used (which hands over to the desktop's portal where there is one);
// zenity only when GTK cannot show a window.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/repaint.h"

namespace qm {

// One entry of a dialog's filter list: its name and the extensions it
// shows, without the dot, matched in either letter case; no extension:
// every file.
struct FileDialogFilter {
    std::string name;                     // "Broker files"
    std::vector<std::string> extensions;  // {"pdf", "csv"}
};

struct FileDialogRequest {
    bool save = true;  // false: open an existing file
    std::string title;
    std::string filter_name;       // "CSV"; empty: no filter of its own
    std::string filter_extension;  // "csv", without the dot
    std::string proposed_name;     // the file name offered by a save dialog
    // An open dialog that lets the user choose several files at once.
    bool multiple = false;
    // The filters offered after the one above, in order.
    std::vector<FileDialogFilter> more_filters{};
};

// The filters a request offers, in the order the dialog lists them.
std::vector<FileDialogFilter> dialog_filters(const FileDialogRequest& request);

// The chosen file; none when the dialog was cancelled.
using FileDialogAnswer = std::optional<std::filesystem::path>;
// The chosen files in the order the dialog gave them; empty when the
// dialog was cancelled.
using FileDialogChoice = std::vector<std::filesystem::path>;

class FileDialogs {
  public:
    virtual ~FileDialogs() = default;
    // Shows the dialog; false (and nothing shown) while another is open.
    virtual bool show(const FileDialogRequest& request) = 0;
    // Whether a dialog is open and has not answered yet.
    virtual bool showing() const = 0;
    // The files chosen in the last dialog, once, when its answer has
    // arrived.
    virtual std::optional<FileDialogChoice> take_choice() = 0;
    // The same for a dialog of one file: the first file chosen, or none
    // when the dialog was cancelled.
    std::optional<FileDialogAnswer> take_answer();
};

// The desktop's dialogs; repaint is asked for when an answer arrives.
std::shared_ptr<FileDialogs> desktop_file_dialogs(RepaintHandle repaint);

}  // namespace qm
