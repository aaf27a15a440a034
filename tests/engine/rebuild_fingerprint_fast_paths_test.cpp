// The digest of a rebuild's inputs read in ranges of rowids on several
// connections at once against the same digest read table by table on one
// connection: the very same digest for generated books whose rows fill
// several ranges, leave some empty, lie far apart or below zero, and mix
// manual vouchers with others. A change to any row read still moves it, a
// change to a derived row does not, and a book of manual vouchers alone,
// digested beside its rebuild in ranges, opens up to date with the rows of
// a rebuild that takes no fingerprint.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>
#include <string>
#include <vector>

#include "db/book.h"
#include "engine/engine_test_support.h"
#include "engine/rebuild.h"
#include "engine/rebuild_fingerprint.h"
#include "support/book_builder.h"
#include "support/fixed_today.h"
#include "support/table_dump.h"
#include "support/temp_data_folder.h"

namespace qm {
namespace {

const Date TODAY = make_date(2025, 6, 30);

// Manual vouchers with two lines each, ids from 1; every `derived_every`th
// voucher (none when 0) comes from a contract note instead. Lines of the
// second range of line ids (32,768 to 65,535) are deleted, so that range
// holds none; a few lines name a voucher that does not exist; and a price
// row lies far above every other rowid, another below zero.
Book generated_book(const char* name, int vouchers, int derived_every) {
    Book book = test::make_book(test::book_request(name));
    const std::string sql = fmt::format(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {0})\n"
        "INSERT INTO vouchers(id, date, vtype, narration, source)\n"
        "SELECT i, date('2021-04-01', '+' || (i % 900) || ' days'), 'Journal', 'transfer ' || i,\n"
        "       CASE WHEN {1} > 0 AND i % {1} = 0 THEN 'CONTRACT_NOTE' ELSE 'MANUAL' END FROM n;\n"
        "INSERT INTO voucher_lines(voucher_id, account_id, amount, memo)\n"
        "SELECT v.id, a.id, CASE a.code WHEN 'BANK' THEN 1 ELSE -1 END * (1000 + v.id % 97),\n"
        "       'line ' || v.id FROM vouchers v JOIN accounts a ON a.code IN ('BANK', 'CAPITAL')\n"
        "ORDER BY v.id, a.code;\n"
        "DELETE FROM voucher_lines WHERE id BETWEEN 32768 AND 65535;\n"
        "INSERT INTO voucher_lines(voucher_id, account_id, amount, memo)\n"
        "SELECT 900000 + id, account_id, amount, 'no voucher' FROM voucher_lines WHERE id <= 3;\n"
        "INSERT INTO prices(rowid, isin, price, as_of, source) VALUES\n"
        "  (1099511627776, 'INE000A01011', '12.5', '2024-01-02', 'far'),\n"
        "  (-7, 'INE000A01029', '3', '2024-01-02', 'below');",
        vouchers, derived_every);
    book.db.exec("PRAGMA foreign_keys=OFF").value();
    auto tx = book.db.begin().value();
    book.db.exec(sql).value();
    commit_book_transaction(std::move(tx)).value();
    book.db.exec("PRAGMA foreign_keys=ON").value();
    return book;
}

// The digest taken each way: in ranges on several read-only connections
// (at open, and ahead of a rebuild that spreads it), table by table on one
// read-only connection, and table by table on the book's own.
std::vector<std::string> digests_each_way(Book& book) {
    std::vector<std::string> out;
    out.push_back(rebuild_inputs_digest(book).value());
    out.push_back(InputsDigestAhead::start(book, true).finish(book).value());
    out.push_back(InputsDigestAhead::start(book, false).finish(book).value());
    out.push_back(InputsDigestAhead::at_finish().finish(book).value());
    return out;
}

void expect_one_digest(const std::vector<std::string>& digests) {
    ASSERT_EQ(digests.size(), 4u);
    for (size_t k = 1; k < digests.size(); ++k) EXPECT_EQ(digests[k], digests[0]) << "way " << k;
}

TEST(FastPathsEqual, InputsDigestReadInRangesIsTheDigestReadWhole) {
    test::TempDataFolder data;
    struct Case {
        const char* name;
        int vouchers;
        int derived_every;
    };
    // 80,000 lines fill line ranges 0 to 2 but for 1; the other book's
    // lines of manual vouchers are read whole, its vouchers in ranges.
    const Case cases[] = {
        {"manual vouchers alone", 40000, 0},
        {"manual vouchers among others", 40000, 3},
        {"a few rows", 10, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Book book = generated_book(c.name, c.vouchers, c.derived_every);
        expect_one_digest(digests_each_way(book));
    }
}

TEST(RebuildInputsDigest, MovesWithEveryRowReadAndNoDerivedRow) {
    test::TempDataFolder data;
    struct Case {
        const char* name;
        const char* sql;
        bool moves;
    };
    const Case cases[] = {
        {"a line's memo in the last range", "UPDATE voucher_lines SET memo='x' WHERE id=70001",
         true},
        {"a line's amount as text", "UPDATE voucher_lines SET amount='1001' WHERE id=5", true},
        {"a line deleted", "DELETE FROM voucher_lines WHERE id=32767", true},
        {"a line in the empty range",
         "INSERT INTO voucher_lines(id,voucher_id,account_id,amount,memo) SELECT 40000, 1, "
         "account_id, 1, '' FROM voucher_lines WHERE id=1",
         true},
        {"a voucher no longer manual", "UPDATE vouchers SET source='LEDGER' WHERE id=20000", true},
        {"the price far above", "UPDATE prices SET price='12.6' WHERE source='far'", true},
        {"the price below zero", "UPDATE prices SET price='4' WHERE source='below'", true},
        {"a line without a voucher",
         "UPDATE voucher_lines SET memo='y' WHERE id=(SELECT MIN(id) FROM voucher_lines WHERE "
         "voucher_id>900000)",
         false},
        {"a derived row",
         "INSERT INTO issues(date,severity,message) VALUES('2024-01-01','WARN','derived')", false},
    };
    std::filesystem::path source;
    std::string before;
    {
        Book book = generated_book("Source", 40000, 0);
        source = book.path;
        before = rebuild_inputs_digest(book).value();
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::filesystem::path path = data.path() / (std::string(c.name) + ".qmk");
        std::filesystem::copy_file(source, path);
        Book book = open_book(path).value();
        ASSERT_EQ(book.db.execute(c.sql).value(), 1);
        // Read in ranges and whole on the book's connection.
        const std::string after = rebuild_inputs_digest(book).value();
        EXPECT_EQ(InputsDigestAhead::at_finish().finish(book).value(), after);
        EXPECT_EQ(after != before, c.moves);
    }
}

TEST(FastPathsEqual, ManualBookDigestedInRangesBesideItsRebuildOpensUpToDate) {
    test::TempDataFolder data;
    const test::FixedToday today(TODAY);
    Book fingerprinted = generated_book("Fingerprinted", 30000, 0);
    Book plain = generated_book("Plain", 30000, 0);
    // The lines without a voucher would fail the rebuild.
    for (Book* book : {&fingerprinted, &plain}) {
        book->db.exec("DELETE FROM voucher_lines WHERE voucher_id>900000").value();
    }
    const RebuildSummary summary = rebuild_books(fingerprinted).value();
    RebuildStages stages = default_rebuild_stages();
    stages.take_fingerprint = false;
    EXPECT_EQ(rebuild_books_with_stages(plain, stages).value(), summary);
    test::TableDump with = test::dump_tables(fingerprinted);
    test::TableDump without = test::dump_tables(plain);
    with.erase("meta");
    without.erase("meta");
    EXPECT_EQ(with, without);
    ASSERT_TRUE(up_to_date_summary(fingerprinted, TODAY).has_value());
    EXPECT_EQ(*up_to_date_summary(fingerprinted, TODAY), summary);

    // Rebuilt again unchanged the same day, the book is left as it was,
    // its fingerprint too.
    const test::TableDump once = test::dump_tables(fingerprinted);
    EXPECT_EQ(rebuild_books(fingerprinted).value(), summary);
    EXPECT_EQ(test::dump_tables(fingerprinted), once);
    EXPECT_EQ(up_to_date_summary(fingerprinted, TODAY), summary);
}

}  // namespace
}  // namespace qm
