// The merge with its members rebuilt several at once and the view's line
// indexes made after the copy, against the same merge with the members
// rebuilt one after another and the indexes kept up through the copy: the
// very same view, every table and id, the same schema, and the very same
// member files; and the first member in order that fails is the one named.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "db/book.h"
#include "engine/engine_test_support.h"
#include "engine/rebuild.h"
#include "merge/merged_view.h"
#include "support/book_builder.h"
#include "support/five_year_book.h"
#include "support/fixed_today.h"
#include "support/table_dump.h"
#include "support/temp_data_folder.h"

namespace qm {
namespace {

namespace fs = std::filesystem;

const Date TODAY = make_date(2025, 6, 30);

// Manual vouchers of two lines each, enough for the rebuild to digest
// them in ranges beside it.
void add_manual_vouchers(Book& book, int vouchers) {
    const std::string sql = fmt::format(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {})\n"
        "INSERT INTO vouchers(id, date, vtype, narration, source)\n"
        "SELECT i, date('2024-04-01', '+' || (i % 300) || ' days'), 'Journal', 'transfer ' || i,\n"
        "       'MANUAL' FROM n;\n"
        "INSERT INTO voucher_lines(voucher_id, account_id, amount, memo)\n"
        "SELECT v.id, a.id, CASE a.code WHEN 'BANK' THEN 1 ELSE -1 END * (1000 + v.id % 97),\n"
        "       'line' FROM vouchers v JOIN accounts a ON a.code IN ('BANK', 'CAPITAL');",
        vouchers);
    auto tx = book.db.begin().value();
    book.db.exec(sql).value();
    commit_book_transaction(std::move(tx)).value();
}

// The member files: the five-year kit at its smallest, a book of manual
// vouchers alone and an empty book.
std::vector<fs::path> make_members() {
    std::vector<fs::path> paths;
    paths.push_back(test::make_five_year_kit_book("Kit", 1, 40, 300).path);
    Book manual = test::make_book(test::book_request("Manual", false, "ABCPM1234K"));
    add_manual_vouchers(manual, 12000);
    paths.push_back(manual.path);
    paths.push_back(test::make_book(test::book_request("Empty", false, "ABCPE1234L")).path);
    return paths;
}

// The files copied into a folder of their own.
std::vector<fs::path> copies_in(const fs::path& folder, const std::vector<fs::path>& paths) {
    fs::create_directories(folder);
    std::vector<fs::path> out;
    for (const fs::path& path : paths) {
        out.push_back(folder / path.filename());
        fs::copy_file(path, out.back());
    }
    return out;
}

// Every table, index and trigger of the view with its statement.
std::vector<std::tuple<std::string, std::string, std::string>> schema_of(Database& db) {
    return db
        .query_all<std::tuple<std::string, std::string, std::string>>(
            "SELECT type, name, IFNULL(sql,'') FROM sqlite_master ORDER BY type, name")
        .value();
}

Status rebuild_member(Book& member) {
    if (auto rebuilt = rebuild_books(member); !rebuilt) return fail(std::move(rebuilt).error());
    return {};
}

TEST(FastPathsEqual, MembersRebuiltAtOnceMergeAsMembersRebuiltInTurn) {
    test::TempDataFolder data;
    const test::FixedToday today(TODAY);
    const std::vector<fs::path> members = make_members();
    const std::vector<fs::path> at_once = copies_in(data.path() / "at_once", members);
    const std::vector<fs::path> in_turn = copies_in(data.path() / "in_turn", members);

    Book view = merge_books("Family", at_once).value();
    Book reference = merge_books_with_rebuild("Family", in_turn, rebuild_member).value();
    EXPECT_EQ(test::dump_tables(view), test::dump_tables(reference));
    EXPECT_EQ(schema_of(view.db), schema_of(reference.db));
    for (size_t k = 0; k < members.size(); ++k) {
        SCOPED_TRACE(members[k].filename().string());
        Book a = test::reopen(at_once[k]);
        Book b = test::reopen(in_turn[k]);
        EXPECT_EQ(test::dump_tables(a), test::dump_tables(b));
    }
}

TEST(MergedViewMembersAtOnce, TheFirstMemberInOrderThatFailsIsNamed) {
    test::TempDataFolder data;
    const test::FixedToday today(TODAY);
    // A manual line whose account is missing fails the member's rebuild.
    auto broken = [](const char* name, const char* pan) {
        Book book = test::make_book(test::book_request(name, false, pan));
        test::add_manual_voucher(book, make_date(2024, 5, 3), 100);
        book.db
            .exec(
                "PRAGMA foreign_keys=OFF; UPDATE voucher_lines SET account_id=99999 WHERE "
                "id=(SELECT MIN(id) FROM voucher_lines); PRAGMA foreign_keys=ON;")
            .value();
        return book.path;
    };
    const fs::path fine = test::make_book(test::book_request("Fine", false, "ABCPF1234M")).path;
    const fs::path second = broken("Second", "ABCPS1234N");
    const fs::path third = broken("Third", "ABCPT1234P");
    const fs::path missing = data.path() / "absent.qmk";
    struct Case {
        const char* name;
        std::vector<fs::path> paths;
        std::string error;
    };
    const Case cases[] = {
        {"two broken", {fine, second, third}, "Second: FOREIGN KEY constraint failed"},
        {"missing before broken", {fine, missing, third}, "not an account file (missing mode)"},
        {"broken before missing", {fine, third, missing}, "Third: FOREIGN KEY constraint failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto view = merge_books("Family", c.paths);
        ASSERT_FALSE(view);
        EXPECT_EQ(view.error(), c.error);
    }
}

}  // namespace
}  // namespace qm
