/*
 * Checks two things: the rule that picks which stored backups go, and the whole run that copies a
 * book, zips it and uploads it to Drive. The retention tests call backups_to_prune with plain
 * dates and touch neither disk nor network. The BookBackup tests run back_up_book against a fake
 * Google server, with the data folder, sign-in file and client settings redirected to temporary
 * places. They read the outcome together with the fake's stored items and request counts, since a
 * right outcome alone would not show a needless request or a leftover temporary file.
 */
#include "gdrive/book_backup.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <zip.h>

#include <thread>

#include "gdrive/drive_client.h"
#include "gdrive/drive_sign_in_file.h"
#include "support/book_builder.h"
#include "support/fake_google.h"
#include "support/temp_data_folder.h"

namespace qm {
namespace {

using test::GoogleCall;

// ---- BackupRetention ------------------------------------------------------

TEST(BackupRetention, TenOfTodayLoseTheSevenOldestNewestFirst) {
    const Date today = make_date(2025, 3, 15);
    std::vector<BackupAge> ages;
    // The ages go in oldest first, b0 at 9:00 up to b9 at 18:00, while the result comes out newest
    // first, so backups_to_prune may not rely on the order of its input. b9, b8 and b7 stay as the
    // newest three; the other seven share their day with a newer backup and go.
    for (int i = 0; i < 10; ++i) ages.push_back({fmt::format("b{}", i), {today, {9 + i, 0, 0}}});
    EXPECT_EQ(backups_to_prune(ages, today),
              (std::vector<std::string>{"b6", "b5", "b4", "b3", "b2", "b1", "b0"}));
}

// 31 backups go in and 23 come out, so eight stay: one for each day from 9 to 15 March, and 28
// February as the newest of its month. The newest three are among those seven days and save
// nothing further.
TEST(BackupRetention, ThirtyDailyBackupsKeepTheDaysAndTheMonths) {
    const Date today = make_date(2025, 3, 15);
    // The new upload, then Drive's newest-first list: 14 March back to 13 February.
    std::vector<BackupAge> ages{{"new", {today, {10, 0, 0}}}};
    for (int back = 1; back <= 30; ++back) {
        const Date day = add_days(today, -back);
        ages.push_back({iso_date(day), {day, {18, 0, 0}}});
    }
    std::vector<std::string> expected;
    // 8 March is the first day outside the seven-day window, and March already has its newest
    // backup in the one of the 15th. The February run starts at 27 because the 28th stays for its
    // month.
    for (int d = 8; d >= 1; --d) expected.push_back(iso_date(make_date(2025, 3, d)));
    for (int d = 27; d >= 13; --d) expected.push_back(iso_date(make_date(2025, 2, d)));
    const std::vector<std::string> pruned = backups_to_prune(ages, today);
    EXPECT_EQ(pruned.size(), 23u);
    EXPECT_EQ(pruned, expected);
}

// The newest three stay whatever their date, so each date the other rules would drop is tried both
// outside and inside those three places. With today in March, January is the last month that still
// keeps a backup, while December is too old even on its final day.
TEST(BackupRetention, MonthsBackAndTheFutureKeepOnlyWhatTheRulesSay) {
    const Date today = make_date(2025, 3, 15);
    const DateTime noon{today, {12, 0, 0}};
    struct Case {
        const char* what;
        DateTime odd_one;
        // Decides how many newer backups go in: one leaves the odd one in second place, three push
        // it to fourth and out of the protected places.
        bool among_newest_three;
        bool pruned;
    };
    const Case cases[] = {
        {"only backup of the month before last", {make_date(2025, 1, 20), {}}, false, false},
        {"three months back", {make_date(2024, 12, 31), {}}, false, true},
        {"three months back among the newest three", {make_date(2024, 12, 31), {}}, true, false},
        {"after today", {make_date(2025, 4, 2), {}}, false, true},
        {"after today among the newest three", {make_date(2025, 4, 2), {}}, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // One or three backups newer than the odd one (for a future odd one,
        // later still).
        const DateTime newer_time = c.odd_one > noon ? DateTime{make_date(2025, 4, 3), {}} : noon;
        std::vector<BackupAge> ages;
        // For the odd one of 2 April these are dated 3 April. Noon of 15 March would rank below
        // it, and the odd one would then come first in every case.
        for (int i = 0; i < (c.among_newest_three ? 1 : 3); ++i) {
            ages.push_back({fmt::format("t{}", i), newer_time});
        }
        ages.push_back({"odd", c.odd_one});
        const auto pruned = backups_to_prune(ages, today);
        EXPECT_EQ(std::find(pruned.begin(), pruned.end(), "odd") != pruned.end(), c.pruned)
            << testing::PrintToString(pruned);
    }
}

TEST(BackupRetention, EqualTimesKeepTheirInputOrder) {
    const Date today = make_date(2025, 3, 15);
    const DateTime old{make_date(2024, 1, 1), {}};
    std::vector<BackupAge> ages;
    // All six share a date far outside the day and month rules, so only the newest-three rule
    // keeps anything. The input order breaks the tie, and e0 to e2 stay.
    for (int i = 0; i < 6; ++i) ages.push_back({fmt::format("e{}", i), old});
    EXPECT_EQ(backups_to_prune(ages, today), (std::vector<std::string>{"e3", "e4", "e5"}));
    EXPECT_TRUE(backups_to_prune({}, today).empty());
}

// ---- BookBackup -----------------------------------------------------------

class BookBackup : public ::testing::Test {
  protected:
    // Runs after the members below are built, so the sign-in lands in the temporary config folder.
    // The empty third value means that no Drive folder is remembered yet, so the first backup has
    // to find or make one.
    void SetUp() override { ASSERT_TRUE(save_drive_sign_in({"me@example.com", "1//r", {}})); }

    std::filesystem::path book(const std::string& name) {
        return test::make_book(test::book_request(name)).path;
    }
    // Writes one row in meta, which is enough to give the book a new fingerprint, so the next
    // backup uploads instead of ending as Unchanged. The connection closes at the end of the
    // method, before a backup reads the file. The value goes between quotes in the SQL as it is,
    // so it must hold no single quote itself.
    void change(const std::filesystem::path& path, const std::string& value) {
        Database db = test::open_raw(path);
        test::run_sql(db,
                      "INSERT OR REPLACE INTO meta(key, value) VALUES('note', '" + value + "')");
    }
    // The mime type tells the zips from the backup folder, which the fake keeps in the same list
    // of items.
    std::vector<test::FakeDriveItem> backups() const {
        std::vector<test::FakeDriveItem> out;
        for (const auto& item : google_.items()) {
            if (item.mime_type == "application/zip") out.push_back(item);
        }
        return out;
    }
    // A run that stops early may never make the folder. is_empty then returns false and sets ec,
    // and the right side of the || turns that error into a yes. The left side is evaluated first,
    // so ec is already filled when it is read.
    bool temp_folder_empty() const {
        std::error_code ec;
        return std::filesystem::is_empty(data_.path() / "backups" / "tmp", ec) || ec;
    }
    size_t requests() { return google_.site().requests().size(); }

    test::TempDataFolder data_;
    // Members are built in the order they stand here, so config_ has to come before config_home_,
    // which takes its path.
    test::TempDir config_;
    test::ScopedEnv config_home_{"XDG_CONFIG_HOME", config_.path().string()};
    test::ScopedEnv client_id_{"QM_GDRIVE_CLIENT_ID", "123456789012-client.example"};
    test::ScopedEnv client_secret_{"QM_GDRIVE_CLIENT_SECRET", "client-secret-value"};
    test::FakeGoogle google_;
};

TEST_F(BookBackup, WithoutASignInNothingIsDone) {
    // The fixture has saved a sign-in, so it must be removed first. NotConnected has to come
    // before any work: no temporary folder and no request.
    std::filesystem::remove(drive_sign_in_path());
    const auto path = book("Family");
    const BackupOutcome outcome = back_up_book(google_.addresses(), path, std::nullopt);
    EXPECT_EQ(outcome.kind, BackupOutcome::Kind::NotConnected);
    EXPECT_FALSE(std::filesystem::exists(data_.path() / "backups" / "tmp"));
    EXPECT_EQ(requests(), 0u);
}

TEST_F(BookBackup, UploadsOneZippedCopyWithItsFourProperties) {
    const auto path = book("Family");
    const BackupOutcome first = back_up_book(google_.addresses(), path, std::nullopt);
    ASSERT_EQ(first.kind, BackupOutcome::Kind::Uploaded) << first.message;
    EXPECT_EQ(first.fingerprint.size(), 64u);
    EXPECT_TRUE(first.file_name.starts_with("Family ")) << first.file_name;
    EXPECT_TRUE(first.file_name.ends_with(".qmk.zip"));
    EXPECT_EQ(first.pruned, 0u);
    EXPECT_TRUE(temp_folder_empty());
    const auto files = backups();
    ASSERT_EQ(files.size(), 1u);
    // Comparing the whole map also catches an unwanted fifth property. qm_hash must equal the
    // returned fingerprint, because a later run without a caller's fingerprint compares the book
    // against it.
    EXPECT_EQ(files[0].properties,
              (std::map<std::string, std::string>{{"qm_file", "Family"},
                                                  {"qm_hash", first.fingerprint},
                                                  {"qm_name", "Family"},
                                                  {"qm_pan", "ABCDE1234F"}}));
    // One entry, deflated, dated 1 January 1980, holding a sound copy.
    zip_error_t error;
    // The 0 leaves the buffer in the ownership of files, which must therefore outlive the archive.
    // Once zip_open_from_source succeeds the archive owns the source, so nothing frees it
    // separately.
    zip_source_t* source =
        zip_source_buffer_create(files[0].content.data(), files[0].content.size(), 0, &error);
    zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
    ASSERT_NE(archive, nullptr);
    ASSERT_EQ(zip_get_num_entries(archive, 0), 1);
    zip_stat_t stat;
    ASSERT_EQ(zip_stat_index(archive, 0, 0, &stat), 0);
    EXPECT_STREQ(stat.name, "Family.qmk");
    EXPECT_EQ(stat.comp_method, ZIP_CM_DEFLATE);
    // A zip entry's basic time has no zone and libzip reads it as local time, so localtime_r gives
    // the stored fields back wherever the test runs. tm_year counts from 1900, so 80 is 1980, and
    // tm_mon 0 is January.
    std::tm when{};
    localtime_r(&stat.mtime, &when);
    EXPECT_EQ(when.tm_year, 80);
    EXPECT_EQ(when.tm_mon, 0);
    EXPECT_EQ(when.tm_mday, 1);
    EXPECT_EQ(when.tm_hour, 0);
    // Closes the archive without writing anything back and frees the source with it.
    zip_discard(archive);

    // Nothing changed: with the caller's fingerprint not one request.
    const size_t before = requests();
    const BackupOutcome again = back_up_book(google_.addresses(), path, first.fingerprint);
    EXPECT_EQ(again.kind, BackupOutcome::Kind::Unchanged);
    EXPECT_EQ(again.fingerprint, first.fingerprint);
    EXPECT_EQ(requests(), before);
    // Without it, from the newest backup's qm_hash; no upload.
    const BackupOutcome listed = back_up_book(google_.addresses(), path, std::nullopt);
    EXPECT_EQ(listed.kind, BackupOutcome::Kind::Unchanged);
    EXPECT_EQ(google_.count(GoogleCall::UploadStart), 1u);
    EXPECT_TRUE(temp_folder_empty());
}

TEST_F(BookBackup, OnlyTheNewestBackupIsCompared) {
    const auto path = book("Family");
    const BackupOutcome first = back_up_book(google_.addresses(), path, std::nullopt);
    ASSERT_EQ(first.kind, BackupOutcome::Kind::Uploaded);
    // A newer backup of other content, as after a restore of an older one.
    const auto folder = google_.items()[0].id;
    // The book still matches the first backup but not this one, which its date makes the newest.
    // Looking for the hash among all backups would end as Unchanged and leave a newest backup that
    // differs from the book.
    test::FakeDriveItem newer;
    newer.name = "Family newer.qmk.zip";
    newer.parent = folder;
    newer.created_time = "2026-06-01T00:00:00Z";
    newer.properties = {{"qm_file", "Family"}, {"qm_hash", std::string(64, 'a')}};
    google_.add(newer);
    const BackupOutcome second = back_up_book(google_.addresses(), path, std::nullopt);
    EXPECT_EQ(second.kind, BackupOutcome::Kind::Uploaded) << second.message;
    EXPECT_EQ(google_.count(GoogleCall::UploadStart), 2u);
}

TEST_F(BookBackup, LongNonLatinNamesAreCutAtACharacterAndStillFound) {
    std::string name;
    // Three characters of 3 bytes, twenty times, give 180 bytes. A limit of 100 falls inside a
    // character: 33 characters fill 99 bytes and the 34th would need 102.
    for (int i = 0; i < 20; ++i) name += "परि";  // 9 bytes each
    const auto path = book(name);
    const std::string stem = path.stem().string();
    ASSERT_GT(stem.size(), 100u);
    const BackupOutcome first = back_up_book(google_.addresses(), path, std::nullopt);
    ASSERT_EQ(first.kind, BackupOutcome::Kind::Uploaded) << first.message;
    const auto file = backups().at(0);
    const std::string qm_file = file.properties.at("qm_file");
    const std::string qm_name = file.properties.at("qm_name");
    EXPECT_LE(qm_file.size(), 100u);
    // A UTF-8 character has at most 4 bytes, so stepping back to a boundary loses at most 3 of the
    // 100.
    EXPECT_GE(qm_file.size(), 97u);
    EXPECT_TRUE(stem.starts_with(qm_file));
    // Bytes of the form 10xxxxxx continue a character. If the first byte left out were one, the
    // cut would have split a character. The index is in range because the stem is longer than 100
    // bytes.
    EXPECT_NE(static_cast<unsigned char>(stem[qm_file.size()]) & 0xC0, 0x80u);
    EXPECT_LE(qm_name.size(), 100u);
    EXPECT_TRUE(name.starts_with(qm_name));
    // The limit applies to the properties only; the file name carries the whole stem.
    EXPECT_TRUE(file.name.starts_with(stem + " "));
    // The next backup lists by the cut value and finds the first.
    EXPECT_EQ(back_up_book(google_.addresses(), path, std::nullopt).kind,
              BackupOutcome::Kind::Unchanged);
    // é takes 2 bytes. After 99 letters it would fill bytes 100 and 101 and is dropped whole;
    // after 98 it ends exactly at byte 100 and stays, and only the b goes.
    for (const auto& [text, cut] : std::vector<std::pair<std::string, std::string>>{
             {std::string(100, 'a'), std::string(100, 'a')},
             {std::string(99, 'a') + "é", std::string(99, 'a')},
             {std::string(98, 'a') + "é" + "b", std::string(98, 'a') + "é"}}) {
        EXPECT_EQ(cut_at_character_boundary(text, 100), cut);
    }
}

TEST_F(BookBackup, RetentionDeletesAndAFailedDeletionIsNotCounted) {
    const auto path = book("Family");
    ASSERT_EQ(back_up_book(google_.addresses(), path, std::nullopt).kind,
              BackupOutcome::Kind::Uploaded);
    // The folder comes first in the fake's list, since it must exist before a backup can be
    // uploaded into it.
    const auto folder = google_.items()[0].id;
    // Five more of this morning, older than the uploads the fake dates.
    for (int i = 0; i < 5; ++i) {
        // These are dated 1 to 5 January 2020, far outside the day and month rules, so one of them
        // can stay only by ranking among the newest three.
        test::FakeDriveItem item;
        item.name = fmt::format("Family old{}.qmk.zip", i);
        item.parent = folder;
        item.created_time = fmt::format("2020-01-0{}T00:00:00Z", i + 1);
        item.properties = {{"qm_file", "Family"}, {"qm_hash", std::string(64, 'b')}};
        google_.add(item);
    }
    change(path, "one");
    // Hits only the first deletion. The rest must still be tried, and the run must still end as
    // Uploaded because the new backup is already stored.
    google_.fail_next(GoogleCall::Delete, {500, "{}"});
    const BackupOutcome outcome = back_up_book(google_.addresses(), path, std::nullopt);
    ASSERT_EQ(outcome.kind, BackupOutcome::Kind::Uploaded) << outcome.message;
    // Seven backups: the newest three stay, four go, one deletion refused.
    EXPECT_EQ(google_.count(GoogleCall::Delete), 4u);
    // The newest three are the two uploads and old4. old3 to old0 go: four requests, one answered
    // with 500, so three are counted and four files remain.
    EXPECT_EQ(outcome.pruned, 3u);
    EXPECT_EQ(backups().size(), 4u);
    EXPECT_TRUE(temp_folder_empty());
}

TEST_F(BookBackup, NoTemporaryFileSurvivesAFailure) {
    const auto path = book("Family");
    struct Case {
        const char* what;
        GoogleCall call;
        // True backs up Broken.qmk, whose 8192 x characters are no database, so the copy itself
        // fails. No Google failure is armed in that case, and the Token in its row goes unused.
        bool not_a_book;
        const char* message_start;
    };
    // The rows follow the run from the copy to the upload, and each failure must clear what was
    // made up to that point. No case stores a backup, so a later one cannot end as Unchanged.
    const Case cases[] = {
        {"copy fails", GoogleCall::Token, true, "could not copy the file for backup: "},
        {"token refused", GoogleCall::Token, false, "Google"},
        {"list refused", GoogleCall::List, false, "Google Drive list"},
        {"upload refused", GoogleCall::UploadPut, false, "Google Drive upload"},
    };
    const auto broken = data_.accounts() / "Broken.qmk";
    test::write_file(broken, std::string(8192, 'x'));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (!c.not_a_book) google_.fail_next(c.call, {500, "{}"});
        const BackupOutcome outcome =
            back_up_book(google_.addresses(), c.not_a_book ? broken : path, std::nullopt);
        EXPECT_EQ(outcome.kind, BackupOutcome::Kind::Failed);
        EXPECT_TRUE(outcome.message.starts_with(c.message_start)) << outcome.message;
        EXPECT_TRUE(temp_folder_empty());
    }
    EXPECT_TRUE(backups().empty());
}

TEST_F(BookBackup, ACrashedRunsCopiesAreRemovedWhenAJobStarts) {
    const auto tmp = data_.path() / "backups" / "tmp";
    const auto dead = tmp / "Family-999999999-17.qmk";  // no such process
    const auto dead_zip = tmp / "Family-999999999-18.qmk.zip";
    // The number after the book's name is a process id. This one belongs to the running test, so
    // the copy may still be in use and has to stay, unlike the two of a process that is gone.
    // notes.txt does not follow the naming pattern and is left alone.
    const auto live = tmp / fmt::format("Family-{}-19.qmk", ::getpid());
    const auto other = tmp / "notes.txt";
    for (const std::filesystem::path& p : {dead, dead_zip, live, other}) test::write_file(p, "x");
    const Result<std::filesystem::path> made = backup_temp_path("Family");
    ASSERT_TRUE(made);
    // Masking with perms::all leaves just the read, write and execute bits. The temporary copy
    // holds the whole book, so the file and its folder are open to the owner alone.
    EXPECT_EQ(std::filesystem::status(*made).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_EQ(std::filesystem::status(tmp).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);
    (void)back_up_book(google_.addresses(), book("Family"), std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(dead));
    EXPECT_FALSE(std::filesystem::exists(dead_zip));
    EXPECT_TRUE(std::filesystem::exists(live));
    EXPECT_TRUE(std::filesystem::exists(other));
}

}  // namespace
}  // namespace qm
