#include "engine/year_end_fixture.h"

#include <fmt/format.h>

#include <algorithm>

#include "engine/engine_test_support.h"
#include "money/money.h"
#include "support/must.h"

namespace qm::test {

Status track_note_positions(RebuildContext& context, const TradeNote& note) {
    if (note.broker_account_id == 0) return {};
    for (const NoteTrade& trade : note.trades) {
        if (trade.segment == Segment::Cash || trade.qty == 0) continue;
        const DerivativePositionKey key{note.broker_account_id, trade.segment, trade.symbol};
        const Paise value = trade.net_total < 0 ? -trade.net_total : trade.net_total;
        const Decimal price =
            *Decimal::from_int(value).checked_div(Decimal::from_int(trade.qty * 100));
        int64_t q = trade.side == 'B' ? trade.qty : -trade.qty;
        auto& queue = context.open_positions[key];
        while (q != 0 && !queue.empty() && (queue.front().qty > 0) != (q > 0)) {
            const int64_t front = queue.front().qty;
            const int64_t closed = std::min(front < 0 ? -front : front, q < 0 ? -q : q);
            queue.front().qty += front > 0 ? -closed : closed;
            q += q > 0 ? -closed : closed;
            if (queue.front().qty == 0) queue.pop_front();
        }
        if (q != 0) queue.push_back(PositionPart{q, price});
        context.last_traded[key] = note.trade_date;
    }
    return {};
}

RebuildSummary rebuild_tracking_positions(Book& book) {
    RebuildStages stages = default_rebuild_stages();
    stages.post_note = track_note_positions;
    return must(rebuild_books_with_stages(book, stages), "rebuild");
}

void add_expiry_row(Book& book, int64_t broker_account_id, std::string_view symbol,
                    std::optional<std::string_view> expiry) {
    static int trade_id = 0;
    must(book.db.execute("INSERT INTO tradebook(broker_account_id,trade_date,segment,exchange,"
                         "symbol,expiry,side,qty,price,trade_id,order_id) "
                         "VALUES(?1,'2024-01-02','FNO','NFO',?2,?3,'buy',1,'1',?4,'1')",
                         broker_account_id, symbol, expiry, fmt::format("T{}", ++trade_id)),
         "tradebook row");
}

std::vector<std::string> year_end_rows(Book& book) {
    return query_rows(book.db,
                      "SELECT date, segment, symbol, expiry, qty, carry, kind FROM "
                      "year_end_positions ORDER BY date, segment, symbol");
}

}  // namespace qm::test
