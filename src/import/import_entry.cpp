// Sections:
//   1. Readers by kind of file — one function per branch of the dispatch
//   2. import_broker_file — recognition order and dispatch
//   3. Financial years of an imported period
#include "import/import_entry.h"

#include <fmt/format.h>

#include <algorithm>

#include "brokers/angelone/angel_one_ledger.h"
#include "brokers/angelone/angel_one_report.h"
#include "brokers/dhan/dhan.h"
#include "brokers/fyers/fyers_ledger.h"
#include "db/book.h"
#include "db/book_settings.h"
#include "import/contract_note_pdf.h"
#include "import/contract_note_store.h"
#include "import/file_name.h"
#include "import/funds_ledger.h"
#include "import/funds_ledger_store.h"
#include "import/recognition.h"
#include "import/trade_book_import.h"
#include "money/pan.h"

namespace qm {

namespace {

// ---------------------------------------------------------------------------
// 1. Readers by kind of file
// ---------------------------------------------------------------------------

// Every ledger branch ends in store_broker_ledger with file_name_text(path).
// Dhan: broker DHAN, the client code the report's envelope gives.
Result<ImportOutcome> import_dhan_ledger(Book& book, std::string_view path,
                                         std::string_view bytes) {
    auto report = parse_dhan_report(bytes);
    if (!report) return fail(std::move(report).error());
    auto rows = dhan_ledger_rows(*report);
    if (!rows) return fail(std::move(rows).error());
    return store_broker_ledger(book, "DHAN", report->client_id, *rows, file_name_text(path));
}

// Angel One: broker ANGELONE, the client code of the workbook's header.
Result<ImportOutcome> import_angel_one_ledger(Book& book, std::string_view path,
                                              std::string_view bytes) {
    auto header = read_angel_one_report_header(bytes);
    if (!header) return fail(header.error());
    auto rows = parse_angel_one_ledger(bytes);
    if (!rows) return fail(rows.error());
    return store_broker_ledger(book, "ANGELONE", header->client_code, *rows, file_name_text(path));
}

// Fyers: broker FYERS, the client code from fyers_ledger_client_code.
Result<ImportOutcome> import_fyers_ledger(Book& book, std::string_view path,
                                          std::string_view bytes) {
    auto client = fyers_ledger_client_code(find_fyers_ledger_client_id(bytes), path);
    if (!client) return fail(std::move(client).error());
    auto rows = parse_fyers_ledger_csv(bytes);
    if (!rows) return fail(std::move(rows).error());
    return store_broker_ledger(book, "FYERS", *client, *rows, file_name_text(path));
}

Result<ImportOutcome> import_trade_book_file(Book& book, std::string_view path,
                                             std::string_view bytes) {
    return import_trade_book(book, path, bytes);
}

bool looks_like_trade_book(std::string_view bytes) {
    return looks_like_zerodha_tradebook_csv(bytes) || looks_like_fyers_tradebook_csv(bytes) ||
           looks_like_fyers_report_csv(bytes) || looks_like_fyers_tradebook_json(bytes) ||
           is_dhan_report_of_kind(bytes, "tradebook") || xlsx_has_sheet(bytes, "TradesAndCharges");
}

}  // namespace

// ---------------------------------------------------------------------------
// 2. import_broker_file
// ---------------------------------------------------------------------------

namespace {

Result<ImportOutcome> import_by_content(Book& book, std::string_view path, std::string_view bytes) {
    if (looks_like_pdf(bytes)) return import_contract_note_pdf(book, path, bytes);

    // Funds ledgers, told apart in this order, so that a Fyers report is
    // never taken for a Zerodha CSV and no ledger for a trade book.
    if (is_dhan_report_of_kind(bytes, "ledger")) return import_dhan_ledger(book, path, bytes);
    if (xlsx_has_sheet(bytes, "Broking Ledger")) return import_angel_one_ledger(book, path, bytes);
    if (looks_like_fyers_ledger_report(bytes)) return import_fyers_ledger(book, path, bytes);
    auto zerodha_rows = parse_zerodha_ledger_csv(bytes);
    if (zerodha_rows) return store_zerodha_ledger(book, path, *zerodha_rows);

    if (looks_like_trade_book(bytes)) return import_trade_book_file(book, path, bytes);

    // A file headed like a Zerodha ledger whose rows do not read is a
    // damaged ledger: say which line, rather than that the file is unknown.
    if (has_zerodha_ledger_header(bytes)) return fail(zerodha_rows.error());
    return fail(std::string(NOT_A_BROKER_FILE_ERROR));
}

}  // namespace

Result<ImportOutcome> import_broker_file(Book& book, std::string_view path,
                                         std::string_view bytes) {
    // Readers quote the file's own text in their messages (a side, an
    // amount, a narration), and a report may carry the holder's PAN there.
    Result<ImportOutcome> outcome = import_by_content(book, path, bytes);
    if (!outcome) return fail(mask_pan_in_text(outcome.error(), book.pan));
    for (std::string& message : outcome->messages) message = mask_pan_in_text(message, book.pan);
    return outcome;
}

Result<std::string> fyers_ledger_client_code(std::optional<std::string> from_report,
                                             std::string_view path) {
    if (from_report) return std::move(*from_report);
    if (auto from_name = client_code_from_file_name(path)) return std::move(*from_name);
    return fail(
        "could not find the Fyers client code in this ledger; add it to the file name (e.g. "
        "FYERS_ledger_XA1234.csv) and import again");
}

// ---------------------------------------------------------------------------
// 3. Financial years of an imported period
// ---------------------------------------------------------------------------

Result<std::vector<Date>> add_financial_years_for_period(Book& book,
                                                         const std::optional<DatePeriod>& period) {
    std::vector<Date> added;
    if (!period) return added;
    // One year per year the period spans, and no period beyond the dates a
    // statement can hold: a damaged date never adds thousands of years.
    if (period->second < period->first || !is_statement_date(period->first) ||
        !is_statement_date(period->second)) {
        return fail(fmt::format(
            "the period {} to {} lies outside 1 January 2000 to a year after today",
            format_date(period->first, "%d %b %Y"), format_date(period->second, "%d %b %Y")));
    }
    const std::vector<FinancialYear> held = financial_years_in_books(book);
    Date start = financial_year_bounds(period->first).start;
    while (start <= period->second) {
        const bool listed = std::any_of(held.begin(), held.end(),
                                        [&](const FinancialYear& fy) { return fy.start == start; });
        if (!listed) added.push_back(start);
        if (auto done = add_financial_year(book, start); !done) return fail(done.error());
        start = add_days(financial_year_bounds(start).end, 1);
    }
    return added;
}

}  // namespace qm
