/*
 * Takes the client code from the second CSV field of a heading line; the label is not checked, so
 * the caller must have matched it.
 */
#include "import/client_id_line.h"

#include "text/csv_reader.h"
#include "text/text.h"

namespace qm {

std::optional<std::string> client_code_of_label_line(std::string_view line) {
    auto records = read_csv(line);
    if (!records || records->empty()) return std::nullopt;
    const std::vector<std::string>& fields = records->front().fields;
    if (fields.size() < 2) return std::nullopt;
    std::string_view code = trim(fields[1]);
    while (code.starts_with('"')) code.remove_prefix(1);
    while (code.ends_with('"')) code.remove_suffix(1);
    // Spaces may have stood inside the quotes.
    code = trim(code);
    if (code.empty()) return std::nullopt;
    return to_upper_ascii(code);
}

}  // namespace qm
