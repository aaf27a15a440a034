/*
 * Builds contract note PDFs in memory, hands them to the reader or to the whole import, and checks
 * the notes, rows or error texts that come back. The first four tests call read_contract_note_pdf
 * and look at its result alone; the last three go through import_broker_file, and two of them then
 * query the book's tables. The PAN in the book is the password for the notes that locked()
 * encrypts with it, and it has to come out masked in messages. Amounts printed in rupees are
 * stored as whole paise, negative when the client pays.
 */
#include "import/contract_note_pdf.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/book.h"
#include "import/import_entry.h"
#include "support/book_builder.h"
#include "support/pdf_writer.h"
#include "support/row_count.h"
#include "support/temp_data_folder.h"
#include "support/zerodha_legacy_note.h"
#include "support/zerodha_note.h"

namespace qm {
namespace {

using test::PdfCipher;
using test::ZerodhaNoteSpec;

constexpr const char* PAN = "ABCDE1234F";

// A PDF drawing each line with one text call, top to bottom, so its plain
// text gives the lines back.
std::string lines_pdf(const std::vector<std::string>& lines) {
    test::PdfWriter w;
    w.page();
    double y = 800;
    for (const std::string& line : lines) {
        // Lines sit 12 apart from 800 down, so a page takes 64 of them, the last at 800 - 63 * 12
        // = 44. The next would fall at 32, under the margin of 40, and starts a new page instead.
        if (y < 40) {
            w.page();
            y = 800;
        }
        w.text(30, y, 8, line);
        y -= 12;
    }
    return w.build();
}

// The printed rows of Zerodha notes, one line each (cells joined by
// blanks), with extra lines after the cover.
std::vector<std::string> zerodha_lines(const std::vector<ZerodhaNoteSpec>& notes,
                                       const std::vector<std::string>& extra = {}) {
    std::vector<std::string> lines;
    for (const auto& row : test::zerodha_note_rows(notes, false)) {
        std::string line;
        for (const std::string& cell : row) line += (line.empty() ? "" : " ") + cell;
        lines.push_back(line);
        // The size is 1 only after the first row, so the extra lines go in once, however many
        // notes there are.
        if (lines.size() == 1) lines.insert(lines.end(), extra.begin(), extra.end());
    }
    return lines;
}

// A failed encryption is recorded with EXPECT, since ASSERT needs a function returning void; the
// caller then goes on with an empty string.
std::string locked(const std::string& pdf, const std::string& user_password) {
    auto out = test::encrypt_pdf(pdf, user_password, "owner-secret", PdfCipher::Aes256);
    EXPECT_TRUE(out) << out.error();
    return out.value_or("");
}

Book book_with_pan(std::string pan) {
    return test::make_book(test::book_request("Holder", false, std::move(pan)));
}

// Gives success a text of its own, so a comparison with an expected error fails with a readable
// difference instead of asking a successful result for its error.
std::string error_of(const Result<ContractNotePdf>& r) { return r ? "<read>" : r.error(); }

TEST(ContractNotePdf, PasswordsAndTheirMessages) {
    test::TempDataFolder folder;
    const std::string note = test::zerodha_note_pdf({test::sample_cash_note()});
    const std::string note_locked = locked(note, PAN);
    // An empty user password still encrypts the file, but a reader can open it without being given
    // one.
    const std::string empty_user = locked(note, "");
    const std::string blank = test::PdfWriter().page().build();
    const std::string protected_error = "could not read PDF: the PDF is protected with a password";

    struct Case {
        const char* name;
        std::string pan;
        const std::string& pdf;
        std::string error;  // empty: the note is read
    };
    // The masked form keeps the first five characters and the last, in the case the book holds
    // them: zyxwv9876q becomes zyxwvXXXXq. A PAN in lower case opens the note, but the message
    // still shows it as stored.
    const Case cases[] = {
        {"PAN typed in lower case opens the note", "abcde1234f", note_locked, ""},
        {"PAN with blanks around it", " ABCDE1234F ", note_locked, ""},
        {"an open file needs no PAN", "", note, ""},
        {"an empty user password opens without PAN", "", empty_user, ""},
        {"no PAN on record", "", note_locked,
         protected_error +
             ". The PDF is protected; brokers use the client's PAN as the password, and this "
             "account has no PAN on record."},
        {"a wrong PAN is shown masked as stored", "zyxwv9876q", note_locked,
         protected_error +
             ". The PDF is protected and the account's PAN (zyxwvXXXXq) did not open it; check "
             "the PAN the account was created with."},
        {"no text, no PAN", "", blank, std::string(NO_TEXT_WRONG_PASSWORD_ERROR)},
        {"no text, with a PAN", PAN, blank, std::string(NO_TEXT_ERROR)},
    };
    // The reader looks at nothing but the PAN as the book holds it.
    Book book = book_with_pan("");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        book.pan = c.pan;
        auto read = read_contract_note_pdf(book, c.pdf, "note.pdf");
        if (!c.error.empty()) {
            EXPECT_EQ(error_of(read), c.error);
            continue;
        }
        ASSERT_TRUE(read) << read.error();
        EXPECT_EQ(read->broker, "ZERODHA");
        ASSERT_EQ(read->notes.size(), 1u);
        EXPECT_EQ(read->notes[0].client_code, "AB1234");
    }

    // A damaged file is no password matter: the PDF reader's own text.
    book.pan = PAN;
    // A PDF header and end marker with nothing between them. The book has a PAN at this point, so
    // a hint about it would be possible and must still stay out of the message.
    auto damaged = read_contract_note_pdf(book, "%PDF-1.4\n%%EOF\n", "note.pdf");
    ASSERT_FALSE(damaged);
    EXPECT_TRUE(damaged.error().starts_with("could not read PDF: ")) << damaged.error();
    EXPECT_EQ(damaged.error().find("PAN"), std::string::npos) << damaged.error();
}

TEST(ContractNotePdf, BrokerRecognition) {
    test::TempDataFolder folder;
    Book book = book_with_pan(PAN);

    ZerodhaNoteSpec with_client = test::sample_cash_note();
    ZerodhaNoteSpec without_client = test::sample_cash_note();
    // The second note differs from the first in its number and in naming no client, which must
    // read as an empty code, not as the code of the note before.
    without_client.cn_no = "CNT-23/24-1234568";
    without_client.ucc = "";
    const std::vector<ZerodhaNoteSpec> two = {with_client, without_client};

    struct Case {
        const char* name;
        std::vector<std::string> lines;
        std::string result;  // "BROKER: client codes" or the error
    };
    // Puts the marker in the wrong case in front of a line whose own text stays as it was, giving
    // "Contract note no.: Contract Note No: ...". The note must still be read as before, with
    // client AB1234.
    std::vector<std::string> lower_marker = zerodha_lines({with_client});
    for (std::string& line : lower_marker) {
        if (line.starts_with("Contract Note No:")) line = "Contract note no.: " + line;
    }
    const Case cases[] = {
        {"Zerodha Broking in mixed case", zerodha_lines(two), "ZERODHA: AB1234,"},
        {"named in lower case only",
         zerodha_lines({with_client}, {"issued by zerodha broking ltd"}), "ZERODHA: AB1234"},
        {"the commodities arm marks every named client",
         zerodha_lines(two, {"Zerodha Commodities Pvt Ltd"}), "ZERODHA: AB1234-COM,"},
        {"the older-layout marker is case-sensitive", lower_marker, "ZERODHA: AB1234"},
        {"another broker",
         {"Other Broking Ltd", "CONTRACT NOTE CUM TAX INVOICE"},
         std::string(UNKNOWN_BROKER_NOTE_ERROR)},
        {"Fyers commodities go to their own reader",
         {"FYERS SECURITIES PVT LTD", "AGGREGATE OF NET TOTAL 10.00"},
         "note.pdf: trade date not found"},
        {"whatever else it holds, a note with obligation details is no commodity note",
         {"FYERS SECURITIES PVT LTD", "Obligation Details", "CONTRACT AMOUNT 10.00"},
         "note.pdf: trade date not found"},
        {"Fyers equity and derivatives",
         {"Fyers Securities Pvt Ltd", "Trade Annexure", "CONTRACT NOTE NO : 12",
          "Trade Date : 01/04/2024", "XY1234"},
         "FYERS: XY1234"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto read = read_contract_note_pdf(book, lines_pdf(c.lines), "note.pdf");
        // No code is left out of the list, so "ZERODHA: AB1234," stands for two notes, the second
        // without a code. An error text takes the place of the whole result, which lets one
        // comparison cover both outcomes.
        std::string result;
        if (read) {
            result = read->broker + ":";
            for (size_t i = 0; i < read->notes.size(); ++i)
                result += (i ? "," : " ") + read->notes[i].client_code;
        } else {
            result = read.error();
        }
        EXPECT_EQ(result, c.result);
    }
}

// A protected note of the older layout that the PAN opens but that does not
// read: the message is the note's, not the failed attempt without password.
TEST(ContractNotePdf, OlderLayoutKeepsTheNoteError) {
    test::TempDataFolder folder;
    Book book = book_with_pan(PAN);
    test::LegacyNoteSpec n = test::sample_legacy_note();
    n.trade_date = "someday";
    const auto read =
        read_contract_note_pdf(book, locked(test::zerodha_legacy_note_pdf({n}), PAN), "a.pdf");
    EXPECT_EQ(error_of(read), "contract note 1906140001: trade date not found");
}

// A note that prints the PAN in a line the reader cannot read: the warning
// carries it masked.
TEST(ContractNotePdf, WarningsShowThePanMasked) {
    test::TempDataFolder folder;
    // Lower case here, upper case in the note and in its password: masking has to find the PAN
    // whatever its case.
    Book book = book_with_pan("abcde1234f");
    ZerodhaNoteSpec n = test::sample_cash_note();
    test::ZerodhaTradeRow odd = n.trades[0];
    odd.description = "PAN ABCDE1234F";
    // A single amount, where the other trade rows carry more, keeps the row from being read as a
    // trade, so its text goes into a warning.
    odd.amounts = {"1"};
    n.trades.push_back(odd);
    auto read = read_contract_note_pdf(book, locked(test::zerodha_note_pdf({n}), PAN), "a.pdf");
    ASSERT_TRUE(read) << read.error();
    ASSERT_FALSE(read->notes.at(0).warnings.empty());
    for (const std::string& w : read->notes[0].warnings) {
        EXPECT_EQ(w.find("ABCDE1234F"), std::string::npos) << w;
    }
    EXPECT_NE(read->notes[0].warnings[0].find("ABCDEXXXXF"), std::string::npos)
        << read->notes[0].warnings[0];
}

// The import of a generated note into a new book: the trades, and the
// charges under the segment of each obligation column.
TEST(ContractNotePdf, ImportsAGeneratedZerodhaNote) {
    test::TempDataFolder folder;
    Book book = book_with_pan("abcde1234f");

    ZerodhaNoteSpec mixed = test::sample_cash_note();
    test::ZerodhaTradeRow opt;
    opt.section = Segment::Fno;
    opt.description = "NIFTY 28MAR24 22000 CE / 28 March 2024";
    opt.side = 'S';
    opt.exchange = "NFO";
    opt.trade_no = "50012346";
    // 50 * 112.35 = 5,617.50, printed with a thousands comma; the table holds it as 561750 paise.
    opt.amounts = {"50", "20.00", "112.35", "5,617.50"};
    mixed.trades.push_back(opt);
    mixed.columns = {"NSE-CASH", "NSE-F&O"};
    // Each row has one amount per column and then their sum: -250.00 + 5,617.50 = 5,367.50. The
    // columns add up downwards too, F&O as 5,617.50 - 20.00 - 3.00 = 5,594.50, so no message is
    // expected below. Brackets mean a negative amount.
    mixed.obligations = {
        {"Pay in/Pay out obligation", {"(250.00)", "5,617.50", "5,367.50"}},
        {"Taxable value of Supply (Brokerage)", {"0.00", "(20.00)", "(20.00)"}},
        {"Securities transaction tax", {"(0.25)", "(3.00)", "(3.25)"}},
        {"Net amount receivable/(payable by client)", {"(250.25)", "5,594.50", "5,344.25"}},
    };
    const std::string pdf = locked(test::zerodha_note_pdf({mixed}), PAN);

    auto first = import_broker_file(book, "/downloads/zerodha/CN_31032024.pdf", pdf);
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(first->kind, "Contract notes");
    EXPECT_EQ(first->added, 1);
    EXPECT_EQ(first->skipped, 0);
    EXPECT_EQ(first->accounts, std::vector<std::string>{"ZERODHA AB1234"});
    // The text after << is evaluated only when the check fails, so at(0) is not called on an empty
    // list.
    EXPECT_TRUE(first->messages.empty()) << first->messages.at(0);
    ASSERT_TRUE(first->period);
    EXPECT_EQ(first->period->first, make_date(2024, 3, 31));
    EXPECT_EQ(first->period->second, make_date(2024, 3, 31));

    auto note = book.db.query_one<std::string>(
        "SELECT cn_no||'|'||trade_date||'|'||source_file FROM contract_notes");
    ASSERT_TRUE(note && *note);
    EXPECT_EQ(**note, "CNT-23/24-1234567|2024-03-31|CN_31032024.pdf");

    std::vector<std::string> trades;
    // In SQL, joining NULL to a text gives NULL, so without IFNULL the cash trade, which has no
    // expiry, would lose its whole row text.
    auto trade_rows = book.db.query_all<std::string>(
        "SELECT segment||' '||side||' '||symbol||' '||qty||' '||net_total||' '||"
        "IFNULL(expiry,'-') FROM trades ORDER BY id");
    ASSERT_TRUE(trade_rows) << trade_rows.error();
    EXPECT_EQ(*trade_rows, (std::vector<std::string>{"CASH B ABCD 10 -25000 -",
                                                     "FNO S NIFTY 28MAR24 22000 CE 50 561750 "
                                                     "2024-03-28"}));
    auto charges = book.db.query_all<std::string>(
        "SELECT segment||' '||ctype||' '||amount FROM cn_charges ORDER BY rowid");
    ASSERT_TRUE(charges) << charges.error();
    // Rows come in the order of the note, cash before F&O. Four printed rows of two columns would
    // make eight, but the 0.00 cash brokerage gets none, and neither does the sum column: seven in
    // all.
    EXPECT_EQ(*charges, (std::vector<std::string>{
                            "CASH PAYIN -25000", "FNO PAYIN 561750", "FNO BROKERAGE -2000",
                            "CASH STT -25", "FNO STT -300", "CASH NET -25025", "FNO NET 559450"}));

    // The same file again: the note is known, nothing is written twice.
    auto second = import_broker_file(book, "/downloads/zerodha/CN_31032024.pdf", pdf);
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(second->added, 0);
    EXPECT_EQ(second->skipped, 1);
    EXPECT_TRUE(second->messages.empty());
    // The period comes from the notes in the file, stored or skipped, so it stays set although
    // nothing was added.
    EXPECT_EQ(second->period, first->period);
    EXPECT_EQ(test::count_rows(book, "contract_notes"), 1);
    EXPECT_EQ(test::count_rows(book, "trades"), 2);
    EXPECT_EQ(test::count_rows(book, "cn_charges"), 7);
}

TEST(ContractNotePdf, ImportReportsNotesWhoseChargesDoNotAddUp) {
    test::TempDataFolder folder;
    Book book = book_with_pan(PAN);
    ZerodhaNoteSpec n = test::sample_cash_note();
    // The last obligation row is the net. Pay-in -250.00 and charges -0.37 give -250.37, so
    // -250.40 does not match; the note is stored all the same and the difference is only reported.
    n.obligations.back().amounts = {"(250.40)", "(250.40)"};  // 3 paise more than the rows
    auto outcome = import_broker_file(book, "cn.pdf", locked(test::zerodha_note_pdf({n}), PAN));
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(outcome->added, 1);
    EXPECT_EQ(outcome->messages,
              std::vector<std::string>{"CNT-23/24-1234567 (2024-03-31): CASH: pay-in -250.00 + "
                                       "charges -0.37 does not equal net -250.40"});
}

TEST(ContractNotePdf, AFailedReadStoresNothing) {
    test::TempDataFolder folder;
    Book book = book_with_pan("");
    // Locked with a PAN the book does not have. The read fails before a client is known, so not
    // even a broker account may be left behind.
    auto outcome = import_broker_file(
        book, "cn.pdf", locked(test::zerodha_note_pdf({test::sample_cash_note()}), PAN));
    ASSERT_FALSE(outcome);
    EXPECT_NE(outcome.error().find("no PAN on record"), std::string::npos) << outcome.error();
    EXPECT_EQ(test::count_rows(book, "contract_notes"), 0);
    EXPECT_EQ(test::count_rows(book, "broker_accounts"), 0);
}

}  // namespace
}  // namespace qm
