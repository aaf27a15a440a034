// tb_notes rows written as the rebuild leaves them, for the Charge check
// page's tests, screenshots and benchmark: a trade-book day of one broker
// account and segment with its estimated net and charges, the ledger's
// settlement when one was found, the corrected flag and the part taken.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "dates/date.h"
#include "money/money.h"

namespace qm {
struct Book;
}

namespace qm::test {

struct TbNoteRow {
    int64_t broker_account_id = 0;
    std::string trade_date = "2024-05-15";
    std::string segment = "CASH";
    int64_t trades = 2;
    Paise net = -1502000;
    std::optional<Paise> ledger_net;
    std::string charges = "BROKERAGE=2000;EXCH=150;IGST=360;STT=1500;STAMP=15";
    bool corrected = false;
    Paise taken = 0;
};

// Writes the row; throws std::runtime_error on a database error.
void add_tb_note(Book& book, const TbNoteRow& row);

// count rows in the financial year that begins on year_start: the days of
// the year in turn, for broker accounts of ZERODHA (clients C0000, C0001,
// ... made on first use) and the CASH and FNO segments; one day in seven
// has no ledger figure, one in eleven differs by more than 1.00, one in
// thirteen has a part taken. In one transaction.
void fill_charge_check_year(Book& book, Date year_start, int count);

}  // namespace qm::test
