#include "text/csv_reader.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "text/text.h"

namespace qm {

namespace {

constexpr std::string_view UTF8_BOM = "\xEF\xBB\xBF";

// Line ends in text: CR LF, a lone CR and a lone LF count one each.
int64_t line_ends(std::string_view text) {
    int64_t count = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n') {
            ++count;
        } else if (text[i] == '\r') {
            ++count;
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        }
    }
    return count;
}

constexpr int END_OF_INPUT = -1;

// The index of the first comma, CR or LF at or after i, or n.
size_t unquoted_end(const char* p, size_t i, size_t n) {
#if defined(__SSE2__)
    const __m128i comma = _mm_set1_epi8(',');
    const __m128i cr = _mm_set1_epi8('\r');
    const __m128i lf = _mm_set1_epi8('\n');
    for (; i + 16 <= n; i += 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        const __m128i ends =
            _mm_or_si128(_mm_cmpeq_epi8(block, comma),
                         _mm_or_si128(_mm_cmpeq_epi8(block, cr), _mm_cmpeq_epi8(block, lf)));
        if (const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(ends)); mask != 0) {
            return i + static_cast<size_t>(__builtin_ctz(mask));
        }
    }
#endif
    while (i < n && p[i] != ',' && p[i] != '\r' && p[i] != '\n') ++i;
    return i;
}

// What read_csv_table sizes its lists by: commas and line-end bytes (at most
// one field each, and one record per line end, plus the last), and whether
// any byte is above ASCII.
struct ByteCounts {
    size_t ends = 0;
    size_t line_ends = 0;
    bool above_ascii = false;
};

ByteCounts count_bytes(const char* p, size_t n) {
    ByteCounts counts;
    size_t i = 0;
#if defined(__SSE2__)
    const __m128i comma = _mm_set1_epi8(',');
    const __m128i cr = _mm_set1_epi8('\r');
    const __m128i lf = _mm_set1_epi8('\n');
    int high = 0;
    for (; i + 16 <= n; i += 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        const __m128i line = _mm_or_si128(_mm_cmpeq_epi8(block, cr), _mm_cmpeq_epi8(block, lf));
        const unsigned line_mask = static_cast<unsigned>(_mm_movemask_epi8(line));
        const unsigned comma_mask =
            static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, comma)));
        counts.line_ends += static_cast<size_t>(__builtin_popcount(line_mask));
        counts.ends += static_cast<size_t>(__builtin_popcount(line_mask | comma_mask));
        high |= _mm_movemask_epi8(block);
    }
    counts.above_ascii = high != 0;
#endif
    for (; i < n; ++i) {
        const char c = p[i];
        const bool line = c == '\n' || c == '\r';
        counts.line_ends += line;
        counts.ends += line || c == ',';
        counts.above_ascii |= static_cast<unsigned char>(c) >= 0x80;
    }
    return counts;
}

// Splits the input into fields and records and hands them to the sink:
// sink.field(view) for each field, sink.record(line) at the end of each
// record with the 1-based line it starts on.
//
// The rules are those of a lenient CSV reader: a field that begins with a
// quote runs to the next quote not doubled; a closing quote followed by
// anything but a comma or a line end is kept with what follows and the
// field stays quoted; a quote inside an unquoted field is an ordinary byte;
// blanks are never dropped. Line ends outside any record (blank lines, the
// LF of a CR LF) give no record but count for the lines.
//
// A field's bytes are the input's, except where a quoted field drops a
// doubled quote: such a field is written over its own place in a copy of
// the input, never longer than its source. Given a copy, every field is
// viewed in it (the copy may outlive the input); else fields are viewed in
// the input and a copy is made when a field first needs one.
template <class Sink>
class Tokeniser {
  public:
    Tokeniser(std::string_view in, char* copy, Sink& sink)
        : in_(in), out_(copy), all_in_copy_(copy != nullptr), sink_(sink) {}

    // False when the input ends inside a quoted field; line() is then the
    // line on which that record starts.
    bool run() {
        const char* const in = in_.data();
        const size_t n = in_.size();
        size_t i = 0;
        while (i < n) {
            // At the start of a line, outside any record.
            const char first = in[i];
            if (first == '\r' || first == '\n') {
                line_end_outside(first);
                ++i;
                continue;
            }
            // A record: one field after another until a line end or the end.
            for (;;) {
                if (i == n) {
                    sink_.field(std::string_view());
                    end_record(END_OF_INPUT);
                    return true;
                }
                const char c = in[i];
                if (c == '"') {
                    size_t end = 0;
                    const int after = read_quoted(i + 1, end);
                    if (after == UNCLOSED) return false;
                    i = end;
                    if (after == ',') continue;
                    end_record(after);
                    if (after == END_OF_INPUT) return true;
                    break;
                }
                const size_t j = unquoted_end(in, i, n);
                sink_.field(j == i ? std::string_view() : std::string_view(base() + i, j - i));
                if (j == n) {
                    end_record(END_OF_INPUT);
                    return true;
                }
                i = j + 1;
                if (in[j] == ',') continue;
                end_record(in[j]);
                break;
            }
        }
        return true;
    }

    int64_t line() const { return line_; }

  private:
    static constexpr int UNCLOSED = -2;

    // Where unmoved fields are viewed.
    const char* base() const { return all_in_copy_ ? out_ : in_.data(); }

    // The copy, made on first use when none was given.
    char* copy() {
        if (out_ == nullptr) {
            own_copy_ = std::make_unique_for_overwrite<char[]>(std::max<size_t>(in_.size(), 1));
            if (!in_.empty()) std::memcpy(own_copy_.get(), in_.data(), in_.size());
            out_ = own_copy_.get();
        }
        return out_;
    }

    // Reads the quoted field whose text starts at `start` (just past its
    // opening quote) and adds it. Returns what ended it (',', CR, LF or
    // END_OF_INPUT) with `next` the index after that byte, or UNCLOSED.
    // While the field's bytes stand where they were read (write == read),
    // nothing is written.
    int read_quoted(size_t start, size_t& next) {
        const char* const in = in_.data();
        const size_t n = in_.size();
        size_t read = start;   // next input byte to look at
        size_t write = start;  // where the field's next byte goes in the copy
        for (;;) {
            const void* quote = std::memchr(in + read, '"', n - read);
            if (quote == nullptr) return UNCLOSED;
            const size_t at = static_cast<size_t>(static_cast<const char*>(quote) - in);
            if (write != read) std::memcpy(copy() + write, in + read, at - read);
            write += at - read;
            read = at + 1;
            // Just past a quote that may close the field.
            const int after = read == n ? END_OF_INPUT : static_cast<unsigned char>(in[read]);
            if (after == END_OF_INPUT || after == ',' || after == '\r' || after == '\n') {
                add_quoted(start, write, write != read - 1);
                next = after == END_OF_INPUT ? read : read + 1;
                return after;
            }
            // A doubled quote stands for one; a quote before anything else
            // is kept with it, and the field goes on.
            const char c = in[read];
            if (write != at) {
                copy()[write] = '"';
                if (c != '"') out_[write + 1] = c;
            }
            write += c == '"' ? 1 : 2;
            ++read;
        }
    }

    void add_quoted(size_t start, size_t end, bool moved) {
        if (end == start) {
            sink_.field(std::string_view());
            return;
        }
        const std::string_view field((moved ? out_ : base()) + start, end - start);
        sink_.field(field);
        inner_line_ends_ += line_ends(field);
    }

    void end_record(int terminator) {
        sink_.record(line_, terminator != END_OF_INPUT);
        line_ += std::exchange(inner_line_ends_, 0);
        if (terminator != END_OF_INPUT) {
            ++line_;
            after_cr_ = terminator == '\r';
        }
    }

    void line_end_outside(char c) {
        if (c == '\n' && after_cr_) {
            after_cr_ = false;
        } else {
            ++line_;
            after_cr_ = c == '\r';
        }
    }

    std::string_view in_;
    char* out_;
    bool all_in_copy_;
    std::unique_ptr<char[]> own_copy_;
    Sink& sink_;
    int64_t inner_line_ends_ = 0;  // in the fields of the record being read
    int64_t line_ = 1;             // the line the next record starts on
    bool after_cr_ = false;        // the last line end was a CR: an LF right after it ends no line
};

// Keeps every field and record, for a CsvTable.
struct TableSink {
    TableSink(std::vector<std::string_view>& fields, std::vector<CsvTable::Entry>& records)
        : fields(fields), records(records) {}

    std::vector<std::string_view>& fields;
    std::vector<CsvTable::Entry>& records;
    size_t record_first = 0;

    void field(std::string_view view) { fields.push_back(view); }
    void record(int64_t line, bool terminated) {
        records.push_back(
            CsvTable::Entry{record_first, fields.size() - record_first, line, true, terminated});
        record_first = fields.size();
    }
};

// Hands each record to a visitor as it ends, until the visitor fails.
struct VisitSink {
    VisitSink(const std::function<Status(size_t, const CsvRecordView&)>& visit, bool check_utf8)
        : visit(visit), check_utf8(check_utf8) {}

    const std::function<Status(size_t, const CsvRecordView&)>& visit;
    bool check_utf8;  // some field may not be UTF-8
    std::vector<std::string_view> fields;
    size_t index = 0;
    Status status;

    void field(std::string_view view) { fields.push_back(view); }
    void record(int64_t line, bool terminated) {
        if (status) {
            bool valid = true;
            if (check_utf8) {
                valid = std::all_of(fields.begin(), fields.end(),
                                    [](std::string_view f) { return is_valid_utf8(f); });
            }
            status = visit(index, CsvRecordView{fields, line, valid, terminated});
        }
        ++index;
        fields.clear();
    }
};

constexpr std::string_view UNCLOSED_QUOTE = "quoted field is not closed";

std::string unclosed_error(int64_t line, const CsvReadOptions& options) {
    if (options.open_quote_is_cut) return csv_incomplete_row_error(line);
    return fmt::format("line {}: {}", line, UNCLOSED_QUOTE);
}

}  // namespace

Result<CsvTable> read_csv_table(std::string_view bytes, const CsvReadOptions& options) {
    if (options.strip_bom) {
        while (bytes.starts_with(UTF8_BOM)) bytes.remove_prefix(UTF8_BOM.size());
    }
    const size_t n = bytes.size();
    auto copy = std::make_unique_for_overwrite<char[]>(std::max<size_t>(n, 1));
    if (n > 0) std::memcpy(copy.get(), bytes.data(), n);
    const ByteCounts counts = count_bytes(bytes.data(), n);

    CsvTable table;
    table.fields_.reserve(counts.ends + 1);
    table.records_.reserve(counts.line_ends + 1);
    TableSink sink(table.fields_, table.records_);
    Tokeniser<TableSink> tokeniser(bytes, copy.get(), sink);
    if (!tokeniser.run()) return fail(unclosed_error(tokeniser.line(), options));
    table.bytes_ = std::move(copy);

    // Fields are the input's bytes less ASCII quotes, commas and line ends,
    // so an input that is UTF-8 throughout (ASCII, surely) has none that is
    // not.
    if (counts.above_ascii && !is_valid_utf8(bytes)) {
        for (CsvTable::Entry& entry : table.records_) {
            for (size_t i = 0; i < entry.count; ++i) {
                if (!is_valid_utf8(table.fields_[entry.first + i])) {
                    entry.valid_utf8 = false;
                    break;
                }
            }
        }
    }
    if (options.require_utf8) {
        for (size_t i = 0; i < table.size(); ++i) {
            if (!table[i].valid_utf8) return fail(csv_utf8_error(table[i]));
        }
    }
    return table;
}

Status for_each_csv_record(std::string_view bytes, const CsvReadOptions& options,
                           const std::function<Status(size_t, const CsvRecordView&)>& visit) {
    if (options.require_utf8) {
        // The table fails before any record when one is not UTF-8.
        auto table = read_csv_table(bytes, options);
        if (!table) return fail(std::move(table).error());
        for (size_t i = 0; i < table->size(); ++i) {
            if (auto done = visit(i, (*table)[i]); !done) return done;
        }
        return {};
    }
    if (options.strip_bom) {
        while (bytes.starts_with(UTF8_BOM)) bytes.remove_prefix(UTF8_BOM.size());
    }
    // An input that is UTF-8 throughout has no field that is not.
    VisitSink sink(visit, !is_valid_utf8(bytes));
    Tokeniser<VisitSink> tokeniser(bytes, nullptr, sink);
    // The input is read to its end even after a failed visit: a quoted field
    // left open fails the whole input first, as it does the table.
    if (!tokeniser.run()) return fail(unclosed_error(tokeniser.line(), options));
    return sink.status;
}

Result<std::vector<CsvRecord>> read_csv(std::string_view bytes, const CsvReadOptions& options) {
    auto table = read_csv_table(bytes, options);
    if (!table) return fail(std::move(table).error());
    std::vector<CsvRecord> records;
    records.reserve(table->size());
    for (size_t i = 0; i < table->size(); ++i) {
        const CsvRecordView view = (*table)[i];
        records.push_back(
            CsvRecord{std::vector<std::string>(view.fields.begin(), view.fields.end()), view.line,
                      view.valid_utf8, view.terminated});
    }
    return records;
}

namespace {

template <class Fields>
bool all_blank(const Fields& fields) {
    for (const auto& field : fields) {
        if (!trim(field).empty()) return false;
    }
    return true;
}

std::string utf8_error_of_line(int64_t line) {
    return fmt::format("line {}: {}", line, CSV_NOT_UTF8);
}

}  // namespace

bool is_blank_record(const CsvRecord& record) { return all_blank(record.fields); }
bool is_blank_record(const CsvRecordView& record) { return all_blank(record.fields); }

std::string csv_utf8_error(const CsvRecord& record) { return utf8_error_of_line(record.line); }
std::string csv_utf8_error(const CsvRecordView& record) { return utf8_error_of_line(record.line); }

std::string csv_incomplete_row_error(int64_t line) {
    return fmt::format("line {}: {}", line, CSV_INCOMPLETE_ROW);
}

bool is_short_record(const CsvRecord& record, size_t header_fields) {
    return record.fields.size() < header_fields && !is_blank_record(record);
}
bool is_short_record(const CsvRecordView& record, size_t header_fields) {
    return record.fields.size() < header_fields && !is_blank_record(record);
}

size_t amount_decimals(std::string_view text) {
    text = trim(text);
    const size_t point = text.rfind('.');
    return point == std::string_view::npos ? 0 : text.size() - point - 1;
}

void ColumnDecimals::note(std::string_view text) {
    text = trim(text);
    if (text.empty() || text == "-") return;
    const size_t decimals = amount_decimals(text);
    if (decimals_ && *decimals_ != decimals) mixed_ = true;
    decimals_ = decimals;
}

bool amount_looks_cut(std::string_view text, std::optional<size_t> column_decimals) {
    text = trim(text);
    if (text.ends_with('.') || text.ends_with(',')) return true;
    return column_decimals && amount_decimals(text) < *column_decimals;
}

std::string csv_quote_field(std::string_view field) {
    if (field.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(field);
    std::string out;
    out.reserve(field.size() + 2);
    out.push_back('"');
    for (char c : field) {
        if (c == '"') out.push_back('"');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

namespace {

template <class Range>
void append_record(std::string& out, const Range& fields, std::string_view line_end) {
    bool first = true;
    for (const auto& field : fields) {
        if (!first) out.push_back(',');
        first = false;
        out += csv_quote_field(field);
    }
    out += line_end;
}

}  // namespace

void append_csv_record(std::string& out, std::span<const std::string> fields,
                       std::string_view line_end) {
    append_record(out, fields, line_end);
}

void append_csv_record(std::string& out, std::initializer_list<std::string_view> fields,
                       std::string_view line_end) {
    append_record(out, fields, line_end);
}

}  // namespace qm
