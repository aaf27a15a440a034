/*
 * Turns sample profit-and-loss lines into kinds, categories, financial years and broker names,
 * then builds the cached summary from a real book and checks its totals and rows. The
 * classification and broker tests call plain functions on hand-made lines, while the cache test
 * posts balanced vouchers and loads through the App. A SQLite trace callback counts runs of the
 * line query in line_query_runs, which is how a load served from the cache is told from one that
 * read the book again. That count is reset after the hook is set and means nothing for a
 * connection without the hook.
 */
#include "ui/global_pnl_model.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <memory>
#include <string>

#include "app.h"
#include "db/accounts.h"
#include "db/vouchers.h"
#include "support/book_builder.h"
#include "support/fixed_today.h"
#include "support/temp_data_folder.h"

namespace qm {
namespace {

// The parameters come in another order than the aggregate's fields, which start with date, source
// and an empty source reference. The amount is fixed at 100, since no test using this helper looks
// at it.
PnlLine line(std::string group, std::string code, std::string segment,
             std::string date = "2024-05-01") {
    return {std::move(date), "MANUAL",         "", std::move(segment),
            std::move(code), std::move(group), 100};
}

// The group decides the kind. For the category the order of checks matters: GSEC_X gives Govt
// securities even with segment FNO, but segment MF wins over GSEC_X. Indirect Expenses become
// Account charges although their segment is FNO.
TEST(GlobalPnlModel, ClassifiesKindCategoryAndYear) {
    struct Case {
        // This member hides the line helper only inside the struct, so the initialisers below
        // still call the function.
        PnlLine line;
        PnlKind kind;
        std::string_view category;
    } cases[] = {
        {line("Capital Gains", "MF_GAIN", "CASH"), PnlKind::Gross, "Mutual funds"},
        {line("Business Income", "GSEC_X", "FNO"), PnlKind::Gross, "Govt securities"},
        {line("Capital Gains", "GSEC_X", "MF"), PnlKind::Gross, "Mutual funds"},
        {line("Indirect Expenses", "", "FNO"), PnlKind::Other, "Account charges"},
        {line("Other Income", "", "cash"), PnlKind::Other, "Other"},
        {line("Other Income", "", ""), PnlKind::Other, "Other"},
        {line("Trading Expenses", "", "DELIVERY"), PnlKind::Charges, "Equity delivery"},
        {line("Trading Expenses", "", "INTRADAY"), PnlKind::Charges, "Intraday equity"},
        {line("Capital Gains", "", "CDS"), PnlKind::Gross, "Currency"},
        {line("Capital Gains", "", "COMM"), PnlKind::Gross, "Commodity"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line.group_name + "/" + c.line.account_code + "/" + c.line.segment);
        auto got = classify_pnl_line(c.line);
        // Fatal, because the checks below dereference the result.
        ASSERT_TRUE(got);
        EXPECT_EQ(got->kind, c.kind);
        EXPECT_EQ(got->category, c.category);
    }
    // The year starts on 1 April, so 31 March 2024 belongs to the year begun on 1 April 2023 and
    // the next day opens a new one. The unknown group X still gets a year.
    EXPECT_EQ(classify_pnl_line(line("X", "", "", "2024-03-31"))->fy_start, make_date(2023, 4, 1));
    EXPECT_EQ(classify_pnl_line(line("X", "", "", "2024-04-01"))->fy_start, make_date(2024, 4, 1));
    // February 2024 has 29 days, so this date has the right shape but does not exist, and the line
    // gets no classification at all.
    EXPECT_FALSE(classify_pnl_line(line("X", "", "", "2024-02-30")));
}

TEST(GlobalPnlModel, ResolvesBrokers) {
    // Number 12 is a key in notes and also a broker in labels, so a lookup in the wrong map shows:
    // the CN reference +12 must go through notes to 7, Fyers F7, and not straight to Dhan D12. In
    // the same way LEDGER 40 goes through ledger to 12.
    const std::unordered_map<int64_t, int64_t> notes = {{5, 3}, {12, 7}};
    const std::unordered_map<int64_t, int64_t> ledger = {{40, 12}};
    const std::unordered_map<int64_t, std::string> labels = {
        {3, "Zerodha AB1"}, {7, "Fyers F7"}, {12, "Dhan D12"}};
    const std::string manual(PNL_MANUAL_BROKER);
    // The source decides how the reference is read. TB takes the number before the bar, and MTM
    // takes the third field after fv and fv-rev but the second after exp and flat. A missing or
    // malformed number, one too large for 64 bits, an id without an entry and an unlisted prefix
    // such as open all end at the manual label.
    struct Case {
        const char* source;
        const char* ref;
        std::string want;
    } cases[] = {
        {"TB", "7|rest", "Fyers F7"},
        {"TB", "7", "Fyers F7"},
        {"TB", "|7", manual},
        {"LEDGER", "YE-2024:12", "Dhan D12"},
        {"LEDGER", "YE-2024", manual},
        {"LEDGER", "YE-2024:12:x", manual},
        {"LEDGER", "40", "Dhan D12"},
        {"MTM", "fv:NIFTY:3", "Zerodha AB1"},
        {"MTM", "fv-rev:NIFTY:3", "Zerodha AB1"},
        {"MTM", "exp:3", "Zerodha AB1"},
        {"MTM", "flat:3:x", "Zerodha AB1"},
        {"MTM", "fv:NIFTY", manual},
        {"MTM", "exp", manual},
        {"MTM", "open:3", manual},
        {"CN", "+12", "Fyers F7"},
        {"CN", "+", manual},
        {"CN", "-", manual},
        {"CN", "", manual},
        {"CN", "12ab", manual},
        {"CN", "99", manual},
        {"CN", "99999999999999999999", manual},
        {"MANUAL", "7", manual},
        {"TB", "8", manual},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.source) + " " + c.ref);
        PnlLine l = line("Capital Gains", "", "CASH");
        l.source = c.source;
        l.source_ref = c.ref;
        EXPECT_EQ(resolve_pnl_broker(l, notes, ledger, labels), c.want);
    }
}

// Counts the statements run on a connection whose text starts the line query.
int line_query_runs = 0;
// For SQLITE_TRACE_STMT the third argument is the prepared statement, which is why it can be cast
// and asked for its SQL.
int count_line_query(unsigned, void*, void* statement, void*) {
    const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(statement));
    // The whole text has to equal PNL_LINE_SQL, so other statements of a load are not counted.
    if (sql && std::string_view(sql) == PNL_LINE_SQL) ++line_query_runs;
    return 0;
}

// Dereferences the lookup unchecked, so the code must exist in the book's chart of accounts.
int64_t account(Book& book, std::string_view code) { return *find_account_id_by_code(book, code); }

// Posts one gain as two lines that sum to zero. The gain account is credited, so a gain of 1000 is
// stored as -1000 there and +1000 on CAPITAL, and the model has to turn the sign to report +1000.
// The date must be a valid ISO date.
void post(Book& book, std::string date, std::string source, std::string ref, Paise gain,
          std::string segment = "CASH") {
    VoucherDraft draft{*parse_iso_date(date),
                       "Journal",
                       "n",
                       std::move(source),
                       std::move(ref),
                       {{segment, "", account(book, "GAIN_ST"), -gain},
                        {segment, "", account(book, "CAPITAL"), gain}}};
    // A fatal failure here leaves only this helper; the calling test runs on.
    ASSERT_TRUE(post_voucher(book, draft)) << date;
}

TEST(GlobalPnlModel, BuildsTheCacheFromTheBook) {
    test::TempDataFolder folder;
    test::FixedToday today(make_date(2025, 1, 10));
    auto app = std::make_unique<App>();
    app->book = test::make_book();
    // A reference into the app, so after another book is moved in below it no longer means the
    // first one.
    Book& book = *app->book;
    auto ids = find_or_create_broker_account(book, "UNKNOWNBRK", "C1");
    ASSERT_TRUE(ids);

    // An empty book still yields data: zero totals, no years or days, and the full five summary
    // rows.
    load_global_pnl(*app);
    ASSERT_TRUE(app->global_pnl);
    EXPECT_EQ(app->global_pnl->totals, PnlTotals{});
    EXPECT_TRUE(app->global_pnl->fy_labels.empty());
    EXPECT_TRUE(app->global_pnl->daily->empty());
    EXPECT_EQ(pnl_summary_rows(*app->global_pnl, book).size(), 5u);

    post(book, "2024-03-31", "TB", std::to_string(ids->broker_account_id) + "|x", 1000);
    post(book, "2024-04-01", "MANUAL", "", 500, "FNO");
    // The impossible date goes in by SQL because post needs a date that parses. MAX(id) picks the
    // manual voucher just posted, so this has to run before the next one is added.
    test::run_sql(book.db,
                  "UPDATE vouchers SET date='2024-02-30' WHERE id=(SELECT MAX(id) FROM "
                  "vouchers WHERE source='MANUAL')");
    post(book, "2024-04-02", "MANUAL", "", 250, "FNO");

    sqlite3_trace_v2(book.db.handle(), SQLITE_TRACE_STMT, count_line_query, nullptr);
    // The first of the two loads sees the lines posted since the empty load and runs the query;
    // the second finds the stamp unchanged and reuses the data.
    line_query_runs = 0;
    load_global_pnl(*app);
    load_global_pnl(*app);
    EXPECT_EQ(line_query_runs, 1);
    const GlobalPnlData& data = *app->global_pnl;
    // 1000 + 250. The 500 with the impossible date is left out here and in the two daily entries
    // below.
    EXPECT_EQ(data.totals.gross, 1250);
    EXPECT_EQ(data.fy_labels, (std::vector<std::string>{"FY 2023-24", "FY 2024-25"}));
    EXPECT_EQ(data.categories, (std::vector<std::string>{"Equity delivery", "F&O"}));
    EXPECT_EQ(data.broker_labels,
              (std::vector<std::string>{"Not from a broker (manual)", "UNKNOWNBRK C1"}));
    ASSERT_EQ(data.daily->size(), 2u);
    // One cell is FY 2023-24, Equity delivery, UNKNOWNBRK C1, the other FY 2024-25, F&O, manual.
    EXPECT_EQ(data.by_fy_category_broker.size(), 2u);

    // A rebuild may rewrite an amount and keep every count: the reload
    // drops the stamp.
    test::run_sql(book.db, "UPDATE voucher_lines SET amount=-amount");
    reload_financial_years(*app);
    load_global_pnl(*app);
    EXPECT_EQ(line_query_runs, 2);
    // Both lines of each voucher changed sign, so the vouchers still balance and 1250 turns into
    // -1250.
    EXPECT_EQ(app->global_pnl->totals.gross, -1250);
    // The hook comes off before the app's book is replaced.
    sqlite3_trace_v2(book.db.handle(), 0, nullptr, nullptr);

    // Another book whose lines give the same stamp.
    Book other = test::make_book(test::book_request("Other Holder", false, "ABCDE1235F"));
    // Three vouchers of two lines, as in the first book, so the line counts agree and the book
    // path has to tell the stamps apart.
    post(other, "2024-04-01", "MANUAL", "", 1000);
    post(other, "2024-04-01", "MANUAL", "", -1000);
    post(other, "2024-04-02", "MANUAL", "", 7);
    // A copy, because the load below replaces the stamp in the app.
    const GlobalPnlStamp before = *app->global_pnl_stamp;
    app->book = std::move(other);
    load_global_pnl(*app);
    EXPECT_EQ(app->global_pnl_stamp->lines, before.lines);
    EXPECT_NE(app->global_pnl_stamp->book_path, before.book_path);
    EXPECT_EQ(app->global_pnl->totals.gross, 7);
    // 1 April nets to 1000 - 1000 = 0 and still keeps its daily entry beside 2 April with 7.
    EXPECT_EQ(app->global_pnl->daily->size(), 2u);
}

TEST(GlobalPnlModel, SummaryRows) {
    GlobalPnlData data;
    data.totals = {1000, -200, 50};
    BalancesAsOn balances;
    balances.holdings_cost = 500;
    balances.holdings_value = 800;
    auto rows = pnl_summary_rows(data, balances);
    ASSERT_EQ(rows.size(), 5u);
    // Row 2 adds the three totals, 1000 - 200 + 50 = 850. Row 3 is holdings value less cost, 800 -
    // 500 = 300, and row 4 is their sum, 1150.
    EXPECT_EQ(rows[2].amount, 850);
    EXPECT_EQ(rows[3].amount, 300);
    EXPECT_EQ(rows[4].label, "Global P&L");
    EXPECT_EQ(rows[4].amount, 1150);
    // When the balances could not be read, the holdings row stays in place with 0, so the row
    // positions do not shift.
    EXPECT_EQ(pnl_summary_rows(data, Result<BalancesAsOn>(std::unexpected("x")))[3].amount, 0);
}

}  // namespace
}  // namespace qm
