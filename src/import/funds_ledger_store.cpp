/*
 * Settles which broker account a ledger's rows belong to and writes them to the book in one
 * transaction. For a Zerodha ledger the client code is looked for in the file name, the
 * narrations, the contract notes and the list of accounts, each source being asked only when the
 * ones before it gave nothing. The code found then goes to the general store step, which other
 * brokers' ledgers can enter directly with a code of their own. That step checks the dates, finds
 * or creates the account, and only then inserts.
 */
#include "import/funds_ledger_store.h"

#include <fmt/format.h>

#include "db/accounts.h"
#include "db/book.h"
#include "import/file_name.h"
#include "text/text.h"

namespace qm {

namespace {

constexpr std::string_view kCommoditySuffix = "-COM";

// The Zerodha account whose contract notes carry most of the ledger's
// settlement numbers; none when no number is found on any note.
Result<std::optional<std::string>> client_code_from_settlements(
    Book& book, const std::vector<BrokerLedgerRow>& rows) {
    // Repeats are kept here, so a settlement number named by three rows weighs three hits for an
    // account that has it.
    const std::vector<std::string> numbers = collect_settlement_numbers(rows);
    // LIMIT 1 makes this a yes or no question: several notes with the same settlement number still
    // give one hit.
    auto query = book.db.prepare(
        "SELECT 1 FROM contract_notes c JOIN broker_accounts ba ON ba.id=c.broker_account_id\n"
        "WHERE ba.broker=?1 AND ba.client_code=?2 AND c.settlement_no=?3 LIMIT 1");
    if (!query) return fail(query.error());
    auto accounts = list_broker_accounts(book);
    if (!accounts) return fail(accounts.error());

    std::optional<std::string> best;
    int64_t best_hits = 0;
    for (const BrokerAccountRow& account : *accounts) {
        if (account.broker != "ZERODHA") continue;
        int64_t hits = 0;
        for (const std::string& number : numbers) {
            query->bind_all(account.broker, account.client_code, number);
            // A query that fails counts as no hit.
            if (query->step()) ++hits;
            // The one prepared statement serves every pair of account and number, so it is reset
            // before the next values are bound.
            query->reset();
        }
        // Strictly greater, so an account without hits is never chosen, and of two accounts with
        // equal hits the one listed first stays.
        if (hits > best_hits) {
            best_hits = hits;
            best = account.client_code;
        }
    }
    return best;
}

bool all_cost_centres_commodity(const std::vector<BrokerLedgerRow>& rows) {
    // Stays false when every cost centre is blank, so a ledger that names none is not taken for a
    // commodity one.
    bool any = false;
    for (const BrokerLedgerRow& row : rows) {
        const std::string_view centre = trim(row.cost_center);
        if (centre.empty()) continue;
        any = true;
        if (!ends_with_ignore_case(centre, "ZCOM")) return false;
    }
    return any;
}

}  // namespace

Result<std::optional<std::string>> sole_broker_client_code(Book& book, std::string_view broker) {
    auto accounts = list_broker_accounts(book);
    if (!accounts) return fail(accounts.error());
    std::optional<std::string> sole;
    int found = 0;
    for (const BrokerAccountRow& account : *accounts) {
        if (account.broker != broker || account.client_code.ends_with(kCommoditySuffix)) continue;
        ++found;
        sole = account.client_code;
    }
    // With several matching accounts, sole holds merely the last one seen; the count keeps it from
    // being returned as the answer.
    if (found != 1) return std::optional<std::string>();
    return sole;
}

Result<std::string> zerodha_ledger_client_code(Book& book, std::string_view path,
                                               const std::vector<BrokerLedgerRow>& rows) {
    std::optional<std::string> code = client_code_from_file_name(path);
    if (!code) code = most_frequent_client_code(client_code_words(rows));
    if (!code) {
        auto settled = client_code_from_settlements(book, rows);
        if (!settled) return fail(settled.error());
        code = std::move(*settled);
    }
    if (!code) {
        auto sole = sole_broker_client_code(book, "ZERODHA");
        if (!sole) return fail(sole.error());
        code = std::move(*sole);
    }
    if (!code) {
        return fail(
            "could not tell which Zerodha client this ledger belongs to; add the client code to "
            "the file name (e.g. ledger-AB1234.csv) and import again");
    }
    // A code from the file name never brings the suffix along, because the stem is split at '-':
    // ledger-AB1234-COM.csv yields AB1234, and the cost centres alone decide whether it becomes
    // AB1234-COM. A code found through settlement numbers is an account's own and may already end
    // in the suffix, hence the second test.
    if (all_cost_centres_commodity(rows) && !code->ends_with(kCommoditySuffix)) {
        *code += kCommoditySuffix;
    }
    return *code;
}

Result<ImportOutcome> store_broker_ledger(Book& book, std::string_view broker,
                                          std::string_view client_code,
                                          const std::vector<BrokerLedgerRow>& rows,
                                          std::string_view source_file) {
    const std::string client(trim(client_code));
    if (client.empty()) return fail("could not find the broker client code for this ledger");
    // Checked before anything is written: a damaged date would otherwise
    // stand in the book and open thousands of financial years.
    for (const BrokerLedgerRow& row : rows) {
        if (row.date && !is_statement_date(*row.date)) {
            return fail(fmt::format("line {}: {}", row.line_no, statement_date_error(*row.date)));
        }
    }
    // Created outside the rows' transaction: the account stays even when the
    // rows then fail.
    auto account = find_or_create_broker_account(book, broker, client);
    if (!account) return fail(account.error());
    const int64_t account_id = account->broker_account_id;

    // Earliest and latest are found by comparison, so the rows need not be in date order: 5, 2 and
    // 9 April give 2 and 9 April. Both stay empty when no row has a date.
    std::optional<Date> first;
    std::optional<Date> last;
    for (const BrokerLedgerRow& row : rows) {
        if (!row.date) continue;
        if (!first || *row.date < *first) first = row.date;
        if (!last || *row.date > *last) last = row.date;
    }
    const std::optional<std::string> period_from =
        first ? std::optional<std::string>(iso_date(*first)) : std::nullopt;

    ImportOutcome outcome;
    outcome.kind = IMPORT_KIND_FUNDS_LEDGER;
    outcome.accounts.push_back(fmt::format("{} {}", broker, client));

    auto tx = book.db.begin();
    if (!tx) return fail(tx.error());
    // OR IGNORE passes over a row that breaks a uniqueness rule instead of failing the statement,
    // which is what lets the same ledger be imported twice.
    auto insert = book.db.prepare_cached(
        "INSERT OR IGNORE INTO "
        "broker_ledger(broker_account_id,line_no,date,particulars,cost_center,"
        "vtype,debit,credit,balance,is_opening,source_file,period_from)\n"
        "VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12)");
    if (!insert) return fail(insert.error());
    for (const BrokerLedgerRow& row : rows) {
        std::optional<Date> date = row.date;
        // Stored in the is_opening column, which holds three values: 0 for an ordinary row, 1 for
        // an opening line, 2 for a closing one. The last two have their own date replaced by the
        // ledger's first or last.
        int flag = 0;
        if (row.is_opening) {
            date = first;
            flag = 1;
        } else if (row.is_closing) {
            date = last;
            flag = 2;
        }
        const std::optional<std::string> date_text =
            date ? std::optional<std::string>(iso_date(*date)) : std::nullopt;
        // The rows, the source's name and the dates outlive the step.
        insert->bind_all(account_id, row.line_no, text_ref(date_text), TextRef(row.particulars),
                         TextRef(row.cost_center), TextRef(row.vtype), row.debit, row.credit,
                         row.balance, flag, TextRef(source_file), text_ref(period_from));
        if (auto done = insert->run(); !done) return fail(done.error());
        // An ignored insert changes no row, so the change count tells a new row from one already
        // held. It has to be read before another statement runs.
        if (book.db.changes() > 0) {
            ++outcome.added;
        } else {
            ++outcome.skipped;
        }
    }
    if (auto committed = tx->commit(); !committed) return fail(committed.error());
    if (first && last) outcome.period = DatePeriod{*first, *last};
    return outcome;
}

Result<ImportOutcome> store_zerodha_ledger(Book& book, std::string_view path,
                                           const std::vector<BrokerLedgerRow>& rows) {
    auto client = zerodha_ledger_client_code(book, path, rows);
    if (!client) return fail(client.error());
    return store_broker_ledger(book, "ZERODHA", *client, rows, file_name_text(path));
}

}  // namespace qm
