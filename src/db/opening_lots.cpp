/*
 * Moves opening holdings between typed or CSV text and the rows of opening_lots. Text from either
 * source goes through check_opening_lot_entry, which yields a normalised OpeningLot; is_listed
 * then looks for an equal row and insert_row stores a new one. A single insert takes these steps
 * once, while a CSV import checks all its lines first and then looks up and inserts them inside
 * one transaction. In the other direction, list_opening_lots reads the rows and opening_lot_cells
 * formats them as the import reads them.
 */
#include "db/opening_lots.h"

#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <tuple>

#include "db/broker_registry.h"
#include "money/decimal.h"
#include "money/isin.h"
#include "text/csv_reader.h"
#include "text/text.h"

namespace qm {

namespace {

// opening_lot_broker_label writes this and client_of_broker_cell searches for it, so both must
// share it or exported labels would not read back.
constexpr std::string_view LABEL_SEPARATOR = " · ";
// A price per unit on this day or later needs no fair value: the step-up
// is for what was held on 31 January 2018.
const Date FMV_CUTOFF = make_date(2018, 2, 1);
// A holdings file is a few hundred lines; anything far larger is not one.
constexpr std::uintmax_t MAX_CSV_BYTES = 16u << 20;

// list_opening_lots reads these columns by position, so their order must match its tuple.
constexpr std::string_view LIST_SQL =
    "SELECT id, isin, symbol, qty, acq_date, cost, fmv_2018, client_code FROM opening_lots "
    "ORDER BY acq_date, id";

// A holding counts as listed when one equal in ISIN, quantity, date and
// cost is stored with the same broker, or when either of the two names no
// broker: the clean-up of open_book keeps only the one with a broker.
constexpr std::string_view LISTED_SQL =
    "SELECT 1 FROM opening_lots WHERE isin=?1 AND qty=?2 AND acq_date=?3 AND cost=?4 AND "
    "(client_code=?5 OR client_code='' OR ?5='') LIMIT 1";

// The id is left out, so SQLite assigns it; the placeholders follow the argument order in
// insert_row.
constexpr std::string_view INSERT_SQL =
    "INSERT INTO opening_lots(isin,symbol,qty,acq_date,cost,fmv_2018,client_code) "
    "VALUES(?1,?2,?3,?4,?5,?6,?7)";

Status refuse_merged_view(const Book& book) {
    if (!book.merged_sources.empty()) return fail("a merged view is read-only");
    return {};
}

// Accounts without a client code are skipped, since an empty code in a holding means no broker and
// is never looked up.
Result<std::vector<std::string>> broker_clients(Book& book) {
    auto accounts = list_broker_accounts(book);
    if (!accounts) return fail(std::move(accounts).error());
    std::vector<std::string> clients;
    for (const BrokerAccountRow& account : *accounts) {
        if (!account.client_code.empty()) clients.push_back(account.client_code);
    }
    return clients;
}

// A query without a row is an empty inner optional, which keeps "not listed" apart from a database
// error. Symbol and fair value are not compared, so holdings that differ only there count as
// equal.
Result<bool> is_listed(Book& book, const OpeningLot& lot) {
    auto found = book.db.query_one<int64_t>(LISTED_SQL, lot.isin, lot.qty, lot.acq_date, lot.cost,
                                            lot.client_code);
    if (!found) return fail(std::move(found).error());
    return found->has_value();
}

Result<int64_t> insert_row(Book& book, const OpeningLot& lot) {
    auto inserted = book.db.execute(INSERT_SQL, lot.isin, lot.symbol, lot.qty, lot.acq_date,
                                    lot.cost, lot.fmv_2018, lot.client_code);
    if (!inserted) return fail(std::move(inserted).error());
    // Read straight after the insert, before another insert on this connection can change it.
    return book.db.last_insert_rowid();
}

// Commas are dropped wherever they stand, so "1,00,000" and "100,000" both give 100000. A sign or
// a decimal point fails the digit test, so "-5" and "10.0" are refused.
std::optional<int64_t> whole_quantity(std::string_view text) {
    const std::string digits = replace_all(trim(text), ",", "");
    // Up to 15 digits: far beyond any holding, and no overflow.
    if (digits.empty() || digits.size() > 15 || !is_ascii_digits(digits)) return std::nullopt;
    const int64_t value = std::stoll(digits);
    // This catches zero, such as "0" or "000"; a minus sign has already failed above.
    if (value <= 0) return std::nullopt;
    return value;
}

// Plain ranges keep the answer independent of the locale and well defined for bytes above 127,
// which std::isalnum is not when char is signed.
bool is_alnum_ascii(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// The client code a CSV broker cell names: the part after the label's
// separator, or the whole cell.
std::string client_of_broker_cell(std::string_view cell) {
    const std::string_view text = trim(cell);
    // The last separator counts, so a display name that holds one itself still leaves the code
    // after it.
    const size_t at = text.rfind(LABEL_SEPARATOR);
    if (at == std::string_view::npos) return std::string(text);
    return std::string(trim(text.substr(at + LABEL_SEPARATOR.size())));
}

bool is_header(const CsvRecord& record) {
    // The sizes must agree before the loop indexes both sides with the same i.
    if (record.fields.size() != OPENING_LOT_COLUMNS.size()) return false;
    for (size_t i = 0; i < OPENING_LOT_COLUMNS.size(); ++i) {
        if (!iequals_ascii(trim(record.fields[i]), OPENING_LOT_COLUMNS[i])) return false;
    }
    return true;
}

std::string header_text() {
    std::string text;
    for (std::string_view column : OPENING_LOT_COLUMNS) {
        if (!text.empty()) text += ',';
        text += column;
    }
    return text;
}

}  // namespace

// ---- 1. Rows ------------------------------------------------------------------

Result<std::vector<OpeningLot>> list_opening_lots(Book& book) {
    auto rows =
        book.db.query_all<std::tuple<int64_t, std::string, std::string, int64_t, std::string, Paise,
                                     std::string, std::string>>(LIST_SQL);
    if (!rows) return fail(std::move(rows).error());
    std::vector<OpeningLot> lots;
    lots.reserve(rows->size());
    // The names refer to the tuples inside rows, so the moves take the strings out of a result
    // that is not used again.
    for (auto& [id, isin, symbol, qty, acq_date, cost, fmv, client] : *rows) {
        lots.push_back({id, std::move(isin), std::move(symbol), qty, std::move(acq_date), cost,
                        std::move(fmv), std::move(client)});
    }
    return lots;
}

std::string opening_lot_broker_label(std::string_view client_code,
                                     std::span<const BrokerAccountRow> accounts) {
    if (client_code.empty()) return {};
    // Two brokers may share a client code; the first account in the span then gives the name.
    for (const BrokerAccountRow& account : accounts) {
        if (account.client_code == client_code) {
            return fmt::format("{}{}{}", broker_display_name(account.broker), LABEL_SEPARATOR,
                               client_code);
        }
    }
    return std::string(client_code);
}

namespace {

// A price per unit grouped as the cost is when it is whole paise; a finer
// price as stored.
std::string unit_price_text(const std::string& price) {
    // The digits after the point number size - point - 1: "123.45" gives 6 - 3 - 1 = 2 and is
    // grouped, while "123.456" gives 3 and stays as it is, because whole paise cannot hold it.
    const size_t point = price.find('.');
    if (point != std::string::npos && price.size() - point - 1 > 2) return price;
    const std::optional<Paise> paise = parse_paise(price);
    return paise ? format_inr(*paise) : price;
}

}  // namespace

std::array<std::string, 7> opening_lot_cells(const OpeningLot& lot,
                                             std::span<const BrokerAccountRow> accounts) {
    const std::optional<Date> acquired = parse_iso_date(lot.acq_date);
    // The import takes fields 0 to 6 by position, so this order must stay that of
    // OPENING_LOT_COLUMNS.
    return {lot.isin,
            lot.symbol,
            std::to_string(lot.qty),
            acquired ? format_date(*acquired, "%d-%m-%Y") : lot.acq_date,
            format_inr(lot.cost),
            lot.fmv_2018.empty() ? std::string() : unit_price_text(lot.fmv_2018),
            opening_lot_broker_label(lot.client_code, accounts)};
}

// ---- 2. Checking --------------------------------------------------------------

Result<OpeningLot> check_opening_lot_entry(const OpeningLotEntry& entry, Date books_from,
                                           std::span<const std::string> known_clients) {
    OpeningLot lot;
    lot.isin = to_upper_ascii(trim(entry.isin));
    // The shape is tested first, so a text of the wrong length gets the message about the format
    // and not the one about the check digit.
    if (!has_isin_shape(lot.isin))
        return fail("ISIN must be 12 letters and digits, like INE009A01021");
    if (!is_valid_isin(lot.isin))
        return fail(fmt::format("ISIN {} has a wrong check digit", lot.isin));

    lot.symbol = to_upper_ascii(trim(entry.symbol));
    // Must come before front() below, which is undefined on an empty string.
    if (lot.symbol.empty()) return fail("Symbol is missing");
    // The export drops commas from cells, and a leading sign would read as
    // a spreadsheet formula.
    if (!is_alnum_ascii(lot.symbol.front()) || lot.symbol.find(',') != std::string::npos) {
        return fail("Symbol must begin with a letter or digit and hold no comma");
    }

    const std::optional<int64_t> qty = whole_quantity(entry.qty);
    if (!qty) return fail("Quantity must be a whole number above 0");
    lot.qty = *qty;

    auto acquired = parse_date(trim(entry.acquired), "%d-%m-%Y");
    if (!acquired) return fail("Acquired must be a date as DD-MM-YYYY");
    // A holding acquired on the very day the books begin is accepted.
    if (*acquired > books_from) {
        return fail(fmt::format("Acquired {} is after the books begin ({})",
                                format_date(*acquired, "%d-%m-%Y"),
                                format_date(books_from, "%d-%m-%Y")));
    }
    // ISO text sorts in calendar order, which LIST_SQL relies on, and gives LISTED_SQL one
    // spelling to compare.
    lot.acq_date = iso_date(*acquired);

    const std::optional<Paise> cost = parse_paise(entry.cost);
    if (!cost || *cost <= 0) return fail("Cost must be an amount in rupees above 0");
    lot.cost = *cost;

    // A blank cell leaves fmv_2018 empty and skips the date rule as well.
    if (!trim(entry.fmv_2018).empty()) {
        const std::optional<Decimal> fmv = parse_amount(entry.fmv_2018);
        if (!fmv || fmv->is_zero() || fmv->is_negative()) {
            return fail("FMV 31-01-2018 must be a price per unit above 0");
        }
        // The cutoff day itself is refused: 31-01-2018 passes, 01-02-2018 does not.
        if (*acquired >= FMV_CUTOFF) {
            return fail("FMV 31-01-2018 is only for holdings acquired before 01-02-2018");
        }
        lot.fmv_2018 = fmv->to_string();
    }

    lot.client_code = std::string(trim(entry.client_code));
    // The code keeps its letter case, unlike the ISIN and symbol, so it must match a known client
    // exactly.
    if (!lot.client_code.empty() && std::find(known_clients.begin(), known_clients.end(),
                                              lot.client_code) == known_clients.end()) {
        return fail(fmt::format("Broker {} is not a broker account of this book", lot.client_code));
    }
    return lot;
}

// ---- 3. Writes ----------------------------------------------------------------

Result<int64_t> insert_opening_lot(Book& book, const OpeningLotEntry& entry) {
    if (auto writable = refuse_merged_view(book); !writable) return fail(writable.error());
    auto clients = broker_clients(book);
    if (!clients) return fail(std::move(clients).error());
    auto lot = check_opening_lot_entry(entry, book.books_from, *clients);
    if (!lot) return fail(std::move(lot).error());
    // The look-up needs the checked lot, since it compares with values in their stored form.
    auto listed = is_listed(book, *lot);
    if (!listed) return fail(std::move(listed).error());
    if (*listed) return fail(std::string(OPENING_LOT_LISTED));
    return insert_row(book, *lot);
}

Status delete_opening_lot(Book& book, int64_t id) {
    if (auto writable = refuse_merged_view(book); !writable) return writable;
    auto deleted = book.db.execute("DELETE FROM opening_lots WHERE id=?1", id);
    if (!deleted) return fail(std::move(deleted).error());
    return {};
}

Result<OpeningLotsImport> import_opening_lots_csv(Book& book, std::string_view bytes) {
    if (auto writable = refuse_merged_view(book); !writable) return fail(writable.error());
    CsvReadOptions options;
    // A byte order mark left in place would stick to the first caption and make is_header fail.
    options.strip_bom = true;
    options.require_utf8 = true;
    auto records = read_csv(bytes, options);
    if (!records) return fail(std::move(records).error());

    auto known = broker_clients(book);
    if (!known) return fail(std::move(known).error());
    // A stored holding's broker reads back even when no broker account
    // has it (an older book's row), so that its export imports again.
    auto stored = list_opening_lots(book);
    if (!stored) return fail(std::move(stored).error());
    for (const OpeningLot& lot : *stored) {
        // Duplicates do no harm here, as the list is only searched.
        if (!lot.client_code.empty()) known->push_back(lot.client_code);
    }

    // The empty test comes first because front() needs a record; it also makes std::next below
    // valid.
    if (records->empty() || records->front().line != 1 || !is_header(records->front())) {
        return fail(fmt::format("line 1: the first line must be the header {}", header_text()));
    }
    std::vector<OpeningLot> lots;
    for (auto record = std::next(records->begin()); record != records->end(); ++record) {
        if (is_blank_record(*record)) continue;
        // Guards the indexing of f[0] to f[6] below.
        if (record->fields.size() != OPENING_LOT_COLUMNS.size()) {
            return fail(fmt::format("line {}: {} fields expected, found {}", record->line,
                                    OPENING_LOT_COLUMNS.size(), record->fields.size()));
        }
        const std::vector<std::string>& f = record->fields;
        const OpeningLotEntry entry{
            f[0], f[1], f[2], f[3], f[4], f[5], client_of_broker_cell(f[6])};
        auto lot = check_opening_lot_entry(entry, book.books_from, *known);
        if (!lot) return fail(fmt::format("line {}: {}", record->line, lot.error()));
        lots.push_back(std::move(*lot));
    }

    // The inserts take hold only with the commit below, so a failure at one line leaves no earlier
    // line behind.
    auto tx = book.db.begin();
    if (!tx) return fail(std::move(tx).error());
    // With three lines where the second repeats the first and the third is already stored, this
    // ends as added 1 and already_listed 2.
    OpeningLotsImport outcome;
    for (const OpeningLot& lot : lots) {
        // Earlier lines are stored by now, so a repeated line counts as listed.
        auto listed = is_listed(book, lot);
        if (!listed) return fail(std::move(listed).error());
        if (*listed) {
            ++outcome.already_listed;
            continue;
        }
        if (auto inserted = insert_row(book, lot); !inserted) return fail(inserted.error());
        ++outcome.added;
    }
    if (auto committed = commit_book_transaction(std::move(*tx)); !committed) {
        return fail(committed.error());
    }
    return outcome;
}

Result<OpeningLotsImport> import_opening_lots_csv_file(Book& book,
                                                       const std::filesystem::path& path) {
    // Messages name the file alone, without its folder.
    const std::string name = path.filename().string();
    std::error_code size_error;
    // The overload with an error code reports a missing file through size_error instead of
    // throwing.
    const std::uintmax_t size = std::filesystem::file_size(path, size_error);
    if (size_error) return fail(fmt::format("cannot read {}", name));
    // Tested before the content is loaded into memory; a file of exactly 16777216 bytes still
    // passes.
    if (size > MAX_CSV_BYTES) return fail(fmt::format("{} is too large for a holdings file", name));
    // Binary mode hands the bytes over unchanged, leaving line ends to read_csv.
    std::ifstream in(path, std::ios::binary);
    if (!in) return fail(fmt::format("cannot read {}", name));
    // The extra brackets around the first iterator keep this from being parsed as a function
    // declaration.
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Reaching the end of the file does not set bad(), so a normal read passes.
    if (in.bad()) return fail(fmt::format("cannot read {}", name));
    return import_opening_lots_csv(book, bytes);
}

}  // namespace qm
