// Funds-ledger files for tests and benchmarks, written as text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "dates/date.h"

namespace qm::test {

// One line of a Zerodha funds-ledger CSV, as the cells' texts.
struct ZerodhaLedgerLine {
    std::string particulars;
    std::string posting_date;
    std::string cost_center;
    std::string voucher_type;
    std::string debit;
    std::string credit;
    std::string net_balance;
};

// The header line of a Zerodha ledger, without its line end.
inline constexpr std::string_view ZERODHA_LEDGER_HEADER =
    "particulars,posting_date,cost_center,voucher_type,debit,credit,net_balance";

// A Zerodha ledger CSV: the header, then one record per line (quoted where a
// cell needs it), each ended by line_end.
std::string zerodha_ledger_csv(const std::vector<ZerodhaLedgerLine>& lines,
                               std::string_view line_end = "\n");

// A consistent ledger of `movements` lines dated from `first` to `last`
// (spread evenly, several a day when there are more lines than days),
// between an undated "Opening Balance" line and an undated "Closing
// Balance" line. Credits and debits alternate; every line is distinct.
std::vector<ZerodhaLedgerLine> generated_zerodha_ledger(int64_t movements, Date first, Date last);

}  // namespace qm::test
