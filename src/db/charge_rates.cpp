// Sections:
//   1. Parsing charge-rate CSV and the built-in table
//   2. Reading and writing rows of charge_rates
//   3. Seeding a book's table at open

#include "db/charge_rates.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <set>

#include "db/book.h"
#include "db/database.h"
#include "db/segment.h"
#include "text/csv_reader.h"
#include "text/text.h"

namespace qm {

// These texts go into the rounding column. read_charge_rate_row compares with "RUPEE" exactly, so
// a changed spelling here must be changed there too.
std::string_view charge_rounding_text(ChargeRounding rounding) {
    return rounding == ChargeRounding::RoundRupee ? "RUPEE" : "PAISE";
}

// ---------------------------------------------------------------------------
// 1. Parsing
// ---------------------------------------------------------------------------

namespace {

// Column positions of the CSV form, which follows the table's columns.
enum RateColumn : size_t {
    // Numbering starts at 0 and is used directly as the field index, so inserting or reordering a
    // name changes which CSV column every later name reads.
    COL_BROKER,
    COL_SEGMENT,
    COL_PRODUCT,
    COL_EXCHANGE,
    COL_SIDE,
    COL_HEAD,
    COL_PCT,
    COL_PER_ORDER,
    COL_MAX_PER_ORDER,
    COL_ROUNDING,
    COL_EFFECTIVE_FROM,
    COL_NOTE,
    // Standing last, this equals the number of columns above it, 12. is_blank_record stops there,
    // so text in a thirteenth column does not make an otherwise empty record count.
    RATE_COLUMN_COUNT,
};

// Trimmed, upper-cased, and "*" when nothing is left.
std::string normalise_rate_field(std::string_view field) {
    // The checks and the seeding steps compare these fields exactly, so " stt " has to become
    // "STT" before it can match a head.
    std::string text = to_upper_ascii(trim(field));
    if (text.empty()) text = "*";
    return text;
}

template <size_t N>
bool is_one_of(std::string_view text, const std::array<std::string_view, N>& choices) {
    return std::find(choices.begin(), choices.end(), text) != choices.end();
}

std::optional<Date> parse_effective_from(std::string_view text) {
    // The first format that parses wins, so the order of the list decides how a text that fits two
    // formats is read.
    for (std::string_view format : EFFECTIVE_FROM_FORMATS) {
        if (auto date = parse_date(text, format)) return *date;
    }
    return std::nullopt;
}

// An empty text gives `empty`; otherwise the text must be a decimal.
Result<std::optional<Decimal>> parse_rate_amount(std::string_view text, std::string_view label,
                                                 std::optional<Decimal> empty) {
    // The caller chooses what a blank means: a default Decimal for the percentage and the
    // per-order amount, but no value for the cap. That keeps "no cap" apart from a cap of 0.
    if (text.empty()) return empty;
    if (auto value = Decimal::parse(text)) return value;
    return fail(fmt::format("bad {} '{}'", label, text));
}

Result<ChargeRate> parse_rate_record(const std::vector<std::string>& fields) {
    auto field = [&](size_t column) -> std::string_view {
        // A record shorter than the column list reads as blank in the columns it lacks, so leaving
        // off the final note is the same as giving an empty one.
        return column < fields.size() ? std::string_view(fields[column]) : std::string_view();
    };

    ChargeRate rate;
    rate.head = normalise_rate_field(field(COL_HEAD));
    rate.product = normalise_rate_field(field(COL_PRODUCT));
    rate.segment = normalise_rate_field(field(COL_SEGMENT));
    rate.side = normalise_rate_field(field(COL_SIDE));
    rate.broker = normalise_rate_field(field(COL_BROKER));
    rate.exchange = normalise_rate_field(field(COL_EXCHANGE));

    // A blank head or product is already "*" at this point, so it passes only if the list of
    // choices contains "*".
    if (!is_one_of(rate.head, CHARGE_RATE_HEADS)) {
        return fail(fmt::format("unknown head '{}' (use one of {})", rate.head,
                                fmt::join(CHARGE_RATE_HEADS, ", ")));
    }
    if (!is_one_of(rate.product, CHARGE_RATE_PRODUCTS)) {
        return fail(fmt::format("unknown product '{}' (use one of {})", rate.product,
                                fmt::join(CHARGE_RATE_PRODUCTS, ", ")));
    }
    if (rate.segment != "*" && !parse_segment_code(rate.segment)) {
        return fail(
            fmt::format("unknown segment '{}' (use CASH, FNO, COMM, CDS, MF or *)", rate.segment));
    }
    if (rate.side != "*" && rate.side != "B" && rate.side != "S") {
        return fail(fmt::format("side must be B, S or * (not '{}')", rate.side));
    }

    const std::string_view effective_text = trim(field(COL_EFFECTIVE_FROM));
    auto effective = parse_effective_from(effective_text);
    if (!effective) return fail(fmt::format("bad effective date '{}'", effective_text));
    rate.effective_from = *effective;

    auto pct = parse_rate_amount(trim(field(COL_PCT)), "percent", Decimal());
    if (!pct) return fail(pct.error());
    rate.pct = **pct;
    auto per_order = parse_rate_amount(trim(field(COL_PER_ORDER)), "per-order amount", Decimal());
    if (!per_order) return fail(per_order.error());
    rate.per_order = **per_order;
    auto cap = parse_rate_amount(trim(field(COL_MAX_PER_ORDER)), "cap", std::nullopt);
    if (!cap) return fail(cap.error());
    rate.max_per_order = *cap;

    // Anything other than "RUPEE" in any letter case, a blank included, selects rounding to paise;
    // this column cannot make a record fail.
    rate.rounding = iequals_ascii(trim(field(COL_ROUNDING)), "RUPEE") ? ChargeRounding::RoundRupee
                                                                      : ChargeRounding::RoundPaise;
    rate.note = std::string(trim(field(COL_NOTE)));
    return rate;
}

bool is_blank_record(const std::vector<std::string>& fields) {
    for (size_t column = 0; column < RATE_COLUMN_COUNT && column < fields.size(); ++column) {
        if (!trim(fields[column]).empty()) return false;
    }
    return true;
}

}  // namespace

Result<std::vector<ChargeRate>> parse_charge_rate_csv_text(std::string_view text) {
    auto records = read_csv(text);
    if (!records) return fail(records.error());

    std::vector<ChargeRate> rates;
    // Record 0 is the header; record i is line i + 1 (the header is line 1),
    // counted by position so that skipped blank records still count.
    for (size_t i = 1; i < records->size(); ++i) {
        const CsvRecord& record = (*records)[i];
        // This comes before the blank test, so bad bytes are reported even in a record that would
        // otherwise be skipped.
        if (!record.valid_utf8) return fail(csv_utf8_error(record));
        if (is_blank_record(record.fields)) continue;
        auto rate = parse_rate_record(record.fields);
        if (!rate) return fail(fmt::format("line {}: {}", i + 1, rate.error()));
        rates.push_back(std::move(*rate));
    }
    return rates;
}

const std::vector<ChargeRate>& parse_charge_rate_csv() {
    // Built on the first call and kept from then on. The seeding steps hold pointers into this
    // vector, which is valid because it is never changed after it is built.
    static const std::vector<ChargeRate> builtin = [] {
        auto rates = parse_charge_rate_csv_text(BUILTIN_CHARGE_RATES_CSV);
        if (!rates) {
            // The table is compiled into the program: this is a build defect.
            std::fprintf(stderr, "data/charge-rates.csv is valid: %s\n", rates.error().c_str());
            std::abort();
        }
        return std::move(*rates);
    }();
    return builtin;
}

// ---------------------------------------------------------------------------
// 2. Rows of charge_rates
// ---------------------------------------------------------------------------

namespace {

// The numbered parameters follow the column list, and insert_charge_rate passes its values in that
// same order. A new column has to be added in both places.
constexpr std::string_view INSERT_CHARGE_RATE_SQL =
    "INSERT INTO charge_rates(broker,segment,product,exchange,side,head,pct,per_order,"
    "max_per_order,rounding,effective_from,note)\n"
    "VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12)";

// read_charge_rate_row reads by position, so this column order is fixed. The id comes first, which
// puts each other field one place later than in the CSV. Sorting by date last places the
// successive rates of one charge next to each other, oldest first, as dates are written in ISO
// form.
constexpr std::string_view LIST_CHARGE_RATES_SQL =
    "SELECT id, broker, segment, product, exchange, side, head, pct, per_order, max_per_order, "
    "rounding, effective_from, note\n"
    "FROM charge_rates ORDER BY broker, segment, head, product, exchange, side, effective_from";

ChargeRate read_charge_rate_row(Statement& row) {
    ChargeRate rate;
    rate.id = row.column_int64(0);
    rate.broker = row.column_text(1);
    rate.segment = row.column_text(2);
    rate.product = row.column_text(3);
    rate.exchange = row.column_text(4);
    rate.side = row.column_text(5);
    rate.head = row.column_text(6);
    // An amount that does not parse becomes a default Decimal instead of failing the list, so one
    // damaged cell does not hide the other rows. In the same way a bad cap reads as no cap, and a
    // bad date as 1970-01-01.
    rate.pct = Decimal::parse(row.column_text(7)).value_or(Decimal());
    rate.per_order = Decimal::parse(row.column_text(8)).value_or(Decimal());
    rate.max_per_order = Decimal::parse(row.column_text(9));
    rate.rounding =
        row.column_text(10) == "RUPEE" ? ChargeRounding::RoundRupee : ChargeRounding::RoundPaise;
    rate.effective_from = parse_iso_date(row.column_text(11)).value_or(make_date(1970, 1, 1));
    rate.note = row.column_text(12);
    return rate;
}

}  // namespace

Status insert_charge_rate(Database& db, const ChargeRate& rate) {
    // No cap is written as empty text, which is not a decimal and so comes back as no value when
    // the row is read.
    const std::string max_per_order = rate.max_per_order ? rate.max_per_order->to_string() : "";
    auto inserted = db.execute(
        INSERT_CHARGE_RATE_SQL, rate.broker, rate.segment, rate.product, rate.exchange, rate.side,
        rate.head, rate.pct.to_string(), rate.per_order.to_string(), max_per_order,
        charge_rounding_text(rate.rounding), iso_date(rate.effective_from), rate.note);
    if (!inserted) return fail(inserted.error());
    return {};
}

Result<std::vector<ChargeRate>> list_charge_rates(Database& db) {
    auto statement = db.prepare_cached(LIST_CHARGE_RATES_SQL);
    if (!statement) return fail(statement.error());
    return statement->collect_with(read_charge_rate_row);
}

Result<std::vector<ChargeRate>> list_charge_rates(Book& book) { return list_charge_rates(book.db); }

// ---------------------------------------------------------------------------
// 3. Seeding
// ---------------------------------------------------------------------------

namespace {

// Only rows that apply to every broker count. An STT row kept under one broker's own code is not
// touched by the statutory refresh.
bool is_statutory(const ChargeRate& rate) {
    return rate.broker == "*" && (rate.head == "STT" || rate.head == "CTT");
}

// The date and the amounts are left out on purpose: rows that agree here are the rates of one and
// the same charge at different times.
bool same_key(const ChargeRate& a, const ChargeRate& b) {
    return a.broker == b.broker && a.segment == b.segment && a.product == b.product &&
           a.exchange == b.exchange && a.side == b.side && a.head == b.head;
}

Result<int64_t> count_rows(Database& db, std::string_view sql) {
    auto count = db.query_one<int64_t>(sql);
    if (!count) return fail(count.error());
    return count->value_or(0);
}

// Inserts the given built-in rows in table order, all or none.
Status insert_rows_together(Database& db, const std::vector<const ChargeRate*>& rows) {
    auto transaction = db.begin();
    if (!transaction) return fail(transaction.error());
    for (const ChargeRate* rate : rows) {
        // Returning early drops the open transaction, which rolls back the rows inserted so far.
        if (auto inserted = insert_charge_rate(db, *rate); !inserted) return inserted;
    }
    return transaction->commit();
}

Status fill_empty_table(Database& db, const std::vector<ChargeRate>& builtin) {
    auto transaction = db.begin();
    if (!transaction) return fail(transaction.error());
    // The table was counted before this transaction began. Clearing it first means that rows added
    // by another connection in between are replaced, not doubled.
    if (auto cleared = db.exec("DELETE FROM charge_rates"); !cleared) return cleared;
    for (const ChargeRate& rate : builtin) {
        if (auto inserted = insert_charge_rate(db, rate); !inserted) return inserted;
    }
    return transaction->commit();
}

// Each built-in broker that has no row at all gets its rows back.
Status restore_missing_brokers(Database& db, const std::vector<ChargeRate>& builtin) {
    std::set<std::string> brokers;  // ascending byte order
    for (const ChargeRate& rate : builtin) {
        if (rate.broker != "*") brokers.insert(rate.broker);
    }
    for (const std::string& broker : brokers) {
        auto count =
            db.query_one<int64_t>("SELECT COUNT(*) FROM charge_rates WHERE broker=?1", broker);
        if (!count) return fail(count.error());
        // A single remaining row is enough to leave a broker alone, so rows deleted or edited one
        // by one stay as the user left them.
        if (count->value_or(0) != 0) continue;
        std::vector<const ChargeRate*> rows;
        for (const ChargeRate& rate : builtin) {
            if (rate.broker == broker) rows.push_back(&rate);
        }
        // Each broker is restored in a transaction of its own, so a failure keeps the brokers that
        // were completed before it, and the next call goes on with the rest.
        if (auto restored = insert_rows_together(db, rows); !restored) return restored;
    }
    return {};
}

Status restore_mutual_fund_rows(Database& db, const std::vector<ChargeRate>& builtin) {
    auto count = count_rows(db, "SELECT COUNT(*) FROM charge_rates WHERE segment='MF'");
    if (!count) return fail(count.error());
    // Any row in segment MF, whichever broker it belongs to, stops the restore; the rows come back
    // only when the whole segment is empty.
    if (*count != 0) return {};
    std::vector<const ChargeRate*> rows;
    for (const ChargeRate& rate : builtin) {
        if (rate.segment == "MF") rows.push_back(&rate);
    }
    return insert_rows_together(db, rows);
}

bool statutory_rates_current(Database& db) {
    auto value = db.query_one<std::string>("SELECT value FROM meta WHERE key='statutory_rates'");
    // A failing read is not an error: it only makes the rows refresh.
    return value && *value && **value == STATUTORY_RATES_VERSION;
}

// Removes 2020-04-01 statutory rows that only repeat the rate in force
// before them, adds the statutory built-in rows the book lacks and records
// the version, all in one transaction.
Status refresh_statutory_rows(Database& db, const std::vector<ChargeRate>& builtin) {
    std::vector<const ChargeRate*> statutory;
    for (const ChargeRate& rate : builtin) {
        if (is_statutory(rate)) statutory.push_back(&rate);
    }

    // Begun before the rows are read, so that the deletions, the insertions and the recorded
    // version take effect together or not at all.
    auto transaction = db.begin();
    if (!transaction) return fail(transaction.error());
    auto existing = list_charge_rates(db);
    if (!existing) return fail(existing.error());

    const Date cutover = make_date(2020, 4, 1);
    for (const ChargeRate& row : *existing) {
        if (!is_statutory(row) || row.effective_from != cutover) continue;
        const ChargeRate* before = nullptr;
        for (const ChargeRate* candidate : statutory) {
            // The earlier rate is looked up in the built-in table, not in the book, and must start
            // before the cutover; a row dated 2020-04-01 itself does not qualify.
            if (!same_key(*candidate, row) || candidate->effective_from >= cutover) continue;
            // On equal dates the later row of the table wins.
            if (before == nullptr || candidate->effective_from >= before->effective_from) {
                before = candidate;
            }
        }
        // Only the percentage is compared. Suppose the table has 0.1 from 2018-04-01 for this key:
        // a book row of 0.1 from 2020-04-01 adds nothing and is deleted, while one of 0.125 stays.
        // With no earlier built-in rate the row stays as well.
        if (before != nullptr && before->pct == row.pct) {
            auto deleted = db.execute("DELETE FROM charge_rates WHERE id=?1", row.id);
            if (!deleted) return fail(deleted.error());
        }
    }

    // Presence is judged on the rows as they were read, deleted ones included.
    for (const ChargeRate* rate : statutory) {
        // Counting deleted rows as present keeps this loop from putting back, in the same pass, a
        // row that was just removed.
        const bool present =
            std::any_of(existing->begin(), existing->end(), [&](const ChargeRate& row) {
                // Key and date decide, not the amount, so a row whose percentage was edited is
                // neither overwritten nor joined by a second row for the same day.
                return same_key(row, *rate) && row.effective_from == rate->effective_from;
            });
        if (present) continue;
        if (auto inserted = insert_charge_rate(db, *rate); !inserted) return inserted;
    }

    // Because the version is committed with the rows, a refresh that fails leaves the old version
    // in place and is tried again at the next call.
    auto written =
        db.execute("INSERT OR REPLACE INTO meta(key, value) VALUES('statutory_rates', ?1)",
                   STATUTORY_RATES_VERSION);
    if (!written) return fail(written.error());
    return transaction->commit();
}

}  // namespace

Status seed_charge_rates(Database& db) {
    auto count = count_rows(db, "SELECT COUNT(*) FROM charge_rates");
    if (!count) return fail(count.error());
    const std::vector<ChargeRate>& builtin = parse_charge_rate_csv();
    // An empty table takes the complete built-in list, so none of the partial repairs below is
    // needed for it.
    if (*count == 0) return fill_empty_table(db, builtin);

    if (auto brokers = restore_missing_brokers(db, builtin); !brokers) return brokers;
    if (auto funds = restore_mutual_fund_rows(db, builtin); !funds) return funds;
    // When the brokers and the mutual-fund rows are present and the version matches, this function
    // has done nothing but read, so a current book is not written to.
    if (statutory_rates_current(db)) return {};
    return refresh_statutory_rows(db, builtin);
}

Status seed_charge_rates(Book& book) { return seed_charge_rates(book.db); }

}  // namespace qm
