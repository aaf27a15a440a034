// What the Trade score and Rating pages read and share.
#pragma once

#include <cstdint>
#include <string>

#include "money/money.h"

namespace qm {

// A closed round trip with its net result, as the score pages read it.
struct ClosedTrade {
    int64_t trip_id = 0;
    std::string symbol;
    Paise net_pnl = 0;
};

// How far back the Trade score's progress looks.
enum class ScoreRange : uint8_t { Day, Week, Month, Quarter, Year, Custom };

// The filters the Trade score and Rating pages share.
struct ScoreFilters {
    std::string broker;
    std::string product;
    std::string min_size;
    bool individual_products = false;
    bool mutual_funds = false;
    uint8_t side = 0;
};

}  // namespace qm
