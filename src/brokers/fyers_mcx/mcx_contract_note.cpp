/*
 * Turns the text of an MCX commodity contract note into trades, charges and warnings. Each trimmed
 * line goes through one NoteReader, which picks up the note number and trade date, then treats the
 * line as a trade or as a labelled charge or total. After the last line the signed trades and
 * charges are checked against the note's own totals, and a mismatch gives a warning, not a
 * failure. Only a missing trade date or note number makes the parse fail. Money is held as signed
 * paise, negative for what the client pays.
 */
#include "brokers/fyers_mcx/mcx_contract_note.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>

#include "brokers/fyers/fyers_contract_note.h"
#include "dates/date.h"
#include "import/file_name.h"
#include "money/decimal.h"
#include "text/text.h"

namespace qm {

namespace {

constexpr std::string_view NUMBER_LABEL = "Contract Note No";
constexpr std::string_view DATE_LABEL = "Trade Date";
// Charge and total lines may carry differences of a paisa or two from the
// broker's own rounding.
constexpr Paise TOTALS_TOLERANCE = 2;

// Ignored is a match that yields nothing: it stops the search so that a subtotal is not also
// booked under a shorter label further down the table.
enum class LineKind { Aggregate, ContractAmount, Ignored, Charge };

// The head has meaning only for the Charge kind; entries of other kinds leave it at its default.
struct ChargeLabel {
    std::string_view prefix;  // of the upper-cased line, leading '*' removed
    LineKind kind;
    ChargeHead head = ChargeHead::Other;
};

// Tried in this order: "BROKERAGE TOTAL" must come before "BROKERAGE".
constexpr std::array<ChargeLabel, 16> CHARGE_LABELS = {{
    {"AGGREGATE OF NET TOTAL", LineKind::Aggregate},
    {"CONTRACT AMOUNT", LineKind::ContractAmount},
    {"BROKERAGE TOTAL", LineKind::Ignored},
    {"BROKERAGE", LineKind::Charge, ChargeHead::Brokerage},
    {"TRANSACTION CHARGE", LineKind::Charge, ChargeHead::Exch},
    {"CMCHARGES", LineKind::Charge, ChargeHead::Clearing},
    {"SEBITOC", LineKind::Charge, ChargeHead::Sebi},
    {"SEBI TURNOVER", LineKind::Charge, ChargeHead::Sebi},
    {"SEBI FEE", LineKind::Charge, ChargeHead::Sebi},
    {"STAMP DUTY", LineKind::Charge, ChargeHead::Stamp},
    {"CTT", LineKind::Charge, ChargeHead::Ctt},
    {"COMMODITIES TRANSACTION", LineKind::Charge, ChargeHead::Ctt},
    {"IGST", LineKind::Charge, ChargeHead::Igst},
    {"CGST", LineKind::Charge, ChargeHead::Cgst},
    {"SGST", LineKind::Charge, ChargeHead::Sgst},
    // Union-territory GST stands in for the state's.
    {"UTT", LineKind::Charge, ChargeHead::Sgst},
}};

// Sums of paise that cannot overflow.
__extension__ typedef __int128 Wide;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// hh:mm:ss as printed; the digits are not checked.
bool is_time_word(std::string_view s) { return s.size() == 8 && s[2] == ':' && s[5] == ':'; }

// The run of digits starting at the first digit at or after `from`.
std::string_view digit_run(std::string_view line, size_t from) {
    // Gives an empty view if no digit follows, which leaves the note number unset so that a later
    // line with the label can still supply it. For "Contract Note No : 12345/A" the result is
    // 12345.
    const size_t start = line.find_first_of("0123456789", from);
    if (start == std::string_view::npos) return {};
    size_t end = start;
    while (end < line.size() && is_digit(line[end])) ++end;
    return line.substr(start, end - start);
}

std::optional<Date> date_after(std::string_view line, size_t from) {
    const size_t start = line.find_first_of("0123456789", from);
    if (start == std::string_view::npos) return std::nullopt;
    // Exactly ten characters are parsed, the length of dd/mm/yyyy, so text after the date does no
    // harm. A date that does not parse gives none, and a later labelled line is tried.
    auto date = parse_date(line.substr(start, 10), "%d/%m/%Y");
    return date ? std::optional<Date>(*date) : std::nullopt;
}

// Used for printing totals in warnings; the comparisons themselves are made on the unclamped sums.
Paise clamp_paise(Wide v) {
    constexpr Wide lo = std::numeric_limits<Paise>::min();
    constexpr Wide hi = std::numeric_limits<Paise>::max();
    return static_cast<Paise>(std::clamp(v, lo, hi));
}

// |amount| / rate, rounded half away from zero; saturated at the ends of
// the 64-bit range.
int64_t quantity_from(Paise amount, Paise rate) {
    // The caller must rule out a zero rate. Both values are in paise, so the units cancel: 6250000
    // / 625000 gives 10. A negative rate gives a negative quantity.
    const double q = std::round(std::fabs(static_cast<double>(amount)) / static_cast<double>(rate));
    constexpr double limit = 9223372036854775808.0;  // 2^63
    // The largest int64_t is not exact as a double, and converting 2^63 or more would be
    // undefined, hence >= here. -2^63 is exact and fits, so the lower test is strict.
    if (q >= limit) return std::numeric_limits<int64_t>::max();
    if (q < -limit) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(q);
}

Decimal rupees_of(Paise p) {
    const bool negative = p < 0;
    // Widening before the negation allows the lowest 64-bit value, whose magnitude does not fit in
    // a Paise. With two decimal places, 12345 paise becomes 123.45.
    const auto magnitude =
        negative ? static_cast<UInt128>(-(static_cast<Wide>(p))) : static_cast<UInt128>(p);
    return *Decimal::from_parts(magnitude, negative, 2);
}

std::optional<Date> mcx_expiry(std::string_view word) {
    auto date = parse_date(word, "%d%b%y");
    return date ? std::optional<Date>(*date) : std::nullopt;
}

std::string join(const std::vector<std::string>& words) {
    std::string out;
    for (const std::string& w : words) {
        if (!out.empty()) out.push_back(' ');
        out += w;
    }
    return out;
}

// State gathered over all lines. The number and date keep the first value found, the two totals
// keep the last line read, and trades and charges accumulate in line order.
struct NoteReader {
    std::string digits;
    std::optional<Date> trade_date;
    std::vector<ContractNoteTrade> trades;
    std::vector<ContractNoteCharge> charges;
    std::vector<std::string> warnings;
    McxChargeAmount aggregate;
    McxChargeAmount contract_amount;

    void read_line(std::string_view line);
    void read_trade_line(std::string_view line, const std::vector<std::string_view>& w);
    void read_charge_line(std::string_view line, const std::vector<std::string_view>& w);
    void check_totals();
};

void NoteReader::read_line(std::string_view line) {
    // These two searches do not end the line's handling: one line can supply both number and date
    // and is still tested as a trade or charge.
    if (digits.empty()) {
        if (size_t at = line.find(NUMBER_LABEL); at != std::string_view::npos)
            digits = digit_run(line, at);
    }
    if (!trade_date) {
        if (size_t at = line.find(DATE_LABEL); at != std::string_view::npos)
            trade_date = date_after(line, at);
    }
    const std::vector<std::string_view> w = split_words(line);
    // The shape is order number, time, trade number, time, with at least five more words. It is
    // tested before the charge labels, so a trade line never reaches them.
    const bool trade_shaped = w.size() >= 9 && is_ascii_digits(w[0]) && is_ascii_digits(w[2]) &&
                              is_time_word(w[1]) && is_time_word(w[3]);
    if (trade_shaped) {
        read_trade_line(line, w);
    } else {
        read_charge_line(line, w);
    }
}

void NoteReader::read_trade_line(std::string_view line, const std::vector<std::string_view>& w) {
    const auto side = std::find_if(w.begin(), w.end(),
                                   [](std::string_view x) { return x == "BUY" || x == "SELL"; });
    // A line of trade shape without a side is dropped without a warning.
    if (side == w.end()) return;
    const size_t m = static_cast<size_t>(side - w.begin());
    const std::vector<Paise> numbers = read_mcx_trade_amounts(std::span(w).subspan(m + 1));
    if (numbers.size() < 2) {
        warnings.push_back(fmt::format("could not read trade line: {}", trim(line)));
        return;
    }
    // Counted from the end, because the number of figures between side and rate may vary; the last
    // is the amount and the one before it the rate.
    const Paise rate = numbers[numbers.size() - 2];
    const Paise amount = numbers.back();
    const Paise magnitude = amount == std::numeric_limits<Paise>::min()
                                ? std::numeric_limits<Paise>::max()
                                : std::abs(amount);
    // The subtraction cannot wrap: the first four words are digit runs or contain colons, so the
    // side is found at index 4 or later. A side directly at 4 gives an empty name.
    const std::span<const std::string_view> name = std::span(w).subspan(4, m - 4);

    ContractNoteTrade t;
    t.order_no = w[0];
    t.trade_no = w[2];
    t.trade_time = w[3];
    t.symbol = join(format_mcx_symbol_words(name));
    for (std::string_view word : name) {
        // The first word that reads as a date is the expiry; if none does, the field ends up
        // empty.
        t.expiry = mcx_expiry(word);
        if (t.expiry) break;
    }
    t.exchange = "MCX";
    t.side = *side == "BUY" ? 'B' : 'S';
    t.rate = rupees_of(rate);
    // Without a rate the first figure is the quantity.
    t.qty = rate != 0 ? quantity_from(amount, rate) : numbers.front() / 100;
    t.net_total = t.side == 'B' ? -magnitude : magnitude;
    t.segment = Segment::Comm;
    trades.push_back(std::move(t));
}

void NoteReader::read_charge_line(std::string_view line, const std::vector<std::string_view>& w) {
    const std::string upper = to_upper_ascii(line);
    std::string_view key = upper;
    // A line of nothing but asterisks gives npos, which min turns into the full length, leaving an
    // empty key that matches no label.
    key.remove_prefix(std::min(key.find_first_not_of('*'), key.size()));
    const auto label =
        std::find_if(CHARGE_LABELS.begin(), CHARGE_LABELS.end(),
                     [&](const ChargeLabel& l) { return key.starts_with(l.prefix); });
    if (label == CHARGE_LABELS.end()) return;
    switch (label->kind) {
        case LineKind::Aggregate:
            // The original words are passed, not the upper-cased line, because the Dr and Cr
            // markers are matched by case.
            aggregate = read_mcx_charge_amount(w);
            break;
        case LineKind::ContractAmount:
            contract_amount = read_mcx_charge_amount(w);
            break;
        case LineKind::Ignored:
            break;
        case LineKind::Charge:
            // Unreadable and zero amounts add no charge. Repeated labels are not merged; each line
            // gives its own entry.
            if (const McxChargeAmount a = read_mcx_charge_amount(w); a.found && a.amount != 0)
                charges.push_back({Segment::Comm, label->head, a.amount});
            break;
    }
}

void NoteReader::check_totals() {
    // Without a readable aggregate neither comparison is possible, since the second one starts
    // from it too.
    if (!aggregate.found) return;
    Wide total = 0;
    for (const ContractNoteTrade& t : trades) total += t.net_total;
    // A buy of -100000 and a sale of 120000 add up to 20000; an aggregate of 19998 is still
    // accepted, 19997 gives a warning.
    const Wide off = total - aggregate.amount;
    if (off > TOTALS_TOLERANCE || off < -TOTALS_TOLERANCE) {
        warnings.push_back(fmt::format("MCX: trades add up to {} but the note's aggregate is {}",
                                       format_inr(clamp_paise(total)),
                                       format_inr(aggregate.amount)));
    }
    if (!contract_amount.found) return;
    Wide sum = 0;
    for (const ContractNoteCharge& c : charges) sum += c.amount;
    // Charges carry their own sign, so they are added: an aggregate of 20000 with charges of -1500
    // should meet a contract amount of 18500. The wide sum makes the whole expression 128 bits.
    const Wide gap = aggregate.amount + sum - contract_amount.amount;
    if (gap > TOTALS_TOLERANCE || gap < -TOTALS_TOLERANCE) {
        warnings.push_back(
            fmt::format("MCX: aggregate {} + charges {} does not equal contract "
                        "amount {}",
                        format_inr(aggregate.amount), format_inr(clamp_paise(sum)),
                        format_inr(contract_amount.amount)));
    }
}

}  // namespace

Result<ParsedContractNote> parse_fyers_mcx_contract_note(std::string_view text,
                                                         std::string_view source_text) {
    NoteReader reader;
    for (std::string_view line : trimmed_lines(text)) reader.read_line(line);
    if (!reader.trade_date) return fail(fmt::format("{}: trade date not found", source_text));
    if (reader.digits.empty())
        return fail(fmt::format("{}: contract note number not found", source_text));
    // Must run after the last line, when all trades and charges are known, and before the vectors
    // are moved into the note, or it would compare emptied lists and its warnings would be lost.
    reader.check_totals();

    ParsedContractNote note;
    note.cn_no = fmt::format("MCX-{}", reader.digits);
    note.trade_date = *reader.trade_date;
    // Only a piece of the name that looks like a Fyers client code, never
    // the extension: "note.pdf" names no client.
    note.client_code =
        client_code_from_file_name(source_text, looks_like_fyers_client_code).value_or("");
    note.trades = std::move(reader.trades);
    note.charges = std::move(reader.charges);
    note.warnings = std::move(reader.warnings);
    return note;
}

std::vector<Paise> read_mcx_trade_amounts(std::span<const std::string_view> words) {
    std::vector<Paise> out;
    for (std::string_view w : words) {
        // Words that are not amounts are skipped, so positions in the result do not match word
        // positions; callers count from either end.
        if (std::optional<Decimal> a = parse_amount(w)) out.push_back(to_paise(*a));
    }
    return out;
}

McxChargeAmount read_mcx_charge_amount(std::span<const std::string_view> words) {
    if (words.empty()) return {};
    const std::string_view last = words.back();
    // A marker needs a word before it to hold the amount.
    const bool marked = words.size() >= 2 && (last == "Dr" || last == "Cr");
    const std::optional<Decimal> value = parse_amount(marked ? words[words.size() - 2] : last);
    if (!value) return {};
    if (!marked) return {true, to_paise(*value)};
    // The marker overrides any printed sign: "1234.50 Dr" gives -123450 and Cr gives 123450.
    // Without a marker the printed sign is kept.
    const Paise magnitude = to_paise(value->abs());
    return {true, last == "Dr" ? -magnitude : magnitude};
}

std::vector<std::string> format_mcx_symbol_words(std::span<const std::string_view> words) {
    std::vector<std::string> out;
    out.reserve(words.size());
    for (std::string_view w : words) {
        std::optional<Date> date;
        // Six or seven characters fit a one- or two-digit day, a three-letter month and a
        // two-digit year, as in 05JUL24, which is rewritten with a four-digit year. Other words,
        // and those that do not parse, pass through unchanged.
        if (w.size() == 6 || w.size() == 7) date = mcx_expiry(w);
        out.push_back(date ? format_date(*date, "%d%b%Y") : std::string(w));
    }
    return out;
}

}  // namespace qm
