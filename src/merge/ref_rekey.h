// Re-keying of the row ids hidden in text references when books are merged:
// every copied row id becomes id x 1000 + k, k the member's position (0 to
// 998), and the references of vouchers and round trips must follow.
// None of these fails or writes anything: a reference that cannot be read
// stays as it is (none).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

// id x 1000 + k as decimal text when the whole text is an integer (an
// optional '+' or '-', then digits) within 64 bits and the result fits too;
// otherwise none.
std::optional<std::string> rekey_ref_id(std::string_view text, int k);

// The fields between separators; an empty text gives one empty field.
std::vector<std::string_view> split_ref_fields(std::string_view text, char separator);

// A voucher's source_ref with its row id re-keyed, by source: CN the whole
// reference; TB the first '|' field; MTM the second ':' field after "exp"
// and "flat", the third after "fv" and "fv-rev"; LEDGER the whole reference,
// or for "YE-{}:{}" the part after the first ':'. Any other source, or a
// reference of another shape, gives none.
std::optional<std::string> rekey_source_ref(std::string_view source, std::string_view source_ref,
                                            int k);

// A round trip's entry_ref or exit_ref, "{source}:{reference}", with the
// reference re-keyed by rekey_source_ref; none when there is no ':' or the
// reference stays.
std::optional<std::string> rekey_round_trip_ref(std::string_view ref, int k);

}  // namespace qm
