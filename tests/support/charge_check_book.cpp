/*
 * Writes tb_notes rows straight into a book, one by one or as a generated year. The generator
 * derives every value from the row's index, so the same count gives the same rows each time, and
 * it sends them through add_tb_note inside one transaction.
 */
#include "support/charge_check_book.h"

#include <fmt/format.h>

#include <stdexcept>

#include "db/accounts.h"
#include "db/book.h"

namespace qm::test {

void add_tb_note(Book& book, const TbNoteRow& row) {
    // ledger_date is the trade date when a ledger figure exists and NULL otherwise, so the two
    // ledger columns are filled or empty together.
    auto done = book.db.execute(
        "INSERT INTO tb_notes(broker_account_id, trade_date, segment, trades, net, charges, "
        "ledger_date, ledger_net, corrected, taken) VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10)",
        row.broker_account_id, row.trade_date, row.segment, row.trades, row.net, row.charges,
        row.ledger_net ? std::optional<std::string>(row.trade_date) : std::nullopt, row.ledger_net,
        row.corrected ? 1 : 0, row.taken);
    if (!done) throw std::runtime_error("tb_notes: " + done.error());
}

void fill_charge_check_year(Book& book, Date year_start, int count) {
    auto tx = book.db.begin();
    if (!tx) throw std::runtime_error(tx.error());
    constexpr int DAYS = 365;
    constexpr int SEGMENTS = 2;
    std::vector<int64_t> accounts;
    for (int i = 0; i < count; ++i) {
        const int day = i % DAYS;
        // A slot is one pass through the days. Row 800 has day 70 and slot 2, hence account 1
        // (C0001) and segment CASH.
        const size_t slot = static_cast<size_t>(i / DAYS);
        const size_t account = slot / SEGMENTS;
        while (accounts.size() <= account) {
            auto ids = find_or_create_broker_account(book, "ZERODHA",
                                                     fmt::format("C{:04}", accounts.size()));
            if (!ids) throw std::runtime_error(ids.error());
            accounts.push_back(ids->broker_account_id);
        }
        TbNoteRow row;
        row.broker_account_id = accounts[account];
        row.trade_date = iso_date(add_days(year_start, day));
        row.segment = slot % SEGMENTS == 0 ? "CASH" : "FNO";
        row.trades = 1 + i % 9;
        row.net = (i % 2 == 0 ? -1 : 1) * (100000 + 137 * static_cast<Paise>(i));
        // Amounts are in paise: row 11 differs from net by 2500, row 5 by 2, and row 7 has no
        // ledger figure.
        if (i % 7 != 0) row.ledger_net = row.net + (i % 11 == 0 ? 2500 : i % 3);
        if (i % 13 == 0 && row.ledger_net) {
            row.taken = *row.ledger_net - row.net;
        }
        add_tb_note(book, row);
    }
    if (auto committed = commit_book_transaction(std::move(*tx)); !committed)
        throw std::runtime_error(committed.error());
}

}  // namespace qm::test
