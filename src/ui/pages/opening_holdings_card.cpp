/*
 * Draws a card listing a book's opening lots and turns its clicks into writes, file dialogs and
 * rebuilds. In a frame the card first takes a waiting dialog answer, then reads a fresh view from
 * the book, draws it while clicks are just noted, and acts on at most one click after drawing.
 * Adding, deleting and importing share one rebuild helper that words the status line. A dialog
 * that was asked for is remembered in widget memory, because its answer is picked up in a later
 * call. The typed entry and the last error live in the App, so they outlast the frame.
 */
#include "ui/pages/opening_holdings_card.h"

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <array>

#include "anim/anim.h"
#include "platform/gui/widget_memory.h"
#include "reports/report_csv.h"
#include "text/text.h"
#include "ui/card.h"
#include "ui/controls.h"
#include "ui/cut_text.h"
#include "ui/fonts.h"
#include "ui/item_log.h"
#include "ui/page_dispatcher.h"
#include "ui/pages/entry_widgets.h"
#include "ui/report_toolbars.h"
#include "ui/style.h"
#include "ui/theme.h"

namespace qm {

namespace {

// Also the base of the file name proposed for the export, so a new heading changes that name too.
constexpr const char* CARD_TITLE = "Opening holdings";
constexpr const char* IMPORT_LABEL = "Import CSV\u2026";
// Rows shown before the list scrolls.
constexpr size_t VISIBLE_ROWS = 8;
// Points: the header row and a body row of the data table.
constexpr float HEADER_HEIGHT = 30;
// The style's vertical item spacing is added to this when the table is drawn.
constexpr float ROW_HEIGHT = 26;
// Points on either side of a cell. tables_width counts it twice per column and the table pushes
// the same value as its cell padding, so both must go on using this constant.
constexpr float CELL_PADDING_X = 6;
// ISIN, SYMBOL, QTY, ACQUIRED, COST, FMV, BROKER and the buttons.
constexpr std::array<float, 8> COLUMN_WIDTHS = {116, 96, 60, 102, 100, 104, 170, 60};
// Marks QTY, COST and FMV as right-aligned. The last entry stands for the button column, which has
// no counterpart in the report table.
constexpr std::array<bool, 8> NUMERIC_COLUMNS = {false, false, true,  false,
                                                 true,  true,  false, false};

// What the card's dialog waits for: the table to export, or a file to read.
struct PendingHoldingsDialog {
    // True when a file is to be read, false when `table` is to be written; an import leaves the
    // table empty.
    bool import = false;
    ReportTable table;
};

// Export and import share this key, so whichever dialog was asked for is found by the one lookup
// in take_opening_holdings_answer.
ImGuiID pending_dialog_id() { return text_id("opening_holdings_dialog"); }

// The rebuild after a change, its line replaced by what changed unless it
// failed.
void rebuild_after(App& app, const std::string& what) {
    // The rebuild leaves its outcome in status_line, and the prefix tested next is how a failure
    // is told from a success; the two wordings must stay in step.
    rebuild_open_book(app);
    if (app.status_line.starts_with("Rebuild failed: ")) {
        // With `what` as "Opening holding INFY added", a failure reads "Opening holding INFY
        // added; Rebuild failed: ...": the change itself is stored by then, so both halves are
        // told.
        app.status_line = fmt::format("{}; {}", what, app.status_line);
    } else {
        app.status_line = fmt::format("{}; books rebuilt", what);
    }
}

// The book is tested first so that an empty one is not dereferenced. The three writes and the card
// itself begin with this test.
bool can_write(const App& app) { return app.book && app.book->merged_sources.empty(); }

// Works out a button's width before it is drawn: its text at size 14 plus the frame padding on
// both sides. The header needs this to place its buttons from the right edge.
float button_width(const char* label) {
    ScopedFont font(FontFamily::Proportional, 14);
    return ImGui::CalcTextSize(label).x + 2 * ImGui::GetStyle().FramePadding.x;
}

// Moves the cursor down so that an item `height` pixels high sits in the
// middle of a row `row` pixels high.
void centre_in_row(float row, float height) {
    // An item taller than the row would give a negative gap; it then stays at the row's top
    // instead of moving up. A row of 30 and a height of 14 move the cursor down by 8.
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + std::max(0.0f, (row - height) / 2));
}

// Centres the text in its row and, for a number, moves it right by the room left over in the
// column.
void cell_text(const std::string& text, bool numeric, ImU32 colour, float row) {
    centre_in_row(row, ImGui::GetTextLineHeight());
    if (numeric) {
        const float spare = ImGui::GetContentRegionAvail().x - ImGui::CalcTextSize(text.c_str()).x;
        // Text wider than the column leaves no spare room and starts at the left, where the cut
        // below applies.
        if (spare > 0) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + spare);
    }
    // A long symbol or broker label is cut at its column, whole on hover.
    draw_cut_text(text, ImGui::GetContentRegionAvail().x, colour);
}

// Both tables use these widths, which is what keeps the entry boxes in line with the columns above
// them.
void setup_columns() {
    const float ppp = pixels_per_point();
    for (size_t i = 0; i < COLUMN_WIDTHS.size(); ++i) {
        // ImGui does not show what follows "##"; the visible headings are drawn by
        // draw_header_row.
        const std::string id = fmt::format("##h{}", i);
        ImGui::TableSetupColumn(id.c_str(),
                                ImGuiTableColumnFlags_WidthFixed | ImGuiTableColumnFlags_NoResize,
                                COLUMN_WIDTHS[i] * ppp);
    }
}

// Adds the padding on both sides to the column widths: 808 + 8 * 12 = 904 points, then scaled to
// pixels.
float tables_width() {
    float width = 0;
    for (float w : COLUMN_WIDTHS) width += (w + 2 * CELL_PADDING_X) * pixels_per_point();
    return width;
}

// NoSavedSettings keeps the fixed columns out of ImGui's settings file. ImGui ignores
// NoHostExtendX once a table scrolls, and then the outer width passed to BeginTable counts.
constexpr ImGuiTableFlags TABLE_FLAGS = ImGuiTableFlags_SizingFixedFit |
                                        ImGuiTableFlags_NoHostExtendX |
                                        ImGuiTableFlags_NoSavedSettings;

void draw_header_row(const ThemePalette& palette) {
    const float height = HEADER_HEIGHT * pixels_per_point();
    ImGui::TableNextRow(ImGuiTableRowFlags_Headers, height);
    ScopedFont font(FontFamily::Semibold, 11.5f);
    // Runs over the data headings and not over the widths, so the button column stays without a
    // heading.
    for (size_t i = 0; i < OPENING_LOT_COLUMNS.size(); ++i) {
        ImGui::TableSetColumnIndex(static_cast<int>(i));
        cell_text(std::string(OPENING_LOT_COLUMNS[i]), NUMERIC_COLUMNS[i], palette.muted, height);
    }
}

// Shows broker labels but stores the client code. BeginCombo returns false while the list is
// closed, and EndCombo may be called just after a true, hence the early return.
void draw_broker_combo(const std::vector<BrokerAccountRow>& accounts, std::string& client_code) {
    const std::string preview = opening_holdings_broker_choice(client_code, accounts);
    ImGui::SetNextItemWidth(COLUMN_WIDTHS[6] * pixels_per_point());
    const bool open = ImGui::BeginCombo("##opening_broker", preview.c_str());
    // Logged ahead of the return so that the closed box is in the log as well.
    log_item("opening_broker");
    if (!open) return;
    if (ImGui::Selectable("None", client_code.empty())) client_code.clear();
    log_item("None");
    for (const BrokerAccountRow& account : accounts) {
        const std::string label = opening_lot_broker_label(account.client_code, accounts);
        // The account id keeps two entries apart when their labels are the same.
        ImGui::PushID(static_cast<int>(account.id));
        if (ImGui::Selectable(label.c_str(), client_code == account.client_code)) {
            client_code = account.client_code;
        }
        log_item(label);
        ImGui::PopID();
    }
    ImGui::EndCombo();
}

}  // namespace

// ---- Pure part ----------------------------------------------------------------

std::string opening_holdings_intro(Date books_from) {
    return fmt::format(
        "Shares and fund units you held before the books begin ({}), with what they cost you.",
        format_date(books_from, "%d-%m-%Y"));
}

ReportTable opening_holdings_table(const std::vector<OpeningLot>& lots,
                                   const std::vector<BrokerAccountRow>& accounts) {
    // The button column's flag is left off here, so that there are as many flags as data cells.
    ReportTable table = new_report_table(
        std::vector<std::string_view>(OPENING_LOT_COLUMNS.begin(), OPENING_LOT_COLUMNS.end()),
        std::vector<bool>(NUMERIC_COLUMNS.begin(), NUMERIC_COLUMNS.begin() + 7));
    // Row r of the table is lots[r]. The card relies on this to turn the row of a clicked Delete
    // back into a lot, so rows must not be skipped or sorted here.
    for (const OpeningLot& lot : lots) {
        const std::array<std::string, 7> cells = opening_lot_cells(lot, accounts);
        push_report_row(table, std::vector<std::string>(cells.begin(), cells.end()));
    }
    return table;
}

OpeningHoldingsView opening_holdings_view(Book& book) {
    OpeningHoldingsView view;
    if (auto lots = list_opening_lots(book)) view.lots = std::move(*lots);
    if (auto accounts = list_broker_accounts(book)) {
        for (BrokerAccountRow& account : *accounts) {
            // Accounts without a client code are left out: the entry stores the code, and an empty
            // code already means "None".
            if (!account.client_code.empty()) view.accounts.push_back(std::move(account));
        }
    }
    // Built last, because the cells are made from the lots and the filtered accounts together.
    view.table = opening_holdings_table(view.lots, view.accounts);
    return view;
}

std::string opening_holdings_broker_choice(const std::string& client_code,
                                           const std::vector<BrokerAccountRow>& accounts) {
    if (client_code.empty()) return "None";
    return opening_lot_broker_label(client_code, accounts);
}

void add_opening_holding(App& app) {
    if (!can_write(app)) return;
    OpeningHoldingsCardState& card = app.opening_holdings;
    // A refused insert leaves the typed entry as it is, so the user can correct it and press Add
    // again.
    if (auto added = insert_opening_lot(*app.book, card.entry); !added) {
        card.error = std::move(added).error();
        app.status_line = card.error;
        return;
    }
    // Taken before the entry is replaced below. Typed as " infy ", the symbol reads INFY in the
    // message.
    const std::string symbol = to_upper_ascii(trim(card.entry.symbol));
    // The next holding is likely held with the same broker.
    OpeningLotEntry next;
    next.client_code = std::move(card.entry.client_code);
    card.entry = std::move(next);
    card.error.clear();
    // The entry is already emptied here, since the holding is stored even when the rebuild then
    // fails; pressing Add again must not enter it twice.
    rebuild_after(app, fmt::format("Opening holding {} added", symbol));
}

// `lot` is still read for its symbol after the delete, so it must not refer to something the
// delete removes. The card passes a row of its own view, which is a separate copy.
void delete_opening_holding(App& app, const OpeningLot& lot) {
    if (!can_write(app)) return;
    if (auto deleted = delete_opening_lot(*app.book, lot.id); !deleted) {
        app.status_line = std::move(deleted).error();
        return;
    }
    // An earlier refusal would otherwise stay on the card beside a list that has since changed.
    app.opening_holdings.error.clear();
    rebuild_after(app, fmt::format("Opening holding {} deleted", lot.symbol));
}

void import_opening_holdings_file(App& app, const std::filesystem::path& file) {
    if (!can_write(app)) return;
    // The messages carry the file's name without its folders.
    const std::string name = file.filename().string();
    auto imported = import_opening_lots_csv_file(*app.book, file);
    if (!imported) {
        app.opening_holdings.error = std::move(imported).error();
        app.status_line =
            fmt::format("Opening holdings from {} FAILED: {}", name, app.opening_holdings.error);
        app.status_log.push_back(app.status_line);
        return;
    }
    app.opening_holdings.error.clear();
    const std::string outcome = fmt::format("Opening holdings from {}: {} added, {} already listed",
                                            name, imported->added, imported->already_listed);
    // Logged before the rebuild, so the log line holds the counts alone while status_line goes on
    // to tell how the rebuild went.
    app.status_log.push_back(outcome);
    // With nothing added the book's lots are unchanged, so the rebuild is skipped. A file of five
    // known holdings ends here with "0 added, 5 already listed".
    if (imported->added == 0) {
        app.status_line = outcome;
        return;
    }
    rebuild_after(app, outcome);
}

void ask_to_export_opening_holdings(App& app, FileDialogs* dialogs, const ReportTable& table) {
    if (!dialogs) {
        app.status_line = "Export failed: no file dialog can be shown";
        return;
    }
    const FileDialogRequest request{true, "Export CSV", "CSV", "csv",
                                    csv_file_name_for_title(CARD_TITLE)};
    if (!dialogs->show(request)) return;  // one is open already
    // Stored just after the dialog was accepted, so a refused request does not replace what an
    // open dialog is waiting for. The table is copied, so the file gets the rows as they stood at
    // the click.
    widget_memory().insert(pending_dialog_id(), PendingHoldingsDialog{false, table});
}

void ask_for_opening_holdings_file(App& app, FileDialogs* dialogs) {
    if (!dialogs) {
        app.status_line = "Import failed: no file dialog can be shown";
        return;
    }
    const FileDialogRequest request{false, "Import opening holdings", "CSV", "csv", ""};
    if (!dialogs->show(request)) return;
    // The empty table is a filler; the flag alone decides what the answer is used for.
    widget_memory().insert(pending_dialog_id(), PendingHoldingsDialog{true, {}});
}

bool take_opening_holdings_answer(App& app, FileDialogs* dialogs) {
    if (!dialogs) return false;
    // Checked before the answer is taken: with nothing pending, an answer is not this card's and
    // is left where it is.
    auto* pending = widget_memory().find<PendingHoldingsDialog>(pending_dialog_id());
    if (!pending) return false;
    std::optional<FileDialogAnswer> answer = dialogs->take_answer();
    if (!answer) return false;
    // Moved out and removed before acting. The pointer is not valid after the removal, and a
    // request left behind would be matched with the next answer as well.
    PendingHoldingsDialog asked = std::move(*pending);
    widget_memory().remove<PendingHoldingsDialog>(pending_dialog_id());
    if (!asked.import) {
        // A cancelled dialog is an answer that holds no path. The export hands it on to
        // finish_csv_export as it is, while the import skips it; both count as taken.
        finish_csv_export(app, asked.table, *answer);
    } else if (*answer) {
        import_opening_holdings_file(app, **answer);
    }
    return true;
}

// ---- Drawing ------------------------------------------------------------------

void draw_opening_holdings_header(Date books_from, float width, OpeningHoldingsClicks& clicks) {
    const ImGuiStyle& style = ImGui::GetStyle();
    const float left = ImGui::GetCursorPosX();
    {
        ScopedFont font(FontFamily::Semibold, 15);
        // Lowers the title to the text line of the framed buttons that follow on the same row.
        ImGui::AlignTextToFramePadding();
        label_text(CARD_TITLE);
    }
    const float buttons =
        button_width("Export CSV") + style.ItemSpacing.x + button_width(IMPORT_LABEL);
    ImGui::SameLine();
    // Makes the buttons end at the card's inner right edge; on a narrow card they follow the title
    // instead of covering it. With left 16, width 600 and buttons 200 they start at 416.
    ImGui::SetCursorPosX(std::max(ImGui::GetCursorPosX(), left + width - buttons));
    draw_export_csv_button(clicks.export_csv);
    ImGui::SameLine();
    if (press_button(IMPORT_LABEL).clicked) clicks.import_csv = true;
    muted_card_note(opening_holdings_intro(books_from));
}

// Draws two tables with the same columns: the holdings, which may scroll, and the entry row below,
// which stays in reach because it is outside the scrolling. Clicks are noted for the caller, and
// typed text goes straight into `entry`.
void draw_opening_holdings_table(const OpeningHoldingsView& view, OpeningLotEntry& entry,
                                 OpeningHoldingsClicks& clicks) {
    const ThemePalette& palette = palette_for();
    const float ppp = pixels_per_point();
    const ImGuiStyle& style = ImGui::GetStyle();
    const float row_height = ROW_HEIGHT * ppp + style.ItemSpacing.y;
    const size_t rows = view.table.rows.size();

    // Stays pushed for both tables and is popped at the very end, while the header colour is
    // needed by the first table alone.
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(CELL_PADDING_X * ppp, 0));
    // The header has no fill of its own; more rows than fit scroll under it.
    ImGui::PushStyleColor(ImGuiCol_TableHeaderBg, IM_COL32(0, 0, 0, 0));
    ImGuiTableFlags flags = TABLE_FLAGS;
    ImVec2 outer(tables_width(), 0);
    if (rows > VISIBLE_ROWS) {
        flags |= ImGuiTableFlags_ScrollY;
        // A scrolling table needs a fixed height, here the header and eight rows. At one pixel per
        // point and an item spacing of 4 a row is 30, so this gives 30 + 8 * 30 = 270.
        outer.y = HEADER_HEIGHT * ppp + VISIBLE_ROWS * row_height;
    }
    if (ImGui::BeginTable("opening_holdings", 8, flags, outer)) {
        setup_columns();
        // Freezes no column and one row, the header. ImGui wants this before the first row is
        // begun.
        ImGui::TableSetupScrollFreeze(0, 1);
        draw_header_row(palette);
        for (size_t r = 0; r < rows; ++r) {
            const ReportRow& row = view.table.rows[r];
            // The Delete buttons share one label; the row index gives them separate ids.
            ImGui::PushID(static_cast<int>(r));
            ImGui::TableNextRow(0, row_height);
            if (r % 2 == 0) ImGui::TableSetBgColor(ImGuiTableBgTarget_RowBg0, palette.faint);
            for (size_t j = 0; j < row.cells.size(); ++j) {
                ImGui::TableSetColumnIndex(static_cast<int>(j));
                // No fair value or no broker: a muted dash on the screen,
                // an empty cell in the export.
                if (row.cells[j].empty()) {
                    cell_text("\u2014", NUMERIC_COLUMNS[j], palette.muted, row_height);
                } else {
                    cell_text(row.cells[j], NUMERIC_COLUMNS[j], palette.text, row_height);
                }
            }
            ImGui::TableSetColumnIndex(7);
            centre_in_row(row_height, ImGui::GetTextLineHeight());
            if (small_press_button("Delete").clicked) clicks.remove = r;
            ImGui::PopID();
        }
        ImGui::EndTable();
    }
    ImGui::PopStyleColor();

    // The entry row: a box under each column, then Add.
    vertical_space(6);
    if (ImGui::BeginTable("opening_holdings_entry", 8, TABLE_FLAGS, ImVec2(tables_width(), 0))) {
        setup_columns();
        ImGui::TableNextRow();
        struct Box {
            const char* id;
            std::string* text;
            const char* hint;
        };
        // In column order: a box's index picks its column, width and alignment. These six fill
        // columns 0 to 5, and the broker and Add follow at 6 and 7.
        const Box boxes[] = {
            {"opening_isin", &entry.isin, "INE009A01021"},
            {"opening_symbol", &entry.symbol, "INFY"},
            {"opening_qty", &entry.qty, "10"},
            {"opening_acquired", &entry.acquired, "DD-MM-YYYY"},
            {"opening_cost", &entry.cost, "total cost"},
            {"opening_fmv", &entry.fmv_2018, "optional"},
        };
        for (size_t i = 0; i < std::size(boxes); ++i) {
            ImGui::TableSetColumnIndex(static_cast<int>(i));
            // Numbers sit against the right edge, as in the rows above; an
            // empty box shows its hint at the left. Both forms are the same
            // widget, so typing the first digit keeps the focus.
            if (NUMERIC_COLUMNS[i] && !boxes[i].text->empty()) {
                amount_box(boxes[i].id, *boxes[i].text, COLUMN_WIDTHS[i]);
            } else {
                text_box(boxes[i].id, *boxes[i].text, boxes[i].hint, COLUMN_WIDTHS[i]);
            }
        }
        ImGui::TableSetColumnIndex(6);
        draw_broker_combo(view.accounts, entry.client_code);
        ImGui::TableSetColumnIndex(7);
        if (primary_button("Add").clicked) clicks.add = true;
        ImGui::EndTable();
    }
    ImGui::PopStyleVar();
}

void draw_opening_holdings_card(App& app, FileDialogs* dialogs) {
    if (!can_write(app)) return;
    // Comes before the view is read, so that holdings just imported are in the table drawn this
    // frame.
    take_opening_holdings_answer(app, dialogs);
    const OpeningHoldingsView view = opening_holdings_view(*app.book);
    OpeningHoldingsCardState& card = app.opening_holdings;
    // A copy to compare with afterwards, since the boxes edit card.entry in place.
    const OpeningLotEntry before = card.entry;
    const Date books_from = app.book->books_from;

    OpeningHoldingsClicks clicks;
    // The page's gap between cards.
    ImGui::Dummy(ImVec2(0, 12 * pixels_per_point()));
    AnimContext anim = ui_anim_context();
    draw_card("opening_holdings_card", staggered_block_progress(anim), [&](float inner) {
        draw_opening_holdings_header(books_from, inner, clicks);
        vertical_space(8);
        draw_opening_holdings_table(view, card.entry, clicks);
        if (!card.error.empty()) {
            vertical_space(6);
            ImGui::PushStyleColor(ImGuiCol_Text, palette_for().bad);
            wrapped_text(card.error);
            ImGui::PopStyleColor();
        }
    });

    // A refusal stands until the entry changes.
    if (card.entry != before) card.error.clear();
    // The error was cleared above before acting, so a refusal from this very Add is kept. Acting
    // waits until the drawing is done because a write changes the book the view was read from.
    // Delete is looked at first, and its index is checked against the lots.
    if (clicks.remove && *clicks.remove < view.lots.size()) {
        delete_opening_holding(app, view.lots[*clicks.remove]);
    } else if (clicks.add) {
        add_opening_holding(app);
    } else if (clicks.export_csv) {
        ask_to_export_opening_holdings(app, dialogs, view.table);
    } else if (clicks.import_csv) {
        ask_for_opening_holdings_file(app, dialogs);
    }
}

}  // namespace qm
