/*
 * Pins down how versions are parsed and ordered, then runs the self-update against a fake service
 * on this machine. The fixture installs a small shell script as the program and signs offers with
 * a key whose public half goes into the job's input. A check posts the own version, reads the
 * offer, downloads the bytes, verifies them and swaps the program file. Tests judge the result by
 * the outcome's text, by the files beside the program and by the requests the service recorded.
 * Later tests drive the same update through App, the drawn control and the exit hook.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "app.h"
#include "app_main.h"
#include "app_update.h"
#include "platform/http_client.h"
#include "support/child_process.h"
#include "support/fake_update_service.h"
#include "support/temp_data_folder.h"
#include "support/ui_harness.h"
#include "ui/update_control.h"
#include "update/update.h"
#include "version.h"

namespace qm {
namespace {

namespace fs = std::filesystem;

// ---- Version order ----------------------------------------------------------

TEST(VersionOrder, ReleasesFollowTheirPreReleasesAndShorterNumberListsAreOlder) {
    // Each is older than the next.
    const std::vector<std::string> ascending = {"1.0",           "1.0.0-2",       "1.0.0-alpha",
                                                "1.0.0-alpha.1", "1.0.0-alpha.2", "1.0.0-alpha.10",
                                                "1.0.0-alpha.x", "1.0.0-beta",    "1.0.0-rc",
                                                "1.0.0",         "1.0.1",         "1.2",
                                                "10.0.0"};
    // Each ordered pair is compared, so a wrong sign, a missing equality or a result that changes
    // when the sides are swapped shows up. For i = 4 and j = 5, alpha.2 must be less than
    // alpha.10, which a comparison as text would turn round.
    for (size_t i = 0; i < ascending.size(); ++i) {
        for (size_t j = 0; j < ascending.size(); ++j) {
            SCOPED_TRACE(ascending[i] + " vs " + ascending[j]);
            // The index order serves as the expected result: i <=> j is less, equal or greater
            // just as the versions should be.
            EXPECT_TRUE(compare_versions(parse_version(ascending[i]),
                                         parse_version(ascending[j])) == (i <=> j));
        }
    }
    // A release is newer than the program's own pre-release.
    EXPECT_TRUE(compare_versions(parse_version("1.0.0"), parse_version(build_version())) > 0);
}

TEST(VersionOrder, PiecesThatAreNotNumbersCountAsZero) {
    struct Case {
        const char* text;
        std::vector<uint64_t> numbers;
        std::vector<std::string> pre_release;
    };
    // Text is split at the first hyphen only, so "1-a..b-c" keeps "b-c" whole and "1.-2" gives the
    // numbers 1 and 0 with the pre-release "2". An empty or non-numeric piece holds its place as
    // 0. 18446744073709551615 is the largest uint64_t and is kept, while one more overflows and
    // becomes 0.
    const Case cases[] = {
        {"", {0}, {}},
        {"1.0.0-", {1, 0, 0}, {}},
        {"+2..x.18446744073709551615", {2, 0, 0, 18446744073709551615u}, {}},
        {"1.18446744073709551616", {1, 0}, {}},
        {"1.-2", {1, 0}, {"2"}},
        {"1-a..b-c", {1}, {"a", "", "b-c"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_version(c.text), (VersionParts{c.numbers, c.pre_release}));
    }
    // The x is read as 0, so both sides are the numbers 1 and 0.
    EXPECT_TRUE(compare_versions(parse_version("1.x"), parse_version("1.0")) == 0);
    EXPECT_TRUE(compare_versions(parse_version("1.0-+"), parse_version("1.0-+")) == 0);
    // "+" alone is no number, so it sorts as a text above every number.
    EXPECT_TRUE(compare_versions(parse_version("1.0-+"), parse_version("1.0-99")) > 0);
    // Here the plus sign is followed by digits, so the piece counts as 7 and is less than 8. As a
    // text it would sort above 8.
    EXPECT_TRUE(compare_versions(parse_version("1.0-+7"), parse_version("1.0-8")) < 0);
}

TEST(VersionOrder, TheProgramFileCarriesItsOwnVersionMarkerWhole) {
    EXPECT_EQ(build_version(), "1.0.0-alpha.2");
    // The closing semicolon delimits the version: without it the marker for 1.0.1 would also be
    // found in a file marked 1.0.10.
    EXPECT_EQ(version_marker("1.0.1"), "qmx-version:1.0.1;");
    std::ifstream in(test::qmx_path(), std::ios::binary);
    ASSERT_TRUE(in);
    // The string gets the file's full size first because read() fills existing characters and
    // doesn't grow the string.
    std::string bytes(fs::file_size(test::qmx_path()), '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Searching a std::string carries on past zero bytes, which a program file may hold before the
    // marker.
    EXPECT_NE(bytes.find("qmx-version:1.0.0-alpha.2;"), std::string::npos);
}

// ---- Self-update ------------------------------------------------------------

constexpr const char* TAG = "qmx-release-1";  // 13 characters
// Running this writes "old" to the file named by QM_TEST_STARTED, so a restart that launched the
// wrong program could be told from one that launched the new script.
const std::string OLD_PROGRAM = "#!/bin/sh\necho old > \"$QM_TEST_STARTED\"\n";

// A new program: a script that says which version started.
std::string new_program(const std::string& version) {
    // The marker sits in a shell comment, so the bytes carry it while the script still runs.
    return "#!/bin/sh\n# " + version_marker(version) + "\necho " + version +
           " > \"$QM_TEST_STARTED\"\n";
}

// Builds a correct offer. The signature covers tag, version and digest joined by newlines, with
// none at the end; tests that sign for themselves must build the very same text. Size and notes
// are outside the signed text, so a case can change the size and keep a matching signature.
nlohmann::json offer(const test::SigningKeys& keys, const std::string& version,
                     const std::string& bytes) {
    const std::string digest = test::sha256_hex(bytes);
    return {{"version", version},
            {"notes", "Faster imports"},
            {"size", bytes.size()},
            {"sha256", digest},
            {"sig", keys.sign_base64(std::string(TAG) + "\n" + version + "\n" + digest)}};
}

std::string answer_with(const nlohmann::json& update) {
    return nlohmann::json{{"update", update}}.dump();
}

// Members are built in the order they are declared: folder_ must come before started_, and
// started_ before the environment variable that carries its path. The constructor body then fills
// input_ from the finished service and keys.
class SelfUpdate : public ::testing::Test {
  protected:
    SelfUpdate() {
        program_ = folder_.path() / "qmx";
        test::write_file(program_, OLD_PROGRAM);
        // The install test expects these same permission bits on the new program file.
        fs::permissions(program_, fs::perms(0750));
        // The tag and public key must belong to what offer() signs with, otherwise each offer
        // would fail at the signature.
        input_.service = {service_.base_address(), TAG, keys_.public_key_hex()};
        input_.device_hash = "00112233445566778899aabbccddeeff";
        input_.version = build_version();
        input_.program = program_;
    }

    // Serves the file with an offer made by change from the correct one.
    void offer_file(const std::string& bytes, const std::string& version = "1.0.1",
                    const std::function<void(nlohmann::json&)>& change = {}) {
        // The change runs after signing, so an altered field leaves the signature made for the
        // original values unless the change replaces that too. The download still serves the given
        // bytes.
        nlohmann::json update = offer(keys_, version, bytes);
        // An empty std::function must not be called, as that throws std::bad_function_call.
        if (change) change(update);
        service_.answer_check(200, answer_with(update));
        service_.answer_download(200, bytes);
    }

    // Any outcome other than a failure gives a placeholder text, so a comparison fails with a
    // readable message instead of reading a missing alternative.
    std::string failure(const UpdateOutcome& outcome) {
        auto* failed = std::get_if<UpdateFailed>(&outcome);
        return failed ? failed->text : "(no failure)";
    }

    // Nothing beside the program was written and the program is the old one.
    void expect_program_untouched() {
        // Usable only until an install succeeds in the same test, since that leaves the .old file
        // behind.
        EXPECT_EQ(test::read_file(program_), OLD_PROGRAM);
        EXPECT_FALSE(fs::exists(program_.string() + ".old"));
        EXPECT_FALSE(fs::exists(program_.string() + ".new"));
    }

    std::string wait_for_start_mark() {
        // Waits up to 500 times 20 ms, about 10 seconds. The shell creates the file before echo
        // writes to it, so the wait is for content and not for mere existence. On a timeout the
        // caller's comparison fails instead of hanging.
        for (int i = 0; i < 500 && test::read_file(started_).empty(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return test::read_file(started_);
    }

    test::TempDataFolder data_;
    test::TempDir folder_;
    fs::path program_;
    fs::path started_ = folder_.path() / "started.txt";
    test::ScopedEnv started_env_{"QM_TEST_STARTED", started_.string()};
    // Unsets the switch for the test, so a value in the surrounding environment can't turn updates
    // off.
    test::ScopedEnv updates_on_{"QUILLMARSH_NO_UPDATE", std::nullopt};
    test::FakeUpdateService service_;
    test::SigningKeys keys_;
    UpdateJobInput input_;
};

TEST_F(SelfUpdate, AnAnswerWithoutAnUpdateIsUpToDateButOneThatIsNoJsonObjectIsAFailure) {
    struct Case {
        const char* body;
        std::optional<std::string> failure;  // none: up to date
    };
    // A missing "update" field means the same as null. An array is valid JSON but no object, so it
    // is refused like the HTML of a login page.
    const Case cases[] = {
        {R"({"update":null})", std::nullopt},
        {R"({"other":1})", std::nullopt},
        {"<html><body>Please log in to the hotel network</body></html>",
         "the update service answered something else"},
        {"[1,2]", "the update service answered something else"},
        {"", "the update service answered something else"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        service_.answer_check(200, c.body);
        const UpdateOutcome outcome = check_and_install_update(input_);
        if (c.failure) {
            EXPECT_EQ(failure(outcome), *c.failure);
        } else {
            EXPECT_TRUE(std::holds_alternative<UpdateUpToDate>(outcome));
        }
    }
    // The question carries the installation and the own version, as JSON.
    const auto requests = service_.requests();
    // Stops the test here if nothing was recorded, because indexing an empty list is undefined.
    // Entry 0 belongs to the first case.
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests[0].path, "/api/v1/update");
    EXPECT_EQ(requests[0].content_type, "application/json");
    // This compares the exact text, so field order and spacing count too.
    EXPECT_EQ(requests[0].body,
              R"({"device_hash":"00112233445566778899aabbccddeeff","version":"1.0.0-alpha.2"})");
    expect_program_untouched();
}

TEST_F(SelfUpdate, EachCheckRefusesADownloadThatFailsItAndWritesNothing) {
    const std::string good = new_program("1.0.1");
    struct Case {
        const char* name;
        std::string bytes;
        std::string version;
        std::function<void(nlohmann::json&)> change;
        std::string failure;
    };
    const std::string damaged = "the download is incomplete or damaged";
    const std::string not_signed = "the update is not signed by the update service";
    // Signs the correct text and flips one bit of the raw signature before encoding it. The result
    // is still well-formed base64 of the right length, so only the signature's verification can
    // refuse it.
    auto flip_bit = [&](nlohmann::json& u) {
        std::string sig = keys_.sign(std::string(TAG) + "\n1.0.1\n" + test::sha256_hex(good));
        sig[10] ^= 0x01;
        u["sig"] = test::base64(sig);
    };
    // Most rows break one thing in a valid offer; rows that break two show which check comes
    // first. The first row's bytes are marked 1.0.1 but offered as 1.0.0-alpha.2, and the expected
    // text shows that the version is compared before the marker.
    const Case cases[] = {
        {"same version",
         good,
         "1.0.0-alpha.2",
         {},
         "version 1.0.0-alpha.2 is not newer than 1.0.0-alpha.2"},
        {"older version", good, "1.0", {}, "version 1.0 is not newer than 1.0.0-alpha.2"},
        {"upper-case digest", good, "1.0.1",
         [](nlohmann::json& u) {
             std::string hex = u["sha256"];
             // The digest's value is unchanged, only its spelling, so the comparison is
             // case-sensitive. toupper needs the unsigned char cast because a negative char is
             // undefined for it.
             for (char& c : hex) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
             u["sha256"] = hex;
         },
         damaged},
        {"wrong size", good, "1.0.1", [&](nlohmann::json& u) { u["size"] = good.size() + 1; },
         damaged},
        {"negative size", good, "1.0.1", [](nlohmann::json& u) { u["size"] = -1; }, damaged},
        // The digest is checked before the signature.
        {"wrong size and no signature", good, "1.0.1",
         [](nlohmann::json& u) {
             u["size"] = 1;
             u.erase("sig");
         },
         damaged},
        {"flipped signature bit", good, "1.0.1", flip_bit, not_signed},
        {"63-byte signature", good, "1.0.1",
         [&](nlohmann::json& u) {
             // 63 bytes encode without padding and decode cleanly, so the length alone is wrong.
             u["sig"] = test::base64(
                 keys_.sign(std::string(TAG) + "\n1.0.1\n" + test::sha256_hex(good)).substr(0, 63));
         },
         not_signed},
        {"unreadable signature", good, "1.0.1",
         [](nlohmann::json& u) { u["sig"] = "@@not*base64"; }, not_signed},
        {"signature of another tag line", good, "1.0.1",
         [&](nlohmann::json& u) {
             // Key, version and digest are right here; only the first signed line differs, which
             // ties a signature to its tag.
             u["sig"] = keys_.sign_base64("other-release\n1.0.1\n" + test::sha256_hex(good));
         },
         not_signed},
        // The signature is checked before the marker.
        {"no marker, no signature", new_program("1.0.2"), "1.0.1",
         [](nlohmann::json& u) { u["sig"] = ""; }, not_signed},
        {"marked as another version",
         new_program("1.0.2"),
         "1.0.1",
         {},
         "the update does not carry the version it was offered as"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        offer_file(c.bytes, c.version, c.change);
        EXPECT_EQ(failure(check_and_install_update(input_)), c.failure);
        // Checked after each case, as they share one program file and the trace can then name the
        // case that wrote.
        expect_program_untouched();
    }
}

TEST_F(SelfUpdate, ErrorAnswersAndAnUnreachableServiceSayWhatWentWrong) {
    struct Case {
        int status;
        const char* body;
        std::string failure;
    };
    // The service's own message is passed on when it is a string. The number 7 isn't one and an
    // array has no such field, so those two get the general refusal.
    const Case cases[] = {
        {503, R"({"message":"The update service is down for maintenance"})",
         "The update service is down for maintenance"},
        {403, R"({"message":7})", "the update service refused the request"},
        {400, "[]", "the update service refused the request"},
        {500, "Internal Server Error",
         "the update service could not be reached (server answered HTTP 500)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        service_.answer_check(c.status, c.body);
        EXPECT_EQ(failure(check_and_install_update(input_)), c.failure);
    }

    // A failing download names the version it wanted.
    offer_file(new_program("1.0.1"));
    // Must follow offer_file(), which sets a good download; the check itself still succeeds.
    service_.answer_download(404, "Not Found");
    EXPECT_EQ(failure(check_and_install_update(input_)),
              "could not download version 1.0.1: the update service could not be reached (server "
              "answered HTTP 404)");
    expect_program_untouched();

    // Nothing listens on a port that was just free.
    std::string closed_base;
    {
        // The address is copied out as text because the service and its port are gone when this
        // block ends.
        test::FakeUpdateService gone;
        closed_base = gone.base_address();
    }
    input_.service.base_address = closed_base;
    // Only the start is compared, leaving the detail in brackets open.
    EXPECT_TRUE(failure(check_and_install_update(input_))
                    .starts_with("the update service could not be reached ("));

    // Plain http goes nowhere but to this machine.
    input_.service.base_address = "http://updates.example.com";
    EXPECT_EQ(failure(check_and_install_update(input_)),
              "the update service could not be reached (http://updates.example.com/api/v1/update "
              "is not an https address)");
}

TEST_F(SelfUpdate, AValidUpdateReplacesTheProgramWhichThenRunsOnRestart) {
    const std::string bytes = new_program("1.0.1");
    // A signature broken over lines, with its padding, still reads.
    offer_file(bytes, "1.0.1", [](nlohmann::json& u) {
        std::string sig = u["sig"];
        // A failed ASSERT returns from this lambda only, so the test would go on with the
        // signature unchanged.
        ASSERT_TRUE(sig.ends_with("=="));
        u["sig"] = sig.substr(0, 40) + "\r\n " + sig.substr(40);
    });

    // The service and program path must be set before start_update_check(), which takes the place
    // of the direct call used in the tests above.
    App app;
    app.update_service = input_.service;
    app.program_file = program_;
    start_update_check(app, RepaintHandle{}, /*manual=*/true);
    ASSERT_TRUE(app.update_job);
    EXPECT_TRUE(app.last_update_check);
    std::optional<UpdateOutcome> outcome;
    // Polls for up to 1000 times 10 ms, about 10 seconds, as the job's result arrives later
    // through the slot.
    for (int i = 0; i < 1000 && !outcome; ++i) {
        outcome = poll_job_slot(app.update_job);
        if (!outcome) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(outcome);
    ASSERT_TRUE(std::holds_alternative<UpdateInstalled>(*outcome)) << failure(*outcome);
    const UpdateInfo info = std::get<UpdateInstalled>(*outcome).info;
    EXPECT_EQ(info.version, "1.0.1");
    EXPECT_EQ(info.notes, "Faster imports");
    EXPECT_EQ(info.size, bytes.size());

    EXPECT_EQ(test::read_file(program_), bytes);
    // The replaced program stays under .old, while no .new file may remain.
    EXPECT_EQ(test::read_file(program_.string() + ".old"), OLD_PROGRAM);
    EXPECT_FALSE(fs::exists(program_.string() + ".new"));
    EXPECT_EQ(fs::status(program_).permissions(), fs::perms(0750));
    const auto requests = service_.requests();
    // The list must hold exactly the check and then the download, which also makes index 1 valid
    // below.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].path, "/api/v1/update/download");
    EXPECT_EQ(nlohmann::json::parse(requests[1].body)["version"], "1.0.1");
    EXPECT_EQ(requests[1].content_type, "application/json");

    // Once installed the control offers the restart, and no check starts.
    app.installed_update = info;
    // Even a manual check is held back now. The next line also needs the slot to be empty again
    // after the outcome was taken from it.
    start_update_check(app, RepaintHandle{}, true);
    EXPECT_FALSE(app.update_job);
    test::HeadlessUi ui;
    bool restart = false;
    bool check = false;
    auto draw = [&] {
        draw_update_control(app.update_job, app.installed_update, restart, IM_COL32_WHITE, check);
    };
    ui.frame(draw);
    ASSERT_TRUE(ui.click("Restart now", draw));
    EXPECT_TRUE(restart);
    EXPECT_FALSE(check);

    // The control only sets a flag; the program is started at exit. The script inherits
    // QM_TEST_STARTED and echo adds the newline expected below.
    app.restart_after_update = restart;
    on_app_exit(app);
    EXPECT_EQ(wait_for_start_mark(), "1.0.1\n");
}

TEST_F(SelfUpdate, AFailedSecondRenamePutsTheOldProgramBack) {
    int renames = 0;
    // Counts each call and fails only the second. Call 1 moves the old program away, call 2 should
    // bring in the new one, and call 3 is the way back, which has to work for real.
    auto second_fails = [&](const fs::path& from, const fs::path& to) {
        if (++renames == 2) return std::make_error_code(std::errc::device_or_resource_busy);
        return rename_file(from, to);
    };
    const std::string bytes = new_program("1.0.1");
    auto staged = stage_program_file(program_, bytes, second_fails);
    ASSERT_FALSE(staged);
    EXPECT_EQ(staged.error(), "could not replace the program: Device or resource busy");
    EXPECT_EQ(renames, 3);  // the way back
    expect_program_untouched();

    // A failing first rename leaves the program as it was, too.
    renames = 1;
    // Fails on every call, so the old program must never have left its place.
    auto first_fails = [&](const fs::path&, const fs::path&) {
        return std::make_error_code(std::errc::permission_denied);
    };
    staged = stage_program_file(program_, bytes, first_fails);
    EXPECT_EQ(staged.error(), "could not replace the program: Permission denied");
    expect_program_untouched();

    // Without a third argument the default rename is used; the missing program is reported with a
    // text of its own.
    EXPECT_EQ(stage_program_file(folder_.path() / "gone", bytes).error(),
              "could not find the program file: No such file or directory");
}

TEST_F(SelfUpdate, UpdatesAreOffWithTheSwitchSetOrWithoutAServiceAddress) {
    App app;
    app.update_service = input_.service;
    app.program_file = program_;
    {
        test::ScopedEnv off("QUILLMARSH_NO_UPDATE", "");
        EXPECT_FALSE(updates_allowed());
        // An automatic check is refused quietly, while the manual one below gets a text and the
        // error flag.
        start_update_check(app, RepaintHandle{}, /*manual=*/false);
        EXPECT_FALSE(app.update_job);
        EXPECT_EQ(app.update_status, "");
        start_update_check(app, RepaintHandle{}, /*manual=*/true);
        EXPECT_FALSE(app.update_job);
        EXPECT_EQ(app.update_status, "Updates are off in this build.");
        EXPECT_TRUE(app.update_status_is_error);
    }
    // The inner switch ended with its block, so the fixture's unset state applies again.
    EXPECT_TRUE(updates_allowed());
    App plain;  // a build without an update service
    start_update_check(plain, RepaintHandle{}, true);
    EXPECT_FALSE(plain.update_job);
    EXPECT_EQ(plain.update_status, "Updates are off in this build.");
    // None of the refused checks may have reached the service.
    EXPECT_TRUE(service_.requests().empty());
}

TEST_F(SelfUpdate, TheControlOffersACheckAndSaysWhileOneRuns) {
    test::HeadlessUi ui;
    JobSlot<UpdateOutcome> job;
    std::optional<UpdateInfo> installed;
    bool restart = false;
    bool check = false;
    // Captures by reference, so a change to job or the flags shows in the next frame drawn.
    auto draw = [&] { draw_update_control(job, installed, restart, IM_COL32_WHITE, check); };
    ui.frame(draw);
    ASSERT_TRUE(ui.click("Check for updates", draw));
    EXPECT_TRUE(check);
    EXPECT_FALSE(restart);

    // The sender stays in scope and sends nothing, so the job counts as still running.
    auto [sender, receiver] = make_job_channel<UpdateOutcome>();
    job = receiver;
    ui.frame(draw);
    EXPECT_TRUE(ui.find("Checking for updates…"));
    // "Checking for updates…" doesn't contain this label, so the search can't match the running
    // text by accident.
    EXPECT_FALSE(ui.find("Check for updates"));
    EXPECT_FALSE(ui.find("Restart now"));
}

// The cap is inclusive: 64 bytes pass a cap of 64, and the same answer fails at 63 with an error
// instead of a shortened body.
TEST_F(SelfUpdate, TheTransportRefusesAnAnswerLongerThanItsCap) {
    const std::string url = service_.base_address() + "/api/v1/update";
    service_.answer_check(200, std::string(64, 'x'));
    auto exact = http_post_json(url, "{}", {5, 64});
    ASSERT_TRUE(exact) << exact.error();
    EXPECT_EQ(exact->body.size(), 64u);
    auto longer = http_post_json(url, "{}", {5, 63});
    ASSERT_FALSE(longer);
    EXPECT_EQ(longer.error(), "the answer is longer than 63 bytes");
}

TEST_F(SelfUpdate, TheInstallationIdIsRandomAndKept) {
    const std::string id = installation_id();
    EXPECT_EQ(id.size(), 32u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(installation_id(), id);
    // The file holds the bare id, without a newline. installation_id() isn't given the folder, so
    // data_ is what directs it there.
    EXPECT_EQ(test::read_file(data_.path() / "installation-id"), id);
    // Content that is no valid id is not returned; a new id takes its place and the earlier one is
    // not recovered.
    test::write_file(data_.path() / "installation-id", "not an id");
    EXPECT_NE(installation_id(), id);
}

}  // namespace
}  // namespace qm
