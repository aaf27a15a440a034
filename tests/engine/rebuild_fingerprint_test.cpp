// The fingerprint a rebuild leaves: opening an unchanged book skips the
// rebuild and holds the rows a rebuild would write; any change to what the
// rebuild reads, or a missing or damaged fingerprint, makes the next open
// rebuild; and the rules version moves with the rows a rebuild writes.
#include "engine/rebuild_fingerprint.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sodium.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app.h"
#include "db/accounts.h"
#include "db/book.h"
#include "engine/engine_test_support.h"
#include "engine/rebuild.h"
#include "support/book_builder.h"
#include "support/five_year_book.h"
#include "support/fixed_today.h"
#include "support/table_dump.h"
#include "support/temp_data_folder.h"

namespace qm {
namespace {

const Date TODAY = make_date(2025, 6, 30);

// The tables a rebuild writes, and meta, which holds the fingerprint.
constexpr const char* DERIVED_TABLES[] = {
    "vouchers",
    "voucher_lines",
    "lots",
    "lot_sales",
    "pnl_events",
    "issues",
    "year_end_positions",
    "tb_notes",
    "round_trips",
    "account_year_totals",
    "rebuild_fingerprint",
};

test::TableDump derived_dump(Book& book) {
    test::TableDump all = test::dump_tables(book);
    test::TableDump derived;
    for (const char* table : DERIVED_TABLES) derived[table] = all[table];
    return derived;
}

// The smallest five-year kit with a manual voucher: notes, trade-book days,
// ledger lines, derivatives and the manual rows a rebuild keeps.
Book kit_book(const char* name) {
    Book book = test::make_five_year_kit_book(name, 1, 40, 300);
    test::add_manual_voucher(book, make_date(2021, 5, 3), 250000);
    return book;
}

// A small book: a broker account with a few ledger lines and a manual
// voucher, quick to rebuild many times.
Book small_book(const char* name) {
    Book book = test::make_book(test::book_request(name));
    const BrokerAccountIds ids = find_or_create_broker_account(book, "ZERODHA", "AB1234").value();
    for (int k = 0; k < 3; ++k) {
        book.db
            .execute(
                "INSERT INTO broker_ledger(broker_account_id,line_no,date,particulars,"
                "cost_center,vtype,debit,credit,balance) VALUES(?1,?2,?3,'Funds added',"
                "'','Bank Receipts',0,?4,?5)",
                ids.broker_account_id, k + 1, fmt::format("2024-0{}-10", 5 + k), 100000 * (k + 1),
                100000 * (k + 1))
            .value();
    }
    test::add_manual_voucher(book, make_date(2024, 5, 3), 250000);
    return book;
}

// Runs the statement on the fingerprint's meta row and checks it found one.
void fingerprint_sql(Book& book, const std::string& sql) {
    ASSERT_EQ(book.db.execute(sql + " WHERE key='rebuild_fingerprint'").value(), 1);
}

Book reopen(const std::filesystem::path& path) {
    auto book = open_book(path);
    if (!book) throw std::runtime_error(book.error());
    return std::move(*book);
}

// Installs the book in a fresh App; returns its status line and whether the
// install changed any row of the book.
struct Opened {
    std::string status;
    bool wrote = false;
};
Opened open_in_app(const std::filesystem::path& path) {
    Book book = reopen(path);
    const int64_t before = sqlite3_total_changes64(book.db.handle());
    App app;
    install_book(app, std::move(book));
    return Opened{app.status_line, sqlite3_total_changes64(app.book->db.handle()) != before};
}

class RebuildFingerprint : public ::testing::Test {
  protected:
    test::TempDataFolder data_;
    std::optional<test::FixedToday> today_{std::in_place, TODAY};
};

TEST_F(RebuildFingerprint, ASecondOpenRunsNoRebuildAndHoldsTheRowsOfAFreshOne) {
    std::filesystem::path path;
    RebuildSummary first;
    {
        Book book = kit_book("Twice");
        path = book.path;
        App app;
        install_book(app, std::move(book));
        ASSERT_TRUE(app.status_line.starts_with("Books rebuilt: ")) << app.status_line;
        first = *up_to_date_summary(*app.book, TODAY);
        EXPECT_GT(first.vouchers_generated, 0u);
    }

    const Opened second = open_in_app(path);
    EXPECT_EQ(second.status, fmt::format("Books up to date: {} vouchers, {} warnings",
                                         first.vouchers_generated, first.warnings));
    EXPECT_FALSE(second.wrote);

    Book book = reopen(path);
    const test::TableDump skipped = derived_dump(book);
    auto rebuilt = rebuild_books(book);
    ASSERT_TRUE(rebuilt) << rebuilt.error();
    EXPECT_EQ(*rebuilt, first);
    EXPECT_EQ(derived_dump(book), skipped);
}

TEST_F(RebuildFingerprint, AnyChangeToWhatTheRebuildReadsMakesTheNextOpenRebuild) {
    struct Case {
        const char* name;
        std::function<void(Book&)> change;
        std::optional<Date> open_on;
    };
    const Case cases[] = {
        {"one raw row",
         [](Book& b) {
             b.db.exec(
                     "UPDATE broker_ledger SET debit=debit+1 WHERE rowid=(SELECT MIN(rowid) FROM "
                     "broker_ledger)")
                 .value();
         },
         {}},
        {"one charge override",
         [](Book& b) {
             b.db.exec(
                     "INSERT INTO charge_overrides(broker_account_id,trade_date,segment,head,"
                     "amount) SELECT MIN(id),'2021-06-01','CASH','BROKERAGE',500 FROM "
                     "broker_accounts")
                 .value();
         },
         {}},
        {"a setting the rebuild reads",
         [](Book& b) {
             b.db.exec("UPDATE meta SET value='2020-05-01' WHERE key='books_from'").value();
         },
         {}},
        {"a manual voucher",
         [](Book& b) { test::add_manual_voucher(b, make_date(2022, 1, 4), 700); },
         {}},
        {"the date", [](Book&) {}, make_date(2025, 7, 1)},
        {"the fingerprint row missing",
         [](Book& b) { fingerprint_sql(b, "DELETE FROM meta"); },
         {}},
        {"another rules version",
         [](Book& b) { fingerprint_sql(b, "UPDATE meta SET value='9'||substr(value,2)"); },
         {}},
        {"a damaged digest",
         [](Book& b) {
             fingerprint_sql(b, "UPDATE meta SET value=substr(value,1,20)||'zz'||substr(value,23)");
         },
         {}},
        {"a damaged count",
         [](Book& b) { fingerprint_sql(b, "UPDATE meta SET value=value||'x'"); },
         {}},
        {"a damaged date",
         [](Book& b) {
             fingerprint_sql(b, "UPDATE meta SET value=replace(value,'2025-06-30','2025-6-30')");
         },
         {}},
        {"a value of another type",
         [](Book& b) { fingerprint_sql(b, "UPDATE meta SET value=12345"); },
         {}},
    };
    // One rebuilt book, copied for each case.
    std::filesystem::path source;
    {
        Book book = small_book("Source");
        source = book.path;
        ASSERT_TRUE(rebuild_books(book));
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::filesystem::path path = data_.path() / (std::string(c.name) + ".qmk");
        std::filesystem::copy_file(source, path);
        ASSERT_EQ(open_in_app(path).status.substr(0, 17), "Books up to date:");
        {
            Book book = reopen(path);
            c.change(book);
        }
        if (c.open_on) today_.emplace(*c.open_on);
        const Opened changed = open_in_app(path);
        EXPECT_TRUE(changed.status.starts_with("Books rebuilt: ")) << changed.status;
        // ... after which the book is up to date again.
        EXPECT_TRUE(open_in_app(path).status.starts_with("Books up to date: "));
        today_.emplace(TODAY);
    }
}

TEST_F(RebuildFingerprint, OnlyOpeningSkipsOtherCallersRebuild) {
    Book book = small_book("Callers");
    App app;
    install_book(app, std::move(book));
    ASSERT_TRUE(app.status_line.starts_with("Books rebuilt: "));
    rebuild_open_book(app);
    EXPECT_TRUE(app.status_line.starts_with("Books rebuilt: ")) << app.status_line;
}

// ---------------------------------------------------------------------------
// The rules version
// ---------------------------------------------------------------------------

// The fixture books whose derived rows stand for the rules: an empty book,
// and the kit with its manual voucher, rebuilt on TODAY.
struct FixtureBook {
    const char* name;
    std::function<Book()> make;
};
const FixtureBook FIXTURE_BOOKS[] = {
    {"empty", [] { return test::make_book(test::book_request("Rules Empty")); }},
    {"five-year kit", [] { return kit_book("Rules Kit"); }},
};

// The digests of the derived rows of each fixture book under this version.
// When the rows a rebuild writes change, bump REBUILD_RULES_VERSION and
// write the new version and digests here.
struct RecordedRules {
    int64_t version;
    std::vector<std::string> digests;  // in FIXTURE_BOOKS order
};
const RecordedRules RECORDED = {
    2,
    {
        "8e286546377a51fea469ba9c87510a2d1359cc8ce54f426d7de8b0d90bdd146e",
        "00838232e876d0a325d56f15d7740f6c13d608f195f6a31aa1d17045cebb5418",
    },
};

std::string dump_digest(const test::TableDump& dump) {
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES);
    for (const auto& [table, rows] : dump) {
        if (table == "meta") continue;
        const std::string head = table + "\n";
        crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(head.data()),
                                  head.size());
        for (const std::string& row : rows) {
            const std::string line = row + "\n";
            crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(line.data()),
                                      line.size());
        }
    }
    unsigned char out[crypto_generichash_BYTES];
    crypto_generichash_final(&state, out, sizeof out);
    char hex[crypto_generichash_BYTES * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, out, sizeof out);
    return hex;
}

// What is wrong with the recorded rules, given the digests the fixture
// books' derived rows have now; nullopt when nothing is.
std::optional<std::string> rules_version_fault(const std::vector<std::string>& digests) {
    if (RECORDED.version == REBUILD_RULES_VERSION && RECORDED.digests == digests) {
        return std::nullopt;
    }
    std::string found;
    for (const std::string& d : digests) found += "\n  \"" + d + "\",";
    if (RECORDED.version == REBUILD_RULES_VERSION) {
        return "the rows a rebuild writes changed but REBUILD_RULES_VERSION did not: bump it "
               "and record the new digests:" +
               found;
    }
    return fmt::format("REBUILD_RULES_VERSION is {}: record it with the digests:{}",
                       REBUILD_RULES_VERSION, found);
}

std::vector<std::string> fixture_digests(const std::function<void(Book&)>& after_rebuild) {
    std::vector<std::string> digests;
    for (const FixtureBook& fixture : FIXTURE_BOOKS) {
        Book book = fixture.make();
        auto rebuilt = rebuild_books(book);
        if (!rebuilt) throw std::runtime_error(rebuilt.error());
        after_rebuild(book);
        digests.push_back(dump_digest(derived_dump(book)));
    }
    return digests;
}

TEST_F(RebuildFingerprint, TheRulesVersionMovesWithTheDerivedRows) {
    const auto fault = rules_version_fault(fixture_digests([](Book&) {}));
    EXPECT_FALSE(fault) << *fault;
}

TEST_F(RebuildFingerprint, TheRulesVersionCheckCatchesAPlantedChangeToOneDerivedRow) {
    const auto fault = rules_version_fault(fixture_digests([](Book& book) {
        book.db
            .exec(
                "UPDATE voucher_lines SET amount=amount+1 WHERE rowid=(SELECT MAX(rowid) FROM "
                "voucher_lines)")
            .value();
    }));
    ASSERT_TRUE(fault);
    EXPECT_NE(fault->find("bump it"), std::string::npos) << *fault;
}

}  // namespace
}  // namespace qm
