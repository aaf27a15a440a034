// The rows the note walk derives — its vouchers with their lines, the lots
// its purchases open, the lot sales, the P&L events and the positions open
// at its year ends — held in memory while the walk runs and written many
// rows a statement.
//
// Outside a deferral every row is written the moment it is made, as it
// always was. While the rows are deferred they are kept in the order they
// were made and written in that order, so SQLite numbers them as it would
// have numbered the single inserts: a voucher's id is one above the highest
// in the table when it is written, and a lot's id, which a queue needs at
// once, is counted on from the highest id read when the first held lot was
// made. Whatever else reads or writes those tables during a deferral must
// write the held rows first (write); the lot count is read afresh after
// that. Once many rows are held they are handed as a batch to a thread of
// their own and written there, batch after batch in the order handed on,
// while the walk goes on (a few batches may wait their turn); the rows and
// ids are the same, as nothing else uses the connection until that writing
// has ended.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "dates/date.h"
#include "db/database.h"
#include "db/vouchers.h"
#include "engine/account_totals.h"
#include "money/money.h"
#include "result.h"

namespace qm {

struct Book;

// One lots row.
struct LotRow {
    std::string isin;
    std::string symbol;
    Date acquired;
    int64_t qty = 0;
    Paise cost = 0;
    Paise stt = 0;
    std::string fmv_2018;
    std::string source;
    std::string broker;
};

// One lot_sales row.
struct LotSaleRow {
    int64_t lot_id = 0;
    Date sale_date;
    int64_t qty = 0;
    Paise gross = 0;
    Paise charges = 0;
    Paise stt = 0;
    Paise cost = 0;
    Paise cost_stt = 0;
    std::string term;
    Paise gain = 0;
    std::string sale_rate;
};

// One pnl_events row.
struct PnlEventRow {
    Date date;
    std::string kind;
    std::string symbol;
    int64_t qty = 0;
    Paise buy_value = 0;
    Paise sell_value = 0;
    Paise pnl = 0;
};

// One year_end_positions row to write; a row of the same date, account, segment and
// symbol is replaced.
struct OpenAtYearEnd {
    Date date;
    int64_t broker_account_id = 0;
    std::string segment;
    std::string symbol;
    std::optional<std::string> expiry;
    int64_t qty = 0;
    Paise carry = 0;
    std::string kind;
};

class PostingRows {
  public:
    PostingRows();
    PostingRows(PostingRows&&) noexcept;
    PostingRows& operator=(PostingRows&&) noexcept;
    ~PostingRows();  // waits for rows being written

    bool deferred() const { return deferred_; }
    // Starts holding rows back; the rows held so far stay held.
    void defer() { deferred_ = true; }
    // While deferring, each lot made is held until its last unit goes, and
    // then written with the rows held at that time, its last day with it,
    // rather than written with the rows of its making and updated after;
    // write writes every lot still open. Its sales may then be written
    // before it: only for a connection whose foreign keys are off.
    void hold_open_lots(bool on) { hold_open_lots_ = on; }

    // Writes a voucher that post_voucher would accept, or holds it back.
    // Fails with post_voucher's texts before anything is written or held.
    Status post_voucher(Book& book, VoucherDraft draft);
    // Writes or holds one lots row and returns its id.
    Result<int64_t> insert_lot(Book& book, LotRow lot);
    // Sets the ISIN of a lot written or held.
    Status set_lot_isin(Book& book, int64_t lot_id, std::string_view isin);
    // Notes a sale of part of a lot, on the date.
    void note_lot_part_sold(int64_t lot_id, Date date);
    // Records that the last unit of a lot written or held went on the date,
    // or on the latest date noted of its part sales if later (sales need
    // not come in date order). On a held lot it is set in place; a lot
    // written already is updated after the rows held with it are written
    // (at once when not deferring). Fails with the database's text.
    Status set_lot_sold_out(Book& book, int64_t lot_id, Date date);
    Status insert_lot_sale(Book& book, LotSaleRow sale);
    Status insert_pnl_event(Book& book, PnlEventRow event);
    Status insert_year_end_position(Book& book, OpenAtYearEnd position);

    // Writes every held row, vouchers before their lines, lots before the
    // sales of them, once the rows handed to the background are written;
    // holding goes on when it was on. Fails with the database's text, the
    // background's included.
    Status write(Book& book);
    // write, and from then on every row is written at once.
    Status stop_deferring(Book& book);

    // The lines of every voucher posted, by account and date.
    const AccountTotals& totals() const { return totals_; }

    // Rows held and not yet handed on.
    size_t held_rows() const;

    // Held rows beyond which the next voucher hands them all to a thread
    // that writes them while the walk goes on (the book's connection lent
    // to it); set lower by tests.
    void set_hand_on_limit(size_t rows) { hand_on_limit_ = rows; }

  private:
    struct Held;

    Status write_if_full(Book& book);

    bool deferred_ = false;
    size_t hand_on_limit_;
    AccountTotals totals_;
    std::unique_ptr<Held> held_;
    // The latest part sale of each lot sold in part, until it is sold out.
    std::unordered_map<int64_t, Date> part_sold_on_;
    // The id the last held lot took, counted on from the highest written
    // until write.
    std::optional<int64_t> last_lot_id_;
    bool hold_open_lots_ = false;
    // The lots held open (hold_open_lots), by id.
    std::map<int64_t, LotRow> open_lots_;
    // The batches handed on, and their writing.
    struct HandedOn;
    std::shared_ptr<HandedOn> handed_on_;
    LentConnection writer_;
};

// Writes one lot_sales row at once (the date as "%Y-%m-%d"). Fails with the
// database's text.
Status write_lot_sale_row(Book& book, const LotSaleRow& sale);
// Writes one year_end_positions row at once (the date as "%Y-%m-%d").
Status write_year_end_position_row(Book& book, const OpenAtYearEnd& position);

}  // namespace qm
