// CSV reading and writing shared by the broker-file readers, the built-in
// charge-rate table and the report export.
//
// Reading: comma-separated fields, double-quoted fields with "" for a quote
// inside them, records ended by LF, CR LF or CR, records of any length.
// Fields are never trimmed. A double quote inside an unquoted field is kept
// as an ordinary character (spreadsheet exports write ="123"). Blank lines
// give no record but are counted, so every record knows the line of the input
// on which it starts and callers can name it in their messages.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "result.h"

namespace qm {

struct CsvRecord {
    std::vector<std::string> fields;
    // 1-based line of the input on which the record starts (the first line,
    // usually the header, is line 1). A quoted field may run over several
    // lines; the record keeps the line it began on.
    int64_t line = 0;
    // False when any field is not well-formed UTF-8.
    bool valid_utf8 = true;
    // False for the last record of an input that ends without a line break
    // after it: such a record may be a row cut off mid-way.
    bool terminated = true;
};

struct CsvReadOptions {
    // Remove every byte-order mark (EF BB BF) at the very start of the input
    // before reading. Off by default: some layouts pass the bytes as they are.
    bool strip_bom = false;
    // Fail at the first record that is not valid UTF-8 (with csv_utf8_error)
    // instead of only flagging it.
    bool require_utf8 = false;
    // Report a quoted field still open at the end of the input with
    // csv_incomplete_row_error instead of "quoted field is not closed": for
    // a broker's file that is a download cut off inside the field.
    bool open_quote_is_cut = false;
};

// One record of a CsvTable, its fields viewing the table's bytes.
struct CsvRecordView {
    std::span<const std::string_view> fields;
    int64_t line = 0;  // as CsvRecord::line
    bool valid_utf8 = true;
    bool terminated = true;  // as CsvRecord::terminated
};

// The records of one input as read_csv reads them, with every field's bytes
// kept back to back in one buffer of the table's and viewed from there, so
// that reading allocates nothing per field or record. The views stay valid
// for the table's life, moves included.
class CsvTable {
  public:
    size_t size() const { return records_.size(); }
    bool empty() const { return records_.empty(); }
    CsvRecordView operator[](size_t index) const {
        const Entry& entry = records_[index];
        return {std::span<const std::string_view>(fields_).subspan(entry.first, entry.count),
                entry.line, entry.valid_utf8, entry.terminated};
    }

    // Where a record's fields are, as the reader fills it in.
    struct Entry {
        size_t first = 0;  // index of the record's first field
        size_t count = 0;
        int64_t line = 0;
        bool valid_utf8 = true;
        bool terminated = true;
    };

  private:
    friend Result<CsvTable> read_csv_table(std::string_view bytes, const CsvReadOptions& options);
    std::unique_ptr<char[]> bytes_;  // behind a pointer: moving keeps the views
    std::vector<std::string_view> fields_;
    std::vector<Entry> records_;
};

// The reader's text for a record that is not valid UTF-8, without a line.
// Broker files arrive as UTF-8; one that is not was almost always opened and
// saved again by a spreadsheet in a legacy code page.
inline constexpr std::string_view CSV_NOT_UTF8 =
    "the file is not UTF-8 text (saved again by a spreadsheet?); import the file as the broker "
    "sent it";

// The readers' text for a row that ends before its header's last column,
// without a line.
inline constexpr std::string_view CSV_INCOMPLETE_ROW =
    "the row is incomplete (the file may have been cut off); nothing was imported";

// Reads the whole input into records, in input order.
// Fails with "line {}: quoted field is not closed" (the line where the record
// starts) when the input ends inside a quoted field, since the rest of the
// file would otherwise vanish into one field; with require_utf8, fails with
// csv_utf8_error of the first record that is not valid UTF-8.
Result<std::vector<CsvRecord>> read_csv(std::string_view bytes, const CsvReadOptions& options = {});
// The same records, fields and errors as a CsvTable.
Result<CsvTable> read_csv_table(std::string_view bytes, const CsvReadOptions& options = {});

// The records of read_csv_table, handed to visit one at a time with their
// index instead of kept: a record's fields view the input (or a copy, for a
// quoted field with a doubled quote) and stand only during its call. Reading
// stops visiting at visit's first failure, which is returned, unless the
// input fails as read_csv_table fails it: that error comes first, as from
// the table. With require_utf8 the table is read first.
Status for_each_csv_record(
    std::string_view bytes, const CsvReadOptions& options,
    const std::function<Status(size_t index, const CsvRecordView& record)>& visit);

// True when every field of the record is empty or white space: the rows a
// spreadsheet writes below its table (",,,,"). Readers pass over them like
// blank lines.
bool is_blank_record(const CsvRecord& record);
bool is_blank_record(const CsvRecordView& record);

// "line {}: " and CSV_NOT_UTF8 for the record's line.
std::string csv_utf8_error(const CsvRecord& record);
std::string csv_utf8_error(const CsvRecordView& record);

// "line {}: " and CSV_INCOMPLETE_ROW for the given line.
std::string csv_incomplete_row_error(int64_t line);

// True when the record has fewer fields than the header and is not blank: a
// row of a broker's table that stops short, as a download cut inside it does.
bool is_short_record(const CsvRecord& record, size_t header_fields);
bool is_short_record(const CsvRecordView& record, size_t header_fields);

// For the last field of a record that ends the input without a line break:
// true when an amount reads as one cut short, i.e. it ends in "." or has
// fewer decimals than the amounts of its column above it all have
// (column_decimals, none when they differ or there were none). Thousands
// separators and a sign are allowed.
bool amount_looks_cut(std::string_view text, std::optional<size_t> column_decimals);
// The number of digits after the point of an amount ("1,000.50" gives 2,
// "12" gives 0).
size_t amount_decimals(std::string_view text);

// The decimals the amounts of one column are written with, learned from the
// records read so far: blank and "-" cells are passed over.
class ColumnDecimals {
  public:
    void note(std::string_view text);
    // None before any amount, or once two amounts differ.
    std::optional<size_t> decimals() const { return mixed_ ? std::nullopt : decimals_; }

  private:
    std::optional<size_t> decimals_;
    bool mixed_ = false;
};

// Writing, with RFC 4180 quoting: a field that holds a comma, a double quote,
// a CR or an LF is put in double quotes with every inner quote doubled; any
// other field is written as it is.
std::string csv_quote_field(std::string_view field);

// Appends the fields joined by commas, then line_end.
void append_csv_record(std::string& out, std::span<const std::string> fields,
                       std::string_view line_end = "\r\n");
void append_csv_record(std::string& out, std::initializer_list<std::string_view> fields,
                       std::string_view line_end = "\r\n");

}  // namespace qm
