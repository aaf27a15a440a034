#include "import/funds_ledger.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <span>

#include "text/csv_reader.h"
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

constexpr CsvReadOptions kLedgerCsv{
    .strip_bom = true, .require_utf8 = false, .open_quote_is_cut = true};

// A posting date as the broker writes it in full: "2024-06-02" or
// "02-06-2024", never with a digit missing.
bool is_full_date_text(std::string_view text) {
    if (text.size() != 10) return false;
    const bool iso = text[4] == '-' && text[7] == '-';
    const bool dmy = text[2] == '-' && text[5] == '-';
    return iso || dmy;
}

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

// The row of one data record (the n-th record of the file, the header being
// the 0th), or its first bad cell's message.
Result<BrokerLedgerRow> read_ledger_row(const CsvRecordView& record, const LedgerColumns& col,
                                        size_t n);

}  // namespace

Result<std::vector<BrokerLedgerRow>> parse_zerodha_ledger_csv(std::string_view bytes) {
    // The records are read one at a time, so that no table of the whole
    // file is kept beside the rows.
    std::optional<LedgerColumns> columns;
    std::vector<BrokerLedgerRow> rows;
    size_t header_fields = 0;
    // What the last column looked like in the rows above: a last line left
    // without its line break is held to it (see last_field_cut).
    ColumnDecimals last_decimals;
    bool last_filled_above = false;
    auto last_field_cut = [&](const CsvRecordView& record) {
        const size_t last = header_fields - 1;
        const std::string_view text = trim(field(record, last));
        if (text.empty()) return last_filled_above;
        const LedgerColumns& col = *columns;
        if (last == col[kPostingDate]) return !is_full_date_text(text);
        if (last == col[kDebit] || last == col[kCredit] || last == col[kBalance]) {
            return amount_looks_cut(text, last_decimals.decimals());
        }
        return false;
    };
    auto read = for_each_csv_record(
        bytes, kLedgerCsv, [&](size_t n, const CsvRecordView& record) -> Status {
            if (n == 0) {
                if (!record.valid_utf8) return fail(csv_utf8_error(record));
                columns = find_ledger_columns(record.fields);
                if (!columns) return fail(std::string(ZERODHA_LEDGER_COLUMNS_ERROR));
                header_fields = record.fields.size();
                rows.reserve(static_cast<size_t>(std::count(bytes.begin(), bytes.end(), '\n')));
                return {};
            }
            if (!record.valid_utf8) return fail(csv_utf8_error(record));
            if (is_blank_record(record)) return {};
            // A last line without its line break that stops short of the
            // header, or whose last field is not whole, is a download cut
            // off: its missing cells would otherwise be stored as blanks and
            // zeros. A short row ended by its line break is the broker's own
            // (a closing line may stop after its date) and reads as blanks.
            if (!record.terminated &&
                (is_short_record(record, header_fields) || last_field_cut(record))) {
                return fail(csv_incomplete_row_error(record.line));
            }
            auto row = read_ledger_row(record, *columns, n);
            if (!row) {
                if (!record.terminated) return fail(csv_incomplete_row_error(record.line));
                return fail(std::move(row).error());
            }
            const std::string_view last_text = trim(field(record, header_fields - 1));
            last_filled_above = !last_text.empty();
            last_decimals.note(last_text);
            rows.push_back(std::move(*row));
            return {};
        });
    if (!read) return fail(std::move(read).error());
    if (!columns) return fail(std::string(ZERODHA_LEDGER_COLUMNS_ERROR));
    return rows;
}

namespace {

Result<BrokerLedgerRow> read_ledger_row(const CsvRecordView& record, const LedgerColumns& col,
                                        size_t n) {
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
    return row;
}

}  // namespace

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

}  // namespace qm
