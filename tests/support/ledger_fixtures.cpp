/*
 * Writes Zerodha ledger lines as CSV and generates ledgers of any length whose running balance is
 * consistent. Amounts are kept in whole paise while the balance is carried and become rupee text
 * only when a line is made, so no rounding creeps in. Nothing is random: the same count and dates
 * give the same lines.
 */
#include "support/ledger_fixtures.h"

#include <fmt/format.h>

#include "text/csv_reader.h"

namespace qm::test {

namespace {

// Paise as a ledger prints rupees: "1234.50".
std::string rupees(int64_t paise) {
    // The sign is taken off first because -50 / 100 is 0 and would lose it; -50 paise prints as
    // "-0.50".
    const char* sign = paise < 0 ? "-" : "";
    const int64_t magnitude = paise < 0 ? -paise : paise;
    return fmt::format("{}{}.{:02}", sign, magnitude / 100, magnitude % 100);
}

}  // namespace

std::string zerodha_ledger_csv(const std::vector<ZerodhaLedgerLine>& lines,
                               std::string_view line_end) {
    std::string out(ZERODHA_LEDGER_HEADER);
    out += line_end;
    for (const ZerodhaLedgerLine& line : lines) {
        append_csv_record(out,
                          {line.particulars, line.posting_date, line.cost_center, line.voucher_type,
                           line.debit, line.credit, line.net_balance},
                          line_end);
    }
    return out;
}

std::vector<ZerodhaLedgerLine> generated_zerodha_ledger(int64_t movements, Date first, Date last) {
    std::vector<ZerodhaLedgerLine> lines;
    lines.reserve(static_cast<size_t>(movements) + 2);
    int64_t balance = 1'000'000;  // 10,000.00 rupees
    lines.push_back({"Opening Balance", "", "", "", "", "", rupees(balance)});
    const int span = days_between(first, last);
    for (int64_t i = 0; i < movements; ++i) {
        // Spreads the movements evenly from first to last: three over 30 days fall on offsets 0,
        // 15 and 30. A single movement falls on first, which also avoids dividing by zero.
        const int offset = movements > 1 ? static_cast<int>(i * span / (movements - 1)) : 0;
        const std::string date = iso_date(add_days(first, offset));
        const int64_t amount = 10'000 + (i % 977) * 101;  // 100.00 and up
        // Credits and debits alternate, so the balance stays near its start: 10000.00, 10100.00,
        // 9998.99. It never drops below 9507.12, and it is back at 10000.00 after 1,954 movements,
        // when the amounts have run through their cycle twice with opposite signs.
        if (i % 2 == 0) {
            balance += amount;
            lines.push_back({fmt::format("Funds added using UPI, reference {}", 700000 + i), date,
                             "NSE-EQ", "Bank Receipts", "0.00", rupees(amount), rupees(balance)});
        } else {
            balance -= amount;
            lines.push_back(
                {fmt::format("Net settlement for Equity with settlement number: {}", 2024000 + i),
                 date, "NSE-EQ", "Book Voucher", rupees(amount), "0.00", rupees(balance)});
        }
    }
    lines.push_back({"Closing Balance", "", "", "", "", "", rupees(balance)});
    return lines;
}

}  // namespace qm::test
