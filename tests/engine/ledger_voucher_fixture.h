// A test book for the ledger stages: one broker account whose ledger lines
// a test writes, notes built as values, and one run of a stage inside a
// transaction that is rolled back, with what the stage wrote. Helpers throw
// std::runtime_error on a database error, which fails the test.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "charges/trade_note.h"
#include "db/accounts.h"
#include "db/book.h"
#include "engine/engine_test_support.h"
#include "engine/rebuild_context.h"
#include "support/fixed_today.h"
#include "support/temp_data_folder.h"

namespace qm::test {

// What one run of a stage left behind.
struct LedgerStageRun {
    // "date | vtype | narration | source | source_ref" per voucher.
    std::vector<std::string> vouchers;
    // "source_ref | account | amount | segment | memo" per voucher line, the
    // broker's ledger account shown as LEDGER, the others by code.
    std::vector<std::string> lines;
    // "date | severity | message"
    std::vector<std::string> issues;
    // "trade_date | segment | ledger_date | ledger_net"
    std::vector<std::string> tb_notes;
    // "lot_id | sale_date | qty | gross | charges | stt | cost | cost_stt |
    // term | gain | sale_rate"
    std::vector<std::string> lot_sales;
    std::vector<LedgerMtmEntry> futures_mtm;
    std::vector<std::string> queue_keys;  // of the lot queues left
    size_t tbill_lines_left = 0;
};

// Today is fixed at 30 June 2025.
inline const Date LEDGER_TODAY = make_date(2025, 6, 30);

class LedgerStageBook {
  public:
    LedgerStageBook();

    Book& book() { return book_; }
    int64_t account() const { return ids_.broker_account_id; }
    int64_t ledger_account() const { return ids_.account_id; }
    LedgerWriter& ledger() { return ledger_; }

    // A second broker account of the book.
    BrokerAccountIds other_account(std::string_view client_code);

    // A note of this broker account (or of the given one).
    TradeNote note(NoteKind kind, Date date, std::string number, std::vector<NoteCharge> charges,
                   std::vector<NoteTrade> trades = {}) const;

    // A tb_notes row with no ledger figures yet.
    void add_tb_note(Date date, Segment segment, Paise net);

    // Builds a context, loads the ledger lines into it (load_ledger_lines),
    // lets setup fill it further, runs the stage, which must succeed, and
    // reads back what it wrote before rolling everything back.
    LedgerStageRun run(const std::function<Status(RebuildContext&)>& stage,
                       const std::function<void(RebuildContext&)>& setup = {});

  private:
    FixedToday today_{LEDGER_TODAY};
    TempDataFolder data_;
    Book book_;
    BrokerAccountIds ids_;
    LedgerWriter ledger_;
};

// A trade of a note: value negative for a purchase.
NoteTrade note_trade(std::string symbol, char side, int64_t qty, Paise value, Segment segment);

}  // namespace qm::test
