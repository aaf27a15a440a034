// The account wizard, drawn alone in the window while the App holds one:
// in create mode it makes a book in three steps (Account, Brokers,
// Financial year); in add-year mode it adds one financial year to the open
// book. Its checks and writes (advance_account_wizard) are apart from the
// drawing, so they are tested without a frame.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app.h"
#include "db/broker_registry.h"

namespace qm {

// What the wizard's buttons asked for in one frame.
struct WizardChoice {
    bool back = false;
    bool cancel = false;
    bool forward = false;
};

// The steps the mode shows: 0 Account, 1 Brokers, 2 Financial year in
// create mode; Financial year alone in add-year mode.
std::vector<int> wizard_steps(const AccountWizard& wizard);

// None when the trimmed name and PAN are free among the known books, else
// the message refusing them (names and file names with the PAN masked).
std::optional<std::string> check_new_account_is_unique(const AccountWizard& wizard);

// A field of the wizard was changed by the user: an error about that
// field no longer holds and is cleared.
void field_changed(AccountWizard& wizard, WizardField field);

// The forward button's work for the current step: the Account checks, the
// move on, or on the last step creating the book (create mode, no book
// open), saving the ticked brokers and adding the chosen year. Clears the
// error first and leaves the step's failure in it; sets done on success.
void advance_account_wizard(AccountWizard& wizard, App& app);

// "‹ Back": clears the error and goes to the previous step of the list.
void step_account_wizard_back(AccountWizard& wizard);

// The wizard's contents: brand mark and title, step chips, the step's card,
// the error and the buttons.
void draw_account_wizard(AccountWizard& wizard, const App& app, WizardChoice& choice);
// The current step's body.
void draw_account_wizard_step(AccountWizard& wizard);
// A step's heading and its explanation.
void draw_wizard_step_heading(const char* heading, const char* text);
// One broker row of the Brokers step; rows without in-app login cannot be
// ticked.
void draw_wizard_broker_checkbox(BrokerPick& pick, const BrokerInfo& broker, bool enabled);

// Draws the wizard held by the App and carries out its buttons: on done
// the created book is installed (or the open one rebuilt), the Import page
// shows with the chosen year selected; Cancel drops the wizard.
void show_account_wizard(App& app);

}  // namespace qm
