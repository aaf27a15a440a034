#include "engine/ledger_true_up.h"

#include "db/book.h"
#include "engine/rebuild_context.h"

namespace qm {

Status true_up_to_broker_ledger(RebuildContext& /*context*/) {
    // The year-end true-up is not written yet: nothing is posted.
    return {};
}

Status warn_ledger_opening_mismatches(RebuildContext& /*context*/) {
    // The opening checks are not written yet: nothing is reported.
    return {};
}

Result<int64_t> count_vouchers_before(Book& book, std::string_view date_text) {
    auto count =
        book.db.query_one<int64_t>("SELECT COUNT(*) FROM vouchers WHERE date<?1", date_text);
    if (!count) return fail(std::move(count).error());
    return count->value_or(0);
}

}  // namespace qm
