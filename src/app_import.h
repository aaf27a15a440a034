// Broker files the user already has: chosen in the desktop's open dialog
// from the Import page's "Import files…", imported one after another on a
// worker thread with a connection of its own to the book file, then
// applied by the frame: one status-log line per file and one rebuild when
// any file added rows.
//
// The Import page only asks (FilesInHand::requested); the frame update
// shows the dialog, takes its answer before the pages draw, starts the
// worker and applies its one message (run_files_in_hand).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "import/import_outcome.h"
#include "platform/gui/file_dialog.h"
#include "platform/job_channel.h"
#include "platform/repaint.h"
#include "result.h"

namespace qm {

struct App;
struct FrameContext;

// What the worker gets: the book file, the PAN that unlocks its contract
// notes (never written to a line unmasked), and the chosen files in order.
struct FileImportJob {
    std::filesystem::path book_path;
    std::string pan;
    std::vector<std::filesystem::path> files;
};

// The worker's one message.
struct FileImportResult {
    std::filesystem::path book_path;     // the book the files went into
    std::vector<std::string> log_lines;  // for each file in order, its line and warnings
    size_t files_chosen = 0;
    size_t files_imported = 0;  // files the entry took
    int64_t rows_added = 0;     // over every file that imported
};

// How far the worker has got, read by the frame while it runs: the number
// (from 1) of the file being imported, out of total.
struct FileImportProgress {
    std::atomic<size_t> current{0};
    size_t total = 0;
};

// The Import page's files-in-hand state, held by the App.
struct FilesInHand {
    bool requested = false;    // "Import files…" pressed: the dialog opens next frame
    bool dialog_open = false;  // the open dialog is this one's and has not answered
    JobSlot<FileImportResult> job;
    std::shared_ptr<FileImportProgress> progress;
};

// Files larger than this are refused unread.
inline constexpr uintmax_t MAX_BROKER_FILE_BYTES = uintmax_t{512} << 20;

// The open dialog: several files, broker files (.pdf .csv .json .xlsx)
// first, then every file.
FileDialogRequest broker_files_dialog_request();

// The status-log lines of one file: "{name}: {kind} ({accounts}) —
// imported {} new, {} already present" and a "   ⚠ {}" line per message
// of the outcome, or "{name}: import FAILED — {error}". The PAN is masked
// wherever it appears.
std::vector<std::string> file_import_log_lines(std::string_view path,
                                               const Result<ImportOutcome>& outcome,
                                               std::string_view pan);

// Imports the files into the book at job.book_path on a new connection, in
// order: each is read whole and handed to import_broker_file, and the
// financial years of its period are added to the book. A file that cannot
// be read, or that the entry refuses, gets its FAILED line and the next
// one goes on. progress.current names the file under way.
FileImportResult import_broker_files(const FileImportJob& job, FileImportProgress& progress);

// Starts the import of files into the open book (not a merged view, nor
// while one runs) on a worker thread; the slot and the progress are set.
// False, with the status line saying why, when nothing was started.
bool start_file_import(App& app, std::vector<std::filesystem::path> files,
                       const RepaintHandle& repaint);

// Applies the worker's message: its lines go to the status log; when the
// files went into the open book, one rebuild when any rows were added
// (else the years and caches are read again when any file imported). The
// status line reads "Imported {} of {} files", then the rebuild's words.
void apply_file_import_result(App& app, const FileImportResult& result);

// "Importing {} of {}…" while the import runs; none otherwise.
std::optional<std::string> file_import_progress_text(const App& app);

// The frame's step, before the pages draw: the worker's message, the
// dialog's answer (which starts the worker), the page's request (which
// shows the dialog).
void run_files_in_hand(App& app, FrameContext& ctx);

}  // namespace qm
