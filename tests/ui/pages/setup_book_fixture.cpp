/*
 * Writes the raw rows of a small trading book and gives the setup pages' tests an app that has it
 * open and rebuilt. The rows go through the note book into its database file first; SetUp then
 * reopens that file by path and installs it in the app, which must end with a rebuild. The query
 * helpers read through the app's book, so they see what the rebuild and the pages leave there.
 */
#include "ui/pages/setup_book_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "support/book_builder.h"
#include "support/must.h"

namespace qm::test {

void write_setup_rows(NoteBook& notes) {
    Database& db = notes.book().db;
    notes.add_note("C1", make_date(2024, 5, 10),
                   {{"INFY", "INE009A01021", 'B', 10, 1'500'000, "0", Segment::Cash}});
    notes.add_opening_lot("INE343A01029", "GALLISPAT", 140, "2021-01-15", 1'000'000);
    notes.add_note("F0", make_date(2024, 1, 10),
                   {{"NIFTY24JANFUT", "", 'B', 25, 53'000'000, "0", Segment::Fno}});
    // F2 closes each of these three with the opposite side on 2 April, which keeps them open
    // across 31 March. The January future above gets no closing note, only an expiry.
    notes.add_note("F1", make_date(2024, 3, 20),
                   {{"NIFTY24APRFUT", "", 'B', 50, 110'000'000, "0", Segment::Fno},
                    {"BANKNIFTY24APRFUT", "", 'S', 15, 69'000'000, "0", Segment::Fno},
                    {"GOLD24APRFUT", "", 'B', 1, 6'000'000, "0", Segment::Comm}});
    notes.add_note("F2", make_date(2024, 4, 2),
                   {{"NIFTY24APRFUT", "", 'S', 50, 111'000'000, "0", Segment::Fno},
                    {"BANKNIFTY24APRFUT", "", 'B', 15, 69'300'000, "0", Segment::Fno},
                    {"GOLD24APRFUT", "", 'S', 1, 6'050'000, "0", Segment::Comm}});
    const std::pair<const char*, const char*> expiries[] = {{"NIFTY24JANFUT", "2024-01-25"},
                                                            {"NIFTY24APRFUT", "2024-04-25"},
                                                            {"BANKNIFTY24APRFUT", "2024-04-24"},
                                                            {"GOLD24APRFUT", "2024-04-05"}};
    // Runs after the notes because it updates existing trades by symbol. One pass per symbol
    // covers both the opening and the closing note.
    for (const auto& [symbol, expiry] : expiries) {
        must(db.execute("UPDATE trades SET expiry=?2 WHERE symbol=?1", symbol, expiry), "expiry");
    }
    notes.add_corporate_action("INFY", "2024-07-01", std::nullopt, "SPLIT", "2", "1");
    notes.add_corporate_action("TATASTEEL", "2024-08-01", "2024-08-01", "BONUS", "1", "1");
    // Needs the INFY action to be in the table already, as it fills in that row's subject.
    must(db.execute("UPDATE corporate_actions SET subject='Face value split from Rs 5 to Rs 2.5' "
                    "WHERE symbol='INFY'"),
         "subject");
    must(db.execute("INSERT INTO deriv_prices(date,symbol,price,source) VALUES "
                    "('2024-03-31','NIFTY24APRFUT','22100.5','NSE'),"
                    "('2024-03-31','BANKNIFTY24APRFUT','46100','NSE')"),
         "prices");
}

void SetupBookTest::SetUp() {
    write_setup_rows(notes_);
    install_book(app_, reopen(notes_.book().path));
    // A fatal failure in SetUp keeps the test body from running on a book that was not rebuilt,
    // and the status line is printed as the reason.
    ASSERT_TRUE(app_.status_line.starts_with("Books rebuilt: ")) << app_.status_line;
    app_.page = Page::Dashboard;
}

// A query that fails stops in must; one that yields no value gives -1, which no count can be.
int64_t SetupBookTest::count(std::string_view sql) {
    return must(book().db.query_one<int64_t>(sql), "query").value_or(-1);
}

std::string SetupBookTest::text(std::string_view sql) {
    return must(book().db.query_one<std::string>(sql), "query").value_or("<none>");
}

size_t SetupBookTest::rebuilds() const {
    return static_cast<size_t>(
        std::count_if(app_.status_log.begin(), app_.status_log.end(),
                      [](const std::string& line) { return line.starts_with("Books rebuilt: "); }));
}

}  // namespace qm::test
