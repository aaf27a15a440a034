// Open lots of shares, bonds and fund units as the rebuild keeps them in
// memory, the queues they wait in, and the one insert of a lots row.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// Lots are appended at the back and sold from the front. The queue keeps
// the sum of its lots' quantities as they change, so a sale learns what is
// held without walking the lots; every change of a lot therefore goes
// through the queue.
class LotQueue {
  public:
    using const_iterator = std::deque<Lot>::const_iterator;

    LotQueue() = default;
    LotQueue(std::initializer_list<Lot> lots);

    bool empty() const { return lots_.empty(); }
    size_t size() const { return lots_.size(); }
    const Lot& front() const { return lots_.front(); }
    const Lot& back() const { return lots_.back(); }
    const Lot& operator[](size_t i) const { return lots_[i]; }
    const_iterator begin() const { return lots_.begin(); }
    const_iterator end() const { return lots_.end(); }

    // The summed quantity of the lots held.
    int64_t quantity() const { return quantity_; }

    void push_back(Lot lot);
    void pop_front();
    // Lowers the front lot by a take of it; a lot left with quantity 0
    // leaves the queue.
    void take_from_front(int64_t qty, Paise cost, Paise stt);
    // Appends the lots and orders the whole queue by acquisition date,
    // stably (equal dates keep their order).
    void append_by_acquisition(const LotQueue& lots);

    bool operator==(const LotQueue& other) const { return lots_ == other.lots_; }

  private:
    std::deque<Lot> lots_;
    int64_t quantity_ = 0;
};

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

// The unheld sales a purchase may still deliver, by queue key, as positions
// in the UnheldSale list in list order. deliver_unheld_sales keeps it: it
// files the records appended since its last call, and drops those delivered
// in full and those more than the delivery window before the purchase (the
// notes come in date order; a purchase dated before one already seen files
// the whole list afresh). A list shorter than what was filed (replaced or
// cleared) is filed afresh too.
struct UnheldSaleIndex {
    std::map<std::string, std::vector<size_t>, std::less<>> pending;
    size_t filed = 0;  // records of the list filed so far
    std::optional<Date> latest_purchase;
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
