#include "merge/merged_view.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <optional>
#include <set>
#include <system_error>
#include <thread>
#include <tuple>

#include "db/account_year_totals.h"
#include "db/book_settings.h"
#include "db/schema.h"
#include "engine/rebuild.h"
#include "merge/ref_rekey.h"
#include "money/pan.h"

namespace qm {

namespace fs = std::filesystem;

namespace {

using enum MergeCopyMode;

const std::vector<MergeTable> MERGE_TABLES = {
    {"meta", OwnStatements, {}},
    {"groups", OwnStatements, {}},
    {"accounts", OwnStatements, {}},
    {"broker_accounts", Moved, {"id"}},
    {"saved_brokers", Moved, {"id"}},
    {"download_checks", FirstWins, {}},
    {"vouchers", Moved, {"id"}},
    {"voucher_lines", Moved, {"id", "voucher_id"}},
    {"contract_notes", Moved, {"id", "broker_account_id"}},
    {"cn_charges", Moved, {"cn_id"}},
    {"trades", Moved, {"id", "cn_id"}},
    {"broker_ledger", Moved, {"id", "broker_account_id"}},
    {"tradebook", Moved, {"id", "broker_account_id"}},
    {"charge_rates", FirstMemberOnly, {}},
    {"charge_overrides", Moved, {"broker_account_id"}},
    {"opening_lots", Moved, {"id"}},
    {"lots", Moved, {"id"}},
    {"corporate_actions", FirstWins, {}},
    {"ca_fetches", OwnStatements, {}},
    {"prices", OwnStatements, {}},
    {"year_end_positions", Moved, {"broker_account_id"}},
    {"deriv_prices", FirstWins, {}},
    {"lot_sales", Moved, {"id", "lot_id"}},
    {"pnl_events", Moved, {"id"}},
    {"issues", Moved, {"id"}},
    {"tb_notes", Moved, {"broker_account_id"}},
    {"round_trips", Moved, {"id", "broker_account_id"}},
    {"trade_plans", Moved, {}},
    {"risk_rules", FirstMemberOnly, {}},
    {"perf_goals", FirstMemberOnly, {}},
};

// The view's accounts and broker accounts carry no unique constraints:
// members may hold equal names and equal broker client codes.
constexpr std::string_view PREPARE_VIEW =
    "PRAGMA foreign_keys = OFF;"
    "DROP TABLE accounts;"
    "CREATE TABLE accounts(id INTEGER PRIMARY KEY, name TEXT NOT NULL COLLATE NOCASE, "
    "group_id INTEGER NOT NULL, code TEXT);"
    "DROP TABLE broker_accounts;"
    "CREATE TABLE broker_accounts(id INTEGER PRIMARY KEY, broker TEXT NOT NULL, "
    "client_code TEXT NOT NULL, account_id INTEGER NOT NULL);"
    "CREATE TEMP TABLE acc_map(k INTEGER NOT NULL, old INTEGER NOT NULL, new INTEGER NOT NULL, "
    "PRIMARY KEY(k, old));";

constexpr std::string_view INSERT_META = "INSERT INTO meta(key,value) VALUES(?1,?2)";
constexpr std::string_view COPY_META =
    "INSERT OR IGNORE INTO main.meta(key,value) SELECT key, value FROM src.meta";
constexpr std::string_view COPY_GROUPS =
    "INSERT OR IGNORE INTO main.groups(name,nature,sort) SELECT name, nature, sort FROM "
    "src.groups";

// An account with a code is the view's account of that group and code; one
// without is joined with an uncoded account of the same name (letter case
// ignored) in the same group. Both statements read the member's accounts
// through the same source and match them with the same condition.
constexpr std::string_view JOIN_ACCOUNTS =
    "INSERT INTO main.accounts(name,group_id,code) SELECT a.name, mg.id, a.code "
    "FROM src.accounts a JOIN src.groups g ON g.id = a.group_id "
    "JOIN main.groups mg ON mg.name = g.name "
    "WHERE NOT EXISTS (SELECT 1 FROM main.accounts m WHERE m.group_id = mg.id AND "
    "(m.code = a.code OR a.code IS NULL AND m.code IS NULL AND m.name = a.name COLLATE NOCASE))";
// acc_map records which view account each account of member ?1 became.
constexpr std::string_view MAP_ACCOUNTS =
    "INSERT INTO acc_map(k,old,new) SELECT ?1, a.id, (SELECT MIN(m.id) FROM main.accounts m "
    "WHERE m.group_id = mg.id AND "
    "(m.code = a.code OR a.code IS NULL AND m.code IS NULL AND m.name = a.name COLLATE NOCASE)) "
    "FROM src.accounts a JOIN src.groups g ON g.id = a.group_id "
    "JOIN main.groups mg ON mg.name = g.name";

// Per ISIN the price with the latest as_of survives ("WHERE true" keeps the
// upsert's ON from being read as a join constraint).
constexpr std::string_view MERGE_PRICES =
    "INSERT INTO main.prices(isin,price,as_of,source) SELECT isin, price, as_of, source FROM "
    "src.prices WHERE true\n"
    "ON CONFLICT(isin) DO UPDATE SET price=excluded.price, as_of=excluded.as_of, "
    "source=excluded.source WHERE excluded.as_of > prices.as_of";

constexpr std::string_view TABLE_COLUMNS = "SELECT name FROM pragma_table_info(?1, 'main')";

// What step 2 keeps of each member.
struct Member {
    fs::path path;
    std::string name;
    std::string pan;
    Date books_from{};
    bool trader = false;
    // The name as messages show it: the member's own PAN never appears in it.
    std::string label() const { return mask_pan_in_text(name, pan); }
};

struct MemberSummary {
    std::vector<Member> members;
    std::set<Date> years;
    std::optional<std::string> prices_fetched;
};

// One member opened and rebuilt, with what the view keeps of it; its
// connection is closed by the time this returns.
struct RebuiltMember {
    Member member;
    std::vector<Date> years;
    std::optional<std::string> prices_fetched;
};

Result<RebuiltMember> rebuild_member(const fs::path& path, const MemberRebuild& rebuild) {
    auto book = open_book(path);
    if (!book) return fail(std::move(book).error());
    RebuiltMember out{Member{path, book->name, book->pan, book->books_from, book->trader}, {}, {}};
    if (auto rebuilt = rebuild(*book); !rebuilt) {
        return fail(fmt::format("{}: {}", out.member.label(), rebuilt.error()));
    }
    out.years = read_financial_years(*book);
    out.years.push_back(financial_year_bounds(book->books_from).start);
    auto fetched =
        book->db.query_one<std::string>("SELECT value FROM meta WHERE key='prices_fetched'");
    if (fetched && *fetched) out.prices_fetched = std::move(**fetched);
    return out;
}

// Members rebuilt at once by merge_books, each on a thread of its own: a
// member's rebuild is mostly one connection's work.
constexpr size_t MEMBERS_AT_ONCE = 4;

// Each member rebuilt, `at_once` of them at a time (one when 1), and
// summed up in the order of paths; the first member in that order that
// fails is the error, and no member after it is started once it has.
Result<MemberSummary> rebuild_members(std::span<const fs::path> paths, const MemberRebuild& rebuild,
                                      size_t at_once) {
    std::vector<std::optional<Result<RebuiltMember>>> rebuilt(paths.size());
    std::atomic<size_t> next{0};
    std::atomic<bool> failed{false};
    auto work = [&] {
        for (size_t i = next++; i < paths.size() && !failed; i = next++) {
            rebuilt[i].emplace(rebuild_member(paths[i], rebuild));
            if (!*rebuilt[i]) failed = true;
        }
    };
    std::vector<std::thread> pool;
    try {
        for (size_t t = 1; t < std::min(at_once, paths.size()); ++t) pool.emplace_back(work);
    } catch (const std::system_error&) {
        // Fewer at once; this thread takes the rest.
    }
    work();
    for (std::thread& thread : pool) thread.join();
    MemberSummary summary;
    for (auto& member : rebuilt) {
        if (!member) break;  // not started after a failure
        if (!*member) return fail(std::move(*member).error());
        for (Date year : (*member)->years) summary.years.insert(year);
        if ((*member)->prices_fetched &&
            (!summary.prices_fetched || *(*member)->prices_fetched > *summary.prices_fetched)) {
            summary.prices_fetched = std::move((*member)->prices_fetched);
        }
        summary.members.push_back(std::move((*member)->member));
    }
    return summary;
}

// A trader's view only when every member is a trader's book.
bool all_traders(const std::vector<Member>& members) {
    return std::ranges::all_of(members, [](const Member& m) { return m.trader; });
}

Date earliest_books_from(const std::vector<Member>& members) {
    return std::ranges::min(members, {}, &Member::books_from).books_from;
}

Status write_view_settings(Database& view, std::string_view name, const MemberSummary& summary) {
    std::string years;
    for (Date year : summary.years) {
        if (!years.empty()) years += ',';
        years += iso_date(year);
    }
    std::vector<std::pair<std::string_view, std::string>> settings = {
        {"name", std::string(name)},
        {"pan", ""},
        {"mode", all_traders(summary.members) ? "TRADER" : "INVESTOR"},
        {"books_from", iso_date(earliest_books_from(summary.members))},
        {"fys", years},
    };
    if (summary.prices_fetched) settings.emplace_back("prices_fetched", *summary.prices_fetched);
    for (const auto& [key, value] : settings) {
        if (auto done = view.execute(INSERT_META, key, value); !done) {
            return fail(std::move(done).error());
        }
    }
    return {};
}

// The value expressions that replace plain column names when a Moved table
// of member k is copied. Integers go into the text as they are; the one
// text, an issue's member prefix, is a parameter (?1).
std::map<std::string_view, std::string> rewrite_expressions(const MergeTable& table, int k) {
    std::map<std::string_view, std::string> rewrites;
    for (std::string_view column : table.moved_ids) {
        rewrites[column] = fmt::format("{} * {} + {}", column, MERGED_ID_FACTOR, k);
    }
    if (table.name == "voucher_lines" || table.name == "broker_accounts") {
        rewrites["account_id"] =
            fmt::format("(SELECT new FROM acc_map WHERE k={} AND old=account_id)", k);
    }
    if (table.name == "issues") rewrites["message"] = "?1 || message";
    if (table.name == "round_trips" || table.name == "trade_plans") {
        rewrites["key"] = fmt::format("'{}:' || key", k);
    }
    return rewrites;
}

std::string_view copy_verb(const MergeTable& table) {
    // Two members may both have saved the same broker and client code; the
    // view keeps one such row (the first member's) instead of failing.
    if (table.mode == Moved && table.name != "saved_brokers") return "INSERT";
    return "INSERT OR IGNORE";
}

// Steps 2 to 7 of one member, with the member's file attached as src.
Status copy_member(Database& view, const Member& member, int k,
                   const std::vector<std::vector<std::string>>& columns) {
    if (auto done = view.exec(COPY_META); !done) return done;
    if (auto done = view.exec(COPY_GROUPS); !done) return done;
    if (auto done = view.exec(JOIN_ACCOUNTS); !done) return done;
    if (auto done = view.execute(MAP_ACCOUNTS, k); !done) return fail(std::move(done).error());
    if (auto done = view.exec(MERGE_PRICES); !done) return done;

    for (size_t t = 0; t < MERGE_TABLES.size(); ++t) {
        const MergeTable& table = MERGE_TABLES[t];
        if (table.mode == OwnStatements) continue;
        if (table.mode == FirstMemberOnly && k != 0) continue;
        std::map<std::string_view, std::string> rewrites;
        if (table.mode == Moved) rewrites = rewrite_expressions(table, k);
        std::string column_list;
        std::string value_list;
        for (const std::string& column : columns[t]) {
            if (!column_list.empty()) {
                column_list += ',';
                value_list += ',';
            }
            const std::string quoted = fmt::format("\"{}\"", column);
            column_list += quoted;
            const auto rewrite = rewrites.find(column);
            value_list += rewrite != rewrites.end() ? rewrite->second : quoted;
        }
        // Each text is used once per member, so it stays out of the cache.
        auto copy =
            view.prepare(fmt::format("{} INTO main.{}({}) SELECT {} FROM src.{}", copy_verb(table),
                                     table.name, column_list, value_list, table.name));
        if (!copy) return fail(std::move(copy).error());
        if (table.name == "issues") copy->bind(1, member.label() + ": ");
        if (auto done = copy->run(); !done) return done;
    }
    return {};
}

Status copy_members(Database& view, const MemberSummary& summary) {
    // The view's own columns, in table order, are the same for every member.
    std::vector<std::vector<std::string>> columns(MERGE_TABLES.size());
    for (size_t t = 0; t < MERGE_TABLES.size(); ++t) {
        if (MERGE_TABLES[t].mode == OwnStatements) continue;
        auto query = view.prepare_cached(TABLE_COLUMNS);
        if (!query) return fail(std::move(query).error());
        query->bind(1, MERGE_TABLES[t].name);
        auto names = collect_first_text_column(*query);
        if (!names) return fail(std::move(names).error());
        columns[t] = std::move(*names);
    }

    for (size_t i = 0; i < summary.members.size(); ++i) {
        const Member& member = summary.members[i];
        const int k = static_cast<int>(i);
        if (auto done = view.execute("ATTACH DATABASE ?1 AS src", member.path.string()); !done) {
            return fail(std::move(done).error());
        }
        Status copied = copy_member(view, member, k, columns);
        if (auto done = view.exec("DETACH DATABASE src"); !done && copied) return done;
        if (!copied) return fail(fmt::format("{}: {}", member.label(), copied.error()));
    }
    return {};
}

// The member a moved id belongs to: its value modulo 1000, taken so that a
// negative id gives the same k as the positive ones do.
int member_of(int64_t moved_id) {
    return static_cast<int>(((moved_id % MERGED_ID_FACTOR) + MERGED_ID_FACTOR) % MERGED_ID_FACTOR);
}

}  // namespace

std::span<const MergeTable> merge_table_list() { return MERGE_TABLES; }

Result<std::vector<std::string>> collect_first_text_column(Statement& rows) {
    return rows.collect<std::string>();
}

Status rekey_merged_refs(Database& view) {
    auto tx = view.begin();
    if (!tx) return fail(std::move(tx).error());

    using RefRow = std::tuple<int64_t, std::string, std::string>;
    auto vouchers = view.query_all<RefRow>(
        "SELECT id, source, source_ref FROM vouchers WHERE source IN ('CN','LEDGER','TB','MTM')");
    if (!vouchers) return fail(std::move(vouchers).error());
    for (const auto& [id, source, source_ref] : *vouchers) {
        auto rekeyed = rekey_source_ref(source, source_ref, member_of(id));
        if (!rekeyed) continue;
        if (auto done = view.execute("UPDATE vouchers SET source_ref=?1 WHERE id=?2", *rekeyed, id);
            !done) {
            return fail(std::move(done).error());
        }
    }

    auto trips = view.query_all<RefRow>("SELECT id, entry_ref, exit_ref FROM round_trips");
    if (!trips) return fail(std::move(trips).error());
    for (const auto& [id, entry_ref, exit_ref] : *trips) {
        const int k = member_of(id);
        auto entry = rekey_round_trip_ref(entry_ref, k);
        auto exit = rekey_round_trip_ref(exit_ref, k);
        if (!entry && !exit) continue;
        auto done = view.execute("UPDATE round_trips SET entry_ref=?1, exit_ref=?2 WHERE id=?3",
                                 entry.value_or(entry_ref), exit.value_or(exit_ref), id);
        if (!done) return fail(std::move(done).error());
    }
    return tx->commit();
}

namespace {

// The view's indexes of vouchers and their lines but the unique ones (which
// decide what INSERT OR IGNORE keeps), with their statements in schema
// order: dropped while the members are copied and made again from the
// same statements after, each in one sorted pass rather than row by row
// as ids of several members interleave in them.
using IndexStatements = std::vector<std::tuple<std::string, std::string>>;

Result<IndexStatements> drop_line_indexes(Database& view) {
    auto indexes = view.query_all<std::tuple<std::string, std::string>>(
        "SELECT name, sql FROM sqlite_master WHERE type='index' AND tbl_name IN "
        "('vouchers','voucher_lines') AND sql IS NOT NULL AND sql NOT LIKE 'CREATE UNIQUE%' "
        "ORDER BY rowid");
    if (!indexes) return fail(std::move(indexes).error());
    for (const auto& [name, sql] : *indexes) {
        std::string quoted = "\"";
        for (char c : name) {
            if (c == '"') quoted += '"';
            quoted += c;
        }
        if (auto done = view.exec("DROP INDEX " + quoted + "\";"); !done) {
            return fail(std::move(done).error());
        }
    }
    return std::move(*indexes);
}

Status make_indexes(Database& view, const IndexStatements& indexes) {
    for (const auto& [name, sql] : indexes) {
        if (auto done = view.exec(sql); !done) return done;
    }
    return {};
}

// Whether no file is named twice among the paths (a member rebuilt beside
// itself would wait for its own lock).
bool distinct_files(std::span<const fs::path> paths) {
    std::set<fs::path> seen;
    for (const fs::path& path : paths) {
        std::error_code ec;
        fs::path file = fs::weakly_canonical(path, ec);
        if (ec || !seen.insert(std::move(file)).second) return false;
    }
    return true;
}

// How a merge goes about its work; the view is the same either way.
struct MergeWay {
    // Members rebuilt at a time.
    size_t at_once = 1;
    // The voucher and line indexes made after the copy, not kept up in it.
    bool indexed_after_copy = false;
};

// The merge with each member rebuilt by `rebuild`.
Result<Book> merge_members(std::string_view name, std::span<const fs::path> paths,
                           const MemberRebuild& rebuild, MergeWay way) {
    if (paths.size() > MAX_MERGED_BOOKS) {
        return fail(fmt::format("at most {} accounts can be merged", MAX_MERGED_BOOKS));
    }
    if (paths.empty()) return fail("no accounts to merge");

    auto summary = rebuild_members(paths, rebuild, distinct_files(paths) ? way.at_once : 1);
    if (!summary) return fail(std::move(summary).error());

    auto opened = Database::open(":memory:", OPEN_BOOK_FLAGS);
    if (!opened) return fail(std::move(opened).error());
    Database& view = *opened;
    if (auto done = view.exec(BOOK_SCHEMA); !done) return fail(std::move(done).error());
    if (auto done = add_missing_columns(view); !done) return fail(std::move(done).error());
    if (auto done = view.exec(PREPARE_VIEW); !done) return fail(std::move(done).error());
    if (auto done = write_view_settings(view, name, *summary); !done) {
        return fail(std::move(done).error());
    }
    // The members' lines are summed into the year totals once, after the copy.
    if (auto done = install_account_year_totals(view); !done) return fail(std::move(done).error());
    if (auto done = suspend_account_year_totals(view); !done) return fail(std::move(done).error());
    IndexStatements dropped;
    if (way.indexed_after_copy) {
        auto indexes = drop_line_indexes(view);
        if (!indexes) return fail(std::move(indexes).error());
        dropped = std::move(*indexes);
    }
    if (auto done = copy_members(view, *summary); !done) return fail(std::move(done).error());
    if (auto done = make_indexes(view, dropped); !done) return fail(std::move(done).error());
    if (auto done = refill_account_year_totals(view); !done) return fail(std::move(done).error());
    if (auto done = rekey_merged_refs(view); !done) return fail(std::move(done).error());
    if (auto done = view.exec("DROP TABLE temp.acc_map; PRAGMA query_only = ON;"); !done) {
        return fail(std::move(done).error());
    }

    Book book{std::move(view),
              fs::path(),
              std::string(name),
              "",
              earliest_books_from(summary->members),
              all_traders(summary->members),
              {}};
    for (const Member& m : summary->members) {
        book.merged_sources.push_back(BookListEntry{m.path, m.name, m.pan});
    }
    return book;
}

}  // namespace

Result<Book> merge_books_with_rebuild(std::string_view name, std::span<const fs::path> paths,
                                      const MemberRebuild& rebuild) {
    return merge_members(name, paths, rebuild, MergeWay{});
}

Result<Book> merge_books(std::string_view name, std::span<const fs::path> paths) {
    return merge_members(
        name, paths,
        [](Book& member) -> Status {
            if (auto rebuilt = rebuild_books(member); !rebuilt) {
                return fail(std::move(rebuilt).error());
            }
            return {};
        },
        MergeWay{MEMBERS_AT_ONCE, true});
}

}  // namespace qm
