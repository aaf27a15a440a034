/*
 * Checks the client for Google's token and Drive endpoints against a fake server: what each
 * request holds, how answers are read and which message a failure gives. The work runs from the
 * saved sign-in to an access token, then to the backup folder, and from there to listing,
 * uploading and deleting. Tests can skip the first step with a DriveAccess that already holds the
 * fake's token. ensure_drive_backup_folder updates both that DriveAccess and the saved sign-in, so
 * a folder once found is remembered. fail_next scripts the answer to the next call of one kind.
 */
#include "gdrive/drive_client.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "gdrive/drive_sign_in_file.h"
#include "support/fake_google.h"
#include "support/temp_data_folder.h"

namespace qm {
namespace {

using test::GoogleCall;

class DriveClient : public ::testing::Test {
  protected:
    // Holds the fake's access token from the start, so a Drive call needs no refresh first.
    // Without a folder the client has to search for one before it can list or upload. Nothing is
    // saved to disk here.
    DriveAccess access(std::optional<std::string> folder = std::nullopt) {
        return DriveAccess{"me@example.com", "1//refresh", std::move(folder),
                           test::FakeGoogle::ACCESS_TOKEN};
    }
    // Writes to the same path each time, so a second call in a test replaces the first file. The
    // bytes need not be a real zip, as the client only sends them.
    std::string write_zip(std::string_view bytes) {
        const auto path = zip_dir_.path() / "backup.zip";
        test::write_file(path, bytes);
        return path.string();
    }
    static std::string error_body(int code, std::string message, std::string details = "") {
        nlohmann::json error = {{"code", code}, {"message", message}};
        // The extra pair of braces matters: it makes details an array holding one object with a
        // reason, the shape in which Google's errors carry it, and not an array of two strings.
        if (!details.empty()) error["details"] = nlohmann::json::array({{{"reason", details}}});
        return nlohmann::json{{"error", error}}.dump();
    }

    test::TempDataFolder data_;
    test::TempDir config_;
    test::TempDir zip_dir_;
    // Takes the path of config_, which must therefore be declared above it.
    test::ScopedEnv config_home_{"XDG_CONFIG_HOME", config_.path().string()};
    test::ScopedEnv client_id_{"QM_GDRIVE_CLIENT_ID", "123456789012-client.example"};
    test::ScopedEnv client_secret_{"QM_GDRIVE_CLIENT_SECRET", "client-secret-value"};
    test::FakeGoogle google_;
};

TEST_F(DriveClient, EncodesFormValuesByteByByte) {
    // A space becomes %20 and not a plus sign, and the single quote is encoded too.
    EXPECT_EQ(encode_form_body({{"q", "a b'c"}}), "q=a%20b%27c");
    EXPECT_EQ(encode_form_body({}), "");
    // Letters, digits and the four signs ~-_. pass through unchanged. é is two bytes in UTF-8 and
    // gives two escapes, %C3%A9. The pairs keep the order in which they were given.
    EXPECT_EQ(encode_form_body({{"k y", "~-_.AZaz09"}, {"e", "é/&="}}),
              "k%20y=~-_.AZaz09&e=%C3%A9%2F%26%3D");
    // Without the C++ escapes the input is a\b'c and the result a\\b\'c: the backslash is doubled
    // and the quote gets one in front. A value can then not end the quoted string in a Drive
    // query.
    EXPECT_EQ(escape_drive_query_value("a\\b'c"), "a\\\\b\\'c");
}

TEST_F(DriveClient, ReadsFileResourcesAsThePartSays) {
    using nlohmann::json;
    auto file = parse_drive_file(json::parse(
        R"({"id":"x","name":"b.zip","createdTime":"2026-01-02T03:04:05.678+05:30","size":"+42",)"
        R"("appProperties":{"qm_file":"Book","n":5}})"));
    ASSERT_TRUE(file);
    // 03:04:05 at an offset of +05:30 is 21:34:05 UTC on the day before. The fraction of a second
    // is dropped.
    EXPECT_EQ(file->created, (DateTime{make_date(2026, 1, 1), {21, 34, 5}}));
    EXPECT_EQ(file->size, 42u);
    EXPECT_EQ(find_app_property(*file, "qm_file"), "Book");
    // n is the number 5 and not a string, so it reads the same as a property that is absent.
    EXPECT_EQ(find_app_property(*file, "n"), "");
    EXPECT_EQ(find_app_property(*file, "absent"), "");
    // A size that cannot be read gives 0 and keeps the file: trailing letters, a negative number,
    // one too large for 64 bits, or a JSON number where Drive sends a string. The time beside it
    // shows that a space for the T and a small z are accepted.
    for (const char* size : {R"("12x")", R"("-1")", R"("99999999999999999999999")", "12"}) {
        auto sized = parse_drive_file(json::parse(
            std::string(R"({"id":"x","createdTime":"2026-01-02 03:04:05z","size":)") + size + "}"));
        ASSERT_TRUE(sized) << size;
        EXPECT_EQ(sized->size, 0u) << size;
    }
    // The id and the creation time are different: without them the whole file is refused. The rows
    // are a missing id, a missing time, a day that does not exist, a time without a zone, an id
    // that is a number, and JSON that is no object.
    for (const char* bad : {R"({"createdTime":"2026-01-02T00:00:00Z"})", R"({"id":"x"})",
                            R"({"id":"x","createdTime":"2026-02-30T00:00:00Z"})",
                            R"({"id":"x","createdTime":"2026-01-02T00:00:00"})",
                            R"({"id":5,"createdTime":"2026-01-02T00:00:00Z"})", R"([1])"}) {
        EXPECT_FALSE(parse_drive_file(json::parse(bad))) << bad;
    }
}

TEST_F(DriveClient, TheClientIdIsASetting) {
    {
        // An empty client id counts as not set and gives no credentials.
        test::ScopedEnv id("QM_GDRIVE_CLIENT_ID", "");
        EXPECT_FALSE(drive_client_credentials());
    }
    test::ScopedEnv id("QM_GDRIVE_CLIENT_ID", "123-abc.example");
    // The secret may be missing; it then comes out as an empty string and the credentials still
    // hold.
    test::ScopedEnv secret("QM_GDRIVE_CLIENT_SECRET", std::nullopt);
    auto credentials = drive_client_credentials();
    ASSERT_TRUE(credentials);
    EXPECT_EQ(credentials->client_id, "123-abc.example");
    EXPECT_EQ(credentials->client_secret, "");
}

TEST_F(DriveClient, WithoutEndpointsOrClientNothingIsAsked) {
    DriveAccess a = access();
    // The first set has no address at all, the second lacks only the one for uploads. The refresh,
    // the list and the delete upload nothing, yet they refuse in both cases, so a half-configured
    // client never starts.
    for (const ServiceAddresses& addresses : {ServiceAddresses{}, [&] {
                                                  ServiceAddresses some = google_.addresses();
                                                  some.google_upload.clear();
                                                  return some;
                                              }()}) {
        auto refreshed = refresh_drive_access_token(addresses, a.sign_in());
        ASSERT_FALSE(refreshed);
        EXPECT_EQ(refreshed.error(), DRIVE_NOT_SET_UP);
        auto listed = list_drive_backups(addresses, a);
        ASSERT_FALSE(listed);
        EXPECT_EQ(listed.error(), DRIVE_NOT_SET_UP);
        EXPECT_EQ(delete_drive_file(addresses, a, "x").error(), DRIVE_NOT_SET_UP);
    }
    // Here the addresses are complete and only the client id is missing, which must give the same
    // message.
    test::ScopedEnv no_client("QM_GDRIVE_CLIENT_ID", std::nullopt);
    auto refreshed = refresh_drive_access_token(google_.addresses(), a.sign_in());
    ASSERT_FALSE(refreshed);
    EXPECT_EQ(refreshed.error(), DRIVE_NOT_SET_UP);
    EXPECT_TRUE(google_.site().requests().empty());
}

TEST_F(DriveClient, RefreshesTheAccessToken) {
    auto refreshed = refresh_drive_access_token(google_.addresses(), access("f").sign_in());
    ASSERT_TRUE(refreshed) << refreshed.error();
    EXPECT_EQ(refreshed->access_token, test::FakeGoogle::ACCESS_TOKEN);
    // The refresh takes the saved sign-in and returns an access that still knows its folder, so no
    // new folder search is needed.
    EXPECT_EQ(refreshed->folder_id, "f");
    const auto sent = google_.site().requests_to("/token");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].header("Content-Type"), "application/x-www-form-urlencoded");
    // The fields come in a fixed order, so the body can be compared as text. The slashes of the
    // refresh token 1//refresh are sent as %2F.
    EXPECT_EQ(sent[0].body,
              "client_id=123456789012-client.example&client_secret=client-secret-value&"
              "refresh_token=1%2F%2Frefresh&grant_type=refresh_token");
}

TEST_F(DriveClient, TokenFailuresHaveTheirMessages) {
    struct Case {
        test::ScriptedAnswer answer;
        std::string message;
    };
    // invalid_grant has a message of its own, since only a new sign-in helps there. Other errors
    // show Google's code and description; the third row has no description, which leaves a space
    // at the end. A body that is not JSON falls back to the HTTP status, and a 200 without a token
    // is still a failure.
    const Case cases[] = {
        {{400, R"({"error":"invalid_grant","error_description":"Bad"})"},
         "Google Drive access was withdrawn or has expired; connect Google Drive again"},
        {{401, R"({"error":"invalid_client","error_description":"Unauthorized"})"},
         "Google refused the sign-in: invalid_client Unauthorized"},
        {{400, R"({"error":"invalid_request"})"}, "Google refused the sign-in: invalid_request "},
        {{502, "<html><body>Bad Gateway</body></html>", "text/html"}, "Google answered HTTP 502"},
        {{200, R"({"token_type":"Bearer"})"}, "Google gave no access token"},
        {{200, "not json"}, "Google gave no access token"},
    };
    for (const Case& c : cases) {
        google_.fail_next(GoogleCall::Token, c.answer);
        auto refreshed = refresh_drive_access_token(google_.addresses(), access().sign_in());
        ASSERT_FALSE(refreshed) << c.message;
        EXPECT_EQ(refreshed.error(), c.message);
        // The client secret is part of the request, so no message may repeat it.
        EXPECT_EQ(refreshed.error().find("client-secret-value"), std::string::npos);
    }
    ServiceAddresses unreachable = google_.addresses();
    // Nothing is expected to listen on port 1 of the local machine, so the connection is refused
    // at once and no outside network is needed.
    unreachable.google_token = "http://127.0.0.1:1/token";
    auto refreshed = refresh_drive_access_token(unreachable, access().sign_in());
    ASSERT_FALSE(refreshed);
    EXPECT_TRUE(refreshed.error().starts_with("Google not reached: ")) << refreshed.error();
}

TEST_F(DriveClient, ATrashedFolderIsSearchedAgainAndANewOneMade) {
    const std::string trashed = google_.add_folder("KROVE Backups", true);
    // The sign-in remembers a folder that now lies in the trash. The client has to check it,
    // search for another by name and, as the search leaves out trashed folders, make a new one.
    DriveAccess a = access(trashed);
    auto folder = ensure_drive_backup_folder(google_.addresses(), a);
    ASSERT_TRUE(folder) << folder.error();
    EXPECT_NE(*folder, trashed);
    // The new id must replace the trashed one in the caller's access too, or its next call would
    // go through the same search again.
    EXPECT_EQ(a.folder_id, *folder);
    const auto made = google_.item(*folder);
    ASSERT_TRUE(made);
    EXPECT_EQ(made->name, "KROVE Backups");
    EXPECT_EQ(made->mime_type, DRIVE_FOLDER_MIME);
    const auto creations = google_.site().requests_to("/drive/v3/files");
    ASSERT_EQ(creations.size(), 2u);  // the search and the creation
    EXPECT_EQ(creations[1].method, "POST");
    // nlohmann::json writes object keys in alphabetical order, which makes an exact comparison of
    // the body possible.
    EXPECT_EQ(creations[1].body,
              R"({"mimeType":"application/vnd.google-apps.folder","name":"KROVE Backups"})");
    // Both folder names are searched for, but a new folder gets only the first.
    EXPECT_EQ(creations[0].param("q"),
              "mimeType='application/vnd.google-apps.folder' and (name='KROVE Backups' or "
              "name='Quillmarsh Backups') and trashed=false");
    EXPECT_EQ(creations[0].header("Authorization"), "Bearer fake-access-token");
    // The fixture saves no sign-in, so this file can only come from the call above. It must keep
    // the refresh token along with the new folder, or the next start could not sign in.
    const auto saved = load_drive_sign_in();
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->folder_id, *folder);
    EXPECT_EQ(saved->refresh_token, "1//refresh");

    // Remembered and not trashed: only the check is asked.
    const size_t before = google_.site().requests().size();
    EXPECT_EQ(ensure_drive_backup_folder(google_.addresses(), a), *folder);
    EXPECT_EQ(google_.site().requests().size(), before + 1);
}

TEST_F(DriveClient, AnOlderFolderFoundIsUsed) {
    const std::string older = google_.add_folder("Quillmarsh Backups");
    DriveAccess a = access();
    EXPECT_EQ(ensure_drive_backup_folder(google_.addresses(), a), older);
    EXPECT_EQ(load_drive_sign_in()->folder_id, older);
    // A POST would mean that a second folder was made beside the one found. The access token is
    // already there, so no token request is due either.
    for (const auto& request : google_.site().requests()) EXPECT_NE(request.method, "POST");
}

TEST_F(DriveClient, ListsAllPagesNewestFirst) {
    const std::string folder = google_.add_folder("KROVE Backups");
    // The times are out of order on purpose, so the expected sequence cannot come from the order
    // of insertion.
    const char* times[] = {"2026-01-03T00:00:00Z", "2026-01-05T00:00:00Z", "2026-01-01T00:00:00Z",
                           "2026-01-04T00:00:00Z", "2026-01-02T00:00:00Z"};
    for (const char* time : times) {
        test::FakeDriveItem item;
        item.name = time;
        item.parent = folder;
        item.created_time = time;
        item.size = "10";
        google_.add(item);
    }
    test::FakeDriveItem elsewhere;
    elsewhere.name = "not in the folder";
    google_.add(elsewhere);
    // A file in the folder without a creation time cannot be ranked. It must be left out without
    // making the whole list fail.
    test::FakeDriveItem no_time;
    no_time.parent = folder;
    no_time.created_time = std::nullopt;
    google_.add(no_time);
    // Copied from no_time, so it lies in the same folder and differs only in a time that cannot be
    // read.
    test::FakeDriveItem bad_time = no_time;
    bad_time.created_time = "yesterday";
    google_.add(bad_time);
    test::FakeDriveItem no_size;
    no_size.parent = folder;
    no_size.name = "no size";
    no_size.created_time = "2025-12-31T23:00:00Z";
    // A missing size is no reason to leave a file out; it is listed with size 0. Its date makes it
    // the oldest, which is why it comes last.
    no_size.size = std::nullopt;
    google_.add(no_size);
    // The folder holds eight files, six usable and two without a readable time, so pages of two
    // take four requests. The file outside the folder is not among them.
    google_.set_page_size(2);

    DriveAccess a = access(folder);
    auto listed = list_drive_backups(google_.addresses(), a);
    ASSERT_TRUE(listed) << listed.error();
    std::vector<std::string> names;
    for (const DriveFile& file : *listed) names.push_back(file.name);
    EXPECT_EQ(names, (std::vector<std::string>{"2026-01-05T00:00:00Z", "2026-01-04T00:00:00Z",
                                               "2026-01-03T00:00:00Z", "2026-01-02T00:00:00Z",
                                               "2026-01-01T00:00:00Z", "no size"}));
    EXPECT_EQ(listed->back().size, 0u);
    EXPECT_EQ(listed->front().size, 10u);
    std::vector<test::SiteRequest> pages;
    for (const auto& r : google_.site().requests_to("/drive/v3/files")) pages.push_back(r);
    ASSERT_EQ(pages.size(), 4u);  // 2+2+2+2 files
    EXPECT_EQ(pages[0].param("q"), "'" + folder + "' in parents and trashed=false");
    // Drive returns only the fields that are asked for. Without nextPageToken in this list the
    // client would stop after the first page.
    EXPECT_EQ(pages[0].param("fields"),
              "nextPageToken,files(id,name,createdTime,size,appProperties)");
    EXPECT_EQ(pages[0].param("orderBy"), "createdTime desc");
    EXPECT_EQ(pages[0].param("pageSize"), "1000");
    // The first request must not send a page token; each later one passes on the token from the
    // answer before it.
    EXPECT_FALSE(pages[0].params.contains("pageToken"));
    EXPECT_EQ(pages[1].param("pageToken"), "2");
}

TEST_F(DriveClient, FilterValuesAndFolderIdsAreEscaped) {
    test::FakeDriveItem folder;
    // An id with a quote and a backslash shows that the folder id is escaped as well, and not only
    // the filter value.
    folder.id = "fo'ld\\er";
    folder.name = "KROVE Backups";
    folder.mime_type = std::string(DRIVE_FOLDER_MIME);
    google_.add(folder);
    for (const char* value : {"a\\b'c", "other"}) {
        test::FakeDriveItem file;
        file.parent = folder.id;
        file.name = value;
        file.properties = {{"qm_file", value}};
        google_.add(file);
    }
    DriveAccess a = access(folder.id);
    // The last argument is a pair of property name and value that narrows the list on Drive's
    // side. Of the two files, only the one whose qm_file matches may come back.
    auto listed = list_drive_backups(google_.addresses(), a,
                                     std::pair<std::string, std::string>{"qm_file", "a\\b'c"});
    ASSERT_TRUE(listed) << listed.error();
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ(listed->front().name, "a\\b'c");
    const auto pages = google_.site().requests_to("/drive/v3/files");
    // The folder is already remembered, so no search by name goes to this path and the list is the
    // only request there.
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0].param("q"),
              "'fo\\'ld\\\\er' in parents and trashed=false and appProperties has { "
              "key='qm_file' and value='a\\\\b\\'c' }");
}

TEST_F(DriveClient, DriveFailuresHaveTheirMessages) {
    const std::string folder = google_.add_folder("KROVE Backups");
    const std::string scope_body =
        error_body(403, "Request had too few rights.", "ACCESS_TOKEN_SCOPE_INSUFFICIENT");
    const std::string zip = write_zip("PK");
    const std::array<std::pair<std::string, std::string>, 4> props = {
        {{"qm_file", "a"}, {"qm_hash", "b"}, {"qm_name", "c"}, {"qm_pan", "d"}}};

    // Each kind of call gets the same refusal for missing rights and must give the same message,
    // whichever step it belongs to.
    for (GoogleCall call : {GoogleCall::Search, GoogleCall::CreateFolder, GoogleCall::List,
                            GoogleCall::Delete, GoogleCall::UploadStart, GoogleCall::UploadPut}) {
        SCOPED_TRACE(static_cast<int>(call));
        google_.fail_next(call, {403, scope_body});
        DriveAccess a = access();
        // A default Status is a success, so a call that hides its error fails the check below.
        Status outcome;
        if (call == GoogleCall::Search || call == GoogleCall::CreateFolder) {
            if (call == GoogleCall::CreateFolder) {
                // The fake holds a folder with the right name, and finding it would mean that
                // nothing is created. An empty search result, scripted as a 200, leads the client
                // on to the creation that is set to fail.
                google_.fail_next(GoogleCall::Search, {200, R"({"files":[]})"});
            }
            auto r = ensure_drive_backup_folder(google_.addresses(), a);
            outcome = r ? Status{} : fail(r.error());
        } else if (call == GoogleCall::List) {
            // This access has no folder, so the client first finds the one in the fake; that
            // search succeeds and the refusal meets the list itself.
            auto r = list_drive_backups(google_.addresses(), a);
            outcome = r ? Status{} : fail(r.error());
        } else if (call == GoogleCall::Delete) {
            outcome = delete_drive_file(google_.addresses(), a, "x");
        } else {
            auto r = upload_drive_backup(google_.addresses(), a, "b.zip", zip, props);
            outcome = r ? Status{} : fail(r.error());
        }
        ASSERT_FALSE(outcome);
        EXPECT_EQ(outcome.error(), drive_scope_message());
    }
    // Here the error has no details, so the message text alone must be enough to recognise the
    // missing rights.
    EXPECT_EQ(drive_error_message(
                  "x",
                  HttpResponse{
                      403, error_body(403, "Request had insufficient authentication scopes."), {}})
                  .error(),
              drive_scope_message());

    DriveAccess a = access(folder);
    // Other errors carry the name of the step and Drive's own message.
    EXPECT_EQ(delete_drive_file(google_.addresses(), a, "no-such-id").error(),
              "Google Drive delete: File not found");
    // With an empty body there is no message to show, so the HTTP status takes its place.
    google_.fail_next(GoogleCall::List, {500, "", "text/plain"});
    EXPECT_EQ(list_drive_backups(google_.addresses(), a).error(), "Google Drive list: HTTP 500");
    google_.fail_next(GoogleCall::Search, {200, R"({"files":[]})"});
    // A 200 is not enough: without an id in the answer there is no folder to use. The search is
    // scripted empty for the same reason as above.
    google_.fail_next(GoogleCall::CreateFolder, {200, R"({"kind":"drive#file"})"});
    DriveAccess fresh = access();
    EXPECT_EQ(ensure_drive_backup_folder(google_.addresses(), fresh).error(),
              "Google Drive made no folder");

    ServiceAddresses unreachable = google_.addresses();
    // Only the Drive address is changed, and the message names the step that could not be reached.
    unreachable.google_drive = "http://127.0.0.1:1/drive/v3";
    const auto not_reached = delete_drive_file(unreachable, a, "x");
    ASSERT_FALSE(not_reached);
    EXPECT_TRUE(not_reached.error().starts_with("Google Drive not reached (delete): "))
        << not_reached.error();

    // The answer to the first upload request has to name, in its Location header, where the bytes
    // go. Without it the PUT cannot be sent.
    google_.set_upload_without_location(true);
    EXPECT_EQ(upload_drive_backup(google_.addresses(), a, "b.zip", zip, props).error(),
              "Google Drive gave no upload link");
    google_.set_upload_without_location(false);
    // The answer has an id but no creation time, and parse_drive_file refuses such a file. The
    // upload is then reported as failed although the status is 200.
    google_.fail_next(GoogleCall::UploadPut, {200, R"({"id":"x"})"});
    EXPECT_EQ(upload_drive_backup(google_.addresses(), a, "b.zip", zip, props).error(),
              "Google Drive's upload answer was not understood");
}

TEST_F(DriveClient, UploadsTheFileByteForByteWithItsProperties) {
    const std::string folder = google_.add_folder("KROVE Backups");
    std::string bytes;
    for (int i = 0; i < 300'000; ++i) bytes += static_cast<char>((i * 7919) & 0xFF);
    const std::string zip = write_zip(bytes);
    DriveAccess a = access(folder);
    auto uploaded = upload_drive_backup(
        google_.addresses(), a, "Book-2026.zip", zip,
        {{{"qm_pan", "XXXXX1234X"}, {"qm_file", "Book"}, {"qm_name", "Me"}, {"qm_hash", "ab"}}});
    ASSERT_TRUE(uploaded) << uploaded.error();
    EXPECT_EQ(uploaded->name, "Book-2026.zip");
    EXPECT_EQ(uploaded->size, bytes.size());
    const auto stored = google_.item(uploaded->id);
    ASSERT_TRUE(stored);
    // Compared inside EXPECT_TRUE, so a mismatch does not print both contents of 300,000 bytes.
    EXPECT_TRUE(stored->content == bytes);
    EXPECT_EQ(stored->parent, folder);
    EXPECT_EQ(
        stored->properties,
        (std::map<std::string, std::string>{
            {"qm_file", "Book"}, {"qm_hash", "ab"}, {"qm_name", "Me"}, {"qm_pan", "XXXXX1234X"}}));

    const auto starts = google_.site().requests_to("/upload/drive/v3/files");
    ASSERT_EQ(starts.size(), 1u);
    // A resumable upload takes two steps: this POST sends the name, folder and properties and
    // announces type and length, and the PUT then sends the bytes.
    EXPECT_EQ(starts[0].param("uploadType"), "resumable");
    EXPECT_EQ(starts[0].param("fields"), "id,name,createdTime,size,appProperties");
    EXPECT_EQ(starts[0].header("X-Upload-Content-Type"), "application/zip");
    EXPECT_EQ(starts[0].header("X-Upload-Content-Length"), std::to_string(bytes.size()));
    EXPECT_EQ(starts[0].header("Content-Type"), "application/json; charset=UTF-8");
    EXPECT_EQ(starts[0].body,
              "{\"appProperties\":{\"qm_file\":\"Book\",\"qm_hash\":\"ab\",\"qm_name\":\"Me\","
              "\"qm_pan\":\"XXXXX1234X\"},\"mimeType\":\"application/zip\",\"name\":\"Book-2026."
              "zip\",\"parents\":[\"" +
                  folder + "\"]}");
    std::vector<test::SiteRequest> puts;
    for (const auto& r : google_.site().requests()) {
        if (r.method == "PUT") puts.push_back(r);
    }
    // The whole file goes in a single PUT, not in pieces.
    ASSERT_EQ(puts.size(), 1u);
    EXPECT_EQ(puts[0].header("Content-Type"), "application/zip");
    EXPECT_EQ(puts[0].header("Authorization"), "Bearer fake-access-token");
}

TEST_F(DriveClient, TheListJobSendsOneMessage) {
    // The job runs to its end on this thread, so its message must already wait in the channel when
    // try_receive looks. An empty channel throws and fails the test.
    auto run = [&] {
        auto [sender, receiver] = make_job_channel<DriveListResult>();
        run_drive_list_job(google_.addresses(), sender, RepaintHandle{});
        auto message = receiver.try_receive();
        if (!message) throw std::runtime_error("no message");
        return std::move(message->backups);
    };
    auto none = run();
    ASSERT_FALSE(none);
    // Without a saved sign-in the job still sends its one message, holding the error, so the
    // receiver is not left waiting. No request may go out.
    EXPECT_EQ(none.error(), "Google Drive is not connected");
    EXPECT_TRUE(google_.site().requests().empty());

    const std::string folder = google_.add_folder("KROVE Backups");
    test::FakeDriveItem file;
    file.parent = folder;
    file.name = "one.zip";
    google_.add(file);
    // The saved sign-in holds a refresh token but no access token, so the job has to fetch one
    // before it can list the remembered folder.
    ASSERT_TRUE(save_drive_sign_in({"me@example.com", "1//refresh", folder}));
    auto listed = run();
    ASSERT_TRUE(listed) << listed.error();
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ(listed->front().name, "one.zip");
}

}  // namespace
}  // namespace qm
