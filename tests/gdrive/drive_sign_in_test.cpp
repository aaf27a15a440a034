/*
 * Drives the Google Drive sign-in from the authorization URL to the saved file, with a fake Google
 * behind the service addresses and a plain socket playing the browser. Some tests start the worker
 * on its own thread with a fixed state and verifier, send it a redirect, then join it and read its
 * result. Others go through App, which holds the wait and the messages shown to the user. A reply
 * for the token call must be queued before the redirect is sent, because a redirect with a good
 * state and code makes the worker ask for it.
 */
#include "gdrive/drive_sign_in.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "app_backup.h"
#include "app_drive.h"
#include "gdrive/drive_client.h"
#include "gdrive/drive_sign_in_file.h"
#include "support/fake_google.h"
#include "support/temp_data_folder.h"

namespace qm {
namespace {

using test::GoogleCall;

// Plays the browser: one request to the loopback port, the whole answer.
std::string browser_get(uint16_t port, const std::string& target) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        // A normal outcome here, not a test failure: the cancel test probes a port until it gets
        // this text.
        return "refused";
    }
    // MSG_NOSIGNAL keeps a peer that has already closed from ending the test process with SIGPIPE;
    // a failed send shows up in the answer instead.
    const std::string request = fmt::format("GET {} HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", target);
    (void)!::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string answer;
    char buffer[4096];
    // Reads until the other side closes (recv gives 0) or an error gives -1, so the call returns
    // only once the server has closed the connection after its answer.
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, n);
    ::close(fd);
    return answer;
}

uint16_t port_of(const std::string& auth_url) {
    const std::string key = "redirect_uri=http%3A%2F%2F127.0.0.1%3A";
    const size_t at = auth_url.find(key);
    return static_cast<uint16_t>(std::stoi(auth_url.substr(at + key.size())));
}

// The query's keys and decoded values in order.
QueryPairs query_of(const std::string& url) {
    // Without a question mark, npos + 1 wraps to 0 and the whole text is parsed as a query.
    return parse_loopback_query(url.substr(url.find('?') + 1));
}

// A nullopt refresh leaves the key out, while an empty string writes it with an empty value; the
// refusal cases need both.
std::string token_answer(std::string scope, std::optional<std::string> refresh,
                         std::string id_token) {
    nlohmann::json answer = {{"access_token", "a"}, {"scope", scope}, {"id_token", id_token}};
    if (refresh) answer["refresh_token"] = *refresh;
    return answer.dump();
}

class GoogleSignIn : public ::testing::Test {
  protected:
    // One worker on a fresh listener; the test then plays the browser.
    struct Running {
        uint16_t port;
        // Held by both the test and the worker, so the flag outlives whichever of them lets go
        // first.
        std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
        JobSlot<DriveSignInResult> receiver;
        // Has to be joined before Running is destroyed, since a std::thread that is still joinable
        // in its destructor ends the program. result_of does the join.
        std::thread thread;
    };
    // The first duration is the deadline for the whole wait. Twenty seconds leaves room for a slow
    // machine; the timeout test passes 50 milliseconds instead.
    std::unique_ptr<Running> run(SignInTiming timing = {std::chrono::milliseconds(20'000),
                                                        std::chrono::milliseconds(10),
                                                        std::chrono::milliseconds(2'000)}) {
        auto running = std::make_unique<Running>();
        const Result<LoopbackListener> listener = open_loopback_listener();
        EXPECT_TRUE(listener);
        running->port = listener->port;
        auto [sender, receiver] = make_job_channel<DriveSignInResult>();
        running->receiver = std::move(receiver);
        // State and verifier are fixed so that tests can write a matching redirect and recognise
        // the verifier in the token request. The address passed here comes back in that request as
        // redirect_uri, so it carries the listener's real port.
        running->thread = std::thread(run_drive_sign_in_job, google_.addresses(), listener->fd,
                                      std::string("the-state"), std::string("the-verifier"),
                                      fmt::format("http://127.0.0.1:{}", listener->port),
                                      running->cancel, std::move(sender), RepaintHandle(), timing);
        return running;
    }
    Result<DriveSignIn> result_of(Running& running) {
        // Joining first means the worker has finished and its message is already in the slot, so
        // one poll is enough. An empty slot is turned into an error rather than read.
        running.thread.join();
        auto message = poll_job_slot(running.receiver);
        EXPECT_TRUE(message);
        return message ? message->sign_in : fail("no message");
    }
    static std::string heading(const std::string& answer) {
        // The 4 is the length of "<h2>". An answer without that tag, such as "refused", gives an
        // empty string.
        const size_t start = answer.find("<h2>");
        const size_t end = answer.find("</h2>");
        return start == std::string::npos ? "" : answer.substr(start + 4, end - start - 4);
    }

    test::TempDataFolder data_;
    test::TempDir config_;
    test::ScopedEnv config_home_{"XDG_CONFIG_HOME", config_.path().string()};
    // start_drive_sign_in goes ahead only with a client id; the end of the URL test empties this
    // variable to get the refusal.
    test::ScopedEnv client_id_{"QM_GDRIVE_CLIENT_ID", "123456789012-client.example"};
    test::ScopedEnv client_secret_{"QM_GDRIVE_CLIENT_SECRET", "client-secret-value"};
    test::FakeGoogle google_;
};

TEST_F(GoogleSignIn, TheAuthorizationUrlHasItsNinePairsInOrder) {
    App app;
    app.service_addresses = google_.addresses();
    std::vector<std::string> opened;
    // Recording the URL keeps a real browser out of the test and lets it count how often a page
    // would have been opened.
    const OpenInBrowser record = [&](const std::string& url) { opened.push_back(url); };
    start_drive_sign_in(app, RepaintHandle(), record);
    ASSERT_TRUE(app.drive_sign_in_wait) << app.drive_message;
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], app.drive_sign_in_wait->auth_url);
    EXPECT_TRUE(opened[0].starts_with(google_.addresses().google_auth + "?"));
    const QueryPairs pairs = query_of(opened[0]);
    std::vector<std::string> keys;
    for (const auto& [k, v] : pairs) keys.push_back(k);
    // The checks by index below rely on this order.
    EXPECT_EQ(keys, (std::vector<std::string>{"client_id", "redirect_uri", "response_type", "scope",
                                              "code_challenge", "code_challenge_method", "state",
                                              "access_type", "prompt"}));
    EXPECT_EQ(pairs[0].second, "123456789012-client.example");
    EXPECT_EQ(pairs[1].second, fmt::format("http://127.0.0.1:{}", port_of(opened[0])));
    EXPECT_EQ(pairs[2].second, "code");
    EXPECT_EQ(pairs[3].second, "openid email https://www.googleapis.com/auth/drive.file");
    // Unpadded base64url carries 6 bits a character: a 32-byte SHA-256 digest is 256 bits and
    // needs 43 characters, while the 22 of the state below hold 16 bytes.
    EXPECT_EQ(pairs[4].second.size(), 43u);
    EXPECT_EQ(pairs[5].second, "S256");
    EXPECT_EQ(pairs[6].second.size(), 22u);
    EXPECT_EQ(pairs[7].second, "offline");
    EXPECT_EQ(pairs[8].second, "consent");
    // Reopening must reuse the stored URL, because the waiting worker accepts only the state it
    // was started with.
    reopen_drive_sign_in_page(app, record);
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened[1], opened[0]);

    // Fresh values every time; the challenge is the verifier's SHA-256.
    const DriveAuthorization one = make_drive_authorization(google_.addresses(), "c", 1);
    const DriveAuthorization two = make_drive_authorization(google_.addresses(), "c", 1);
    EXPECT_EQ(one.verifier.size(), 43u);
    EXPECT_EQ(one.challenge.size(), 43u);
    EXPECT_EQ(one.state.size(), 22u);
    EXPECT_NE(one.verifier, two.verifier);
    EXPECT_NE(one.state, two.state);
    EXPECT_NE(one.challenge, two.challenge);
    // RFC 7636's example pair.
    EXPECT_EQ(base64url_encode(std::string("\x13\x5d", 2)), "E10");
    cancel_drive_sign_in(app);
    EXPECT_FALSE(app.drive_sign_in_wait);

    // An empty id counts as no client. The refusal comes before any page is opened, so the count
    // of opened URLs stays at 2.
    test::ScopedEnv no_client("QM_GDRIVE_CLIENT_ID", "");
    start_drive_sign_in(app, RepaintHandle(), record);
    EXPECT_FALSE(app.drive_sign_in_wait);
    EXPECT_EQ(app.drive_message, "Google Drive backup is not set up in this build");
    EXPECT_TRUE(app.drive_message_is_error);
    EXPECT_EQ(opened.size(), 2u);
}

TEST_F(GoogleSignIn, QueriesAreSplitAndDecodedAsTheBrowserSendsThem) {
    // The empty piece between two ampersands is skipped. A pair splits at its first equals sign,
    // so c=x=y keeps x=y as its value, and a key without one gets an empty value.
    EXPECT_EQ(parse_loopback_query("a=1&&b=2"), (QueryPairs{{"a", "1"}, {"b", "2"}}));
    EXPECT_EQ(parse_loopback_query("flag&c=x=y"), (QueryPairs{{"flag", ""}, {"c", "x=y"}}));
    EXPECT_EQ(parse_loopback_query(""), QueryPairs{});
    // Broken escapes such as %zz, % and %4 stay as they are. Good ones become bytes that are then
    // read as UTF-8: e2 82 b9 joins into one character, while a lone ff is invalid and turns into
    // U+FFFD, the bytes EF BF BD.
    const std::pair<const char*, const char*> decoded[] = {
        {"%41", "A"}, {"a+b", "a b"},       {"%zz", "%zz"},     {"%", "%"},
        {"%4", "%4"}, {"4%2Fabc", "4/abc"}, {"%e2%82%b9", "₹"}, {"%ff", "\xEF\xBF\xBD"}};
    for (const auto& [in, out] : decoded) EXPECT_EQ(percent_decode_query_value(in), out) << in;
    // When the code is repeated, the first one counts.
    EXPECT_EQ(find_query_code({{"state", "s"}, {"code", "1"}, {"code", "2"}}), "1");
    EXPECT_FALSE(find_query_code({{"error", "x"}}));
    // The scope has to match a whole word of the space-separated list, so a longer name that
    // merely begins with it grants nothing.
    EXPECT_TRUE(grants_drive_file_scope("openid https://www.googleapis.com/auth/drive.file email"));
    EXPECT_FALSE(grants_drive_file_scope("openid https://www.googleapis.com/auth/drive.filex"));
    EXPECT_FALSE(grants_drive_file_scope(""));
    EXPECT_EQ(split_id_token("h.claims.sig"), "claims");
    EXPECT_EQ(split_id_token("h.claims"), "claims");
    EXPECT_FALSE(split_id_token("nodot"));
    EXPECT_FALSE(split_id_token(std::nullopt));
    EXPECT_EQ(base64url_decode("eyJlbWFpbCI6ImFAYi5jIn0"), R"({"email":"a@b.c"})");
    // Both alphabets and optional padding are accepted. The characters stand for 62, 63 and 60, so
    // the bits 111110 111111 111100 give fb and ff, and the last two zero bits are dropped.
    EXPECT_EQ(base64url_decode("-_8="), "\xfb\xff");
    EXPECT_EQ(base64url_decode("+/8"), "\xfb\xff");
    // Five characters leave one over after a group of four, and its 6 bits cannot fill a byte. The
    // dollar sign below belongs to neither alphabet.
    EXPECT_FALSE(base64url_decode("abcde"));
    EXPECT_FALSE(base64url_decode("ab$d"));
    EXPECT_EQ(email_from_claims(parse_json_bytes(R"({"email":"a@b.c"})")), "a@b.c");
    EXPECT_FALSE(email_from_claims(parse_json_bytes(R"({"email":5})")));
    EXPECT_FALSE(parse_json_bytes("{"));
}

TEST_F(GoogleSignIn, AFaviconGetsTheNotFoundAnswerAndTheWaitGoesOn) {
    auto running = run();
    EXPECT_EQ(browser_get(running->port, "/favicon.ico"), LOOPBACK_NOT_FOUND);
    EXPECT_EQ(std::string(LOOPBACK_NOT_FOUND).size(), 64u);
    // The slot is still empty, so an unrelated request has not ended the job, and the same
    // listener can take the real redirect next.
    EXPECT_FALSE(poll_job_slot(running->receiver));
    google_.fail_next(GoogleCall::Token,
                      {200, token_answer("openid https://www.googleapis.com/auth/drive.file",
                                         "1//refresh", "h.eyJlbWFpbCI6ImFAYi5jIn0.s")});
    const std::string answer = browser_get(running->port, "/?state=the-state&code=4%2Fabc");
    const Result<DriveSignIn> signed_in = result_of(*running);
    ASSERT_TRUE(signed_in) << signed_in.error();
    EXPECT_EQ(signed_in->email, "a@b.c");
    EXPECT_EQ(heading(answer), "Google Drive is connected");
    EXPECT_EQ(answer, loopback_page_answer(true));
    const auto saved = load_drive_sign_in();
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->refresh_token, "1//refresh");
    // The code reached Google decoded, encoded again by the form.
    const auto requests = google_.site().requests();
    ASSERT_FALSE(requests.empty());
    const std::string& body = requests.back().body;
    EXPECT_NE(body.find("code=4%2Fabc&code_verifier=the-verifier&redirect_uri=http%3A%2F%2F127."),
              std::string::npos)
        << body;
    EXPECT_TRUE(body.ends_with("&grant_type=authorization_code"));
}

TEST_F(GoogleSignIn, RefusalsGiveTheirMessagesAndTheBrowserIsToldSo) {
    const std::string scope = "https://www.googleapis.com/auth/drive.file";
    struct Case {
        const char* what;
        std::string target;
        // Left empty where the redirect itself is refused, so no token reply is queued for that
        // case.
        std::optional<std::string> token_body;
        std::string message;
    };
    // The first two targets carry no state and still get the message for their error, so error is
    // looked at before state and code. A token reply without the Drive scope is refused even
    // though it holds a refresh token.
    const Case cases[] = {
        {"access denied", "/?error=access_denied", std::nullopt,
         "Google Drive access was not allowed"},
        {"other error", "/?error=server_error&code=1", std::nullopt,
         "Google sign-in failed: server_error"},
        {"wrong state", "/?state=other&code=1", std::nullopt,
         "Google sign-in answer did not match; try again"},
        {"no state", "/?code=1", std::nullopt, "Google sign-in answer did not match; try again"},
        {"no Drive scope", "/?state=the-state&code=1", token_answer("openid email", "1//r", ""),
         drive_scope_message()},
        {"no refresh token", "/?state=the-state&code=1", token_answer(scope, std::nullopt, ""),
         "Google gave no refresh token; try again"},
        {"empty refresh token", "/?state=the-state&code=1", token_answer(scope, "", ""),
         "Google gave no refresh token; try again"},
        {"exchange refused", "/?state=the-state&code=1", R"({"error":"invalid_grant"})",
         "Google Drive access was withdrawn or has expired; connect Google Drive again"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.token_body) {
            // The name is a const char*, so wrapping one side in std::string compares the text and
            // not the addresses.
            google_.fail_next(
                GoogleCall::Token,
                {c.what == std::string("exchange refused") ? 400 : 200, *c.token_body});
        }
        // A refusal ends its worker, so every case needs a new one with its own listener.
        auto running = run();
        const std::string answer = browser_get(running->port, c.target);
        const Result<DriveSignIn> result = result_of(*running);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), c.message);
        // The page reports failure even when only the token exchange was refused, so the worker
        // answers the browser after the exchange and not when the redirect arrives.
        EXPECT_EQ(heading(answer), "Google Drive was not connected");
        EXPECT_FALSE(std::filesystem::exists(drive_sign_in_path()));
    }
}

TEST_F(GoogleSignIn, AnUndecodableIdTokenConnectsWithoutAnEmail) {
    // The asterisk is in no base64 alphabet, so the claims cannot be read. That costs only the
    // email; the scope and refresh token are enough to connect.
    google_.fail_next(GoogleCall::Token,
                      {200, token_answer("https://www.googleapis.com/auth/drive.file", "1//r",
                                         "h.not*base64.s")});
    auto running = run();
    browser_get(running->port, "/?code=1&state=the-state");
    const Result<DriveSignIn> result = result_of(*running);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->email, "");
}

TEST_F(GoogleSignIn, AShortenedDeadlineTimesOut) {
    auto running = run(
        {std::chrono::milliseconds(50), std::chrono::milliseconds(10), std::chrono::seconds(1)});
    // No request is ever sent, so the join inside result_of returns only because the deadline
    // passes.
    const Result<DriveSignIn> result = result_of(*running);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Google Drive sign-in timed out; try again");
}

TEST_F(GoogleSignIn, CancelThenConnectListensAnewAndTheOldListenerCloses) {
    App app;
    app.service_addresses = google_.addresses();
    std::vector<std::string> opened;
    const OpenInBrowser record = [&](const std::string& url) { opened.push_back(url); };
    start_drive_sign_in(app, RepaintHandle(), record);
    ASSERT_TRUE(app.drive_sign_in_wait);
    const uint16_t old_port = port_of(opened.back());
    cancel_drive_sign_in(app);
    EXPECT_FALSE(app.drive_sign_in_wait);
    start_drive_sign_in(app, RepaintHandle(), record);
    ASSERT_TRUE(app.drive_sign_in_wait);
    const uint16_t new_port = port_of(opened.back());
    EXPECT_NE(new_port, old_port);
    // The old worker sees the flag at its next poll and closes its listener.
    while (browser_get(old_port, "/favicon.ico") != "refused") {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The new worker still answers, so the first cancel reached only the old worker's flag.
    EXPECT_EQ(browser_get(new_port, "/favicon.ico"), LOOPBACK_NOT_FOUND);
    cancel_drive_sign_in(app);
}

TEST_F(GoogleSignIn, DisconnectForgetsEverythingEvenWhenTheRevocationIsRefused) {
    ASSERT_TRUE(save_drive_sign_in({"me@example.com", "1//r", "folder"}));
    App app;
    app.service_addresses = google_.addresses();
    // Loaded from the file just saved, so that disconnecting has a token to revoke. The backup
    // list, fingerprints and message below are filled in so that their clearing can be seen.
    app.drive_sign_in = load_drive_sign_in();
    app.drive_backups = std::vector<DriveFile>{DriveFile{}};
    app.last_backup_fingerprints["/a.qmk"] = "f";
    app.backup_message = "Backed up x at 10:00";
    disconnect_drive(app);
    EXPECT_FALSE(app.drive_sign_in);
    EXPECT_FALSE(std::filesystem::exists(drive_sign_in_path()));
    EXPECT_FALSE(app.drive_backups);
    EXPECT_TRUE(app.last_backup_fingerprints.empty());
    EXPECT_TRUE(app.backup_message.empty());
    EXPECT_EQ(app.drive_message, "Disconnected. Backups already on Drive stay there.");
    EXPECT_FALSE(app.drive_message_is_error);
    const auto requests = google_.site().requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back().path, "/revoke");
    // The revocation carries the stored token 1//r with its slashes percent-encoded for the form,
    // so the token has to be read before the sign-in is forgotten.
    EXPECT_EQ(requests.back().body, "token=1%2F%2Fr");
}

}  // namespace
}  // namespace qm
