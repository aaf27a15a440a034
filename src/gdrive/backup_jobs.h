// The two backup workers and their messages: one book (the open book after
// its books changed), or every book one after the other.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "gdrive/book_backup.h"
#include "platform/job_channel.h"
#include "platform/repaint.h"
#include "platform/service_addresses.h"

namespace qm {

// The back-up-all job's message: one outcome per book, in the given order.
struct BackupAllResult {
    std::vector<std::pair<std::filesystem::path, BackupOutcome>> outcomes;
};

// A single-book backup running: the book file and the job.
struct DriveBackupJob {
    std::filesystem::path book;
    JobSlot<BackupOutcome> receiver;
};

// Worker body: back_up_book, one message, a repaint.
void run_backup_job(ServiceAddresses addresses, JobSender<BackupOutcome> sender,
                    std::filesystem::path book, std::optional<std::string> last_fingerprint,
                    RepaintHandle repaint);

// Worker body: back_up_book for each path in turn, with its fingerprint from
// the copied map (keyed by the path's text); the whole list as one message.
void run_backup_all_job(ServiceAddresses addresses, JobSender<BackupAllResult> sender,
                        std::vector<std::filesystem::path> books,
                        std::map<std::string, std::string> last_fingerprints,
                        RepaintHandle repaint);

}  // namespace qm
