// Sections:
//   1. The envelope and row fields
//   2. Trade-book rows
//   3. Ledger rows
#include "brokers/dhan/dhan.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>
#include <unordered_map>

#include "brokers/tradebook/fyers_tradebook_json.h"
#include "import/ledger_texts.h"
#include "money/money.h"
#include "text/text.h"

namespace qm {

using nlohmann::json;

// ---------------------------------------------------------------------------
// 1. The envelope and row fields
// ---------------------------------------------------------------------------

namespace {

// The result points into the object rather than copying, so it is valid only while the row lives.
// Null covers both a missing key and a value that is not an object, so callers can pass any array
// element untested.
const json* member_of(const json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

// A number whose text does not read exactly (more digits than a decimal
// holds) falls back to the nearest double's shortest text.
std::optional<Decimal> decimal_of_number_text(std::string_view text) {
    if (auto exact = Decimal::parse_scientific(text)) return exact;
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first character it cannot use, so the end is checked as well as the
    // error code; otherwise a text with trailing characters would be read as its numeric prefix.
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    std::array<char, 64> buffer{};
    // Without a precision argument to_chars writes the shortest text that reads back as the same
    // double, which fits easily in 64 characters.
    const auto written = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    if (written.ec != std::errc()) return std::nullopt;
    return Decimal::parse_scientific(std::string_view(buffer.data(), written.ptr));
}

}  // namespace

std::string dhan_text_field(const json& row, std::string_view key) {
    const json* value = member_of(row, key);
    if (value == nullptr) return {};
    if (value->is_string()) return std::string(trim(value->get_ref<const std::string&>()));
    if (auto number = json_number_text(*value)) return std::move(*number);
    return {};
}

// An unreadable value stays distinct from zero here, and the callers decide: quantity and price
// refuse the row, while paise_field counts it as 0.
std::optional<Decimal> dhan_decimal_field(const json& row, std::string_view key) {
    const json* value = member_of(row, key);
    if (value == nullptr) return std::nullopt;
    if (auto number = json_number_text(*value)) return decimal_of_number_text(*number);
    if (value->is_string()) return parse_amount(value->get_ref<const std::string&>());
    return std::nullopt;
}

Result<Date> dhan_report_date(const json& report, std::string_view key) {
    const json* value = member_of(report, key);
    if (value != nullptr && value->is_string()) {
        if (auto date = parse_iso_date(trim(value->get_ref<const std::string&>()))) return *date;
    }
    return fail(fmt::format("Dhan report: no {}", key));
}

// The checks run in the order JSON, client, from_date, to_date, and the first that fails gives the
// error. Called through parse_dhan_report, which turns the JSON library's exceptions into
// failures.
static Result<DhanReport> read_dhan_report(std::string_view bytes) {
    auto document = parse_json_keeping_number_text(bytes);
    if (!document) return fail(fmt::format("Dhan report: {}", document.error()));

    DhanReport report;
    const json* client = member_of(*document, "client_id");
    // The tests must stay in this order: get_ref throws when the value is not a string, and a
    // value of blanks only would leave an empty client_id once trimmed.
    if (client == nullptr || !client->is_string() ||
        trim(client->get_ref<const std::string&>()).empty()) {
        return fail("Dhan report: no client ID");
    }
    report.client_id = to_upper_unicode(trim(client->get_ref<const std::string&>()));

    if (const json* kind = member_of(*document, "dhan_report"); kind && kind->is_string()) {
        report.kind = std::string(trim(kind->get_ref<const std::string&>()));
    }
    auto from = dhan_report_date(*document, "from_date");
    if (!from) return fail(std::move(from).error());
    auto to = dhan_report_date(*document, "to_date");
    if (!to) return fail(std::move(to).error());
    report.from_date = *from;
    report.to_date = *to;

    if (document->is_object()) {
        // A "data" member that is not an array gives a report without rows, not a failure. The
        // elements are moved, since the document is dropped when this function returns.
        if (auto data = document->find("data"); data != document->end() && data->is_array()) {
            report.data.reserve(data->size());
            for (json& element : *data) report.data.push_back(std::move(element));
        }
    }
    return report;
}

// ---------------------------------------------------------------------------
// 2. Trade-book rows
// ---------------------------------------------------------------------------

namespace {

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// What the auction pairing compares of a row.
struct AuctionKey {
    // Taken from remarks_1 alone. When false the other fields keep their defaults, so it must be
    // tested before two keys are compared.
    bool auction = false;
    std::string trade_date;
    std::string isin;
    std::string security_id;
    std::optional<Decimal> rate;
    std::optional<Decimal> qty;
    std::string side;
};

// Keys are built once per row, so that the pairing loop compares ready values instead of looking
// up and parsing the JSON members again for each pair.
AuctionKey auction_key(const json& row) {
    AuctionKey key;
    key.auction = iequals_ascii(dhan_text_field(row, "remarks_1"), "AUCTION");
    if (!key.auction) return key;
    key.trade_date = dhan_text_field(row, "trade_date");
    key.isin = dhan_text_field(row, "isin_number");
    key.security_id = dhan_text_field(row, "security_id");
    key.rate = dhan_decimal_field(row, "market_rate");
    key.qty = dhan_decimal_field(row, "qty");
    key.side = dhan_text_field(row, "buy_sell_ind");
    return key;
}

// Two empty optionals compare equal, so rows that both lack a rate or a quantity still match on
// the remaining fields. The sides need only differ as text.
bool is_auction_partner(const AuctionKey& a, const AuctionKey& b) {
    return a.trade_date == b.trade_date && a.isin == b.isin && a.security_id == b.security_id &&
           a.rate == b.rate && a.qty == b.qty && a.side != b.side;
}

// The rows that an auction buy and its matching sell cancel out.
std::vector<bool> auction_pair_rows(const std::vector<json>& data) {
    std::vector<AuctionKey> keys;
    keys.reserve(data.size());
    for (const json& row : data) keys.push_back(auction_key(row));
    std::vector<bool> dropped(data.size(), false);
    for (size_t i = 0; i < keys.size(); ++i) {
        // An auction row that an earlier row already took must not look for a second partner.
        if (!keys[i].auction || dropped[i]) continue;
        for (size_t j = i + 1; j < keys.size(); ++j) {
            if (keys[j].auction && !dropped[j] && is_auction_partner(keys[i], keys[j])) {
                dropped[i] = dropped[j] = true;
                // Stopping at the first partner keeps one buy from cancelling several sells.
                break;
            }
        }
    }
    return dropped;
}

std::optional<Segment> dhan_segment(std::string_view segment, std::string_view instrument,
                                    std::string_view exchange) {
    // The currency test comes before the segment letter, so an OPTCUR row marked D becomes Cds and
    // not Fno.
    if (to_upper_ascii(instrument).ends_with("CUR")) return Segment::Cds;
    if (segment.size() == 1) {
        switch (segment[0]) {
            case 'E':
            case 'e':
                return Segment::Cash;
            case 'D':
            case 'd':
                return Segment::Fno;
            case 'C':
            case 'c':
                return Segment::Cds;
            case 'M':
            case 'm':
                return Segment::Comm;
            default:
                break;
        }
    }
    // The exchange decides only when the segment is not one known letter. With no match here
    // either the result is empty, and the trade-book reader refuses the row.
    if (iequals_ascii(exchange, "MCX")) return Segment::Comm;
    return std::nullopt;
}

// The exchange code a cash row's name carries in brackets ("Infosys Limited
// (INFY)"), else the whole name.
std::string cash_symbol(std::string_view custom_symbol_name, std::string_view scrip_name) {
    // "Infosys Limited (INFY)" is cut to "INFY)", then to INFY once the closing bracket is
    // stripped.
    const size_t open = custom_symbol_name.find('(');
    if (open != std::string_view::npos) {
        std::string_view inside = custom_symbol_name.substr(open + 1);
        while (inside.ends_with(')')) inside.remove_suffix(1);
        inside = trim(inside);
        // Guards against brackets that hold something other than a code: "ABC (India) Ltd" leaves
        // "India) Ltd", whose bracket and blank fail the test, so the whole name is used in upper
        // case.
        const bool code_like =
            !inside.empty() && std::all_of(inside.begin(), inside.end(), [](char c) {
                return is_ascii_letter(c) || is_ascii_digit(c) || c == '&' || c == '-';
            });
        if (code_like) return to_upper_ascii(inside);
    }
    const std::string_view name = custom_symbol_name.empty() ? scrip_name : custom_symbol_name;
    return to_upper_ascii(trim(name));
}

// The comparison is exact and case-sensitive, so the word must be upper-cased first, as
// contract_underlying does.
bool is_contract_token(std::string_view word) {
    static constexpr std::string_view TOKENS[] = {
        "OPTIDX", "OPTSTK", "OPTFUT", "OPTCUR", "OPTCOM", "FUTIDX", "FUTSTK", "FUTCOM",
        "FUTCUR", "CF",     "EO",     "EF",     "IO",     "IF",     "CE",     "PE",
        "XX",     "FUT",    "JAN",    "FEB",    "MAR",    "APR",    "MAY",    "JUN",
        "JUL",    "AUG",    "SEP",    "OCT",    "NOV",    "DEC"};
    return std::find(std::begin(TOKENS), std::end(TOKENS), word) != std::end(TOKENS);
}

// The underlying of a contract name such as "NIFTY 25 APR 2024 CALL 22500" or
// "OPTIDX NIFTY 25APR2024 CE 22500": its first word that starts with a letter
// and is neither an instrument token nor a month.
std::optional<std::string> contract_underlying(std::string_view scrip_name,
                                               std::string_view custom_symbol_name) {
    // The custom name is searched only when the scrip name yields no usable word. In "OPTIDX NIFTY
    // 25APR2024 CE 22500" OPTIDX is skipped as a token and NIFTY is returned before the date is
    // reached.
    for (std::string_view text : {scrip_name, custom_symbol_name}) {
        for (std::string_view word : split_words(text)) {
            std::string upper = to_upper_ascii(word);
            if (is_ascii_letter(upper.front()) && !is_contract_token(upper)) return upper;
        }
    }
    return std::nullopt;
}

// Any other text, the empty one included, counts as a future, which makes build_derivative_symbol
// leave out the strike and use the month form. The views returned refer to string literals, so
// they outlive the local copy.
std::string_view option_suffix(std::string_view option_type) {
    const std::string upper = to_upper_ascii(option_type);
    if (upper == "CALL" || upper == "CE") return "CE";
    if (upper == "PUT" || upper == "PE") return "PE";
    return "FUT";
}

}  // namespace

static Result<std::vector<TradeBookRow>> read_dhan_tradebook_rows(const DhanReport& report) {
    // Pairs are found over the whole array before any row is read, as the partner may come later
    // in the file. Dropped rows are skipped before validation, so a bad field in one does not fail
    // the report.
    const std::vector<bool> dropped = auction_pair_rows(report.data);
    // How often each fill has been seen so far. The counts start afresh with each call and follow
    // file order, so reading the same file again gives the same trade ids.
    std::unordered_map<std::string, int64_t> key_counts;
    std::vector<TradeBookRow> rows;
    rows.reserve(report.data.size());

    for (size_t i = 0; i < report.data.size(); ++i) {
        if (dropped[i]) continue;
        const json& item = report.data[i];
        // Counted over the full array, dropped rows included, so an error names the row's place in
        // the file.
        const size_t n = i + 1;
        const std::string remarks = dhan_text_field(item, "remarks_1");
        const bool auction = iequals_ascii(remarks, "AUCTION");
        const bool bonus = iequals_ascii(remarks, "BONUS");
        TradeBookRow row;

        auto trade_date = parse_iso_date(dhan_text_field(item, "trade_date"));
        if (!trade_date) return fail(fmt::format("row {}: bad trade date", n));
        row.trade_date = *trade_date;

        row.exchange = to_upper_ascii(dhan_text_field(item, "exchange"));

        const std::string segment_text = dhan_text_field(item, "segment");
        // row.exchange has to be set before this call, which uses it as the fallback for an
        // unknown segment letter.
        const auto segment =
            dhan_segment(segment_text, dhan_text_field(item, "instrument"), row.exchange);
        if (!segment) return fail(fmt::format("row {}: unknown segment '{}'", n, segment_text));
        row.segment = *segment;

        const std::string side = to_upper_ascii(dhan_text_field(item, "buy_sell_ind"));
        if (side == "B" || side == "BUY") {
            row.side = 'B';
        } else if (side == "S" || side == "SELL") {
            row.side = 'S';
        } else {
            return fail(fmt::format("row {}: unknown side '{}'", n, side));
        }

        const auto qty = dhan_decimal_field(item, "qty");
        // A quantity beyond the 64-bit range is refused, never stored as 0.
        const auto units =
            qty ? qty->round_dp(0, RoundingMode::HalfEven).to_i64() : std::optional<int64_t>();
        // A missing quantity, an unreadable one and one outside the 64-bit range all arrive here
        // as an empty value. A fractional one does not: 2.5 rounds half to even and is kept as 2.
        if (!units) return fail(fmt::format("row {}: bad quantity", n));
        row.qty = *units;

        // Auction rows are priced from market_rate, the same member the pairing compares.
        const auto price = dhan_decimal_field(item, auction ? "market_rate" : "trade_price");
        if (!price) return fail(fmt::format("row {}: bad price", n));
        // Normalising gives equal prices equal text, which matters because the text goes into the
        // fallback trade id and the counting key: 120.5000 and 120.50 both become 120.5.
        row.price = price->round_dp(4, RoundingMode::HalfEven).normalized();

        const std::string custom_name = dhan_text_field(item, "custom_symbol_name");
        const std::string scrip_name = dhan_text_field(item, "scrip_name");
        // Read for all rows but left unchecked here, since a cash row may lack an expiry; only the
        // derivative branch insists on one.
        const auto expiry = parse_iso_date(dhan_text_field(item, "expiry_date"));

        if (row.segment == Segment::Cash) {
            row.symbol = cash_symbol(custom_name, scrip_name);
            row.isin = to_upper_ascii(dhan_text_field(item, "isin_number"));
        } else {
            // Dhan writes an expiry of the epoch where a contract has none.
            if (!expiry || *expiry < make_date(1971, 1, 1)) {
                return fail(fmt::format("row {}: {} has no expiry", n, custom_name));
            }
            const auto underlying = contract_underlying(scrip_name, custom_name);
            if (!underlying) {
                return fail(fmt::format("row {}: could not read the contract '{}'", n, scrip_name));
            }
            const std::string_view suffix = option_suffix(dhan_text_field(item, "option_type"));
            // Only an Fno row that is neither OPTSTK nor named "EO ..." can get a day code, and
            // the builder still uses the month form in the last week. A NIFTY 22500 CE of 18 April
            // 2024 that passes these tests becomes NIFTY2441822500CE.
            const bool monthly = row.segment != Segment::Fno ||
                                 iequals_ascii(dhan_text_field(item, "instrument"), "OPTSTK") ||
                                 scrip_name.starts_with("EO ");
            // A row whose strike is missing or unreadable is still named, but as a future, because
            // the builder then writes FUT whatever the suffix says.
            row.symbol = build_derivative_symbol(
                *underlying, *expiry, dhan_decimal_field(item, "strike_price"), suffix, monthly);
            row.expiry = *expiry;
        }

        if (!auction) {
            row.order_id = dhan_text_field(item, "order_no");
            // An order number of "0" counts as no order number, so unrelated rows do not appear to
            // share an order.
            if (row.order_id == "0") row.order_id.clear();
        }

        std::string trade_id;
        // The remark outranks the exchange's number: an auction or bonus row gets its fixed word
        // even when it carries a trade number.
        if (auction) {
            trade_id = "AUCTION";
        } else if (bonus) {
            trade_id = "BONUS";
        } else if (std::string number = dhan_text_field(item, "exchange_trade_number");
                   !number.empty() && number != "0") {
            trade_id = std::move(number);
        } else {
            // Order 1001 buying 50 at 120.5 becomes "1001-B-50-120.5"; with no order id the text
            // starts with the dash.
            trade_id =
                fmt::format("{}-{}-{}-{}", row.order_id, row.side, row.qty, row.price.to_string());
        }
        // Fills the exchange did not number, and repeated fills, are told
        // apart by their count within the file, so that the duplicate index
        // keeps them all and a second import still finds each one.
        const std::string key = fmt::format("{}|{}|{}|{}|{}|{}", trade_id, iso_date(row.trade_date),
                                            row.symbol, row.side, row.qty, row.price.to_string());
        // Counted on the id before any suffix is added, together with date, symbol, side, quantity
        // and price, so equal trade numbers on different contracts do not count as repeats.
        const int64_t count = ++key_counts[key];
        // The first ordinary fill keeps its plain id and later repeats are marked: 7001, then
        // 7001|2. Auction and bonus rows carry the count from the start, as in AUCTION|1, because
        // their word alone tells nothing apart.
        if (count > 1 || auction || bonus) trade_id = fmt::format("{}|{}", trade_id, count);
        row.trade_id = std::move(trade_id);

        const std::string time = dhan_text_field(item, "trade_time");
        // "2024-04-18T09:15:02" gives 09:15:02. A time without a T is not an error; exec_time is
        // then left as it was.
        if (const size_t t = time.find('T'); t != std::string::npos) {
            row.exec_time = time.substr(t + 1);
        }
        row.off_market = bonus;
        rows.push_back(std::move(row));
    }
    return rows;
}

Result<std::vector<TradeBookRow>> parse_dhan_tradebook_rows(std::string_view bytes) {
    auto report = parse_dhan_report(bytes);
    if (!report) return fail(std::move(report).error());
    return dhan_tradebook_rows(*report);
}

// The report's kind is not checked, so the caller must know that the bytes hold a trade book. The
// client ID is moved out only after the rows have been read from the report.
Result<DhanTradeBook> read_dhan_trade_book_report(std::string_view bytes) {
    auto report = parse_dhan_report(bytes);
    if (!report) return fail(std::move(report).error());
    auto rows = dhan_tradebook_rows(*report);
    if (!rows) return fail(std::move(rows).error());
    return DhanTradeBook{std::move(report->client_id), std::move(*rows)};
}

// ---------------------------------------------------------------------------
// 3. Ledger rows
// ---------------------------------------------------------------------------

namespace {

bool contains(std::string_view text, std::string_view needle) {
    return text.find(needle) != std::string_view::npos;
}

// A missing or unreadable amount counts as 0, so it never fails a ledger row.
Paise paise_field(const json& row, std::string_view key) {
    const auto value = dhan_decimal_field(row, key);
    return value ? to_paise(*value) : 0;
}

// |a| - |b|, held at the ends of the 64-bit range.
Paise magnitude_difference(Paise a, Paise b) {
    // The work is done in 128 bits because the magnitude of the lowest 64-bit value is one more
    // than Paise can hold; the clamp brings such a result back into range.
    const Int128 wide = (a < 0 ? -Int128{a} : Int128{a}) - (b < 0 ? -Int128{b} : Int128{b});
    const Int128 low = std::numeric_limits<Paise>::min();
    const Int128 high = std::numeric_limits<Paise>::max();
    return static_cast<Paise>(std::clamp(wide, low, high));
}

// The first match wins, so the order of the tests is part of the rule: a text naming both a
// deposit and executed trades is a bank receipt. Texts are lower-cased first because the phrases
// sought are in lower case.
std::string_view ledger_vtype(std::string_view narration, std::string_view voucherdesc,
                              std::string_view particulars) {
    const std::string text = to_lower_unicode(narration);
    const std::string desc = to_lower_unicode(voucherdesc);
    if (contains(text, "funds deposited") || contains(desc, "money added")) return "Bank Receipts";
    if (contains(text, "funds withdrawal") || contains(desc, "to your bank account")) {
        return "Bank Payments";
    }
    // Tests the composed particulars and not just the narration, so a margin phrase in the row's
    // description counts too.
    if (is_margin_narration(to_lower_unicode(particulars))) return "Delivery Voucher";
    if (contains(text, "trades executed")) return "Book Voucher";
    return "Journal Entry";
}

// Expects upper-case text and compares whole words. COMM has no label, which is how MCX_COMM
// reaches the commodity case of ledger_cost_center.
std::optional<std::string_view> segment_label(std::string_view part) {
    for (std::string_view p : {"EQ", "CM", "CASH"}) {
        if (part == p) return "EQ";
    }
    for (std::string_view p : {"FO", "FNO", "DERIVATIVE", "DERIVATIVES"}) {
        if (part == p) return "F&O";
    }
    for (std::string_view p : {"CD", "CUR", "CDS", "CURRENCY"}) {
        if (part == p) return "CDS";
    }
    return std::nullopt;
}

// NSE_EQ gives NSE-EQ, NSE_FNO NSE-F&O, MCX_COMM MCX-COMMODITY.
std::string ledger_cost_center(std::string_view exchange_text, std::string_view custom_segment) {
    // Kept in a named string because prefix below is a view into it.
    const std::string exchange = to_upper_ascii(trim(exchange_text));
    const std::string segment = to_upper_ascii(custom_segment);
    const size_t bar = exchange.find('_');
    // Without an underscore bar is npos, and substr then takes the whole text as the prefix.
    const std::string_view prefix = std::string_view(exchange).substr(0, bar);
    if (bar != std::string::npos) {
        // A known part after the underscore settles the label before custom_segment is looked at,
        // so NSE_EQ stays NSE-EQ even if the segment text mentions F&O.
        if (auto label = segment_label(std::string_view(exchange).substr(bar + 1))) {
            return fmt::format("{}-{}", prefix, *label);
        }
    }
    if (prefix == "NCDEX" || prefix == "MCX" || contains(segment, "MCX") ||
        contains(segment, "COMMOD")) {
        return fmt::format("{}-COMMODITY", prefix);
    }
    // EQ is the default: a plain NSE gives NSE-F&O when the segment text contains F&O, and NSE-EQ
    // otherwise.
    return fmt::format("{}-{}", prefix, contains(segment, "F&O") ? "F&O" : "EQ");
}

}  // namespace

static Result<std::vector<BrokerLedgerRow>> read_dhan_ledger_rows(const DhanReport& report) {
    // Held apart from the other rows so that reversing and sorting cannot move it. If several
    // opening rows occur, the last one read is kept.
    std::optional<BrokerLedgerRow> opening;
    std::vector<BrokerLedgerRow> rows;
    for (size_t i = 0; i < report.data.size(); ++i) {
        const json& item = report.data[i];
        const std::string narration = dhan_text_field(item, "narration");
        const std::string upper = to_upper_ascii(narration);
        // Closing and opening rows are handled before the voucher date is read, so neither needs a
        // valid date.
        if (upper == "CLOSING BALANCE") continue;
        if (upper == "OPENING BALANCE") {
            // Credit less debit, so a balance on the debit side is negative: a debit of 1500.00
            // and no credit gives -150000 paise, stored as debit 150000, credit 0.
            const Paise balance =
                magnitude_difference(paise_field(item, "credit"), paise_field(item, "debit"));
            BrokerLedgerRow line;
            line.particulars = "Opening Balance";
            line.vtype = "Opening";
            line.debit = balance < 0 ? -balance : 0;
            line.credit = balance > 0 ? balance : 0;
            line.balance = balance;
            line.date = report.from_date;
            line.is_opening = true;
            opening = std::move(line);
            continue;
        }

        const std::string date_text = dhan_text_field(item, "voucherdate");
        // Reads dates such as "Apr 18, 2024"; one that does not fit ends the whole read, as a row
        // without a date could not be put in order.
        auto date = parse_date(date_text, "%b %d, %Y");
        if (!date) return fail(fmt::format("ledger row {}: bad date '{}'", i + 1, date_text));

        BrokerLedgerRow row;
        row.date = *date;
        const std::string description = dhan_text_field(item, "narration_description");
        // A description that merely repeats the narration is not written twice; two different
        // texts give "description (narration)". This must precede the voucher type, which is
        // chosen partly from the result.
        row.particulars = description.empty() || iequals_ascii(description, narration)
                              ? narration
                              : fmt::format("{} ({})", description, narration);
        row.vtype = std::string(
            ledger_vtype(narration, dhan_text_field(item, "voucherdesc"), row.particulars));
        row.cost_center = ledger_cost_center(dhan_text_field(item, "exchange"),
                                             dhan_text_field(item, "custom_segment"));
        row.debit = paise_field(item, "debit");
        row.credit = paise_field(item, "credit");
        // Taken from the report as printed, not worked out from debit and credit.
        row.balance = paise_field(item, "runbal");
        rows.push_back(std::move(row));
    }

    // Dhan lists the newest day first; within a day the reversed order is
    // the order the movements happened in.
    std::reverse(rows.begin(), rows.end());
    // The sort must be stable to keep the reversed order within a day. Rows listed as 19 April, 18
    // April late, 18 April early come out as early, late, then the 19th.
    std::stable_sort(
        rows.begin(), rows.end(),
        [](const BrokerLedgerRow& a, const BrokerLedgerRow& b) { return a.date < b.date; });
    if (opening) rows.insert(rows.begin(), std::move(*opening));
    // Numbering comes last, once the opening line is in front, so that line is 1 when present and
    // the numbers have no gaps.
    for (size_t i = 0; i < rows.size(); ++i) rows[i].line_no = static_cast<int64_t>(i + 1);
    return rows;
}

Result<std::vector<BrokerLedgerRow>> parse_dhan_ledger_rows(std::string_view bytes) {
    auto report = parse_dhan_report(bytes);
    if (!report) return fail(std::move(report).error());
    return dhan_ledger_rows(*report);
}

// No exception of the JSON library leaves a reader: each is the reader's
// own readable failure.
Result<DhanReport> parse_dhan_report(std::string_view bytes) {
    return without_json_exceptions<DhanReport>("Dhan report",
                                               [&] { return read_dhan_report(bytes); });
}

// Both entry points, from raw bytes and from a parsed report, pass through here, so row reading
// has the same exception guard either way.
Result<std::vector<TradeBookRow>> dhan_tradebook_rows(const DhanReport& report) {
    return without_json_exceptions<std::vector<TradeBookRow>>(
        "Dhan trade book", [&] { return read_dhan_tradebook_rows(report); });
}

Result<std::vector<BrokerLedgerRow>> dhan_ledger_rows(const DhanReport& report) {
    return without_json_exceptions<std::vector<BrokerLedgerRow>>(
        "Dhan ledger", [&] { return read_dhan_ledger_rows(report); });
}

}  // namespace qm
