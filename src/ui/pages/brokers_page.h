// The Brokers page: the saved brokers of the open book (which broker and
// client ID this account holder trades through) with their in-app login
// availability and a "Remove" each, and a small form to add one. The rows
// live in saved_brokers; the Import page offers a log-in for each.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app.h"
#include "db/accounts.h"
#include "db/broker_registry.h"

namespace qm {

// Saves the form's broker and client ID: "Saved {broker}" with the client
// ID emptied (the broker stays chosen), or the store's error text with the
// form kept.
void add_broker_from_form(App& app);

// Forgets a saved broker; only a failure is reported (its text).
void remove_saved_broker(App& app, int64_t id);

// Draw pieces.
// The grid "saved_brokers"; a "Remove" click gives its row's id.
void draw_saved_brokers_table(const std::vector<SavedBrokerRow>& brokers,
                              std::optional<int64_t>& remove);
// The broker combo box "add_broker", the client ID box and "Add".
void draw_add_broker_form(BrokerForm& form, bool& add);
// The registry's brokers as the open combo box's items; a choice is
// written into code.
void draw_broker_choice_list(std::string& code);
// One registry entry, disabled without in-app login; true when chosen.
bool draw_broker_choice_item(const BrokerInfo& broker, bool selected);

// The page, drawn into the current area: the header, the card, then the
// removal and the addition asked for in this frame.
void draw_brokers_page(App& app);

}  // namespace qm
