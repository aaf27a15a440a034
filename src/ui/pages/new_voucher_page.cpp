#include "ui/pages/new_voucher_page.h"

#include <fmt/format.h>

#include "db/vouchers.h"
#include "ui/ui_format.h"

namespace qm {

// ---- 1. The form ------------------------------------------------------------

void prepare_voucher_form(VoucherForm& form) {
    if (!form.lines.empty()) return;
    form.date_text = format_date(today_local_date(), "%d-%m-%Y");
    form.vtype = std::string(VOUCHER_TYPES[0]);
    form.narration.clear();
    form.lines.assign(2, VoucherFormLine{});
}

AmountTotals voucher_form_totals(const VoucherForm& form) {
    AmountTotals totals;
    for (const VoucherFormLine& line : form.lines) totals.add(line.debit_text, line.credit_text);
    return totals;
}

BalanceText voucher_balance_text(const AmountTotals& totals) {
    if (totals.debit == totals.credit) {
        if (totals.debit > 0) return {BalanceText::Kind::Balanced, "Balanced"};
        return {};
    }
    return {BalanceText::Kind::Difference,
            fmt::format("Difference ₹ {}", format_inr(totals.debit - totals.credit))};
}

namespace {

// The draft of the form, or the message that stops the save.
Result<VoucherDraft> voucher_form_draft(const VoucherForm& form) {
    const std::optional<Date> date = parse_user_date(form.date_text);
    if (!date) return fail("enter the date as DD-MM-YYYY");
    VoucherDraft draft;
    draft.date = *date;
    draft.vtype = form.vtype;
    draft.narration = form.narration;
    draft.source = "MANUAL";
    for (const VoucherFormLine& line : form.lines) {
        const Paise amount = typed_paise(line.debit_text) - typed_paise(line.credit_text);
        if (amount == 0) continue;
        if (!line.account) return fail("choose an account on every line with an amount");
        VoucherLineDraft out;
        out.account_id = *line.account;
        out.amount = amount;
        draft.lines.push_back(std::move(out));
    }
    return draft;
}

// post_voucher inside a transaction of its own, so that a failure part-way
// leaves nothing of the voucher behind.
Result<int64_t> post_voucher_whole(Book& book, const VoucherDraft& draft) {
    auto tx = book.db.begin();
    if (!tx) return fail(std::move(tx).error());
    auto posted = post_voucher(book, draft);
    if (!posted) return posted;
    if (auto committed = tx->commit(); !committed) return fail(std::move(committed).error());
    return posted;
}

}  // namespace

void save_voucher_form(App& app) {
    if (!app.book) return;
    auto draft = voucher_form_draft(app.voucher_form);
    if (!draft) {
        app.status_line = std::move(draft).error();
        return;
    }
    auto posted = post_voucher_whole(*app.book, *draft);
    if (!posted) {
        app.status_line = std::move(posted).error();
        return;
    }
    app.voucher_form.lines.clear();
    reload_financial_years(app);
    app.status_line = fmt::format("Voucher #{} saved", *posted);
}

}  // namespace qm
