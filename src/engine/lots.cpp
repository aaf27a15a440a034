/*
 * Holds open lots in first-in-first-out queues and writes their database rows. The queue methods
 * change the deque and the summed quantity together, so the sum is known without a walk. The queue
 * key keeps each known broker account's holdings of an ISIN apart, and insert_lot gives back the
 * row id by which a queued lot is tied to its row.
 */
#include "engine/lots.h"

#include <fmt/compile.h>
#include <fmt/format.h>

#include <algorithm>

#include "db/book.h"

namespace qm {

LotQueue::LotQueue(std::initializer_list<Lot> lots) {
    for (const Lot& lot : lots) push_back(lot);
}

void LotQueue::push_back(Lot lot) {
    quantity_ += lot.qty;
    lots_.push_back(std::move(lot));
}

void LotQueue::pop_front() {
    quantity_ -= lots_.front().qty;
    lots_.pop_front();
}

// The queue must not be empty and qty must not exceed the front lot, since one call touches no
// second lot. Taking 4 at cost 400 from a lot of 10 costing 1,000 leaves 6 costing 600.
void LotQueue::take_from_front(int64_t qty, Paise cost, Paise stt) {
    Lot& lot = lots_.front();
    lot.qty -= qty;
    lot.cost -= cost;
    lot.stt -= stt;
    quantity_ -= qty;
    if (lot.qty == 0) lots_.pop_front();
}

void LotQueue::append_by_acquisition(const LotQueue& lots) {
    lots_.insert(lots_.end(), lots.lots_.begin(), lots.lots_.end());
    quantity_ += lots.quantity_;
    std::stable_sort(lots_.begin(), lots_.end(),
                     [](const Lot& a, const Lot& b) { return a.acquired < b.acquired; });
}

std::string lot_queue_key(int64_t broker_account_id, std::string_view isin) {
    if (broker_account_id == 0) return fmt::format(FMT_COMPILE("*|{}"), isin);
    return fmt::format(FMT_COMPILE("{}|{}"), broker_account_id, isin);
}

Result<int64_t> insert_lot(Book& book, std::string_view isin, std::string_view symbol,
                           Date acquired, int64_t qty, Paise cost, Paise stt,
                           std::string_view fmv_2018, std::string_view source,
                           std::string_view broker) {
    auto inserted = book.db.execute(
        "INSERT INTO lots(isin,symbol,acq_date,qty,cost,stt,fmv_2018,source,broker) "
        "VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9)",
        isin, symbol, iso_date(acquired), qty, cost, stt, fmv_2018, source, broker);
    if (!inserted) return fail(std::move(inserted).error());
    return book.db.last_insert_rowid();
}

}  // namespace qm
