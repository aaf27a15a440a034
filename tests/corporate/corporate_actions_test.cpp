/*
 * Checks how stored corporate actions are read, described and, when their ratio is unusable,
 * reported. The database tests make a book in a temporary folder, write rows with add_action and
 * call load_corporate_actions, which sorts what it accepts and passes over bad rows without
 * failing. Rows whose numbers parse but are not above zero are reported separately by
 * warn_unusable_corporate_actions, and the same warning turns up in the summary of rebuild_books.
 */
#include "corporate/corporate_actions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/book.h"
#include "engine/corporate_lots.h"
#include "engine/engine_test_support.h"
#include "engine/rebuild.h"
#include "engine/rebuild_context.h"
#include "support/book_builder.h"
#include "support/fixed_today.h"
#include "support/temp_data_folder.h"

namespace qm {
namespace {

Decimal dec(std::string_view text) { return *Decimal::parse(text); }

using test::FixedToday;

// Hands the texts over unchecked, so a test can plant a bad date, kind or ratio. It returns void
// because ASSERT_TRUE needs that, and a failed insert leaves only this helper, not the calling
// test.
void add_action(Book& book, std::string_view symbol, std::string_view ex_date,
                std::optional<std::string> record_date, std::string_view kind, std::string_view a,
                std::string_view b, std::string_view into = "") {
    auto done = book.db.execute(
        "INSERT INTO corporate_actions(symbol,ex_date,record_date,kind,a,b,subject,into_symbol) "
        "VALUES(?1,?2,?3,?4,?5,?6,'as announced',?7)",
        symbol, ex_date, record_date, kind, a, b, into);
    ASSERT_TRUE(done) << done.error();
}

TEST(CorporateActions, LoadInExDateSymbolAndKindOrderDroppingRowsThatDoNotParse) {
    // Declared before the book, so it is destroyed after it and the folder outlives the book.
    test::TempDataFolder data;
    Book book = test::make_book();
    add_action(book, "ACME", "2024-07-01", std::nullopt, "SPLIT", "5", "1");
    // Inserted after the split yet expected before it: the two share date and symbol, so the kind
    // decides.
    add_action(book, "ACME", "2024-07-01", "2024-06-28", "BONUS", "1", "2");
    add_action(book, "ZETA", "2024-05-10", "07/06/2022", "CONSOLIDATION", "1", "10");
    add_action(book, "BETA", "2024-07-01", std::nullopt, "MERGER", "13", "14", "GALLANTT");
    add_action(book, "LOWER", "2024-07-02", std::nullopt, "split", "2", "1");  // kind case
    add_action(book, "SLASH", "07/06/2022", std::nullopt, "SPLIT", "2", "1");  // ex-date
    add_action(book, "WORDS", "2024-07-03", std::nullopt, "SPLIT", "two", "1");
    add_action(book, "NIL", "2024-07-04", std::nullopt, "SPLIT", "0", "1");
    add_action(book, "NEG", "2024-07-05", std::nullopt, "BONUS", "1", "-2");
    // A value of the wrong storage class: the row is passed over.
    test::run_sql(book.db,
                  "INSERT INTO corporate_actions(symbol,ex_date,kind,a,b) "
                  "VALUES('BLOB','2024-07-06','SPLIT',X'35','1')");

    // Six of the rows are unusable and the call still has to succeed; a bad row is not an error.
    auto actions = load_corporate_actions(book);
    ASSERT_TRUE(actions) << actions.error();
    std::vector<std::string> order;
    for (const auto& action : *actions) {
        order.push_back(action.symbol + " " + std::string(corporate_action_kind_code(action.kind)));
    }
    EXPECT_EQ(order, (std::vector<std::string>{"ZETA CONSOLIDATION", "ACME BONUS", "ACME SPLIT",
                                               "BETA MERGER"}));

    const CorporateAction& zeta = (*actions)[0];
    EXPECT_EQ(zeta.ex_date, make_date(2024, 5, 10));
    EXPECT_EQ(zeta.record_date, std::nullopt);  // "07/06/2022" keeps no record date
    EXPECT_EQ(zeta.a, dec("1"));
    EXPECT_EQ(zeta.b, dec("10"));
    EXPECT_EQ(zeta.subject, "as announced");
    EXPECT_EQ((*actions)[1].record_date, make_date(2024, 6, 28));
    EXPECT_EQ((*actions)[3].into_symbol, "GALLANTT");
}

TEST(CorporateActions, Descriptions) {
    struct Case {
        CorporateActionKind kind;
        const char* a;
        const char* b;
        const char* expected;
    };
    // A split or consolidation is shown as a quotient with 1 on the other side: 2.50 to 1 reads
    // 1:2.5, and 1 to 4.00 reads 4:1. Equal numbers count as a split. A bonus keeps its stored
    // order, and trailing zeros are dropped.
    const Case cases[] = {
        {CorporateActionKind::Split, "5", "1", "split 1:5"},
        {CorporateActionKind::Split, "2.50", "1", "split 1:2.5"},
        {CorporateActionKind::Consolidation, "1", "10", "consolidation 10:1"},
        // The wording follows the ratio, not the stored kind.
        {CorporateActionKind::Split, "1", "4.00", "consolidation 4:1"},
        {CorporateActionKind::Consolidation, "10.00", "10", "split 1:1"},
        {CorporateActionKind::Bonus, "1", "2", "bonus 1:2"},
        {CorporateActionKind::Bonus, "1.0", "2.50", "bonus 1:2.5"},
        {CorporateActionKind::Merger, "13", "14", "merged into GALLANTT, 13 for 14"},
        // Built by hand with a ratio that cannot divide: no crash, as stored.
        {CorporateActionKind::Split, "0", "1", "split 0:1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        CorporateAction action;
        action.symbol = "ACME";
        action.kind = c.kind;
        action.a = dec(c.a);
        action.b = dec(c.b);
        if (c.kind == CorporateActionKind::Merger) action.into_symbol = "GALLANTT";
        EXPECT_EQ(describe_corporate_action(action), c.expected);
    }
}

TEST(CorporateActions, RatioNotAboveZeroIsDroppedWithOneWarning) {
    test::TempDataFolder data;
    Book book = test::make_book();
    add_action(book, "ACME", "2024-07-01", std::nullopt, "SPLIT", "0", "1");
    add_action(book, "BETA", "2024-08-01", std::nullopt, "BONUS", "1", "-2");
    add_action(book, "GOOD", "2024-09-01", std::nullopt, "SPLIT", "2", "1");
    add_action(book, "WORDS", "2024-09-02", std::nullopt, "SPLIT", "two", "0");  // silent

    auto actions = load_corporate_actions(book);
    ASSERT_TRUE(actions);
    ASSERT_EQ(actions->size(), 1u);
    EXPECT_EQ((*actions)[0].symbol, "GOOD");

    test::with_rebuild_context(book, [&](RebuildContext& context) {
        ASSERT_TRUE(warn_unusable_corporate_actions(context));
        // Two and not three: the WORDS row has a b of 0, but its a is not a number, so no ratio
        // exists to warn about.
        EXPECT_EQ(context.warnings_raised, 2u);
        // Each issue is dated by the ex-date. The date column is year first while the message
        // shows day first, and the ratio is printed as stored.
        EXPECT_EQ(
            test::query_rows(book.db, "SELECT date, severity, message FROM issues ORDER BY id"),
            (std::vector<std::string>{
                "2024-07-01 | WARN | Corporate action SPLIT of ACME on 01-07-2024 ignored: "
                "its ratio 0:1 must be above zero",
                "2024-08-01 | WARN | Corporate action BONUS of BETA on 01-08-2024 ignored: "
                "its ratio 1:-2 must be above zero"}));
    });
}

TEST(CorporateActions, RebuildCountsTheWarningOfAnUnusableRatio) {
    FixedToday today(make_date(2025, 6, 30));
    test::TempDataFolder data;
    Book book = test::make_book();
    // Here b is the zero part. The test enters no trade in ACME, so the warning does not hang on
    // one.
    add_action(book, "ACME", "2024-07-01", std::nullopt, "CONSOLIDATION", "1", "0");
    auto summary = rebuild_books(book);
    ASSERT_TRUE(summary) << summary.error();
    // The count in the summary must agree with the single row in issues.
    EXPECT_EQ(summary->warnings, 1u);
    EXPECT_EQ(test::query_rows(book.db, "SELECT date, severity, message FROM issues"),
              (std::vector<std::string>{
                  "2024-07-01 | WARN | Corporate action CONSOLIDATION of ACME on 01-07-2024 "
                  "ignored: its ratio 1:0 must be above zero"}));
}

TEST(CorporateActions, DatabaseErrorIsReturned) {
    test::TempDataFolder data;
    Book book = test::make_book();
    // With the table gone the query itself fails, unlike a bad row, and the database's message
    // comes back unchanged.
    test::run_sql(book.db, "DROP TABLE corporate_actions");
    auto actions = load_corporate_actions(book);
    ASSERT_FALSE(actions);
    EXPECT_EQ(actions.error(), "no such table: corporate_actions");
}

}  // namespace
}  // namespace qm
