// Sections:
//   1. Small word tests
//   2. Reading one note — fields, obligation table, sections, trade lines
//   3. parse_zerodha_legacy_contract_notes — splitting the file into notes
#include "brokers/zerodha_legacy/legacy_contract_notes.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "brokers/zerodha/contract_notes.h"
#include "brokers/zerodha/obligation.h"
#include "dates/date.h"
#include "money/money.h"
#include "text/text.h"

namespace qm {

namespace {

// The one heading notes are split at; the bill heading is rewritten to it before the split, so
// both kinds of note take the same path.
constexpr std::string_view NOTE_HEADING = "CONTRACT NOTE CUM TAX INVOICE";
constexpr std::string_view BILL_HEADING = "CONTRACT NOTE CUM BILL";
constexpr std::string_view NUMBER_LABEL = "CONTRACT NOTE NO.:";
constexpr std::string_view DATE_LABEL = "TRADE DATE";
constexpr std::string_view SETTLEMENT_LABEL = "SETTLEMENT NO";
constexpr std::string_view CLIENT_LABEL = "UCC of Client";
constexpr std::string_view TABLE_END_COLUMN = "NET TOTAL";
// Obligation rows print their figures after a "(... Charges)" label part.
constexpr std::string_view CHARGES_MARK = "Charges)";

// A trade's security name may wrap onto up to three short lines.
constexpr size_t MAX_CONTINUATION_LINES = 3;
// A following line with more words than this is taken as text of its own and ends the wrapped
// name.
constexpr size_t MAX_CONTINUATION_WORDS = 3;

// One printed row label of the obligation table and the charge its figures are filed under.
struct ObligationLabel {
    std::string_view prefix;  // of the lower-cased line without blanks
    ChargeHead head;
};

// Tried from the top, and the first prefix that fits wins. Entries must be lower case without
// blanks, because they are compared with the output of label_key; one written "Stamp Duty" would
// match nothing.
constexpr std::array<ObligationLabel, 14> OBLIGATION_LABELS = {{
    {"payin/payoutobligation", ChargeHead::Payin},
    {"taxablevalueofsupply", ChargeHead::Brokerage},
    {"exchangetransactioncharges", ChargeHead::Exch},
    {"clearingcharges", ChargeHead::Clearing},
    {"cgst", ChargeHead::Cgst},
    {"sgst", ChargeHead::Sgst},
    {"igst", ChargeHead::Igst},
    {"utt", ChargeHead::Other},
    {"securitiestransactiontax", ChargeHead::Stt},
    {"commoditytransactiontax", ChargeHead::Ctt},
    {"commoditiestransactiontax", ChargeHead::Ctt},
    {"sebiturnoverfees", ChargeHead::Sebi},
    {"stampduty", ChargeHead::Stamp},
    {"netamountreceivable", ChargeHead::Net},
}};

// A printed name with its segment. The table headers match it as a prefix, the section titles as a
// whole line.
struct SectionName {
    std::string_view name;
    Segment segment;
};

// Obligation column names, tried in this order as prefixes of the header
// ("Equity T+1" before "Equity").
constexpr std::array<SectionName, 6> COLUMN_NAMES = {{
    {"Equity T+1", Segment::Cash},
    {"Equity", Segment::Cash},
    {"Futures and Options", Segment::Fno},
    {"MCX-F&O", Segment::Comm},
    {"Currency", Segment::Cds},
    {"Commodity", Segment::Comm},
}};

// Section titles over the trade lines, each a line of its own.
constexpr std::array<SectionName, 5> SECTION_TITLES = {{
    {"Equity", Segment::Cash},
    {"Futures and Options", Segment::Fno},
    {"MCX-F&O", Segment::Comm},
    {"Currency", Segment::Cds},
    {"Commodity", Segment::Comm},
}};

constexpr std::array<std::string_view, 7> EXCHANGES = {"NSE", "BSE", "NFO", "BFO",
                                                       "CDS", "BCD", "MCX"};

// ---------------------------------------------------------------------------
// 1. Small word tests
// ---------------------------------------------------------------------------

// hh:mm:ss as printed; the digits are not checked.
bool is_time_word(std::string_view s) { return s.size() == 8 && s[2] == ':' && s[5] == ':'; }

// The whole word must match in capitals; "NSE" passes, "nse" or "NSE-1" does not.
bool is_exchange(std::string_view w) {
    return std::find(EXCHANGES.begin(), EXCHANGES.end(), w) != EXCHANGES.end();
}

bool is_side(std::string_view w) { return w == "B" || w == "S"; }

std::string join(std::span<const std::string_view> words) {
    std::string out;
    for (std::string_view w : words) {
        if (!out.empty()) out.push_back(' ');
        out.append(w);
    }
    return out;
}

// The lower-cased line without its blanks: the labels are printed with
// irregular spacing ("Pay in / Pay out Obligation").
std::string label_key(std::string_view line) {
    std::string key = to_lower_ascii(line);
    std::erase_if(key, [](char c) { return c == ' ' || c == '\t'; });
    return key;
}

// The security name up to its series suffix ("ABCD LTD - EQ" -> "ABCD LTD").
std::string trade_symbol(std::span<const std::string_view> words) {
    // Only a hyphen after a blank cuts the name, so "AB-CD LTD -EQ" gives "AB-CD LTD" and the
    // hyphen inside the first word stays.
    const std::string joined = join(words);
    std::string_view s = joined;
    if (size_t at = s.find(" - "); at != std::string_view::npos) s = s.substr(0, at);
    if (size_t at = s.find(" -"); at != std::string_view::npos) s = s.substr(0, at);
    return std::string(trim(s));
}

// Returns the first word that reads as a date, trying day/month/year before year-month-day on each
// word. Words that are not dates, such as a colon or the settlement text on the same line, are
// passed over.
std::optional<Date> trade_date_word(std::span<const std::string_view> words) {
    for (std::string_view w : words) {
        if (auto d = parse_date(w, "%d/%m/%Y")) return *d;
        if (auto d = parse_date(w, "%Y-%m-%d")) return *d;
    }
    return std::nullopt;
}

// ---------------------------------------------------------------------------
// 2. Reading one note
// ---------------------------------------------------------------------------

// The figures of one trade line after its side and exchange.
struct TradeFigures {
    Decimal qty;
    Decimal brokerage;
    Decimal rate;
    Decimal net_total;
};

// Which amount is what depends on how many the line prints: with five, the
// brokerage is there only when it is the difference of the gross and net
// rates before it.
std::optional<TradeFigures> figures_of(const std::vector<Decimal>& a) {
    // A count outside three to six is turned down, as a guess would put amounts in the wrong
    // fields. Four amounts carry no brokerage, and the second is left unused.
    switch (a.size()) {
        case 3:
            // Three amounts are taken only when the last two are zero, so the trade keeps its
            // quantity and has zero rate and total.
            if (!a[1].is_zero() || !a[2].is_zero()) return std::nullopt;
            return TradeFigures{a[0], Decimal(), Decimal(), Decimal()};
        case 4:
            return TradeFigures{a[0], Decimal(), a[2], a[3]};
        case 5: {
            // With 10, 100.00, 0.50, 99.50, 995.00 the difference 100.00 - 99.50 equals 0.50, so
            // 0.50 is the brokerage and 99.50 the rate. With 10, 100.00, 99.50, 2.00, 995.00 the
            // difference is 98.00, so the brokerage is zero and the third amount, 99.50, is the
            // rate. A subtraction that cannot be done counts as no match.
            const std::optional<Decimal> diff = a[1].checked_sub(a[3]);
            if (diff && diff->abs() == a[2].abs()) return TradeFigures{a[0], a[2], a[3], a[4]};
            return TradeFigures{a[0], Decimal(), a[2], a[4]};
        }
        case 6:
            return TradeFigures{a[0], a[2], a[3], a[5]};
        default:
            return std::nullopt;
    }
}

// Finds the side word first and reads outward from it: the name lies between the fourth word and
// the side, the figures after it. Any step that fails gives no trade, and read_trade_line turns
// that into a warning.
std::optional<ContractNoteTrade> read_trade(std::string_view line,
                                            std::span<const std::string_view> continuation,
                                            Segment section) {
    const std::vector<std::string_view> w = split_words(line);
    if (w.size() < 6) return std::nullopt;

    // Zero means "not found"; it can't be a real position because the search starts at word 4,
    // after the two numbers and two times.
    size_t side_at = 0;
    std::string_view exchange;
    // Side and exchange must stand next to each other, so a lone "B" or "S" within the security's
    // name is not taken for the side. The bound keeps w[i + 1] inside the line.
    for (size_t i = 4; i + 2 <= w.size(); ++i) {
        if (is_side(w[i]) && is_exchange(w[i + 1])) {
            side_at = i;
            exchange = w[i + 1];
            break;
        }
    }
    size_t pos = side_at + 2;
    // Commodity notes may print no exchange column: the side is followed by
    // the quantity.
    if (side_at == 0 && section == Segment::Comm) {
        // Here an amount right after the side takes the place of the exchange as proof. The
        // figures then start one word earlier, at i + 1.
        for (size_t i = 4; i + 2 <= w.size(); ++i) {
            if (is_side(w[i]) && parse_amount(w[i + 1])) {
                side_at = i;
                exchange = "MCX";
                pos = i + 1;
                break;
            }
        }
    }
    if (side_at == 0) return std::nullopt;

    const std::vector<Decimal> amounts = collect_amount_words(w, pos);
    if (amounts.empty()) return std::nullopt;
    const std::optional<TradeFigures> f = figures_of(amounts);
    if (!f) return std::nullopt;
    // The printed sign is dropped, since the side already tells the direction.
    const std::optional<int64_t> qty = f->qty.abs().to_i64();
    if (!qty) return std::nullopt;

    ContractNoteTrade t;
    t.order_no = w[0];
    t.trade_no = w[2];
    t.trade_time = w[3];
    t.exchange = exchange;
    t.segment = section;
    t.side = w[side_at][0];
    t.qty = *qty;
    t.brokerage = f->brokerage;
    t.rate = f->rate;
    // The total is signed by the side and not by the print: 995.00 on a "B" line is stored as
    // -995.00 and on an "S" line as +995.00, whichever sign was printed.
    const Paise magnitude = to_paise(f->net_total.abs());
    t.net_total = t.side == 'S' ? magnitude : -magnitude;

    // The words from index 4 up to the side. The span is empty when the side follows the times
    // directly, and the symbol is then empty too.
    const std::span<const std::string_view> name = std::span(w).subspan(4, side_at - 4);
    t.symbol = trade_symbol(name);
    if (section == Segment::Cash) {
        // The wrapped lines are searched before the name's own words. Continuation lines give the
        // ISIN only; the symbol comes from the trade line alone.
        std::optional<std::string_view> isin = find_first_isin_word(continuation);
        if (!isin) {
            auto it = std::find_if(name.begin(), name.end(), is_isin);
            if (it != name.end()) isin = *it;
        }
        if (isin) t.isin = *isin;
    }
    return t;
}

// What one note collects while its lines are read.
struct NoteReader : ZerodhaNoteDraft {
    // True from a table header to the net amount row. Meanwhile section titles and trade lines are
    // not looked for.
    bool in_obligation = false;
    // Set by the last section title seen and kept until the next one. While it is empty no trade
    // line can be read.
    std::optional<Segment> section;

    // Reads line i; returns the index of the last line it used.
    size_t read_line(const std::vector<std::string_view>& lines, size_t i);
    void read_table_header(std::string_view line);
    void read_obligation_row(std::string_view line);
    size_t read_trade_line(const std::vector<std::string_view>& lines, size_t i);
    Result<ParsedContractNote> finish();
};

// Takes the first test that fits. The field labels and the table header come before the obligation
// test, so they are recognised inside an open table as well.
size_t NoteReader::read_line(const std::vector<std::string_view>& lines, size_t i) {
    const std::string_view line = lines[i];
    if (line.starts_with(NUMBER_LABEL)) {
        cn_no = first_word(line.substr(NUMBER_LABEL.size()));
        return i;
    }
    if (line.starts_with(DATE_LABEL)) {
        const std::string_view rest = line.substr(DATE_LABEL.size());
        // A later date line replaces the earlier value, as a later number line does; the client
        // code below keeps its first non-empty value.
        trade_date = trade_date_word(split_words(rest));
        if (auto after = text_after_label(rest, SETTLEMENT_LABEL))
            settlement_no = first_word(*after);
        return i;
    }
    if (line.starts_with(CLIENT_LABEL)) {
        if (client_code.empty()) client_code = first_word(line.substr(CLIENT_LABEL.size()));
        return i;
    }
    // Needs both ends to fit, so the section title "Equity", which starts the same way but lacks
    // the last column, goes on to the title test.
    if (line.size() >= 9 && line.ends_with(TABLE_END_COLUMN) &&
        (line.starts_with("Equity") || line.starts_with("MCX"))) {
        read_table_header(line);
        return i;
    }
    if (in_obligation) {
        read_obligation_row(line);
        return i;
    }
    for (const SectionName& s : SECTION_TITLES) {
        if (line == s.name) section = s.segment;
    }
    if (is_trade_line_start(line)) return read_trade_line(lines, i);
    return i;
}

// Builds the columns in printed order, which ties each figure of a row to a segment by position.
// "Equity T+1 Futures and Options NET TOTAL" gives cash, then futures and options; the total
// itself gets no entry.
void NoteReader::read_table_header(std::string_view line) {
    std::string_view rest = trim(line.substr(0, line.find(TABLE_END_COLUMN)));
    columns.clear();
    while (!rest.empty()) {
        auto named = std::find_if(COLUMN_NAMES.begin(), COLUMN_NAMES.end(),
                                  [&](const SectionName& s) { return rest.starts_with(s.name); });
        if (named != COLUMN_NAMES.end()) {
            columns.push_back(named->segment);
            rest = rest.substr(named->name.size());
        } else {
            // An unknown word still takes a place, without a segment, so the columns after it do
            // not shift.
            columns.push_back(std::nullopt);
            rest = rest.substr(first_word(rest).size());
        }
        rest = trim_start(rest);
    }
    in_obligation = true;
}

// Lines whose label is not in the table are passed over without a warning.
void NoteReader::read_obligation_row(std::string_view line) {
    const std::string key = label_key(line);
    for (const ObligationLabel& label : OBLIGATION_LABELS) {
        if (!key.starts_with(label.prefix)) continue;
        // The last mark is used, so numbers inside the label are kept out of the amounts: "CGST
        // (@9% of Clearing Charges) 1.80 1.80" leaves "1.80 1.80". Without a mark the whole line
        // is handed on.
        const size_t mark = line.rfind(CHARGES_MARK);
        const std::string_view figures =
            mark == std::string_view::npos ? line : line.substr(mark + CHARGES_MARK.size());
        rows.push_back({label.head, read_obligation_amounts(figures)});
        // The net row closes the table, and the lines after it are again tested as titles and
        // trades.
        if (label.head == ChargeHead::Net) in_obligation = false;
        return;
    }
}

size_t NoteReader::read_trade_line(const std::vector<std::string_view>& lines, size_t i) {
    size_t last = i;
    while (last - i < MAX_CONTINUATION_LINES && last + 1 < lines.size()) {
        const std::string_view next = lines[last + 1];
        if (is_trade_line_start(next) || next.starts_with("Sub Total") ||
            next.ends_with(TABLE_END_COLUMN) || split_words(next).size() > MAX_CONTINUATION_WORDS)
            break;
        ++last;
    }
    // Has length zero when nothing was wrapped.
    const std::span<const std::string_view> continuation(lines.data() + i + 1, last - i);
    std::optional<ContractNoteTrade> trade;
    if (section) trade = read_trade(lines[i], continuation, *section);
    if (trade) {
        trades.push_back(std::move(*trade));
    } else {
        warnings.push_back(
            fmt::format("could not read trade line: {} {}", lines[i], join(continuation)));
    }
    return last;
}

Result<ParsedContractNote> NoteReader::finish() {
    // Passes on only the draft part of the reader; the two reading flags end here. Call it once,
    // after the last line.
    return finish_zerodha_note(std::move(static_cast<ZerodhaNoteDraft&>(*this)));
}

Result<ParsedContractNote> read_note(std::string_view piece) {
    const std::vector<std::string_view> lines = trimmed_lines(piece);
    NoteReader reader;
    // read_line may move i forward over wrapped lines, and the loop's own step then goes to the
    // next unread line.
    for (size_t i = 0; i < lines.size(); ++i) i = reader.read_line(lines, i);
    return reader.finish();
}

}  // namespace

// ---------------------------------------------------------------------------
// 3. parse_zerodha_legacy_contract_notes
// ---------------------------------------------------------------------------

Result<std::vector<ParsedContractNote>> parse_zerodha_legacy_contract_notes(std::string_view raw) {
    // Non-breaking spaces go first, so that a heading printed with them is still found by the
    // later replacement. The typographic minus becomes "-" before any amount is read.
    const std::string text = replace_all(
        replace_all(replace_all(raw, "\u00A0", " "), "\u2212", "-"), BILL_HEADING, NOTE_HEADING);
    return read_zerodha_note_pieces(text, NOTE_HEADING, read_note);
}

// Order number, time, trade number, time: read_trade takes its fields from these four places
// without testing them again.
bool is_trade_line_start(std::string_view line) {
    const std::vector<std::string_view> w = split_words(line);
    return w.size() >= 4 && is_ascii_digits(w[0]) && is_time_word(w[1]) && is_ascii_digits(w[2]) &&
           is_time_word(w[3]);
}

// The returned word is a view into the caller's lines and must not outlive their text.
std::optional<std::string_view> find_first_isin_word(std::span<const std::string_view> lines) {
    for (std::string_view line : lines) {
        for (std::string_view w : split_words(line)) {
            if (is_isin(w)) return w;
        }
    }
    return std::nullopt;
}

}  // namespace qm
