// Fyers' trade book as the automatic download saves it: a JSON document
// marked "report":"tradebook" whose data.table_data array holds one object
// per fill, with the exact JSON reading it rests on.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dates/date.h"
#include "import/trade_book_row.h"
#include "money/decimal.h"
#include "result.h"

namespace qm {

// Parses one JSON document. A number with a fraction or an exponent is kept
// as its source text (held in a binary value, which JSON text never
// produces), so that decimals are read exactly; integers stay integers.
// Fails with the JSON reader's message.
Result<nlohmann::json> parse_json_keeping_number_text(std::string_view bytes);

// The decimal text of a number of such a document ("2.50", "1e3", "42"), or
// none when the value is not a number.
std::optional<std::string> json_number_text(const nlohmann::json& value);

// The member as an exact decimal: a number by its text, a string with every
// comma removed; none when missing, of another type or unreadable.
std::optional<Decimal> json_decimal_field(const nlohmann::json& object, std::string_view name);

// read(), or "{what}: {the library's text}" when the JSON library throws
// (a parse, type or out-of-range error): a reader of outside JSON lets none
// of them escape.
template <class T, class Read>
Result<T> without_json_exceptions(std::string_view what, Read&& read) {
    try {
        return read();
    } catch (const nlohmann::json::exception& error) {
        std::string_view text = error.what();
        // Drop the library's "[json.exception.type_error.302] " tag.
        if (text.starts_with('[')) {
            if (const size_t close = text.find("] "); close != std::string_view::npos)
                text.remove_prefix(close + 2);
        }
        std::string message(what);
        message += ": ";
        message += text;
        return std::unexpected(std::move(message));
    }
}

// The fills of the document in array order, or "Fyers trade book: {}" for a
// document that does not parse, or "row {}: ..." for the first bad element
// (rows counted from 1, skipped ones included). A document without
// data.table_data has no rows.
Result<std::vector<TradeBookRow>> parse_fyers_tradebook_json(std::string_view bytes);

}  // namespace qm
