// Sections:
//   1. Exact JSON reading
//   2. Epoch milliseconds to Indian date and time
//   3. The trade-book reader
#include "brokers/tradebook/fyers_tradebook_json.h"

#include <fmt/format.h>

#include <array>
#include <limits>

#include "import/derivative_symbol_parts.h"
#include "import/trade_book_csv.h"
#include "text/text.h"

namespace qm {

using nlohmann::json;

// ---------------------------------------------------------------------------
// 1. Exact JSON reading
// ---------------------------------------------------------------------------

namespace {

// Builds the document from the reader's events. Containers are filled
// through a stack of pointers to the open ones; a pointer to an element is
// kept only while that element is the last one opened, so growing a parent
// later cannot leave it dangling.
class ExactDomBuilder {
  public:
    // The tree is written straight into the caller's `root`, which must outlive the builder.
    explicit ExactDomBuilder(json& root) : root_(root) {}

    // Each value event stores its value through add(), which never returns null, so these handlers
    // return true and the parse goes on.
    bool null() { return add(json(nullptr)) != nullptr; }
    bool boolean(bool value) { return add(json(value)) != nullptr; }
    bool number_integer(json::number_integer_t value) { return add(json(value)) != nullptr; }
    bool number_unsigned(json::number_unsigned_t value) { return add(json(value)) != nullptr; }
    // The double is ignored and the number's source text is stored as a binary value, so 1234.10
    // keeps its digits. JSON text has no binary values of its own, so the kind marks such a number
    // unambiguously. Integers too large for 64 bits also arrive here.
    bool number_float(json::number_float_t, const json::string_t& text) {
        return add(json::binary(json::binary_t::container_type(text.begin(), text.end()))) !=
               nullptr;
    }
    bool string(json::string_t& value) { return add(json(std::move(value))) != nullptr; }
    bool binary(json::binary_t& value) { return add(json::binary(std::move(value))) != nullptr; }
    bool start_object(std::size_t) {
        // The container goes into its parent first and its address in the tree is pushed, so later
        // events fill it in place.
        open_.push_back(add(json::object()));
        return true;
    }
    bool key(json::string_t& name) {
        // Held until the next value event. A nested object may overwrite it, because the outer
        // slot was already taken when that object started.
        key_ = std::move(name);
        return true;
    }
    bool end_object() {
        open_.pop_back();
        return true;
    }
    bool start_array(std::size_t) {
        open_.push_back(add(json::array()));
        return true;
    }
    bool end_array() {
        open_.pop_back();
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) {
        // Drop the library's "[json.exception.parse_error.101] " tag.
        std::string_view text = error.what();
        // A message without the closing "] " is kept whole.
        if (text.starts_with('[')) {
            const size_t close = text.find("] ");
            if (close != std::string_view::npos) text.remove_prefix(close + 2);
        }
        error_ = std::string(text);
        // Returning false stops the parse and makes sax_parse return false.
        return false;
    }

    const std::string& error() const { return error_; }

  private:
    // Puts the value where the parse stands: the root when nothing is open, else the end of the
    // innermost array or the pending key of the innermost object. Returns its address inside the
    // tree, which the start handlers push.
    json* add(json&& value) {
        if (open_.empty()) {
            root_ = std::move(value);
            return &root_;
        }
        json& top = *open_.back();
        if (top.is_array()) {
            top.push_back(std::move(value));
            return &top.back();
        }
        // A repeated key reuses its slot, so the last value wins: {"a":1,"a":2} ends with 2.
        json& slot = top[key_];
        slot = std::move(value);
        return &slot;
    }

    json& root_;
    // Innermost container last; empty before the root container opens and after it closes.
    std::vector<json*> open_;
    std::string key_;
    std::string error_;
};

}  // namespace

Result<json> parse_json_keeping_number_text(std::string_view bytes) {
    json root;
    ExactDomBuilder builder(root);
    if (!json::sax_parse(bytes.begin(), bytes.end(), &builder)) {
        // The fallback covers a parse that stops without having left a message.
        return fail(builder.error().empty() ? std::string("not a JSON document") : builder.error());
    }
    return root;
}

std::optional<std::string> json_number_text(const json& value) {
    // Unsigned must be tested first, since the library's is_number_integer is also true for
    // unsigned values; read as signed, 18446744073709551615 would turn into -1.
    if (value.is_number_unsigned()) return std::to_string(value.get<json::number_unsigned_t>());
    if (value.is_number_integer()) return std::to_string(value.get<json::number_integer_t>());
    // Gives back the text that number_float stored. A quoted number is a string and yields nothing
    // here.
    if (value.is_binary()) {
        const auto& bytes = value.get_binary();
        return std::string(bytes.begin(), bytes.end());
    }
    return std::nullopt;
}

// Accepts the field as a JSON number or as a string. A missing member, another type or a
// non-object gives nothing, so callers need only one check.
std::optional<Decimal> json_decimal_field(const json& object, std::string_view name) {
    if (!object.is_object()) return std::nullopt;
    const auto member = object.find(name);
    if (member == object.end()) return std::nullopt;
    // Number text may carry an exponent, such as 1.5e3, hence the scientific parser; strings take
    // the other one.
    if (auto text = json_number_text(*member)) return Decimal::parse_scientific(*text);
    if (member->is_string())
        return parse_decimal_without_commas(trim(member->get_ref<const std::string&>()));
    return std::nullopt;
}

namespace {

// A string member, trimmed; empty when missing or not a string.
std::string string_member(const json& object, std::string_view name) {
    if (!object.is_object()) return {};
    const auto member = object.find(name);
    // An identifier written as a bare JSON number counts as missing too.
    if (member == object.end() || !member->is_string()) return {};
    return std::string(trim(member->get_ref<const std::string&>()));
}

// The integer part of a JSON number's text, truncated toward zero and held
// at the ends of the 64-bit range, computed on the digits so that no
// floating-point rounding moves a time across a second.
int64_t truncated_json_integer(std::string_view text) {
    // Collects the digits, moves the decimal point by the exponent, then reads the digits before
    // the point. "1.7e12" gives digits "17" and point 1, moved to 13, hence 1700000000000;
    // "1.7e-1" moves the point to 0 and gives 0.
    bool negative = false;
    if (text.starts_with('-')) {
        negative = true;
        text.remove_prefix(1);
    }
    std::string digits;
    int64_t point = -1;  // digits before the decimal point
    size_t i = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c >= '0' && c <= '9') {
            digits.push_back(c);
        } else if (c == '.') {
            point = static_cast<int64_t>(digits.size());
        } else {
            break;
        }
    }
    // Without a decimal point, the point sits after the last digit.
    if (point < 0) point = static_cast<int64_t>(digits.size());
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        bool exp_negative = false;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) exp_negative = text[i++] == '-';
        int64_t exponent = 0;
        for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
            // Stops growing once it has six digits, so a long exponent cannot overflow; the
            // remaining digits are still consumed.
            if (exponent < 100000) exponent = exponent * 10 + (text[i] - '0');
        }
        point += exp_negative ? -exponent : exponent;
    }
    // Integer digits without leading zeros.
    std::string whole;
    // Positions past the written digits count as zeros. The loop ends early at 21 significant
    // digits, already beyond 64 bits.
    for (int64_t k = 0; k < point; ++k) {
        const char c = k < static_cast<int64_t>(digits.size()) ? digits[k] : '0';
        if (whole.empty() && c == '0') continue;
        whole.push_back(c);
        if (whole.size() > 20) break;
    }
    // The negative side reaches one further: 2^63 against 2^63 - 1.
    const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
    uint64_t value = 0;
    // Both limits have 19 digits, so a longer number is out of range without any arithmetic.
    bool over = whole.size() > 19;
    for (size_t k = 0; !over && k < whole.size(); ++k) {
        const uint64_t d = static_cast<uint64_t>(whole[k] - '0');
        // Tested before multiplying, so the product cannot wrap. With the positive limit ending in
        // 807 and a value of 922337203685477580, a next digit of 7 fits and 8 does not.
        if (value > (limit - d) / 10) {
            over = true;
        } else {
            value = value * 10 + d;
        }
    }
    if (over) value = limit;
    // 2^63 has no positive int64_t form to negate, so the minimum is returned directly.
    if (negative)
        return value == (uint64_t{1} << 63) ? std::numeric_limits<int64_t>::min()
                                            : -static_cast<int64_t>(value);
    return static_cast<int64_t>(value);
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// True for empty text; is_skipped_order checks the length first.
bool all_digits(std::string_view text) {
    for (char c : text) {
        if (!is_digit(c)) return false;
    }
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// 2. Epoch milliseconds to Indian date and time
// ---------------------------------------------------------------------------

namespace {

// India keeps one offset all year: +05:30, whatever the machine's zone.
constexpr int64_t INDIA_OFFSET_SECONDS = 19800;
constexpr int64_t SECONDS_PER_DAY = 86400;

// Rounds down where C++ division truncates toward zero: -1 ms becomes second -1, not 0, so times
// before 1970 fall on the right day. `b` must not be zero.
int64_t floor_div(int64_t a, int64_t b) {
    int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

// Days since 1970-01-01 of the dates the book can store (years 1 to 9999).
int64_t epoch_day(Date date) { return std::chrono::sys_days(date).time_since_epoch().count(); }

bool day_in_range(int64_t day) {
    // Both bounds are computed once, on the first call.
    static const int64_t first =
        epoch_day(Date{std::chrono::year{1}, std::chrono::January, std::chrono::day{1}});
    static const int64_t last =
        epoch_day(Date{std::chrono::year{9999}, std::chrono::December, std::chrono::day{31}});
    return day >= first && day <= last;
}

std::optional<DateTime> india_time_of_epoch_ms(int64_t ms) {
    const int64_t utc_seconds = floor_div(ms, 1000);
    // Checked in UTC and again after the shift: 18:30 UTC on the last day of year 9999 is already
    // year 10000 in India and is refused.
    if (!day_in_range(floor_div(utc_seconds, SECONDS_PER_DAY))) return std::nullopt;
    const int64_t seconds = utc_seconds + INDIA_OFFSET_SECONDS;
    const int64_t day = floor_div(seconds, SECONDS_PER_DAY);
    if (!day_in_range(day)) return std::nullopt;
    // Lies in 0 to 86399 because the day was rounded down. For 1700000000000 ms the shifted second
    // is 1700019800, day 19676, leaving 13400, which is 03:43:20.
    const int64_t of_day = seconds - day * SECONDS_PER_DAY;
    DateTime result;
    result.date = Date{std::chrono::sys_days{std::chrono::days{day}}};
    result.time = TimeOfDay{static_cast<int>(of_day / 3600), static_cast<int>(of_day / 60 % 60),
                            static_cast<int>(of_day % 60)};
    return result;
}

// Exact match, so the underlying must be in upper case.
bool is_currency_underlying(std::string_view underlying) {
    static constexpr std::string_view PAIRS[] = {"USDINR", "EURINR", "GBPINR", "JPYINR",
                                                 "EURUSD", "GBPUSD", "USDJPY"};
    for (std::string_view pair : PAIRS) {
        if (underlying == pair) return true;
    }
    return false;
}

// "INFY-EQ" -> "INFY", "BAJAJ-AUTO-EQ" -> "BAJAJ-AUTO"; "BAJAJ-AUTO" stays.
std::string without_series_suffix(std::string_view symbol) {
    const size_t dash = symbol.rfind('-');
    // A dash in front is left alone, since cutting there would leave an empty symbol.
    if (dash == std::string_view::npos || dash == 0) return std::string(symbol);
    const std::string_view tail = symbol.substr(dash + 1);
    // Counted in characters, not bytes. Only a tail of one or two is cut, so "AUTO" stays, as does
    // a symbol ending in a bare dash.
    const size_t chars = decode_utf8(tail).size();
    if (chars == 1 || chars == 2) return std::string(symbol.substr(0, dash));
    return std::string(symbol);
}

// True when both order numbers are identical and consist of a capital C or S followed by digits
// only, as in "C123". A lone letter does not match.
bool is_skipped_order(std::string_view order_no, std::string_view exch_order_no) {
    if (exch_order_no.size() <= 1 || exch_order_no != order_no) return false;
    if (exch_order_no[0] != 'C' && exch_order_no[0] != 'S') return false;
    return all_digits(exch_order_no.substr(1));
}

}  // namespace

// ---------------------------------------------------------------------------
// 3. The trade-book reader
// ---------------------------------------------------------------------------

namespace {

Result<std::vector<TradeBookRow>> read_fyers_tradebook_json(std::string_view bytes) {
    auto document = parse_json_keeping_number_text(bytes);
    if (!document) return fail(fmt::format("Fyers trade book: {}", document.error()));

    std::vector<TradeBookRow> rows;
    // Valid JSON of another shape yields an empty list, not an error; only unreadable JSON fails
    // at this stage.
    if (!document->is_object()) return rows;
    const auto data = document->find("data");
    if (data == document->end() || !data->is_object()) return rows;
    const auto table = data->find("table_data");
    if (table == data->end() || !table->is_array()) return rows;

    // One set of counts serves the whole table, so it has to outlive the loop body. Skipped orders
    // never reach it.
    TradeKeyCounts counts;
    rows.reserve(table->size());
    int64_t number = 0;
    for (const json& item : *table) {
        // Counted before the skip, so the row number in a message is the entry's 1-based position
        // in the table.
        ++number;
        const std::string order_no = string_member(item, "order_no");
        const std::string exch_order_no = string_member(item, "exch_order_no");
        if (is_skipped_order(order_no, exch_order_no)) continue;

        TradeBookRow row;
        const std::string symbol_text = string_member(item, "symbol");
        // "NSE:INFY-EQ" splits into exchange "NSE" and symbol "INFY-EQ"; the prefix is used as
        // exchange only when the member is empty.
        const size_t colon = symbol_text.find(':');
        std::string symbol =
            colon == std::string::npos ? symbol_text : symbol_text.substr(colon + 1);
        row.exchange = string_member(item, "exchange");
        if (row.exchange.empty() && colon != std::string::npos) {
            row.exchange = symbol_text.substr(0, colon);
        }

        // Stays null for an entry that is not an object, which then fails as having no trade time
        // instead of being passed over.
        const json* when = nullptr;
        if (item.is_object()) {
            const auto member = item.find("trade_date_time");
            if (member != item.end()) when = &*member;
        }
        const auto when_text = when ? json_number_text(*when) : std::nullopt;
        // A quoted time is refused as well. Any row failure abandons the whole book, so no partial
        // list is returned.
        if (!when_text) return fail(fmt::format("row {}: no trade time", number));
        const auto india = india_time_of_epoch_ms(truncated_json_integer(*when_text));
        if (!india) return fail(fmt::format("row {}: bad trade time", number));
        row.trade_date = india->date;
        row.exec_time = fmt::format("{:02}:{:02}:{:02}", india->time.hour, india->time.minute,
                                    india->time.second);

        // Case does not matter; a missing side fails with empty quotes in the message.
        const std::string side = to_upper_ascii(string_member(item, "transaction_type"));
        if (side == "BUY") {
            row.side = 'B';
        } else if (side == "SELL") {
            row.side = 'S';
        } else {
            return fail(fmt::format("row {}: unknown side '{}'", number, side));
        }

        const auto qty = json_decimal_field(item, "traded_qty");
        const auto units = qty ? round_trade_quantity(*qty) : std::nullopt;
        // A quantity beyond the 64-bit range is refused, never stored as 0.
        if (!units) return fail(fmt::format("row {}: bad quantity", number));
        row.qty = *units;

        const auto price = json_decimal_field(item, "trade_price");
        if (!price) return fail(fmt::format("row {}: bad price", number));
        row.price = round_trade_price(*price);

        // Expiry sources in order of preference: the row's own member, the display details, then
        // the date split from the symbol. A date that does not parse moves on to the next source
        // without failing the row.
        std::optional<Date> member_expiry;
        if (auto date = parse_date(string_member(item, "expiry_date"), "%d %b %Y")) {
            member_expiry = *date;
        }
        if (!member_expiry && item.is_object()) {
            const auto details = item.find("display_details");
            if (details != item.end()) {
                if (auto date = parse_date(string_member(*details, "expiry"), "%d %b %Y")) {
                    member_expiry = *date;
                }
            }
        }

        // Has to run before `symbol` is moved into the row below.
        const auto derivative = split_derivative_symbol(symbol);
        const bool commodity =
            row.exchange == "MCX" || iequals_ascii(string_member(item, "segment"), "commodity");
        // Commodity takes precedence and needs no recognised derivative symbol; its expiry may
        // then stay empty. In the other two branches `derivative` is set, so reading its
        // underlying is valid.
        if (commodity || derivative) {
            if (commodity) {
                row.segment = Segment::Comm;
            } else if (is_currency_underlying(derivative->underlying)) {
                row.segment = Segment::Cds;
            } else {
                row.segment = Segment::Fno;
            }
            row.symbol = std::move(symbol);
            row.expiry =
                member_expiry ? member_expiry : (derivative ? derivative->expiry : std::nullopt);
        } else {
            row.segment = Segment::Cash;
            // Only cash symbols lose their suffix; the others are stored whole, apart from the
            // exchange prefix.
            row.symbol = without_series_suffix(symbol);
        }

        // The first non-empty number wins: exchange order, order, then trade number. If all are
        // empty the row is kept with an empty order id.
        for (const std::string* candidate : {&exch_order_no, &order_no}) {
            if (row.order_id.empty()) row.order_id = *candidate;
        }
        if (row.order_id.empty()) row.order_id = string_member(item, "trade_number");
        // Comes last because it takes the final order id and date and the rounded quantity and
        // price, not the raw fields.
        row.trade_id = numbered_trade_id(counts, row.order_id, row.trade_date, row.qty, row.price);
        rows.push_back(std::move(row));
    }
    return rows;
}

}  // namespace

Result<std::vector<TradeBookRow>> parse_fyers_tradebook_json(std::string_view bytes) {
    // JSON library calls inside the reader can throw, so it runs within this wrapper; its own
    // refusals come back as failed results.
    return without_json_exceptions<std::vector<TradeBookRow>>(
        "Fyers trade book", [&] { return read_fyers_tradebook_json(bytes); });
}

}  // namespace qm
