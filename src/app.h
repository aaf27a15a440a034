// The application state: the one long-lived object of the program, owned by
// the window runner and handed to the frame update every frame on the UI
// thread. It owns the open book, the current page, the financial years, the
// status line and log, the job receivers and the modal states. Pages read
// and write its fields while they draw; workers never see it.
//
// Contents:
//   1. the small types it holds (HomeSection, ReportCache, AccountWizard,
//      PanPrompt, BrowserLoginRequest, Brand, AboutContacts, RepaintDebug)
//   2. App
//   3. the operations that change the open book and its financial years
#pragma once

#include <climits>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "app_import.h"
#include "browser/browser_session.h"
#include "charges/charge_check.h"
#include "corporate/corporate_actions_entry.h"
#include "dates/date.h"
#include "db/book.h"
#include "db/book_files.h"
#include "db/book_settings.h"
#include "db/opening_lots.h"
#include "gdrive/backup_jobs.h"
#include "gdrive/backup_restore.h"
#include "gdrive/drive_client.h"
#include "gdrive/drive_sign_in.h"
#include "gdrive/drive_types.h"
#include "merge/merge_editor.h"
#include "platform/image.h"
#include "platform/job_channel.h"
#include "platform/service_addresses.h"
#include "prices/market_jobs.h"
#include "prices/year_end_price_entry.h"
#include "repaint_debug_state.h"
#include "reports/page.h"
#include "reports/report_table.h"
#include "score/score_types.h"
#include "ui/global_pnl_model.h"
#include "ui/manual_prices.h"
#include "ui/pnl_run_chart.h"
#include "update/update.h"

namespace qm {

// ---- 1. Small types -------------------------------------------------------

// The sections of the home screen; their names key its widget memory.
enum class HomeSection : uint8_t { Accounts, Backup, About };
std::string_view home_section_name(HomeSection section);

// The books folder as the home screen last listed it, and the books read
// for that listing (list_books runs again only when the listing changes).
struct HomeBookCache {
    std::vector<std::filesystem::path> paths;
    std::vector<BookListEntry> books;
};

// The last built report table with the key it was built for.
struct ReportCache {
    std::string key;
    ReportTable table;
};

// One broker row of the account wizard.
struct BrokerPick {
    bool ticked = false;
    std::string client_code;
};

// The account wizard's state: create a book in three steps (0 Account,
// 1 Brokers, 2 Financial year), or add a year to the open book.
// The field a wizard error is about; changing that field clears the error.
enum class WizardField : uint8_t { None, Name, Pan, Year };

struct AccountWizard {
    std::string name;
    std::string pan;
    std::vector<BrokerPick> broker_picks;
    std::vector<Date> year_choices;  // 1 April starts, newest first
    std::string error;
    WizardField error_field = WizardField::None;
    std::vector<BookListEntry> known_books;
    Date chosen_year{};
    bool create_mode = true;
    bool trader = false;
    bool done = false;
    int step = 0;
};

// A just-opened book without a PAN, waiting for one.
struct PanPrompt {
    Book book;
    std::string typed_pan;
    std::string error;
};

// A request, left by the Import page, to open the broker browser.
struct BrowserLoginRequest {
    std::string broker_code;
    std::string client_code;
};

// A lockup image's texture: made on first use in its look and kept, or
// failed for the rest of the run (never decoded again).
struct LockupTexture {
    enum class State : uint8_t { NotLoaded, Loaded, Failed };
    State state = State::NotLoaded;
    uint64_t texture = 0;  // the toolkit's texture id once loaded
};

// The program's visible identity.
struct Brand {
    std::string name = "KROVE";
    std::string tagline;
    std::string logo_png;                  // the built-in logo unless replaced
    std::optional<uint64_t> logo_texture;  // the toolkit's texture id once loaded
    // The wide images of logo and name, 896 x 340, for the light and dark
    // looks, and their textures.
    std::string light_lockup_png;
    std::string dark_lockup_png;
    LockupTexture light_lockup;
    LockupTexture dark_lockup;
};

// The About section's contact values (an empty one hides its row).
struct AboutContacts {
    std::string company;
    std::string support_email;
    std::string support_mobile;
    std::string website;
    std::string user_manual;
};

// One line of the New voucher form: an account (none until picked) and the
// amounts as typed.
struct VoucherFormLine {
    std::optional<int64_t> account;
    std::string debit_text;
    std::string credit_text;
};

// The New voucher form; an empty line list means "fill afresh".
struct VoucherForm {
    std::string date_text;  // DD-MM-YYYY
    std::string vtype;      // Journal, Payment, Receipt or Contra
    std::string narration;
    std::vector<VoucherFormLine> lines;
};

// One account row of the opening balances grid, with its typed amounts.
struct OpeningBalanceRow {
    std::string account_name;
    std::string debit_text;
    int64_t account_id = 0;
    std::string credit_text;
};

// The Corporate actions page's state: the amalgamation form while it is
// open, and the book's symbols as last read (none until the page reads
// them; dropped with the page caches).
struct CorporateActionsPageState {
    std::optional<AmalgamationForm> form;
    std::optional<SplitBonusForm> split_form;  // the split or bonus form while open
    std::optional<std::set<std::string>> symbols;
};

// The Brokers page's add form: the broker chosen and the client ID typed.
struct BrokerForm {
    std::string broker_code = "ZERODHA";
    std::string client_code;
};

// The Charge check page: its "Only differences" switch, the open override
// window (none when closed), and the check rows of the year they were read
// for (none until the page reads them; dropped with the page caches, as
// only a rebuild rewrites them).
struct ChargeCheckState {
    bool only_differences = true;
    std::optional<ChargeOverrideEditor> editor;
    std::optional<FinancialYear> rows_year;
    std::vector<ChargeCheckRow> rows;
};

// The Import page's opening holdings card: the entry row as typed and the
// last refusal of Add or Import CSV, shown under it until the next change.
struct OpeningHoldingsCardState {
    OpeningLotEntry entry;
    std::string error;
};

// ---- 2. App ---------------------------------------------------------------

struct App {
    // Book and navigation.
    std::optional<Book> book;
    Page page = Page::Dashboard;
    HomeSection home_section = HomeSection::Accounts;
    HomeBookCache home_books;
    // The saved merges as last read (none: read merges.json again) and the
    // merge card's open editor.
    std::optional<std::vector<MergeEntry>> merge_list;
    std::optional<MergeEditor> merge_editor;
    std::optional<Page> pending_merged_page;
    std::vector<FinancialYear> financial_years;  // newest first
    size_t selected_year = 0;
    uint8_t theme = 2;  // 0 Dark, 1 Light, 2 System (ui/theme.h)

    // Status.
    std::string status_line;
    std::vector<std::string> status_log;
    bool books_changed = false;

    // Report pages.
    std::optional<int64_t> ledger_account;
    std::string day_book_search;
    bool holdings_details = false;
    std::optional<ReportCache> report_cache;

    // Modal and window state.
    std::optional<int64_t> voucher_window;
    // The voucher whose deletion the user is being asked to confirm.
    std::optional<int64_t> voucher_delete_asked;
    std::optional<AccountWizard> account_wizard;
    std::optional<PanPrompt> pan_prompt;
    std::optional<BrowserLoginRequest> browser_login_request;
    std::optional<BrokerBrowser> broker_browser;
    // The Import page's files in hand: the dialog asked for, the import job.
    FilesInHand files_in_hand;

    // Data entry: the New voucher form; the Opening balances entry's
    // books-begin text and rows (none until built from the book); the Chart
    // of accounts' add form and its open rename (text none: no rename).
    VoucherForm voucher_form;
    std::string books_begin_text;
    std::optional<std::vector<OpeningBalanceRow>> opening_rows;
    std::string new_account_name;
    std::optional<int64_t> new_account_group;
    int64_t rename_account_id = 0;
    std::optional<std::string> rename_text;

    // Global P&L: the stamp of the data its cache was built from, and the cache.
    std::optional<GlobalPnlStamp> global_pnl_stamp;
    // The book's change mark when the stamp was last found unchanged.
    std::optional<ChangeMark> global_pnl_mark;
    std::optional<GlobalPnlData> global_pnl;
    // Its "Profit & loss" card's view, kept for the life of the program:
    // the zoom starts above every level, so the first frame clamps it to
    // the widest range.
    bool pnl_view_chart = true;
    int32_t pnl_run_zoom = INT32_MAX;
    PnlRunGranularity pnl_run_granularity = PnlRunGranularity::Month;
    std::string pnl_filter_segment;
    std::string pnl_filter_broker;
    std::string pnl_filter_fy;
    // The Current prices window's rows while it is open.
    std::optional<std::vector<ManualPriceRow>> manual_price_rows;
    // Year-end prices: the cached positions with their typed prices (none
    // until the page loads them).
    std::optional<std::vector<YearEndPriceRow>> price_entry_rows;

    // Trading performance: the stamp of the voucher lines the closed trades
    // were loaded at (none: load again), the trades (shared with the score
    // pages), their scoring with the stamp it was made at, and the filters.
    std::optional<VoucherLinesStamp> closed_trades_stamp;
    std::shared_ptr<const std::vector<ClosedTrade>> closed_trades =
        std::make_shared<const std::vector<ClosedTrade>>();
    std::optional<ScoredTradeList> scored_trades;
    ScoreFilters score_filters;
    ScoreRange score_range = ScoreRange::Week;
    std::string custom_from;
    std::string custom_to;

    // Market data jobs and their once-per-book flags.
    JobSlot<CorporateActionsMessage> corporate_actions_job;
    bool auto_corporate_actions_done = false;
    JobSlot<PricesJobResult> prices_job;
    bool auto_prices_done = false;
    JobSlot<FnoPricesResult> settlement_prices_job;
    // What the corporate-actions and prices jobs run on their worker
    // threads; tests put stand-ins here.
    CorporateActionsJob corporate_actions_worker = paced_corporate_actions_job();
    PricesJob prices_worker = fetch_prices_job;

    // Update check.
    JobSlot<UpdateOutcome> update_job;
    std::optional<UpdateInfo> installed_update;
    std::string update_status;
    bool update_status_is_error = false;
    std::optional<double> last_update_check;  // seconds of the repaint clock
    bool restart_after_update = false;
    // Where updates come from and the file they replace (also the file a
    // restart starts): the build's settings and the running program, set at
    // start. A default App has no service, so it never checks.
    UpdateService update_service;
    std::optional<std::filesystem::path> program_file;
    // The outside services' addresses, set at start from the build's settings
    // and the environment. A default App holds empty entries, so nothing it
    // does reaches a service unless they are set.
    ServiceAddresses service_addresses;

    // Backups.
    bool drive_sign_in_loaded = false;
    std::optional<DriveSignIn> drive_sign_in;
    std::string drive_message;
    bool drive_message_is_error = false;
    std::optional<std::vector<DriveFile>> drive_backups;
    std::string drive_list_error;
    std::optional<DriveFile> pending_restore;
    std::string backup_message;
    bool back_up_all_requested = false;
    std::map<std::string, std::string> last_backup_fingerprints;
    std::optional<DriveRestoreJob> restore_job;
    std::optional<DriveSignInWait> drive_sign_in_wait;
    JobSlot<DriveListResult> drive_list_job;
    std::optional<DriveBackupJob> backup_job;
    JobSlot<BackupAllResult> backup_all_job;

    // Other.
    RepaintDebug repaint_debug;
    Brand brand;
    AboutContacts about_contacts;  // the build's settings, set at start
    std::optional<RgbaImage> pending_brand_image;
    bool title_refresh = true;

    // Setup and check pages.
    CorporateActionsPageState corporate_actions_page;
    BrokerForm broker_form;
    ChargeCheckState charge_check;
    OpeningHoldingsCardState opening_holdings;
};

// ---- 3. Operations --------------------------------------------------------

// Makes book the open book (the one it replaces is closed): closes the
// broker browser, reads the years, says "Opened {}" (PAN masked) or, for a
// merged view, "Opened {} ({} PANs merged, read-only)", starts on the
// Dashboard, forgets the market-data jobs and the per-book caches, rebuilds
// (or, when the book's rebuild fingerprint matches it today, says "Books up
// to date: {} vouchers, {} warnings" and only reloads the years), and goes
// to Import when the book has no voucher at all.
void install_book(App& app, Book book);

// Closes the open book: the home screen shows from the next frame, without
// the messages of the book's session (the status line is emptied) and
// without a wizard error left from before; an add-year wizard of the book,
// the broker browser, the voucher window and the report cache go with it.
void close_book(App& app);

// A just-opened book: installed when it has a PAN, else held by the PAN
// prompt (replacing an earlier prompt) while the open book stays open.
void adopt_opened_book(App& app, Book book);

// Rebuilds the open book (not a merged view): "Books rebuilt: {} vouchers
// generated, {} warnings" in the status line and log, or "Rebuild failed:
// {}" in the line only; either way the books changed. Then, always,
// reload_financial_years.
void rebuild_open_book(App& app);

// Drops the report cache and the page caches (the closed trades' stamp and
// their scoring among them, so that the score pages load again even when
// the voucher lines' stamp did not move) and reloads the open book's years,
// keeping the selected year when it is still there (else the newest).
void reload_financial_years(App& app);

// The selected year, or the year that holds today when the index is outside
// the list. Never fails.
FinancialYear current_financial_year(const App& app);

// 1 April of that calendar year.
Date financial_year_start(int year);

// 1 April of the current financial year's start year and the 14 before it,
// newest first.
std::vector<Date> recent_financial_year_starts();

// The wizard in create mode: 21 unticked brokers, the recent year starts,
// the previous financial year chosen, investor, step Account.
AccountWizard new_account_wizard();

// The book's financial years, newest first.
std::vector<FinancialYear> financial_years_newest_first(Book& book);

}  // namespace qm
