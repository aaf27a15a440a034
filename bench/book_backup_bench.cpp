// Backing up a 100 MB book to a fake Drive: the time of one backup (copy,
// fingerprint, zip into a temporary file, upload from it, retention) and the
// process's peak memory, which stays far below the book's size because
// nothing holds the book or the zip whole. The fake Google runs in a child
// process so that the uploads it keeps are not counted here.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <random>
#include <stdexcept>
#include <string>

#include "db/book.h"
#include "gdrive/book_backup.h"
#include "gdrive/drive_sign_in_file.h"
#include "support/book_builder.h"
#include "support/fake_google.h"
#include "support/temp_data_folder.h"

namespace {

constexpr int64_t BOOK_BYTES = 100 * 1024 * 1024;

// The fake Google in a child process; its five addresses come over a pipe.
struct GoogleProcess {
    pid_t pid = -1;
    qm::ServiceAddresses addresses;
    GoogleProcess() {
        int fds[2];
        if (::pipe(fds) != 0) throw std::runtime_error("pipe");
        pid = ::fork();
        if (pid == 0) {
            ::close(fds[0]);
            qm::test::FakeGoogle google;
            const qm::ServiceAddresses a = google.addresses();
            const std::string text = a.google_token + "\n" + a.google_revoke + "\n" +
                                     a.google_auth + "\n" + a.google_drive + "\n" +
                                     a.google_upload + "\n";
            (void)!::write(fds[1], text.data(), text.size());
            ::close(fds[1]);
            while (true) ::pause();
        }
        ::close(fds[1]);
        std::string text;
        char buffer[512];
        while (std::count(text.begin(), text.end(), '\n') < 5) {
            const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
            if (n <= 0) throw std::runtime_error("the fake Google did not start");
            text.append(buffer, static_cast<size_t>(n));
        }
        ::close(fds[0]);
        std::vector<std::string> lines;
        size_t at = 0;
        for (size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
            lines.push_back(text.substr(at, end - at));
        }
        addresses.google_token = lines[0];
        addresses.google_revoke = lines[1];
        addresses.google_auth = lines[2];
        addresses.google_drive = lines[3];
        addresses.google_upload = lines[4];
    }
    ~GoogleProcess() {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
};

long peak_rss_kib() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

void BM_BackUpAHundredMegabyteBook(benchmark::State& state) {
    qm::test::TempDataFolder data;
    qm::test::TempDir config;
    qm::test::ScopedEnv config_home("XDG_CONFIG_HOME", config.path().string());
    qm::test::ScopedEnv client_id("QM_GDRIVE_CLIENT_ID", "bench-client");
    qm::test::ScopedEnv client_secret("QM_GDRIVE_CLIENT_SECRET", "bench-secret");
    GoogleProcess google;
    if (!qm::save_drive_sign_in({"me@example.com", "1//bench", {}})) {
        state.SkipWithError("no sign-in");
        return;
    }
    const std::filesystem::path path = qm::test::make_book(qm::test::book_request("Big")).path;
    {
        // Incompressible rows, 64 KiB each, as many as make 100 MB.
        qm::Database db = qm::test::open_raw(path);
        qm::test::run_sql(db, "CREATE TABLE filler(id INTEGER PRIMARY KEY, bytes BLOB)");
        qm::test::run_sql(db, "BEGIN");
        std::mt19937_64 random(7);
        std::string row(64 * 1024, '\0');
        for (int64_t written = 0; written < BOOK_BYTES; written += row.size()) {
            for (char& c : row) c = static_cast<char>(random());
            auto insert = db.prepare("INSERT INTO filler(bytes) VALUES(?1)");
            insert->bind(1, qm::Blob(row.begin(), row.end()));
            (void)insert->run();
        }
        qm::test::run_sql(db, "COMMIT");
    }
    const long before = peak_rss_kib();
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        {
            qm::Database db = qm::test::open_raw(path);
            qm::test::run_sql(db, "INSERT OR REPLACE INTO meta(key, value) VALUES('round', '" +
                                      std::to_string(++round) + "')");
        }
        state.ResumeTiming();
        const qm::BackupOutcome outcome = qm::back_up_book(google.addresses, path, std::nullopt);
        if (outcome.kind != qm::BackupOutcome::Kind::Uploaded) {
            state.SkipWithError(outcome.message.c_str());
            break;
        }
    }
    state.counters["book_MB"] = static_cast<double>(std::filesystem::file_size(path)) / 1e6;
    state.counters["peak_rss_MB"] = static_cast<double>(peak_rss_kib()) / 1024.0;
    state.counters["peak_rss_before_MB"] = static_cast<double>(before) / 1024.0;
}
BENCHMARK(BM_BackUpAHundredMegabyteBook)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
