// The CSV reader that takes the whole input at once against the reader it
// replaced, which fed libcsv one line at a time to learn each record's line
// and copied every field into a string of its own.
#include <csv.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "text/csv_reader.h"
#include "text/text.h"

namespace qm {
namespace {

// The reader as it was, kept as the reference.
namespace line_by_line {

// States of libcsv's own parser, compared with its pstate field below; they must keep the
// library's numbers.
constexpr int ROW_NOT_BEGUN = 0;
constexpr int FIELD_BEGUN = 2;

// What the two libcsv callbacks share through their user pointer. Fields gather in current until
// the record ends; start_line is set by read_csv before a line is fed, since libcsv does not
// report lines.
struct ParseState {
    std::vector<CsvRecord> records;
    CsvRecord current;
    int64_t start_line = 1;
};

void on_field(void* data, size_t len, void* user) {
    auto* state = static_cast<ParseState*>(user);
    // A std::string must not be built from a null pointer, so an empty field is added without
    // touching data.
    if (len == 0 || data == nullptr) {
        state->current.fields.emplace_back();
    } else {
        state->current.fields.emplace_back(static_cast<const char*>(data), len);
    }
}

// Completes the record: stamps its line, clears the UTF-8 flag at the first bad field, and leaves
// a fresh current so that the next record does not inherit these fields.
void on_record_end(int, void* user) {
    auto* state = static_cast<ParseState*>(user);
    CsvRecord& record = state->current;
    record.line = state->start_line;
    for (const std::string& field : record.fields) {
        if (!is_valid_utf8(field)) {
            record.valid_utf8 = false;
            break;
        }
    }
    state->records.push_back(std::move(record));
    state->current = CsvRecord{};
}

// libcsv drops the spaces around a field by default. With no byte counted as a space, blanks and
// tabs stay in the fields.
int never_space(unsigned char) { return 0; }

// Length of the line at from, its terminator included. "\r\n" counts as one end, so "a\r\nb" gives
// 3 from position 0, and a lone "\r" ends a line too. The result is at least 1 while from is
// inside the text, which keeps the loop in read_csv moving.
size_t line_length(std::string_view text, size_t from) {
    for (size_t i = from; i < text.size(); ++i) {
        if (text[i] == '\n') return i + 1 - from;
        if (text[i] == '\r') {
            if (i + 1 < text.size() && text[i + 1] == '\n') return i + 2 - from;
            return i + 1 - from;
        }
    }
    return text.size() - from;
}

Result<std::vector<CsvRecord>> read_csv(std::string_view bytes, const CsvReadOptions& options) {
    if (options.strip_bom) {
        while (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
    }
    csv_parser parser{};
    if (csv_init(&parser, 0) != 0) return fail("CSV reader: out of memory");
    csv_parser* p = &parser;
    csv_set_space_func(p, never_space);
    ParseState state;
    int64_t line = 1;
    size_t pos = 0;
    // Every return after csv_init goes through here, so that the parser's buffer is freed on
    // failure as well.
    auto done = [&](Result<std::vector<CsvRecord>> result) {
        csv_free(p);
        return result;
    };
    while (pos < bytes.size()) {
        const size_t len = line_length(bytes, pos);
        if (p->pstate == ROW_NOT_BEGUN) state.start_line = line;
        if (csv_parse(p, bytes.data() + pos, len, on_field, on_record_end, &state) != len) {
            return done(
                fail(fmt::format("line {}: {}", state.start_line, csv_strerror(csv_error(p)))));
        }
        pos += len;
        ++line;
    }
    // Must come before csv_fini, which without libcsv's strict options would accept the open field
    // as a finished one.
    if (p->pstate == FIELD_BEGUN && p->quoted) {
        return done(fail(fmt::format("line {}: quoted field is not closed", state.start_line)));
    }
    // Delivers the last record when the input does not end in a line end.
    if (csv_fini(p, on_field, on_record_end, &state) != 0) {
        return done(fail(fmt::format("line {}: {}", state.start_line, csv_strerror(csv_error(p)))));
    }
    // Checked after the whole input is parsed, so an unclosed quote near the end is reported
    // rather than a bad byte on an earlier line.
    if (options.require_utf8) {
        for (const CsvRecord& record : state.records) {
            if (!record.valid_utf8) return done(fail(csv_utf8_error(record)));
        }
    }
    return done(std::move(state.records));
}

}  // namespace line_by_line

// Records, lines, UTF-8 flags or the error, as one text.
std::string described(const Result<std::vector<CsvRecord>>& records) {
    if (!records) return "error: " + records.error();
    std::string out;
    for (const CsvRecord& record : *records) {
        out += fmt::format("{} {}:", record.line, record.valid_utf8);
        for (const std::string& field : record.fields) out += fmt::format(" [{}]", field);
        out += "\n";
    }
    return out;
}

// Writes the same format as the overload for records, so that results of different types can be
// compared as strings.
std::string described(const Result<CsvTable>& table) {
    if (!table) return "error: " + table.error();
    std::string out;
    for (size_t i = 0; i < table->size(); ++i) {
        const CsvRecordView record = (*table)[i];
        out += fmt::format("{} {}:", record.line, record.valid_utf8);
        for (std::string_view field : record.fields) out += fmt::format(" [{}]", field);
        out += "\n";
    }
    return out;
}

// Reads the input with the default options and again with both options on. Two failures must also
// agree in their message, because the error text is part of what is compared.
void expect_same_reading(const std::string& input) {
    for (const CsvReadOptions options :
         {CsvReadOptions{}, CsvReadOptions{.strip_bom = true, .require_utf8 = true}}) {
        SCOPED_TRACE(testing::PrintToString(input));
        const std::string expected = described(line_by_line::read_csv(input, options));
        EXPECT_EQ(described(read_csv(input, options)), expected);
        EXPECT_EQ(described(read_csv_table(input, options)), expected);
    }
}

TEST(FastPathsEqual, CsvReaderReadsAsTheLineByLineReader) {
    // The input with NUL bytes is given with its length. The 8 bytes include the literal's own
    // terminator, so it ends in two NULs after the line end.
    const std::string inputs[] = {
        "",
        "a",
        "a,b\nc,d\n",
        "a,b\r\nc,d\r\n",
        "a\rb\rc",
        "\n\n\r\n\r\r\na\n\n",
        "h1,h2\r\na,b\r\n\r\nc,\"one\r\ntwo\r\nthree\"\r\nd,e\r\n\nf",
        "\"a\r\",\"\nb\"\nc\n",
        "\"x\r\"\n\"\ny\"\r\n\r\nz",
        "\"abc\"def,g\nx,y\n",
        "a,b\nc,\"open\nd,e\n",
        "\"say \"\"hi\"\"\",\"\"\n=\"1600\",x",
        " a , b\t\n,\n,,x\n",
        std::string("a\0b,c\n\0", 8),
        "\xEF\xBB\xBF\xEF\xBB\xBFsymbol,qty\r\nA,1\r\n",
        "a,\xEF\xBB\xBF"
        "b\n",
        "R\xC3\xA9nu,Pune\nBad\xFF,Delhi\nx,\xC0\xAF\ny,\xED\xA0\x80\nz,\xE2\x82\n",
        "\"\xE2\x82\",\"ok\"\n\xF0\x9F\x93\x88,\"\xE2\x80\xA8\r\n\"\n",
        "\"quoted\" after,\"x\"\"\n\"y",
    };
    for (const std::string& input : inputs) expect_same_reading(input);
}

TEST(FastPathsEqual, CsvReaderReadsGeneratedInputsAsTheLineByLineReader) {
    // Short inputs drawn from the pieces that steer the reader.
    static constexpr std::string_view PIECES[] = {
        "a", "bc",           ",",    "\"",       "\"\"",     "\r", "\n", "\r\n",
        " ", "\xEF\xBB\xBF", "\xFF", "\xC3\xA9", "\xE2\x82", "\t"};
    // A fixed seed gives the same inputs on every run, so a failure can be repeated. The
    // multiplication wraps modulo 2^64, and the shift drops the low bits, which repeat after short
    // periods in such a generator.
    uint64_t seed = 0x9E3779B97F4A7C15ULL;
    auto next = [&seed] {
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
        return seed >> 33;
    };
    for (int n = 0; n < 3000; ++n) {
        std::string input;
        // 0 to 23 pieces, so the empty input occurs as well.
        const uint64_t length = next() % 24;
        for (uint64_t i = 0; i < length; ++i) input += PIECES[next() % std::size(PIECES)];
        expect_same_reading(input);
    }
}

TEST(FastPathsEqual, CsvTokeniserReadsLongAwkwardInputsAsLibcsv) {
    // Blanks around delimiters and quotes, quotes closed before more text,
    // doubled quotes, line ends of every kind inside and outside quotes,
    // byte-order marks and empty trailing fields, in long runs so that
    // several records follow one another in every state.
    const std::string inputs[] = {
        " a ,\tb\t, \"c\" ,\"d\" \r\n \" e\",f \n",
        "x,,\n,,\r\n,\n\n,",
        "\"a\"\"b\",\"\"\"\",\"\"\"\"\"\"\r\n\"\",\"\"\"\"x",
        "\"one\rtwo\",3\r\"four\r\nfive\"\n6",
        "\xEF\xBB\xBF\"\xEF\xBB\xBF\",\xEF\xBB\xBF\r\n",
        "\"open\" ,next\n\"a\"b\"c\",d\n\"\"e,f",
        "\t\n \r\n\t,\t\r ,",
    };
    for (const std::string& input : inputs) expect_same_reading(input);

    static constexpr std::string_view PIECES[] = {
        "a",  "12.50", ",", ",,", "\"", "\"\"", "\",",          ",\"",      "\"\r\n", "\r",
        "\n", "\r\n",  " ", "\t", " ,", ", ",   "\xEF\xBB\xBF", "\xC3\xA9", "\xFF"};
    uint64_t seed = 0xD1B54A32D192ED03ULL;
    auto next = [&seed] {
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
        return seed >> 33;
    };
    for (int n = 0; n < 400; ++n) {
        std::string input;
        // 40 to 239 pieces, enough for many records to follow one another in one input.
        const uint64_t length = 40 + next() % 200;
        for (uint64_t i = 0; i < length; ++i) input += PIECES[next() % std::size(PIECES)];
        expect_same_reading(input);
    }
}

// The records as for_each_csv_record visits them, described as above; the
// visit fails at record stop_at.
std::string described_visits(const std::string& input, const CsvReadOptions& options,
                             size_t stop_at = SIZE_MAX) {
    // Text gathered before a failing visit is thrown away: the result is then the error alone.
    // With the default stop_at no index matches and all records are visited.
    std::string out;
    const Status done =
        for_each_csv_record(input, options, [&](size_t index, const CsvRecordView& record) {
            if (index == stop_at) return Status(fail(fmt::format("stopped at {}", index)));
            out += fmt::format("{} {}:", record.line, record.valid_utf8);
            for (std::string_view field : record.fields) out += fmt::format(" [{}]", field);
            out += "\n";
            return Status{};
        });
    return done ? out : "error: " + done.error();
}

TEST(FastPathsEqual, VisitedRecordsAreTheTablesRecords) {
    static constexpr std::string_view PIECES[] = {
        "a",  "12.50", ",", "\"", "\"\"",         "\",",      ",\"", "\r",
        "\n", "\r\n",  " ", "\t", "\xEF\xBB\xBF", "\xC3\xA9", "\xFF"};
    uint64_t seed = 0x94D049BB133111EBULL;
    auto next = [&seed] {
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
        return seed >> 33;
    };
    for (int n = 0; n < 2000; ++n) {
        std::string input;
        const uint64_t length = next() % 60;
        for (uint64_t i = 0; i < length; ++i) input += PIECES[next() % std::size(PIECES)];
        for (const CsvReadOptions options :
             {CsvReadOptions{}, CsvReadOptions{.strip_bom = true, .require_utf8 = true}}) {
            SCOPED_TRACE(testing::PrintToString(input));
            const Result<CsvTable> table = read_csv_table(input, options);
            // Holds for failing inputs too, where both sides are the same error text.
            EXPECT_EQ(described_visits(input, options), described(table));
            // A visit that fails gives its own error, unless the input
            // fails as a whole: then the input's error comes first.
            if (table && table->size() > 1) {
                // Stopping at index 1 needs a second record, hence the size check. Record 0 has
                // been visited by then, yet only the error comes back.
                EXPECT_EQ(described_visits(input, options, 1), "error: stopped at 1");
            } else if (!table) {
                EXPECT_EQ(described_visits(input, options, 0), described(table));
            }
        }
    }
}

}  // namespace
}  // namespace qm
