// The Import page's "Opening holdings" card: the shares and fund units held
// before the books begin, as the book's opening_lots rows with a Delete
// each, an entry row that adds one, and "Export CSV" / "Import CSV…" beside
// the table for the same columns as a file. Every change rebuilds the books
// once; a merged view shows no card.
//
// The pure part (the view of the book, the writes and their status texts,
// the dialog requests and answers) works without a frame; the draw pieces
// only draw and report what was clicked.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app.h"
#include "db/opening_lots.h"
#include "platform/gui/file_dialog.h"
#include "reports/report_table.h"

namespace qm {

// ---- Pure part ----------------------------------------------------------------

// "Shares and fund units you held before the books begin ({}), with what
// they cost you." with the date as "%d-%m-%Y".
std::string opening_holdings_intro(Date books_from);

// What the card shows of the book: the rows (their ids for Delete) and
// their cells as a table (also what Export CSV writes), and the broker
// accounts the drop-down offers (those with a client code). A failing query
// shows as no rows or no broker accounts.
struct OpeningHoldingsView {
    std::vector<OpeningLot> lots;
    ReportTable table;
    std::vector<BrokerAccountRow> accounts;
};
OpeningHoldingsView opening_holdings_view(Book& book);

// The table of the rows under OPENING_LOT_COLUMNS, QTY, COST and FMV
// numeric.
ReportTable opening_holdings_table(const std::vector<OpeningLot>& lots,
                                   const std::vector<BrokerAccountRow>& accounts);

// The drop-down's text for a client code: "None" for the empty one, else
// its broker label.
std::string opening_holdings_broker_choice(const std::string& client_code,
                                           const std::vector<BrokerAccountRow>& accounts);

// Adds the typed holding. Refused: the message in the card and the status
// line, nothing changed. Added: the entry row is emptied (the broker kept),
// the books are rebuilt and the status line reads "Opening holding {}
// added; books rebuilt" (or the rebuild's failure).
void add_opening_holding(App& app);

// Deletes the row and rebuilds: "Opening holding {} deleted; books
// rebuilt". A failed delete says its error and rebuilds nothing.
void delete_opening_holding(App& app, const OpeningLot& lot);

// Reads the CSV file into the book, all lines or none, and says so in the
// status line and the status log: "Opening holdings from {}: {} added, {}
// already listed" (then one rebuild when any was added), or "Opening
// holdings from {} FAILED: {}" with the card showing the error.
void import_opening_holdings_file(App& app, const std::filesystem::path& file);

// "Export CSV": the save dialog proposing "Opening holdings.csv"; the
// table is written when it answers (finish_csv_export's texts).
void ask_to_export_opening_holdings(App& app, FileDialogs* dialogs, const ReportTable& table);
// "Import CSV…": the open dialog for one CSV file.
void ask_for_opening_holdings_file(App& app, FileDialogs* dialogs);
// Takes the answer of a dialog the card asked for, once it has arrived, and
// acts on it (a cancelled import does nothing). False when the card asked
// for none or none has arrived.
bool take_opening_holdings_answer(App& app, FileDialogs* dialogs);

// ---- Drawing ------------------------------------------------------------------

// What was clicked in the card this frame.
struct OpeningHoldingsClicks {
    bool add = false;
    bool export_csv = false;
    bool import_csv = false;
    std::optional<size_t> remove;  // index into the view's rows
};

// Heading "Opening holdings" with "Export CSV" and "Import CSV…" at the
// right (width: the card's inner width), then the muted intro.
void draw_opening_holdings_header(Date books_from, float width, OpeningHoldingsClicks& clicks);
// The table "opening_holdings": header, one row per holding with its
// Delete, then the entry row and "Add".
void draw_opening_holdings_table(const OpeningHoldingsView& view, OpeningLotEntry& entry,
                                 OpeningHoldingsClicks& clicks);

// The card, after 12 points of space, and then what was clicked; nothing
// for a merged view or without a book. Answers of its dialogs are taken
// first.
void draw_opening_holdings_card(App& app, FileDialogs* dialogs);

}  // namespace qm
