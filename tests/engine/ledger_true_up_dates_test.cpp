#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/engine_test_support.h"
#include "engine/ledger_true_up.h"
#include "engine/rebuild_context.h"
#include "reports/report_fixtures.h"
#include "support/fixed_today.h"

namespace qm {
namespace {

// The ledger book of the year-end tests, with its rows open to the test.
struct LedgerBook : test::LedgerBooks {
    using test::LedgerBooks::add_rows;
    using test::LedgerBooks::book;
    using test::LedgerBooks::open_books;
    using test::LedgerBooks::zerodha_;
};

// The warning names the day the broker's figure is from: the ledger's last
// line when it ends inside the year, the year's end when the next
// statement's opening gives the figure.
TEST(SilentLosses, TheYearEndWarningNamesTheDayTheLedgerEnds) {
    test::FixedToday today(make_date(2025, 6, 30));
    struct Case {
        const char* what;
        std::vector<test::BrokerLedgerRow> rows;
        const char* issue;
    };
    const Case cases[] = {
        {"a ledger that ends on 15 June",
         {{"2024-04-01", 0, 1}, {"2024-06-15", 500000}},
         "2024-06-15 | WARN | ZERODHA AB1234: on 15-06-2024, the ledger's last line, the broker "
         "ledger shows 5,000.00 but the books show 0.00 (difference 5,000.00, more than 10.00 "
         "round-off). Check for missing contract notes, trade books or ledger lines in that "
         "year."},
        {"the next statement opens on 1 April",
         {{"2024-04-01", 0, 1}, {"2024-06-15", 500000}, {"2025-04-01", 500000, 1}},
         "2025-03-31 | WARN | ZERODHA AB1234: at FY 2024-25 end the broker ledger shows 5,000.00 "
         "but the books show 0.00 (difference 5,000.00, more than 10.00 round-off). Check for "
         "missing contract notes, trade books or ledger lines in that year."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LedgerBook ledger;
        ledger.open_books(make_date(2024, 4, 1));
        ledger.add_rows(ledger.zerodha_, c.rows);
        test::with_rebuild_context(ledger.book(), [&](RebuildContext& context) {
            auto trued_up = true_up_to_broker_ledger(context);
            ASSERT_TRUE(trued_up) << trued_up.error();
            EXPECT_EQ(test::query_rows(ledger.book().db,
                                       "SELECT IFNULL(date,''), severity, message FROM issues"),
                      std::vector<std::string>{c.issue});
        });
    }
}

}  // namespace
}  // namespace qm
