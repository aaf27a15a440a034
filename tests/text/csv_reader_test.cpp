/*
 * Pins down what the CSV reader and writer do, with inputs and results written out by hand. The
 * reading tests go through read_csv and compare its fields, start lines, UTF-8 flags or error
 * text; fields_of and lines_of pick out one of these for a whole result. The writer is tested by
 * itself, and the last test feeds its output back to the reader to show that the two agree on
 * quoting.
 */
#include "text/csv_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qm {
namespace {

using Fields = std::vector<std::vector<std::string>>;

// Keeps the fields alone, so that a comparison does not depend on lines or flags.
Fields fields_of(const std::vector<CsvRecord>& records) {
    Fields out;
    for (const CsvRecord& r : records) out.push_back(r.fields);
    return out;
}

std::vector<int64_t> lines_of(const std::vector<CsvRecord>& records) {
    std::vector<int64_t> out;
    for (const CsvRecord& r : records) out.push_back(r.line);
    return out;
}

TEST(CsvReader, ReadsFieldsAsWritten) {
    struct Case {
        const char* name;
        std::string input;
        Fields expected;
    };
    // A blank line gives no record, but a line with only a comma gives two empty fields. A quote
    // is data unless it opens the field. The NUL case passes lengths, because a std::string made
    // from a bare literal would end at the first NUL.
    const Case cases[] = {
        {"crlf", "a,b\r\nc,d\r\n", {{"a", "b"}, {"c", "d"}}},
        {"lf without final newline", "a,b\nc,d", {{"a", "b"}, {"c", "d"}}},
        {"lone cr", "a\rb\r", {{"a"}, {"b"}}},
        {"records of any length",
         "h1,h2,h3\nx\ny,z,w,v\n",
         {{"h1", "h2", "h3"}, {"x"}, {"y", "z", "w", "v"}}},
        {"empty fields", ",\n,,x\n", {{"", ""}, {"", "", "x"}}},
        {"blanks are kept", " a , b\t\n", {{" a ", " b\t"}}},
        {"quoted comma, quote and newline",
         "\"a,b\",\"say \"\"hi\"\"\",\"two\r\nlines\"\n",
         {{"a,b", "say \"hi\"", "two\r\nlines"}}},
        {"empty quoted field", "\"\",x\n", {{"", "x"}}},
        {"quote inside an unquoted field", "=\"1600123\",x\n", {{"=\"1600123\"", "x"}}},
        {"nul byte", std::string("a\0b,c\n", 6), {{std::string("a\0b", 3), "c"}}},
        {"nothing", "", {}},
        {"only blank lines", "\n\r\n\n", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto records = read_csv(c.input);
        // The records may be read only after this check. A failure ends the whole test, so the
        // later cases do not run.
        ASSERT_TRUE(records.has_value()) << records.error();
        EXPECT_EQ(fields_of(*records), c.expected);
    }
}

TEST(CsvReader, RecordsKnowTheLineTheyStartOn) {
    // Header on line 1, a blank line, a quoted field running over three lines,
    // then a record after it.
    const std::string input =
        "h1,h2\r\n"
        "a,b\r\n"
        "\r\n"
        "c,\"one\r\ntwo\r\nthree\"\r\n"
        "d,e\r\n"
        "\n"
        "f";
    auto records = read_csv(input);
    ASSERT_TRUE(records.has_value()) << records.error();
    EXPECT_EQ(lines_of(*records), (std::vector<int64_t>{1, 2, 4, 7, 9}));
    EXPECT_EQ((*records)[2].fields[1], "one\r\ntwo\r\nthree");
}

TEST(CsvReader, ByteOrderMarksAreKeptUnlessStripped) {
    const std::string input = "\xEF\xBB\xBF\xEF\xBB\xBFsymbol,qty\nA,1\n";

    auto kept = read_csv(input);
    ASSERT_TRUE(kept.has_value());
    // Without the option the marks become part of the first field, so a lookup of "symbol" would
    // miss this header.
    EXPECT_EQ((*kept)[0].fields[0], "\xEF\xBB\xBF\xEF\xBB\xBFsymbol");

    auto stripped = read_csv(input, {.strip_bom = true});
    ASSERT_TRUE(stripped.has_value());
    // Both leading marks are gone, not just the first.
    EXPECT_EQ(fields_of(*stripped), (Fields{{"symbol", "qty"}, {"A", "1"}}));
    EXPECT_EQ((*stripped)[0].line, 1);

    // A mark that is not at the very start is data.
    auto inner = read_csv(
        "a,\xEF\xBB\xBF"
        "b\n",
        {.strip_bom = true});
    ASSERT_TRUE(inner.has_value());
    EXPECT_EQ((*inner)[0].fields[1],
              "\xEF\xBB\xBF"
              "b");
}

TEST(CsvReader, FlagsRecordsThatAreNotUtf8) {
    const std::string input =
        "name,city\n"
        "R\xC3\xA9nu,Pune\n"      // valid two-byte sequence
        "Bad\xFF,Delhi\n"         // a byte that never occurs in UTF-8
        "x,\xC0\xAF\n"            // overlong form of '/'
        "y,\xED\xA0\x80\n"        // a surrogate
        "z,\xE2\x82\n"            // truncated sequence at the field's end
        "\xF0\x9F\x93\x88,ok\n";  // four-byte sequence
    auto records = read_csv(input);
    ASSERT_TRUE(records.has_value()) << records.error();
    std::vector<bool> valid;
    for (const CsvRecord& r : *records) valid.push_back(r.valid_utf8);
    // One flag for each record in input order. A bad record does not affect its neighbours, and
    // without require_utf8 the read itself still succeeds.
    EXPECT_EQ(valid, (std::vector<bool>{true, true, false, false, false, false, true}));
    EXPECT_EQ((*records)[2].fields[0], "Bad\xFF");  // bytes are kept as they are

    auto strict = read_csv(input, {.require_utf8 = true});
    ASSERT_FALSE(strict.has_value());
    EXPECT_EQ(strict.error(),
              "line 3: the file is not UTF-8 text (saved again by a spreadsheet?); import the file "
              "as the broker sent it");
}

TEST(CsvReader, UnclosedQuoteIsAnErrorNamingTheRecordsLine) {
    struct Case {
        std::string input;
        std::string error;
    };
    const Case cases[] = {
        {"a,b\nc,\"open\nd,e\n", "line 2: quoted field is not closed"},
        // Text after a closing quote reopens the field; it must not swallow
        // the rest of the file silently.
        {"h\n\n\"abc\"def,g\nx,y\n", "line 3: quoted field is not closed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        auto records = read_csv(c.input);
        ASSERT_FALSE(records.has_value());
        EXPECT_EQ(records.error(), c.error);
    }
}

TEST(CsvReader, WriterQuotesOnlyWhatNeedsIt) {
    struct Case {
        std::string field;
        std::string written;
    };
    // A comma, a quote, "\n" or "\r" makes the writer quote a field, and inner quotes are doubled.
    // Empty fields and outer blanks stay bare, which works because the reader keeps blanks.
    const Case cases[] = {
        {"plain", "plain"},
        {"", ""},
        {" blanks ", " blanks "},
        {"a,b", "\"a,b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"two\nlines", "\"two\nlines\""},
        {"cr\r", "\"cr\r\""},
    };
    for (const Case& c : cases) EXPECT_EQ(csv_quote_field(c.field), c.written) << c.field;

    std::string out;
    append_csv_record(out, {"a", "b,c", ""});
    append_csv_record(out, {"x"}, "\n");
    // Records end in "\r\n" unless another ending is passed. The empty third field shows only as
    // the comma before the line end.
    EXPECT_EQ(out, "a,\"b,c\",\r\nx\n");
}

TEST(CsvReader, WrittenRecordsReadBackUnchanged) {
    // The rows hold what quoting could damage: a comma, quotes, a line break, an empty field and
    // outer blanks.
    const Fields rows = {
        {"broker", "note"},
        {"*", "GST 18% on brokerage + exchange, clearing"},
        {"", "a \"quoted\" word", "multi\r\nline", " x "},
    };
    std::string out;
    for (const auto& row : rows) append_csv_record(out, row);
    auto records = read_csv(out);
    ASSERT_TRUE(records.has_value()) << records.error();
    EXPECT_EQ(fields_of(*records), rows);
}

}  // namespace
}  // namespace qm
