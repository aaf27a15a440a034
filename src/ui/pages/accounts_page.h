// The Chart of accounts page: every account with its group and type, a card
// to add an account of one's own under any group, and renaming an account
// in place. A merged view shows the table only.
//
// Contents:
//   1. the groups and the accounts' types
//   2. adding and renaming
//   3. drawing
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app.h"
#include "db/accounts.h"
#include "db/database.h"

namespace qm {

// ---- 1. Groups and types --------------------------------------------------------

struct AccountGroup {
    int64_t id = 0;
    std::string name;
    char nature = 'A';  // first character of the nature text; 'A' when empty
    bool operator==(const AccountGroup&) const = default;
};

// Reads the current row (id, name, nature) of the groups query.
Result<AccountGroup> map_group_row(Statement& row);

// Every group by nature, sort and name; empty when the query or a row fails.
std::vector<AccountGroup> list_account_groups(Book& book);

// The type shown for a group nature: 'A' "Asset", 'L' "Liability", 'I'
// "Income", any other "Expense".
std::string_view account_type_label(char nature);

// ---- 2. Adding and renaming -------------------------------------------------------

// Adds the form's account to the chosen group: "choose a group" without
// one, else create_account's error, or "Account added" with the name
// emptied (the group stays).
void add_account_from_form(App& app);

// Opens the rename of one account with its current name (any other open
// rename is abandoned).
void open_account_rename(App& app, int64_t account_id, std::string_view current_name);

// Stores the trimmed name: "Renamed", "account name is empty" for blanks, or
// the database's text. Either way the rename closes and the report cache is
// dropped.
void save_account_rename(App& app, int64_t account_id, std::string_view name);

// ---- 3. Drawing -------------------------------------------------------------------

// The page body: the header, the add card (not in a merged view) and the
// accounts card, then the add and the rename requests.
void draw_chart_of_accounts_page(App& app);
// The add card: "New account", the name box, the "grp" chooser and "Add".
void draw_add_account_card(App& app, const std::vector<AccountGroup>& groups, bool& add);
void draw_add_account_form(App& app, const std::vector<AccountGroup>& groups, bool& add);
// Every group name as an item of the open chooser; a click chooses it.
void draw_group_picker_items(const std::vector<AccountGroup>& groups,
                             std::optional<int64_t>& chosen);
// The table "accs"; a merged view gets no buttons. Sets rename on "Save".
void draw_chart_of_accounts_table(App& app, const std::vector<ChartAccountRow>& accounts,
                                  bool merged,
                                  std::optional<std::pair<int64_t, std::string>>& rename);

}  // namespace qm
