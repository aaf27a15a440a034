/*
 * Builds the tables of the period statements from signed paise amounts; in account balances a
 * debit is positive and a credit negative. Each builder fetches its figures from the book, passes
 * on the first error it meets, and otherwise fills a ReportTable row by row and sets its note
 * last. The trial balance and the balance sheet both fold income, expenses and drawings into
 * capital by arithmetic, so a change to the closing in one has to be matched in the other. The
 * helpers at the top supply the captions, the debit and credit cells and the sums that the
 * builders share.
 */
#include "reports/statement_views.h"

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <utility>

#include "db/accounts.h"

namespace qm {

namespace {

struct SystemAccounts {
    int64_t capital = 0;
    int64_t drawings = 0;
};

// Looks up CAPITAL and then DRAWINGS, and fails with the lookup's own message if either cannot be
// found, so a builder does not go on with an id of 0.
Result<SystemAccounts> find_system_accounts(Book& book) {
    auto capital = find_account_id_by_code(book, "CAPITAL");
    if (!capital) return fail(std::move(capital).error());
    auto drawings = find_account_id_by_code(book, "DRAWINGS");
    if (!drawings) return fail(std::move(drawings).error());
    return SystemAccounts{*capital, *drawings};
}

bool is_income_or_expense(const AccountBalance& account) {
    return account.nature == 'E' || account.nature == 'I';
}

std::string caption_date(Date date) { return format_date(date, "%d %b %Y"); }

std::string group_caption(std::string_view name) { return fmt::format("  {}", name); }
std::string account_caption(std::string_view name) { return fmt::format("      {}", name); }

// The sign decides the side: 2500 fills the debit cell, -2500 fills the credit cell as a positive
// figure, and 0 leaves both blank.
std::string debit_cell(Paise amount) { return amount > 0 ? format_inr(amount) : ""; }
std::string credit_cell(Paise amount) { return amount < 0 ? format_inr(-amount) : ""; }

// A group heading with its total in the last column, then its accounts.
void push_groups(ReportTable& table, const std::vector<GroupTotal>& groups) {
    for (const GroupTotal& group : groups) {
        // Group totals go in the third cell and account amounts in the second, so the Total column
        // does not count an account twice. The rows have three cells and fit only tables with that
        // layout.
        push_heading_report_row(table, {group_caption(group.name), "", format_inr(group.total)});
        for (const GroupLine& line : group.lines) {
            push_account_report_row(table,
                                    {account_caption(line.account), format_inr(line.amount), ""},
                                    line.account_id);
        }
    }
}

Paise sum_of_totals(const std::vector<GroupTotal>& groups) {
    Paise total = 0;
    for (const GroupTotal& group : groups) total += group.total;
    return total;
}

// An id that is not in the list counts as 0, so an account without a balance entry does not fail
// the statement.
Paise balance_of(const std::vector<AccountBalance>& balances, int64_t id) {
    auto it = std::find_if(balances.begin(), balances.end(),
                           [id](const AccountBalance& a) { return a.id == id; });
    return it == balances.end() ? 0 : it->balance;
}

// The raw signed sum: income held as -500 and expenses of 200 give -300. A profit is therefore
// negative here, and the balance sheet flips the sign before showing it.
Paise income_expense_sum(const std::vector<AccountBalance>& balances) {
    Paise sum = 0;
    for (const AccountBalance& account : balances) {
        if (is_income_or_expense(account)) sum += account.balance;
    }
    return sum;
}

}  // namespace

std::optional<AccountBalance> next_balance_sheet_account(
    const std::vector<AccountBalance>& balances, size_t& index, int64_t capital_id,
    int64_t drawings_id) {
    while (index < balances.size()) {
        // index moves on before the tests, so skipped accounts are used up too and the loop ends
        // even when nothing qualifies.
        const AccountBalance& account = balances[index++];
        if (is_income_or_expense(account)) continue;
        if (account.id == capital_id || account.id == drawings_id) continue;
        return account;
    }
    return std::nullopt;
}

Result<ReportTable> build_trial_balance_table(Book& book, Date from, Date to) {
    ReportTable table =
        new_report_table({"Account", "Group", "Debit", "Credit"}, {false, false, true, true});
    auto balances = statement_balances(book, from, to);
    if (!balances) return fail(std::move(balances).error());
    const std::vector<AccountBalance>& closing = balances->closing;
    const std::vector<AccountBalance>& before = balances->before;
    auto system = find_system_accounts(book);
    if (!system) return fail(std::move(system).error());

    // What earlier periods left in income, expenses and drawings, to be added to capital below.
    // With income of -300 and drawings of 100 before the period, closed is -200, and a capital
    // balance of -1000 is shown as a credit of 1200.
    Paise closed = 0;
    for (const AccountBalance& account : before) {
        if (is_income_or_expense(account) || account.id == system->drawings) {
            closed += account.balance;
        }
    }
    Paise debits = 0;
    Paise credits = 0;
    // Entries are paired by position and their ids are not compared, so both lists must hold the
    // same accounts in the same order. The smaller size keeps i inside both.
    const size_t n = std::min(closing.size(), before.size());
    for (size_t i = 0; i < n; ++i) {
        const AccountBalance& c = closing[i];
        const AccountBalance& b = before[i];
        Paise amount = 0;
        if (is_income_or_expense(c) || c.id == system->drawings) {
            amount = c.balance - b.balance;  // the period's movement
        } else {
            // Other accounts keep their full closing balance. What is taken off income, expenses
            // and drawings is put back on capital, so with matching lists the amounts add up to
            // the sum of the closing balances, and the two columns agree whenever that sum is
            // zero.
            amount = c.balance + (c.id == system->capital ? closed : 0);
        }
        // An account with no balance, or no movement where only movement counts, gets no row;
        // neither total changes by leaving it out.
        if (amount == 0) continue;
        if (amount > 0) {
            debits += amount;
        } else {
            // amount is negative here, so subtracting it makes credits grow as a positive figure.
            credits -= amount;
        }
        push_account_report_row(table, {c.name, c.group, debit_cell(amount), credit_cell(amount)},
                                c.id);
    }
    push_total_report_row(table, {"Total", "", format_inr(debits), format_inr(credits)});
    table.note = fmt::format("As at {}. Click an account to open its ledger.", caption_date(to));
    return table;
}

Result<ReportTable> build_profit_loss_table(Book& book, Date from, Date to) {
    ReportTable table = new_report_table({"Particulars", "Amount", "Total"}, {false, true, true});
    auto statement = profit_and_loss_between(book, from, to);
    if (!statement) return fail(std::move(statement).error());

    push_heading_report_row(table, {"INCOME", "", ""});
    push_groups(table, statement->income);
    push_total_report_row(table, {"Total income", "", format_inr(statement->income_total)});
    push_blank_report_row(table);
    push_heading_report_row(table, {"EXPENSES", "", ""});
    push_groups(table, statement->expenses);
    push_total_report_row(table, {"Total expenses", "", format_inr(statement->expense_total)});
    push_blank_report_row(table);
    // A net of exactly zero reads NET PROFIT. A loss is formatted with its sign as it stands, not
    // as an absolute value.
    push_total_report_row(
        table, {statement->net >= 0 ? "NET PROFIT" : "NET LOSS", "", format_inr(statement->net)});
    push_blank_report_row(table);
    push_heading_report_row(table, {"NET RESULT BY SEGMENT", "", ""});
    for (const auto& [segment, net] : statement->by_segment) {
        // A segment result belongs to no single account, so the row is pushed without an account
        // id.
        push_report_row(table, {group_caption(segment), "", format_inr(net)});
    }
    table.note =
        "Losses show as negative income. INTRADAY = speculative, FNO = non-speculative business, "
        "DELIVERY = shares; segment result is income less its own charges.";
    return table;
}

Result<ReportTable> build_balance_sheet_table(Book& book, Date from, Date to) {
    ReportTable table = new_report_table({"Particulars", "Amount", "Total"}, {false, true, true});
    auto system = find_system_accounts(book);
    if (!system) return fail(std::move(system).error());
    auto balances = statement_balances(book, from, to);
    if (!balances) return fail(std::move(balances).error());
    const std::vector<AccountBalance>& closing = balances->closing;

    std::vector<AccountBalance> accounts;
    size_t index = 0;
    // Capital, drawings, income and expenses are left out of this list because they enter through
    // capital_total; listing them as well would count them twice.
    while (auto account =
               next_balance_sheet_account(closing, index, system->capital, system->drawings)) {
        accounts.push_back(std::move(*account));
    }
    // Credits are negative, so liabilities are grouped with -1 to bring their totals to the same
    // sign as capital_total.
    const std::vector<GroupTotal> liabilities = group_balances_by_nature(accounts, 'L', -1);
    const std::vector<GroupTotal> assets = group_balances_by_nature(accounts, 'A', +1);

    const std::vector<AccountBalance>& brought_forward = balances->brought_forward;
    const Paise opening = -balance_of(brought_forward, system->capital);

    // Capital at the period's end with everything closed into it: capital of -1000, an income and
    // expense sum of -300 and drawings of 200 add up to -1100, shown as 1100.
    Paise closed_capital = income_expense_sum(closing);
    closed_capital += balance_of(closing, system->capital);
    closed_capital += balance_of(closing, system->drawings);
    const Paise capital_total = -closed_capital;

    const std::vector<AccountBalance>& before = balances->before;
    // Closing less before leaves the profit of this period alone: sums of -800 and -500 give 800 -
    // 500 = 300.
    const Paise profit = -income_expense_sum(closing) - -income_expense_sum(before);

    const std::vector<AccountBalance>& period = balances->period;
    const Paise drawings = balance_of(period, system->drawings);
    // The balancing figure: opening + introduced + profit - drawings is the
    // capital at the period's end.
    const Paise introduced = capital_total - opening - profit + drawings;

    const Paise total_capital_liabilities = capital_total + sum_of_totals(liabilities);
    const Paise total_assets = sum_of_totals(assets);

    push_heading_report_row(table, {"CAPITAL & LIABILITIES", "", ""});
    push_heading_report_row(table,
                            {group_caption("Capital Account"), "", format_inr(capital_total)});
    push_account_report_row(
        table,
        {account_caption(fmt::format("Opening balance as on {}", caption_date(from))),
         format_inr(opening), ""},
        system->capital);
    // With capital_total 1500, opening 1000, profit 300 and drawings 200, this row shows 1500 -
    // 1000 - 300 + 200 = 400. Being a remainder, it can also come out negative.
    push_account_report_row(
        table, {account_caption("Add: capital introduced"), format_inr(introduced), ""},
        system->capital);
    push_report_row(table,
                    {account_caption("Add: profit / (loss) for the year"), format_inr(profit), ""});
    push_account_report_row(table, {account_caption("Less: drawings"), format_inr(drawings), ""},
                            system->drawings);
    push_groups(table, liabilities);
    push_total_report_row(table, {"Total", "", format_inr(total_capital_liabilities)});
    push_blank_report_row(table);
    push_heading_report_row(table, {"ASSETS", "", ""});
    push_groups(table, assets);
    push_total_report_row(table, {"Total", "", format_inr(total_assets)});

    // The capital rows add up to capital_total by construction, so this comparison is the one that
    // can reveal books out of balance. A positive DIFFERENCE means the assets are the larger side.
    if (total_assets == total_capital_liabilities) {
        table.note = fmt::format("As at {}  \u00B7  Balanced", caption_date(to));
    } else {
        table.note = fmt::format("As at {}  \u00B7  DIFFERENCE {}", caption_date(to),
                                 format_inr(total_assets - total_capital_liabilities));
    }
    return table;
}

Result<ReportTable> build_openings_table(Book& book, Date from) {
    ReportTable table =
        new_report_table({"Account", "Group", "Debit", "Credit"}, {false, false, true, true});
    auto rows = balances_brought_forward(book, from);
    if (!rows) return fail(std::move(rows).error());
    Paise debits = 0;
    Paise credits = 0;
    for (const AccountBalance& row : *rows) {
        if (row.balance > 0) debits += row.balance;
        if (row.balance < 0) credits -= row.balance;
        // Unlike in the trial balance, a zero balance is not skipped: it gets a row with both
        // amount cells blank.
        push_account_report_row(
            table, {row.name, row.group, debit_cell(row.balance), credit_cell(row.balance)},
            row.id);
    }
    push_total_report_row(table, {"Total", "", format_inr(debits), format_inr(credits)});
    table.note = fmt::format(
        "Balances brought forward into {} (closing balances of the previous year). Earlier "
        "years' profit or loss and drawings are closed into Capital Account.",
        financial_year_label(static_cast<int>(from.year())));
    return table;
}

}  // namespace qm
