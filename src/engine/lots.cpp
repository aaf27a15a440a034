#include "engine/lots.h"

#include <fmt/format.h>

#include "db/book.h"

namespace qm {

std::string lot_queue_key(int64_t broker_account_id, std::string_view isin) {
    if (broker_account_id == 0) return fmt::format("*|{}", isin);
    return fmt::format("{}|{}", broker_account_id, isin);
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
