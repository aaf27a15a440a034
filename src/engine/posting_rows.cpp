#include "engine/posting_rows.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <span>
#include <utility>

#include "db/book.h"
#include "db/derived_inserts.h"
#include "engine/lots.h"
#include "engine/note_posting.h"

namespace qm {

namespace {

// Rows a statement: whole batches, then what is left in halving sizes, so
// that a table needs at most seven compiled inserts.
constexpr size_t BATCH = 64;
constexpr size_t SIZES = 7;  // 64, 32, ..., 1

// Held rows beyond which the next voucher writes them all.
constexpr size_t HELD_LIMIT = 1 << 13;

// Batches handed on that may wait for the writing beside the one written.
constexpr size_t MOST_WAITING = 2;

const std::string& lot_sale_head() {
    static const std::string head =
        rebuild_insert_head("lot_sales", {"lot_id", "sale_date", "qty", "gross", "charges", "stt",
                                          "cost", "cost_stt", "term", "gain", "sale_rate"});
    return head;
}

// The inserts of one table for every statement size. They say OR FAIL: a
// statement of many rows that may abort halfway has SQLite copy each page it
// is about to change to a statement journal first, so that it can take back
// the rows before the one that failed, and a batch of appended rows changes
// the same few pages the batch before it changed. Held rows are written only
// inside a rebuild, whose transaction a failure rolls back whole, so there
// is nothing to take back; a statement of one row fails the same either way.
struct MultiRowInsert {
    MultiRowInsert(std::string_view head, size_t columns) : columns(columns) {
        for (size_t k = 0; k < SIZES; ++k) sql[k] = multi_row_insert_sql(head, columns, BATCH >> k);
    }
    size_t columns;
    std::array<std::string, SIZES> sql;
};

// Writes the rows in order; bind(statement, first parameter, row, position
// in the statement) binds one row.
template <class Row, class Bind>
Status write_rows(Book& book, const MultiRowInsert& insert, std::span<const Row> rows, Bind bind) {
    size_t next = 0;
    std::optional<Statement> whole;  // of BATCH rows, taken once
    while (next < rows.size()) {
        const size_t left = rows.size() - next;
        size_t k = 0;
        while ((BATCH >> k) > left) ++k;
        const size_t count = BATCH >> k;
        std::optional<Statement> part;
        if (k > 0 || !whole) {
            auto statement = book.db.prepare_cached(insert.sql[k]);
            if (!statement) return fail(std::move(statement).error());
            (k == 0 ? whole : part).emplace(std::move(*statement));
        }
        Statement& statement = k == 0 ? *whole : *part;
        for (size_t row = 0; row < count; ++row) {
            bind(statement, static_cast<int>(row * insert.columns) + 1, rows[next + row], row);
        }
        if (auto written = statement.run(); !written) return fail(std::move(written).error());
        next += count;
    }
    return {};
}

// The highest id of the table, 0 when it has no rows.
Result<int64_t> highest_id(Book& book, std::string_view sql) {
    auto highest = book.db.query_one<std::optional<int64_t>>(sql);
    if (!highest) return fail(std::move(highest).error());
    return highest->value_or(std::nullopt).value_or(0);
}

// The ISO dates of one statement's rows, kept alive until it has run.
using DateTexts = std::array<std::string, BATCH>;

Status write_lot_sold_out(Book& book, int64_t lot_id, Date date) {
    auto updated =
        book.db.execute("UPDATE lots SET sold_out_on=?1 WHERE id=?2", iso_date(date), lot_id);
    if (!updated) return fail(std::move(updated).error());
    return {};
}

}  // namespace

Status write_lot_sale_row(Book& book, const LotSaleRow& sale) {
    static const std::string sql = multi_row_insert_sql(lot_sale_head(), 11, 1);
    auto inserted = book.db.execute(sql, sale.lot_id, iso_date(sale.sale_date), sale.qty,
                                    sale.gross, sale.charges, sale.stt, sale.cost, sale.cost_stt,
                                    sale.term, sale.gain, sale.sale_rate);
    if (!inserted) return fail(std::move(inserted).error());
    return {};
}

struct PostingRows::Held {
    struct Voucher {
        Date date;
        std::string vtype;
        std::string narration;
        std::string source;
        std::string source_ref;
    };
    struct Line {
        size_t voucher = 0;  // position in vouchers
        VoucherLineDraft line;
    };

    std::vector<Voucher> vouchers;
    std::vector<Line> lines;
    std::vector<LotRow> lots;
    std::vector<int64_t> lot_ids;  // of each of lots
    // The date each of lots lost its last unit on, none while any is left.
    std::vector<std::optional<Date>> lots_sold_out_on;
    // Where each of lots is among them, by id.
    std::unordered_map<int64_t, size_t> lot_at;
    std::vector<LotSaleRow> lot_sales;
    // Lots written before these rows whose last unit went since.
    std::vector<std::pair<int64_t, Date>> sold_out;
    std::vector<PnlEventRow> pnl_events;
    std::vector<OpenAtYearEnd> year_end_positions;

    size_t rows() const {
        return vouchers.size() + lines.size() + lots.size() + lot_sales.size() + sold_out.size() +
               pnl_events.size() + year_end_positions.size();
    }
    // Writes them all, vouchers before their lines, lots before the sales
    // of them, and empties the lists.
    Status write(Book& book) {
        if (auto done = write_vouchers(book); !done) return done;
        if (auto done = write_lots(book); !done) return done;
        if (auto done = write_lot_sales(book); !done) return done;
        if (auto done = write_sold_out(book); !done) return done;
        if (auto done = write_pnl_events(book); !done) return done;
        return write_year_end_positions(book);
    }
    void hold_lot(int64_t id, LotRow lot, std::optional<Date> sold_out_on) {
        lot_at.emplace(id, lots.size());
        lots.push_back(std::move(lot));
        lot_ids.push_back(id);
        lots_sold_out_on.push_back(sold_out_on);
    }
    // Where the lot is among lots, if it is held here.
    std::optional<size_t> place_of(int64_t id) const {
        const auto found = lot_at.find(id);
        if (found == lot_at.end()) return std::nullopt;
        return found->second;
    }
    Status write_vouchers(Book& book);
    Status write_lots(Book& book);
    Status write_lot_sales(Book& book);
    Status write_sold_out(Book& book);
    Status write_pnl_events(Book& book);
    Status write_year_end_positions(Book& book);
};

PostingRows::PostingRows() : hand_on_limit_(HELD_LIMIT), held_(std::make_unique<Held>()) {}
PostingRows::PostingRows(PostingRows&&) noexcept = default;
PostingRows& PostingRows::operator=(PostingRows&&) noexcept = default;
PostingRows::~PostingRows() { (void)writer_.wait(); }

size_t PostingRows::held_rows() const { return held_->rows(); }

Status PostingRows::post_voucher(Book& book, VoucherDraft draft) {
    if (auto noted = totals_.add(book, draft); !noted) return noted;
    if (!deferred_) {
        auto posted = qm::post_voucher(book, draft);
        if (!posted) return fail(std::move(posted).error());
        return {};
    }
    if (auto checked = check_voucher_draft(draft); !checked) return checked;
    const size_t voucher = held_->vouchers.size();
    held_->vouchers.push_back(Held::Voucher{draft.date, std::move(draft.vtype),
                                            std::move(draft.narration), std::move(draft.source),
                                            std::move(draft.source_ref)});
    for (VoucherLineDraft& line : draft.lines) {
        if (line.amount != 0) held_->lines.push_back(Held::Line{voucher, std::move(line)});
    }
    return write_if_full(book);
}

Result<int64_t> PostingRows::insert_lot(Book& book, LotRow lot) {
    if (!deferred_) {
        return qm::insert_lot(book, lot.isin, lot.symbol, lot.acquired, lot.qty, lot.cost, lot.stt,
                              lot.fmv_2018, lot.source, lot.broker);
    }
    if (!last_lot_id_) {
        auto highest = highest_id(book, "SELECT MAX(id) FROM lots");
        if (!highest) return fail(std::move(highest).error());
        last_lot_id_ = *highest;
    }
    if (*last_lot_id_ == INT64_MAX) return fail("lot ids are out of range");
    const int64_t id = ++*last_lot_id_;
    if (hold_open_lots_) {
        open_lots_.emplace(id, std::move(lot));
    } else {
        held_->hold_lot(id, std::move(lot), std::nullopt);
    }
    return id;
}

Status PostingRows::set_lot_isin(Book& book, int64_t lot_id, std::string_view isin) {
    if (const auto open = open_lots_.find(lot_id); open != open_lots_.end()) {
        open->second.isin = std::string(isin);
        return {};
    }
    if (const auto at = held_->place_of(lot_id)) {
        held_->lots[*at].isin = std::string(isin);
        return {};
    }
    // A lot written, or being written: the update waits for that.
    auto updated = book.db.execute("UPDATE lots SET isin=?1 WHERE id=?2", isin, lot_id);
    if (!updated) return fail(std::move(updated).error());
    return {};
}

void PostingRows::note_lot_part_sold(int64_t lot_id, Date date) {
    auto [it, fresh] = part_sold_on_.try_emplace(lot_id, date);
    if (!fresh && it->second < date) it->second = date;
}

Status PostingRows::set_lot_sold_out(Book& book, int64_t lot_id, Date date) {
    if (auto part = part_sold_on_.find(lot_id); part != part_sold_on_.end()) {
        date = std::max(date, part->second);
        part_sold_on_.erase(part);
    }
    // A lot held open goes with the rows held now, its last day known.
    if (auto open = open_lots_.find(lot_id); open != open_lots_.end()) {
        held_->hold_lot(lot_id, std::move(open->second), date);
        open_lots_.erase(open);
        return {};
    }
    if (const auto at = held_->place_of(lot_id)) {
        held_->lots_sold_out_on[*at] = date;
        return {};
    }
    if (!deferred_) return write_lot_sold_out(book, lot_id, date);
    // Written, or being written on the writer's thread: the update goes
    // with the rows held now, which are written after those.
    held_->sold_out.emplace_back(lot_id, date);
    return {};
}

Status PostingRows::insert_lot_sale(Book& book, LotSaleRow sale) {
    if (!deferred_) return write_lot_sale_row(book, sale);
    held_->lot_sales.push_back(std::move(sale));
    return {};
}

Status PostingRows::insert_pnl_event(Book& book, PnlEventRow event) {
    if (!deferred_) {
        return qm::insert_pnl_event(book, event.date, event.kind, event.symbol, event.qty,
                                    event.buy_value, event.sell_value, event.pnl);
    }
    held_->pnl_events.push_back(std::move(event));
    return {};
}

Status PostingRows::insert_year_end_position(Book& book, OpenAtYearEnd position) {
    if (!deferred_) return write_year_end_position_row(book, position);
    held_->year_end_positions.push_back(std::move(position));
    return {};
}

// The batches handed on and not yet written, shared by the walk and the
// thread that writes them. While that thread runs it takes the batches in
// the order handed on, and it ends once none is waiting.
struct PostingRows::HandedOn {
    std::mutex mutex;
    std::condition_variable taken;  // a batch was taken, or the writing ended
    std::deque<std::unique_ptr<Held>> waiting;
    bool writing = false;
};

Status PostingRows::write_if_full(Book& book) {
    if (held_->rows() < hand_on_limit_) return {};
    std::unique_ptr<Held> batch = std::move(held_);
    held_ = std::make_unique<Held>();
    // The lots handed on keep their ids, and nothing writes lots in
    // between: the next held lot follows them (last_lot_id_ counts on).
    if (!handed_on_) handed_on_ = std::make_shared<HandedOn>();
    HandedOn& queue = *handed_on_;
    {
        // While the writing goes on the batch joins those waiting, once
        // fewer than MOST_WAITING wait; the walk runs ahead of the writing
        // by that much at most.
        std::unique_lock lock(queue.mutex);
        queue.taken.wait(lock,
                         [&] { return !queue.writing || queue.waiting.size() < MOST_WAITING; });
        if (queue.writing) {
            queue.waiting.push_back(std::move(batch));
            return {};
        }
    }
    // The writing ended (or never began): its outcome first, then the
    // writing goes on anew with this batch.
    if (auto written = writer_.wait(); !written) return written;
    {
        const std::lock_guard lock(queue.mutex);
        queue.waiting.push_back(std::move(batch));
        queue.writing = true;
    }
    writer_ = LentConnection::start(book.db, [&book, shared = handed_on_] {
        HandedOn& handed = *shared;
        std::unique_lock lock(handed.mutex);
        while (!handed.waiting.empty()) {
            std::unique_ptr<Held> rows = std::move(handed.waiting.front());
            handed.waiting.pop_front();
            lock.unlock();
            handed.taken.notify_all();
            Status written = rows->write(book);
            // Their memory is freed here too, off the walk.
            rows.reset();
            lock.lock();
            if (!written) {
                // The rebuild fails with this; what still waits goes unwritten.
                handed.waiting.clear();
                handed.writing = false;
                lock.unlock();
                handed.taken.notify_all();
                return written;
            }
        }
        handed.writing = false;
        lock.unlock();
        handed.taken.notify_all();
        return Status{};
    });
    return {};
}

Status PostingRows::write(Book& book) {
    // The writing ends once every batch handed on is written.
    Status handed_on = writer_.wait();
    if (!handed_on) return handed_on;
    // The lots held open go too, in the order of their ids, none sold out.
    for (auto& [id, lot] : open_lots_) held_->hold_lot(id, std::move(lot), std::nullopt);
    open_lots_.clear();
    // Whoever writes next may add lots of its own: the next held lot reads
    // the highest id again.
    last_lot_id_.reset();
    return held_->write(book);
}

Status PostingRows::stop_deferring(Book& book) {
    auto written = write(book);
    deferred_ = false;
    return written;
}

Status PostingRows::Held::write_vouchers(Book& book) {
    if (vouchers.empty()) return {};
    // Each voucher gets the id SQLite would give it: one above the highest.
    auto highest = highest_id(book, "SELECT MAX(id) FROM vouchers");
    if (!highest) return fail(std::move(highest).error());
    if (*highest > INT64_MAX - static_cast<int64_t>(vouchers.size())) {
        return fail("voucher ids are out of range");
    }
    const int64_t first_id = *highest + 1;

    static const MultiRowInsert voucher_insert(
        rebuild_insert_head("vouchers",
                            {"id", "date", "vtype", "narration", "source", "source_ref"}),
        6);
    DateTexts dates;
    auto vouchers_written = write_rows<Voucher>(
        book, voucher_insert, vouchers,
        [&](Statement& statement, int first, const Voucher& voucher, size_t row) {
            dates[row] = iso_date(voucher.date);
            const int64_t id = first_id + (&voucher - vouchers.data());
            statement.bind(first, id)
                .bind(first + 1, TextRef{dates[row]})
                .bind(first + 2, TextRef{voucher.vtype})
                .bind(first + 3, TextRef{voucher.narration})
                .bind(first + 4, TextRef{voucher.source})
                .bind(first + 5, TextRef{voucher.source_ref});
        });
    if (!vouchers_written) return vouchers_written;

    static const MultiRowInsert line_insert(
        rebuild_insert_head("voucher_lines",
                            {"voucher_id", "account_id", "amount", "segment", "memo"}),
        5);
    auto lines_written = write_rows<Line>(
        book, line_insert, lines, [&](Statement& statement, int first, const Line& held, size_t) {
            statement.bind(first, first_id + static_cast<int64_t>(held.voucher))
                .bind(first + 1, held.line.account_id)
                .bind(first + 2, held.line.amount)
                .bind(first + 3, TextRef{held.line.segment})
                .bind(first + 4, TextRef{held.line.memo});
        });
    if (!lines_written) return lines_written;
    vouchers.clear();
    lines.clear();
    return {};
}

Status PostingRows::Held::write_lots(Book& book) {
    if (lots.empty()) return {};
    static const MultiRowInsert lot_insert(
        rebuild_insert_head("lots", {"id", "isin", "symbol", "acq_date", "qty", "cost", "stt",
                                     "fmv_2018", "source", "broker", "sold_out_on"}),
        11);
    DateTexts dates;
    DateTexts sold_out_dates;
    auto written =
        write_rows<LotRow>(book, lot_insert, lots,
                           [&](Statement& statement, int first, const LotRow& lot, size_t row) {
                               dates[row] = iso_date(lot.acquired);
                               const size_t at = static_cast<size_t>(&lot - lots.data());
                               statement.bind(first, lot_ids[at])
                                   .bind(first + 1, TextRef{lot.isin})
                                   .bind(first + 2, TextRef{lot.symbol})
                                   .bind(first + 3, TextRef{dates[row]})
                                   .bind(first + 4, lot.qty)
                                   .bind(first + 5, lot.cost)
                                   .bind(first + 6, lot.stt)
                                   .bind(first + 7, TextRef{lot.fmv_2018})
                                   .bind(first + 8, TextRef{lot.source})
                                   .bind(first + 9, TextRef{lot.broker});
                               const std::optional<Date>& sold_out = lots_sold_out_on[at];
                               if (sold_out) {
                                   sold_out_dates[row] = iso_date(*sold_out);
                                   statement.bind(first + 10, TextRef{sold_out_dates[row]});
                               } else {
                                   statement.bind(first + 10, nullptr);
                               }
                           });
    if (!written) return written;
    lots.clear();
    lot_ids.clear();
    lots_sold_out_on.clear();
    lot_at.clear();
    return {};
}

Status PostingRows::Held::write_lot_sales(Book& book) {
    static const MultiRowInsert sale_insert(lot_sale_head(), 11);
    DateTexts dates;
    auto written = write_rows<LotSaleRow>(
        book, sale_insert, lot_sales,
        [&](Statement& statement, int first, const LotSaleRow& sale, size_t row) {
            dates[row] = iso_date(sale.sale_date);
            statement.bind(first, sale.lot_id)
                .bind(first + 1, TextRef{dates[row]})
                .bind(first + 2, sale.qty)
                .bind(first + 3, sale.gross)
                .bind(first + 4, sale.charges)
                .bind(first + 5, sale.stt)
                .bind(first + 6, sale.cost)
                .bind(first + 7, sale.cost_stt)
                .bind(first + 8, TextRef{sale.term})
                .bind(first + 9, sale.gain)
                .bind(first + 10, TextRef{sale.sale_rate});
        });
    if (!written) return written;
    lot_sales.clear();
    return {};
}

Status PostingRows::Held::write_year_end_positions(Book& book) {
    // A few rows at each year end, one statement each, in the order made.
    for (const OpenAtYearEnd& position : year_end_positions) {
        if (auto done = write_year_end_position_row(book, position); !done) return done;
    }
    year_end_positions.clear();
    return {};
}

Status PostingRows::Held::write_sold_out(Book& book) {
    for (const auto& [lot_id, date] : sold_out) {
        if (auto written = write_lot_sold_out(book, lot_id, date); !written) return written;
    }
    sold_out.clear();
    return {};
}

Status PostingRows::Held::write_pnl_events(Book& book) {
    static const MultiRowInsert event_insert(
        rebuild_insert_head("pnl_events",
                            {"date", "kind", "symbol", "qty", "buy_value", "sell_value", "pnl"}),
        7);
    DateTexts dates;
    auto written = write_rows<PnlEventRow>(
        book, event_insert, pnl_events,
        [&](Statement& statement, int first, const PnlEventRow& event, size_t row) {
            dates[row] = iso_date(event.date);
            statement.bind(first, TextRef{dates[row]})
                .bind(first + 1, TextRef{event.kind})
                .bind(first + 2, TextRef{event.symbol})
                .bind(first + 3, event.qty)
                .bind(first + 4, event.buy_value)
                .bind(first + 5, event.sell_value)
                .bind(first + 6, event.pnl);
        });
    if (!written) return written;
    pnl_events.clear();
    return {};
}

Status write_year_end_position_row(Book& book, const OpenAtYearEnd& position) {
    auto st = book.db.prepare_cached(
        "INSERT OR REPLACE INTO year_end_positions(date,broker_account_id,segment,symbol,expiry,"
        "qty,carry,kind) VALUES(?1,?2,?3,?4,?5,?6,?7,?8)");
    if (!st) return fail(std::move(st).error());
    st->bind_all(iso_date(position.date), position.broker_account_id, position.segment,
                 position.symbol, position.expiry, position.qty, position.carry, position.kind);
    return st->run();
}

}  // namespace qm
