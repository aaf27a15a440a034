// A contract-note PDF with padding after its end-of-file marker, and one cut
// before it.
#include <gtest/gtest.h>

#include <string>

#include "db/book.h"
#include "import/contract_note_pdf.h"
#include "import/import_entry.h"
#include "support/book_builder.h"
#include "support/table_dump.h"
#include "support/temp_data_folder.h"
#include "support/zerodha_note.h"

namespace qm {
namespace {

TEST(SilentLosses, PaddedPdfImportsAndCutPdfIsRefused) {
    test::TempDataFolder folder;
    Book book = test::make_book();
    const std::string pdf = test::zerodha_note_pdf({test::sample_cash_note()});
    const size_t marker = pdf.rfind("%%EOF");
    ASSERT_NE(marker, std::string::npos);

    // Cut before the marker: still refused, and nothing stored.
    const test::TableDump before = test::dump_tables(book);
    for (size_t cut : {marker, marker + 2}) {
        SCOPED_TRACE(cut);
        auto outcome = import_broker_file(book, "CN_AB1234.pdf", pdf.substr(0, cut));
        ASSERT_FALSE(outcome);
        EXPECT_EQ(outcome.error(), INCOMPLETE_PDF_ERROR);
    }
    EXPECT_EQ(test::dump_tables(book), before);

    // Padding of NUL bytes, and of white space, after the marker: the note
    // imports as the bare file does.
    const std::string nul_padded = pdf + std::string(2048, '\0');
    auto outcome = import_broker_file(book, "CN_AB1234.pdf", nul_padded);
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(outcome->added, 1);
    EXPECT_EQ(outcome->accounts, std::vector<std::string>{"ZERODHA AB1234"});

    const std::string blank_padded =
        pdf + std::string(1500, ' ') + "\r\n\t\f" + std::string(600, '\0');
    outcome = import_broker_file(book, "CN_AB1234.pdf", blank_padded);
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(outcome->skipped, 1);
}

}  // namespace
}  // namespace qm
