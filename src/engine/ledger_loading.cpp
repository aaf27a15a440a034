#include "engine/ledger_loading.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/book.h"
#include "db/book_read_ahead.h"
#include "db/column_reader.h"
#include "engine/ledger_matching.h"
#include "engine/rebuild_context.h"
#include "gsec/tbill.h"
#include "text/text.h"

namespace qm {

namespace {

constexpr std::string_view DATE_RANGES_SQL =
    "SELECT broker_account_id, MIN(date), MAX(date) FROM broker_ledger WHERE date IS NOT NULL "
    "GROUP BY broker_account_id";

// The two ledger readers below take the lines as they lie and put them in
// (date, id) order themselves, as ORDER BY date, id would: a readable date
// is text, which sorts byte by byte as SQLite's BINARY collation does, and
// the id is unique. A row whose date is not text is passed over either way.
constexpr std::string_view MF_ENTRIES_SQL =
    "SELECT broker_account_id, date, cost_center, vtype, credit - debit, id FROM broker_ledger\n"
    "WHERE is_opening=0 AND date IS NOT NULL";

// Only a symbol whose first byte is a digit, a blank or control character,
// or not ASCII can be a treasury bill's (parse_tbill_symbol tells every
// other one at its first character), so the symbol indexes give the few
// that can be one. The distinct pairs come in (symbol, ISIN) order, which
// decides the ISIN a bill keeps.
constexpr std::string_view SYMBOL_ISIN_SQL =
    "SELECT symbol, isin FROM tradebook WHERE isin<>'' AND (symbol<'!' OR (symbol>='0' AND "
    "symbol<':') OR symbol>=char(127)) UNION SELECT symbol, isin FROM trades WHERE isin<>'' AND "
    "(symbol<'!' OR (symbol>='0' AND symbol<':') OR symbol>=char(127))";

constexpr std::string_view LEDGER_LINES_SQL =
    "SELECT b.broker_account_id, ba.account_id, b.date, b.particulars, b.cost_center, b.vtype, "
    "b.credit - b.debit, b.id,\n"
    "ba.broker||' '||ba.client_code\n"
    "FROM broker_ledger b JOIN broker_accounts ba ON ba.id=b.broker_account_id\n"
    "WHERE b.is_opening=0 AND b.date IS NOT NULL";

// A line's place in (date, id) order.
using LedgerOrder = std::pair<std::string, int64_t>;

// The date a LedgerLine takes when its text does not read.
constexpr Date UNREADABLE_LEDGER_DATE =
    Date{std::chrono::year{1970}, std::chrono::January, std::chrono::day{1}};

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

bool contains_any(std::string_view text, std::initializer_list<std::string_view> parts) {
    for (std::string_view part : parts) {
        if (contains(text, part)) return true;
    }
    return false;
}

bool is_ascii_alnum(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The first run of ASCII letters and digits that is a treasury-bill symbol.
std::optional<TbillSymbol> first_named_bill(std::string_view text) {
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && !is_ascii_alnum(text[i])) ++i;
        const size_t start = i;
        while (i < text.size() && is_ascii_alnum(text[i])) ++i;
        if (i > start) {
            if (auto bill = parse_tbill_symbol(text.substr(start, i - start))) return bill;
        }
    }
    return std::nullopt;
}

LedgerLine read_ledger_line(ColumnReader& col) {
    LedgerLine line;
    line.broker_account_id = col.int64(0);
    line.ledger_account_id = col.int64(1);
    line.date = parse_iso_date(col.text(2)).value_or(UNREADABLE_LEDGER_DATE);
    line.particulars = col.text(3);
    line.cost_center = col.text(4);
    line.vtype = col.text(5);
    line.amount = col.int64(6);
    line.line_id = col.int64(7);
    return line;
}

// The bids of a search, latest first.
template <class Match>
TbillBid* find_latest_bid(std::vector<TbillBid>& bids, Match match) {
    for (auto it = bids.rbegin(); it != bids.rend(); ++it) {
        if (match(*it)) return &*it;
    }
    return nullptr;
}

}  // namespace

// --- row mappers -------------------------------------------------------------

Result<LedgerLine> map_labelled_ledger_line_row(Statement& row) {
    ColumnReader col(row);
    LedgerLine line = read_ledger_line(col);
    line.broker_label = col.text(8);
    if (!col.ok()) return fail(col.error());
    return line;
}

Result<LedgerLine> map_ledger_line_row(Statement& row) {
    ColumnReader col(row);
    LedgerLine line = read_ledger_line(col);
    if (!col.ok()) return fail(col.error());
    return line;
}

Result<std::pair<std::string, std::string>> map_symbol_isin_row(Statement& row) {
    ColumnReader col(row);
    std::pair<std::string, std::string> pair{col.text(0), col.text(1)};
    if (!col.ok()) return fail(col.error());
    return pair;
}

Result<LedgerAmountRow> map_ledger_amount_row(Statement& row) {
    ColumnReader col(row);
    LedgerAmountRow raw{col.int64(0), col.int64(1), col.text(2), col.text(3), col.int64(4)};
    if (!col.ok()) return fail(col.error());
    return raw;
}

std::optional<LedgerAmountLine> parse_ledger_amount_row(const LedgerAmountRow& raw) {
    auto date = parse_iso_date(raw.date);
    if (!date) return std::nullopt;
    return LedgerAmountLine{to_lower_unicode(raw.particulars), raw.id, raw.broker_account_id, *date,
                            raw.amount};
}

// --- classification and pairing ------------------------------------------------

namespace {

char folded(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether the ASCII text holds the lower-case ASCII part, whatever the case
// of its letters.
bool contains_folded_ascii(std::string_view text, std::string_view part) {
    if (part.size() > text.size()) return false;
    for (size_t i = 0; i + part.size() <= text.size(); ++i) {
        size_t k = 0;
        while (k < part.size() && folded(text[i + k]) == part[k]) ++k;
        if (k == part.size()) return true;
    }
    return false;
}

}  // namespace

std::optional<GsecLedgerLine> classify_gsec_ledger_line(const LedgerLine& line) {
    // Every bill word holds "bill", every redemption word "rede" or
    // "matur": an ASCII text with none of them is neither kind of line,
    // and most ledger lines are told so here without folding them.
    if (is_ascii(line.particulars) && !contains_folded_ascii(line.particulars, "bill") &&
        !contains_folded_ascii(line.particulars, "rede") &&
        !contains_folded_ascii(line.particulars, "matur")) {
        return std::nullopt;
    }
    const std::string text = to_lower_unicode(line.particulars);
    const bool bill_word = contains_any(text, {"t-bill", "tbill", "t bill", "treasury bill"});
    const bool redeemed =
        line.amount > 0 && contains_any(text, {"redemption", "redeem", "maturity", "matured"});
    // Without either kind of word the line is neither, whatever bill it names.
    if (!redeemed && !bill_word) return std::nullopt;
    const std::optional<TbillSymbol> bill = first_named_bill(text);

    auto as_kind = [&](GsecLineKind kind) {
        GsecLedgerLine out{line, kind, std::nullopt, 0};
        out.line.broker_label.clear();
        if (bill) {
            out.maturity = bill->maturity;
            out.tenor = bill->tenor_days;
        }
        return out;
    };

    if (redeemed) {
        if (bill_word || bill) return as_kind(GsecLineKind::Redemption);
        return std::nullopt;
    }
    if (!bill_word || line.amount == 0) return std::nullopt;
    if (line.amount > 0) {
        if (bill) return as_kind(GsecLineKind::Refund);
        return std::nullopt;
    }
    if (contains_any(text, {"brokerage", "charge"})) return as_kind(GsecLineKind::Charges);
    if (bill) return as_kind(GsecLineKind::Bid);
    return std::nullopt;
}

TbillLedger pair_tbill_ledger_lines(const std::vector<LedgerLine>& lines) {
    struct Kept {
        GsecLedgerLine gsec;
        std::string broker_label;
        bool taken = false;
    };
    std::vector<Kept> kept;
    for (const LedgerLine& line : lines) {
        if (auto gsec = classify_gsec_ledger_line(line)) {
            kept.push_back(Kept{std::move(*gsec), line.broker_label});
        }
    }

    TbillLedger out;
    std::vector<TbillBid>& bids = out.bids;

    // First pass: lines that name their bill.
    for (Kept& k : kept) {
        const GsecLedgerLine& g = k.gsec;
        if (g.kind == GsecLineKind::Redemption) {
            k.taken = true;
            continue;
        }
        if (!g.maturity) continue;
        TbillBid* bid = find_latest_bid(bids, [&](const TbillBid& b) {
            return b.broker_account_id == g.line.broker_account_id && b.tenor == g.tenor &&
                   b.maturity == *g.maturity && b.date <= g.line.date;
        });
        switch (g.kind) {
            case GsecLineKind::Refund:
                if (bid) {
                    bid->refunds += g.line.amount;
                    bid->date = g.line.date;
                    k.taken = true;
                }
                break;
            case GsecLineKind::Bid:
                // A further debit after a refund is a new bid for the same bill.
                if (bid && bid->refunds == 0) {
                    bid->bid_amount += -g.line.amount;
                } else {
                    bids.push_back(TbillBid{std::nullopt, k.broker_label, *g.maturity,
                                            static_cast<int16_t>(g.tenor), g.line.broker_account_id,
                                            -g.line.amount, 0, 0, g.line.date});
                }
                k.taken = true;
                break;
            case GsecLineKind::Charges:
                if (bid) {
                    bid->charges += -g.line.amount;
                    k.taken = true;
                }
                break;
            case GsecLineKind::Redemption:
                break;
        }
    }

    // Second pass: charges that name no bill go to the account's bid of the
    // same day, else to its latest bid of the week before.
    for (Kept& k : kept) {
        const GsecLedgerLine& g = k.gsec;
        if (k.taken || g.kind != GsecLineKind::Charges || g.maturity || bids.empty()) continue;
        const int64_t account = g.line.broker_account_id;
        TbillBid* bid = find_latest_bid(bids, [&](const TbillBid& b) {
            return b.broker_account_id == account && b.date == g.line.date;
        });
        if (!bid) {
            bid = find_latest_bid(bids, [&](const TbillBid& b) {
                const int days = days_between(b.date, g.line.date);
                return b.broker_account_id == account && days >= 0 && days < 8;
            });
        }
        if (bid) {
            bid->charges += -g.line.amount;
            k.taken = true;
        }
    }

    for (Kept& k : kept) {
        if (k.taken) out.lines.push_back(std::move(k.gsec));
    }
    return out;
}

// --- the four stages -------------------------------------------------------------

Status load_ledger_date_ranges(RebuildContext& context) {
    auto st = context.book.db.prepare_cached(DATE_RANGES_SQL);
    if (!st) return fail(std::move(st).error());
    struct Row {
        int64_t broker_account_id;
        std::string first;
        std::string last;
    };
    std::vector<Row> rows;
    while (st->step()) {
        ColumnReader col(*st);
        Row row{col.int64(0), col.text(1), col.text(2)};
        if (!col.ok()) return fail(col.error());
        rows.push_back(std::move(row));
    }
    if (auto done = st->status(); !done) return fail(std::move(done).error());
    for (const Row& row : rows) {
        auto first = parse_iso_date(row.first);
        auto last = parse_iso_date(row.last);
        if (!first || !last) continue;
        context.ledger_date_ranges[row.broker_account_id] = {*first, *last};
    }
    return {};
}

Status collect_mf_ledger_entries(RebuildContext& context) {
    auto st = context.book.db.prepare_cached(MF_ENTRIES_SQL);
    if (!st) return fail(std::move(st).error());
    struct Entry {
        LedgerOrder order;
        int64_t broker_account_id;
        MfLedgerEntry entry;
    };
    std::vector<Entry> entries;
    while (st->step()) {
        // Read in place; the voucher type is folded only for the few lines
        // of the mutual-fund segment.
        ColumnReader col(*st);
        const int64_t broker_account_id = col.int64(0);
        const std::string_view date_text = col.text_view(1);
        const std::string_view cost_center = col.text_view(2);
        const std::string_view vtype_text = col.text_view(3);
        const Paise amount = col.int64(4);
        const int64_t line_id = col.int64(5);
        if (!col.ok()) continue;
        if (amount == 0) continue;
        if (segment_of_cost_center(cost_center) != Segment::Mf) continue;
        const std::string vtype = to_lower_unicode(vtype_text);
        if (contains(vtype, "bank receipt") || contains(vtype, "bank payment")) continue;
        auto date = parse_iso_date(date_text);
        if (!date) continue;
        entries.push_back(Entry{LedgerOrder{std::string(date_text), line_id}, broker_account_id,
                                MfLedgerEntry{amount, *date, line_id}});
    }
    if (auto done = st->status(); !done) return done;
    std::sort(entries.begin(), entries.end(),
              [](const Entry& a, const Entry& b) { return a.order < b.order; });
    for (const Entry& e : entries)
        context.mf_ledger_entries[e.broker_account_id].push_back(e.entry);
    return {};
}

Result<std::map<std::string, std::string, std::less<>>> read_tbill_isins(Book& book) {
    auto st = book.db.prepare_cached(SYMBOL_ISIN_SQL);
    if (!st) return fail(std::move(st).error());
    std::map<std::string, std::string, std::less<>> isins;
    while (st->step()) {
        auto pair = map_symbol_isin_row(*st);
        if (!pair) continue;
        if (!parse_tbill_symbol(pair->first)) continue;
        // try_emplace keeps the first ISIN met for a bill.
        isins.try_emplace(normalise_gsec_symbol(pair->first), pair->second);
    }
    if (auto done = st->status(); !done) return fail(std::move(done).error());
    return isins;
}

Status load_symbol_isin_map(RebuildContext& context) {
    auto isins = read_tbill_isins(context.book);
    if (!isins) return fail(std::move(isins).error());
    for (auto& [symbol, isin] : *isins) context.tbill_isins.try_emplace(symbol, std::move(isin));
    return {};
}

Result<std::vector<LedgerLine>> read_broker_ledger_lines(Book& book) {
    auto st = book.db.prepare_cached(LEDGER_LINES_SQL);
    if (!st) return fail(std::move(st).error());
    std::vector<LedgerLine> read;
    std::vector<std::pair<LedgerOrder, size_t>> order;
    while (st->step()) {
        auto line = map_labelled_ledger_line_row(*st);
        if (!line) continue;
        // The date as the row gives it, read as text just now.
        order.emplace_back(LedgerOrder{std::string(ColumnReader(*st).text_view(2)), line->line_id},
                           read.size());
        read.push_back(std::move(*line));
    }
    if (auto done = st->status(); !done) return fail(std::move(done).error());
    std::sort(order.begin(), order.end());
    std::vector<LedgerLine> lines;
    lines.reserve(read.size());
    for (const auto& [key, index] : order) lines.push_back(std::move(read[index]));
    return lines;
}

Status load_ledger_lines(RebuildContext& context) {
    // After a failure of the reading ahead the lines are read here, which
    // fails the same where the book is at fault.
    Result<std::vector<LedgerLine>> lines = fail("");
    if (const auto ahead = std::exchange(context.ledger_lines, nullptr)) lines = ahead->take();
    if (!lines) lines = read_broker_ledger_lines(context.book);
    if (!lines) return fail(std::move(lines).error());
    TbillLedger ledger = pair_tbill_ledger_lines(*lines);
    for (const GsecLedgerLine& g : ledger.lines) context.gsec_line_ids.insert(g.line.line_id);
    context.tbill_bids = std::move(ledger.bids);
    context.gsec_ledger_lines = std::move(ledger.lines);
    context.loaded_ledger_lines = std::move(*lines);
    return {};
}

std::optional<std::pair<Date, Date>> ledger_date_range_of(const RebuildContext& context,
                                                          int64_t broker_account_id) {
    auto it = context.ledger_date_ranges.find(broker_account_id);
    if (it == context.ledger_date_ranges.end()) return std::nullopt;
    return it->second;
}

bool ledger_date_range_of(const RebuildContext& context, int64_t broker_account_id, Date date) {
    auto range = ledger_date_range_of(context, broker_account_id);
    return range && range->first <= date && date <= range->second;
}

}  // namespace qm
