#include "reports/holdings_reference.h"

#include <algorithm>
#include <map>
#include <string>
#include <utility>

namespace qm::test {

std::vector<HoldingRow> holdings_gathered_lot_by_lot(const std::vector<HoldingLot>& lots) {
    struct Building {
        HoldingRow row;
        Date latest{};
    };
    std::map<std::pair<std::string, std::string>, Building> rows;
    for (const HoldingLot& lot : lots) {
        if (lot.qty < 1) continue;
        const Date acquired = parse_iso_date(lot.acq_date).value_or(make_date(1970, 1, 1));
        auto [it, fresh] =
            rows.try_emplace(std::pair{lot.isin.empty() ? lot.symbol : lot.isin, lot.broker});
        HoldingRow& row = it->second.row;
        if (fresh) {
            row.broker = lot.broker;
            row.isin = lot.isin;
            row.qty_scale = lot.source == "MF" ? 1000 : 1;
        }
        if (fresh || acquired >= it->second.latest) {
            row.symbol = lot.symbol;
            it->second.latest = acquired;
        }
        row.qty += lot.qty;
        row.cost += lot.cost;
        row.lots.push_back(HoldingEntry{lot.qty, acquired, lot.cost});
    }
    std::vector<HoldingRow> result;
    for (auto& [key, building] : rows) {
        std::stable_sort(
            building.row.lots.begin(), building.row.lots.end(),
            [](const HoldingEntry& a, const HoldingEntry& b) { return a.acquired < b.acquired; });
        result.push_back(std::move(building.row));
    }
    std::stable_sort(result.begin(), result.end(), [](const HoldingRow& a, const HoldingRow& b) {
        if (a.symbol != b.symbol) return a.symbol < b.symbol;
        return a.broker < b.broker;
    });
    return result;
}

}  // namespace qm::test
