/*
 * Builds small PDFs in memory and checks the text read from them in two ways: plain, in drawing
 * order, and layout, sorted by position on the page. The tests cover glyph spacing, passwords,
 * damaged bytes and limits on pages, stream size, glyphs, operations and memory. Failures come
 * back as messages, and the prefix of a message depends on the reader, on whether a password was
 * given and on the kind of failure, so the tests compare it as well.
 */
#include "brokers/layout/pdf_text.h"

#include <gtest/gtest.h>

#include <string>

#include "support/pdf_writer.h"

namespace qm {
namespace {

using test::PdfCipher;
using test::PdfWriter;

// Serves as the user password of the encrypted files, and as a surplus password for files that
// open without one.
constexpr const char* PAN = "ABCDE1234F";
// The plain reader uses this prefix for open failures when a password was given and the other one
// when it was empty. The layout reader uses it for open failures in both cases.
constexpr const char* OPEN_PREFIX = "could not open PDF (check the password): ";
// Exceeded limits carry this prefix from both readers, also from the layout reader.
constexpr const char* READ_PREFIX = "could not read PDF: ";

// Two pages laid out as a contract note draws them: a title, a label with
// its value, then table rows drawn cell by cell from left to right at one
// baseline; the second row is drawn before the first.
std::string note_pdf() {
    PdfWriter w;
    w.page();
    w.text(40, 800, 12, "CONTRACT NOTE CUM TAX INVOICE");
    w.text(40, 780, 9, "Trade Date:").text(100, 780, 9, "31/03/2024");
    // In PDF coordinates y grows upward, so this row at 680 lies below the one at 700 that is
    // drawn next. The two readers must therefore return these rows in opposite order.
    w.text(40, 680, 9, "Net amount receivable").text(300, 680, 9, "(2.00)");
    w.text(40, 700, 9, "Pay in/Pay out obligation")
        .text(300, 700, 9, "2.50")
        .text(380, 700, 9, "(0.50)")
        .text(460, 700, 9, "2.00");
    // The second page's text simply follows the first's on a new line; no page separator appears
    // in the expected texts.
    w.page();
    w.text(40, 800, 9, "Page two");
    return w.build();
}

constexpr const char* NOTE_PLAIN =
    "CONTRACT NOTE CUM TAX INVOICE\n"
    "Trade Date: 31/03/2024\n"
    "Net amount receivable (2.00)\n"
    "Pay in/Pay out obligation 2.50 (0.50) 2.00\n"
    "Page two\n";

constexpr const char* NOTE_LAYOUT =
    "CONTRACT NOTE CUM TAX INVOICE\n"
    "Trade Date: 31/03/2024\n"
    "Pay in/Pay out obligation 2.50 (0.50) 2.00\n"
    "Net amount receivable (2.00)\n"
    "Page two\n";

// The error of a result, or a marker when it holds a value.
std::string error_of(const Result<std::string>& r) { return r ? "<no error>" : r.error(); }

// The owner password is fixed and differs from the user password, so a test that opens the file
// with the latter does not depend on the former. If encryption fails, the failure is recorded and
// an empty string is returned, which the readers then reject.
std::string encrypted(const std::string& pdf, const std::string& user, PdfCipher cipher) {
    auto out = test::encrypt_pdf(pdf, user, "owner-secret", cipher);
    EXPECT_TRUE(out) << out.error();
    return out.value_or("");
}

TEST(PdfText, PlainKeepsDrawingOrderLayoutSortsByPosition) {
    const std::string pdf = note_pdf();
    EXPECT_EQ(extract_pdf_plain_text(pdf, ""), NOTE_PLAIN);
    EXPECT_EQ(extract_pdf_layout_text(pdf, ""), NOTE_LAYOUT);
    // A password is not needed, and does no harm, for an open file.
    EXPECT_EQ(extract_pdf_plain_text(pdf, PAN), NOTE_PLAIN);
}

// In these cases the drawing order is also the reading order, so one expected text serves both
// readers.
TEST(PdfText, GlyphPlacementRenderings) {
    struct Case {
        const char* name;
        PdfWriter pdf;
        const char* layout;
    };
    std::vector<Case> cases;
    {
        // One Tj per glyph: blanks come from the space's advance.
        PdfWriter w;
        w.glyphs(40, 700, 10, "NIFTY 28MAR24 22000 CE");
        cases.push_back({"one glyph per call", w, "NIFTY 28MAR24 22000 CE\n"});
    }
    {
        // Gaps are measured with the widths the PDF declares: a narrow
        // declared 'A' leaves a gap before a 'B' placed by Helvetica's width.
        PdfWriter normal, narrow;
        // B is placed exactly where A ends by Helvetica's widths, about 46.67, so the normal file
        // has no gap.
        const double b_x = 40 + PdfWriter::text_width("A", 10);
        normal.text(40, 700, 10, "A").text(b_x, 700, 10, "B");
        // Widths are in thousandths of the size: with 300 declared, A ends at 43. The gap of about
        // 3.67 is over a third of the size and gives a blank.
        narrow.declare_width('A', 300).text(40, 700, 10, "A").text(b_x, 700, 10, "B");
        cases.push_back({"declared width of Helvetica", normal, "AB\n"});
        cases.push_back({"narrower declared width", narrow, "A B\n"});
    }
    {
        // A scaled text matrix: size 5 at scale 2 behaves as size 10, so a
        // rise of 4 stays on the line.
        PdfWriter w;
        // At size 10 the x ends at 45, so the gap to 46 is 0.1 of the size and the rise 0.4, and
        // both stay within the limits. Measured against the unscaled size 5 they would be 0.2 and
        // 0.8, giving a blank or a new line.
        w.text_matrix({2, 0, 0, 2}, 40, 700, 5, "x").text_matrix({2, 0, 0, 2}, 46, 704, 5, "2");
        cases.push_back({"scaled text matrix", w, "x2\n"});
    }
    {
        // Rotated pages are read in the page's own coordinates.
        PdfWriter w;
        // The page is turned by 90 degrees. If the rotation were applied to the glyph positions,
        // the text on one baseline would no longer form one row.
        w.page(595, 842, 90);
        w.text(40, 700, 10, "first line").text(40, 680, 10, "second").text(120, 680, 10, "cell");
        cases.push_back({"rotated page", w, "first line\nsecond cell\n"});
    }
    {
        PdfWriter w;
        // Pages without glyphs give empty text and not an error, and add no newline.
        w.page();
        w.page();
        cases.push_back({"pages without text", w, ""});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string pdf = c.pdf.build();
        EXPECT_EQ(extract_pdf_layout_text(pdf, ""), c.layout);
        EXPECT_EQ(extract_pdf_plain_text(pdf, ""), c.layout);
    }
}

TEST(PdfText, EncryptedWithUserPassword) {
    // The two ciphers must give the same texts and the same messages, so a caller need not know
    // how a file was protected.
    for (PdfCipher cipher : {PdfCipher::Aes256, PdfCipher::Rc4_128}) {
        SCOPED_TRACE(cipher == PdfCipher::Aes256 ? "AES-256" : "RC4-128");
        const std::string pdf = encrypted(note_pdf(), PAN, cipher);
        EXPECT_EQ(extract_pdf_plain_text(pdf, PAN), NOTE_PLAIN);
        EXPECT_EQ(extract_pdf_layout_text(pdf, PAN), NOTE_LAYOUT);

        // The wrong password differs from the right one in its last letter alone.
        const std::string wrong = "the password does not open the PDF";
        EXPECT_EQ(error_of(extract_pdf_plain_text(pdf, "ABCDE1234G")), OPEN_PREFIX + wrong);
        EXPECT_EQ(error_of(extract_pdf_layout_text(pdf, "ABCDE1234G")), OPEN_PREFIX + wrong);

        // An empty password gets a message of its own, so the user can be told to supply one
        // instead of to correct it. The prefixes of the two readers differ here.
        const std::string missing = "the PDF is protected with a password";
        EXPECT_EQ(error_of(extract_pdf_plain_text(pdf, "")), READ_PREFIX + missing);
        EXPECT_EQ(error_of(extract_pdf_layout_text(pdf, "")), OPEN_PREFIX + missing);
    }
}

TEST(PdfText, EmptyUserPasswordOpensWithoutOne) {
    // The file is encrypted, but its user password is empty, so it must open like an unprotected
    // one, and a password given anyway must not make it fail.
    const std::string pdf = encrypted(note_pdf(), "", PdfCipher::Aes256);
    EXPECT_EQ(extract_pdf_plain_text(pdf, ""), NOTE_PLAIN);
    EXPECT_EQ(extract_pdf_layout_text(pdf, ""), NOTE_LAYOUT);
    EXPECT_EQ(extract_pdf_plain_text(pdf, PAN), NOTE_PLAIN);
}

TEST(PdfText, DamagedFilesGiveAMessage) {
    const std::string pdf = note_pdf();
    const std::string junk = "this is not a PDF at all";
    // Cut inside the first page's content: whatever survives is read, or
    // the reader says why not.
    const std::string truncated = pdf.substr(0, pdf.find("stream") + 40);
    // The same junk gives different prefixes: without a password the plain reader reports a read
    // failure, with one an open failure. Empty input is handled like junk.
    EXPECT_TRUE(error_of(extract_pdf_plain_text(junk, "")).starts_with(READ_PREFIX));
    EXPECT_TRUE(error_of(extract_pdf_plain_text(junk, PAN)).starts_with(OPEN_PREFIX));
    EXPECT_TRUE(error_of(extract_pdf_layout_text(junk, "")).starts_with(OPEN_PREFIX));
    EXPECT_TRUE(error_of(extract_pdf_plain_text("", "")).starts_with(READ_PREFIX));
    // A PDF keeps its cross-reference table near its end, so both cuts lose it and the reader has
    // to recover what it can.
    for (const std::string& bytes : {truncated, pdf.substr(0, pdf.size() / 2)}) {
        for (auto result :
             {extract_pdf_plain_text(bytes, ""), extract_pdf_layout_text(bytes, "")}) {
            // Recovered text is accepted whatever it holds; the test requires just that a failure
            // carries one of the known prefixes.
            if (result) continue;
            EXPECT_TRUE(result.error().starts_with(READ_PREFIX) ||
                        result.error().starts_with(OPEN_PREFIX))
                << result.error();
        }
    }
}

// A small file can demand a great deal of work, so reading must stop with a message that names the
// limit passed. Each case but the first lowers one limit and leaves the others at their defaults,
// so that limit must be the one that ends the read.
TEST(PdfText, LimitsStopCraftedFiles) {
    struct Case {
        const char* name;
        std::string pdf;
        PdfLimits limits;
        const char* message;
    };
    PdfLimits few_pages;
    few_pages.max_pages = 10;
    PdfLimits small_streams;
    // 1 << 20 bytes is 1048576, which the message gives as 1 MB; the memory limit below is
    // reported in the same unit.
    small_streams.max_stream_bytes = 1 << 20;
    PdfLimits few_glyphs;
    few_glyphs.max_glyphs = 100;
    PdfLimits few_page_glyphs;
    few_page_glyphs.max_page_glyphs = 30;
    PdfLimits few_operations;
    few_operations.max_operations = 10'000;
    PdfLimits little_memory;
    little_memory.max_memory_bytes = 16 << 20;

    std::string lines;
    // Each pass adds 20 characters, so one copy of these lines draws 80: above the page limit of
    // 30 but below the document limit of 100.
    for (int i = 0; i < 4; ++i) lines += "BT /F1 10 Tf 40 700 Td (0123456789abcdefghij) Tj ET\n";
    // How the cases pass their limits: 400,000 copies of the 6-byte "0 0 m " make 2.4 million
    // bytes against 1048576; two pages of 80 glyphs make 160 against 100; 20,000 copies of "q Q "
    // make 40,000 operations against 10,000; and the font file of 64 MB alone exceeds the 16 MB of
    // memory.
    const std::vector<Case> cases = {
        {"pages, at the default limit", test::many_page_pdf(3001), PdfLimits{},
         "the PDF has more than 3000 pages"},
        {"pages", test::many_page_pdf(11), few_pages, "the PDF has more than 10 pages"},
        {"inflated content", PdfWriter().compressed_content("0 0 m ", 400'000).build(),
         small_streams, "the PDF's content expands to more than 1 MB"},
        {"glyphs of the document", PdfWriter().raw(lines).page().raw(lines).build(), few_glyphs,
         "the PDF draws more than 100 characters"},
        {"glyphs of a page", PdfWriter().page().raw(lines).build(), few_page_glyphs,
         "page 1 draws more than 30 characters"},
        {"operations", PdfWriter().compressed_content("q Q ", 20'000).build(), few_operations,
         "the PDF's pages take more than 10000 drawing operations"},
        {"memory", PdfWriter().embed_zero_font_file(64 << 20).text(40, 700, 10, "x").build(),
         little_memory, "reading the PDF needs more than 16 MB of memory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(error_of(extract_pdf_plain_text(c.pdf, "", c.limits)),
                  std::string(READ_PREFIX) + c.message);
        EXPECT_EQ(error_of(extract_pdf_layout_text(c.pdf, "", c.limits)),
                  std::string(READ_PREFIX) + c.message);
    }
    // Just below every limit the same files are read.
    EXPECT_TRUE(extract_pdf_plain_text(test::many_page_pdf(10), "", few_pages));
    // One page of 80 glyphs stays under 100. In the line above, ten pages meet a limit of ten,
    // which shows that the limit itself is still allowed.
    EXPECT_TRUE(extract_pdf_plain_text(PdfWriter().raw(lines).build(), "", few_glyphs));
}

}  // namespace
}  // namespace qm
