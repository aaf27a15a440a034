#include "app_import.h"

#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <fstream>
#include <iterator>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

#include "app.h"
#include "db/book.h"
#include "db/database.h"
#include "import/file_name.h"
#include "import/import_entry.h"
#include "money/pan.h"
#include "platform/gui/frame_context.h"

namespace qm {

namespace {

// The worker waits this long for the UI thread's reads and writes to let
// go of the book file before a write of its own gives up.
constexpr int WORKER_BUSY_TIMEOUT_MS = 30000;
// How long the frame's reads wait for a commit of the worker.
constexpr int UI_BUSY_TIMEOUT_MS = 5000;
// Room for a large file's rows in the worker's page cache, so that its
// transaction locks readers out only while it commits (KiB, negative).
constexpr int WORKER_CACHE_KIB = 131072;

// The book file on a connection of the worker's own, as open_book left it
// (the App's open has applied the schema and migrations already).
Result<Book> open_worker_book(const FileImportJob& job) {
    auto db = Database::open(job.book_path, OPEN_BOOK_FLAGS & ~SQLITE_OPEN_CREATE);
    if (!db) return fail(std::move(db).error());
    for (const std::string& pragma :
         {fmt::format("PRAGMA busy_timeout = {}", WORKER_BUSY_TIMEOUT_MS),
          fmt::format("PRAGMA cache_size = -{}", WORKER_CACHE_KIB),
          std::string("PRAGMA foreign_keys = ON")}) {
        if (auto done = db->exec(pragma); !done) return fail(std::move(done).error());
    }
    Book book{std::move(*db), job.book_path, {}, job.pan, {}, false, {}};
    auto books_from = read_meta_value(book.db, "books_from");
    if (!books_from) return fail(std::move(books_from).error());
    auto from = parse_date(*books_from, "%Y-%m-%d");
    if (!from) return fail(std::move(from).error());
    book.books_from = *from;
    auto mode = read_meta_value(book.db, "mode");
    if (!mode) return fail(std::move(mode).error());
    book.trader = *mode == "TRADER";
    return book;
}

Result<std::string> read_broker_file(const std::filesystem::path& path) {
    std::error_code error;
    if (std::filesystem::is_directory(path, error)) return fail("it is a folder");
    const uintmax_t size = std::filesystem::file_size(path, error);
    if (error) return fail(error.message());
    if (size > MAX_BROKER_FILE_BYTES) {
        return fail(fmt::format("the file is larger than {} MB", MAX_BROKER_FILE_BYTES >> 20));
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) return fail("it cannot be opened");
    std::string bytes;
    bytes.reserve(static_cast<size_t>(size));
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) return fail("it cannot be read");
    return bytes;
}

Result<ImportOutcome> import_one_file(Book& book, const std::filesystem::path& path) {
    Result<std::string> bytes = read_broker_file(path);
    if (!bytes) return fail(fmt::format("could not read the file: {}", bytes.error()));
    Result<ImportOutcome> outcome = import_broker_file(book, path.string(), *bytes);
    // As after a download: the years the file covers are listed in the
    // book; a failure here leaves the rows stored and the years to the
    // next rebuild's reader of the list.
    if (outcome) (void)add_financial_years_for_period(book, outcome->period);
    return outcome;
}

}  // namespace

FileDialogRequest broker_files_dialog_request() {
    FileDialogRequest request;
    request.save = false;
    request.title = "Import broker files";
    request.multiple = true;
    request.more_filters = {{"Broker files (PDF, CSV, JSON, XLSX)", {"pdf", "csv", "json", "xlsx"}},
                            {"All files", {}}};
    return request;
}

std::vector<std::string> file_import_log_lines(std::string_view path,
                                               const Result<ImportOutcome>& outcome,
                                               std::string_view pan) {
    std::string name = file_name_text(path);
    if (name.empty()) name = std::string(path);
    std::vector<std::string> lines;
    if (!outcome) {
        lines.push_back(fmt::format("{}: import FAILED — {}", name, outcome.error()));
    } else {
        const std::string accounts = outcome->accounts.empty()
                                         ? std::string()
                                         : fmt::format(" ({})", fmt::join(outcome->accounts, ", "));
        lines.push_back(fmt::format("{}: {}{} — imported {} new, {} already present", name,
                                    outcome->kind, accounts, outcome->added, outcome->skipped));
        for (const std::string& message : outcome->messages) {
            lines.push_back(fmt::format("   ⚠ {}", message));
        }
    }
    for (std::string& line : lines) line = mask_pan_in_text(line, pan);
    return lines;
}

FileImportResult import_broker_files(const FileImportJob& job, FileImportProgress& progress) {
    FileImportResult result;
    result.book_path = job.book_path;
    result.files_chosen = job.files.size();
    Result<Book> book = open_worker_book(job);
    for (size_t i = 0; i < job.files.size(); ++i) {
        progress.current.store(i + 1);
        const std::filesystem::path& path = job.files[i];
        Result<ImportOutcome> outcome = fail("");
        if (!book) {
            outcome = fail(fmt::format("could not open the book: {}", book.error()));
        } else {
            try {
                outcome = import_one_file(*book, path);
            } catch (const std::bad_alloc&) {
                outcome = fail("out of memory");
            } catch (const std::exception& error) {
                outcome = fail(error.what());
            }
        }
        if (outcome) {
            ++result.files_imported;
            result.rows_added += outcome->added;
        }
        std::vector<std::string> lines = file_import_log_lines(path.string(), outcome, job.pan);
        result.log_lines.insert(result.log_lines.end(), std::make_move_iterator(lines.begin()),
                                std::make_move_iterator(lines.end()));
    }
    return result;
}

bool start_file_import(App& app, std::vector<std::filesystem::path> files,
                       const RepaintHandle& repaint) {
    if (!app.book || !app.book->merged_sources.empty() || app.book->path.empty()) return false;
    if (app.files_in_hand.job || files.empty()) return false;
    FileImportJob job{app.book->path, app.book->pan, std::move(files)};
    auto progress = std::make_shared<FileImportProgress>();
    progress->total = job.files.size();
    auto [sender, receiver] = make_job_channel<FileImportResult>();
    try {
        std::thread([job = std::move(job), progress, sender = std::move(sender), repaint] {
            FileImportResult result = import_broker_files(job, *progress);
            sender.send(std::move(result));
            repaint.request("broker files imported");
        }).detach();
    } catch (const std::system_error& error) {
        app.status_line = fmt::format("Could not start the import: {}", error.what());
        return false;
    }
    app.files_in_hand.job = std::move(receiver);
    app.files_in_hand.progress = std::move(progress);
    // While the worker writes the same file, the frame's own reads wait for
    // its commits rather than fail with "database is locked".
    (void)app.book->db.exec(fmt::format("PRAGMA busy_timeout = {}", UI_BUSY_TIMEOUT_MS));
    return true;
}

void apply_file_import_result(App& app, const FileImportResult& result) {
    app.files_in_hand.progress.reset();
    if (app.book) {
        (void)app.book->db.exec(fmt::format("PRAGMA busy_timeout = {}", BOOK_BUSY_TIMEOUT_MS));
    }
    app.status_log.insert(app.status_log.end(), result.log_lines.begin(), result.log_lines.end());
    const bool open = app.book && app.book->merged_sources.empty() && !app.book->path.empty() &&
                      app.book->path == result.book_path;
    const std::string imported =
        fmt::format("Imported {} of {} files", result.files_imported, result.files_chosen);
    if (open && result.rows_added > 0) {
        rebuild_open_book(app);
        app.status_line = fmt::format("{}; {}", imported, app.status_line);
        return;
    }
    // Nothing new, but the years of the files may have been listed.
    if (open && result.files_imported > 0) reload_financial_years(app);
    app.status_line = imported;
}

std::optional<std::string> file_import_progress_text(const App& app) {
    if (!app.files_in_hand.job) return std::nullopt;
    const FileImportProgress* progress = app.files_in_hand.progress.get();
    if (!progress) return std::string("Importing…");
    const size_t current = std::max<size_t>(progress->current.load(), 1);
    return fmt::format("Importing {} of {}…", std::min(current, progress->total), progress->total);
}

void run_files_in_hand(App& app, FrameContext& ctx) {
    FilesInHand& state = app.files_in_hand;
    if (std::optional<FileImportResult> result = poll_job_slot(state.job)) {
        apply_file_import_result(app, *result);
    }
    if (state.dialog_open && ctx.file_dialogs) {
        if (std::optional<FileDialogChoice> chosen = ctx.file_dialogs->take_choice()) {
            state.dialog_open = false;
            // A cancel, or a book closed while the dialog was open: nothing.
            if (!chosen->empty()) start_file_import(app, std::move(*chosen), ctx.repaint);
        }
    }
    if (!state.requested) return;
    state.requested = false;
    if (!app.book || !app.book->merged_sources.empty() || state.job || state.dialog_open) return;
    if (!ctx.file_dialogs) {
        app.status_line = "Import failed: no file dialog can be shown";
        return;
    }
    // false: another dialog is open; the press is forgotten.
    if (ctx.file_dialogs->show(broker_files_dialog_request())) state.dialog_open = true;
}

}  // namespace qm
