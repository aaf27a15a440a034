// Two programs on one book: every connection waits a while for the other's
// lock, an up-to-date book opens without writing (nor waiting for a
// writer), and a file that cannot be written is refused at once.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>

#include "db/book.h"
#include "db/vouchers.h"
#include "engine/engine_test_support.h"
#include "engine/rebuild.h"
#include "support/book_builder.h"
#include "support/fixed_today.h"
#include "support/temp_data_folder.h"

namespace qm {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Another process holding a lock on the book: it opens the file, runs
// begin_sql (a read transaction, or a write lock), tells the test it holds
// it, keeps it for `hold`, then commits and ends.
class OtherProgram {
  public:
    // Returns only after the child has reported over the pipe, so when holds() is true the lock is
    // already in place and the test needs no guess about timing. The hold time runs from that
    // report.
    OtherProgram(const fs::path& path, const char* begin_sql, std::chrono::milliseconds hold) {
        int ready[2];
        if (pipe(ready) != 0) throw std::runtime_error("pipe failed");
        pid_ = fork();
        if (pid_ == 0) {
            close(ready[0]);
            sqlite3* db = nullptr;
            int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
            if (rc == SQLITE_OK) rc = sqlite3_exec(db, begin_sql, nullptr, nullptr, nullptr);
            const char held = rc == SQLITE_OK ? 'y' : 'n';
            (void)!write(ready[1], &held, 1);
            std::this_thread::sleep_for(hold);
            sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
            sqlite3_close(db);
            // Ends the child without running exit handlers or flushing output buffers copied from
            // the test process, which would otherwise act twice.
            _exit(0);
        }
        // The parent must drop its own write end. Otherwise, if the child died before reporting,
        // the read would wait for ever instead of seeing the end of the pipe.
        close(ready[1]);
        char held = 'n';
        const bool told = read(ready[0], &held, 1) == 1;
        close(ready[0]);
        holds_ = pid_ > 0 && told && held == 'y';
    }
    ~OtherProgram() {
        // After a failed fork pid_ is -1, and kill with -1 would signal every process the user may
        // signal.
        if (pid_ <= 0) return;
        // Cuts a long hold short, so a 20 second lock does not slow the test down. The system
        // drops the file locks when the process ends, and waitpid then clears away the dead child.
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    // A copy would kill and wait for the same process a second time.
    OtherProgram(const OtherProgram&) = delete;
    OtherProgram& operator=(const OtherProgram&) = delete;

    bool holds() const { return holds_; }

  private:
    pid_t pid_ = -1;
    bool holds_ = false;
};

// A plain BEGIN takes no lock in SQLite; the SELECT is what starts the read and holds the file.
constexpr const char* READ_TRANSACTION = "BEGIN; SELECT count(*) FROM meta;";
// IMMEDIATE claims the write lock at once, without waiting for a first write.
constexpr const char* WRITE_LOCK = "BEGIN IMMEDIATE;";

// The file's size, modification time and bytes.
struct FileState {
    off_t size = 0;
    timespec modified{};
    std::string bytes;
    // The time is compared to the nanosecond, so a rewrite with identical bytes is noticed too.
    bool operator==(const FileState& other) const {
        return size == other.size && modified.tv_sec == other.modified.tv_sec &&
               modified.tv_nsec == other.modified.tv_nsec && bytes == other.bytes;
    }
};

FileState state_of(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0);
    return {st.st_size, st.st_mtim, test::read_file(path)};
}

TEST(BookLocking, AnOpenThatMustMigrateWaitsForAnotherProgramsRead) {
    test::TempDataFolder data;
    const fs::path path = data.accounts() / "Older.qmk";
    test::write_older_book(path);
    {
        // The hold is shorter than the time open_book is ready to wait, so the migration goes
        // through after a pause. Further down, 20s is longer than that wait, so the open gives up
        // and reports the book as in use.
        OtherProgram reader(path, READ_TRANSACTION, 1500ms);
        ASSERT_TRUE(reader.holds());
        auto book = open_book(path);
        ASSERT_TRUE(book) << book.error();
        EXPECT_EQ(**book->db.query_one<int64_t>(
                      "SELECT count(*) FROM pragma_table_info('lots') WHERE name='held_from'"),
                  1)
            << "migrated once the reader let go";
    }
    test::write_older_book(data.accounts() / "Second.qmk");
    const FileState before = state_of(data.accounts() / "Second.qmk");
    OtherProgram reader(data.accounts() / "Second.qmk", READ_TRANSACTION, 20s);
    ASSERT_TRUE(reader.holds());
    auto book = open_book(data.accounts() / "Second.qmk");
    ASSERT_FALSE(book);
    EXPECT_EQ(book.error(), "the book is in use by another program; close it and try again");
    // Giving up must leave the old file exactly as it was, with no part of the migration written.
    EXPECT_EQ(state_of(data.accounts() / "Second.qmk"), before);
}

TEST(BookLocking, AnUpToDateBookOpensWithoutWritingAByteOrWaitingForAWriter) {
    test::TempDataFolder data;
    const fs::path path = test::make_book(test::book_request("Current")).path;
    (void)test::reopen(path);  // whatever a first open completes
    const FileState before = state_of(path);
    std::this_thread::sleep_for(20ms);  // a write now would show in the time
    (void)test::reopen(path);
    EXPECT_EQ(state_of(path), before);

    // Another program holds the write lock: reading the book needs none.
    OtherProgram writer(path, WRITE_LOCK, 20s);
    // If the open needed the write lock it would run out of patience during this 20 second hold
    // and fail, so success shows that it only reads.
    ASSERT_TRUE(writer.holds());
    auto book = open_book(path);
    ASSERT_TRUE(book) << book.error();
    EXPECT_EQ(book->name, "Current");
    EXPECT_EQ(state_of(path), before);
}

TEST(BookLocking, AReadOnlyBookFileIsRefusedAtOnce) {
    test::TempDataFolder data;
    const fs::path path = test::make_book(test::book_request("Locked")).path;
    // Takes away write permission for everyone. The state is recorded afterwards, and the refused
    // open must not alter it.
    fs::permissions(path, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    const FileState before = state_of(path);
    auto book = open_book(path);
    ASSERT_FALSE(book);
    EXPECT_EQ(book.error(),
              "the book file is read-only; copy it to a folder you can write to and open that "
              "copy");
    EXPECT_EQ(state_of(path), before);
    // Once the owner may write again the same file opens, so the permission was the sole cause of
    // the refusal.
    fs::permissions(path, fs::perms::owner_write, fs::perm_options::add);
    EXPECT_TRUE(open_book(path));
}

TEST(BookLocking, ARebuildThatMeetsAReaderAtCommitWaitsForIt) {
    test::TempDataFolder data;
    // Pins the current date, so the rebuild does not depend on the day the test is run.
    test::FixedToday today{std::chrono::year{2025} / 6 / 30};
    Book book = test::make_book(test::book_request("Rebuilt"));
    const BrokerAccountIds ids = test::add_broker_account(book, "ZERODHA", "AB1234");
    test::add_ledger_line(book, ids.broker_account_id, 1, "2024-04-01", "Opening Balance", 0, 0,
                          250000, 1);
    // With a rollback journal SQLite lets a writer work beside a reader but needs the reader gone
    // to commit. The rebuild therefore has to wait at its end, for at most the 1.5 seconds held
    // here.
    OtherProgram reader(book.path, READ_TRANSACTION, 1500ms);
    ASSERT_TRUE(reader.holds());
    auto rebuilt = rebuild_books(book);
    ASSERT_TRUE(rebuilt) << rebuilt.error();
    // Exactly one opening voucher shows that the rebuild completed and that waiting did not make
    // it write twice.
    EXPECT_EQ(test::query_int(book.db, "SELECT count(*) FROM vouchers WHERE source='OPENING'"), 1);
}

}  // namespace
}  // namespace qm
