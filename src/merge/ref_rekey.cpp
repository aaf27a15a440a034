/*
 * Moves the row id inside a text reference into a member's id range and keeps the text around it.
 * rekey_round_trip_ref cuts off the source and hands the rest to rekey_source_ref, which finds the
 * id by that source's layout; rekey_ref_id then parses and moves the number. A failure at any step
 * passes up as none, so a caller never gets a half-changed reference. Nothing marks a moved id, so
 * a reference must pass through once only: with k = 3, 12 becomes 12003, and a second pass gives
 * 12003003.
 */
#include "merge/ref_rekey.h"

#include <fmt/format.h>

#include <cstdint>
#include <limits>

namespace qm {

namespace {

// A lone sign, a blank or any other non-digit gives none; leading zeros are accepted, so "+07"
// reads as 7.
std::optional<int64_t> parse_ref_id(std::string_view text) {
    size_t pos = 0;
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        pos = 1;
    }
    if (pos == text.size()) return std::nullopt;
    // Accumulated toward the negative side, which holds one value more.
    int64_t value = 0;
    for (; pos < text.size(); ++pos) {
        const char c = text[pos];
        if (c < '0' || c > '9') return std::nullopt;
        if (__builtin_mul_overflow(value, 10, &value) ||
            __builtin_sub_overflow(value, c - '0', &value)) {
            return std::nullopt;
        }
    }
    if (!negative) {
        // 9223372036854775808 without a minus arrives here as the minimum, whose negation does not
        // fit in 64 bits.
        if (value == std::numeric_limits<int64_t>::min()) return std::nullopt;
        value = -value;
    }
    return value;
}

std::string join_fields(const std::vector<std::string_view>& fields, char separator) {
    std::string out;
    for (size_t i = 0; i < fields.size(); ++i) {
        if (i > 0) out += separator;
        out += fields[i];
    }
    return out;
}

// Re-keys the field at `index` and joins the fields again.
std::optional<std::string> rekey_field(std::vector<std::string_view> fields, size_t index,
                                       char separator, int k) {
    if (index >= fields.size()) return std::nullopt;
    auto id = rekey_ref_id(fields[index], k);
    if (!id) return std::nullopt;
    // The field now views the text held by id, so the join must happen while id is alive.
    fields[index] = *id;
    return join_fields(fields, separator);
}

}  // namespace

std::optional<std::string> rekey_ref_id(std::string_view text, int k) {
    auto id = parse_ref_id(text);
    if (!id) return std::nullopt;
    int64_t moved = 0;
    // k is added, not appended as digits: -5 with k = 2 gives -4998.
    if (__builtin_mul_overflow(*id, int64_t{1000}, &moved) ||
        __builtin_add_overflow(moved, static_cast<int64_t>(k), &moved)) {
        return std::nullopt;
    }
    return fmt::format("{}", moved);
}

std::vector<std::string_view> split_ref_fields(std::string_view text, char separator) {
    std::vector<std::string_view> fields;
    size_t start = 0;
    while (true) {
        const size_t at = text.find(separator, start);
        if (at == std::string_view::npos) {
            fields.push_back(text.substr(start));
            return fields;
        }
        fields.push_back(text.substr(start, at - start));
        start = at + 1;
    }
}

std::optional<std::string> rekey_source_ref(std::string_view source, std::string_view source_ref,
                                            int k) {
    if (source == "CN") return rekey_ref_id(source_ref, k);
    if (source == "TB") return rekey_field(split_ref_fields(source_ref, '|'), 0, '|', k);
    if (source == "MTM") {
        auto fields = split_ref_fields(source_ref, ':');
        // The split gives at least one field, so index 0 exists even for an empty reference.
        const std::string_view tag = fields[0];
        if (tag == "exp" || tag == "flat") return rekey_field(std::move(fields), 1, ':', k);
        if (tag == "fv" || tag == "fv-rev") return rekey_field(std::move(fields), 2, ':', k);
        return std::nullopt;
    }
    if (source == "LEDGER") {
        if (!source_ref.starts_with("YE-")) return rekey_ref_id(source_ref, k);
        const size_t colon = source_ref.find(':');
        if (colon == std::string_view::npos) return std::nullopt;
        // All the text after the first colon must be one integer: "YE-A:15" with k = 3 becomes
        // "YE-A:15003", but "YE-A:1:5" gives none.
        auto id = rekey_ref_id(source_ref.substr(colon + 1), k);
        if (!id) return std::nullopt;
        return fmt::format("{}:{}", source_ref.substr(0, colon), *id);
    }
    return std::nullopt;
}

// Only the first colon separates the source; later ones belong to the reference, so "MTM:fv:A:7"
// with k = 3 becomes "MTM:fv:A:7003".
std::optional<std::string> rekey_round_trip_ref(std::string_view ref, int k) {
    const size_t colon = ref.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const std::string_view source = ref.substr(0, colon);
    auto rekeyed = rekey_source_ref(source, ref.substr(colon + 1), k);
    if (!rekeyed) return std::nullopt;
    return fmt::format("{}:{}", source, *rekeyed);
}

}  // namespace qm
