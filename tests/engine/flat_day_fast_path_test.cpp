#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "engine/derivative_positions.h"
#include "engine/engine_test_support.h"
#include "engine/note_posting_fixture.h"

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

}  // namespace
}  // namespace qm
