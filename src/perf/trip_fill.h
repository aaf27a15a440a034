// One fill handed from the note posting to the round-trip rebuild.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "dates/date.h"
#include "db/segment.h"
#include "money/money.h"

namespace qm {

struct TripFill {
    std::string broker;  // broker label of the note's broker account
    std::string time;    // trade time text, may be empty
    std::string symbol;
    std::string isin;        // may be empty
    std::string ref_id;      // source_ref of the voucher that posted the note
    std::string ref_source;  // source of that voucher (CN, TB); empty when none
    int64_t broker_account_id = 0;
    int64_t qty = 0;
    Paise value = 0;             // always positive
    Paise charges = 0;           // the note's charges attributed to this trade
    Paise intraday_charges = 0;  // the part of charges of the trade's intraday portion
    char side = 'B';             // 'B' a purchase, anything else a sale
    Date date;
    bool off_market = false;  // off-market transfer or allotment
    std::optional<Segment> segment;
};

}  // namespace qm
