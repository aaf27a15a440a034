// Angel One's trade book: the table under "Scrip/Contract" of the sheet
// "TradesAndCharges", one fill per row, cash scrips and futures and options
// contracts written out in words (NIFTY OPTIDX APR 25 2024 22500.00 CE).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dates/date.h"
#include "import/trade_book_row.h"
#include "money/decimal.h"
#include "result.h"

namespace qm {

// A derivative contract read from its description.
struct AngelOneContract {
    std::string underlying;         // first word, upper-cased (ASCII)
    std::string instrument;         // second word, upper-cased (ASCII): OPTIDX, FUTSTK ...
    std::optional<Decimal> strike;  // options only
    Date expiry;                    // from the third to fifth words
    std::string suffix;             // "CE", "PE" or "FUT"
};

// "UNDERLYING INSTRUMENT MON DD YYYY [STRIKE CE|CALL|PE|PUT]": at least five
// words, the expiry read with "%b %d %Y" from words three to five; with a
// seventh word CE/CALL or PE/PUT the sixth is the strike (which must read as
// a number), any other seventh word or none makes a future. None when the
// text is not such a description.
std::optional<AngelOneContract> parse_angel_one_contract(std::string_view text);

// The trade book's fills in sheet order. NOTE: rows and rows of quantity 0
// without trade id are skipped. Fails with the workbook's or the sheet's
// error, "Angel One report: no '{}' table" or "... no '{}' column", or at
// the first bad row with "row {}: bad quantity", "row {}: unknown side
// '{}'", "row {}: bad price", "row {}: bad date '{}'" or "row {}: could not
// read the contract '{}'", numbered as the sheet numbers its rows.
Result<std::vector<TradeBookRow>> parse_angel_one_tradebook(std::string_view bytes);

}  // namespace qm
