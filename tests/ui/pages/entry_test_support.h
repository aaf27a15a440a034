// A book installed in an App for the data-entry page tests, with today
// fixed and a temporary data folder, plus small readers of what was stored.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "app.h"
#include "db/accounts.h"
#include "support/book_builder.h"
#include "support/fixed_today.h"
#include "support/must.h"
#include "support/temp_data_folder.h"

namespace qm::test {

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

    TempDataFolder data_;
    FixedToday today_{make_date(2025, 6, 10)};
    App app_;
};

}  // namespace qm::test
