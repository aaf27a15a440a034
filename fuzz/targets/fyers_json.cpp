// The Fyers JSON trade book: any document gives rows or the reader's text.
#include <cstddef>
#include <cstdint>

#include "brokers/tradebook/fyers_tradebook_json.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace qm;
    const auto rows = parse_fyers_tradebook_json(fuzz::text_of(data, size));
    if (!rows) {
        fuzz::check(!rows.error().empty(), "a failure without a message");
        return 0;
    }
    for (const TradeBookRow& row : *rows) {
        fuzz::check(row.side == 'B' || row.side == 'S', "a row of neither side");
        fuzz::check(row.trade_date.ok(), "a row with no real date");
    }
    return 0;
}
