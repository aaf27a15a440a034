#include "import/funds_ledger.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <span>

#include "db/accounts.h"
#include "db/book.h"
#include "text/csv_reader.h"
#include "import/file_name.h"
#include "text/text.h"

namespace qm {

namespace {

// Column indexes of a Zerodha ledger header, in the order of kLedgerColumns.
constexpr std::array<std::string_view, 7> kLedgerColumns = {
    "particulars", "posting_date", "cost_center", "voucher_type", "debit", "credit", "net_balance"};
enum LedgerColumn {
    kParticulars,
    kPostingDate,
    kCostCenter,
    kVoucherType,
    kDebit,
    kCredit,
    kBalance
};
using LedgerColumns = std::array<size_t, kLedgerColumns.size()>;

std::optional<LedgerColumns> find_ledger_columns(std::span<const std::string_view> header) {
    LedgerColumns columns{};
    for (size_t c = 0; c < kLedgerColumns.size(); ++c) {
        auto it = std::find_if(header.begin(), header.end(), [&](std::string_view cell) {
            return iequals_ascii(trim(cell), kLedgerColumns[c]);
        });
        if (it == header.end()) return std::nullopt;
        columns[c] = static_cast<size_t>(it - header.begin());
    }
    return columns;
}

constexpr CsvReadOptions kLedgerCsv{.strip_bom = true, .require_utf8 = false};

std::string_view field(const CsvRecordView& record, size_t index) {
    return index < record.fields.size() ? record.fields[index] : std::string_view();
}

// A blank cell, or a lone "-" (a spreadsheet's nil), is no money; anything
// else must read as an amount, since a garbled figure stored as zero would
// throw the ledger's balance off without a word.
// A plain figure ("-1234.5", "0.00": an optional minus, up to 15 digits,
// up to 2 decimals) in paise, as parse_amount and to_paise give it; none for
// anything else, which goes the general way.
std::optional<Paise> plain_paise(std::string_view text) {
    const bool negative = text.starts_with('-');
    if (negative) text.remove_prefix(1);
    const size_t point = text.find('.');
    const std::string_view whole = text.substr(0, point);
    const std::string_view cents =
        point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
    if (whole.empty() || whole.size() > 15 || !is_ascii_digits(whole)) return std::nullopt;
    if (point != std::string_view::npos &&
        (cents.empty() || cents.size() > 2 || !is_ascii_digits(cents))) {
        return std::nullopt;
    }
    Paise paise = 0;
    for (char c : whole) paise = paise * 10 + (c - '0');
    paise *= 100;
    if (cents.size() >= 1) paise += (cents[0] - '0') * 10;
    if (cents.size() == 2) paise += cents[1] - '0';
    return negative ? -paise : paise;
}

Result<Paise> ledger_amount(const CsvRecordView& record, size_t index) {
    const std::string_view text = trim(field(record, index));
    if (text.empty() || text == "-") return Paise{0};
    if (const auto paise = plain_paise(text)) return *paise;
    const auto amount = parse_amount(text);
    if (!amount) return fail(fmt::format("line {}: bad amount {}", record.line, text));
    return to_paise(*amount);
}

bool is_ascii_alnum(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_zerodha_client_code_word(std::string_view w) {
    return w.size() == 6 && is_upper(w[0]) && is_upper(w[1]) &&
           (is_upper(w[2]) || is_digit(w[2])) && is_digit(w[3]) && is_digit(w[4]) && is_digit(w[5]);
}

constexpr std::string_view kSettlementMarker = "settlement number:";
constexpr std::string_view kCommoditySuffix = "-COM";

// The Zerodha account whose contract notes carry most of the ledger's
// settlement numbers; none when no number is found on any note.
Result<std::optional<std::string>> client_code_from_settlements(
    Book& book, const std::vector<BrokerLedgerRow>& rows) {
    const std::vector<std::string> numbers = collect_settlement_numbers(rows);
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
            query->reset();
        }
        if (hits > best_hits) {
            best_hits = hits;
            best = account.client_code;
        }
    }
    return best;
}

bool all_cost_centres_commodity(const std::vector<BrokerLedgerRow>& rows) {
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

Result<std::vector<BrokerLedgerRow>> parse_zerodha_ledger_csv(std::string_view bytes) {
    // The records are read one at a time, so that no table of the whole
    // file is kept beside the rows.
    std::optional<LedgerColumns> columns;
    std::vector<BrokerLedgerRow> rows;
    auto read = for_each_csv_record(
        bytes, kLedgerCsv, [&](size_t n, const CsvRecordView& record) -> Status {
            if (n == 0) {
                if (!record.valid_utf8) return fail(csv_utf8_error(record));
                columns = find_ledger_columns(record.fields);
                if (!columns) return fail(std::string(ZERODHA_LEDGER_COLUMNS_ERROR));
                rows.reserve(static_cast<size_t>(std::count(bytes.begin(), bytes.end(), '\n')));
                return {};
            }
            const LedgerColumns& col = *columns;
            if (!record.valid_utf8) return fail(csv_utf8_error(record));
            if (is_blank_record(record)) return {};
            BrokerLedgerRow row;
            row.particulars = std::string(trim(field(record, col[kParticulars])));
            row.cost_center = std::string(trim(field(record, col[kCostCenter])));
            row.vtype = std::string(trim(field(record, col[kVoucherType])));

            const std::string_view date_text = trim(field(record, col[kPostingDate]));
            if (!date_text.empty()) {
                auto date = parse_date(date_text, "%Y-%m-%d");
                if (!date) date = parse_date(date_text, "%d-%m-%Y");
                if (!date) return fail(fmt::format("line {}: bad date {}", record.line, date_text));
                row.date = *date;
            }
            row.is_opening = iequals_ascii(row.particulars, "Opening Balance");
            row.is_closing = iequals_ascii(row.particulars, "Closing Balance");

            auto debit = ledger_amount(record, col[kDebit]);
            if (!debit) return fail(debit.error());
            auto credit = ledger_amount(record, col[kCredit]);
            if (!credit) return fail(credit.error());
            auto balance = ledger_amount(record, col[kBalance]);
            if (!balance) return fail(balance.error());
            row.debit = *debit;
            row.credit = *credit;
            row.balance = *balance;
            row.line_no = static_cast<int64_t>(n);
            rows.push_back(std::move(row));
            return {};
        });
    if (!read) return fail(std::move(read).error());
    if (!columns) return fail(std::string(ZERODHA_LEDGER_COLUMNS_ERROR));
    return rows;
}

bool has_zerodha_ledger_header(std::string_view bytes) {
    const std::string_view first_line = bytes.substr(0, bytes.find_first_of("\r\n"));
    auto records = read_csv_table(first_line, kLedgerCsv);
    return records && !records->empty() && find_ledger_columns((*records)[0].fields);
}

std::optional<std::string> most_frequent_client_code(const std::map<std::string, int64_t>& counts) {
    std::optional<std::string> best;
    int64_t best_count = 0;
    // The map is sorted, so ">=" lets the later of equal counts win.
    for (const auto& [code, count] : counts) {
        if (!best || count >= best_count) {
            best = code;
            best_count = count;
        }
    }
    return best;
}

std::map<std::string, int64_t> client_code_words(const std::vector<BrokerLedgerRow>& rows) {
    std::map<std::string, int64_t> counts;
    for (const BrokerLedgerRow& row : rows) {
        const std::string_view text = row.particulars;
        size_t i = 0;
        while (i < text.size()) {
            while (i < text.size() && !is_ascii_alnum(text[i])) ++i;
            const size_t start = i;
            while (i < text.size() && is_ascii_alnum(text[i])) ++i;
            const std::string_view word = text.substr(start, i - start);
            if (is_zerodha_client_code_word(word)) ++counts[std::string(word)];
        }
    }
    return counts;
}

std::optional<std::string> next_settlement_number(const std::vector<BrokerLedgerRow>& rows,
                                                  size_t& pos) {
    while (pos < rows.size()) {
        const std::string_view text = rows[pos++].particulars;
        const size_t at = text.find(kSettlementMarker);
        if (at == std::string_view::npos) continue;
        const std::string_view number = trim(text.substr(at + kSettlementMarker.size()));
        if (!number.empty()) return std::string(number);
    }
    return std::nullopt;
}

std::vector<std::string> collect_settlement_numbers(const std::vector<BrokerLedgerRow>& rows) {
    std::vector<std::string> numbers;
    size_t pos = 0;
    while (auto number = next_settlement_number(rows, pos)) numbers.push_back(std::move(*number));
    return numbers;
}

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
    // Created outside the rows' transaction: the account stays even when the
    // rows then fail.
    auto account = find_or_create_broker_account(book, broker, client);
    if (!account) return fail(account.error());
    const int64_t account_id = account->broker_account_id;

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
    auto insert = book.db.prepare_cached(
        "INSERT OR IGNORE INTO "
        "broker_ledger(broker_account_id,line_no,date,particulars,cost_center,"
        "vtype,debit,credit,balance,is_opening,source_file,period_from)\n"
        "VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12)");
    if (!insert) return fail(insert.error());
    for (const BrokerLedgerRow& row : rows) {
        std::optional<Date> date = row.date;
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
