/*
 * Cuts the text of a contract note file at each heading and reads every piece line by line into a
 * draft. A line first yields labelled fields, then goes to the obligation table, and only if the
 * table does not take it to the section and trade reader, which may use up the lines after it as
 * well. Flags carry the position within the note from line to line, so lines must come in order.
 * At the end of a piece the draft is checked, its charges are split over the segments of its
 * trades, and the totals are compared.
 */
#include "brokers/zerodha/contract_notes.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <map>

#include "dates/date.h"
#include "money/money.h"
#include "text/text.h"

namespace qm {

namespace {

constexpr std::string_view NOTE_HEADING = "CONTRACT NOTE CUM TAX INVOICE";
constexpr std::string_view RUPEE_COLUMN = "(\u20B9)";
// Lines that may follow a trade line whose security name wrapped.
constexpr size_t MAX_CONTINUATION_LINES = 3;

struct ObligationLabel {
    std::string_view prefix;  // of the lower-cased line
    ChargeHead head;
};

// Compared with the start of the lower-cased line, so the prefixes must be lower case. No prefix
// begins another, so their order does not change which one matches.
constexpr std::array<ObligationLabel, 12> OBLIGATION_LABELS = {{
    {"pay in/pay out obligation", ChargeHead::Payin},
    {"taxable value of supply", ChargeHead::Brokerage},
    {"exchange transaction charges", ChargeHead::Exch},
    {"clearing charges", ChargeHead::Clearing},
    {"cgst", ChargeHead::Cgst},
    {"sgst", ChargeHead::Sgst},
    {"igst", ChargeHead::Igst},
    {"securities transaction tax", ChargeHead::Stt},
    {"commodity transaction tax", ChargeHead::Ctt},
    {"sebi turnover fees", ChargeHead::Sebi},
    {"stamp duty", ChargeHead::Stamp},
    {"net amount receivable", ChargeHead::Net},
}};

// A lone B or S counts as the side of a trade only when one of these words follows it, in exactly
// this spelling. A line naming another exchange is therefore not read as a trade.
constexpr std::array<std::string_view, 9> EXCHANGES = {"NSE", "BSE", "MCX", "NFO",  "BFO",
                                                       "CDS", "NCO", "BCD", "NCDEX"};

// hh:mm:ss as printed; the digits are not checked.
bool is_time_word(std::string_view s) { return s.size() == 8 && s[2] == ':' && s[5] == ':'; }

// The lines are views into the text, which must outlive them. Empty text gives one empty line, and
// text ending in a line feed gives a last empty line.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    size_t start = 0;
    for (;;) {
        const size_t end = text.find('\n', start);
        std::string_view line =
            text.substr(start, end == std::string_view::npos ? end : end - start);
        if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return lines;
}

// What one note collects while its lines are read.
struct NoteReader : ZerodhaNoteDraft {
    // Set by the table's header row and cleared by its net row; in between, the table takes all
    // lines.
    bool in_obligation = false;
    bool in_annexure = false;
    // The segment of the last title seen. While it is none, body lines are ignored.
    std::optional<Segment> section;
    // Security names by ISIN, taken from the equity lines before the annexure and applied to the
    // trades in finish().
    std::map<std::string, std::string, std::less<>> isin_names;

    void collect_fields(std::string_view line);
    bool read_obligation_line(std::string_view line);
    // Reads line i; returns the index of the last line it used.
    size_t read_body_line(const std::vector<std::string_view>& lines, size_t i);
    Result<ParsedContractNote> finish();
};

void NoteReader::collect_fields(std::string_view line) {
    if (auto after = text_after_label(line, "Contract Note No:")) cn_no = first_word(*after);
    if (auto after = text_after_label(line, "Trade Date:")) {
        auto date = parse_date(first_word(*after), "%d/%m/%Y");
        // A later date that cannot be parsed clears an earlier one, and the note then fails in
        // finish_zerodha_note.
        trade_date = date ? std::optional<Date>(*date) : std::nullopt;
    }
    if (auto after = text_after_label(line, "Settlement No:")) {
        // Keeps only the leading digits, so "2024001 Date" gives "2024001"; a value that starts
        // with something else gives an empty number.
        const size_t digits =
            std::find_if(after->begin(), after->end(), [](char c) { return c < '0' || c > '9'; }) -
            after->begin();
        settlement_no = after->substr(0, digits);
    }
    // The first client code found stays, while the other fields take the last occurrence of their
    // label. Labels match literally, so both spellings are tried.
    if (client_code.empty()) {
        auto after = line.find("UCC :") != std::string_view::npos ? text_after_label(line, "UCC :")
                                                                  : text_after_label(line, "UCC:");
        if (after) client_code = first_word(*after);
    }
}

// The header row and the rows of the obligation table; true when the line
// belonged to the table.
bool NoteReader::read_obligation_line(std::string_view line) {
    if (line.ends_with("NET TOTAL")) {
        const std::vector<std::string_view> words =
            split_words(line.substr(0, line.find("NET TOTAL")));
        // A repeated header replaces the columns but keeps the rows already read. A word naming no
        // known segment still adds an empty column, because amounts are matched to columns by
        // position: "CASH F&O NET TOTAL" gives two columns, and a full row then has three amounts.
        columns.clear();
        size_t pos = 0;
        for (;;) {
            const SegmentWord w = parse_mcx_note_segment_word(words, pos);
            if (w.kind == SegmentWord::Kind::End) break;
            columns.push_back(w.column);
        }
        in_obligation = true;
        return true;
    }
    if (!in_obligation) return false;
    const std::string lower = to_lower_ascii(line);
    for (const ObligationLabel& label : OBLIGATION_LABELS) {
        if (!lower.starts_with(label.prefix)) continue;
        // Figures start after the last rupee mark, so numbers printed in the label itself are not
        // taken for amounts.
        const size_t rupee = line.rfind(RUPEE_COLUMN);
        const std::string_view figures =
            rupee == std::string_view::npos ? line : line.substr(rupee + RUPEE_COLUMN.size());
        rows.push_back({label.head, read_obligation_amounts(figures)});
        if (label.head == ChargeHead::Net) in_obligation = false;
        break;
    }
    // Lines without a known label are used up too, so a section title inside the table never
    // reaches read_body_line.
    return true;
}

size_t NoteReader::read_body_line(const std::vector<std::string_view>& lines, size_t i) {
    const std::string_view line = lines[i];
    if (line.starts_with("Annexure A")) {
        in_annexure = true;
        // Titles seen before the annexure do not carry over: its trades need a title of their own
        // first.
        section.reset();
    }
    if (line == "Equity") section = Segment::Cash;
    if (line == "Derivatives") section = Segment::Fno;
    if (line == "Currency") section = Segment::Cds;
    if (line == "Commodity" || line == "Commodities") section = Segment::Comm;
    if (!section) return i;

    const std::vector<std::string_view> words = split_words(line);
    if (in_annexure) {
        // Only a line starting with digits and a time is tried as a trade. Headings and totals are
        // passed over without a warning.
        if (words.size() < 4 || !is_ascii_digits(words[0]) || !is_time_word(words[1])) return i;
        std::string joined(line);
        std::optional<ContractNoteTrade> trade = parse_zerodha_trade_line(joined, *section);
        size_t used = 0;
        // If the name wraps before the side and exchange, the first line alone does not parse. The
        // following lines are added one at a time and the whole is parsed again, stopping at the
        // first success.
        while (!trade && used < MAX_CONTINUATION_LINES && i + used + 1 < lines.size()) {
            ++used;
            joined.push_back(' ');
            joined.append(lines[i + used]);
            trade = parse_zerodha_trade_line(joined, *section);
        }
        if (trade) {
            trades.push_back(std::move(*trade));
        } else {
            warnings.push_back(fmt::format("could not read trade line: {}", joined));
        }
        // The caller's loop steps on from this index, so joined lines are not read a second time.
        return i + used;
    }
    if (*section == Segment::Cash && words.size() >= 4 && is_isin(words[0]))
        isin_names.insert_or_assign(std::string(words[0]), std::string(words[1]));
    return i;
}

Result<ParsedContractNote> NoteReader::finish() {
    for (ContractNoteTrade& t : trades) {
        if (t.segment != Segment::Cash) continue;
        if (auto it = isin_names.find(t.isin); it != isin_names.end()) t.symbol = it->second;
    }
    // Moves out the draft part of the reader, which must not be used afterwards.
    return finish_zerodha_note(std::move(static_cast<ZerodhaNoteDraft&>(*this)));
}

Result<ParsedContractNote> read_note(std::string_view piece) {
    const std::vector<std::string_view> lines = split_lines(piece);
    NoteReader reader;
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string_view line = lines[i];
        reader.collect_fields(line);
        if (reader.read_obligation_line(line)) continue;
        i = reader.read_body_line(lines, i);
    }
    return reader.finish();
}

}  // namespace

Result<ParsedContractNote> finish_zerodha_note(ZerodhaNoteDraft draft) {
    // The date is checked before the number because the message about a missing number prints the
    // date.
    if (!draft.trade_date)
        return fail(fmt::format("contract note {}: trade date not found", draft.cn_no));
    if (draft.cn_no.empty())
        return fail(
            fmt::format("contract note dated {}: number not found", iso_date(*draft.trade_date)));

    std::vector<Segment> trade_segments;
    for (const ContractNoteTrade& t : draft.trades) trade_segments.push_back(t.segment);
    // Sorted and without duplicates, so the lowest segment value comes first; that one receives
    // the charges that cannot be placed.
    std::sort(trade_segments.begin(), trade_segments.end());
    trade_segments.erase(std::unique(trade_segments.begin(), trade_segments.end()),
                         trade_segments.end());

    ParsedContractNote note;
    // Must run before the warnings are moved into the note, since the split adds its own to the
    // draft.
    note.charges =
        split_zerodha_charges_by_segment(draft.columns, draft.rows, trade_segments, draft.warnings);
    note.cn_no = std::move(draft.cn_no);
    note.trade_date = *draft.trade_date;
    note.settlement_no = std::move(draft.settlement_no);
    note.client_code = std::move(draft.client_code);
    note.trades = std::move(draft.trades);
    note.warnings = std::move(draft.warnings);
    // Needs the charges and trades in place, and appends to the note's warnings.
    check_contract_note_totals(note);
    return note;
}

Result<std::vector<ParsedContractNote>> parse_zerodha_contract_notes(std::string_view raw) {
    // Non-breaking spaces and the typographic minus become plain ASCII, which the labels and word
    // splitting expect. The pieces are views into this copy, so it must live until reading ends.
    const std::string text = replace_all(replace_all(raw, "\u00A0", " "), "\u2212", "-");
    return read_zerodha_note_pieces(text, NOTE_HEADING, read_note);
}

Result<std::vector<ParsedContractNote>> read_zerodha_note_pieces(
    std::string_view text, std::string_view heading,
    Result<ParsedContractNote> (*read_note)(std::string_view piece)) {
    std::vector<ParsedContractNote> notes;
    size_t at = text.find(heading);
    while (at != std::string_view::npos) {
        const size_t start = at + heading.size();
        const size_t next = text.find(heading, start);
        const std::string_view piece =
            text.substr(start, next == std::string_view::npos ? next : next - start);
        Result<ParsedContractNote> note = read_note(piece);
        // One failing note discards those already read.
        if (!note) return fail(std::move(note.error()));
        notes.push_back(std::move(*note));
        at = next;
    }
    if (notes.empty()) return fail("no Zerodha contract notes found in this file");
    return notes;
}

std::optional<ContractNoteTrade> parse_zerodha_trade_line(std::string_view line, Segment segment) {
    const std::vector<std::string_view> w = split_words(line);
    if (w.size() < 10) return std::nullopt;
    if (!is_ascii_digits(w[0]) || !is_ascii_digits(w[2]) || !is_time_word(w[1]) ||
        !is_time_word(w[3]))
        return std::nullopt;

    size_t side_at = 0;
    // Four leading words and at least one word of description come before the side, so a match is
    // at 5 or later and 0 can mean not found.
    for (size_t i = 5; i + 2 <= w.size(); ++i) {
        if ((w[i] == "B" || w[i] == "S") &&
            std::find(EXCHANGES.begin(), EXCHANGES.end(), w[i + 1]) != EXCHANGES.end()) {
            side_at = i;
            break;
        }
    }
    if (side_at == 0) return std::nullopt;

    size_t pos = side_at + 2;
    const std::vector<Decimal> amounts = collect_amount_words(w, pos);
    if (amounts.size() < 4) return std::nullopt;
    // With four amounts the net total is the last; with five or more it is the fifth, and later
    // ones are ignored.
    const Decimal& net = amounts.size() == 4 ? amounts[3] : amounts[4];
    const std::optional<int64_t> qty = amounts[0].abs().to_i64();
    if (!qty) return std::nullopt;

    ContractNoteTrade t;
    t.order_no = w[0];
    t.trade_no = w[2];
    t.trade_time = w[3];
    t.exchange = w[side_at + 1];
    t.segment = segment;
    t.side = w[side_at][0];
    t.qty = *qty;
    const Paise magnitude = to_paise(net.abs());
    // The sign comes from the side, not from the print: a net total of 995.00 is stored as -99500
    // paise for a buy and 99500 for a sale.
    t.net_total = t.side == 'S' ? magnitude : -magnitude;
    t.brokerage = amounts[1];
    t.rate = amounts[2];

    const std::string description = join_words(std::span(w).subspan(4, side_at - 4));
    if (segment != Segment::Cash) {
        if (auto parts = split_contract_description(description)) {
            t.symbol = trim(parts->first);
            const std::string expiry = join_words(split_words(parts->second));
            // An expiry that does not parse stays unset and the trade is kept.
            if (auto date = parse_date(expiry, "%d %B %Y")) t.expiry = *date;
        } else {
            t.symbol = trim(description);
        }
        return t;
    }
    std::string_view base = description;
    // Cutting at the last slash and then the last dash keeps earlier ones in the name: "A-B LTD-EQ
    // / INE000A01010" gives that ISIN and the symbol "A-B LTD".
    if (const size_t slash = description.rfind('/'); slash != std::string::npos) {
        t.isin = trim(std::string_view(description).substr(slash + 1));
        base = std::string_view(description).substr(0, slash);
    }
    const size_t dash = base.rfind('-');
    t.symbol = trim(dash == std::string_view::npos ? base : base.substr(0, dash));
    return t;
}

std::optional<std::string_view> text_after_label(std::string_view line, std::string_view label) {
    const size_t at = line.find(label);
    if (at == std::string_view::npos) return std::nullopt;
    return trim(line.substr(at + label.size()));
}

std::string_view first_word(std::string_view text) {
    const std::vector<std::string_view> words = split_words(text);
    return words.empty() ? std::string_view() : words.front();
}

SegmentWord parse_mcx_note_segment_word(std::span<const std::string_view> words, size_t& pos) {
    if (pos >= words.size()) return SegmentWord{SegmentWord::Kind::End, std::nullopt};
    const std::string w = to_upper_ascii(words[pos++]);
    auto has = [&w](std::string_view part) { return w.find(part) != std::string::npos; };
    SegmentColumn column;
    // The order decides words that fit twice: "NCDEX-COM" contains both COM and CD and is a
    // commodity column.
    if (has("CASH")) {
        column = Segment::Cash;
    } else if (has("F&O") || has("FO")) {
        column = Segment::Fno;
    } else if (has("COM") || has("MCX")) {
        column = Segment::Comm;
    } else if (has("CD")) {
        column = Segment::Cds;
    }
    return SegmentWord{SegmentWord::Kind::Column, column};
}

std::optional<Decimal> next_amount_word(std::span<const std::string_view> words, size_t& pos) {
    if (pos >= words.size()) return std::nullopt;
    std::optional<Decimal> amount = parse_amount(words[pos]);
    if (amount) ++pos;
    return amount;
}

std::vector<Decimal> collect_amount_words(std::span<const std::string_view> words, size_t& pos) {
    std::vector<Decimal> out;
    while (std::optional<Decimal> a = next_amount_word(words, pos)) out.push_back(*a);
    return out;
}

std::optional<std::pair<std::string_view, std::string_view>> split_contract_description(
    std::string_view text) {
    const size_t at = text.find(" / ");
    if (at == std::string_view::npos) return std::nullopt;
    return std::pair(text.substr(0, at), text.substr(at + 3));
}

bool is_isin(std::string_view word) {
    return word.size() == 12 && word.starts_with("IN") &&
           std::all_of(word.begin(), word.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
           });
}

}  // namespace qm
