// The one import entry, over any bytes, into a book of its own: a failed
// import stores no rows and leaves the book's raw tables as they were, and
// no message (failure or outcome) shows the holder's PAN, and what is
// stored is dated from 1 January 2000 to a year after today.
#include "import/import_entry.h"

#include <fmt/format.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "db/book.h"
#include "fuzz_support.h"

namespace {

constexpr std::string_view PAN = "ABCPA1234F";

// The raw tables an import writes; a broker account made before a
// ledger's rows may stay (see import_broker_file).
// In an order that deletes children before their parents.
constexpr std::string_view RAW_TABLES[] = {"trades",    "cn_charges",    "contract_notes",
                                           "tradebook", "broker_ledger", "tb_notes"};

qm::Book& fuzz_book() {
    static std::optional<qm::Book> book = [] {
        qm::fuzz::data_folder();
        auto made =
            qm::create_book({"Fuzz Holder", std::string(PAN), qm::make_date(2023, 4, 1), false});
        if (!made) qm::fuzz::check_failed(made.error());
        return std::optional<qm::Book>(std::move(*made));
    }();
    return *book;
}

// The number of rows of each raw table.
std::string raw_counts(qm::Book& book) {
    std::string counts;
    for (std::string_view table : RAW_TABLES) {
        auto count = book.db.query_one<int64_t>(fmt::format("SELECT count(*) FROM {}", table));
        counts += fmt::format("{}={};", table, count && *count ? **count : -1);
    }
    return counts;
}

void check_masked(std::string_view text) {
    qm::fuzz::check(text.find(PAN) == std::string_view::npos, "a message shows the PAN");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace qm;
    Book& book = fuzz_book();
    const std::string before = raw_counts(book);
    const auto outcome =
        import_broker_file(book, "broker_report_XA1234.csv", fuzz::text_of(data, size));
    if (!outcome) {
        check_masked(outcome.error());
        fuzz::check(raw_counts(book) == before, "a failed import changed the book's raw tables");
        return 0;
    }
    for (const std::string& message : outcome->messages) check_masked(message);
    // What was stored is dated within what a statement can hold.
    const std::string first = iso_date(FIRST_STATEMENT_DATE);
    const std::string last = iso_date(last_statement_date());
    auto outside = book.db.query_one<int64_t>(
        "SELECT (SELECT count(*) FROM broker_ledger WHERE date < ?1 OR date > ?2)"
        " + (SELECT count(*) FROM tradebook WHERE trade_date < ?1 OR trade_date > ?2)",
        first, last);
    fuzz::check(outside && *outside && **outside == 0,
                "a stored date outside the statement bounds");
    // The next input starts from an empty book again.
    for (std::string_view table : RAW_TABLES) {
        (void)book.db.exec(fmt::format("DELETE FROM {}", table));
    }
    return 0;
}
