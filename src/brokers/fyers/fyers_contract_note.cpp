// Sections:
//   1. The plain-text scan: header fields, table rows, words
//   2. Trade lines of the plain text: derivative and commodity lines
//   3. The trade annexure
//   4. Completing the note: layout trades, client code, number, charges
#include "brokers/fyers/fyers_contract_note.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "brokers/fyers/fyers_obligation.h"
#include "brokers/fyers/fyers_trade_lines.h"
#include "brokers/zerodha/obligation.h"
#include "dates/date.h"
#include "import/file_name.h"
#include "money/money.h"
#include "text/text.h"

namespace qm {

namespace {

using Words = std::vector<std::string_view>;
using IsinMap = std::map<std::string, std::string, std::less<>>;

constexpr std::string_view NOTE_NO_LABEL = "CONTRACT NOTE NO";
constexpr std::string_view TRADE_DATE_LABEL = "Trade Date :";
constexpr std::string_view ANNEXURE_HEADING = "Trade Annexure";
constexpr std::string_view MCX_CODE = "MCX";
// Derivative contracts in the annexure are read from their own lines.
constexpr std::array<std::string_view, 8> DERIVATIVE_WORDS = {
    "OPTIDX", "OPTSTK", "FUTIDX", "FUTSTK", "OPTCUR", "FUTCUR", "OPTFUT", "FUTCOM"};

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_capital(char c) { return c >= 'A' && c <= 'Z'; }

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

Paise abs_paise(Paise v) { return v == INT64_MIN ? INT64_MAX : (v < 0 ? -v : v); }

// No-break spaces become blanks and minus signs hyphens, so that words and
// amounts read as in any other line.
std::string normalise_plain_text(std::string_view text) {
    return replace_all(replace_all(text, "\u00A0", " "), "\u2212", "-");
}

std::optional<Date> parse_date_word(std::string_view word) {
    if (!is_fyers_date_word(word)) return std::nullopt;
    return *parse_date(word, "%d%b%Y");
}

std::optional<int64_t> digits_to_i64(std::string_view digits) {
    int64_t v = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return v;
}

// ---------------------------------------------------------------------------
// 2. Trade lines of the plain text: derivative and commodity lines
// ---------------------------------------------------------------------------

// OPTIDX NIFTY 27JUN2024 CE 23000-NSE B 50 120.50 6025.00: the contract
// words up to the one carrying the exchange, then side, quantity, price and,
// last, the net.
std::optional<ContractNoteTrade> read_derivative_line(const Words& w) {
    const size_t n = w.size();
    std::optional<size_t> found;
    for (size_t i = 0; i < n && !found; ++i) {
        const std::string_view word = w[i];
        const bool exchange_suffix =
            word.ends_with("-NSE") || word.ends_with("-BSE") || word.ends_with("-MCX");
        const bool bare_dash = word.ends_with('-') && i + 1 < n && parse_trade_side(w[i + 1]);
        if (exchange_suffix || bare_dash) found = i;
    }
    if (!found) return std::nullopt;
    const size_t k = *found;
    if (k + 3 >= n) return std::nullopt;
    const std::optional<char> side = parse_trade_side(w[k + 1]);
    const std::optional<Decimal> quantity = parse_amount(w[k + 2]);
    const std::optional<Decimal> price = parse_amount(w[k + 3]);
    const std::optional<Decimal> net = parse_amount(w.back());
    if (!side || !quantity || !price || !net) return std::nullopt;
    const std::optional<int64_t> qty = quantity->abs().to_i64();
    if (!qty) return std::nullopt;

    const size_t dash = w[k].rfind('-');
    ContractNoteTrade t;
    t.exchange = std::string(w[k].substr(dash + 1));
    if (t.exchange.empty()) t.exchange = "NSE";
    Words symbol(w.begin(), w.begin() + static_cast<std::ptrdiff_t>(k));
    // A word that is only the bare dash adds nothing to the contract name.
    if (dash > 0) symbol.push_back(w[k].substr(0, dash));
    t.symbol = join_words(symbol);
    t.segment = t.exchange == "MCX" ? Segment::Comm : Segment::Fno;
    if (k >= 2) t.expiry = parse_date_word(w[2]);
    t.qty = *qty;
    const Paise printed = to_paise(*net);
    t.net_total = *side == 'B' && printed > 0 ? -printed : printed;
    t.rate = *price;
    t.side = *side;
    return t;
}

// GOLD 05JUL2024 ... B 1 72000.00 ... 72000.00: a commodity contract, its
// expiry, the side among the next four words, then quantity and price.
std::optional<ContractNoteTrade> read_commodity_line(const Words& w) {
    const std::optional<Date> expiry = parse_date_word(w[1]);
    if (!expiry) return std::nullopt;
    std::optional<size_t> side_at;
    for (size_t i = 2; i <= 5 && i < w.size() && !side_at; ++i) {
        if (w[i] == "BF" || w[i] == "CF") return std::nullopt;
        if (w[i] == "B" || w[i] == "S") side_at = i;
    }
    if (!side_at) return std::nullopt;
    const size_t j = *side_at;
    std::vector<Decimal> numbers;
    for (size_t i = j + 1; i < w.size(); ++i)
        if (auto a = parse_amount(w[i])) numbers.push_back(*a);
    if (numbers.size() < 2) return std::nullopt;
    const std::optional<int64_t> qty0 = numbers[0].abs().to_i64();
    if (!qty0) return std::nullopt;
    const Decimal& price = numbers[1];
    const std::optional<Decimal> product = numbers[0].abs().checked_mul(price);
    if (!product) return std::nullopt;

    const Paise value = to_paise(*product);
    const std::optional<Decimal> last_word = parse_amount(w.back());
    const Paise last = last_word ? to_paise(*last_word) : 0;
    const Int128 off = static_cast<Int128>(abs_paise(last)) - static_cast<Int128>(value);
    const Paise net = (off < 0 ? -off : off) <= 100 ? last : value;

    ContractNoteTrade t;
    const Paise price_paise = to_paise(price);
    if (price_paise != 0) {
        // |net| / price, rounded half away from zero.
        const Int128 num = abs_paise(net);
        const Int128 den = price_paise < 0 ? -static_cast<Int128>(price_paise) : price_paise;
        Int128 q = (2 * num + den) / (2 * den);
        if (price_paise < 0) q = -q;
        t.qty = q > INT64_MAX ? INT64_MAX : q < INT64_MIN ? INT64_MIN : static_cast<int64_t>(q);
    } else {
        t.qty = *qty0;
    }
    t.symbol = join_words(std::span(w).first(j));
    t.exchange = "MCX";
    t.segment = Segment::Comm;
    t.expiry = expiry;
    t.rate = price;
    t.side = w[j][0];
    t.net_total = t.side == 'B' ? -abs_paise(net) : abs_paise(net);
    return t;
}

// ---------------------------------------------------------------------------
// 1. The plain-text scan: header fields, table rows, words
// ---------------------------------------------------------------------------

struct PlainScan {
    std::string cn_no;
    std::optional<Date> trade_date;
    std::string client_code;
    std::vector<std::string> codes;
    std::vector<ObligationRow> rows;
    IsinMap isin_by_symbol;
    std::vector<ContractNoteTrade> trades;
    std::optional<size_t> annexure_start;

    void read_line(const std::vector<std::string_view>& lines, size_t i);
};

void PlainScan::read_line(const std::vector<std::string_view>& lines, size_t i) {
    const std::string_view line = lines[i];

    if (cn_no.empty() && contains(line, NOTE_NO_LABEL)) {
        for (char c : line)
            if (is_digit(c)) cn_no.push_back(c);
        if (cn_no.empty() && i + 1 < lines.size() && is_ascii_digits(lines[i + 1]))
            cn_no = std::string(lines[i + 1]);
    }

    if (!trade_date) {
        if (const size_t at = line.find(TRADE_DATE_LABEL); at != std::string_view::npos) {
            const Words after = split_words(line.substr(at + TRADE_DATE_LABEL.size()));
            if (!after.empty()) {
                if (auto d = parse_date(after.front(), "%d/%m/%Y")) trade_date = *d;
            }
        }
    }

    if (client_code.empty() && looks_like_fyers_client_code(line)) client_code = std::string(line);

    if (codes.empty() && contains(line, "Description") && contains(line, "Total")) {
        if (contains(line, MCX_CODE) && !contains(line, "NCL")) {
            codes = {std::string(MCX_CODE)};
        } else {
            codes = parse_fyers_column_codes(line);
        }
    }

    if (const std::optional<ChargeHead> head = classify_obligation_label(line)) {
        std::vector<Paise> amounts = parse_obligation_amounts(line);
        if (!amounts.empty()) rows.push_back({*head, std::move(amounts)});
    }

    const Words words = split_words(line);
    if (words.size() >= 3) {
        if (is_fyers_isin_word(words[0]))
            isin_by_symbol.insert_or_assign(std::string(words[1]), std::string(words[0]));
        const bool contract = words[0].starts_with("OPT") || words[0].starts_with("FUT");
        std::optional<ContractNoteTrade> trade;
        if (contract && words.size() >= 7) {
            trade = read_derivative_line(words);
        } else if (!contract && words.size() >= 6) {
            trade = read_commodity_line(words);
        }
        if (trade) trades.push_back(std::move(*trade));
    }

    if (!annexure_start && line.starts_with(ANNEXURE_HEADING)) annexure_start = i;
}

// ---------------------------------------------------------------------------
// 3. The trade annexure
// ---------------------------------------------------------------------------

// The annexure's lines as one text, with a blank put before every time
// glued to the word in front of it (RELIANCE-EQ09:15:02); a time after a
// digit or a colon is part of a longer number and stays.
std::string annexure_text(const std::vector<std::string_view>& lines, size_t start) {
    std::string joined;
    for (size_t i = start; i < lines.size(); ++i) {
        if (i > start) joined.push_back(' ');
        joined.append(lines[i]);
    }
    std::string out;
    out.reserve(joined.size() + joined.size() / 16);
    for (size_t p = 0; p < joined.size(); ++p) {
        if (p >= 1 && p + 8 <= joined.size()) {
            const char before = joined[p - 1];
            if (before != ' ' && before != ':' && !is_digit(before) &&
                is_fyers_time_word(std::string_view(joined).substr(p, 8)))
                out.push_back(' ');
        }
        out.push_back(joined[p]);
    }
    return out;
}

bool is_record_start(const Words& w, size_t k) {
    return is_fyers_time_word(w[k]) && is_ascii_digits(w[k + 1]) && is_fyers_time_word(w[k + 2]) &&
           parse_trade_side(w[k + 3]) && is_ascii_digits(w[k + 4]);
}

// The longest symbol of the ISIN lines that the description begins with
// (followed by "-") or equals; else the description up to its first "-".
std::string annexure_symbol(std::string_view description, const IsinMap& isins) {
    if (isins.contains(description)) return std::string(description);
    for (size_t dash = description.rfind('-'); dash != std::string_view::npos && dash > 0;
         dash = description.rfind('-', dash - 1)) {
        if (isins.contains(description.substr(0, dash)))
            return std::string(description.substr(0, dash));
    }
    return std::string(trim(description.substr(0, description.find('-'))));
}

// The cash trades of the annexure. Each record is
//   [order no] description time trade-no time side qty price - net [remark]
// and derivative records are left to their own lines.
std::vector<ContractNoteTrade> read_annexure(const std::vector<std::string_view>& lines,
                                             size_t start, const IsinMap& isins,
                                             std::vector<std::string>& warnings) {
    std::vector<ContractNoteTrade> trades;
    const std::string text = annexure_text(lines, start);
    const Words w = split_words(text);
    const size_t n = w.size();
    if (n < 9) return trades;
    // A record reads the eight words from its first time on; one ending the
    // text (nothing after its net) is still a record.
    constexpr size_t RECORD_WORDS = 8;
    size_t s = 0;
    while (s + RECORD_WORDS <= n) {
        std::optional<size_t> found;
        for (size_t k = s; k + RECORD_WORDS <= n && !found; ++k)
            if (is_record_start(w, k)) found = k;
        if (!found) break;
        const size_t k = *found;

        size_t desc_from = s;
        std::string order_no;
        for (size_t j = k; j-- > s;) {
            if (is_ascii_digits(w[j]) && w[j].size() > 5) {
                order_no = std::string(w[j]);
                desc_from = j + 1;
                break;
            }
        }
        const std::span<const std::string_view> desc_words =
            std::span(w).subspan(desc_from, k - desc_from);
        const std::string description = join_words(desc_words);

        ContractNoteTrade t;
        t.order_no = std::move(order_no);
        t.trade_no = std::string(w[k + 1]);
        t.trade_time = std::string(w[k + 2]);
        t.side = *parse_trade_side(w[k + 3]);
        t.qty = digits_to_i64(w[k + 4]).value_or(0);
        t.rate = parse_amount(w[k + 5]).value_or(Decimal());
        const std::optional<Decimal> net = parse_amount(w[k + 7]);
        const Paise amount = net ? abs_paise(to_paise(*net)) : 0;

        const bool remark = k + 8 < n && w[k + 8].size() == 1 && is_capital(w[k + 8][0]);
        s = remark ? k + 9 : k + 8;

        const bool derivative =
            std::any_of(DERIVATIVE_WORDS.begin(), DERIVATIVE_WORDS.end(),
                        [&](std::string_view d) { return contains(description, d); }) ||
            std::any_of(desc_words.begin(), desc_words.end(), is_fyers_date_word);
        if (derivative || t.qty <= 0) continue;

        t.symbol = annexure_symbol(description, isins);
        if (t.symbol.empty()) {
            // Nothing before the record names its security: the trade cannot
            // be booked, but the user hears of it.
            const std::span<const std::string_view> record =
                std::span(w).subspan(k, std::min(n, k + 8) - k);
            warnings.push_back(
                fmt::format("could not read the security on trade line: {}", join_words(record)));
            continue;
        }
        if (auto it = isins.find(t.symbol); it != isins.end()) t.isin = it->second;
        t.segment = Segment::Cash;
        t.net_total = t.side == 'B' ? -amount : amount;
        trades.push_back(std::move(t));
    }
    return trades;
}

// ---------------------------------------------------------------------------
// 4. Completing the note: layout trades, client code, number, charges
// ---------------------------------------------------------------------------

// The obligation table of the layout text: its header codes and the rows
// after the header, each distinct line once. Empty codes when no header.
std::pair<std::vector<std::string>, std::vector<ObligationRow>> layout_table(
    std::string_view layout_text) {
    std::vector<std::string> codes;
    std::vector<ObligationRow> rows;
    std::set<std::string_view> taken;
    for (std::string_view line : trimmed_lines(layout_text)) {
        if (codes.empty()) {
            if (line.starts_with("Description") && line.ends_with("Total"))
                codes = parse_fyers_column_codes(line);
            continue;
        }
        if (taken.contains(line)) continue;
        const std::optional<ChargeHead> head = classify_obligation_label(line);
        if (!head) continue;
        std::vector<Paise> amounts = parse_obligation_amounts(line);
        if (amounts.empty()) continue;
        taken.insert(line);
        rows.push_back({*head, std::move(amounts)});
    }
    return {std::move(codes), std::move(rows)};
}

std::vector<ObligationRow> without_repeats(const std::vector<ObligationRow>& rows) {
    std::vector<ObligationRow> out;
    std::set<std::pair<ChargeHead, std::vector<Paise>>> seen;
    for (const ObligationRow& row : rows)
        if (seen.insert({row.head, row.amounts}).second) out.push_back(row);
    return out;
}

}  // namespace

bool looks_like_fyers_client_code(std::string_view text) {
    return text.size() >= 5 && text.size() <= 10 && is_capital(text[0]) && is_capital(text[1]) &&
           is_ascii_digits(text.substr(2));
}

bool has_fyers_derivative_line(std::string_view text) {
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = trim_start(text.substr(start, end - start));
        for (std::string_view p : {"NSE-OPT", "BSE-OPT", "NSE-FUT", "BSE-FUT"})
            if (line.starts_with(p)) return true;
        start = end + 1;
    }
    return false;
}

Result<ParsedContractNote> parse_fyers_contract_note(std::string_view plain_text,
                                                     std::optional<std::string_view> layout_text,
                                                     std::string_view file_name) {
    const std::string plain = normalise_plain_text(plain_text);
    const std::vector<std::string_view> lines = trimmed_lines(plain);
    PlainScan scan;
    for (size_t i = 0; i < lines.size(); ++i) scan.read_line(lines, i);

    ParsedContractNote note;
    note.trades = std::move(scan.trades);
    if (scan.annexure_start) {
        std::vector<ContractNoteTrade> annexure =
            read_annexure(lines, *scan.annexure_start, scan.isin_by_symbol, note.warnings);
        note.trades.insert(note.trades.end(), std::make_move_iterator(annexure.begin()),
                           std::make_move_iterator(annexure.end()));
    }

    if (layout_text) {
        if (scan.annexure_start) {
            if (has_fyers_derivative_line(plain)) {
                // Only the derivatives are taken here: the cash trades come
                // from the annexure, and so do the warnings about them (a
                // security the layout lines do not name is always a cash one).
                std::vector<std::string> cash_line_warnings;
                for (ContractNoteTrade& t :
                     parse_fyers_trade_lines(*layout_text, cash_line_warnings))
                    if (t.segment != Segment::Cash) note.trades.push_back(std::move(t));
            }
        } else if (note.trades.empty()) {
            note.trades = parse_fyers_trade_lines(*layout_text, note.warnings);
        }
    }

    // Downloads are named in many ways (CN_AB1234_APR.pdf,
    // contract_note_19122024.pdf): only a piece of the name that reads as a
    // Fyers client code names the client, never a date or the extension.
    note.client_code = scan.client_code.empty()
                           ? client_code_from_file_name(file_name, looks_like_fyers_client_code)
                                 .value_or(std::string())
                           : scan.client_code;

    if (!scan.trade_date) return fail(fmt::format("{}: trade date not found", file_name));
    if (scan.cn_no.empty())
        return fail(fmt::format("{}: contract note number not found", file_name));
    note.trade_date = *scan.trade_date;
    note.cn_no = std::move(scan.cn_no);
    if (std::all_of(note.cn_no.begin(), note.cn_no.end(), [](char c) { return c == '0'; }))
        note.cn_no = fmt::format("0-{}", format_date(note.trade_date, "%Y%m%d"));

    bool from_layout = false;
    if (!scan.annexure_start && layout_text) {
        auto [codes, rows] = layout_table(*layout_text);
        if (!codes.empty() && !rows.empty()) {
            note.charges = parse_fyers_obligation_table(
                codes, rows, note.trades, ObligationLayoutKind::LayoutText, note.warnings);
            from_layout = true;
        }
    }
    if (!from_layout) {
        note.charges =
            parse_fyers_obligation_table(scan.codes, without_repeats(scan.rows), note.trades,
                                         ObligationLayoutKind::PlainText, note.warnings);
    }

    if (std::find(scan.codes.begin(), scan.codes.end(), MCX_CODE) != scan.codes.end())
        note.cn_no = fmt::format("MCX-{}", note.cn_no);

    check_contract_note_totals(note);
    return note;
}

}  // namespace qm
