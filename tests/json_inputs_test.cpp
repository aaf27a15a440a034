// Every reader of outside JSON turns whatever the JSON library throws (a
// parse, type or out-of-range error) into the failure it already has.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "app.h"
#include "brokers/dhan/dhan.h"
#include "brokers/tradebook/fyers_tradebook_json.h"
#include "frame_update.h"
#include "merge/merge_editor.h"
#include "merge/saved_merges.h"
#include "shortcuts/shortcuts.h"
#include "support/book_builder.h"
#include "support/temp_data_folder.h"
#include "support/ui_harness.h"
#include "update/update.h"

namespace qm {
namespace {

namespace fs = std::filesystem;

// The merge texts below spell out both PANs again, since a raw string cannot take in a constant; a
// change to either one has to be made there too.
constexpr const char* PAN_ASHA = "ABCPA1234F";
constexpr const char* PAN_RAVI = "ABCPR5678K";

// Numbers beyond a double, where a reader reads them and where it ignores them.
const std::vector<std::string> OUT_OF_RANGE_MERGES = {
    "[1e400]",
    R"([{"name": "Family", "pans": ["ABCPA1234F", "ABCPR5678K"], "n": 1e999}])",
    R"([{"name": "Family", "pans": ["ABCPA1234F", -1e400]}])",
};

// The same damaged file is met in two ways. load_merge_list gives a plain empty list, while
// read_merge_list_to_change gives the reason, because an empty list taken as the start of a change
// would be saved over the merges still in the file. Each text therefore goes through reading,
// saving and splitting, and has to be on disk unchanged afterwards.
TEST(JsonInputs, AMergesFileWithAnOutOfRangeNumberIsADamagedFile) {
    test::TempDataFolder data;
    const fs::path path = merges_file_path();
    for (const std::string& text : OUT_OF_RANGE_MERGES) {
        SCOPED_TRACE(text);
        test::write_file(path, text);
        EXPECT_TRUE(load_merge_list(path).empty());
        EXPECT_EQ(read_merge_list_to_change(path),
                  std::unexpected(std::string("a number is out of range")));
        const std::string refused = unreadable_merges_text("a number is out of range");
        EXPECT_EQ(refused,
                  "merges.json cannot be read (a number is out of range); nothing was changed");
        // Saving carries the refusal in the error side of its result, while splitting returns the
        // text itself; both have to give the same words.
        EXPECT_EQ(save_edited_merge({"Pair", {PAN_ASHA, PAN_RAVI}, "", std::nullopt}, path),
                  std::unexpected(refused));
        EXPECT_EQ(split_saved_merge(path, "Family", std::nullopt), refused);
        EXPECT_EQ(test::read_file(path), text) << "nothing written over it";
    }
}

TEST(JsonInputs, TheProgramStartsWithSuchAMergesFileAndShowsNoMerges) {
    test::TempDataFolder data;
    // Two books exist, so a missing merged view row below comes from the unreadable file and not
    // from a lack of accounts to merge.
    test::make_book(test::book_request("Asha Rao", false, PAN_ASHA));
    test::make_book(test::book_request("Ravi Rao", false, PAN_RAVI));
    test::write_file(merges_file_path(), "[1e400]");
    test::HeadlessUi ui;
    ui.set_display_size(1280, 1800);
    App app;
    app.title_refresh = false;
    FrameContext ctx;
    const auto frame = [&] { update_app(app, ctx); };
    for (int i = 0; i < 3; ++i) ui.frame(frame, 1.0 / 60);
    EXPECT_TRUE(ui.find("Merged accounts"));
    // A list not yet loaded and a loaded list without merges are different states; the test stops
    // on the first, as the next line dereferences it.
    ASSERT_TRUE(app.merge_list);
    EXPECT_TRUE(app.merge_list->empty());
    EXPECT_FALSE(std::ranges::any_of(ui.items(), [](const LoggedItem& item) {
        return item.label.find("PANs##merged-view-") != std::string::npos;
    })) << "no merged view row";
}

// One number out of range costs the whole brand and not just its own field: in the second case
// name and icon are readable, yet the "size" of 1e400 makes the result equal a default
// ShortcutBrand. The last case also lacks its closing bracket.
TEST(JsonInputs, ShortcutsFileWithAnOutOfRangeNumberIsNoBrand) {
    test::TempDataFolder data;
    const ShortcutBrand fallback;
    struct Case {
        const char* text;
        ShortcutBrand wanted;
    };
    const std::vector<Case> cases = {
        {R"({"name": "Mine", "icon": "ab"})", {"Mine", "ab"}},
        {R"({"name": "Mine", "icon": "ab", "size": 1e400})", fallback},
        {R"({"name": "Mine", "icon": 1e400})", fallback},
        {"[1e400", fallback},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        test::write_file(shortcuts_file_path(), c.text);
        EXPECT_EQ(load_shortcut_brand(), c.wanted);
    }
}

// An answer ends in one of three ways: an error, a success without an update, or a success holding
// one. A bad number gives the error even in "note", beside an update that is null.
TEST(JsonInputs, AnUpdateAnswerWithAnOutOfRangeNumberIsSomethingElse) {
    const std::string something_else = "the update service answered something else";
    struct Case {
        const char* body;
        bool offered;
        bool fails;
    };
    const std::vector<Case> cases = {
        {R"({"update": null})", false, false},
        {R"({"update": {"version": "2.0.0", "size": 12}})", true, false},
        {R"({"update": {"version": "2.0.0", "size": 1e400}})", false, true},
        {R"({"update": null, "note": -1e999})", false, true},
        {"<html>captive portal</html>", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        const auto answer = read_update_answer(c.body);
        if (c.fails) {
            EXPECT_EQ(answer, std::unexpected(something_else));
            continue;
        }
        // The outer result has to hold before the optional inside it is looked at: {"update":
        // null} is a success whose has_value() is false.
        ASSERT_TRUE(answer) << answer.error();
        EXPECT_EQ(answer->has_value(), c.offered);
        if (c.offered) {
            EXPECT_EQ((*answer)->size, 12u);
        }
    }
}

TEST(JsonInputs, FyersAndDhanJsonWithOutOfRangeNumbersFailAsTheirReadersDo) {
    const std::string fyers =
        R"({"data": {"table_data": [{"order_no": "1", "symbol": "NSE:INFY-EQ", )"
        R"("trade_date_time": 1714000000000, "transaction_type": "BUY", )"
        R"("traded_qty": 1e400, "trade_price": 1500.5}]}})";
    const auto rows = parse_fyers_tradebook_json(fyers);
    ASSERT_FALSE(rows);
    EXPECT_TRUE(rows.error().starts_with("Fyers trade book: ")) << rows.error();

    for (const char* data :
         {R"([{"n": 1e999}])", R"([{"trade_date": "2024-04-02", "qty": -1e400}])"}) {
        SCOPED_TRACE(data);
        // The array goes into an otherwise complete report, so that its number is what the reader
        // stumbles over.
        const std::string dhan =
            std::string(R"({"dhan_report": "tradebook", "client_id": "AB1", )") +
            R"("from_date": "2024-04-01", "to_date": "2024-04-30", "data": )" + data + "}";
        const auto report = parse_dhan_report(dhan);
        ASSERT_FALSE(report);
        EXPECT_TRUE(report.error().starts_with("Dhan report: ")) << report.error();
        EXPECT_FALSE(parse_dhan_tradebook_rows(dhan));
        EXPECT_FALSE(parse_dhan_ledger_rows(dhan));
    }
}

// The library's own message starts with a bracketed exception name and number; the expected text
// has lost that part and gained the reader's name in front.
TEST(JsonInputs, ALibraryExceptionBecomesTheReadersFailure) {
    const auto thrown = without_json_exceptions<int>(
        "Dhan ledger", []() -> Result<int> { return nlohmann::json("text").get<int>(); });
    EXPECT_EQ(thrown,
              std::unexpected(std::string("Dhan ledger: type must be number, but is string")));
    // Without an exception the callable's result comes through unchanged, with no name added.
    EXPECT_EQ(without_json_exceptions<int>("x", []() -> Result<int> { return 7; }), 7);
}

}  // namespace
}  // namespace qm
