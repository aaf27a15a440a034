// The CSV reader's three read paths (records, the table, one record at a
// time) agree on every input and every option: the same records, fields,
// lines and flags, or the same error.
#include "text/csv_reader.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"

namespace {

using qm::fuzz::check;

// Runs one input through read_csv, read_csv_table and for_each_csv_record under the same options
// and compares what they give. The result of read_csv is the reference: its failure must be
// matched by the other two, error included, and its success record by record. A view's fields are
// copied to strings here so that they compare with those of an owned record.
std::vector<std::string> fields_of(const qm::CsvRecordView& view) {
    return {view.fields.begin(), view.fields.end()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace qm;
    // The first byte picks the options; the rest is the file.
    if (size == 0) return 0;
    CsvReadOptions options;
    // A first byte of 5 sets strip_bom and open_quote_is_cut and leaves require_utf8 off. Bits
    // above the lowest three are ignored.
    options.strip_bom = (data[0] & 1) != 0;
    options.require_utf8 = (data[0] & 2) != 0;
    options.open_quote_is_cut = (data[0] & 4) != 0;
    const std::string_view bytes = fuzz::text_of(data + 1, size - 1);

    const auto records = read_csv(bytes, options);
    const auto table = read_csv_table(bytes, options);
    // Comes first, since the code below takes the table's error or value according to records
    // alone.
    check(bool(records) == bool(table), "read_csv and read_csv_table disagree on failing");
    std::vector<CsvRecord> visited;
    const Status walked =
        for_each_csv_record(bytes, options, [&](size_t index, const CsvRecordView& view) {
            check(index == visited.size(), "records visited out of order");
            visited.push_back({fields_of(view), view.line, view.valid_utf8, view.terminated});
            return Status{};
        });
    // Records visited before the failure are not compared, only the errors.
    if (!records) {
        check(table.error() == records.error(), "the two readers fail differently");
        check(!walked && walked.error() == records.error(), "the visit fails differently");
        return 0;
    }
    check(bool(walked), "the visit fails where the readers do not");
    // The loop below indexes table and visited by the positions of records, so equal sizes must
    // hold first.
    check(table->size() == records->size() && visited.size() == records->size(),
          "the read paths give different record counts");
    for (size_t i = 0; i < records->size(); ++i) {
        const CsvRecord& record = (*records)[i];
        const CsvRecordView view = (*table)[i];
        check(fields_of(view) == record.fields && view.line == record.line &&
                  view.valid_utf8 == record.valid_utf8 && view.terminated == record.terminated,
              "read_csv_table gives another record");
        check(visited[i].fields == record.fields && visited[i].line == record.line &&
                  visited[i].valid_utf8 == record.valid_utf8 &&
                  visited[i].terminated == record.terminated,
              "for_each_csv_record gives another record");
        check(is_blank_record(record) == is_blank_record(view), "blank records differ");
    }
    return 0;
}
