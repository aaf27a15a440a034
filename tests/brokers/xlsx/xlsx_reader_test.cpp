/*
 * Feeds the workbook reader small archives built in memory and compares the rows, sheet names or
 * error text that come back. Most cases are raw row XML: one_sheet_workbook wraps it in a
 * one-sheet workbook and zips it, and read_rows or read_error runs the reader on the bytes and
 * hands back the half of the result the test is about. Later tests call the lower layers directly,
 * namely the tag and attribute search, the decoding of character references and the reading of
 * dates from cell text. The tests share only constants, so they can run in any order.
 */
#include "brokers/xlsx/xlsx_reader.h"

#include <gtest/gtest.h>

#include "brokers/xlsx/xml_search.h"
#include "support/xlsx_builder.h"

namespace qm {
namespace {

using test::build_xlsx;
using test::build_zip;
using test::XlsxOptions;
using test::XlsxSheetSpec;
using test::XlsxTargets;
using Rows = std::vector<std::vector<std::string>>;
using Entries = std::vector<std::pair<std::string, std::string>>;

// The sheet has no r:id and archives made with this text carry no relationships, so the reader
// falls back on the sheet's position and opens xl/worksheets/sheet1.xml. The name Data turns up
// again in the expected limit errors.
const std::string WORKBOOK_ONE_SHEET =
    R"(<workbook><sheets><sheet name="Data" sheetId="1"/></sheets></workbook>)";

// The text goes in unescaped, so a case can hold broken or unusual XML on purpose.
std::string sheet_xml(std::string_view sheet_data) {
    return "<worksheet><sheetData>" + std::string(sheet_data) + "</sheetData></worksheet>";
}

// A workbook of one sheet found by its number, with the given sheet data and
// optional shared-string items.
std::string one_sheet_workbook(std::string_view sheet_data, std::string_view shared_items = {}) {
    Entries entries = {{"xl/workbook.xml", WORKBOOK_ONE_SHEET},
                       {"xl/worksheets/sheet1.xml", sheet_xml(sheet_data)}};
    // Without items the part is left out of the archive altogether, which lets a test see how
    // shared cells read when there is no table, not merely an empty one.
    if (!shared_items.empty()) {
        entries.emplace_back("xl/sharedStrings.xml",
                             "<sst>" + std::string(shared_items) + "</sst>");
    }
    return build_zip(entries);
}

// A failed read is reported with EXPECT_TRUE because ASSERT_TRUE cannot return from a function
// with a value. The streamed error() is evaluated only when the check fails, so it is not asked of
// a successful result. The empty rows returned then let the caller's own comparison run.
Rows read_rows(std::string_view sheet_data, std::string_view shared_items = {}) {
    auto sheets = read_xlsx_workbook(one_sheet_workbook(sheet_data, shared_items));
    EXPECT_TRUE(sheets) << sheets.error();
    if (!sheets || sheets->size() != 1) return {};
    return (*sheets)[0].rows;
}

// The counterpart of read_rows for input that must be refused. If the read succeeds after all, the
// check fails here and the empty string also fails the caller's comparison with the expected
// message.
std::string read_error(std::string_view bytes, const XlsxLimits& limits = {}) {
    auto sheets = read_xlsx_workbook(bytes, limits);
    EXPECT_FALSE(sheets);
    return sheets ? std::string() : sheets.error();
}

// --- Rows and cells ---------------------------------------------------------

TEST(XlsxReader, RowAndColumnPositionsFollowTheReferences) {
    struct Case {
        const char* what;
        const char* sheet_data;
        Rows expected;
    };
    // Shared cells hold a zero-based index into these items, so a value of 1 gives "second".
    const char* shared = "<si><t>first</t></si><si><t>second</t></si>";
    // Expected rows are padded from the front: row 3 sits at index 2 behind two empty rows, and C2
    // at index 2 behind two empty strings. Column ab is 1 * 26 + 2 = 28, hence 27 blanks before z.
    // A reference that cannot be used, such as $A$1, D0 or E, puts the cell one past the last, so
    // D0 after C1 lands in D. The row number +1 is read as 1 and therefore reopens row 1 instead
    // of starting row 2.
    const Case cases[] = {
        {"a first row numbered 3 leaves rows 1 and 2 empty",
         R"(<row r="3"><c r="A3"><v>7</v></c></row>)",
         {{}, {}, {"7"}}},
        {"a shared-string cell at C2 has two blanks before it",
         R"(<row r="2"><c r="C2" t="s"><v>1</v></c></row>)",
         {{}, {"", "", "second"}}},
        {"cells without reference fill the row from the left",
         R"(<row><c><v>a</v></c><c><v>b</v></c><c r="$A$1"><v>c</v></c></row>)",
         {{"a", "b", "c"}}},
        {"rows without number follow the last one",
         R"(<row r="2"><c><v>x</v></c></row><row><c><v>y</v></c></row>)",
         {{}, {"x"}, {"y"}}},
        {"a repeated row adds to it and a later cell of a column wins",
         R"(<row r="1"><c r="A1"><v>1</v></c></row><row r="+1"><c r="A1"><v>2</v></c><c><v>3</v></c></row>)",
         {{"2", "3"}}},
        {"lower-case letters and two-letter columns",
         R"(<row r="1"><c r="ab1"><v>z</v></c></row>)",
         {{"", "", "", "", "", "", "", "", "", "", "", "", "", "",
           "", "", "", "", "", "", "", "", "", "", "", "", "", "z"}}},
        {"a reference with row 0 or no digits goes after the last cell",
         R"(<row r="1"><c r="C1"><v>p</v></c><c r="D0"><v>q</v></c><c r="E"><v>r</v></c></row>)",
         {{"", "", "p", "q", "r"}}},
        {"a cell tag must be followed by a blank, / or >",
         R"(<row r="1"><cols/><c	r="B1"><v>tab</v></c><c r="A1"/></row>)",
         {{""}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(read_rows(c.sheet_data, shared), c.expected);
    }
}

TEST(XlsxReader, CellTextsByType) {
    struct Case {
        const char* cell;
        const char* expected;
    };
    // For booleans only the text 1 gives TRUE; the word true, 0 and a missing value all give
    // FALSE. A shared index that is not a number or lies past the table gives an empty cell, not
    // an error. Numbers keep their spelling, so 1.5E2 does not become 150, and a type the reader
    // does not know falls back to the plain value.
    const Case cases[] = {
        {R"(<c r="A1" t="b"><v>1</v></c>)", "TRUE"},
        {R"(<c r="A1" t="b"><v>0</v></c>)", "FALSE"},
        {R"(<c r="A1" t="b"><v>true</v></c>)", "FALSE"},
        {R"(<c r="A1" t="b"/>)", "FALSE"},
        {R"(<c r="A1" t="s"><v>0</v></c>)", "Tom & Jerry"},
        {R"(<c r="A1" t="s"><v>+1</v></c>)", "AB C"},
        {R"(<c r="A1" t="s"><v>2</v></c>)", ""},  // index equal to the table's length
        {R"(<c r="A1" t="s"><v>x</v></c>)", ""},
        {R"(<c r="A1" t="inlineStr"><is><r><t>AB</t></r><r><t xml:space="preserve"> C</t></r></is></c>)",
         "AB C"},
        {R"(<c r="A1" t="inlineStr"><v>ignored</v><is><t>kept</t></is></c>)", "kept"},
        {R"(<c r="A1"><v>1.5E2</v></c>)", "1.5E2"},
        {R"(<c r="A1" t="n"><v>45383.75</v></c>)", "45383.75"},
        {R"(<c r="A1" t="str"><f>A2</f><v>a &lt; b</v></c>)", "a < b"},
        {R"(<c r="A1" t="S"><v>0</v></c>)", "0"},  // types compare case-sensitively
    };
    // Item 1 is split into two runs, so "AB C" comes out only if the runs are joined in order and
    // the leading blank of the second is kept. The empty phonetic run adds nothing.
    const char* shared =
        "<si><t>Tom &amp; Jerry</t></si>"
        "<si><r><t>AB</t></r><r><t xml:space=\"preserve\"> C</t></r><rPh><t/></rPh></si>";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cell);
        const Rows rows = read_rows(std::string(R"(<row r="1">)") + c.cell + "</row>", shared);
        // Both sizes are asserted before indexing, because rows[0][0] on an empty vector would be
        // undefined behaviour and not a failed test.
        ASSERT_EQ(rows.size(), 1u);
        ASSERT_EQ(rows[0].size(), 1u);
        EXPECT_EQ(rows[0][0], c.expected);
    }
}

TEST(XlsxReader, BuiltWorkbooksReadBackWithEveryKindOfTarget) {
    // The first sheet has a gap within a row and an empty row between two full ones; both must
    // survive the round trip so that later cells keep their positions. Names and texts with &, <
    // and quotes show that what the builder escapes the reader decodes once.
    const std::vector<XlsxSheetSpec> sheets = {
        {"Tom & Jerry",
         {{test::xlsx_text("Scrip"), {}, test::xlsx_number("1.5E2")},
          {},
          {test::xlsx_bool(true), test::xlsx_date(make_date(2024, 4, 1))}}},
        {"Second", {{test::xlsx_text("<b>\"quoted\"</b>")}}},
    };
    // The date 1 April 2024 comes back as its serial number 45383 and not as a date: the reader
    // hands out cell text, and parse_xlsx_date_cell turns it into a date.
    const Rows first = {{"Scrip", "", "1.5E2"}, {}, {"TRUE", "45383"}};
    const Rows second = {{"<b>\"quoted\"</b>"}};
    // Three kinds of target times two ways of storing text give six archives that differ inside
    // but must read the same.
    for (XlsxTargets targets : {XlsxTargets::Relative, XlsxTargets::Absolute, XlsxTargets::None}) {
        for (bool shared : {true, false}) {
            SCOPED_TRACE(testing::Message() << "targets " << static_cast<int>(targets)
                                            << ", shared strings " << shared);
            auto read = read_xlsx_workbook(build_xlsx(sheets, XlsxOptions{targets, shared}));
            ASSERT_TRUE(read) << read.error();
            ASSERT_EQ(read->size(), 2u);
            EXPECT_EQ((*read)[0].name, "Tom & Jerry");
            EXPECT_EQ((*read)[0].rows, first);
            EXPECT_EQ((*read)[1].name, "Second");
            EXPECT_EQ((*read)[1].rows, second);
        }
    }
}

TEST(XlsxReader, SheetPartsComeFromTheFirstMatchingRelationship) {
    // Sheets 1 to 3 have a usable relationship. Sheets 4 to 6 have one without a target, an id
    // that is not listed and no id at all, so each falls back to the part numbered by its position
    // in this list.
    const std::string workbook = R"(<workbook><sheets>)"
                                 R"(<sheet name="abs" r:id="r1"/>)"
                                 R"(<sheet name="rel" r:id="r2"/>)"
                                 R"(<sheet name="up" r:id="r3"/>)"
                                 R"(<sheet name="no target" r:id="r4"/>)"
                                 R"(<sheet name="unknown id" r:id="r9"/>)"
                                 R"(<sheet name="no id"/>)"
                                 R"(</sheets></workbook>)";
    // The leading slash of r1 means the archive's root, while the other targets are put behind
    // xl/. Of the two r2 entries the first wins. The first r4 also wins although it has no target,
    // so the second r4 is not tried. worksheets/never.xml is not in the archive, so following
    // either later duplicate would show up as a missing sheet.
    const std::string rels = R"(<Relationships>)"
                             R"(<Relationship Id="r1" Target="/custom/one.xml"/>)"
                             R"(<Relationship Id="r2" Target="worksheets/a.xml"/>)"
                             R"(<Relationship Id="r2" Target="worksheets/never.xml"/>)"
                             R"(<Relationship Id="r3" Target="../up.xml"/>)"
                             R"(<Relationship Id="r4" Type="worksheet"/>)"
                             R"(<Relationship Id="r4" Target="worksheets/never.xml"/>)"
                             R"(</Relationships>)";
    auto cell = [](std::string_view text) {
        return sheet_xml(std::string(R"(<row r="1"><c r="A1"><v>)") + std::string(text) +
                         "</v></c></row>");
    };
    // The entry xl/../up.xml is stored under just that name: the target is joined to xl/ as text
    // and the two dots are not resolved.
    const std::string bytes = build_zip({
        {"xl/workbook.xml", workbook},
        {"xl/_rels/workbook.xml.rels", rels},
        {"custom/one.xml", cell("one")},
        {"xl/worksheets/a.xml", cell("a")},
        {"xl/../up.xml", cell("up")},
        {"xl/worksheets/sheet4.xml", cell("4")},
        {"xl/worksheets/sheet5.xml", cell("5")},
        {"xl/worksheets/sheet6.xml", cell("6")},
    });
    auto sheets = read_xlsx_workbook(bytes);
    ASSERT_TRUE(sheets) << sheets.error();
    std::vector<std::string> firsts;
    // at() throws on a sheet without rows or cells, which fails the test instead of reading past
    // the end.
    for (const XlsxSheet& sheet : *sheets) firsts.push_back(sheet.rows.at(0).at(0));
    EXPECT_EQ(firsts, (std::vector<std::string>{"one", "a", "up", "4", "5", "6"}));
}

TEST(XlsxReader, FindsSheetsIgnoringAsciiCaseOnly) {
    // Two names differ only in case, so both match the search and the earlier one has to win.
    const std::vector<XlsxSheet> sheets = {
        {"Broking Ledger", {}}, {"TradesAndCharges", {}}, {"tradesandcharges", {{"second"}}}};
    const XlsxSheet* found = find_xlsx_sheet(sheets, "tradesandcharges");
    ASSERT_NE(found, nullptr);
    // Comparing addresses shows that the result points into the caller's list. It is therefore
    // valid only as long as that vector is alive and unchanged.
    EXPECT_EQ(found, &sheets[1]);
    // Blanks count: neither the trailing one here nor the doubled one in the next check is trimmed
    // or folded.
    EXPECT_EQ(find_xlsx_sheet(sheets, "TradesAndCharges "), nullptr);
    EXPECT_EQ(find_xlsx_sheet(sheets, "Broking  Ledger"), nullptr);
    EXPECT_EQ(find_xlsx_sheet({}, "x"), nullptr);
}

// --- Failures ----------------------------------------------------------------

TEST(XlsxReader, ReportsWhatIsMissingOrUnreadable) {
    // Only the start is checked, since the words after the colon describe the zip failure and are
    // not fixed by this test.
    EXPECT_TRUE(read_error("plain text, not a zip").starts_with("not an Excel file: "));
    EXPECT_TRUE(read_error("").starts_with("not an Excel file: "));
    EXPECT_EQ(read_error(build_zip({{"xl/worksheets/sheet1.xml", sheet_xml("")}})),
              "not an Excel file: no workbook");
    // The archive has no sheet part at all. The name in the message is the decoded one, with & in
    // place of the reference in the XML.
    EXPECT_EQ(read_error(build_zip(
                  {{"xl/workbook.xml", R"(<sheets><sheet name="Tom &amp; Jerry"/></sheets>)"}})),
              "sheet Tom & Jerry is missing");
    // The byte ff cannot occur anywhere in UTF-8, and the c3 of the next check opens a two-byte
    // character that never ends. That next archive also lacks its sheet part, so the expected
    // message shows that the shared strings are checked before the sheets are opened.
    EXPECT_EQ(read_error(build_zip({{"xl/workbook.xml", WORKBOOK_ONE_SHEET},
                                    {"xl/worksheets/sheet1.xml", "<row>\xff</row>"}})),
              "xl/worksheets/sheet1.xml: not valid UTF-8");
    EXPECT_EQ(read_error(build_zip(
                  {{"xl/sharedStrings.xml", "\xc3"}, {"xl/workbook.xml", WORKBOOK_ONE_SHEET}})),
              "xl/sharedStrings.xml: not valid UTF-8");
}

TEST(XlsxReader, MissingPartsThatAreNotErrors) {
    // No shared strings: shared cells read empty. No relationships: sheets
    // by number. No sheets: an empty list.
    EXPECT_EQ(read_rows(R"(<row r="1"><c r="A1" t="s"><v>0</v></c><c><v>x</v></c></row>)"),
              (Rows{{"", "x"}}));
    // A workbook that lists no sheets is a success with an empty list, unlike an archive without
    // the workbook part, which is an error.
    auto none = read_xlsx_workbook(build_zip({{"xl/workbook.xml", "<workbook/>"}}));
    ASSERT_TRUE(none) << none.error();
    EXPECT_TRUE(none->empty());
    // An unclosed row ends the rows; the sheet still reads.
    EXPECT_EQ(read_rows(R"(<row r="1"><c><v>a</v></c></row><row r="2"><c><v>b</v></c>)"),
              (Rows{{"a"}}));
}

TEST(XlsxReader, HoldsRowsAndColumnsToTheWorksheetLimits) {
    struct Case {
        const char* sheet_data;
        const char* error;  // null: reads
    };
    // XFD is column 24 * 676 + 6 * 26 + 4 = 16384, the last one allowed, and XFE is one past it.
    // The long run of A would overflow a 64-bit column number if it were summed to the end, yet it
    // must give the same error as XFE. In the last case the cell without reference follows XFD and
    // so lands in column 16385.
    const Case cases[] = {
        {R"(<row r="0"><c><v>1</v></c></row>)",
         "not an Excel file: sheet Data has a row numbered 0"},
        {R"(<row r="1048577"/>)", "not an Excel file: sheet Data has a row beyond row 1048576"},
        {R"(<row r="99999999999999999999999"/>)", nullptr},  // not a number: the next row
        {R"(<row r="1"><c r="XFD1"/></row>)", nullptr},
        {R"(<row r="1"><c r="XFE1"/></row>)",
         "not an Excel file: sheet Data row 1 has a cell beyond column XFD"},
        {R"(<row r="7"><c r="AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA1"/></row>)",
         "not an Excel file: sheet Data row 7 has a cell beyond column XFD"},
        {R"(<row r="1"><c r="XFD1"/><c/></row>)",
         "not an Excel file: sheet Data row 1 has a cell beyond column XFD"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sheet_data);
        auto sheets = read_xlsx_workbook(one_sheet_workbook(c.sheet_data));
        if (c.error) {
            ASSERT_FALSE(sheets);
            EXPECT_EQ(sheets.error(), c.error);
        } else {
            EXPECT_TRUE(sheets) << sheets.error();
        }
    }
    // The highest row number is still accepted. The rows before it are filled in empty, so the one
    // with text is at index 1,048,575.
    auto last_row =
        read_xlsx_workbook(one_sheet_workbook(R"(<row r="1048576"><c><v>end</v></c></row>)"));
    ASSERT_TRUE(last_row) << last_row.error();
    ASSERT_EQ((*last_row)[0].rows.size(), 1'048'576u);
    EXPECT_EQ((*last_row)[0].rows.back(), (std::vector<std::string>{"end"}));
}

TEST(XlsxReader, RefusesWorkbooksThatWouldExhaustMemory) {
    // A small entry that unpacks beyond the cap (the default limits).
    const std::string bomb =
        build_zip({{"xl/workbook.xml", WORKBOOK_ONE_SHEET},
                   {"xl/worksheets/sheet1.xml", std::string((size_t{128} << 20) + 1, ' ')}});
    // Checks the premise of the case: the archive is under 1 MiB, so the refusal must come from
    // the unpacked size and not from the size of the input.
    EXPECT_LT(bomb.size(), size_t{1} << 20);
    EXPECT_EQ(read_error(bomb),
              "not an Excel file: xl/worksheets/sheet1.xml unpacks to more than 128 MiB");

    // ALM is column 1 * 676 + 12 * 26 + 13 = 1001, one more than the limit of 1000. The sheet
    // holds a single written cell, so the limit has to count the padding. Row 1001 does the same
    // downwards with rows that have no cells at all.
    XlsxLimits small;
    small.cells = 1000;
    // Far cells pad their rows; far rows pad the sheet.
    EXPECT_EQ(read_error(one_sheet_workbook(R"(<row r="1"><c r="ALM1"/></row>)"), small),
              "not an Excel file: the workbook holds more than 1000 cells");
    EXPECT_EQ(read_error(one_sheet_workbook(R"(<row r="1001"/>)"), small),
              "not an Excel file: the workbook holds more than 1000 cells");
    // The same far cell now fits, which shows that the refusal above came from the limit and not
    // from the reference.
    small.cells = 1010;
    EXPECT_TRUE(read_xlsx_workbook(one_sheet_workbook(R"(<row r="1"><c r="ALM1"/></row>)"), small));

    // One long shared string copied into many cells.
    XlsxLimits text_limit;
    // The archive holds the 1000-byte text once, but each of the 11 cells gets its own copy. Ten
    // copies make exactly 10,000 bytes and the eleventh goes over, so the limit must count the
    // copies.
    text_limit.cell_text_bytes = 10'000;
    std::string cells;
    for (int i = 0; i < 11; ++i) cells += R"(<c t="s"><v>0</v></c>)";
    EXPECT_EQ(read_error(one_sheet_workbook("<row>" + cells + "</row>",
                                            "<si><t>" + std::string(1000, 'x') + "</t></si>"),
                         text_limit),
              "not an Excel file: the cells hold more than 10000 bytes of text");

    // Many sheets reading the same part again and again.
    std::string workbook = "<sheets>";
    for (int i = 0; i < 20; ++i) workbook += R"(<sheet name="s" r:id="r1"/>)";
    workbook += "</sheets>";
    // The sheet part is only 4000 bytes, but each sheet that points to it counts again: 13 * 4000
    // = 52,000 is over 50,000 well before the twentieth sheet, whatever the other parts add.
    XlsxLimits unpack_limit;
    unpack_limit.workbook_bytes = 50'000;
    EXPECT_EQ(read_error(build_zip({{"xl/workbook.xml", workbook},
                                    {"xl/_rels/workbook.xml.rels",
                                     R"(<Relationship Id="r1" Target="worksheets/big.xml"/>)"},
                                    {"xl/worksheets/big.xml", std::string(4000, ' ')}}),
                         unpack_limit),
              "not an Excel file: the workbook unpacks to more than 50000 bytes");
}

// --- Text search ---------------------------------------------------------------

TEST(XlsxReader, FindsElementsByLiteralTag) {
    struct Case {
        const char* xml;
        std::vector<std::pair<std::string, std::string>> expected;  // attributes, inner
    };
    // The search is literal text matching, not XML parsing. After the tag name only a blank, / or
    // > is accepted, so <col> is passed over and so is a tag followed by a tab or line break. The
    // first > ends the tag even inside quotes, and the first closing tag ends the element even
    // when another was opened inside. An element that is never closed ends the search, and one
    // inside a comment is still found.
    const Case cases[] = {
        {R"(<col a="1"/><c r="A1">x</c><c/><c>y</c>)", {{R"( r="A1")", "x"}, {"", ""}, {"", "y"}}},
        {R"(<c r="A1"/>)", {{R"( r="A1")", ""}}},
        {"<c\tr=\"A1\">tab</c><c\n/>", {}},
        {R"(<c a="x>y">z</c>)", {{R"( a="x)", R"(y">z)"}}},            // quotes are not looked into
        {R"(<c>outer<c>inner</c>rest</c>)", {{"", "outer<c>inner"}}},  // no nesting
        {R"(<c>1</c><c>unclosed<c>3)", {{"", "1"}}},
        {R"(<c>1</c><c unclosed)", {{"", "1"}}},
        {R"(<x:c>1</x:c><!-- <c>2</c> -->)", {{"", "2"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.xml);
        std::vector<std::pair<std::string, std::string>> found;
        for (const XmlElement& e : find_xml_elements(c.xml, "c")) {
            found.emplace_back(std::string(e.attributes), std::string(e.inner));
        }
        EXPECT_EQ(found, c.expected);
    }
}

TEST(XlsxReader, FindsAttributesAfterWhiteSpace) {
    struct Case {
        const char* attributes;
        const char* name;
        std::optional<std::string> expected;
    };
    // The character before the name must be white space, which keeps r:id from answering a search
    // for Id. That character is decoded first: c2 a0 is a no-break space and passes, c3 a9 is a
    // letter and does not. The name must be followed directly by = and a double quote. An empty
    // value is found and is not the same as a missing attribute.
    const Case cases[] = {
        {R"( r:id="rId1" Id="rId2")", "Id", "rId2"},
        {R"( r:id="rId1")", "Id", std::nullopt},
        {R"( r:id="rId1")", "r:id", "rId1"},
        {R"(Id="x")", "Id", std::nullopt},  // at the very start
        {"\tId=\"tab\"", "Id", "tab"},
        {"\xc2\xa0Id=\"nbsp\"", "Id", "nbsp"},  // Unicode white space
        {"\xc3\xa9Id=\"e\"", "Id", std::nullopt},
        {R"( Id='single')", "Id", std::nullopt},
        {R"( Id = "spaced")", "Id", std::nullopt},
        {R"( Id="unclosed)", "Id", std::nullopt},
        {R"( Idx="1" Id="2")", "Id", "2"},
        {R"( t="a&amp;b")", "t", "a&amp;b"},  // raw
        {R"( r="")", "r", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.attributes);
        const auto found = find_xml_attribute(c.attributes, c.name);
        EXPECT_EQ(found ? std::optional<std::string>(*found) : std::nullopt, c.expected);
    }
}

TEST(XlsxReader, DecodesCharacterReferences) {
    struct Case {
        const char* text;
        const char* expected;
    };
    // What cannot be decoded is copied unchanged, including surrogates, numbers above 10FFFF and
    // numbers too big to hold. The hexadecimal mark must be a small x, while a plus sign before
    // the digits is accepted. In "a & b &amp; c" the first & pairs with the only semicolon, giving
    // an unknown reference that is copied whole, so the &amp; within it stays as it is.
    const Case cases[] = {
        {"Fish &amp; Chips &#x41;&#66; &nbsp; & more", "Fish & Chips AB &nbsp; & more"},
        {"&lt;&gt;&quot;&apos;", "<>\"'"},
        {"&#x+41;&#+66;&#xe9;&#XE9;", "AB\xc3\xa9&#XE9;"},
        {"&#xD800;&#x110000;&#x1F600;", "&#xD800;&#x110000;\xf0\x9f\x98\x80"},
        {"&#99999999999; &#x;&#;", "&#99999999999; &#x;&#;"},
        {"a & b &amp; c", "a & b &amp; c"},  // the reference runs to the next ';'
        {"no references", "no references"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(decode_xml_entities(c.text), c.expected);
    }
    // Each closed t element adds its decoded text, even one inside a phonetic run, which is where
    // the & comes from. The empty element adds nothing, <text> is another tag, and the last t is
    // dropped because it is never closed.
    EXPECT_EQ(join_xlsx_text_runs(R"(<r><t>A</t></r><t/><rPh><t>&amp;</t></rPh><text>no</text>)"
                                  R"(<t xml:space="preserve"> B</t><t>unclosed)"),
              "A& B");
}

// --- Dates ----------------------------------------------------------------------

TEST(XlsxReader, ReadsDatesFromCells) {
    struct Case {
        const char* text;
        std::optional<Date> expected;
    };
    // Serial numbers are cut down to whole days, so 45383.75 is still 1 April 2024 and 60.9 does
    // not round up to 61. They are accepted from 61 to 2958465; 60 is Excel's 29 February 1900, a
    // day that did not exist. Huge and non-finite numbers must give no date instead of
    // overflowing. Text needs a full yyyy-mm-dd in its first ten bytes, whatever time follows, and
    // the day must exist in the calendar.
    const Case cases[] = {
        {"45383", make_date(2024, 4, 1)},
        {"  45383.75 ", make_date(2024, 4, 1)},
        {"4.5383E4", make_date(2024, 4, 1)},
        {"+45383", make_date(2024, 4, 1)},
        {"61", make_date(1900, 3, 1)},
        {"60.9", std::nullopt},
        {"60", std::nullopt},
        {"-45383", std::nullopt},
        {"2958465", make_date(9999, 12, 31)},
        {"2958466", std::nullopt},
        {"1e308", std::nullopt},
        {"1e999", std::nullopt},
        {"inf", std::nullopt},
        {"nan", std::nullopt},
        {"2024-04-01", make_date(2024, 4, 1)},
        {"2024-04-01 09:15:00", make_date(2024, 4, 1)},
        {"2024-04-01T09:15", make_date(2024, 4, 1)},
        {"2024-04-0\xc3\xa9", std::nullopt},  // the 10th byte splits a character
        {"01-04-2024", std::nullopt},
        {"2024-02-30", std::nullopt},
        {"2024-4-1", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_xlsx_date_cell(c.text), c.expected);
    }
}

}  // namespace
}  // namespace qm
