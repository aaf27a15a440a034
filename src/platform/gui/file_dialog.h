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

#include "platform/repaint.h"

namespace qm {

struct FileDialogRequest {
    bool save = true;  // false: open an existing file
    std::string title;
    std::string filter_name;       // "CSV"
    std::string filter_extension;  // "csv", without the dot
    std::string proposed_name;     // the file name offered by a save dialog
};

// The chosen file; none when the dialog was cancelled.
using FileDialogAnswer = std::optional<std::filesystem::path>;

class FileDialogs {
  public:
    virtual ~FileDialogs() = default;
    // Shows the dialog; false (and nothing shown) while another is open.
    virtual bool show(const FileDialogRequest& request) = 0;
    // Whether a dialog is open and has not answered yet.
    virtual bool showing() const = 0;
    // The answer of the last dialog, once, when it has arrived.
    virtual std::optional<FileDialogAnswer> take_answer() = 0;
};

// The desktop's dialogs; repaint is asked for when an answer arrives.
std::shared_ptr<FileDialogs> desktop_file_dialogs(RepaintHandle repaint);

}  // namespace qm
