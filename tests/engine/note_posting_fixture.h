// A test book with one broker account, contract notes written as raw rows,
// a rebuild, and readers of what the rebuild wrote. Helpers throw
// std::runtime_error on a database error, which fails the test.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "charges/trade_note.h"
#include "dates/date.h"
#include "db/book.h"
#include "db/segment.h"
#include "engine/rebuild.h"
#include "import/contract_note.h"
#include "money/money.h"
#include "support/temp_data_folder.h"

namespace qm::test {

// One trade of a note: value is the trade's amount, positive; the row
// stores it negative for a purchase.
struct TradeSpec {
    std::string symbol;
    std::string isin;
    char side = 'B';
    int64_t qty = 0;
    Paise value = 0;
    std::string brokerage = "0";
    Segment segment = Segment::Cash;
};

struct ChargeSpec {
    ChargeHead head = ChargeHead::Other;
    Paise amount = 0;  // a charge the client pays is negative
    Segment segment = Segment::Cash;
};

class NoteBook {
  public:
    // An investor's or a trader's book whose books begin on 1 April 2023
    // (or books_from), with the broker account ZERODHA AB1234; today is
    // fixed at 30 June 2025.
    explicit NoteBook(bool trader = false, Date books_from = make_date(2023, 4, 1));
    ~NoteBook();
    NoteBook(const NoteBook&) = delete;
    NoteBook& operator=(const NoteBook&) = delete;

    Book& book() { return *book_; }
    int64_t broker_account_id() const { return broker_account_id_; }

    // A contract note of the broker account with its trades and charges.
    // Unless the charges hold a NET line, a NET line of the cash segment is
    // added that equals the cash trades' flows plus the cash charges, so
    // that the note balances. Returns contract_notes.id.
    int64_t add_note(std::string_view cn_no, Date date, const std::vector<TradeSpec>& trades,
                     const std::vector<ChargeSpec>& charges = {});

    // An opening_lots row of the broker account.
    void add_opening_lot(std::string_view isin, std::string_view symbol, int64_t qty,
                         std::string_view acq_date, Paise cost, std::string_view fmv_2018 = "");

    void add_corporate_action(std::string_view symbol, std::string_view ex_date,
                              std::optional<std::string> record_date, std::string_view kind,
                              std::string_view a, std::string_view b,
                              std::string_view into_symbol = "");

    // Rebuilds the books; throws on failure.
    RebuildSummary rebuild();

    // Notes that are not contract notes, posted after the contract notes of
    // their date, as a trade-book or bid stage would hand them on.
    void add_stage_note(TradeNote note) { stage_notes_.push_back(std::move(note)); }

    // "code | amount | segment | memo" for each line of the vouchers with
    // the source and reference, in line order; the broker account's ledger
    // account shows as LEDGER, an account without code by its name.
    std::vector<std::string> voucher_lines(std::string_view source, std::string_view source_ref);
    // "date | narration | source | source_ref" of every rebuilt voucher
    // other than the opening ones.
    std::vector<std::string> vouchers();
    // "isin | symbol | acq_date | qty | cost | stt | source | broker"
    std::vector<std::string> lots();
    // "lot_id | sale_date | qty | gross | charges | stt | cost | cost_stt |
    // term | gain | sale_rate"
    std::vector<std::string> lot_sales();
    // "date | severity | message"
    std::vector<std::string> issues();
    // The sum of every line on the account with the code.
    Paise balance_of(std::string_view code);

  private:
    TempDataFolder data_;
    std::optional<Book> book_;
    int64_t broker_account_id_ = 0;
    int64_t ledger_account_id_ = 0;
    std::vector<TradeNote> stage_notes_;
};

}  // namespace qm::test
