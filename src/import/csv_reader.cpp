#include "import/csv_reader.h"

#include <csv.h>
#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "text/text.h"

namespace qm {

namespace {

// libcsv keeps its parser state in the public struct but names the states
// only inside its source; these are its values (stable since 3.0).
constexpr int LIBCSV_FIELD_BEGUN = 2;

constexpr std::string_view UTF8_BOM = "\xEF\xBB\xBF";

int never_space(unsigned char) { return 0; }

// Owns the libcsv parser so every return path frees it.
class Parser {
  public:
    explicit Parser(unsigned char options) { ok_ = csv_init(&parser_, options) == 0; }
    ~Parser() {
        if (ok_) csv_free(&parser_);
    }
    Parser(const Parser&) = delete;
    Parser& operator=(const Parser&) = delete;
    bool ok() const { return ok_; }
    csv_parser* get() { return &parser_; }

  private:
    csv_parser parser_{};
    bool ok_ = false;
};

// The records as libcsv reports them. The whole input is fed at once;
// line numbers come from the line ends themselves: libcsv reports every
// CR and LF outside a record (CSV_REPALL_NL) as an empty row, a record's
// terminator comes with its end, and the line ends inside a record can only
// be in its quoted fields.
struct ParseState {
    // Every field's bytes, back to back. Every byte of a field is a byte of
    // the input, so a buffer of the input's size never has to grow.
    std::unique_ptr<char[]> buffer;
    size_t used = 0;
    size_t capacity = 0;
    std::vector<std::string_view>* fields = nullptr;
    std::vector<CsvTable::Entry>* records = nullptr;
    bool has_quotes = false;      // only then can a field hold a line end
    int64_t inner_line_ends = 0;  // in the fields of the record being read
    size_t record_first = 0;      // first field of the record being read
    int64_t line = 1;             // the line the next record starts on
    bool after_cr = false;        // the last line end was a CR: an LF right after it ends no line

    // Room for len more bytes. Kept for safety only: it moves the fields
    // read so far into a larger buffer.
    void make_room(size_t len) {
        if (used + len <= capacity) return;
        const size_t grown = std::max(capacity * 2, used + len);
        auto larger = std::make_unique<char[]>(grown);
        if (used > 0) std::memcpy(larger.get(), buffer.get(), used);
        for (std::string_view& field : *fields) {
            if (field.empty()) continue;
            field = std::string_view(larger.get() + (field.data() - buffer.get()), field.size());
        }
        buffer = std::move(larger);
        capacity = grown;
    }
};

constexpr int LIBCSV_END_OF_INPUT = -1;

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

void on_field(void* data, size_t len, void* user) {
    auto* state = static_cast<ParseState*>(user);
    if (len == 0 || data == nullptr) {
        state->fields->emplace_back();
        return;
    }
    state->make_room(len);
    char* at = state->buffer.get() + state->used;
    std::memcpy(at, data, len);
    state->used += len;
    state->fields->emplace_back(at, len);
    if (state->has_quotes) state->inner_line_ends += line_ends(std::string_view(at, len));
}

void on_record_end(int terminator, void* user) {
    auto* state = static_cast<ParseState*>(user);
    const size_t fields = state->fields->size() - state->record_first;
    if (fields == 0) {
        // A line end outside any record.
        if (terminator == '\n' && state->after_cr) {
            state->after_cr = false;
        } else {
            ++state->line;
            state->after_cr = terminator == '\r';
        }
        return;
    }
    state->records->push_back(CsvTable::Entry{state->record_first, fields, state->line, true});
    state->line += std::exchange(state->inner_line_ends, 0);
    state->record_first = state->fields->size();
    if (terminator != LIBCSV_END_OF_INPUT) {
        ++state->line;
        state->after_cr = terminator == '\r';
    }
}

}  // namespace

Result<CsvTable> read_csv_table(std::string_view bytes, const CsvReadOptions& options) {
    if (options.strip_bom) {
        while (bytes.starts_with(UTF8_BOM)) bytes.remove_prefix(UTF8_BOM.size());
    }

    Parser parser(CSV_REPALL_NL);
    if (!parser.ok()) return fail("CSV reader: out of memory");
    csv_parser* p = parser.get();
    // Fields keep their blanks: libcsv would otherwise drop spaces and tabs
    // around unquoted fields and after closing quotes. It asks a space test
    // of every byte when given one, so the test is set only when some blank
    // stands where libcsv would drop it: next to a comma, a line end or a
    // quote, or at either end of the input.
    // Both tests run over every byte without a branch, so the loop compiles
    // to vector instructions.
    auto is_blank = [](char c) -> unsigned { return (c == ' ') | (c == '\t'); };
    auto is_edge = [](char c) -> unsigned {
        return (c == ',') | (c == '\r') | (c == '\n') | (c == '"');
    };
    const size_t n = bytes.size();
    unsigned blank_at_edge = n > 0 && (is_blank(bytes.front()) | is_blank(bytes.back()));
    for (size_t i = 1; i + 1 < n; ++i) {
        blank_at_edge |= is_blank(bytes[i]) & (is_edge(bytes[i - 1]) | is_edge(bytes[i + 1]));
    }
    // At most one field per comma or line end, and one record per line end,
    // plus the last. Quotes and bytes above ASCII are noted on the way.
    size_t commas = 0;
    size_t line_end_bytes = 0;
    unsigned quotes = 0;
    unsigned above_ascii = 0;
    for (size_t i = 0; i < n; ++i) {
        const char c = bytes[i];
        commas += c == ',';
        line_end_bytes += (c == '\n') | (c == '\r');
        quotes |= c == '"';
        above_ascii |= static_cast<unsigned char>(c) >> 7;
    }
    if (blank_at_edge) csv_set_space_func(p, never_space);

    CsvTable table;
    table.fields_.reserve(commas + line_end_bytes + 1);
    table.records_.reserve(line_end_bytes + 1);
    ParseState state;
    state.capacity = std::max<size_t>(bytes.size(), 1);
    state.buffer = std::make_unique<char[]>(state.capacity);
    state.fields = &table.fields_;
    state.records = &table.records_;
    state.has_quotes = quotes != 0;
    if (csv_parse(p, bytes.data(), bytes.size(), on_field, on_record_end, &state) != bytes.size()) {
        return fail(fmt::format("line {}: {}", state.line, csv_strerror(csv_error(p))));
    }
    if (p->pstate == LIBCSV_FIELD_BEGUN && p->quoted) {
        return fail(fmt::format("line {}: quoted field is not closed", state.line));
    }
    if (csv_fini(p, on_field, on_record_end, &state) != 0) {
        return fail(fmt::format("line {}: {}", state.line, csv_strerror(csv_error(p))));
    }
    table.bytes_ = std::move(state.buffer);

    // Fields are the input's bytes less ASCII quotes, commas and line ends,
    // so an input that is UTF-8 throughout (ASCII, surely) has none that is
    // not.
    if (above_ascii != 0 && !is_valid_utf8(bytes)) {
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

Result<std::vector<CsvRecord>> read_csv(std::string_view bytes, const CsvReadOptions& options) {
    auto table = read_csv_table(bytes, options);
    if (!table) return fail(std::move(table).error());
    std::vector<CsvRecord> records;
    records.reserve(table->size());
    for (size_t i = 0; i < table->size(); ++i) {
        const CsvRecordView view = (*table)[i];
        records.push_back(
            CsvRecord{std::vector<std::string>(view.fields.begin(), view.fields.end()), view.line,
                      view.valid_utf8});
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
