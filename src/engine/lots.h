// Open lots of shares, bonds and fund units as the rebuild keeps them in
// memory, the queues they wait in, and the one insert of a lots row.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "dates/date.h"
#include "money/decimal.h"
#include "money/money.h"
#include "result.h"

namespace qm {

struct Book;

// An open lot: what is still held of one lots row. A partial sale lowers
// quantity, cost and STT together.
struct Lot {
    int64_t lot_id = 0;  // lots.id
    std::string symbol;
    Date acquired;
    int64_t qty = 0;  // still held; mutual-fund units in thousandths
    Paise cost = 0;   // cost of the quantity still held
    Paise stt = 0;    // securities transaction tax of the quantity still held
    bool operator==(const Lot&) const = default;
};

// Lots are appended at the back and sold from the front.
using LotQueue = std::deque<Lot>;
// Queues by lot_queue_key; an ordered map so that every walk over the
// queues visits them in the same order on every rebuild.
using LotQueues = std::map<std::string, LotQueue, std::less<>>;

// A sale beyond the lots held, kept until a purchase within a week delivers
// it; what is left after the last note is reported. A record whose quantity
// reached 0 stays in the list and is ignored.
struct UnheldSale {
    std::string queue_key;
    std::string note_number;
    std::string symbol;
    std::string isin;
    int64_t qty = 0;
    Paise gross = 0;
    Paise charges = 0;
    Paise stt = 0;
    Decimal sale_rate;
    Date sale_date;
};

// The key of a lot queue: "{id}|{isin}" for a known broker account, and
// "*|{isin}" when the broker account is unknown (id 0).
std::string lot_queue_key(int64_t broker_account_id, std::string_view isin);

// Writes one lots row (the date as "%Y-%m-%d") through the statement cache
// and returns its id. Fails with the database's text.
Result<int64_t> insert_lot(Book& book, std::string_view isin, std::string_view symbol,
                           Date acquired, int64_t qty, Paise cost, Paise stt,
                           std::string_view fmv_2018, std::string_view source,
                           std::string_view broker);

}  // namespace qm
