#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "db/book_read_ahead.h"
#include "engine/derivative_positions.h"
#include "engine/engine_test_support.h"
#include "engine/note_posting_fixture.h"
#include "support/five_year_book.h"
#include "support/temp_data_folder.h"

namespace qm {
namespace {

using FlatDays = std::map<int64_t, std::vector<std::pair<Date, Segment>>>;

// The flat-day decision as it was: every key of the account's range of
// open_positions, closed ones included, is looked at.
void old_mark_flat_days(RebuildContext& context, Date date, const DayAccounts& accounts,
                        FlatDays& flat_days) {
    for (const DayAccount& account : accounts) {
        std::vector<DerivativePositionKey> held;
        for (auto it = context.open_positions.lower_bound(
                 DerivativePositionKey{account.broker_account_id, Segment::Cash, ""});
             it != context.open_positions.end() &&
             it->first.broker_account_id == account.broker_account_id;
             ++it) {
            if (!it->second.empty()) held.push_back(it->first);
        }
        bool flat = true;
        for (const DerivativePositionKey& key : held) {
            auto expiry = expiry_of_contract(context, key.symbol);
            ASSERT_TRUE(expiry);
            if (!*expiry || **expiry >= date) {
                flat = false;
                break;
            }
        }
        if (flat) flat_days[account.broker_account_id].emplace_back(date, account.segment);
    }
}

// Queues opened, topped up, part closed and emptied the way the note walk
// and the expiry stage do it, with now and then a key added behind the
// index's back; after each change the old and the new decision agree on a
// random day and list of accounts.
TEST(FastPathsEqual, FlatDaysFromTheIndexOfOpenPositions) {
    test::NoteBook notes;
    test::with_rebuild_context(notes.book(), [&](RebuildContext& context) {
        std::mt19937 random(27);
        const Date first = make_date(2024, 4, 1);
        const Segment segments[] = {Segment::Fno, Segment::Comm, Segment::Cds};
        std::vector<std::string> symbols;
        for (int i = 0; i < 12; ++i) {
            symbols.push_back("C" + std::to_string(i));
            const auto offset = static_cast<int>(random() % 60);
            context.expiry_cache[symbols.back()] =
                i == 0 ? std::nullopt : std::optional<Date>(add_days(first, offset));
        }
        auto any_key = [&] {
            return DerivativePositionKey{static_cast<int64_t>(1 + random() % 3),
                                         segments[random() % 3], symbols[random() % 12]};
        };
        FlatDays expected;
        size_t flat_count = 0;
        for (int step = 0; step < 3000; ++step) {
            const DerivativePositionKey key = any_key();
            const unsigned kind = random() % 10;
            if (kind == 0) {
                if (!context.open_positions.contains(key)) {
                    context.open_positions[key].push_back(PositionPart{1, Decimal()});
                }
            } else {
                const bool in_step = open_position_index_in_step(context);
                std::deque<PositionPart>& queue = context.open_positions[key];
                if (kind < 3) {
                    queue.push_back(PositionPart{1, Decimal()});
                } else if (kind < 7) {
                    if (!queue.empty()) queue.pop_front();
                } else {
                    queue.clear();
                }
                track_open_position(context, key, in_step);
            }
            const Date day = add_days(first, static_cast<int>(random() % 70));
            DayAccounts accounts;
            for (int n = static_cast<int>(random() % 4); n > 0; --n) {
                accounts.push_back(
                    DayAccount{static_cast<int64_t>(1 + random() % 4), segments[random() % 3]});
            }
            old_mark_flat_days(context, day, accounts, expected);
            ASSERT_TRUE(mark_fno_flat_days(context, day, accounts));
            ASSERT_EQ(context.flat_days, expected) << "step " << step;
        }
        for (const auto& [account, days] : expected) flat_count += days.size();
        EXPECT_GT(flat_count, 100U);  // the walk did reach flat days
    });
}

// Every symbol's expiry read ahead in one pass against the query per
// symbol: symbols of the trade book only, of the contract notes only and of
// both with the later in either, none recorded, an expiry that is not a
// date, a symbol stored as a blob and one nobody traded.
TEST(FastPathsEqual, ExpiriesReadAheadMatchTheQueryOfEachSymbol) {
    test::TempDataFolder folder;
    Book book = test::make_five_year_kit_book("expiries", 1, 40, 300);
    auto exec = [&](const std::string& sql) { ASSERT_TRUE(book.db.exec(sql)) << sql; };
    const auto symbol_of = [&](const std::string& sql) {
        return book.db.query_one<std::string>(sql).value().value();
    };
    const std::string both =
        symbol_of("SELECT symbol FROM tradebook WHERE expiry IS NOT NULL ORDER BY id LIMIT 1");
    // The same contract in a note, expiring later there.
    exec("UPDATE trades SET symbol='" + both +
         "', expiry='2031-12-30' WHERE id=(SELECT MIN(id) "
         "FROM trades)");
    const std::string unrecorded =
        symbol_of("SELECT symbol FROM tradebook WHERE expiry IS NOT NULL AND symbol<>'" + both +
                  "' ORDER BY id DESC LIMIT 1");
    exec("UPDATE tradebook SET expiry=NULL WHERE symbol='" + unrecorded + "'");
    exec("UPDATE trades SET expiry=NULL WHERE symbol='" + unrecorded + "'");
    exec(
        "UPDATE tradebook SET symbol='NOTADATE', expiry='soon' WHERE id=(SELECT MAX(id) FROM "
        "tradebook)");
    exec(
        "UPDATE tradebook SET symbol=CAST('BLOBBED' AS BLOB), expiry='2030-01-30' WHERE "
        "id=(SELECT MIN(id) FROM tradebook)");

    std::vector<std::string> symbols =
        book.db
            .query_all<std::string>(
                "SELECT symbol FROM tradebook WHERE typeof(symbol)='text' UNION SELECT symbol "
                "FROM trades WHERE typeof(symbol)='text'")
            .value();
    ASSERT_GT(symbols.size(), 20u);
    symbols.insert(symbols.end(), {"BLOBBED", "NOBODY", ""});

    std::map<std::string, std::optional<Date>> asked;
    test::with_rebuild_context(book, [&](RebuildContext& context) {
        for (const std::string& symbol : symbols)
            asked[symbol] = *expiry_of_contract(context, symbol);
    });
    EXPECT_EQ(asked.at(both), make_date(2031, 12, 30));
    EXPECT_EQ(asked.at(unrecorded), std::nullopt);
    EXPECT_EQ(asked.at("NOTADATE"), std::nullopt);
    EXPECT_EQ(asked.at("BLOBBED"), std::nullopt);
    test::with_rebuild_context(book, [&](RebuildContext& context) {
        context.contract_expiries =
            BookReadAhead<ContractExpiries>::start(context.book, read_contract_expiries);
        ASSERT_TRUE(context.contract_expiries);
        for (const std::string& symbol : symbols) {
            EXPECT_EQ(*expiry_of_contract(context, symbol), asked.at(symbol)) << symbol;
        }
        EXPECT_TRUE(context.every_expiry_cached);
    });
}

}  // namespace
}  // namespace qm
