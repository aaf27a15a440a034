// A file dialog for headless frames: it records what was asked and stays
// open until the test answers for the user.
#pragma once

#include <vector>

#include "platform/gui/file_dialog.h"

namespace qm::test {

class FakeFileDialogs : public FileDialogs {
  public:
    bool show(const FileDialogRequest& request) override {
        if (open_) return false;
        requests.push_back(request);
        open_ = true;
        return true;
    }
    bool showing() const override { return open_; }
    std::optional<FileDialogChoice> take_choice() override {
        std::optional<FileDialogChoice> answer = std::move(answer_);
        answer_.reset();
        return answer;
    }
    // The user's answer: a file, or none for Cancel.
    void answer(FileDialogAnswer chosen) {
        FileDialogChoice files;
        if (chosen) files.push_back(std::move(*chosen));
        answer_files(std::move(files));
    }
    // The user's answer in a dialog of several files: the files in the
    // order chosen, none for Cancel.
    void answer_files(FileDialogChoice chosen) {
        answer_ = std::move(chosen);
        open_ = false;
    }

    std::vector<FileDialogRequest> requests;

  private:
    bool open_ = false;
    std::optional<FileDialogChoice> answer_;
};

}  // namespace qm::test
