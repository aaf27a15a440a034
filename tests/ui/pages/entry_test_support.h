// A book installed in an App for the data-entry page tests, with today
// fixed and a temporary data folder, plus small readers of what was stored.
#pragma once

#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "app.h"
#include "db/accounts.h"
#include "support/book_builder.h"
#include "support/fixed_today.h"
#include "support/must.h"
#include "support/temp_data_folder.h"
#include "support/ui_harness.h"

namespace qm::test {

// Draws body in a window over the whole display.
inline std::function<void()> in_page_window(std::function<void()> body) {
    return [body = std::move(body)] {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(1280, 820));
        ImGui::Begin("page", nullptr, ImGuiWindowFlags_NoDecoration);
        body();
        ImGui::End();
    };
}

class EntryPageTest : public ::testing::Test {
  protected:
    void SetUp() override { install_book(app_, make_book(book_request("Asha Rao"))); }

    Book& book() { return *app_.book; }
    int64_t account(std::string_view code) {
        return must(find_account_id_by_code(book(), code), "account");
    }
    int64_t scalar(std::string_view sql) {
        return must(book().db.query_one<int64_t>(sql), "query").value_or(-1);
    }
    // (account id, amount, memo) of a voucher's lines in line order.
    std::vector<std::tuple<int64_t, int64_t, std::string>> lines_of(int64_t voucher) {
        return must(book().db.query_all<std::tuple<int64_t, int64_t, std::string>>(
                        "SELECT account_id, amount, memo FROM voucher_lines WHERE voucher_id=?1 "
                        "ORDER BY id",
                        voucher),
                    "lines");
    }

    // Headless frames, made on first use.
    HeadlessUi& ui() {
        if (!ui_) ui_ = std::make_unique<HeadlessUi>();
        return *ui_;
    }
    static std::function<void()> in_window(std::function<void()> body) {
        return in_page_window(std::move(body));
    }
    // How many items of the last frame carry the label.
    size_t drawn(std::string_view label) {
        return static_cast<size_t>(
            std::count_if(ui().items().begin(), ui().items().end(),
                          [&](const LoggedItem& item) { return item.label == label; }));
    }
    // Makes the open book look like a merged view of one member.
    void make_merged() {
        book().merged_sources.push_back(BookListEntry{"/tmp/a.qmk", "Ravi", "ABCPE1234F"});
    }

    TempDataFolder data_;
    FixedToday today_{make_date(2025, 6, 10)};
    App app_;
    std::unique_ptr<HeadlessUi> ui_;
};

}  // namespace qm::test
