/*
 * Compares the estimated net of each note with the ledger's net and lets typed charges replace the
 * estimated ones. Rows are read through CHARGE_CHECK_QUERY, and a row's flag, difference and
 * status are worked out from its own fields. The override editor is built from one row and the
 * stored overrides; its totals, net line and changes are then computed from the texts it holds,
 * and save_charge_overrides replaces the stored set. Amounts are whole paise, and sums are taken
 * in 128 bits and clamped to 64.
 */
#include "charges/charge_check.h"

#include <fmt/format.h>

#include <limits>
#include <utility>

#include "db/book.h"
#include "db/segment.h"
#include "import/contract_note.h"
#include "text/text.h"

namespace qm {

// ---- 1. Check rows --------------------------------------------------------------

const std::string_view CHARGE_CHECK_QUERY =
    "SELECT t.broker_account_id, ba.broker||' '||ba.client_code, t.trade_date, t.segment, "
    "t.trades, t.net, t.ledger_net, t.charges, t.corrected, t.taken\n"
    "                 FROM tb_notes t JOIN broker_accounts ba ON ba.id=t.broker_account_id\n"
    "                 WHERE t.trade_date BETWEEN ?1 AND ?2 ORDER BY t.trade_date, "
    "ba.client_code, t.segment";

// The column numbers follow the select list of CHARGE_CHECK_QUERY, so the two must change
// together. Reading errors are looked up once, through the row's status after the last column.
Result<ChargeCheckRow> read_charge_check_row(Statement& row) {
    ChargeCheckRow r;
    r.broker_account_id = row.column_int64(0);
    r.account_label = row.column_text(1);
    r.trade_date = row.column_text(2);
    r.segment = row.column_text(3);
    r.trades = row.column_int64(4);
    r.estimated_net = row.column_int64(5);
    // NULL stays empty instead of turning into 0; the checks below take it as a note the ledger
    // does not have.
    r.ledger_net = row.column_opt_int64(6);
    r.charges = row.column_text(7);
    r.corrected = row.column_int64(8) != 0;
    r.taken = row.column_int64(9);
    if (auto status = row.status(); !status) return fail(std::move(status).error());
    return r;
}

// Both end dates are included. They are bound as ISO text, whose alphabetical order is also date
// order, as BETWEEN needs. A failed prepare or read gives an empty list too.
std::vector<ChargeCheckRow> load_charge_check_rows(Book& book, Date from, Date to) {
    auto st = book.db.prepare_cached(CHARGE_CHECK_QUERY);
    if (!st) return {};
    st->bind(1, iso_date(from)).bind(2, iso_date(to));
    auto rows = st->collect_with(read_charge_check_row);
    if (!rows) return {};
    return std::move(*rows);
}

namespace {

// Sums of amounts read from the book or typed may leave the 64-bit range.
__extension__ typedef __int128 Wide;

// Clamps to the nearest 64-bit limit, where a plain cast would wrap and could turn a huge gain
// into a loss.
Paise saturated(Wide value) {
    constexpr Paise lowest = std::numeric_limits<Paise>::min();
    constexpr Paise highest = std::numeric_limits<Paise>::max();
    if (value < lowest) return lowest;
    if (value > highest) return highest;
    return static_cast<Paise>(value);
}

// |ledger - estimate - taken| above 100 paise; amounts read from the book
// may lie anywhere in the 64-bit range, so the sum is taken wider.
bool beyond_tolerance(const ChargeCheckRow& row) {
    // Callers must have tested ledger_net first. With ledger -50000, estimate -49850 and nothing
    // taken, the rest is -150 and out of tolerance; with -150 taken it is 0. A rest of exactly 100
    // is still within.
    Wide rest = *row.ledger_net;
    rest -= row.estimated_net;
    rest -= row.taken;
    return rest > 100 || rest < -100;
}

}  // namespace

// The missing ledger figure is tested first, which also keeps beyond_tolerance from reading an
// empty value.
bool charge_check_flagged(const ChargeCheckRow& row) {
    return !row.ledger_net || beyond_tolerance(row);
}

// The taken amount is not subtracted here, so a row can show a difference of -150 and still not be
// flagged.
std::optional<Paise> charge_check_difference(const ChargeCheckRow& row) {
    if (!row.ledger_net) return std::nullopt;
    Wide d = *row.ledger_net;
    d -= row.estimated_net;
    return saturated(d);
}

// The first match wins: a corrected note that is still out of tolerance reads CheckCharges, not
// Corrected. The first two cases are the same rows that charge_check_flagged picks, so the two
// functions must stay in step.
ChargeCheckStatus charge_check_status(const ChargeCheckRow& row) {
    if (!row.ledger_net) return ChargeCheckStatus::NotInLedger;
    if (beyond_tolerance(row)) return ChargeCheckStatus::CheckCharges;
    if (row.corrected) return ChargeCheckStatus::Corrected;
    if (row.taken != 0) return ChargeCheckStatus::LedgerFigure;
    return ChargeCheckStatus::Ok;
}

std::string_view charge_check_status_text(ChargeCheckStatus status) {
    switch (status) {
        case ChargeCheckStatus::NotInLedger:
            return "not in ledger";
        case ChargeCheckStatus::CheckCharges:
            return "check charges";
        case ChargeCheckStatus::Corrected:
            return "corrected";
        case ChargeCheckStatus::LedgerFigure:
            return "ledger figure";
        case ChargeCheckStatus::Ok:
            // Leaves the switch for the final return, which also gives a text to a value outside
            // the enum.
            break;
    }
    return "ok";
}

// The counts overlap: a row with a taken amount that is still out of tolerance adds to all three.
// Notes missing from the ledger count as differing.
ChargeCheckCounts count_charge_check_rows(const std::vector<ChargeCheckRow>& rows) {
    ChargeCheckCounts counts;
    for (const ChargeCheckRow& row : rows) {
        ++counts.notes;
        if (row.taken != 0) ++counts.taken;
        if (charge_check_flagged(row)) ++counts.differing;
    }
    return counts;
}

std::string charge_check_summary(const ChargeCheckCounts& counts) {
    // The 100 paise shown in the text are written separately from the limit in beyond_tolerance,
    // so a new tolerance must be set in both places.
    return fmt::format(
        "{} estimated notes in this year \u00B7 {} take the ledger's figure into Brokerage & "
        "Other Trading Expenses \u00B7 {} differ by more than {} (too large to be charges: Ledger "
        "- Trade Book Difference)",
        counts.notes, counts.taken, counts.differing, format_inr(100));
}

std::string charge_check_date_text(std::string_view trade_date) {
    // An unreadable date is shown as 01-01-1970.
    return format_date(parse_iso_date(trade_date).value_or(make_date(1970, 1, 1)), "%d-%m-%Y");
}

// ---- 2. Charges text ------------------------------------------------------------

namespace {

// An optional sign, then one or more digits and nothing else, within the
// 64-bit range (a negative amount is built downwards, so the lowest value
// reads too).
std::optional<Paise> read_piece_amount(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    Paise value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const int digit = c - '0';
        if (__builtin_mul_overflow(value, 10, &value)) return std::nullopt;
        // Digits move the value away from zero in the direction of its sign: -25 is built as 0,
        // -2, -25.
        if (negative ? __builtin_sub_overflow(value, digit, &value)
                     : __builtin_add_overflow(value, digit, &value)) {
            return std::nullopt;
        }
    }
    return value;
}

// Looks up a head by its display name, comparing exactly, and falls back to OTHER when no head
// carries that name. The view returned does not point into name.
std::string_view head_for_name(std::string_view name) {
    for (const std::string_view head : CHARGE_OVERRIDE_HEADS) {
        if (auto parsed = parse_charge_head(head); parsed && charge_head_name(*parsed) == name)
            return head;
    }
    return "OTHER";
}

}  // namespace

std::optional<ChargeHeadAmount> next_charge_head_amount(std::string_view& rest) {
    while (!rest.empty()) {
        const size_t end = rest.find(';');
        const std::string_view piece = rest.substr(0, end);
        // rest moves on before the piece is checked, so malformed pieces are skipped and the next
        // call continues behind the last one read. For A=300;B;C=x;D=-5 the calls give 300, then
        // -5, then none.
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        const size_t eq = piece.find('=');
        if (eq == std::string_view::npos) continue;
        const auto amount = read_piece_amount(piece.substr(eq + 1));
        if (!amount) continue;
        return ChargeHeadAmount{head_for_name(piece.substr(0, eq)), *amount};
    }
    return std::nullopt;
}

std::string plain_rupees_text(Paise amount) {
    // The magnitude taken unsigned, so that the lowest amount has one too.
    const uint64_t magnitude =
        amount < 0 ? 0 - static_cast<uint64_t>(amount) : static_cast<uint64_t>(amount);
    // The sign is written apart from the digits, since -5 has zero whole rupees and must still
    // read -0.05.
    return fmt::format("{}{}.{:02}", amount < 0 ? "-" : "", magnitude / 100, magnitude % 100);
}

// ---- 3. Override editor ---------------------------------------------------------

ChargeOverrideEditor build_charge_override_editor(Book& book, const ChargeCheckRow& row) {
    std::vector<ChargeHeadAmount> items;
    std::string_view rest = row.charges;
    while (auto item = next_charge_head_amount(rest)) items.push_back(*item);

    const Date trade_date = parse_iso_date(row.trade_date).value_or(make_date(1970, 1, 1));
    std::vector<ChargeOverride> stored;
    // Stored overrides only mark which heads were entered; the amounts shown come from
    // row.charges. An unknown segment code or a failed load leaves no head marked.
    if (auto segment = parse_segment_code(row.segment)) {
        if (auto loaded =
                load_charge_overrides(book, row.broker_account_id, trade_date, *segment)) {
            stored = std::move(*loaded);
        }
    }

    ChargeOverrideEditor editor;
    editor.broker_account_id = row.broker_account_id;
    editor.account_label = row.account_label;
    editor.trade_date = trade_date;
    editor.segment = row.segment;
    editor.estimated_net = row.estimated_net;
    editor.ledger_net = row.ledger_net;
    // Each head gets a row, with 0.00 where the note has no such charge, so a charge missing from
    // the estimate can still be typed.
    for (const std::string_view head : CHARGE_OVERRIDE_HEADS) {
        Paise amount = 0;
        for (const ChargeHeadAmount& item : items) {
            if (item.head == head) {
                amount = item.amount;
                break;
            }
        }
        ChargeOverrideRow r;
        r.head = std::string(head);
        r.estimate_text = plain_rupees_text(amount);
        // Both texts start out equal, which is how charge_override_changes recognises an untouched
        // row.
        r.typed_text = r.estimate_text;
        for (const ChargeOverride& o : stored) r.entered = r.entered || o.head == head;
        editor.rows.push_back(std::move(r));
    }
    return editor;
}

ChargeOverrideTotals charge_override_totals(const ChargeOverrideEditor& editor) {
    ChargeOverrideTotals totals;
    for (const ChargeOverrideRow& row : editor.rows) {
        totals.estimate_total = saturated(static_cast<Wide>(totals.estimate_total) +
                                          parse_paise(row.estimate_text).value_or(0));
        // A blank field counts as zero and stays valid. Text that is not an amount adds nothing
        // and clears valid, but the loop goes on so that both totals are complete.
        if (trim(row.typed_text).empty()) continue;
        const auto typed = parse_paise(row.typed_text);
        if (!typed) totals.valid = false;
        totals.typed_total = saturated(static_cast<Wide>(totals.typed_total) + typed.value_or(0));
    }
    return totals;
}

std::string charge_override_net_line(const ChargeOverrideEditor& editor) {
    const ChargeOverrideTotals totals = charge_override_totals(editor);
    // These placeholders stay when a typed amount cannot be read; the difference also keeps its
    // dash when there is no ledger figure.
    std::string net = "?";
    std::string difference = "\u2014";
    if (totals.valid) {
        // The estimated charges are added back before the typed ones come off. An estimated net of
        // 9900.00 with 100.00 estimated and 120.00 typed gives 9880.00; against a ledger of
        // 9875.00 the difference is -5.00.
        Wide figure = editor.estimated_net;
        figure += totals.estimate_total;
        figure -= totals.typed_total;
        const Paise with_these = saturated(figure);
        net = format_inr(with_these);
        if (editor.ledger_net) {
            Wide d = *editor.ledger_net;
            d -= with_these;
            difference = format_inr(saturated(d));
        }
    }
    const std::string ledger = editor.ledger_net ? format_inr(*editor.ledger_net) : "\u2014";
    return fmt::format("Net with these charges: {}   \u00B7   ledger: {}   \u00B7   difference: {}",
                       net, ledger, difference);
}

// Returns the full set to store, not just the edits since the last save, because
// save_charge_overrides deletes the old set first. One unreadable amount fails the whole call, and
// the error names its head.
Result<std::vector<ChargeOverride>> charge_override_changes(const ChargeOverrideEditor& editor) {
    std::vector<ChargeOverride> changes;
    for (const ChargeOverrideRow& row : editor.rows) {
        const std::string_view typed = trim(row.typed_text);
        // A head entered earlier is kept even when its text equals the estimate, or saving would
        // drop it. The texts are compared, not the values, so 5 in place of 5.00 counts as typed.
        if (!row.entered && typed == row.estimate_text) continue;
        Paise amount = 0;
        // A cleared field is stored as an override of zero, not as a return to the estimate.
        if (!typed.empty()) {
            const auto parsed = parse_paise(row.typed_text);
            if (!parsed)
                return fail(fmt::format("{}: '{}' is not an amount", row.head, row.typed_text));
            amount = *parsed;
        }
        changes.push_back({row.head, amount});
    }
    return changes;
}

// Deletes the overrides of this account, day and segment and inserts the given ones in one
// transaction, so an empty list clears them. The commit is reached only when each statement
// succeeded.
Status save_charge_overrides(Book& book, int64_t broker_account_id, Date trade_date,
                             Segment segment, const std::vector<ChargeOverride>& changes) {
    auto tx = book.db.begin();
    if (!tx) return fail(std::move(tx).error());
    const std::string date = iso_date(trade_date);
    const std::string code(segment_code(segment));
    if (auto deleted = book.db.execute(
            "DELETE FROM charge_overrides WHERE broker_account_id=?1 AND trade_date=?2 AND "
            "segment=?3",
            broker_account_id, date, code);
        !deleted) {
        return fail(std::move(deleted).error());
    }
    for (const ChargeOverride& change : changes) {
        if (auto inserted = book.db.execute(
                "INSERT INTO charge_overrides(broker_account_id,trade_date,segment,head,amount) "
                "VALUES(?1,?2,?3,?4,?5)",
                broker_account_id, date, code, change.head, change.amount);
            !inserted) {
            return fail(std::move(inserted).error());
        }
    }
    return commit_book_transaction(std::move(*tx));
}

}  // namespace qm
