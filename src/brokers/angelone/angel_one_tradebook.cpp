/*
 * Turns the trade sheet's rows into trade book rows. The table's header fixes the column
 * positions; one loop then reads from below it to the sheet's end, checks quantity, side, price
 * and date in that order, sorts the row into a segment and builds the symbol to suit: from the
 * scrip text for cash, from a parsed contract otherwise. A row that cannot be read fails the whole
 * sheet. Counts of the fills seen so far are kept across rows to give repeated fills distinct
 * trade ids, so those ids depend on the row order.
 */
#include "brokers/angelone/angel_one_tradebook.h"

#include <fmt/format.h>

#include <array>
#include <unordered_map>

#include "brokers/angelone/angel_one_report.h"
#include "brokers/dhan/derivative_symbol.h"
#include "text/text.h"

namespace qm {

namespace {

// The columns the trade book needs, in the order their absence is reported.
enum Column {
    BuySell,
    BuyPrice,
    SellPrice,
    Quantity,
    SegmentCol,
    Exchange,
    OrderId,
    TradeId,
    DateCol
};
// Same order as Column, whose values index the positions found for these names, and in lower case
// to match the table's lower-cased header.
constexpr std::array<std::string_view, 9> COLUMN_NAMES = {"buy/sell", "buy price", "sell price",
                                                          "quantity", "segment",   "exchange",
                                                          "order id", "trade id",  "date"};

constexpr std::array<std::string_view, 7> CASH_SERIES_SUFFIXES = {"-EQ", "-BE", "-BZ", "-SM",
                                                                  "-ST", " EQ", " BE"};

bool contains(std::string_view text, std::string_view needle) {
    return text.find(needle) != std::string_view::npos;
}

// The order of the tests matters: "FUTCUR" also begins with FUT and "OPTFUT" with OPT, so currency
// and commodity must be ruled out before futures and options. Whatever matches none of them is
// cash. The exchange is compared as given and must arrive in upper case, while the other two texts
// are upper-cased here.
Segment trade_segment(std::string_view first_word, std::string_view segment,
                      std::string_view exchange) {
    const std::string w = to_upper_ascii(first_word);
    const std::string s = to_upper_ascii(segment);
    const std::string_view e = exchange;
    if (w.ends_with("CUR") || contains(s, "CURRENCY") || e.ends_with("CDS")) return Segment::Cds;
    if (w.ends_with("COM") || w == "OPTFUT" || contains(s, "COMMOD")) return Segment::Comm;
    if (e == "MCX" || e == "NCX" || e == "NCO" || e == "NCDEX") return Segment::Comm;
    if (w.starts_with("OPT") || w.starts_with("FUT") || contains(s, "FUTURE") ||
        contains(s, "OPTION") || contains(s, "DERIV")) {
        return Segment::Fno;
    }
    return Segment::Cash;
}

// Brackets go first, since a suffix is only recognised at the end: "ABC-EQ (ABC LTD)" becomes
// "ABC-EQ" and then "ABC". At most one suffix is removed.
std::string cash_symbol(std::string_view scrip) {
    std::string symbol = to_upper_ascii(strip_trailing_brackets(scrip));
    for (std::string_view suffix : CASH_SERIES_SUFFIXES) {
        if (symbol.ends_with(suffix)) {
            symbol.resize(symbol.size() - suffix.size());
            return std::string(trim(symbol));
        }
    }
    return symbol;
}

// Must accept the same words as the side branches in the row loop; the text has to be in upper
// case already.
bool is_side(std::string_view upper) {
    return upper == "B" || upper == "BUY" || upper == "S" || upper == "SELL";
}

}  // namespace

std::optional<AngelOneContract> parse_angel_one_contract(std::string_view text) {
    // The words are read by place: "ABC OPTSTK Jan 25 2024 150 CE" gives underlying ABC,
    // instrument OPTSTK, expiry 25 January 2024, strike 150 and suffix CE.
    const std::vector<std::string_view> words = split_words(text);
    if (words.size() < 5) return std::nullopt;
    const std::string expiry_text = fmt::format("{} {} {}", words[2], words[3], words[4]);
    auto expiry = parse_date(expiry_text, "%b %d %Y");
    if (!expiry) return std::nullopt;
    AngelOneContract contract;
    contract.underlying = to_upper_ascii(words[0]);
    contract.instrument = to_upper_ascii(words[1]);
    contract.expiry = *expiry;
    // Holds unless the seventh word names an option kind; "ABC FUTSTK Jan 25 2024" has only five
    // words and keeps FUT, with no strike set.
    contract.suffix = "FUT";
    if (words.size() >= 7) {
        const std::string kind = to_upper_ascii(words[6]);
        if (kind == "CE" || kind == "CALL" || kind == "PE" || kind == "PUT") {
            contract.suffix = (kind == "CE" || kind == "CALL") ? "CE" : "PE";
            contract.strike = parse_angel_one_number(words[5]);
            // An option without a readable strike is refused, as its symbol could not be told from
            // that of another strike.
            if (!contract.strike) return std::nullopt;
        }
    }
    return contract;
}

Result<std::vector<TradeBookRow>> parse_angel_one_tradebook(std::string_view bytes) {
    auto sheet = open_angel_one_sheet(bytes, ANGEL_ONE_TRADEBOOK_SHEET);
    if (!sheet) return fail(sheet.error());
    auto table = find_angel_one_table(sheet->rows, "Scrip/Contract");
    if (!table) return fail(table.error());
    auto columns = angel_one_columns(*table, COLUMN_NAMES);
    if (!columns) return fail(columns.error());
    const std::vector<size_t>& col = *columns;

    std::vector<TradeBookRow> rows;
    std::unordered_map<std::string, int64_t> seen_keys;
    // The table ends at its first row without a scrip, but fills may go on
    // below a blank row: every later row is read to the sheet's end, so no
    // fill is left behind without a word. Below the table's end only blank
    // rows, rows without a scrip and notes are passed over; a row that is
    // not a fill there (a second table, a summary) refuses the sheet.
    uint64_t table_end = 0;  // sheet row number of the row that ended the table
    // header_number counts from 1, so it is the 0-based index of the row after the header: with
    // the header in sheet row 5 the loop starts at r = 5, which is sheet row 6.
    for (size_t r = table->header_number; r < sheet->rows.size(); ++r) {
        const uint64_t n = r + 1;
        const auto& cells = sheet->rows[r];
        auto cell = [&](Column c) { return angel_one_cell(cells, col[c]); };

        const std::string scrip = angel_one_cell(cells, 0);
        if (scrip.empty()) {
            // Only the first such row is recorded; from then on a non-zero table_end turns on the
            // stricter side test below.
            if (table_end == 0) table_end = n;
            continue;
        }
        // Tested before the side, so that a note below the table's end does not refuse the sheet.
        if (to_upper_ascii(scrip).starts_with("NOTE:")) continue;
        if (table_end != 0 && !is_side(to_upper_ascii(cell(BuySell)))) {
            return fail(fmt::format(
                "row {}: the trades end at row {} but the sheet goes on with a row that is not a "
                "trade; nothing was imported",
                n, table_end));
        }

        const auto quantity = parse_angel_one_number(cell(Quantity));
        // A quantity beyond the 64-bit range is refused, never stored as 0.
        const auto whole_quantity = quantity
                                        ? quantity->round_dp(0, RoundingMode::HalfEven).to_i64()
                                        : std::optional<int64_t>();
        if (!whole_quantity) return fail(fmt::format("row {}: bad quantity", n));
        const std::string trade_id_cell = cell(TradeId);
        // Passed over before side, price and date are checked, so such a row may lack them. A zero
        // quantity with a trade id goes on as a normal row.
        if (quantity->is_zero() && trade_id_cell.empty()) continue;

        TradeBookRow row;
        const std::string side = to_upper_ascii(cell(BuySell));
        // Set in both accepted branches; the third returns, so the price lookup below does not
        // read it unset.
        Column price_column;
        if (side == "B" || side == "BUY") {
            row.side = 'B';
            price_column = BuyPrice;
        } else if (side == "S" || side == "SELL") {
            row.side = 'S';
            price_column = SellPrice;
        } else {
            return fail(fmt::format("row {}: unknown side '{}'", n, side));
        }

        const auto price = parse_angel_one_number(cell(price_column));
        if (!price) return fail(fmt::format("row {}: bad price", n));
        // The trade id and the repeat key are built from this rounded price, so a change to the
        // rounding changes ids. Ties go to the even digit: 10.00005 becomes 10.
        row.price = price->round_dp(4, RoundingMode::HalfEven).normalized();

        const std::string date_text = cell(DateCol);
        const auto trade_date = parse_xlsx_date_cell(date_text);
        if (!trade_date) return fail(fmt::format("row {}: bad date '{}'", n, date_text));
        row.trade_date = *trade_date;

        // Upper-cased before trade_segment is called, which does not do it for the exchange.
        row.exchange = to_upper_ascii(cell(Exchange));
        const std::string description = strip_trailing_brackets(scrip);
        // The words are views into description, which must therefore stay alive and unchanged
        // while they are used.
        const std::vector<std::string_view> words = split_words(description);
        // A scrip that is all brackets, such as "(X)", leaves no words, hence the test before
        // words[0].
        row.segment = trade_segment(words.empty() ? std::string_view() : words[0], cell(SegmentCol),
                                    row.exchange);

        if (row.segment == Segment::Cash) {
            row.symbol = cash_symbol(scrip);
        } else {
            const auto contract = parse_angel_one_contract(description);
            if (!contract) {
                return fail(fmt::format("row {}: could not read the contract '{}'", n, scrip));
            }
            // Currency and commodity contracts count as monthly whatever their instrument; in the
            // remaining segment only OPTSTK and FUTSTK do, so an OPTIDX row passes false.
            const bool monthly = row.segment == Segment::Cds || row.segment == Segment::Comm ||
                                 contract->instrument == "OPTSTK" ||
                                 contract->instrument == "FUTSTK";
            row.symbol = build_derivative_symbol(contract->underlying, contract->expiry,
                                                 contract->strike, contract->suffix, monthly);
            row.expiry = contract->expiry;
        }

        row.order_id = cell(OrderId);
        row.qty = *whole_quantity;
        const std::string price_text = row.price.to_string();
        // Without an id of its own a fill gets one from its data: order O1, side B, quantity 10
        // and price 100.5 give "O1-B-10-100.5".
        row.trade_id = trade_id_cell.empty()
                           ? fmt::format("{}-{}-{}-{}", row.order_id, row.side, row.qty, price_text)
                           : trade_id_cell;

        // The same fill listed twice keeps both rows apart in the book.
        const std::string key =
            fmt::format("{}|{}|{}|{}|{}|{}", row.trade_id, iso_date(row.trade_date), row.symbol,
                        row.side, row.qty, price_text);
        // A new key starts at 0, so the first fill counts 1 and keeps its id T1; the next ones
        // become "T1|2" and "T1|3". The key was built from the id before this suffix, so later
        // repeats still match it.
        const int64_t count = ++seen_keys[key];
        if (count > 1) row.trade_id = fmt::format("{}|{}", row.trade_id, count);

        rows.push_back(std::move(row));
    }
    return rows;
}

}  // namespace qm
