// Sections:
//   1. Glued times and the trade-line record of each line
//   2. "Symbol :" lines: ISINs and security names
//   3. Building the trades: derivative and equity securities
#include "brokers/fyers/fyers_trade_lines.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <map>
#include <utility>

#include "brokers/fyers/fyers_obligation.h"
#include "brokers/fyers/fyers_words.h"
#include "money/money.h"
#include "text/text.h"

namespace qm {

namespace {

using Words = std::vector<std::string_view>;

constexpr std::string_view SYMBOL_LINE = "Symbol :";

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The line starts with a time: 7 or 8 bytes with ':' at offsets 2 and 5
// ("10:15:32", or one cut short at a column edge).
bool starts_with_time(std::string_view w0) {
    // Only the colons and the first digit are tested, so a time cut to 10:15:3 passes as well as
    // 10:15:32. An order number glued to a time is too long and is left to cut_glued_time.
    return (w0.size() == 7 || w0.size() == 8) && w0[2] == ':' && w0[5] == ':' && is_digit(w0[0]);
}

// B and S are excluded because they are side words; cutting one off as a remark would shift the
// count back to the side in trade_line_record.
bool is_remark_letter(std::string_view w) {
    return w.size() == 1 && w[0] >= 'A' && w[0] <= 'Z' && w != "B" && w != "S";
}

// Compares the value with its own truncation: 75.5 becomes 75 and fails, while 75 stays as it is
// and passes.
bool is_whole(const Decimal& d) { return d.round_dp(0, RoundingMode::TowardZero) == d; }

bool is_contract_word(std::string_view w) {
    return w.size() > 2 && (w.starts_with("OPT") || w.starts_with("FUT"));
}

// INT64_MIN has no positive counterpart in 64 bits and negating it would overflow, so it becomes
// INT64_MAX, one paisa short.
Paise abs_paise(Paise v) { return v == INT64_MIN ? INT64_MAX : (v < 0 ? -v : v); }

// The side index and numbers of a trade line, or none.
std::optional<std::pair<size_t, Words>> trade_line_record(const Words& w) {
    const size_t n = w.size();
    if (n < 6) return std::nullopt;
    const std::string cut = cut_glued_time(w[0]);
    // Ten or more leading digits count as an order number by themselves. A shorter number is
    // accepted only if a complete hh:mm:ss word stands somewhere on the line, which keeps ordinary
    // numeric rows out.
    bool starts = starts_with_time(w[0]) || cut.size() > 9;
    if (!starts && !cut.empty()) {
        for (std::string_view word : w) {
            if (is_fyers_time_word(word)) {
                starts = true;
                break;
            }
        }
    }
    if (!starts) return std::nullopt;

    const size_t y = is_remark_letter(w.back()) ? n - 1 : n;
    // The side is located by counting back from the end, since the security before it varies in
    // length. With y = 10, m = 4 looks for the side at index 5 and numbers at 6 to 9. If the line
    // has five numbers, index 5 holds a number, that pass fails, and m = 5 finds the side at 4.
    for (size_t m : {size_t{4}, size_t{5}}) {
        // Leaves at least one word before the side, so the unsigned subtraction below cannot wrap
        // and side is at least 1.
        if (y < m + 2) continue;
        const size_t side = y - m - 1;
        if (!parse_trade_side(w[side])) continue;
        bool numbers = true;
        for (size_t j = side + 1; j < y && numbers; ++j) numbers = parse_amount(w[j]).has_value();
        // The dereference relies on the loop above having parsed every word after the side, so the
        // order of the two tests matters.
        if (!numbers || !is_whole(*parse_amount(w[side + 1]))) continue;
        return std::pair{side, Words(w.begin() + static_cast<std::ptrdiff_t>(side + 1),
                                     w.begin() + static_cast<std::ptrdiff_t>(y))};
    }
    return std::nullopt;
}

}  // namespace

// ---------------------------------------------------------------------------
// 1. Glued times and the trade-line record of each line
// ---------------------------------------------------------------------------

std::string cut_glued_time(std::string_view word) {
    size_t i = 0;
    while (i < word.size() && is_digit(word[i])) ++i;
    if (i == word.size()) return std::string(word);
    // For 123456710:15:32 the colon is at index 9 and the result is 1234567; for a bare 10:15:32
    // it is at index 2 and the result is empty.
    if (word[i] != ':' || i < 2) return {};
    return std::string(word.substr(0, i - 2));
}

FyersTradeLineScan::FyersTradeLineScan(std::string_view layout_text) {
    for (std::string_view text : trimmed_lines(layout_text)) {
        Line line;
        line.text = text;
        line.words = split_words(text);
        // The side index and the numbers are set together, so is_trade_line guarantees four or
        // five words that parse as amounts. parse_fyers_trade_lines depends on this when it
        // indexes and dereferences them unchecked.
        if (auto record = trade_line_record(line.words)) {
            line.side_index = record->first;
            line.numbers = std::move(record->second);
        }
        lines_.push_back(std::move(line));
    }
}

bool FyersTradeLineScan::is_trade_continuation_line(size_t i) const {
    if (is_trade_line(i)) return false;
    const std::string_view first = lines_[i].words.front();  // lines are never empty
    static constexpr std::array<std::string_view, 5> STOP = {"NET", "Sub", "Total", "Symbol",
                                                             "Description"};
    // The whole first word must match, so a security name that merely begins with the letters of a
    // stop word can still be a continuation.
    for (std::string_view s : STOP)
        if (first == s) return false;
    return !parse_fyers_segment_code(first).has_value();
}

// ---------------------------------------------------------------------------
// 2. "Symbol :" lines: ISINs and security names
// ---------------------------------------------------------------------------

namespace {

struct SymbolLines {
    std::map<std::string, std::string, std::less<>> isin_by_symbol;
    std::vector<std::pair<std::string, std::string>> names;  // (name, symbol)
};

// Runs over the whole text before any trade is built, so a trade can use a "Symbol :" line that
// stands below it.
SymbolLines read_symbol_lines(const FyersTradeLineScan& scan) {
    SymbolLines out;
    for (size_t i = 0; i < scan.size(); ++i) {
        const std::string_view text = scan.text(i);
        if (!text.starts_with(SYMBOL_LINE)) continue;
        const std::string_view rest = text.substr(SYMBOL_LINE.size());
        const Words words = split_words(rest);
        std::string_view key = words.empty() ? std::string_view() : words.front();
        // The series suffix is dropped so that the key has the bare form looked up by fill_equity:
        // ABC-EQ is stored as ABC.
        if (key.ends_with("-EQ")) key.remove_suffix(3);
        for (std::string_view w : words) {
            if (w.size() == 12 && w.starts_with("IN")) {
                // The first matching word of the line is taken, and a later line for the same
                // symbol replaces the ISIN of an earlier one.
                out.isin_by_symbol.insert_or_assign(std::string(key), std::string(w));
                break;
            }
        }
        const size_t net = rest.find(" Net ");
        if (net == std::string_view::npos) continue;
        const Words after = split_words(rest.substr(net + 5));
        // A name is recorded only when text follows "Net". For " Net ABC LIMITED 10 250.00" the
        // words up to the first amount give "ABC LIMITED"; if an amount follows directly, there is
        // no name to store.
        if (after.empty() || parse_amount(after.front())) continue;
        size_t end = 1;
        while (end < after.size() && !parse_amount(after[end])) ++end;
        out.names.emplace_back(join_words(std::span(after).first(end)), std::string(key));
    }
    return out;
}

// ---------------------------------------------------------------------------
// 3. Building the trades: derivative and equity securities
// ---------------------------------------------------------------------------

// Symbol, exchange and segment of a derivative whose words begin at the
// instrument word (OPTIDX, FUTSTK, FUTCUR ...).
void fill_derivative(std::span<const std::string_view> rest, std::optional<Segment> current,
                     ContractNoteTrade& t) {
    // Without a date word, d stays on the last word, which then takes the place of the expiry in
    // the symbol and leaves nothing to search for a strike.
    size_t d = rest.size() - 1;
    for (size_t j = 0; j < rest.size(); ++j) {
        if (is_fyers_date_word(rest[j])) {
            d = j;
            break;
        }
    }
    Words symbol = {rest[0]};
    // The underlying is the first word between instrument and expiry that is not all digits, so a
    // stray number there is passed over.
    if (d >= 2) {
        for (size_t j = 1; j < d; ++j) {
            if (!is_ascii_digits(rest[j])) {
                symbol.push_back(rest[j]);
                break;
            }
        }
    }
    // A contract of one word has nothing more to add.
    if (d >= 1) symbol.push_back(rest[d]);
    if (rest[0].starts_with("OPT")) {
        const auto after = rest.subspan(d + 1);
        std::optional<std::string_view> strike;
        std::optional<std::string_view> first_amount;
        for (std::string_view w : after) {
            if (!parse_amount(w)) continue;
            if (!first_amount) first_amount = w;
            // A bare one- or two-digit number is skipped as a strike while a better candidate may
            // follow. In "OPTIDX NIFTY 27JUN2024 50 23500 CE" the 50 is only remembered and 23500
            // is taken; if 50 were the only amount, it would be used after all.
            if (!is_ascii_digits(w) || w.size() >= 3) {
                strike = w;
                break;
            }
        }
        if (!strike) strike = first_amount;
        if (strike) symbol.push_back(*strike);
        for (std::string_view w : after) {
            if (w == "CE" || w == "PE") {
                symbol.push_back(w);
                break;
            }
        }
    }
    t.symbol = join_words(symbol);
    t.exchange = "NSE";
    t.segment = current && *current != Segment::Cash ? *current : Segment::Fno;
    // Comes last because a currency instrument is CDS whatever heading the trade stands under.
    if (rest[0].ends_with("CUR")) t.segment = Segment::Cds;
}

// Symbol, exchange and ISIN of an equity trade: "(RELIANCE NSE)" in the
// text, else a security name of the "Symbol :" lines found in it.
void fill_equity(const Words& all, const SymbolLines& symbols, ContractNoteTrade& t) {
    // The joined text lets a bracket be found even when it opens on one line and closes on the
    // next.
    const std::string text = join_words(all);
    t.exchange = "NSE";
    const size_t open = text.find('(');
    const size_t close = open == std::string::npos ? open : text.find(')', open + 1);
    if (close != std::string::npos) {
        const Words inner = split_words(std::string_view(text).substr(open + 1, close - open - 1));
        if (!inner.empty()) t.symbol = std::string(inner[0]);
        if (inner.size() >= 2) t.exchange = std::string(inner[1]);
    }
    if (t.symbol.empty()) {
        // Names are tried in line order and the first one contained in the text wins. This runs
        // only when the brackets gave no symbol.
        for (const auto& [name, key] : symbols.names) {
            if (text.find(name) != std::string::npos) {
                t.symbol = key;
                break;
            }
        }
    }
    if (auto it = symbols.isin_by_symbol.find(t.symbol); it != symbols.isin_by_symbol.end())
        t.isin = it->second;
    t.segment = Segment::Cash;
}

}  // namespace

std::vector<ContractNoteTrade> parse_fyers_trade_lines(std::string_view layout_text,
                                                       std::vector<std::string>& warnings) {
    const FyersTradeLineScan scan(layout_text);
    const SymbolLines symbols = read_symbol_lines(scan);
    std::vector<ContractNoteTrade> trades;
    std::optional<Segment> current;
    // Index of the line last taken as the tail of a trade. It keeps the same line from also being
    // used as the head of the following trade.
    std::optional<size_t> consumed;

    for (size_t i = 0; i < scan.size(); ++i) {
        const Words& w = scan.words(i);
        if (!scan.is_trade_line(i)) {
            // A heading stays in force for the trade lines below it until another heading replaces
            // it; other lines leave it unchanged.
            if (auto seg = parse_fyers_segment_code(w.front())) current = seg;
            continue;
        }
        const size_t s = *scan.side_index(i);
        const Words& numbers = scan.numbers(i);

        std::optional<size_t> t;
        // Searching backwards finds the time nearest the side, so where an order time and a trade
        // time both stand on the line, the trade time is used and the description starts after it.
        for (size_t j = s; j-- > 0;) {
            if (w[j].find(':') != std::string_view::npos) {
                t = j;
                break;
            }
        }
        size_t desc_from = s;
        if (t) {
            desc_from = *t + 1;
        } else {
            // With no time on the line, the description starts at the first word after the order
            // number that is not all digits. If there is none, desc_from stays at the side and the
            // text must come from the neighbouring lines.
            for (size_t j = 1; j < s; ++j) {
                if (!is_ascii_digits(w[j])) {
                    desc_from = j;
                    break;
                }
            }
        }

        const Words* previous = nullptr;
        if (i > 0 && consumed != i - 1 && scan.is_trade_continuation_line(i - 1))
            previous = &scan.words(i - 1);
        const Words* next = nullptr;
        if (i + 1 < scan.size() && scan.is_trade_continuation_line(i + 1)) {
            const Words& nw = scan.words(i + 1);
            // A line opening with a bracket or a contract word starts the
            // next trade's security instead.
            std::optional<std::string_view> lead = nw[0];
            // A leading number may be the next trade's order number, so the word after it decides.
            // A line holding nothing but that number has no lead and is left for the next trade.
            if (is_ascii_digits(nw[0])) lead = nw.size() > 1 ? std::optional(nw[1]) : std::nullopt;
            if (!lead || !(lead->starts_with("(") || is_contract_word(*lead))) {
                next = &nw;
                // Set even if this trade is later dropped for want of a symbol, so its tail does
                // not leak into the next one.
                consumed = i + 1;
            }
        }

        Words all;
        if (previous) all.insert(all.end(), previous->begin(), previous->end());
        all.insert(all.end(), w.begin() + static_cast<std::ptrdiff_t>(desc_from),
                   w.begin() + static_cast<std::ptrdiff_t>(s));
        if (next) all.insert(all.end(), next->begin(), next->end());

        ContractNoteTrade trade;
        // The contract may begin on any of the joined lines; words before it, such as a wrapped
        // order number, are not passed on.
        const auto contract = std::find_if(all.begin(), all.end(), is_contract_word);
        if (contract != all.end()) {
            fill_derivative(std::span(contract, all.end()), current, trade);
        } else {
            fill_equity(all, symbols, trade);
        }
        if (trade.symbol.empty()) {
            warnings.push_back(
                fmt::format("could not read the security on trade line: {}", scan.text(i)));
            continue;
        }

        trade.side = *parse_trade_side(w[s]);
        trade.qty = parse_amount(numbers[0])->abs().to_i64().value_or(0);
        trade.rate = *parse_amount(numbers[2]);
        // The printed sign is discarded and the side decides: a net of 1250.00 is stored as
        // -125000 paise for a buy and 125000 for a sale.
        const Paise net = abs_paise(to_paise(*parse_amount(numbers.back())));
        trade.net_total = trade.side == 'B' ? -net : net;
        if (t) {
            for (size_t j = 1; j <= *t; ++j) {
                // Starts at 1 because word 0 holds the order number or time. A glued
                // 123456710:15:33 yields 1234567, while a bare time yields an empty text and is
                // passed over.
                std::string cut = cut_glued_time(w[j]);
                if (cut.size() >= 5) {
                    trade.trade_no = std::move(cut);
                    break;
                }
            }
            const std::string_view time = w[*t];
            // The last eight bytes drop a trade number glued in front of the time.
            trade.trade_time = std::string(time.size() > 8 ? time.substr(time.size() - 8) : time);
        }
        if (starts_with_time(w[0])) {
            // A line that opens with its time has no order number of its own; it is taken from the
            // line above if that line starts with digits, else left empty.
            if (previous && is_ascii_digits(previous->front()))
                trade.order_no = std::string(previous->front());
        } else {
            trade.order_no = cut_glued_time(w[0]);
        }
        trades.push_back(std::move(trade));
    }
    return trades;
}

}  // namespace qm
