/*
 * Worker-thread bodies for Drive backups, which share no state with their caller: arguments come
 * by value and results leave through the sender. The message is sent before the repaint is asked
 * for, so the frame that follows can find it waiting.
 */
#include "gdrive/backup_jobs.h"

namespace qm {

void run_backup_job(ServiceAddresses addresses, JobSender<BackupOutcome> sender,
                    std::filesystem::path book, std::optional<std::string> last_fingerprint,
                    RepaintHandle repaint) {
    sender.send(back_up_book(addresses, book, last_fingerprint));
    repaint.request("Drive backup done");
}

void run_backup_all_job(ServiceAddresses addresses, JobSender<BackupAllResult> sender,
                        std::vector<std::filesystem::path> books,
                        std::map<std::string, std::string> last_fingerprints,
                        RepaintHandle repaint) {
    BackupAllResult result;
    result.outcomes.reserve(books.size());
    for (std::filesystem::path& book : books) {
        // A book without an entry in the map gets no fingerprint, as if it had never been backed
        // up.
        const auto known = last_fingerprints.find(book.string());
        const std::optional<std::string> last = known == last_fingerprints.end()
                                                    ? std::nullopt
                                                    : std::optional<std::string>(known->second);
        BackupOutcome outcome = back_up_book(addresses, book, last);
        // The path is moved out only now, after its last use. A failed outcome is stored like the
        // others, and the loop goes on.
        result.outcomes.emplace_back(std::move(book), std::move(outcome));
    }
    sender.send(std::move(result));
    repaint.request("Drive backups of all accounts done");
}

}  // namespace qm
