// The margin a broker still blocks, worked out from a broker account's
// margin block and release lines once they are read, so that one reading of
// the ledger answers for every date asked about.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "dates/date.h"
#include "money/decimal.h"
#include "money/money.h"
#include "result.h"

namespace qm {

// A ledger line whose particulars (already matched by LIKE '%margin%')
// name a margin block or release: is_margin_narration of their full
// Unicode lower case.
bool is_margin_particulars(std::string_view particulars);

// One broker account's margin lines, added in ledger order (date, line
// number, id).
class MarginHistory {
  public:
    // A line whose date does not read (nullopt) still counts in the sums.
    void add(std::optional<Date> date, int64_t amount);

    // The running sum of the lines up to the date (before it, or also on it
    // when through) minus the lowest running sum over all of them. Fails
    // with "margin amounts of the broker ledger are out of range" when that
    // leaves 64 bits.
    Result<Paise> blocked_at(Date date, bool through) const;

  private:
    struct Line {
        std::optional<Date> date;
        int64_t amount = 0;
    };
    std::vector<Line> lines_;
    Int128 running_ = 0;
    Int128 lowest_ = 0;
};

}  // namespace qm
