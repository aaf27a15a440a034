// Contents:
//   1. the checks and writes
//   2. drawing
//   3. the frame's entry
#include "ui/pages/account_wizard.h"

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>

#include "anim/anim.h"
#include "db/accounts.h"
#include "db/book_files.h"
#include "db/book_settings.h"
#include "money/pan.h"
#include "text/text.h"
#include "ui/card.h"
#include "ui/controls.h"
#include "ui/fonts.h"
#include "ui/item_log.h"
#include "ui/style.h"
#include "ui/theme.h"
#include "ui/ui_format.h"

namespace qm {

namespace {

// Upper bound on the broker rows that are drawn and saved. draw_brokers_step and finish_year_step
// both apply it with the same three-way minimum, so a row that was not on screen is not saved
// either.
constexpr size_t PICKED_BROKERS = 21;
// The wizard's height on its tallest step (Brokers, its list at the most),
// in points.
constexpr float WIZARD_HEIGHT = 600;
// Counts from the front of the registry: rows 0 to 3 can be ticked and later rows are drawn
// disabled. The order that broker_registry() returns therefore decides which brokers can be
// chosen.
constexpr size_t BROKERS_WITH_LOGIN = 4;

// The last component of a book's path as shown (the bytes as they are).
std::string file_name_of(const std::filesystem::path& path) { return path.filename().string(); }

// Takes the year's first day and names both calendar years, the second with two digits: a start in
// 2024 gives "FY 2024-25". The modulo and the zero padding make 1999 come out as "FY 1999-00".
std::string year_label(Date start) {
    const int year = static_cast<int>(start.year());
    return fmt::format("FY {}-{:02}", year, (year + 1) % 100);
}

// The form in which the PAN is validated and stored. Using it for both the Account check and the
// creation request means the value that passed is the value that is written.
std::string trimmed_pan(const AccountWizard& wizard) { return to_upper_ascii(trim(wizard.pan)); }

}  // namespace

// ---- 1. Checks and writes ---------------------------------------------------

std::vector<int> wizard_steps(const AccountWizard& wizard) {
    // Gives step numbers, not positions. In add-year mode the Financial year step keeps the number
    // 2 but stands at index 0, so callers search the list instead of using wizard.step as an
    // index.
    if (wizard.create_mode) return {0, 1, 2};
    return {2};
}

namespace {

// A refusal of the uniqueness check and the field it is about.
struct Refusal {
    std::string message;
    WizardField field;
};

// Looks for a clash by name first, then by PAN, and returns the first one found, so a user with
// both problems sees the name message until it is solved. An empty name skips its half of the
// check.
std::optional<Refusal> uniqueness_refusal(const AccountWizard& wizard) {
    const std::string_view name = trim(wizard.name);
    const std::string_view pan = trim(wizard.pan);
    if (!name.empty()) {
        const std::filesystem::path path = book_path_for_name(name);
        for (const BookListEntry& book : wizard.known_books) {
            // Names are compared without regard to ASCII case or outer blanks. The path test also
            // catches a different name that would lead to the same book file.
            if (iequals_ascii(trim(book.name), name) || book.path == path) {
                return Refusal{fmt::format("An account named '{}' already exists on this "
                                           "computer ({}). Open it from Accounts, or choose "
                                           "another name.",
                                           mask_pan_in_text(book.name, book.pan),
                                           mask_pan_in_text(file_name_of(book.path), book.pan)),
                               WizardField::Name};
            }
        }
    }
    // Only a PAN of full length is compared. While nine characters are typed nothing is refused,
    // so the message under the field can appear only with the tenth. Stored PANs of another length
    // are passed over as well.
    if (pan.size() == 10) {
        for (const BookListEntry& book : wizard.known_books) {
            const std::string_view theirs = trim(book.pan);
            if (theirs.size() == 10 && iequals_ascii(theirs, pan)) {
                return Refusal{fmt::format("This PAN already has an account on this "
                                           "computer: '{}' ({}). Open it from Accounts instead.",
                                           mask_pan_in_text(book.name, pan),
                                           mask_pan_in_text(file_name_of(book.path), pan)),
                               WizardField::Pan};
            }
        }
    }
    return std::nullopt;
}

// Sets text and field together, so that field_changed can tell which edit makes the message
// obsolete. An empty message with WizardField::None is how callers clear the error.
void refuse(AccountWizard& wizard, std::string message, WizardField field) {
    wizard.error = std::move(message);
    wizard.error_field = field;
}

}  // namespace

std::optional<std::string> check_new_account_is_unique(const AccountWizard& wizard) {
    if (auto refused = uniqueness_refusal(wizard)) return std::move(refused->message);
    return std::nullopt;
}

void field_changed(AccountWizard& wizard, WizardField field) {
    // An error tied to no field, such as "No year to add", is kept whatever the user edits. It
    // goes when a Back or forward press clears it.
    if (field == WizardField::None || wizard.error_field != field) return;
    wizard.error.clear();
    wizard.error_field = WizardField::None;
}

namespace {

// Runs in the order create, save brokers, add year, and each failure that is reported returns
// before done is set. The wizard then stays open with its inputs, and the user can press the
// button again.
void finish_year_step(AccountWizard& wizard, App& app) {
    if (wizard.year_choices.empty()) {
        refuse(wizard, "No year to add", WizardField::None);
        return;
    }
    // The test for an open book makes a second press possible. If the book was created but adding
    // the year failed, app.book is already filled, so the retry skips creation and brokers and
    // goes straight to the year.
    if (wizard.create_mode && !app.book) {
        NewAccountRequest request;
        request.name = std::string(trim(wizard.name));
        request.pan = trimmed_pan(wizard);
        request.books_from = wizard.chosen_year;
        request.trader = wizard.trader;
        Result<Book> created = create_book(request);
        if (!created) {
            refuse(wizard, created.error(), WizardField::Year);
            return;
        }
        const std::vector<BrokerInfo> registry = broker_registry();
        // Picks and registry rows are matched by index alone, so the loop must stop at the shorter
        // of the two. With 25 registry entries and 30 picks, the constant caps it at 21.
        const size_t rows = std::min({wizard.broker_picks.size(), registry.size(), PICKED_BROKERS});
        for (size_t i = 0; i < rows; ++i) {
            if (!wizard.broker_picks[i].ticked) continue;
            // A broker that cannot be saved is added later on the Brokers page.
            (void)add_saved_broker(*created, registry[i].code, wizard.broker_picks[i].client_code);
        }
        app.book.reset();
        // The book goes into the App before the year is added, because add_financial_year below
        // works on app.book in both modes. show_account_wizard takes it out again to install it
        // properly.
        app.book = std::move(*created);
    }
    // After a successful creation this cannot fail. It guards add-year mode, which relies on a
    // book being open already.
    if (!app.book) {
        refuse(wizard, "No account is open", WizardField::None);
        return;
    }
    if (const Status added = add_financial_year(*app.book, wizard.chosen_year); !added) {
        refuse(wizard, added.error(), WizardField::Year);
        return;
    }
    // The only place that sets done, reached once the year has been added. show_account_wizard
    // reads it in the same frame to close the wizard and move to the Import page.
    wizard.done = true;
}

}  // namespace

void advance_account_wizard(AccountWizard& wizard, App& app) {
    // Clears the old error before any check, so whatever stands in wizard.error afterwards belongs
    // to this press.
    refuse(wizard, "", WizardField::None);
    switch (wizard.step) {
        case 0:
            // The checks go from cheap to broad: a name is present, the PAN has a valid form, then
            // neither is taken. Only the first failure is reported, and the step changes only when
            // all three pass.
            if (trim(wizard.name).empty()) {
                refuse(wizard, "Enter the account name", WizardField::Name);
            } else if (!is_valid_pan(trimmed_pan(wizard))) {
                refuse(wizard, "Enter the account's PAN (10 characters, e.g. ABCPE1234F)",
                       WizardField::Pan);
            } else if (auto refused = uniqueness_refusal(wizard)) {
                refuse(wizard, std::move(refused->message), refused->field);
            } else {
                wizard.step = 1;
            }
            return;
        case 1:
            // The Brokers step has nothing to refuse: ticking none is allowed, and the picks are
            // not written until the last step.
            wizard.step = 2;
            return;
        default:
            finish_year_step(wizard, app);
            return;
    }
}

void step_account_wizard_back(AccountWizard& wizard) {
    refuse(wizard, "", WizardField::None);
    const std::vector<int> steps = wizard_steps(wizard);
    const auto at = std::find(steps.begin(), steps.end(), wizard.step);
    // Moves by position in the step list, so from step 2 create mode goes to 1. In add-year mode
    // step 2 is the first entry and nothing moves; a step that is not in the list is left alone
    // too.
    if (at != steps.end() && at != steps.begin()) wizard.step = *(at - 1);
}

// ---- 2. Drawing -------------------------------------------------------------

namespace {

void space(float points) { vertical_gap(points); }

// The font and the colour last for this text only. Wrapping follows the limit the caller has
// pushed with PushTextWrapPos, which is why the narrow messages set one around the call.
void coloured_text(std::string_view text, ImU32 colour, float size) {
    ScopedFont font(FontFamily::Proportional, size);
    ImGui::PushStyleColor(ImGuiCol_Text, colour);
    wrapped_text(text);
    ImGui::PopStyleColor();
}

const char* step_name(int step) {
    switch (step) {
        case 0:
            return "Account";
        case 1:
            return "Brokers";
        default:
            return "Financial year";
    }
}

void draw_step_chips(const AccountWizard& wizard) {
    const ThemePalette& palette = palette_for();
    const bool dark = dark_look_in_force();
    const std::vector<int> steps = wizard_steps(wizard);
    const auto at = std::find(steps.begin(), steps.end(), wizard.step);
    // Chips before this position are ticked off, the one at it is highlighted and later ones are
    // muted. On step 1 of create mode they read "✓  Account", "2  Brokers", "3  Financial year".
    // The number is the position plus one, so add-year mode shows "1  Financial year".
    const size_t current = static_cast<size_t>(at - steps.begin());
    for (size_t i = 0; i < steps.size(); ++i) {
        if (i > 0) ImGui::SameLine();
        std::string label;
        if (i < current) {
            label = fmt::format("✓  {}", step_name(steps[i]));
            draw_card_frame(label.c_str(), palette.accent, palette.accent_soft);
        } else if (i == current) {
            label = fmt::format("{}  {}", i + 1, step_name(steps[i]));
            draw_card_frame(label.c_str(), text_on_accent(dark), palette.accent);
        } else {
            label = fmt::format("{}  {}", i + 1, step_name(steps[i]));
            draw_card_frame(label.c_str(), palette.muted, palette.subtle);
        }
    }
}

void row_label(const char* text) {
    ImGui::AlignTextToFramePadding();
    label_text(text);
}

// Keeps at least `lines` lines of text at `size` from top down, so that
// what follows does not move when a message comes or goes.
void reserve_lines(float top, int lines, float size) {
    float line_height = 0;
    {
        ScopedFont font(FontFamily::Proportional, size);
        line_height = ImGui::GetTextLineHeight();
    }
    // Fills only what the message left unused. With lines of 14 pixels, a top of 100 and two
    // lines, the target is 128: a cursor still at 100 gets a gap of 28, while one already past 128
    // gets none and the content below moves down.
    const float missing = top + static_cast<float>(lines) * line_height - ImGui::GetCursorPosY();
    if (missing > 0) ImGui::Dummy(ImVec2(0, missing));
}

void draw_account_step(AccountWizard& wizard) {
    const ThemePalette& palette = palette_for();
    const float ppp = pixels_per_point();
    draw_wizard_step_heading("Account details",
                             "One account per person or firm; it holds every financial year.");
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(8 * ppp, 6 * ppp));
    if (ImGui::BeginTable("wz_details", 2, ImGuiTableFlags_SizingFixedFit)) {
        ImGui::TableNextRow();
        ImGui::TableNextColumn();
        row_label("Name");
        ImGui::TableNextColumn();
        if (text_field("name", wizard.name, "person or firm", 300)) {
            field_changed(wizard, WizardField::Name);
        }

        ImGui::TableNextRow();
        ImGui::TableNextColumn();
        row_label("PAN");
        ImGui::TableNextColumn();
        if (text_field("pan", wizard.pan, "ABCDE1234F", 300, 10,
                       ImGuiInputTextFlags_CharsUppercase)) {
            field_changed(wizard, WizardField::Pan);
        }
        // The input flag handles what is entered in the box. This line also covers text that
        // reached the field in another way, so the box and the checks work on the same capitals.
        wizard.pan = to_upper_ascii(wizard.pan);
        // Room for the refusal is kept while there is none, so the rows
        // below stay where they are as it comes and goes.
        const float message_top = ImGui::GetCursorPosY();
        // Runs on every frame from the current text, apart from wizard.error, so a clash shows
        // while typing and before Next is pressed. advance_account_wizard repeats the same check,
        // which is what actually stops the step.
        if (const auto refused = check_new_account_is_unique(wizard)) {
            ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 300 * ppp);
            coloured_text(*refused, palette.bad, 11.5f);
            ImGui::PopTextWrapPos();
        }
        reserve_lines(message_top, 2, 11.5f);

        ImGui::TableNextRow();
        ImGui::TableNextColumn();
        row_label("Delivery shares");
        ImGui::TableNextColumn();
        const char* investor = "Investor — capital assets (STCG / LTCG)";
        const char* trader = "Trader — stock-in-trade (business income)";
        // Both buttons draw from the one flag, so exactly one is selected. A click on the first
        // changes the flag before the second is drawn, which then shows the new state in the same
        // frame.
        if (radio_choice(investor, !wizard.trader).clicked) wizard.trader = false;
        if (radio_choice(trader, wizard.trader).clicked) wizard.trader = true;
        ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 360 * ppp);
        coloured_text(
            "Intraday is always speculative and F&O non-speculative business. This cannot be "
            "changed once the account is created.",
            palette.warn, 11.5f);
        ImGui::PopTextWrapPos();
        ImGui::EndTable();
    }
    ImGui::PopStyleVar();
}

void draw_brokers_step(AccountWizard& wizard) {
    draw_wizard_step_heading(
        "Your brokers",
        "Tick every broker you trade through. The Import screen then offers each one's login to "
        "download reports; greyed-out brokers aren't supported yet. Change them later under "
        "Setup → Brokers.");
    const std::vector<BrokerInfo> registry = broker_registry();
    const size_t rows = std::min({wizard.broker_picks.size(), registry.size(), PICKED_BROKERS});
    const float row_height = ImGui::GetFrameHeightWithSpacing();
    // The list is as tall as its rows up to 340 points, then it scrolls. At scale 1 with rows of
    // 30 pixels, 5 rows give 158, while 21 rows would need 638 and are held at 340.
    const float height =
        std::min(340 * pixels_per_point(), row_height * static_cast<float>(rows) + 8);
    ImGui::BeginChild("wz_brokers_scroll", ImVec2(0, height));
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding,
                        ImVec2(8 * pixels_per_point(), 3 * pixels_per_point()));
    if (ImGui::BeginTable("wz_brokers", 2, ImGuiTableFlags_SizingFixedFit)) {
        for (size_t i = 0; i < rows; ++i) {
            // The client ID box has the same name in every row. The row's index on the ID stack
            // keeps those boxes apart; without it, typing in one could act on another.
            ImGui::PushID(static_cast<int>(i));
            ImGui::TableNextRow();
            ImGui::TableNextColumn();
            draw_wizard_broker_checkbox(wizard.broker_picks[i], registry[i],
                                        i < BROKERS_WITH_LOGIN);
            ImGui::PopID();
        }
        ImGui::EndTable();
    }
    ImGui::PopStyleVar();
    ImGui::EndChild();
}

void draw_year_step(AccountWizard& wizard) {
    const ThemePalette& palette = palette_for();
    draw_wizard_step_heading("Financial year",
                             wizard.create_mode
                                 ? "The first year to import. Add other years later from the "
                                   "Financial year menu."
                                 : "The year to add. An earlier year moves the books' start back "
                                   "to it.");
    // With no choices there is no chosen year worth showing, so the combo and the dates are left
    // out. The forward button is still drawn, and finish_year_step answers it with "No year to
    // add".
    if (wizard.year_choices.empty()) {
        label_text("Every recent financial year is already in this account.");
        return;
    }
    ImGui::SetNextItemWidth(260 * pixels_per_point());
    const std::string chosen = year_label(wizard.chosen_year);
    if (ImGui::BeginCombo("##wz_fy", chosen.c_str())) {
        for (size_t i = 0; i < wizard.year_choices.size(); ++i) {
            const Date start = wizard.year_choices[i];
            ImGui::PushID(static_cast<int>(i));
            const std::string label = year_label(start);
            // Selecting the year that is already chosen counts as no change, so an error about
            // that year stays visible. Only a different year clears it.
            if (ImGui::Selectable(label.c_str(), start == wizard.chosen_year) &&
                start != wizard.chosen_year) {
                wizard.chosen_year = start;
                field_changed(wizard, WizardField::Year);
            }
            log_item(label);
            ImGui::PopID();
        }
        ImGui::EndCombo();
    }
    log_item("wz_fy");
    log_item(chosen);
    space(6);
    const FinancialYear bounds = financial_year_bounds(wizard.chosen_year);
    ImGui::PushStyleColor(ImGuiCol_Text, palette.muted);
    label_text(fmt::format("{} to {}", format_date(bounds.start, "%d %b %Y"),
                           format_date(bounds.end, "%d %b %Y")));
    ImGui::PopStyleColor();
    // Add-year mode creates no account, so this summary of name, tax treatment and opening
    // holdings applies to create mode alone.
    if (wizard.create_mode) {
        space(14);
        coloured_text(
            fmt::format("Create account creates '{}' as {}, then opens Import broker files to "
                        "bring in its trades and ledgers. If you held shares before {}, import "
                        "them there under Opening holdings.",
                        trim(wizard.name),
                        wizard.trader ? "Trader (business income)" : "Investor (capital gains)",
                        format_date(wizard.chosen_year, "%d-%m-%Y")),
            palette.muted, 12);
    }
}

}  // namespace

void draw_wizard_step_heading(const char* heading, const char* text) {
    {
        ScopedFont font(FontFamily::Semibold, 17);
        label_text(heading);
    }
    coloured_text(text, palette_for().muted, 12.5f);
    space(14);
}

// Draws two table cells: the caller has entered the first column, and this function moves to the
// second itself. It must therefore be called inside a table with a column free after the current
// one.
void draw_wizard_broker_checkbox(BrokerPick& pick, const BrokerInfo& broker, bool enabled) {
    if (!enabled) {
        // Clearing the tick on each draw keeps a disabled broker out of the saving loop, even if
        // the pick arrived ticked. It also hides the client ID box below.
        pick.ticked = false;
        ImGui::BeginDisabled();
    }
    press_checkbox(pick.ticked, broker.display_name.c_str());
    if (!enabled) ImGui::EndDisabled();
    ImGui::TableNextColumn();
    // Unticking hides the box but keeps the typed ID, so ticking again brings it back. An ID on an
    // unticked row is not saved, since finish_year_step skips the row.
    if (pick.ticked) text_field("client", pick.client_code, "client ID (optional)", 180);
}

void draw_account_wizard_step(AccountWizard& wizard) {
    switch (wizard.step) {
        case 0:
            draw_account_step(wizard);
            break;
        case 1:
            draw_brokers_step(wizard);
            break;
        default:
            draw_year_step(wizard);
            break;
    }
}

// Edits go straight into the wizard, but button presses are only noted in choice. The step
// therefore cannot change halfway through a frame, which would leave the chips, card and buttons
// showing different steps.
void draw_account_wizard(AccountWizard& wizard, const App& app, WizardChoice& choice) {
    const float ppp = pixels_per_point();
    const float avail = ImGui::GetContentRegionAvail().x;
    const float column = std::min(avail, 680 * ppp);
    // Centred across, and down as if every step were as tall as the
    // tallest, so that the title and chips keep their place from step to
    // step.
    const float top = std::max(0.0f, (ImGui::GetContentRegionAvail().y - WIZARD_HEIGHT * ppp) / 2);
    ImGui::SetCursorPos(ImVec2(ImGui::GetCursorPosX() + std::max(0.0f, (avail - column) / 2),
                               ImGui::GetCursorPosY() + top));
    ImGui::BeginGroup();
    // An item without height that makes the group as wide as the column from the start, even when
    // the contents are narrower.
    ImGui::Dummy(ImVec2(column, 0));

    // The title stands on the middle of the mark.
    const float mark_top = ImGui::GetCursorPosY();
    animated_card(32 * ppp, app.brand);
    ImGui::SameLine(0, 12 * ppp);
    {
        ScopedFont font(FontFamily::Semibold, 22);
        const std::string title =
            wizard.create_mode
                ? std::string("Create an account")
                : fmt::format("Add a financial year · {}",
                              app.book ? mask_pan_in_text(app.book->name, app.book->pan) : "");
        // Half the difference between mark and text is added to the mark's top: for a 32 pixel
        // mark and a 26 pixel line the title starts 3 pixels lower.
        ImGui::SetCursorPosY(mark_top + (32 * ppp - ImGui::GetTextLineHeight()) / 2);
        label_text(title);
    }
    // Moving the title changed where the next line would begin. Taking the larger of the two
    // positions keeps the chips below the mark even when the title is the shorter of the two.
    ImGui::SetCursorPosY(
        std::max(ImGui::GetCursorPosY(), mark_top + 32 * ppp + ImGui::GetStyle().ItemSpacing.y));
    space(14);
    draw_step_chips(wizard);
    space(14);

    const std::vector<int> steps = wizard_steps(wizard);
    const auto at = std::find(steps.begin(), steps.end(), wizard.step);
    const size_t index = static_cast<size_t>(at - steps.begin());
    AnimContext anim = ui_anim_context();
    // The key contains the step's index, so moving to another step counts as a page switch and the
    // card makes its entry again. Redrawing the same step keeps the key.
    track_page_switch(anim, salted_id(text_id("wizard"), std::to_string(index)));
    const float opacity = staggered_block_progress(anim);
    // The column was scaled to pixels above, and dividing by the scale hands the card its width in
    // points again.
    draw_card(
        "wizard_step", opacity, [&](float) { draw_account_wizard_step(wizard); }, 300, 18,
        column / ppp);
    log_item("wizard_step");

    // The error has a place of two lines kept for it, so the buttons stay
    // put when one comes or goes.
    space(12);
    const float error_top = ImGui::GetCursorPosY();
    if (!wizard.error.empty()) {
        ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + column);
        coloured_text(wizard.error, palette_for().bad, 14);
        ImGui::PopTextWrapPos();
    }
    reserve_lines(error_top, 2, 14);
    space(6);
    const float row_x = ImGui::GetCursorPosX();
    bool first = true;
    if (index > 0) {
        if (press_button("‹ Back")) choice.back = true;
        first = false;
    }
    // Cancel disappears in create mode once a book is open, which happens when creation worked but
    // the year was refused. The account exists by then, so dropping the wizard would no longer
    // undo it; Back and the forward button remain.
    if ((wizard.create_mode && !app.book) || !wizard.create_mode) {
        if (!first) ImGui::SameLine();
        if (press_button("Cancel")) choice.cancel = true;
        first = false;
    }
    const char* forward = wizard.step < 2      ? "Next ›"
                          : wizard.create_mode ? "Create account"
                                               : "Add year";
    // The width has to be known before the button is drawn, because its left edge is computed from
    // the right end of the column.
    float width = 0;
    {
        ScopedFont font(FontFamily::Semibold, 14);
        width = ImGui::CalcTextSize(forward).x + 2 * ImGui::GetStyle().FramePadding.x;
    }
    if (!first) ImGui::SameLine();
    // Puts the button's right edge at the column's right edge. In a narrow column that position
    // could fall on Back or Cancel, so the button never starts left of where the row has got to.
    ImGui::SetCursorPosX(std::max(ImGui::GetCursorPosX(), row_x + column - width));
    if (primary_button(forward)) choice.forward = true;
    ImGui::EndGroup();
}

// ---- 3. The frame's entry ---------------------------------------------------

void show_account_wizard(App& app) {
    if (!app.account_wizard) return;
    // The wizard is taken out of the App for the frame and put back on the last line if it goes
    // on. Returning early is therefore all it takes to close it, and the functions called here may
    // change the App while this copy is in use.
    AccountWizard wizard = std::move(*app.account_wizard);
    app.account_wizard.reset();
    WizardChoice choice;
    draw_account_wizard(wizard, app, choice);
    if (choice.back) step_account_wizard_back(wizard);
    if (choice.forward) advance_account_wizard(wizard, app);
    if (wizard.done) {
        if (wizard.create_mode) {
            if (app.book) {
                // The book is moved out and the slot emptied first, so adopt_opened_book receives
                // it as a separate value and not as a part of the App it is changing.
                Book book = std::move(*app.book);
                app.book.reset();
                adopt_opened_book(app, std::move(book));
            }
        } else {
            rebuild_open_book(app);
        }
        app.page = Page::Import;
        for (size_t i = 0; i < app.financial_years.size(); ++i) {
            // Years are matched by start date because the new year's index depends on which others
            // the book holds. This has to follow the adopt or rebuild above. If no entry matches,
            // the selection is left as it was.
            if (app.financial_years[i].start == wizard.chosen_year) {
                app.selected_year = i;
                break;
            }
        }
        // The selected year and the book's contents may both have changed, so a cached report must
        // not be shown again.
        app.report_cache.reset();
        return;
    }
    if (choice.cancel) return;
    app.account_wizard = std::move(wizard);
}

}  // namespace qm
