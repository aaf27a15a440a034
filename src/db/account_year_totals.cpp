#include "db/account_year_totals.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include <array>
#include <limits>
#include <map>
#include <string_view>
#include <tuple>
#include <unordered_map>

namespace qm {

namespace {

constexpr std::string_view CREATE_TABLE =
    "CREATE TABLE IF NOT EXISTS account_year_totals (\n"
    "  account_id INTEGER NOT NULL,\n"
    "  fy INTEGER NOT NULL,\n"
    "  segment TEXT NOT NULL,\n"
    "  pos_hi INTEGER NOT NULL DEFAULT 0,\n"
    "  pos_lo INTEGER NOT NULL DEFAULT 0,\n"
    "  neg_hi INTEGER NOT NULL DEFAULT 0,\n"
    "  neg_lo INTEGER NOT NULL DEFAULT 0,\n"
    "  lines INTEGER NOT NULL DEFAULT 0,\n"
    "  odd INTEGER NOT NULL DEFAULT 0,\n"
    "  UNIQUE(fy, account_id, segment)\n"
    ");\n"
    // What the triggers add to or take from a row: one line, sign +1 or -1.
    "CREATE VIEW IF NOT EXISTS account_year_deltas(account_id, fy, segment, amount, sign) AS "
    "SELECT 0, 0, '', 0, 0 WHERE 0;";

// The financial year of the date text {0}: "%Y-%m-%d" dates only (date()
// gives back no other text unchanged), all else UNDATED_YEAR.
std::string year_of(std::string_view date) {
    return fmt::format(
        "(CASE WHEN date({0})={0} THEN substr({0},1,4)-(substr({0},6)<'04-01') "
        "ELSE {1} END)",
        date, UNDATED_YEAR);
}

// The halves of an amount {0} that is positive (or negative, with "<"):
// a >> 32 keeps its sign, a & 0xFFFFFFFF is never negative.
std::string half(std::string_view amount, std::string_view side, std::string_view part) {
    return fmt::format("(CASE WHEN {0}{1}0 THEN {0}{2} ELSE 0 END)", amount, side, part);
}

std::string halves(std::string_view amount, std::string_view around) {
    return fmt::format(fmt::runtime(around), half(amount, ">", ">>32"),
                       half(amount, ">", "&4294967295"), half(amount, "<", ">>32"),
                       half(amount, "<", "&4294967295"));
}

// A line the statements could not read as the table holds it.
std::string odd_line(std::string_view account, std::string_view amount, std::string_view segment) {
    return fmt::format("(typeof({})<>'integer' OR typeof({})<>'integer' OR typeof({})<>'text')",
                       account, amount, segment);
}

constexpr std::array<std::string_view, 7> TRIGGER_NAMES = {
    "account_year_delta",          "account_year_line_insert",    "account_year_line_delete",
    "account_year_line_update",    "account_year_voucher_insert", "account_year_voucher_delete",
    "account_year_voucher_redate",
};
constexpr std::string_view REKEY_TRIGGER = "account_year_voucher_rekey";

// Moves the lines of voucher {id} from year {from} to year {to}.
std::string move_lines(std::string_view id, std::string_view from, std::string_view to) {
    return fmt::format(
        "INSERT INTO account_year_deltas SELECT account_id, {1}, segment, amount, -1 FROM "
        "voucher_lines WHERE voucher_id={0};"
        "INSERT INTO account_year_deltas SELECT account_id, {2}, segment, amount, 1 FROM "
        "voucher_lines WHERE voucher_id={0};",
        id, from, to);
}

// One line's delta, its year from its voucher's date.
std::string line_delta(std::string_view row, int sign) {
    return fmt::format(
        "INSERT INTO account_year_deltas SELECT {0}.account_id, {1}, {0}.segment, {0}.amount, {2} "
        "FROM (SELECT (SELECT date FROM vouchers WHERE id={0}.voucher_id) AS date) v;",
        row, year_of("v.date"), sign);
}

std::string create_triggers() {
    const std::string undated = std::to_string(UNDATED_YEAR);
    std::string sql;
    const std::string added =
        halves("new.amount", "new.sign*{}, new.sign*{}, new.sign*{}, new.sign*{}");
    const std::string odd = odd_line("new.account_id", "new.amount", "new.segment");
    sql += "CREATE TRIGGER account_year_delta INSTEAD OF INSERT ON account_year_deltas BEGIN ";
    // The line's year and segment, then the account's every-year row.
    for (const auto& [fy, segment] :
         {std::pair<std::string, std::string_view>{"new.fy", "new.segment"},
          {std::to_string(EVERY_YEAR), "''"}}) {
        sql += fmt::format(
            "INSERT INTO account_year_totals(account_id,fy,segment,pos_hi,pos_lo,neg_hi,neg_lo,"
            "lines,odd) SELECT new.account_id, {0}, {1}, {2}, new.sign, new.sign*{3} WHERE true "
            "ON CONFLICT(fy,account_id,segment) DO UPDATE SET pos_hi=pos_hi+excluded.pos_hi, "
            "pos_lo=pos_lo+excluded.pos_lo, neg_hi=neg_hi+excluded.neg_hi, "
            "neg_lo=neg_lo+excluded.neg_lo, lines=lines+excluded.lines, odd=odd+excluded.odd;"
            "DELETE FROM account_year_totals WHERE new.sign<0 AND fy={0} AND "
            "account_id=new.account_id AND segment={1} AND lines=0;",
            fy, segment, added, odd);
    }
    sql += "END;";
    sql += fmt::format(
        "CREATE TRIGGER account_year_line_insert AFTER INSERT ON voucher_lines BEGIN {} END;",
        line_delta("new", 1));
    sql += fmt::format(
        "CREATE TRIGGER account_year_line_delete AFTER DELETE ON voucher_lines BEGIN {} END;",
        line_delta("old", -1));
    sql += fmt::format(
        "CREATE TRIGGER account_year_line_update AFTER UPDATE OF voucher_id, account_id, amount, "
        "segment ON voucher_lines BEGIN {}{} END;",
        line_delta("old", -1), line_delta("new", 1));
    // Lines written before their voucher (foreign keys off) wait undated.
    sql += fmt::format(
        "CREATE TRIGGER account_year_voucher_insert AFTER INSERT ON vouchers WHEN {0}<>{1} "
        "BEGIN {2} END;",
        year_of("new.date"), undated, move_lines("new.id", undated, year_of("new.date")));
    // Before the voucher goes its lines turn undated, so that the cascade,
    // which no longer finds the voucher, takes them from there.
    sql += fmt::format(
        "CREATE TRIGGER account_year_voucher_delete BEFORE DELETE ON vouchers WHEN {0}<>{1} "
        "BEGIN {2} END;",
        year_of("old.date"), undated, move_lines("old.id", year_of("old.date"), undated));
    sql += fmt::format(
        "CREATE TRIGGER account_year_voucher_redate AFTER UPDATE OF date ON vouchers WHEN "
        "old.id=new.id AND {0}<>{1} BEGIN {2} END;",
        year_of("old.date"), year_of("new.date"),
        move_lines("new.id", year_of("old.date"), year_of("new.date")));
    sql += fmt::format(
        "CREATE TRIGGER account_year_voucher_rekey AFTER UPDATE OF id ON vouchers WHEN "
        "old.id<>new.id BEGIN {}{} END;",
        move_lines("old.id", year_of("old.date"), undated),
        move_lines("new.id", undated, year_of("new.date")));
    return sql;
}

std::string drop_triggers() {
    std::string sql;
    for (std::string_view name : TRIGGER_NAMES)
        sql += fmt::format("DROP TRIGGER IF EXISTS {};", name);
    sql += fmt::format("DROP TRIGGER IF EXISTS {};", REKEY_TRIGGER);
    return sql;
}

// Every line in one grouped pass; a line without its voucher reads a NULL
// date, which is undated. For books with lines the in-memory pass below
// cannot take.
std::string refill_statement() {
    return fmt::format(
        "DELETE FROM account_year_totals;"
        "INSERT INTO account_year_totals(account_id,fy,segment,pos_hi,pos_lo,neg_hi,neg_lo,lines,"
        "odd) SELECT l.account_id, {0}, l.segment, {1}, COUNT(*), SUM({2}) FROM voucher_lines l "
        "LEFT JOIN vouchers v ON v.id=l.voucher_id GROUP BY 2, 1, 3;"
        "INSERT INTO account_year_totals(account_id,fy,segment,pos_hi,pos_lo,neg_hi,neg_lo,lines,"
        "odd) SELECT account_id, {3}, '', SUM(pos_hi), SUM(pos_lo), SUM(neg_hi), SUM(neg_lo), "
        "SUM(lines), SUM(odd) FROM account_year_totals GROUP BY account_id;",
        year_of("v.date"), halves("l.amount", "SUM({}), SUM({}), SUM({}), SUM({})"),
        odd_line("l.account_id", "l.amount", "l.segment"), EVERY_YEAR);
}

// Per account, from its rows of the years from ?1 on and of every year:
// the years before ?1 (every year less the later ones) and those from ?1
// to before ?2, as high and low halves; all its positive and all its
// negative amounts as halves; and whether any row cannot stand for its
// lines (an undated one among them, since those sort after every year).
std::string span_query() {
    return fmt::format(
        "SELECT account_id, "
        "SUM(CASE WHEN fy={0} THEN pos_hi+neg_hi ELSE -(pos_hi+neg_hi) END), "
        "SUM(CASE WHEN fy={0} THEN pos_lo+neg_lo ELSE -(pos_lo+neg_lo) END), "
        "SUM(CASE WHEN fy<?2 THEN pos_hi+neg_hi ELSE 0 END), "
        "SUM(CASE WHEN fy<?2 THEN pos_lo+neg_lo ELSE 0 END), "
        "SUM(CASE WHEN fy={0} THEN pos_hi ELSE 0 END), SUM(CASE WHEN fy={0} THEN pos_lo ELSE 0 "
        "END), "
        "SUM(CASE WHEN fy={0} THEN neg_hi ELSE 0 END), SUM(CASE WHEN fy={0} THEN neg_lo ELSE 0 "
        "END), "
        "MAX(odd<>0 OR fy={1} OR typeof(pos_hi)<>'integer' OR typeof(pos_lo)<>'integer' OR "
        "typeof(neg_hi)<>'integer' OR typeof(neg_lo)<>'integer') "
        "FROM account_year_totals WHERE fy>=?1 GROUP BY account_id ORDER BY account_id",
        EVERY_YEAR, UNDATED_YEAR);
}

constexpr std::string_view SEGMENT_QUERY =
    "SELECT t.segment, SUM(t.pos_hi+t.neg_hi), SUM(t.pos_lo+t.neg_lo) FROM account_year_totals t "
    "JOIN accounts a ON a.id=t.account_id JOIN groups g ON g.id=a.group_id "
    "WHERE t.fy>=?1 AND t.fy<?2 AND g.nature IN ('I','E') GROUP BY t.segment ORDER BY t.segment";

__extension__ typedef __int128 Wide;

Wide from_halves(int64_t hi, int64_t lo) { return static_cast<Wide>(hi) * (Wide{1} << 32) + lo; }

constexpr Wide PAISE_MAX = std::numeric_limits<Paise>::max();
constexpr Wide PAISE_MIN = std::numeric_limits<Paise>::min();

// The vouchers by id, and the lines by voucher (the order of the index by
// voucher, which holds every column read): two ordered scans merged here,
// which cost less than looking each line's voucher up.
constexpr std::string_view VOUCHERS_BY_ID = "SELECT id, date FROM vouchers ORDER BY id";
constexpr std::string_view LINES_BY_VOUCHER =
    "SELECT voucher_id, account_id, segment, amount FROM voucher_lines ORDER BY voucher_id";

constexpr std::string_view INSERT_ROW =
    "INSERT INTO account_year_totals(account_id,fy,segment,pos_hi,pos_lo,neg_hi,neg_lo,lines,odd) "
    "VALUES(?1,?2,?3,?4,?5,?6,?7,?8,0)";

struct RowSums {
    Wide positive = 0;
    Wide negative = 0;
    int64_t lines = 0;

    void add(int64_t amount) {
        if (amount > 0) positive += amount;
        if (amount < 0) negative += amount;
        lines += 1;
    }
    void add(const RowSums& other) {
        positive += other.positive;
        negative += other.negative;
        lines += other.lines;
    }
};

using RowKey = std::tuple<int64_t, int64_t, std::string>;  // year, account, segment
using RowSumsMap = std::map<RowKey, RowSums, std::less<>>;

class RawStatement {
  public:
    RawStatement() = default;
    RawStatement(const RawStatement&) = delete;
    RawStatement& operator=(const RawStatement&) = delete;
    ~RawStatement() { sqlite3_finalize(st_); }
    sqlite3_stmt** out() { return &st_; }
    sqlite3_stmt* get() const { return st_; }

  private:
    sqlite3_stmt* st_ = nullptr;
};

std::string_view text_of(sqlite3_value* value) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(value));
    return text ? std::string_view(text, static_cast<size_t>(sqlite3_value_bytes(value)))
                : std::string_view();
}

// The year of a date text, by the triggers' own expression, asked once per
// distinct date.
class YearOfDate {
  public:
    explicit YearOfDate(Database& db) : db_(db) {}

    Result<int64_t> operator()(std::string_view date) {
        if (last_ && date == last_->first) return last_->second;
        auto found = years_.find(date);
        if (found == years_.end()) {
            static const std::string query = fmt::format("SELECT {}", year_of("?1"));
            auto year = db_.query_one<int64_t>(query, date);
            if (!year) return fail(std::move(year).error());
            found = years_.emplace(std::string(date), year->value_or(UNDATED_YEAR)).first;
        }
        last_ = &*found;
        return found->second;
    }

  private:
    Database& db_;
    std::map<std::string, int64_t, std::less<>> years_;
    const std::pair<const std::string, int64_t>* last_ = nullptr;
};

// The few distinct segment texts of the lines, each by a number.
class SegmentIds {
  public:
    size_t id(std::string_view segment) {
        for (size_t i = 0; i < texts_.size(); ++i) {
            if (texts_[i] == segment) return i;
        }
        texts_.emplace_back(segment);
        return texts_.size() - 1;
    }
    const std::string& text(size_t id) const { return texts_[id]; }

  private:
    std::vector<std::string> texts_;
};

Status prepare_raw(Database& db, RawStatement& st, std::string_view sql) {
    if (sqlite3_prepare_v2(db.handle(), sql.data(), static_cast<int>(sql.size()), st.out(),
                           nullptr) != SQLITE_OK) {
        return fail(db.error_message());
    }
    return {};
}

// Each voucher's id with the year of its date, ascending by id; false when
// an id is no integer or a date neither text nor NULL.
Result<bool> read_voucher_years(Database& db, std::vector<std::pair<int64_t, int64_t>>& years) {
    RawStatement vouchers;
    if (auto prepared = prepare_raw(db, vouchers, VOUCHERS_BY_ID); !prepared) {
        return fail(std::move(prepared).error());
    }
    YearOfDate year_of_date(db);
    int rc = SQLITE_ROW;
    while ((rc = sqlite3_step(vouchers.get())) == SQLITE_ROW) {
        sqlite3_value* id = sqlite3_column_value(vouchers.get(), 0);
        sqlite3_value* date = sqlite3_column_value(vouchers.get(), 1);
        const int date_type = sqlite3_value_type(date);
        if (sqlite3_value_type(id) != SQLITE_INTEGER ||
            (date_type != SQLITE_TEXT && date_type != SQLITE_NULL)) {
            return false;
        }
        int64_t year = UNDATED_YEAR;
        if (date_type == SQLITE_TEXT) {
            auto found = year_of_date(text_of(date));
            if (!found) return fail(std::move(found).error());
            year = *found;
        }
        years.emplace_back(sqlite3_value_int64(id), year);
    }
    if (rc != SQLITE_DONE) return fail(db.error_message());
    return true;
}

// A row of the table while the lines are summed: year, account and the
// segment's number, kept in a hash table since the lines come by voucher.
struct SumKey {
    int64_t year = 0;
    int64_t account = 0;
    size_t segment = 0;
    bool operator==(const SumKey&) const = default;
};

struct SumKeyHash {
    size_t operator()(const SumKey& key) const {
        uint64_t h = static_cast<uint64_t>(key.account) * 0x9E3779B97F4A7C15ULL;
        h ^= (static_cast<uint64_t>(key.year) << 8 | key.segment) + 0x7F4A7C159E3779B9ULL +
             (h << 6) + (h >> 2);
        return static_cast<size_t>(h ^ (h >> 29));
    }
};

// Every line summed in memory by year, account and segment; false when a
// line holds what the table would key or sum otherwise than here (a
// voucher, account or amount that is no integer, a segment that is no
// text, a voucher date neither text nor NULL), which the grouped SQL pass
// then takes. A line whose voucher is missing is undated, and clears
// every_voucher.
Result<bool> sum_lines_in_memory(Database& db, RowSumsMap& rows, bool& every_voucher) {
    std::vector<std::pair<int64_t, int64_t>> years;
    auto read = read_voucher_years(db, years);
    if (!read || !*read) return read;
    RawStatement lines;
    if (auto prepared = prepare_raw(db, lines, LINES_BY_VOUCHER); !prepared) {
        return fail(std::move(prepared).error());
    }
    sqlite3_stmt* st = lines.get();
    SegmentIds segments;
    std::unordered_map<SumKey, RowSums, SumKeyHash> summed;
    every_voucher = true;
    size_t next_voucher = 0;
    int rc = SQLITE_ROW;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        // Each column's value read once, its kind and content from there.
        sqlite3_value* voucher = sqlite3_column_value(st, 0);
        sqlite3_value* account = sqlite3_column_value(st, 1);
        sqlite3_value* segment = sqlite3_column_value(st, 2);
        sqlite3_value* amount = sqlite3_column_value(st, 3);
        if (sqlite3_value_type(voucher) != SQLITE_INTEGER ||
            sqlite3_value_type(account) != SQLITE_INTEGER ||
            sqlite3_value_type(segment) != SQLITE_TEXT ||
            sqlite3_value_type(amount) != SQLITE_INTEGER) {
            return false;
        }
        const int64_t voucher_id = sqlite3_value_int64(voucher);
        while (next_voucher < years.size() && years[next_voucher].first < voucher_id) {
            ++next_voucher;
        }
        const bool found = next_voucher < years.size() && years[next_voucher].first == voucher_id;
        if (!found) every_voucher = false;
        const int64_t year = found ? years[next_voucher].second : UNDATED_YEAR;
        auto row =
            summed.try_emplace({year, sqlite3_value_int64(account), segments.id(text_of(segment))})
                .first;
        row->second.add(sqlite3_value_int64(amount));
    }
    if (rc != SQLITE_DONE) return fail(db.error_message());
    for (const auto& [key, sums] : summed) {
        rows.emplace(RowKey{key.year, key.account, segments.text(key.segment)}, sums);
    }
    return true;
}

// The high and low halves of a sum: hi * 2^32 + lo.
std::pair<int64_t, int64_t> halves_of(Wide sum) {
    return {static_cast<int64_t>(sum >> 32), static_cast<int64_t>(sum & 0xFFFFFFFF)};
}

Status insert_row(Database& db, int64_t account, int64_t year, std::string_view segment,
                  const RowSums& sums) {
    const auto [pos_hi, pos_lo] = halves_of(sums.positive);
    const auto [neg_hi, neg_lo] = halves_of(sums.negative);
    auto done =
        db.execute(INSERT_ROW, account, year, segment, pos_hi, pos_lo, neg_hi, neg_lo, sums.lines);
    if (!done) return fail(std::move(done).error());
    return {};
}

// The lines summed in memory and written as rows, each account's
// every-year row after all the others; false as sum_lines_in_memory.
Result<bool> refill_from_memory(Database& db, bool& every_voucher) {
    RowSumsMap rows;
    auto summed = sum_lines_in_memory(db, rows, every_voucher);
    if (!summed || !*summed) return summed;
    if (auto done = db.exec("DELETE FROM account_year_totals;"); !done) {
        return fail(std::move(done).error());
    }
    std::map<int64_t, RowSums> every_year;
    for (const auto& [key, sums] : rows) {
        const auto& [year, account, segment] = key;
        if (auto done = insert_row(db, account, year, segment, sums); !done) {
            return fail(std::move(done).error());
        }
        every_year[account].add(sums);
    }
    for (const auto& [account, sums] : every_year) {
        if (auto done = insert_row(db, account, EVERY_YEAR, "", sums); !done) {
            return fail(std::move(done).error());
        }
    }
    return true;
}

}  // namespace

Status install_account_year_totals(Database& db) {
    auto present = db.query_one<int64_t>(
        "SELECT count(*) FROM sqlite_master WHERE type='table' AND name='account_year_totals'");
    if (!present) return fail(std::move(present).error());
    std::string names;
    for (std::string_view name : TRIGGER_NAMES) names += fmt::format("'{}',", name);
    names += fmt::format("'{}'", REKEY_TRIGGER);
    auto triggers = db.query_one<int64_t>(fmt::format(
        "SELECT count(*) FROM sqlite_master WHERE type='trigger' AND name IN ({})", names));
    if (!triggers) return fail(std::move(triggers).error());
    const auto wanted = static_cast<int64_t>(TRIGGER_NAMES.size() + 1);
    if (present->value_or(0) == 1 && triggers->value_or(0) == wanted) return {};

    auto tx = db.begin();
    if (!tx) return fail(std::move(tx).error());
    if (auto done = db.exec(CREATE_TABLE); !done) return done;
    if (auto done = suspend_account_year_totals(db); !done) return done;
    if (auto done = refill_account_year_totals(db); !done) return done;
    return tx->commit();
}

Status suspend_account_year_totals(Database& db) {
    if (auto done = db.exec(drop_triggers()); !done) return done;
    return db.exec(fmt::format(
        "INSERT INTO account_year_totals(account_id,fy,segment,lines) VALUES(0,{},'',1) "
        "ON CONFLICT(fy,account_id,segment) DO UPDATE SET lines=lines+1;",
        UNDATED_YEAR));
}

Status refill_account_year_totals(Database& db) {
    auto done = refill_account_year_totals_seeing_vouchers(db);
    if (!done) return fail(std::move(done).error());
    return {};
}

Result<bool> refill_account_year_totals_seeing_vouchers(Database& db) {
    bool every_voucher = false;
    auto done = refill_from_memory(db, every_voucher);
    if (!done) return fail(std::move(done).error());
    if (!*done) {
        every_voucher = false;
        if (auto refilled = db.exec(refill_statement()); !refilled) {
            return fail(std::move(refilled).error());
        }
    }
    if (auto made = db.exec(create_triggers()); !made) return fail(std::move(made).error());
    return every_voucher;
}

Result<std::optional<std::vector<AccountSpanTotal>>> read_account_span_totals(Database& db,
                                                                              int64_t first_fy,
                                                                              int64_t end_fy) {
    static const std::string query = span_query();
    // A book made before the table, seen without open_book (a raw file).
    auto st = db.prepare_cached(query);
    if (!st) return std::optional<std::vector<AccountSpanTotal>>();
    st->bind(1, first_fy).bind(2, end_fy);
    std::vector<AccountSpanTotal> out;
    Wide positive = 0;
    Wide negative = 0;
    while (st->step()) {
        if (st->column_type(9) != ColumnType::Integer || st->column_int64(9) != 0) {
            return std::optional<std::vector<AccountSpanTotal>>();
        }
        int64_t v[9];
        for (int i = 0; i < 9; ++i) v[i] = st->column_int64(i);
        if (!st->ok()) break;
        positive += from_halves(v[5], v[6]);
        negative += from_halves(v[7], v[8]);
        out.push_back(AccountSpanTotal{v[0], static_cast<Paise>(from_halves(v[1], v[2])),
                                       static_cast<Paise>(from_halves(v[3], v[4]))});
    }
    if (auto status = st->status(); !status) return fail(std::move(status).error());
    // Every sum of a set of lines lies between these two; within Paise, the
    // sums above are exact too.
    if (positive > PAISE_MAX || negative < PAISE_MIN) {
        return std::optional<std::vector<AccountSpanTotal>>();
    }
    return std::optional<std::vector<AccountSpanTotal>>(std::move(out));
}

Result<std::vector<std::pair<std::string, Paise>>> read_income_expense_segment_totals(
    Database& db, int64_t first_fy, int64_t end_fy) {
    auto st = db.prepare_cached(SEGMENT_QUERY);
    if (!st) return fail(std::move(st).error());
    st->bind(1, first_fy).bind(2, end_fy);
    std::vector<std::pair<std::string, Paise>> out;
    while (st->step()) {
        std::string segment = st->column_text(0);
        const int64_t hi = st->column_int64(1);
        const int64_t lo = st->column_int64(2);
        if (!st->ok()) break;
        out.emplace_back(std::move(segment), static_cast<Paise>(from_halves(hi, lo)));
    }
    if (auto status = st->status(); !status) return fail(std::move(status).error());
    return out;
}

}  // namespace qm
