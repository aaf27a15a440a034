// The trade-book note stage's indexed look-ups against the plain scans they
// replace, on generated inputs: the charge-rate index against the scan of
// the whole rate list, and the delivery rows indexed by account and day
// against the scan of every trade-book row.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "charges/charge_rate_lookup.h"
#include "db/book.h"
#include "db/charge_rates.h"
#include "engine/engine_test_support.h"
#include "engine/rebuild_context.h"
#include "engine/tradebook_expiries.h"
#include "engine/tradebook_notes.h"
#include "engine/tradebook_rows.h"
#include "money/decimal.h"
#include "support/book_builder.h"
#include "support/must.h"
#include "support/temp_data_folder.h"

namespace qm {
namespace {

template <typename T, size_t N>
const T& pick(std::mt19937_64& random, const std::array<T, N>& choices) {
    return choices[std::uniform_int_distribution<size_t>(0, N - 1)(random)];
}

// --- charge rates -------------------------------------------------------------

// Fields drawn from small sets, with "*", other cases and near misses, so
// that scores, dates and list places tie often.
constexpr std::array<std::string_view, 5> BROKERS = {"*", "ZERODHA", "zerodha", "FYERS", "DHAN"};
constexpr std::array<std::string_view, 6> SEGMENTS = {"*", "CASH", "cash", "FNO", "MF", "COMM"};
constexpr std::array<std::string_view, 7> PRODUCTS = {"*",   "DEL", "del",  "ETF",
                                                      "OPT", "FUT", "INTRA"};
constexpr std::array<std::string_view, 5> EXCHANGES = {"*", "NSE", "nse", "BSE", "MCX"};
constexpr std::array<std::string_view, 6> SIDES = {"*", "B", "S", "b", "BS", ""};
constexpr std::array<std::string_view, 6> HEADS = {"STT", "BROKERAGE", "GST", "stt", "EXCH", "X"};
constexpr std::array<char, 4> TRADE_SIDES = {'B', 'S', 's', '*'};

Date random_date(std::mt19937_64& random) {
    return add_days(make_date(2024, 1, 1), std::uniform_int_distribution<int>(0, 3)(random));
}

std::vector<ChargeRate> random_rates(std::mt19937_64& random) {
    std::vector<ChargeRate> rates(std::uniform_int_distribution<size_t>(0, 40)(random));
    for (ChargeRate& rate : rates) {
        // Half the fields apply to anything, so that rows often match.
        const auto field = [&](const auto& choices) {
            return std::string(random() % 2 == 0 ? std::string_view("*") : pick(random, choices));
        };
        rate.broker = field(BROKERS);
        rate.segment = field(SEGMENTS);
        rate.product = field(PRODUCTS);
        rate.exchange = field(EXCHANGES);
        rate.side = field(SIDES);
        rate.head = pick(random, HEADS);
        rate.effective_from = random_date(random);
    }
    return rates;
}

TEST(FastPathsEqual, ChargeRateIndexFindsTheRowTheScanFinds) {
    std::mt19937_64 random(20261227);
    std::vector<std::vector<ChargeRate>> lists = {parse_charge_rate_csv(), {}};
    for (int n = 0; n < 200; ++n) lists.push_back(random_rates(random));
    constexpr std::array<std::optional<Segment>, 5> TRADE_SEGMENTS = {
        Segment::Cash, Segment::Fno, Segment::Mf, Segment::Comm, std::nullopt};
    constexpr std::array<std::string_view, 3> BUILTIN_BROKERS = {"ZERODHA", "FYERS", "DHAN"};
    size_t found = 0;
    for (const std::vector<ChargeRate>& rates : lists) {
        const ChargeRateIndex index(rates);
        const bool builtin = &rates == &lists.front();
        for (int q = 0; q < 300; ++q) {
            const std::string_view head =
                builtin ? CHARGE_RATE_HEADS[random() % CHARGE_RATE_HEADS.size()]
                        : pick(random, HEADS);
            const std::string_view broker =
                builtin ? pick(random, BUILTIN_BROKERS) : pick(random, BROKERS);
            const Date date =
                builtin ? add_days(make_date(2012, 1, 1), static_cast<int>(random() % (15 * 365)))
                        : random_date(random);
            const std::optional<Segment> segment = pick(random, TRADE_SEGMENTS);
            const std::string_view exchange = pick(random, EXCHANGES);
            const std::string_view product = pick(random, PRODUCTS);
            const char side = pick(random, TRADE_SIDES);
            const ChargeRate* scanned =
                find_charge_rate(rates, head, broker, date, segment, exchange, product, side);
            const ChargeRate* indexed =
                index.find(head, broker, date, segment, exchange, product, side);
            ASSERT_EQ(indexed, scanned)
                << fmt::format("list {} of {} rows: {} {} {} {} {} {} {}", &rates - lists.data(),
                               rates.size(), head, broker, iso_date(date),
                               segment ? segment_code(*segment) : "none", exchange, product, side);
            if (scanned != nullptr) ++found;
        }
    }
    // The cases reach rows, not only the empty answer.
    EXPECT_GT(found, 10000u);
}

// The index remembers its answers: lookups drawn from a few fields, on
// dates around the rows' own start dates, so that most repeat an earlier
// one on the same or another date with the same rows in effect.
TEST(FastPathsEqual, ChargeRateIndexAnswersRepeatedLookupsAsTheScan) {
    std::mt19937_64 random(27);
    std::vector<std::vector<ChargeRate>> lists = {parse_charge_rate_csv()};
    for (int n = 0; n < 60; ++n) lists.push_back(random_rates(random));
    constexpr std::array<std::optional<Segment>, 3> TRADE_SEGMENTS = {Segment::Cash, Segment::Fno,
                                                                      std::nullopt};
    for (const std::vector<ChargeRate>& rates : lists) {
        const ChargeRateIndex index(rates);
        const bool builtin = &rates == &lists.front();
        std::vector<Date> starts = {make_date(2024, 1, 2)};
        for (const ChargeRate& rate : rates) starts.push_back(rate.effective_from);
        for (int q = 0; q < 2000; ++q) {
            const std::string_view head =
                builtin ? CHARGE_RATE_HEADS[random() % 3] : HEADS[random() % 2];
            const std::string_view broker = BROKERS[1 + random() % 2];
            const Date date =
                add_days(starts[random() % starts.size()], static_cast<int>(random() % 3) - 1);
            const std::optional<Segment> segment = pick(random, TRADE_SEGMENTS);
            const std::string_view exchange = EXCHANGES[1 + random() % 2];
            const std::string_view product = PRODUCTS[1 + random() % 3];
            const char side = TRADE_SIDES[random() % 2];
            ASSERT_EQ(index.find(head, broker, date, segment, exchange, product, side),
                      find_charge_rate(rates, head, broker, date, segment, exchange, product, side))
                << fmt::format("list {}: {} {} {} {} {} {} {}", &rates - lists.data(), head, broker,
                               iso_date(date), segment ? segment_code(*segment) : "none", exchange,
                               product, side);
        }
    }
}

// --- decimal division by a power of ten ----------------------------------------

// x / 10^k against the long division of 3x by 3 x 10^k, which is the same
// quotient by a divisor that is not a power of ten: value and scale agree.
TEST(FastPathsEqual, DivisionByAPowerOfTenGivesWhatTheLongDivisionGives) {
    std::mt19937_64 random(1000);
    const Decimal three = Decimal::from_int(3);
    for (int n = 0; n < 20000; ++n) {
        const int digits = std::uniform_int_distribution<int>(1, 28)(random);
        UInt128 mantissa = 0;
        for (int i = 0; i < digits; ++i) mantissa = mantissa * 10 + random() % 10;
        // Trailing zeros often, so that they are removed down to the scale asked.
        for (int z = static_cast<int>(random() % 4); z > 0 && mantissa < UInt128(1) << 90; --z) {
            mantissa *= 10;
        }
        const auto x =
            Decimal::from_parts(mantissa, random() % 2 == 0, static_cast<int>(random() % 29));
        const int k = static_cast<int>(random() % 29);
        UInt128 power = 1;
        for (int i = 0; i < k; ++i) power *= 10;
        const auto divisor =
            Decimal::from_parts(power, random() % 4 == 0, static_cast<int>(random() % 29));
        if (!x || !divisor) continue;
        const auto tripled = x->checked_mul(three);
        const auto divisor_tripled = divisor->checked_mul(three);
        if (!tripled || !divisor_tripled || tripled->scale() != x->scale() ||
            divisor_tripled->scale() != divisor->scale()) {
            continue;
        }
        SCOPED_TRACE(fmt::format("{} / {}", x->to_string(), divisor->to_string()));
        const auto quick = x->checked_div(*divisor);
        const auto longhand = tripled->checked_div(*divisor_tripled);
        ASSERT_EQ(quick.has_value(), longhand.has_value());
        if (!quick) continue;
        EXPECT_EQ(quick->to_string(), longhand->to_string());
        EXPECT_EQ(quick->scale(), longhand->scale());
    }
}

// --- delivery at expiry -----------------------------------------------------------

// The search as it was: every trade-book row tried for every position, and
// every row again for the price of a future.
bool is_delivery_row_of(const TradebookTrade& row, int64_t broker_account_id, Date expiry) {
    return row.devolved_or_physical && row.broker_account_id == broker_account_id &&
           row.trade_date == expiry && row.segment == Segment::Cash;
}

std::optional<std::string_view> contract_after_underlying(std::string_view contract,
                                                          std::string_view underlying) {
    if (!contract.starts_with(underlying)) return std::nullopt;
    const std::string_view rest = contract.substr(underlying.size());
    if (rest.size() < 5) return std::nullopt;
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    const auto capital = [](char c) { return c >= 'A' && c <= 'Z'; };
    if (!digit(rest[0]) || !digit(rest[1])) return std::nullopt;
    if (!capital(rest[2]) || !capital(rest[3]) || !capital(rest[4])) return std::nullopt;
    return rest.substr(5);
}

std::optional<DeliverySettlement> scan_settlement(std::span<const TradebookTrade> rows, size_t d,
                                                  std::string_view contract, int64_t n,
                                                  Date expiry) {
    const TradebookTrade& delivery = rows[d];
    const std::string_view underlying = delivery.symbol;
    const auto what = contract_after_underlying(contract, underlying);
    if (!what) return std::nullopt;
    if (*what == "FUT") {
        Decimal price = delivery.price;
        for (const TradebookTrade& row : rows) {
            if (!is_delivery_row_of(row, delivery.broker_account_id, expiry)) continue;
            if (row.symbol != underlying) continue;
            if ((row.side == 'B') != (n > 0)) continue;
            price = row.price;
            break;
        }
        return DeliverySettlement{
            d, price, fmt::format("closed at the final settlement price {}", price.to_string()),
            n > 0};
    }
    const bool call = what->ends_with("CE");
    if (what->size() < 2 || !(call || what->ends_with("PE"))) return std::nullopt;
    const auto strike = Decimal::parse(what->substr(0, what->size() - 2));
    if (!strike) return std::nullopt;
    return DeliverySettlement{
        d, Decimal(),
        fmt::format("exercised: delivery at the strike {}, option closed at nil",
                    strike->to_string()),
        call == (n > 0)};
}

std::optional<DeliverySettlement> scan_delivery_settlement(std::span<const TradebookTrade> rows,
                                                           const DerivativePositionKey& key,
                                                           const DerivativePosition& position) {
    if (!position.expiry || position.net_qty == 0 || key.segment != Segment::Fno) {
        return std::nullopt;
    }
    for (size_t d = 0; d < rows.size(); ++d) {
        if (!is_delivery_row_of(rows[d], key.broker_account_id, *position.expiry)) continue;
        if (auto settled =
                scan_settlement(rows, d, key.symbol, position.net_qty, *position.expiry)) {
            return settled;
        }
    }
    return std::nullopt;
}

// Rows over four days and two accounts: share deliveries (some not marked,
// some in the wrong segment), and futures and options on the shares, on a
// share whose name begins another's, and with symbols that do not read.
std::vector<TradebookTrade> random_rows(std::mt19937_64& random) {
    constexpr std::array<std::string_view, 3> SHARES = {"INFY", "INF", "TCS"};
    constexpr std::array<std::string_view, 7> CONTRACTS = {
        "24DECFUT", "24DEC1500CE", "24DEC1500PE", "24DEC15X0CE", "24DECCE", "24decFUT", "FUT"};
    constexpr std::array<Segment, 3> DELIVERY_SEGMENTS = {Segment::Cash, Segment::Cash,
                                                          Segment::Fno};
    std::vector<TradebookTrade> rows(std::uniform_int_distribution<size_t>(0, 60)(random));
    for (TradebookTrade& row : rows) {
        row.broker_account_id = 1 + static_cast<int64_t>(random() % 2);
        row.trade_date = add_days(make_date(2024, 12, 23), static_cast<int>(random() % 4));
        row.side = random() % 2 == 0 ? 'B' : 'S';
        row.qty = 1 + static_cast<int64_t>(random() % 3);
        row.price = Decimal::from_int(static_cast<int64_t>(1000 + random() % 20));
        const std::string_view share = pick(random, SHARES);
        if (random() % 2 == 0) {
            row.segment = pick(random, DELIVERY_SEGMENTS);
            row.symbol = share;
            row.devolved_or_physical = random() % 4 != 0;
        } else {
            row.segment = Segment::Fno;
            row.symbol = fmt::format("{}{}", share, pick(random, CONTRACTS));
            row.expiry = add_days(make_date(2024, 12, 23), static_cast<int>(random() % 4));
            row.devolved_or_physical = random() % 8 == 0;
        }
    }
    return rows;
}

TEST(FastPathsEqual, DeliveryRowIndexSettlesWhatTheScanSettles) {
    std::mt19937_64 random(271227);
    size_t settled = 0;
    for (int n = 0; n < 400; ++n) {
        const std::vector<TradebookTrade> rows = random_rows(random);
        const DerivativePositionTable table = build_derivative_positions(rows);
        const DeliveryRows deliveries = index_delivery_rows(rows);
        for (const auto& [key, position] : table) {
            SCOPED_TRACE(fmt::format("rows {}, position {} of account {}", n, key.symbol,
                                     key.broker_account_id));
            const auto scanned = scan_delivery_settlement(rows, key, position);
            const auto indexed = find_delivery_settlement(rows, deliveries, key, position);
            ASSERT_EQ(indexed.has_value(), scanned.has_value());
            if (!scanned) continue;
            ++settled;
            EXPECT_EQ(indexed->row, scanned->row);
            EXPECT_EQ(indexed->price, scanned->price);
            EXPECT_EQ(indexed->description, scanned->description);
            EXPECT_EQ(indexed->bought, scanned->bought);
        }
    }
    EXPECT_GT(settled, 100u);
}

// --- futures open on a day ----------------------------------------------------------

// Futures of two accounts in two segments, some without an expiry, traded
// over three weeks in no particular order: the spans worked out ahead give
// what the scan of every contract's trades gives, on every day around them.
TEST(FastPathsEqual, FuturesOpenDaysAnswerAsTheScanOfTheTrades) {
    std::mt19937_64 random(2712);
    constexpr std::array<Segment, 3> SEGMENTS_TRADED = {Segment::Fno, Segment::Comm, Segment::Cds};
    constexpr std::array<std::string_view, 4> FUTURES = {"NIFTY24DECFUT", "NIFTY25JANFUT",
                                                         "GOLD25FEBFUT", "NIFTY24DEC24000CE"};
    const Date start = make_date(2024, 12, 1);
    size_t opened = 0;
    for (int n = 0; n < 300; ++n) {
        std::vector<TradebookTrade> rows(std::uniform_int_distribution<size_t>(0, 30)(random));
        for (TradebookTrade& row : rows) {
            row.broker_account_id = 1 + static_cast<int64_t>(random() % 2);
            row.segment = pick(random, SEGMENTS_TRADED);
            row.symbol = pick(random, FUTURES);
            row.trade_date = add_days(start, static_cast<int>(random() % 21));
            if (random() % 4 != 0) {
                row.expiry = add_days(start, static_cast<int>(random() % 25));
            }
            row.side = random() % 2 == 0 ? 'B' : 'S';
            row.qty = 1 + static_cast<int64_t>(random() % 2);
        }
        const FuturesPositionBook book = build_futures_position_book(rows);
        const FuturesOpenDays days(book);
        for (int64_t account = 1; account <= 3; ++account) {
            for (const Segment segment : SEGMENTS_TRADED) {
                for (int d = -1; d < 28; ++d) {
                    const Date date = add_days(start, d);
                    const bool scanned = futures_open(book, account, segment, date);
                    ASSERT_EQ(days.open(account, segment, date), scanned)
                        << fmt::format("book {}: account {} {} {}", n, account,
                                       segment_code(segment), iso_date(date));
                    if (scanned) ++opened;
                }
            }
        }
    }
    EXPECT_GT(opened, 1000u);
}

// --- the order of the trade book ---------------------------------------------------

// The stage reads the rows in id order and sorts them itself: its notes
// hold them as the table sorts them by trade date, execution time and id,
// with times that tie, are empty, are not times at all or are not ASCII.
TEST(FastPathsEqual, TradeBookNotesKeepTheTablesOrderOfRows) {
    test::TempDataFolder data;
    Book book = test::make_book();
    const int64_t account = test::add_broker_account(book, "ZERODHA", "AB1234").broker_account_id;
    constexpr std::array<std::string_view, 8> TIMES = {
        "10:00:00", "10:00:00", "09:15:00", "", "9:05", "10:00:00.5", "\xc3\xa9", "23:59:59"};
    constexpr std::array<std::string_view, 3> DAYS = {"2024-03-06", "2024-03-04", "2024-03-05"};
    std::mt19937_64 random(5);
    for (int n = 0; n < 300; ++n) {
        test::must(book.db.execute(
                       "INSERT INTO tradebook(broker_account_id,trade_date,segment,exchange,symbol,"
                       "side,qty,price,trade_id,order_id,exec_time) "
                       "VALUES(?1,?2,'CASH','NSE',?3,?4,1,'10',?5,?5,?6)",
                       account, pick(random, DAYS), fmt::format("S{}", n),
                       random() % 2 == 0 ? "B" : "S", fmt::format("T{}", n), pick(random, TIMES)),
                   "trade-book row");
    }
    std::vector<std::string> noted;
    test::with_rebuild_context(book, [&](RebuildContext& context) {
        auto notes = build_tradebook_notes(context, {});
        ASSERT_TRUE(notes) << notes.error();
        for (const TradeNote& note : *notes) {
            for (const NoteTrade& trade : note.trades) noted.push_back(trade.symbol);
        }
    });
    EXPECT_EQ(noted, test::query_rows(book.db,
                                      "SELECT symbol FROM tradebook "
                                      "ORDER BY trade_date, exec_time, id"));
}

// The trade book read with its own columns and the broker accounts looked
// up in memory, sorted by keys, against the rows of the joined query sorted
// by the database: the same trades in the same order, with dates outside the
// storage form, texts that tie in their first eight bytes, values of the
// wrong storage class, unknown accounts and an account that does not read.
TEST(FastPathsEqual, TradeBookLoadsAsTheJoinedQueryReadsIt) {
    test::TempDataFolder data;
    Book book = test::make_book();
    const int64_t accounts[] = {
        test::add_broker_account(book, "ZERODHA", "AB1234").broker_account_id,
        test::add_broker_account(book, "FYERS", "XY9876").broker_account_id,
        test::add_broker_account(book, "DHAN", "D1").broker_account_id,
    };
    // The third account's broker does not read as a text; rows of an
    // account that does not exist need the foreign keys off.
    test::must(book.db.execute("UPDATE broker_accounts SET broker=CAST(broker AS BLOB) WHERE id=?1",
                               accounts[2]),
               "odd account");
    test::must(book.db.execute("PRAGMA foreign_keys=OFF"), "foreign keys off");
    constexpr std::array<std::string_view, 9> TIMES = {
        "10:00:00", "09:15:00",   "",
        "9:05",     "10:00:00.5", "10:00:00.4",
        "\xc3\xa9", "10:00:00",   std::string_view("10:00:00\0", 9)};
    constexpr std::array<std::string_view, 3> STORAGE_DAYS = {"2024-03-06", "2024-03-04",
                                                              "2024-03-05"};
    constexpr std::array<std::string_view, 4> ODD_DAYS = {"2024-3-5", "2024-03-5", "20240305",
                                                          "2024-02-30"};
    // Odd dates nowhere, anywhere, or only among the last rows (so that
    // the rows read in pieces meet them in a later piece alone).
    for (const int odd : {0, 1, 2}) {
        const bool odd_days = odd != 0;
        test::must(book.db.execute("DELETE FROM tradebook"), "empty trade book");
        std::mt19937_64 random(odd_days ? 11 : 7);
        for (int n = 0; n < 400; ++n) {
            const bool odd_row = odd == 1 || (odd == 2 && n > 350);
            const std::string_view day =
                odd_row && random() % 5 == 0 ? pick(random, ODD_DAYS) : pick(random, STORAGE_DAYS);
            const int kind = static_cast<int>(random() % 20);
            const int64_t account = kind == 0 ? 999 : accounts[random() % 3];
            test::must(
                book.db.execute(
                    "INSERT INTO tradebook(broker_account_id,trade_date,segment,exchange,symbol,"
                    "isin,expiry,side,qty,price,trade_id,order_id,exec_time,off_market) "
                    "VALUES(?1,?2,?3,'NSE',?4,?5,?6,?7,?8,?9,?10,?10,?11,?12)",
                    account, day, kind == 1 ? "XYZ" : (kind == 2 ? "FNO" : "CASH"),
                    fmt::format("S{}{}", n % 7, kind == 3 ? "#" : ""),
                    kind == 4 ? "INE009A01021" : "",
                    kind == 2 ? std::optional<std::string>("2024-03-28") : std::nullopt,
                    kind == 5 ? "" : (random() % 2 == 0 ? "B" : "S"), int64_t{1 + n % 9},
                    kind == 6 ? "1.2.3" : "10.5", fmt::format("T{}", n), pick(random, TIMES),
                    int64_t{kind == 7 ? 1 : 0}),
                "trade-book row");
        }
        // Values of the wrong storage class.
        test::must(book.db.execute("UPDATE tradebook SET qty='many' WHERE id % 37 = 0"), "qty");
        test::must(book.db.execute("UPDATE tradebook SET exec_time=5 WHERE id % 41 = 0"), "time");
        // Gaps in the ids.
        test::must(book.db.execute("DELETE FROM tradebook WHERE id % 23 = 0 OR id BETWEEN 120 AND "
                                   "170"),
                   "gaps");

        std::vector<TradebookTrade> joined;
        auto st = test::must(
            book.db.prepare(
                "SELECT t.broker_account_id, ba.account_id, ba.broker||' '||ba.client_code, "
                "ba.broker, t.trade_date, t.segment, t.exchange, t.symbol, t.isin, t.side, "
                "t.qty, t.price, t.order_id, t.off_market, t.expiry, t.trade_id, t.exec_time "
                "FROM tradebook t JOIN broker_accounts ba ON ba.id=t.broker_account_id "
                "ORDER BY t.trade_date, t.exec_time, t.id"),
            "joined query");
        while (st.step()) {
            auto raw = map_tradebook_row(st);
            if (!raw) continue;
            if (auto trade = parse_tradebook_row(std::move(*raw))) joined.push_back(*trade);
        }
        ASSERT_TRUE(st.status()) << st.status().error();

        auto loaded = load_tradebook_trades(book);
        ASSERT_TRUE(loaded) << loaded.error();
        const auto fields = [](const TradebookTrade& t) {
            return fmt::format(
                "{}|{}|{}|{}|{}|{}|{}|{}|{}|{}|{}|{}|{}|{}|{}|{}|{}|{}", t.broker_label, t.broker,
                t.exchange, t.symbol, t.isin, t.order_id, t.exec_time, t.broker_account_id,
                t.ledger_account_id, t.qty, t.price.to_string(), t.side, iso_date(t.trade_date),
                t.expiry ? iso_date(*t.expiry) : "-", t.off_market, t.devolved_or_physical,
                t.auction_or_reversal, segment_code(t.segment));
        };
        std::vector<std::string> wanted;
        std::vector<std::string> got;
        for (const TradebookTrade& t : joined) wanted.push_back(fields(t));
        for (const TradebookTrade& t : *loaded) got.push_back(fields(t));
        EXPECT_GT(wanted.size(), 100u);
        EXPECT_EQ(got, wanted) << "odd dates " << odd;
        // Read in pieces of ids on connections of their own.
        ASSERT_FALSE(book.path.empty());
        for (const size_t piece_rows : {size_t{37}, size_t{150}, size_t{1000}}) {
            auto pieces = load_tradebook_trades_in_pieces(book, piece_rows);
            ASSERT_TRUE(pieces) << pieces.error();
            std::vector<std::string> read;
            for (const TradebookTrade& t : *pieces) read.push_back(fields(t));
            EXPECT_EQ(read, wanted) << "odd dates " << odd << ", pieces of " << piece_rows;
        }
    }
}

}  // namespace
}  // namespace qm
