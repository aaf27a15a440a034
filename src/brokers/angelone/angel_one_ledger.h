// Angel One's funds statement: the sheet "Broking Ledger" of a workbook,
// with the report header, a row of opening and closing balances and a
// table of transactions with a running balance. The running balance is
// proven line by line, so that a ledger with a line missing or misread
// never reaches the books.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "import/funds_ledger.h"
#include "result.h"

namespace qm {

// The ledger's lines: the opening line first (dated at the header's start),
// then the transactions in sheet order, numbered 1, 2, 3 ... Fails with the
// sheet's or header's error, "Angel One ledger: no opening balance", a
// missing table or column, "ledger row {}: bad date '{}'", "ledger row {}
// ({}): the running balance {} does not follow from the lines before it"
// when a running balance differs from the previous one plus credit minus
// debit by more than 1 paisa, or "Angel One ledger: the lines end at {} but
// the closing balance is {}". A ledger is read whole or not at all.
Result<std::vector<BrokerLedgerRow>> parse_angel_one_ledger(std::string_view bytes);

// The cost centre of a line from its segment text: NSECM gives NSE-EQ,
// NSEFO NSE-F&O, NSECD NSE-CDS, MCXFO MCX-COMMODITY, BSE BSE-EQ, an empty
// text EQ.
std::string angel_one_cost_center(std::string_view segment);

}  // namespace qm
