// A trader's book for the setup pages' tests, as the rebuild leaves it:
// shares bought through a contract note (INFY), an opening lot (GALLISPAT),
// NSE corporate actions on INFY and on a symbol the book never traded
// (TATASTEEL), and derivatives open at the 31 March 2024 (a long NIFTY and a
// short BANKNIFTY future, a GOLD future on MCX, both futures priced by NSE
// beforehand, the gold not) and a January future held to expiry. Today is
// 30 June 2025.
#pragma once

#include <gtest/gtest.h>
#include <imgui.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app.h"
#include "engine/note_posting_fixture.h"
#include "support/ui_harness.h"
#include "ui/pages/entry_test_support.h"

namespace qm::test {

// Writes the raw rows into the note book's book.
void write_setup_rows(NoteBook& notes);

class SetupBookTest : public ::testing::Test {
  protected:
    void SetUp() override;

    Book& book() { return *app_.book; }
    int64_t count(std::string_view sql);
    std::string text(std::string_view sql);
    // "Books rebuilt: …" lines in the status log.
    size_t rebuilds() const;

    HeadlessUi& ui() {
        if (!ui_) ui_ = std::make_unique<HeadlessUi>();
        return *ui_;
    }
    static std::function<void()> in_window(std::function<void()> body) {
        return in_page_window(std::move(body));
    }

    NoteBook notes_{true};
    App app_;
    std::unique_ptr<HeadlessUi> ui_;
};

}  // namespace qm::test
