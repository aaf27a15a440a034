#include "import/csv_reader.h"

#include <csv.h>
#include <fmt/format.h>

#include "text/text.h"

namespace qm {

namespace {

// libcsv keeps its parser state in the public struct but names the states
// only inside its source; these are its values (stable since 3.0).
constexpr int LIBCSV_ROW_NOT_BEGUN = 0;
constexpr int LIBCSV_FIELD_BEGUN = 2;

constexpr std::string_view UTF8_BOM = "\xEF\xBB\xBF";

struct ParseState {
    std::vector<CsvRecord> records;
    CsvRecord current;
    int64_t start_line = 1;
};

void on_field(void* data, size_t len, void* user) {
    auto* state = static_cast<ParseState*>(user);
    if (len == 0 || data == nullptr) {
        state->current.fields.emplace_back();
    } else {
        state->current.fields.emplace_back(static_cast<const char*>(data), len);
    }
}

void on_record_end(int /*terminator*/, void* user) {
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

int never_space(unsigned char) { return 0; }

// Owns the libcsv parser so every return path frees it.
class Parser {
  public:
    Parser() { ok_ = csv_init(&parser_, 0) == 0; }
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

// Length of the line starting at `from`, its terminator (LF, CR LF or a lone
// CR) included.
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

}  // namespace

Result<std::vector<CsvRecord>> read_csv(std::string_view bytes, const CsvReadOptions& options) {
    if (options.strip_bom) {
        while (bytes.starts_with(UTF8_BOM)) bytes.remove_prefix(UTF8_BOM.size());
    }

    Parser parser;
    if (!parser.ok()) return fail("CSV reader: out of memory");
    csv_parser* p = parser.get();
    // Fields keep their blanks: libcsv would otherwise trim spaces and tabs
    // around unquoted fields.
    csv_set_space_func(p, never_space);

    // The input is fed one line at a time so that the line on which each
    // record starts is known: a record starts on the line being fed when the
    // parser is between records before it.
    ParseState state;
    int64_t line = 1;
    size_t pos = 0;
    while (pos < bytes.size()) {
        const size_t len = line_length(bytes, pos);
        if (p->pstate == LIBCSV_ROW_NOT_BEGUN) state.start_line = line;
        if (csv_parse(p, bytes.data() + pos, len, on_field, on_record_end, &state) != len) {
            return fail(fmt::format("line {}: {}", state.start_line, csv_strerror(csv_error(p))));
        }
        pos += len;
        ++line;
    }
    if (p->pstate == LIBCSV_FIELD_BEGUN && p->quoted) {
        return fail(fmt::format("line {}: quoted field is not closed", state.start_line));
    }
    if (csv_fini(p, on_field, on_record_end, &state) != 0) {
        return fail(fmt::format("line {}: {}", state.start_line, csv_strerror(csv_error(p))));
    }

    if (options.require_utf8) {
        for (const CsvRecord& record : state.records) {
            if (!record.valid_utf8) return fail(csv_utf8_error(record));
        }
    }
    return std::move(state.records);
}

bool is_blank_record(const CsvRecord& record) {
    for (const std::string& field : record.fields) {
        if (!trim(field).empty()) return false;
    }
    return true;
}

std::string csv_utf8_error(const CsvRecord& record) {
    return fmt::format("line {}: {}", record.line, CSV_NOT_UTF8);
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
