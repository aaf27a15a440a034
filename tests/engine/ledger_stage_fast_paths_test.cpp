// The rebuild's ledger stages against the same stages as they were before
// their shortcuts (engine/ledger_stage_reference.h): the ledger matched once
// for both of a rebuild's matches gives what matching afresh each time gave,
// and the year-end true-up from balances kept in memory writes the very same
// vouchers and issues as the one that queried each year's figures.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "db/book.h"
#include "engine/engine_test_support.h"
#include "engine/ledger_matching.h"
#include "engine/ledger_stage_reference.h"
#include "engine/ledger_true_up.h"
#include "engine/ledger_vouchers.h"
#include "engine/rebuild.h"
#include "engine/rebuild_context.h"
#include "engine/tradebook_true_up.h"
#include "import/option_symbol.h"
#include "merge/merged_view.h"
#include "support/book_builder.h"
#include "support/five_year_book.h"
#include "support/fixed_today.h"
#include "support/must.h"
#include "support/table_dump.h"
#include "support/temp_data_folder.h"

namespace qm {
namespace {

using test::must;

struct LedgerBookShape {
    const char* name;
    int members = 1;  // several: a merged view of that many kit books
    int64_t tradebook_rows = 0;
    int64_t contract_notes = 0;
    int64_t ledger_lines = 0;
    const char* keep_from = nullptr;  // raw rows dated before it are dropped
    bool off_the_books = false;       // ledger balances the year ends must be brought to
};

// Empty; the last year of the kit alone; five years; five years whose
// ledger balances need round-offs and warnings at year ends and carry a
// later statement's opening; and a merged view of two five-year books.
constexpr LedgerBookShape BOOKS[] = {
    {"empty"},
    {"one year", 1, 300, 40, 300, "2024-04-01"},
    {"five years", 1, 400, 60, 500},
    {"five years off the books", 1, 400, 60, 500, nullptr, true},
    {"merged", 2, 200, 30, 300, nullptr, true},
};

// Drops the raw rows whose date fails the condition (a format whose {0}
// stands for the date column) and sums the ledger's balances again over
// the lines kept.
void keep_raw_rows(Book& book, const std::string& condition) {
    const auto kept = [&](std::string_view column) {
        return fmt::format(fmt::runtime(condition), column);
    };
    const std::string notes_dropped =
        fmt::format("SELECT id FROM contract_notes WHERE NOT ({})", kept("trade_date"));
    for (const std::string& sql : {
             fmt::format("DELETE FROM broker_ledger WHERE NOT ({})", kept("date")),
             fmt::format("DELETE FROM tradebook WHERE NOT ({})", kept("trade_date")),
             fmt::format("DELETE FROM trades WHERE cn_id IN ({})", notes_dropped),
             fmt::format("DELETE FROM cn_charges WHERE cn_id IN ({})", notes_dropped),
             fmt::format("DELETE FROM contract_notes WHERE id IN ({})", notes_dropped),
             std::string(
                 "UPDATE broker_ledger SET balance=(SELECT SUM(b.credit-b.debit) FROM "
                 "broker_ledger b WHERE b.broker_account_id=broker_ledger.broker_account_id "
                 "AND b.id<=broker_ledger.id)"),
         }) {
        test::run_sql(book.db, sql);
    }
}

Book kit_book(const LedgerBookShape& shape, int member) {
    NewAccountRequest request = test::five_year_book_request();
    request.name = fmt::format("{} {}", shape.name, member);
    Book book = test::make_book(request);
    if (shape.ledger_lines == 0) return book;
    test::FiveYearBookShape kit;
    kit.tradebook_rows = shape.tradebook_rows;
    kit.contract_notes = shape.contract_notes;
    kit.ledger_lines = shape.ledger_lines;
    kit.seed += static_cast<uint64_t>(member);
    test::write_five_year_book(book, kit);
    // The kit writes a trade-book day for every account, day and segment:
    // the first days of each month (or the last year) are enough here.
    keep_raw_rows(book, shape.keep_from ? fmt::format("{{0}}>='{}'", shape.keep_from)
                                        : std::string("CAST(substr({0},9,2) AS INTEGER)<=3"));
    if (shape.off_the_books) {
        // The first account's balances 7.00 above its lines from 2022-23 on,
        // the second's 2,500.00 from 2023-24 on, and the third account's
        // next statement opening 4.00 above its last balance of 2022-23.
        const char* shifts[] = {
            "UPDATE broker_ledger SET balance=balance+700 WHERE date>='2022-04-01' AND "
            "broker_account_id=(SELECT MIN(id) FROM broker_accounts)",
            "UPDATE broker_ledger SET balance=balance+250000 WHERE date>='2023-04-01' AND "
            "broker_account_id=(SELECT MIN(id)+1 FROM broker_accounts)",
            "INSERT INTO broker_ledger(broker_account_id,line_no,date,particulars,cost_center,"
            "vtype,debit,credit,balance,is_opening) SELECT broker_account_id, 0, '2023-04-01', "
            "'Opening Balance', '', '', 0, 0, balance+400, 1 FROM broker_ledger WHERE "
            "broker_account_id=(SELECT MAX(id) FROM broker_accounts) AND date<'2023-04-01' "
            "ORDER BY date DESC, id DESC LIMIT 1",
        };
        for (const char* sql : shifts) test::run_sql(book.db, sql);
    }
    return book;
}

// The rebuild as it was: each match made afresh, and the old true-up.
RebuildStages old_ledger_stages() {
    RebuildStages stages = default_rebuild_stages();
    stages.flag_taken_tradebook_notes = [](RebuildContext& context, std::vector<TradeNote>& notes) {
        auto done = flag_taken_tradebook_notes(context, notes);
        context.ledger_match_prefix.reset();
        return done;
    };
    stages.post_ledger_vouchers = [](RebuildContext& context, const std::vector<TradeNote>& notes) {
        context.ledger_match_prefix.reset();
        return post_ledger_vouchers(context, notes);
    };
    stages.true_up_to_broker_ledger = test::old_true_up_to_broker_ledger;
    return stages;
}

// Notes changed as a stage between the two matches might change them: the
// number of notes it changed, none when the notes have nothing it changes.
struct NoteChange {
    const char* name;
    int (*change)(std::vector<TradeNote>& notes);
};

bool is_futures(const NoteTrade& trade) {
    return trade.segment != Segment::Cash && trade.segment != Segment::Mf &&
           !is_option_symbol(trade.symbol);
}

// Each changes what one part of the match reads: the contract notes' nets
// (the ledger part), the trade-book notes' charges (their references), and
// the trades and dates the futures facts are made of.
constexpr NoteChange NOTE_CHANGES[] = {
    {"contract-note nets",
     [](std::vector<TradeNote>& notes) {
         int changed = 0;
         for (TradeNote& note : notes) {
             if (note.kind != NoteKind::ContractNote) continue;
             for (NoteCharge& charge : note.charges) {
                 if (charge.head == ChargeHead::Net) charge.amount += 3;
             }
             ++changed;
         }
         return changed;
     }},
    {"trade-book charges",
     [](std::vector<TradeNote>& notes) {
         // Every other trade-book note 40.00 dearer, charged as OTHER.
         int seen = 0;
         for (TradeNote& note : notes) {
             if (note.kind != NoteKind::TradeBook || note.charges.empty() || seen++ % 2 != 0) {
                 continue;
             }
             for (NoteCharge& charge : note.charges) {
                 if (charge.head == ChargeHead::Net) charge.amount -= 4'000;
             }
             note.charges.push_back({note.charges.front().segment, ChargeHead::Other, -4'000});
         }
         return seen / 2;
     }},
    {"futures sides and quantities",
     [](std::vector<TradeNote>& notes) {
         // Every other futures trade the other way round, every third one
         // doubled.
         int seen = 0;
         for (TradeNote& note : notes) {
             for (NoteTrade& trade : note.trades) {
                 if (!is_futures(trade)) continue;
                 if (seen % 2 == 0) trade.side = trade.side == 'B' ? 'S' : 'B';
                 if (seen % 3 == 0) trade.qty *= 2;
                 ++seen;
             }
         }
         return seen;
     }},
    {"futures symbols read as options",
     [](std::vector<TradeNote>& notes) {
         int seen = 0;
         for (TradeNote& note : notes) {
             for (NoteTrade& trade : note.trades) {
                 if (!is_futures(trade)) continue;
                 trade.symbol += "CE";
                 ++seen;
             }
         }
         return seen;
     }},
    {"a note moved to a day of its own, less a trade",
     [](std::vector<TradeNote>& notes) {
         for (TradeNote& note : notes) {
             if (note.trades.empty()) continue;
             note.trades.pop_back();
             note.trade_date = add_days(note.trade_date, 3650);
             return 1;
         }
         return 0;
     }},
};

// What the checked stages saw.
struct MatchChecks {
    int shared_matches = 0;   // second matches that claimed lines
    int dropped_charges = 0;  // derivative days the true-up took charges from
    int changes[std::size(NOTE_CHANGES)] = {};
    int facts_changed[std::size(NOTE_CHANGES)] = {};  // changes that moved the futures facts
};

bool same_futures_facts(const LedgerMatch& a, const LedgerMatch& b) {
    return a.futures_accounts == b.futures_accounts &&
           a.futures_position_flags == b.futures_position_flags && a.note_days == b.note_days;
}

// The default stages, with each of the two matches compared on the way to
// the old matching of the same notes: the first made afresh, the second
// from what the first kept, a third afresh again, and, after each, one for
// notes changed in between.
RebuildStages checked_match_stages(MatchChecks& checks) {
    RebuildStages stages = default_rebuild_stages();
    // The second match is made here from the part the first kept, not
    // begun beside the walk.
    stages.start_ledger_match = nullptr;
    stages.flag_taken_tradebook_notes = [&checks](RebuildContext& context,
                                                  std::vector<TradeNote>& notes) {
        const LedgerMatch old = must(test::old_match_ledger_obligations(context, notes), "old");
        EXPECT_EQ(must(match_ledger_obligations(context, notes), "fresh"), old);
        auto done = flag_taken_tradebook_notes(context, notes);
        EXPECT_NE(context.ledger_match_prefix, nullptr);
        checks.dropped_charges += static_cast<int>(context.derivative_day_charges.size());
        return done;
    };
    stages.post_ledger_vouchers = [&checks](RebuildContext& context,
                                            const std::vector<TradeNote>& notes) {
        const LedgerMatch old = must(test::old_match_ledger_obligations(context, notes), "old");
        EXPECT_NE(context.ledger_match_prefix, nullptr);
        EXPECT_EQ(must(match_ledger_obligations_shared(context, notes), "kept"), old);
        EXPECT_EQ(context.ledger_match_prefix, nullptr);
        EXPECT_EQ(must(match_ledger_obligations_shared(context, notes), "afresh"), old);
        checks.shared_matches += old.claims.empty() ? 0 : 1;

        for (size_t k = 0; k < std::size(NOTE_CHANGES); ++k) {
            SCOPED_TRACE(NOTE_CHANGES[k].name);
            std::vector<TradeNote> changed = notes;
            checks.changes[k] += NOTE_CHANGES[k].change(changed);
            // Matched with the part kept for the notes as they were, then
            // with the part kept for the changed notes themselves.
            if (!context.ledger_match_prefix) {
                must(match_ledger_obligations_shared(context, notes), "kept for the notes");
            }
            const LedgerMatch want =
                must(test::old_match_ledger_obligations(context, changed), "old changed");
            checks.facts_changed[k] += same_futures_facts(want, old) ? 0 : 1;
            EXPECT_EQ(must(match_ledger_obligations_shared(context, changed), "changed"), want);
            must(match_ledger_obligations_shared(context, changed), "kept for the changed");
            EXPECT_EQ(must(match_ledger_obligations_shared(context, changed), "kept"), want);
        }
        context.ledger_match_prefix.reset();
        return post_ledger_vouchers(context, notes);
    };
    return stages;
}

// The book of the shape rebuilt with the stages: one kit book, or a merged
// view of several, each rebuilt before the merge.
std::unique_ptr<Book> rebuilt_book(const LedgerBookShape& shape, const RebuildStages& stages,
                                   RebuildSummary* summary = nullptr) {
    if (shape.members == 1) {
        auto book = std::make_unique<Book>(kit_book(shape, 0));
        const RebuildSummary done = must(rebuild_books_with_stages(*book, stages), "rebuild");
        if (summary) *summary = done;
        return book;
    }
    std::vector<std::filesystem::path> paths;
    for (int member = 0; member < shape.members; ++member) {
        paths.push_back(kit_book(shape, member).path);
    }
    return std::make_unique<Book>(
        must(merge_books_with_rebuild("Merged", paths,
                                      [&](Book& member) -> Status {
                                          auto done = rebuild_books_with_stages(member, stages);
                                          if (!done) return fail(std::move(done).error());
                                          return {};
                                      }),
             "merge"));
}

// The tables of two books alike, row by row: on a difference, its table
// and first row.
void expect_same_tables(const test::TableDump& got, const test::TableDump& want) {
    EXPECT_EQ(got.size(), want.size());
    for (const auto& [table, rows] : want) {
        SCOPED_TRACE(table);
        auto it = got.find(table);
        ASSERT_NE(it, got.end());
        EXPECT_EQ(it->second.size(), rows.size());
        const auto [mine, theirs] =
            std::mismatch(it->second.begin(), it->second.end(), rows.begin(), rows.end());
        if (mine != it->second.end() || theirs != rows.end()) {
            ADD_FAILURE() << "first row that differs: "
                          << (mine == it->second.end() ? "(none)" : *mine) << " against "
                          << (theirs == rows.end() ? "(none)" : *theirs);
        }
    }
}

TEST(FastPathsEqual, SharedLedgerMatchEqualsMatchingAfresh) {
    test::FixedToday today(make_date(2025, 6, 30));
    MatchChecks checks;
    for (const LedgerBookShape& shape : BOOKS) {
        SCOPED_TRACE(shape.name);
        test::TempDataFolder folder;
        const std::unique_ptr<Book> book = rebuilt_book(shape, checked_match_stages(checks));
        if (shape.ledger_lines > 0) {
            // Some trade-book notes took the ledger's figure between the
            // matches, so the second one's trade-book passes differ.
            EXPECT_GT(test::query_int(book->db, "SELECT COUNT(*) FROM tb_notes WHERE taken<>0"), 0);
        }
    }
    EXPECT_EQ(checks.shared_matches, 5);  // the merged view's two members each
    // Some derivative days lost their estimated charges too, and every
    // change found notes to change.
    EXPECT_GT(checks.dropped_charges, 0);
    for (size_t k = 0; k < std::size(NOTE_CHANGES); ++k) {
        EXPECT_GT(checks.changes[k], 0) << NOTE_CHANGES[k].name;
    }
    // The last three change what the futures facts are made of, and so the
    // facts.
    for (size_t k = 2; k < std::size(NOTE_CHANGES); ++k) {
        EXPECT_GT(checks.facts_changed[k], 0) << NOTE_CHANGES[k].name;
    }
}

// What the two matches share, worked out from the contract notes while the
// trade book's notes are still being made, is the part both matches take;
// the second match, begun beside the note walk, is the old matching's; and
// the books come out as when each match is made where its stage asks.
TEST(FastPathsEqual, LedgerMatchWorkedOutAheadServesBothMatches) {
    test::FixedToday today(make_date(2025, 6, 30));
    RebuildStages afresh = default_rebuild_stages();
    afresh.prepare_ledger_match = nullptr;
    afresh.start_ledger_match = nullptr;
    // Counts the rebuilds whose first match took the part made ahead, and
    // those whose second match was begun beside the walk.
    auto taken = std::make_shared<int>(0);
    auto begun = std::make_shared<int>(0);
    auto made = std::make_shared<const void*>(nullptr);
    RebuildStages watched = default_rebuild_stages();
    watched.prepare_ledger_match = [made](RebuildContext& context,
                                          std::span<const TradeNote> notes) {
        prepare_ledger_match_prefix(context, notes);
        take_ledger_match_prefix_made(context);
        *made = context.ledger_match_prefix.get();
    };
    watched.flag_taken_tradebook_notes = [made, taken](RebuildContext& context,
                                                       std::vector<TradeNote>& notes) {
        auto done = flag_taken_tradebook_notes(context, notes);
        if (*made != nullptr && context.ledger_match_prefix.get() == *made) ++*taken;
        return done;
    };
    watched.post_ledger_vouchers = [begun](RebuildContext& context,
                                           const std::vector<TradeNote>& notes) {
        const LedgerMatch old = must(test::old_match_ledger_obligations(context, notes), "old");
        if (auto ahead = take_ledger_match_ahead(context, notes)) {
            ++*begun;
            EXPECT_EQ(must(std::move(*ahead), "begun ahead"), old);
        }
        return post_ledger_vouchers(context, notes);
    };
    for (const LedgerBookShape& shape : BOOKS) {
        if (shape.members != 1) continue;
        SCOPED_TRACE(shape.name);
        test::TempDataFolder folder;
        Book book = kit_book(shape, 0);
        EXPECT_TRUE(test::rebuilds_as_the_old_stages(book, afresh, ""));
        must(rebuild_books_with_stages(book, watched), "watched rebuild");
    }
    EXPECT_GT(*taken, 0);
    EXPECT_GT(*begun, 0);
}

TEST(FastPathsEqual, LedgerStagesWriteTheBooksOfTheOldStages) {
    test::FixedToday today(make_date(2025, 6, 30));
    for (const LedgerBookShape& shape : BOOKS) {
        SCOPED_TRACE(shape.name);
        // A book is rebuilt the old way and then the new way; a merged view,
        // which cannot be rebuilt, is made again in a data folder of its own.
        RebuildSummary old_summary;
        test::TableDump old_tables;
        std::optional<test::TempDataFolder> folder(std::in_place);
        std::unique_ptr<Book> book = rebuilt_book(shape, old_ledger_stages(), &old_summary);
        old_tables = test::dump_tables(*book);
        RebuildSummary summary;
        if (shape.members == 1) {
            summary = must(rebuild_books(*book), "rebuild");
        } else {
            book.reset();
            folder.emplace();
            book = rebuilt_book(shape, default_rebuild_stages());
        }
        EXPECT_EQ(summary, old_summary);
        expect_same_tables(test::dump_tables(*book), old_tables);

        if (shape.off_the_books) {
            EXPECT_GT(test::query_int(book->db,
                                      "SELECT COUNT(*) FROM vouchers WHERE "
                                      "source='LEDGER' AND source_ref LIKE 'YE-%'"),
                      0);
            EXPECT_GT(test::query_int(book->db,
                                      "SELECT COUNT(*) FROM issues WHERE message LIKE "
                                      "'%the broker ledger shows%more than%round-off%'"),
                      0);
        }
    }
}

}  // namespace
}  // namespace qm
