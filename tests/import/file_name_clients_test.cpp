// Which client a Fyers contract note is stored under when the note, the file
// name, or neither names one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/book.h"
#include "engine/engine_test_support.h"
#include "import/contract_note_pdf.h"
#include "import/import_entry.h"
#include "support/book_builder.h"
#include "support/fyers_note.h"
#include "support/table_dump.h"
#include "support/temp_data_folder.h"

namespace qm {
namespace {

test::FyersNoteSpec note(std::string cn_no, std::string trade_date, std::string client_line) {
    test::FyersNoteSpec n = test::sample_fyers_note(false);
    n.cn_no = std::move(cn_no);
    n.trade_date = std::move(trade_date);
    n.client_code = std::move(client_line);
    return n;
}

TEST(FileNameClients, DownloadsOfOneClientShareOneAccount) {
    test::TempDataFolder folder;
    Book book = test::make_book();
    const struct {
        const char* file_name;
        test::FyersNoteSpec contents;
    } files[] = {
        // No client line: the piece of the name that reads as a client code,
        // not the name with its extension.
        {"CN_AB1234.pdf", note("1000001", "01/04/2024", "")},
        // The note says AB1234; the name holds no client code at all.
        {"contract_note_19122024.pdf", note("1000002", "19/12/2024", "AB1234")},
        // A piece after the code is no part of it.
        {"CN_AB1234_APR.pdf", note("1000003", "02/04/2024", "AB1234")},
        {"cn_ab1234_apr2024.pdf", note("1000004", "03/04/2024", "")},
    };
    for (const auto& f : files) {
        SCOPED_TRACE(f.file_name);
        auto outcome = import_broker_file(book, f.file_name, test::fyers_note_pdf(f.contents));
        ASSERT_TRUE(outcome) << outcome.error();
        EXPECT_EQ(outcome->added, 1);
        EXPECT_EQ(outcome->accounts, std::vector<std::string>{"FYERS AB1234"});
    }
    EXPECT_EQ(test::query_rows(book.db, "SELECT broker, client_code FROM broker_accounts"),
              std::vector<std::string>{"FYERS | AB1234"});
    EXPECT_EQ(test::query_rows(book.db, "SELECT COUNT(*) FROM contract_notes"),
              std::vector<std::string>{"4"});
}

TEST(FileNameClients, NoteNamingNoClientIsRefused) {
    test::TempDataFolder folder;
    Book book = test::make_book();
    const test::TableDump before = test::dump_tables(book);
    for (const char* name : {"contract_note_19122024.pdf", "CN_2024-04-01.pdf", "note.pdf"}) {
        SCOPED_TRACE(name);
        auto outcome =
            import_broker_file(book, name, test::fyers_note_pdf(note("1000005", "19/12/2024", "")));
        ASSERT_FALSE(outcome) << "stored under " << outcome->accounts.front();
        EXPECT_EQ(outcome.error(), FYERS_NOTE_WITHOUT_CLIENT_ERROR);
    }
    EXPECT_EQ(test::dump_tables(book), before);
}

}  // namespace
}  // namespace qm
