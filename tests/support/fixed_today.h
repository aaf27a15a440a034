// Fixes the local date for the life of one object, so code that asks for
// today (the rebuild's closing stages among it) never sees the machine's
// clock.
#pragma once

#include <optional>

#include "dates/date.h"

namespace qm::test {

class FixedToday {
  public:
    explicit FixedToday(Date date) { set_today_for_testing(date); }
    ~FixedToday() { set_today_for_testing(std::nullopt); }
    FixedToday(const FixedToday&) = delete;
    FixedToday& operator=(const FixedToday&) = delete;
};

}  // namespace qm::test
