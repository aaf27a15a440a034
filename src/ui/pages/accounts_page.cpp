#include "ui/pages/accounts_page.h"

#include "db/accounts.h"
#include "text/text.h"

namespace qm {

// ---- 1. Groups and types --------------------------------------------------------

Result<AccountGroup> map_group_row(Statement& row) {
    AccountGroup group;
    group.id = row.column_int64(0);
    group.name = row.column_text(1);
    const std::string nature = row.column_text(2);
    group.nature = nature.empty() ? 'A' : nature.front();
    if (auto status = row.status(); !status) return fail(std::move(status).error());
    return group;
}

std::vector<AccountGroup> list_account_groups(Book& book) {
    auto st =
        book.db.prepare_cached("SELECT id, name, nature FROM groups ORDER BY nature, sort, name");
    if (!st) return {};
    auto groups = st->collect_with(map_group_row);
    if (!groups) return {};
    return std::move(*groups);
}

std::string_view account_type_label(char nature) {
    switch (nature) {
        case 'A':
            return "Asset";
        case 'L':
            return "Liability";
        case 'I':
            return "Income";
        default:
            return "Expense";
    }
}

// ---- 2. Adding and renaming -------------------------------------------------------

void add_account_from_form(App& app) {
    if (!app.book) return;
    if (!app.new_account_group) {
        app.status_line = "choose a group";
        return;
    }
    auto added = create_account(*app.book, app.new_account_name, *app.new_account_group);
    if (!added) {
        app.status_line = std::move(added).error();
        return;
    }
    app.new_account_name.clear();
    app.status_line = "Account added";
}

void open_account_rename(App& app, int64_t account_id, std::string_view current_name) {
    app.rename_account_id = account_id;
    app.rename_text = std::string(current_name);
}

void save_account_rename(App& app, int64_t account_id, std::string_view name) {
    app.rename_text.reset();
    app.report_cache.reset();
    if (!app.book) return;
    const std::string_view trimmed = trim(name);
    if (trimmed.empty()) {
        app.status_line = "account name is empty";
        return;
    }
    auto renamed =
        app.book->db.execute("UPDATE accounts SET name=?1 WHERE id=?2", trimmed, account_id);
    app.status_line = renamed ? std::string("Renamed") : std::move(renamed).error();
}

}  // namespace qm
