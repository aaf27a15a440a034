// Dhan's reports: any document gives the envelope, trade-book rows and
// ledger rows or the reader's text; the one-step readers agree with the
// two-step ones.
#include <cstddef>
#include <cstdint>

#include "brokers/dhan/dhan.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace qm;
    const std::string_view bytes = fuzz::text_of(data, size);
    const auto report = parse_dhan_report(bytes);
    const auto trades = parse_dhan_tradebook_rows(bytes);
    const auto ledger = parse_dhan_ledger_rows(bytes);
    if (!report) {
        fuzz::check(!trades && !ledger, "rows of a report that does not read");
        return 0;
    }
    fuzz::check(!report->client_id.empty(), "a report without a client ID");
    const auto trades_again = dhan_tradebook_rows(*report);
    fuzz::check(bool(trades) == bool(trades_again), "the trade-book readers disagree");
    const auto ledger_again = dhan_ledger_rows(*report);
    fuzz::check(bool(ledger) == bool(ledger_again), "the ledger readers disagree");
    if (ledger) fuzz::check(ledger->size() == ledger_again->size(), "ledger row counts differ");
    return 0;
}
