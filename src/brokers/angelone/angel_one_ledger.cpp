/*
 * Turns the bytes of a funds statement workbook into ledger lines whose balances follow from one
 * another. Control runs from the sheet and its header to the opening balance row, then through the
 * "Transaction" table, where the running balance of each transaction is checked against the one
 * before it and the last against the stated closing balance. Voucher type and cost centre are
 * derived from the row's texts by phrase and prefix matching. The first failure ends the parse
 * with an error, so a partial list is not returned.
 */
#include "brokers/angelone/angel_one_ledger.h"

#include <fmt/format.h>

#include <array>
#include <cstdint>
#include <optional>

#include "brokers/angelone/angel_one_report.h"
#include "brokers/xlsx/xlsx_reader.h"
#include "import/ledger_texts.h"
#include "money/decimal.h"
#include "text/text.h"

namespace qm {

namespace {

// The enumerators index COLUMN_NAMES and so also the positions that angel_one_columns returns;
// both lists must keep the same order.
enum Column { DateCol, SegmentCol, Voucher, Debit, Credit, RunningBalance };
constexpr std::array<std::string_view, 6> COLUMN_NAMES = {"date",  "segment", "voucher",
                                                          "debit", "credit",  "running balance"};

// Differences of up to a paisa are the statement's own rounding.
constexpr Int128 BALANCE_TOLERANCE = 1;

// Paise arguments widen to 128 bits on the call, so the subtraction cannot wrap for them.
Int128 distance(Int128 a, Int128 b) { return a > b ? a - b : b - a; }

bool contains_any(std::string_view text, std::initializer_list<std::string_view> needles) {
    for (std::string_view needle : needles) {
        if (text.find(needle) != std::string_view::npos) return true;
    }
    return false;
}

// The first matching group wins, so the order of the tests matters: "Pay in settlement" holds
// phrases of both bank groups and gives "Bank Receipts".
std::string voucher_type(std::string_view transaction) {
    const std::string lowered = to_lower_unicode(transaction);
    if (contains_any(lowered, {"funds added", "funds received", "pay in", "payin"})) {
        return "Bank Receipts";
    }
    if (contains_any(lowered, {"withdraw", "settlement", "payout", "pay out"})) {
        return "Bank Payments";
    }
    if (is_margin_narration(lowered)) return "Delivery Voucher";
    if (contains_any(lowered, {"trades executed", "bill"})) return "Book Voucher";
    return "Journal Entry";
}

}  // namespace

std::string angel_one_cost_center(std::string_view segment) {
    const std::string s = to_upper_ascii(trim(segment));
    if (s.empty()) return "EQ";
    static constexpr std::array<std::string_view, 6> PREFIXES = {"NCDEX", "MCX", "NSE",
                                                                 "BSE",   "NCX", "MSE"};
    std::string_view prefix;
    for (std::string_view p : PREFIXES) {
        if (s.starts_with(p)) {
            prefix = p;
            break;
        }
    }
    // A segment with no listed prefix is kept whole: "abc" gives "ABC-EQ".
    if (prefix.empty()) return s + "-EQ";
    if (prefix == "NCDEX" || prefix == "MCX" || prefix == "NCX") {
        return fmt::format("{}-COMMODITY", prefix);
    }
    const std::string_view rest = std::string_view(s).substr(prefix.size());
    std::string_view label = "EQ";
    // A two-letter rest must match exactly, a longer one only by its beginning: "NSECM" leaves
    // "CM" and stays EQ, "NSECUR" leaves "CUR" and gives CDS.
    if (rest.starts_with("FO")) {
        label = "F&O";
    } else if (rest.size() == 2) {
        label = rest == "CD" ? "CDS" : "EQ";
    } else if (rest.size() > 2) {
        if (rest.starts_with("FNO") || rest.starts_with("DER")) {
            label = "F&O";
        } else if (rest.starts_with("CD") || rest.starts_with("CUR")) {
            label = "CDS";
        } else if (rest.starts_with("COM")) {
            label = "COMMODITY";
        }
    }
    return fmt::format("{}-{}", prefix, label);
}

Result<std::vector<BrokerLedgerRow>> parse_angel_one_ledger(std::string_view bytes) {
    auto sheet = open_angel_one_sheet(bytes, ANGEL_ONE_LEDGER_SHEET);
    if (!sheet) return fail(sheet.error());
    auto header = parse_angel_one_report_header(sheet->rows);
    if (!header) return fail(header.error());

    const std::vector<std::string>* balance_row = nullptr;
    for (const auto& row : sheet->rows) {
        if (!row.empty() && iequals_ascii(trim(row[0]), "Opening Balance")) {
            balance_row = &row;
            break;
        }
    }
    if (balance_row == nullptr) return fail("Angel One ledger: no opening balance");
    // A cell without a number counts as 0 paise here, and the first transaction is then checked
    // against an opening of 0.
    const Paise opening = angel_one_cell_paise(angel_one_cell(*balance_row, 1));
    std::optional<Paise> closing;
    // Without this label in the third cell closing stays empty, and the comparison after the loop
    // is skipped.
    if (iequals_ascii(angel_one_cell(*balance_row, 2), "Closing Balance")) {
        closing = angel_one_cell_paise(angel_one_cell(*balance_row, 3));
    }

    auto table = find_angel_one_table(sheet->rows, "Transaction");
    if (!table) return fail(table.error());
    auto columns = angel_one_columns(*table, COLUMN_NAMES);
    if (!columns) return fail(columns.error());
    const std::vector<size_t>& col = *columns;

    std::vector<BrokerLedgerRow> lines;
    BrokerLedgerRow first;
    first.particulars = "Opening Balance";
    first.vtype = "Opening";
    // The one balance whose sign cannot be dropped in 64 bits is held a
    // paisa short rather than wrapped.
    first.debit = opening < 0 ? (opening == INT64_MIN ? INT64_MAX : -opening) : 0;
    // A positive balance stands as a credit and a negative one as a debit: -500 paise gives debit
    // 500, credit 0 and balance -500.
    first.credit = opening > 0 ? opening : 0;
    first.balance = opening;
    first.date = header->from;
    first.is_opening = true;
    lines.push_back(std::move(first));

    Paise previous = opening;
    // Stays false when the table has no rows or only "Msg" rows; the closing balance is then not
    // compared with the opening one.
    bool any_transaction = false;
    for (const AngelOneTableRow& table_row : table->rows) {
        const uint64_t n = table_row.number;
        const auto& cells = table_row.cells;
        auto cell = [&](Column c) { return angel_one_cell(cells, col[c]); };

        const std::string transaction = angel_one_cell(cells, 0);
        // Skipped before the date and amounts are read, so such a row needs neither and leaves
        // previous untouched.
        if (iequals_ascii(transaction, "Msg")) continue;

        const std::string date_text = cell(DateCol);
        const auto date = parse_xlsx_date_cell(date_text);
        if (!date) return fail(fmt::format("ledger row {}: bad date '{}'", n, date_text));

        const Paise debit = angel_one_cell_paise(cell(Debit));
        const Paise credit = angel_one_cell_paise(cell(Credit));
        const Paise balance = angel_one_cell_paise(cell(RunningBalance));
        // In 128 bits: amounts near the ends of the paise range must not wrap.
        const Int128 expected = Int128(previous) + Int128(credit) - Int128(debit);
        // With previous 100000, debit 25000 and credit 0 the expected balance is 75000: a stated
        // 75001 passes, 75002 fails.
        if (distance(expected, balance) > BALANCE_TOLERANCE) {
            return fail(fmt::format(
                "ledger row {} ({}): the running balance {} does not follow from the lines "
                "before it",
                n, iso_date(*date), format_inr(balance)));
        }

        BrokerLedgerRow line;
        const std::string voucher = cell(Voucher);
        line.particulars =
            voucher.empty() ? transaction : fmt::format("{} (voucher {})", transaction, voucher);
        line.cost_center = angel_one_cost_center(cell(SegmentCol));
        line.vtype = voucher_type(transaction);
        line.debit = debit;
        line.credit = credit;
        line.balance = balance;
        line.date = *date;
        lines.push_back(std::move(line));
        // Carries the stated balance on, not the computed one, so that one-paisa roundings do not
        // add up over many rows.
        previous = balance;
        any_transaction = true;
    }

    if (closing && any_transaction && distance(*closing, previous) > BALANCE_TOLERANCE) {
        return fail(
            fmt::format("Angel One ledger: the lines end at {} but the closing balance is {}",
                        format_inr(previous), format_inr(*closing)));
    }
    // Numbered by place in the result, not by sheet row: the opening line is 1 and skipped "Msg"
    // rows leave no gap.
    for (size_t i = 0; i < lines.size(); ++i) lines[i].line_no = static_cast<int64_t>(i + 1);
    return lines;
}

}  // namespace qm
