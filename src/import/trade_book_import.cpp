// Sections:
//   1. Layouts
//   2. Completing Fyers rows from contract notes
//   3. The client code
//   4. Storing
#include "import/trade_book_import.h"

#include <fmt/format.h>

#include <algorithm>
#include <unordered_map>

#include "brokers/angelone/angel_one_report.h"
#include "brokers/angelone/angel_one_tradebook.h"
#include "brokers/dhan/dhan.h"
#include "brokers/tradebook/fyers_tradebook_json.h"
#include "db/accounts.h"
#include "db/book.h"
#include "import/file_name.h"
#include "import/funds_ledger_store.h"
#include "import/recognition.h"
#include "import/trade_book_csv.h"
#include "text/text.h"

namespace qm {

// ---------------------------------------------------------------------------
// 1. Layouts
// ---------------------------------------------------------------------------

Result<TradeBookFile> read_zerodha_trade_book(std::string_view bytes) {
    auto rows = parse_zerodha_tradebook_csv(bytes);
    if (!rows) return fail(std::move(rows).error());
    // This layout passes on no client code, so resolve_tradebook_client_code has to find it from
    // the file name, the contract notes or the broker's sole account.
    return TradeBookFile{"ZERODHA", std::move(*rows), std::nullopt, false};
}

Result<TradeBookFile> read_fyers_json_trade_book(std::string_view bytes) {
    auto rows = parse_fyers_tradebook_json(bytes);
    if (!rows) return fail(std::move(rows).error());
    // The final true marks the JSON layout. Its rows still go through
    // fill_fyers_rows_from_contract_notes, but import_trade_book drops the resulting list of
    // unmatched symbols.
    return TradeBookFile{"FYERS", std::move(*rows), std::nullopt, true};
}

Result<TradeBookFile> read_fyers_report_trade_book(std::string_view bytes) {
    auto report = parse_fyers_tradebook_report(bytes);
    if (!report) return fail(std::move(report).error());
    // A client code found in the preamble travels with the rows and later outranks the file name
    // and the contract notes; when there is none, the optional stays empty and those are tried.
    return TradeBookFile{"FYERS", std::move(report->rows), std::move(report->client_code), false};
}

Result<TradeBookFile> read_fyers_csv_trade_book(std::string_view bytes) {
    auto rows = parse_fyers_tradebook_csv(bytes);
    if (!rows) return fail(std::move(rows).error());
    return TradeBookFile{"FYERS", std::move(*rows), std::nullopt, false};
}

Result<TradeBookFile> read_dhan_trade_book(std::string_view bytes) {
    auto report = read_dhan_trade_book_report(bytes);
    if (!report) return fail(std::move(report).error());
    return TradeBookFile{"DHAN", std::move(report->rows), std::move(report->client_id), false};
}

Result<TradeBookFile> read_angel_one_trade_book(std::string_view bytes) {
    // The bytes are read twice: once for the report header, which supplies the client code, and
    // once for the fills. A header that fails to read refuses the file before any fill is parsed.
    auto header = read_angel_one_report_header(bytes);
    if (!header) return fail(std::move(header).error());
    auto rows = parse_angel_one_tradebook(bytes);
    if (!rows) return fail(std::move(rows).error());
    return TradeBookFile{"ANGELONE", std::move(*rows), std::move(header->client_code), false};
}

// The first layout that recognises the bytes decides, and its reader's error is final: a
// recognised but damaged file is reported as such and not offered to the layouts below. The Fyers
// report is tested ahead of the plain Fyers CSV, so bytes that both tests accept are read as a
// report.
Result<TradeBookFile> read_trade_book_file(std::string_view bytes) {
    if (looks_like_zerodha_tradebook_csv(bytes)) return read_zerodha_trade_book(bytes);
    if (looks_like_fyers_tradebook_json(bytes)) return read_fyers_json_trade_book(bytes);
    if (looks_like_fyers_report_csv(bytes)) return read_fyers_report_trade_book(bytes);
    if (looks_like_fyers_tradebook_csv(bytes)) return read_fyers_csv_trade_book(bytes);
    if (is_dhan_report_of_kind(bytes, "tradebook")) return read_dhan_trade_book(bytes);
    if (xlsx_has_sheet(bytes, "TradesAndCharges")) return read_angel_one_trade_book(bytes);
    return fail(std::string("not a Zerodha, Fyers, Dhan or Angel One trade book"));
}

// ---------------------------------------------------------------------------
// 2. Completing Fyers rows from contract notes
// ---------------------------------------------------------------------------

namespace {

// Finds one contract-note trade of the same broker and segment for an order id. Either the numbers
// are equal, or the note's number has at least 15 characters and the file's id begins with it: a
// note's "123456789012345" matches the file's "12345678901234507". The length floor keeps a short
// number such as "12" from matching every id that starts with it. The comparison in ORDER BY
// yields 1 or 0, so with DESC an exact match wins over a prefix match.
constexpr std::string_view FYERS_MATCH_SQL =
    "SELECT t.symbol, t.isin, t.exchange, t.expiry FROM trades t JOIN contract_notes c ON "
    "c.id=t.cn_id\n"
    "JOIN broker_accounts ba ON ba.id=c.broker_account_id\n"
    "WHERE ba.broker=?1 AND t.segment=?3\n"
    "AND (t.order_no=?2 OR (length(t.order_no)>=15 AND "
    "substr(?2,1,length(t.order_no))=t.order_no))\n"
    "ORDER BY t.order_no=?2 DESC LIMIT 1";

// What a matching trade can lend to a row. A column that is NULL stays empty here, which lets the
// second pass keep the row's own value.
struct ContractNoteMatch {
    std::string symbol;
    std::optional<std::string> isin;
    std::optional<std::string> exchange;
    std::optional<std::string> expiry;
};

}  // namespace

// Works in two passes. The first looks up each row by order id and remembers, per symbol as the
// file spells it, the first match found. The second rewrites the rows, lending that remembered
// match to rows whose own order was not found. Splitting them lets a match in row 9 complete row 2
// as well, and keeps the file's spelling intact as the map key until all lookups are done. Returns
// the symbols left without a match.
Result<std::vector<std::string>> fill_fyers_rows_from_contract_notes(
    Book& book, std::vector<TradeBookRow>& rows) {
    auto query = book.db.prepare_cached(FYERS_MATCH_SQL);
    if (!query) return fail(std::move(query).error());

    std::vector<std::optional<ContractNoteMatch>> matches(rows.size());
    std::unordered_map<std::string, ContractNoteMatch> by_symbol;
    for (size_t i = 0; i < rows.size(); ++i) {
        const TradeBookRow& row = rows[i];
        query->bind(1, std::string_view("FYERS"))
            .bind(2, row.order_id)
            .bind(3, segment_code(row.segment));
        const bool found = query->step();
        if (found) {
            ContractNoteMatch match;
            match.symbol = query->column_opt_text(0).value_or(std::string());
            match.isin = query->column_opt_text(1);
            match.exchange = query->column_opt_text(2);
            match.expiry = query->column_opt_text(3);
            // try_emplace leaves an existing entry alone, so the earliest matched row speaks for
            // its symbol. It takes a copy and must come before the move below, which empties
            // match.
            by_symbol.try_emplace(row.symbol, match);
            matches[i] = std::move(match);
        }
        // A false step can mean either no match or a database error; the status tells them apart,
        // so a failure is not mistaken for an unmatched row.
        if (auto ok = query->status(); !ok) return fail(std::move(ok).error());
        // A step that gave a row leaves the statement inside its result, so it is reset before the
        // next row's values are bound.
        if (found) query->reset();
    }

    std::vector<std::string> unmatched;
    for (size_t i = 0; i < rows.size(); ++i) {
        TradeBookRow& row = rows[i];
        const ContractNoteMatch* match = matches[i] ? &*matches[i] : nullptr;
        // The row's own order comes first; the match borrowed through the symbol is only a
        // fallback.
        if (!match) {
            const auto found = by_symbol.find(row.symbol);
            if (found != by_symbol.end()) match = &found->second;
        }
        if (match) {
            row.symbol = match->symbol;
            // An absent or empty ISIN or exchange in the note does not erase what the file gave,
            // and an expiry that does not parse as an ISO date leaves the row's expiry as it was.
            if (match->isin && !match->isin->empty()) row.isin = *match->isin;
            if (match->exchange && !match->exchange->empty()) row.exchange = *match->exchange;
            if (match->expiry) {
                if (auto expiry = parse_iso_date(*match->expiry)) row.expiry = expiry;
            }
            continue;
        }
        // A cash symbol without a space is accepted as it stands and not reported. Other segments,
        // and cash names containing a space, are listed for the user.
        if (row.segment == Segment::Cash && row.symbol.find(' ') == std::string::npos) continue;
        // The linear search lists each symbol once, in the order of first appearance in the file.
        if (std::find(unmatched.begin(), unmatched.end(), row.symbol) == unmatched.end()) {
            unmatched.push_back(row.symbol);
        }
    }
    return unmatched;
}

// ---------------------------------------------------------------------------
// 3. The client code
// ---------------------------------------------------------------------------

namespace {

constexpr std::string_view CLIENT_BY_TRADE_SQL =
    "SELECT ba.client_code FROM trades t JOIN contract_notes c ON c.id=t.cn_id JOIN "
    "broker_accounts ba ON ba.id=c.broker_account_id\n"
    "WHERE ba.broker=?1 AND (t.trade_no=?2 OR t.order_no=?3) LIMIT 1";

// The contract-note query runs for this many rows at most, whatever the
// file's length.
constexpr size_t CLIENT_LOOKUP_ROWS = 50;

}  // namespace

// Takes the piece right after the first "tradebook" piece, in any ASCII case:
// "tradebook-AB1234.csv" gives AB1234. That first occurrence settles it; if nothing follows, or
// what follows does not look like a client code, the answer is none and later pieces are not
// searched.
std::optional<std::string> client_code_after_tradebook_piece(std::string_view path) {
    const std::vector<std::string> pieces = file_stem_pieces(path, "-_");
    for (size_t i = 0; i < pieces.size(); ++i) {
        if (!iequals_ascii(pieces[i], "tradebook")) continue;
        if (i + 1 == pieces.size()) return std::nullopt;
        const std::string_view code = trim(pieces[i + 1]);
        if (!looks_like_client_code(code)) return std::nullopt;
        return to_upper_ascii(code);
    }
    return std::nullopt;
}

// Tries the sources in falling order of precedence: the file's content, the piece after
// "tradebook" in its name, any client code in the name (not for ZERODHA), the contract notes
// sharing its trades or orders, then the broker's sole account. The first that answers wins, and
// when none does the import fails with advice on naming the file.
Result<std::string> resolve_tradebook_client_code(Book& book, std::string_view broker,
                                                  std::string_view path,
                                                  const std::vector<TradeBookRow>& rows,
                                                  const std::optional<std::string>& content_code) {
    if (content_code) return *content_code;
    if (auto code = client_code_after_tradebook_piece(path)) return *code;
    if (broker != "ZERODHA") {
        if (auto code = client_code_from_file_name(path)) return *code;
    }

    auto query = book.db.prepare_cached(CLIENT_BY_TRADE_SQL);
    if (!query) return fail(std::move(query).error());
    // Codes in order of first finding, with their counts.
    std::vector<std::pair<std::string, int64_t>> counts;
    // Each row found in a contract note casts one vote for that note's client. With 30 rows
    // pointing to one code and 5 to another, the first is chosen; rows without a match cast none.
    for (size_t i = 0; i < rows.size() && i < CLIENT_LOOKUP_ROWS; ++i) {
        query->bind(1, broker).bind(2, rows[i].trade_id).bind(3, rows[i].order_id);
        const bool found = query->step();
        // The code is copied into its own string before the reset, after which the column's text
        // is no longer available.
        std::string code = found ? query->column_text(0) : std::string();
        if (auto ok = query->status(); !ok) return fail(std::move(ok).error());
        if (!found) continue;
        query->reset();
        auto it = std::find_if(counts.begin(), counts.end(),
                               [&](const auto& entry) { return entry.first == code; });
        if (it == counts.end()) {
            counts.emplace_back(std::move(code), 1);
        } else {
            ++it->second;
        }
    }
    if (!counts.empty()) {
        // max_element keeps the first of equal counts: the code found first.
        return std::max_element(counts.begin(), counts.end(),
                                [](const auto& a, const auto& b) { return a.second < b.second; })
            ->first;
    }

    // Two layers: the outer result carries a database error, the inner optional is empty when
    // there is no sole account to fall back on.
    auto sole = sole_broker_client_code(book, broker);
    if (!sole) return fail(std::move(sole).error());
    if (*sole) return **sole;
    return fail(fmt::format(
        "could not tell which {} client this trade book belongs to; add the client code to the "
        "file name (e.g. tradebook-AB1234.csv) and import again",
        broker));
}

// ---------------------------------------------------------------------------
// 4. Storing
// ---------------------------------------------------------------------------

namespace {

// OR IGNORE passes over a row that breaks a uniqueness, NOT NULL or CHECK constraint of the table
// instead of failing the statement, so one such row does not end the import.
constexpr std::string_view INSERT_TRADEBOOK_SQL =
    "INSERT OR IGNORE INTO tradebook(broker_account_id,trade_date,segment,exchange,symbol,isin,"
    "expiry,side,qty,price,trade_id,order_id,exec_time,off_market,source_file)\n"
    "VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14,?15)";

}  // namespace

Result<ImportOutcome> import_trade_book(Book& book, std::string_view path, std::string_view bytes) {
    auto file = read_trade_book_file(bytes);
    if (!file) return fail(std::move(file).error());
    // A reference into file, so the symbols and expiries completed below are the ones that get
    // stored; file must outlive it.
    std::vector<TradeBookRow>& rows = file->rows;

    std::vector<std::string> unmatched;
    if (file->broker == "FYERS") {
        // Runs ahead of the inserts because it replaces symbol, ISIN, exchange and expiry in the
        // rows themselves.
        auto left = fill_fyers_rows_from_contract_notes(book, rows);
        if (!left) return fail(std::move(left).error());
        // The JSON layout names instruments as the exchange does already.
        if (!file->json) unmatched = std::move(*left);
    }

    // Checked before anything is written (see store_broker_ledger).
    for (size_t i = 0; i < rows.size(); ++i) {
        if (!is_statement_date(rows[i].trade_date)) {
            // The number counts fills from 1, not lines of the file: preamble, blank lines and
            // passed-over records are not included.
            return fail(fmt::format("row {}: {}", i + 1, statement_date_error(rows[i].trade_date)));
        }
    }

    auto client_code =
        resolve_tradebook_client_code(book, file->broker, path, rows, file->client_code);
    if (!client_code) return fail(std::move(client_code).error());

    auto account = find_or_create_broker_account(book, file->broker, *client_code);
    if (!account) return fail(std::move(account).error());

    ImportOutcome outcome;
    outcome.kind = std::string(IMPORT_KIND_TRADE_BOOK);
    outcome.accounts.push_back(fmt::format("{} {}", file->broker, *client_code));
    if (!unmatched.empty()) {
        outcome.messages.push_back(fmt::format(
            "no contract note shares an order with {}: kept as named in the file, so holdings of "
            "these may not match; import a contract note that traded them and re-import this "
            "file",
            fmt::join(unmatched, ", ")));
    }

    {
        // All rows share one transaction, and the commit is reached only after every insert has
        // run without error.
        auto tx = book.db.begin();
        if (!tx) return fail(std::move(tx).error());
        auto insert = book.db.prepare_cached(INSERT_TRADEBOOK_SQL);
        if (!insert) return fail(std::move(insert).error());
        const std::string source_file = file_name_text(path);
        for (const TradeBookRow& row : rows) {
            // Every text bound outlives the step: the rows, the source's
            // name, the segment codes (static) and these locals.
            const std::optional<std::string> expiry =
                row.expiry ? std::optional<std::string>(iso_date(*row.expiry)) : std::nullopt;
            const std::string trade_date = iso_date(row.trade_date);
            const std::string price = row.price.to_string();
            insert->bind(1, account->broker_account_id)
                .bind(2, TextRef(trade_date))
                .bind(3, TextRef(segment_code(row.segment)))
                .bind(4, TextRef(row.exchange))
                .bind(5, TextRef(row.symbol))
                .bind(6, TextRef(row.isin))
                .bind(7, text_ref(expiry))
                .bind(8, TextRef(std::string_view(&row.side, 1)))
                .bind(9, row.qty)
                .bind(10, TextRef(price))
                .bind(11, TextRef(row.trade_id))
                .bind(12, TextRef(row.order_id))
                .bind(13, TextRef(row.exec_time))
                .bind(14, row.off_market)
                .bind(15, TextRef(source_file));
            if (auto done = insert->run(); !done) return fail(std::move(done).error());
            // Must directly follow the insert, since it reports on the latest statement: 1 for a
            // stored row, 0 for one that OR IGNORE passed over.
            if (book.db.changes() > 0) {
                ++outcome.added;
            } else {
                ++outcome.skipped;
            }
        }
        if (auto done = tx->commit(); !done) return fail(std::move(done).error());
    }

    // Counts the rows of the file, including those skipped as not inserted, so importing the same
    // file again gives the same message.
    const auto off_market = std::count_if(rows.begin(), rows.end(),
                                          [](const TradeBookRow& row) { return row.off_market; });
    if (off_market > 0) {
        outcome.messages.push_back(fmt::format(
            "{} off-market row(s) (IPO allotment etc.): booked against the Bank account with no "
            "charges",
            off_market));
    }
    // Independent of the count above: a mutual fund row that is also off-market appears in both
    // messages.
    const auto funds = std::count_if(rows.begin(), rows.end(), [](const TradeBookRow& row) {
        return row.segment == Segment::Mf;
    });
    if (funds > 0) {
        outcome.messages.push_back(fmt::format(
            "{} mutual fund row(s): booked against the Bank account with stamp duty added to cost",
            funds));
    }
    // With no rows minmax_element would return the end iterator twice, which must not be
    // dereferenced; the period then stays unset.
    if (!rows.empty()) {
        // The rows need not be in date order, so both ends are searched for. Skipped rows count
        // too: the period describes the file, not what was added.
        const auto [first, last] = std::minmax_element(
            rows.begin(), rows.end(), [](const TradeBookRow& a, const TradeBookRow& b) {
                return a.trade_date < b.trade_date;
            });
        outcome.period = DatePeriod{first->trade_date, last->trade_date};
    }
    return outcome;
}

}  // namespace qm
