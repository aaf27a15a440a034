#include "brokers/fyers/fyers_ledger.h"

#include <fmt/format.h>

#include <algorithm>

#include "import/client_id_line.h"
#include "import/ledger_texts.h"
#include "money/money.h"
#include "text/csv_reader.h"
#include "text/text.h"

namespace qm {

namespace {

constexpr std::string_view CLIENT_LABEL = "Client ID,";
constexpr std::string_view HEADER_START = "Date,Transaction type";
constexpr std::string_view BYTE_ORDER_MARK = "\xEF\xBB\xBF";

bool contains(std::string_view text, std::string_view needle) {
    return text.find(needle) != std::string_view::npos;
}

Paise amount_field(std::string_view text) {
    const auto value = parse_amount(text);
    return value ? to_paise(*value) : 0;
}

}  // namespace

std::optional<std::string> find_fyers_ledger_client_id(std::string_view bytes) {
    const std::string text = lossy_utf8(bytes);
    const std::string_view all = text;
    size_t start = 0;
    while (start <= all.size()) {
        size_t end = all.find('\n', start);
        if (end == std::string_view::npos) end = all.size();
        const std::string_view line = all.substr(start, end - start);
        if (line.starts_with(CLIENT_LABEL)) return client_code_of_label_line(line);
        start = end + 1;
    }
    return std::nullopt;
}

FyersLedgerClass classify_fyers_ledger_line(std::string_view transaction_type,
                                            std::string_view narration) {
    const std::string type = to_lower_ascii(trim(transaction_type));
    const std::string text = to_lower_ascii(trim(narration));
    if (type == "opening balance") return {"Opening", ""};
    if (type == "funds withdrawn") return {"Bank Payments", "FYERS-EQ"};
    if (type == "funds added") return {"Bank Receipts", "FYERS-EQ"};
    if (is_margin_narration(text)) return {"Delivery Voucher", "FYERS-F&O"};
    if (contains(text, "executed trades")) {
        return {"Book Voucher", contains(text, "equity") ? "FYERS-EQ" : "FYERS-F&O"};
    }
    return {"Journal Entry", contains(text, "f&o") ? "FYERS-F&O" : "FYERS-EQ"};
}

Result<std::vector<BrokerLedgerRow>> parse_fyers_ledger_csv(std::string_view bytes) {
    const std::string decoded = lossy_utf8(bytes);
    std::string_view text = decoded;
    while (text.starts_with(BYTE_ORDER_MARK)) text.remove_prefix(BYTE_ORDER_MARK.size());

    // h counts the heading lines before the table's header row.
    size_t h = 0;
    size_t start = 0;
    for (;;) {
        if (text.substr(start).starts_with(HEADER_START)) break;
        const size_t nl = text.find('\n', start);
        if (nl == std::string_view::npos) return fail(std::string(FYERS_LEDGER_HEADER_ERROR));
        start = nl + 1;
        ++h;
    }

    // The heading lines stand in as empty lines (the reader counts them but
    // makes no record of them), so that every record, and every error of
    // the reader, carries its line in the file. Heading text such as a lone
    // quote can then not disturb the table.
    std::string table(h, '\n');
    table.append(text.substr(start));
    auto records = read_csv(table, {.open_quote_is_cut = true});
    if (!records) return fail(std::move(records).error());

    std::vector<BrokerLedgerRow> rows;
    const size_t header_fields = records->front().fields.size();
    // The balance, the last of the six columns, as written in the rows
    // above: a last line without its line break may have been cut inside it.
    ColumnDecimals balance_decimals;
    bool balance_filled_above = false;
    // The first record is the header row itself.
    for (size_t r = 1; r < records->size(); ++r) {
        const CsvRecord& record = (*records)[r];
        const std::vector<std::string>& f = record.fields;
        if (is_blank_record(record)) continue;
        // Short lines within the table (notes between its rows) are passed
        // over; the file's last line stopping short without a line break is
        // a download cut off.
        if (!record.terminated) {
            const bool cut =
                f.size() < std::max<size_t>(header_fields, 6) ||
                (f.size() == 6 &&
                 (trim(f[5]).empty() ? balance_filled_above
                                     : amount_looks_cut(f[5], balance_decimals.decimals())));
            if (cut) return fail(csv_incomplete_row_error(record.line));
        }
        if (f.size() < 6) continue;
        const std::string_view date_text = trim(f[0]);
        auto date = parse_date(date_text, "%d %b %Y");
        if (!date && !record.terminated) return fail(csv_incomplete_row_error(record.line));
        if (!date) return fail(fmt::format("line {}: bad date '{}'", record.line, date_text));
        // A date far outside any statement is a damaged line, named by its
        // line of the file (the store's own check counts rows).
        if (!is_statement_date(*date)) {
            return fail(fmt::format("line {}: {}", record.line, statement_date_error(*date)));
        }
        balance_decimals.note(f[5]);
        balance_filled_above = !trim(f[5]).empty();

        const FyersLedgerClass kind = classify_fyers_ledger_line(f[1], f[2]);
        BrokerLedgerRow row;
        row.date = *date;
        row.particulars = std::string(trim(f[2]));
        row.vtype = std::string(kind.vtype);
        row.cost_center = std::string(kind.cost_center);
        row.debit = amount_field(f[3]);
        row.credit = amount_field(f[4]);
        row.balance = amount_field(f[5]);
        row.is_opening = to_lower_ascii(trim(f[1])) == "opening balance";
        rows.push_back(std::move(row));
    }
    if (rows.empty()) return fail("no ledger lines found");

    // The report runs newest first; the book keeps ledgers oldest first.
    std::reverse(rows.begin(), rows.end());
    for (size_t i = 0; i < rows.size(); ++i) rows[i].line_no = static_cast<int64_t>(i + 1);
    return rows;
}

}  // namespace qm
