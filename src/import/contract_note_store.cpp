/*
 * Writes a file's parsed contract notes to the book, note by note, inside a single transaction.
 * For each note it settles the account, checks whether the number is already held there, then
 * inserts the note row, whose row id ties the charges and trades to it. The first failed statement
 * ends the run, and the counts and messages gathered so far are dropped with it. The period is
 * worked out after the commit, from the parsed notes alone.
 */
#include "import/contract_note_store.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <string>

#include "db/accounts.h"
#include "db/book.h"
#include "text/text.h"

namespace qm {

namespace {

Status store_charges(Book& book, int64_t cn_id, const ParsedContractNote& note) {
    for (const ContractNoteCharge& charge : note.charges) {
        auto done = book.db.execute(
            "INSERT INTO cn_charges(cn_id,segment,ctype,amount) VALUES(?1,?2,?3,?4)", cn_id,
            segment_code(charge.segment), charge_head_name(charge.head), charge.amount);
        if (!done) return fail(done.error());
    }
    return {};
}

// A trade without an expiry passes an empty optional, not an empty string, so the two stay
// distinct. Brokerage and rate are bound as text from to_string, and the side character becomes a
// one-letter string.
Status store_trades(Book& book, int64_t cn_id, const ParsedContractNote& note) {
    for (const ContractNoteTrade& trade : note.trades) {
        const std::optional<std::string> expiry =
            trade.expiry ? std::optional<std::string>(iso_date(*trade.expiry)) : std::nullopt;
        auto done = book.db.execute(
            "INSERT INTO trades(cn_id,segment,order_no,trade_no,trade_time,symbol,isin,expiry,side,"
            "exchange,qty,brokerage,rate,net_total)\n"
            "VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14)",
            cn_id, segment_code(trade.segment), trade.order_no, trade.trade_no, trade.trade_time,
            trade.symbol, trade.isin, expiry, std::string(1, trade.side), trade.exchange, trade.qty,
            trade.brokerage.to_string(), trade.rate.to_string(), trade.net_total);
        if (!done) return fail(done.error());
    }
    return {};
}

}  // namespace

Result<ImportOutcome> store_contract_notes(Book& book, std::string_view broker,
                                           const std::vector<ParsedContractNote>& notes,
                                           std::string_view source_file) {
    ImportOutcome outcome;
    outcome.kind = IMPORT_KIND_CONTRACT_NOTES;

    // Begun before the account lookup, because that can create an account, which must not outlast
    // a failed import.
    auto tx = book.db.begin();
    if (!tx) return fail(tx.error());
    for (const ParsedContractNote& note : notes) {
        // Broker client codes are upper case; a code read in another case
        // (from a file name, say) must land in the same account.
        const std::string client =
            note.client_code.empty() ? "UNKNOWN" : to_upper_ascii(note.client_code);
        std::string account_text = fmt::format("{} {}", broker, client);
        // Keeps the accounts in first-seen order without repeats. This comes before the duplicate
        // check, so an account whose notes are all skipped is still reported.
        if (std::find(outcome.accounts.begin(), outcome.accounts.end(), account_text) ==
            outcome.accounts.end()) {
            outcome.accounts.push_back(std::move(account_text));
        }
        auto account = find_or_create_broker_account(book, broker, client);
        if (!account) return fail(account.error());
        const int64_t account_id = account->broker_account_id;

        // Counted inside the transaction, so an earlier note of this same
        // file with the number is seen too.
        auto held = book.db.query_one<int64_t>(
            "SELECT COUNT(*) FROM contract_notes WHERE broker_account_id=?1 AND cn_no=?2",
            account_id, note.cn_no);
        if (!held) return fail(held.error());
        // A held number is no failure: importing a file of 3 differently numbered notes twice
        // gives 3 added, then 0 added and 3 skipped.
        if (held->value_or(0) > 0) {
            ++outcome.skipped;
            continue;
        }

        const std::string trade_date = iso_date(note.trade_date);
        auto inserted = book.db.execute(
            "INSERT INTO contract_notes(broker_account_id,cn_no,trade_date,settlement_no,"
            "source_file) VALUES(?1,?2,?3,?4,?5)",
            account_id, note.cn_no, trade_date, note.settlement_no, source_file);
        if (!inserted) return fail(inserted.error());
        // Must be read before the charges and trades go in, since their inserts change the last
        // row id.
        const int64_t cn_id = book.db.last_insert_rowid();

        if (auto done = store_charges(book, cn_id, note); !done) return fail(done.error());
        if (auto done = store_trades(book, cn_id, note); !done) return fail(done.error());
        for (const std::string& warning : note.warnings) {
            outcome.messages.push_back(fmt::format("{} ({}): {}", note.cn_no, trade_date, warning));
        }
        ++outcome.added;
    }
    if (auto committed = tx->commit(); !committed) return fail(committed.error());

    // Starts from the first note and widens both ways: dates of 3, 1 and 7 May give 3 to 3, then 1
    // to 3, then 1 to 7. Without notes the period stays unset.
    for (const ParsedContractNote& note : notes) {
        if (!outcome.period) {
            outcome.period = DatePeriod{note.trade_date, note.trade_date};
            continue;
        }
        outcome.period->first = std::min(outcome.period->first, note.trade_date);
        outcome.period->second = std::max(outcome.period->second, note.trade_date);
    }
    return outcome;
}

}  // namespace qm
