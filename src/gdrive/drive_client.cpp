/*
 * Talks over HTTP to Google's token service and to Drive: gets an access token, finds or makes the
 * backup folder, and lists, uploads and deletes backups. refresh_drive_access_token comes first;
 * the DriveAccess it returns carries the token and the remembered folder id through the other
 * calls. ensure_drive_backup_folder may replace that id and saves it, which is why listing and
 * uploading take the access as changeable. Drive's answers go through drive_error_message, which
 * gives back either the parsed JSON or one message for the user. A good status does not prove a
 * good body, so each caller checks the form of the JSON before using it.
 */
#include "gdrive/drive_client.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <map>

#include "drive_settings.h"
#include "gdrive/drive_sign_in_file.h"
#include "platform/folders.h"

namespace qm {

namespace {

using nlohmann::json;

constexpr long TOKEN_SECONDS = 30;
constexpr long FOLDER_SECONDS = 30;
constexpr long DELETE_SECONDS = 30;
constexpr long LIST_SECONDS = 60;
constexpr long UPLOAD_START_SECONDS = 60;
// The whole zip file has to go up within this time, hence 15 minutes.
constexpr long UPLOAD_SECONDS = 900;

// Gives JSON null for whatever cannot be used: a failed request, an empty or too long body, or
// text that is not JSON. The false makes the parser return a discarded value instead of throwing.
// Callers check for an object before they look up a key.
json parse_or_null(const Result<HttpResponse>& outcome, uint64_t cap) {
    if (!outcome || outcome->body.empty() || outcome->body.size() > cap) return nullptr;
    json parsed = json::parse(outcome->body, nullptr, false);
    return parsed.is_discarded() ? json(nullptr) : parsed;
}

std::vector<HttpHeader> bearer(const DriveAccess& access) {
    return {{"Authorization", "Bearer " + access.access_token}};
}

bool drive_set_up(const ServiceAddresses& a) {
    return !a.google_drive.empty() && !a.google_upload.empty();
}

// A missing key, a value that is not text and a parent that is no object all give "", so callers
// need to test only for that.
std::string string_or_empty(const json& object, const char* key) {
    if (!object.is_object()) return {};
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Reads exactly n digits, without sign or blank: in "2025-03", at 5 and n 2 give 3. A text that is
// too short fails instead of being read past its end, which parse_rfc3339_utc relies on.
bool digits(std::string_view text, size_t at, size_t n, int& out) {
    if (at + n > text.size()) return false;
    out = 0;
    for (size_t i = at; i < at + n; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        out = out * 10 + (text[i] - '0');
    }
    return true;
}

// Drive sends 64-bit numbers as JSON strings, so the size is read as text. A missing size, "12x"
// and a number above 2^64 - 1 all give 0, which can therefore also mean that the size is not
// known.
uint64_t parse_size(const json& file) {
    const std::string text = string_or_empty(file, "size");
    std::string_view digits_only = text;
    if (digits_only.starts_with('+')) digits_only.remove_prefix(1);
    if (digits_only.empty()) return 0;
    uint64_t value = 0;
    auto [end, ec] =
        std::from_chars(digits_only.data(), digits_only.data() + digits_only.size(), value);
    if (ec != std::errc() || end != digits_only.data() + digits_only.size()) return 0;
    return value;
}

// Accepts tabs and the characters 0x20 to 0x7E. Line breaks are refused with the other control
// characters, and so is an empty value, as a missing header gives.
bool header_value_usable(std::string_view value) {
    if (value.empty()) return false;
    for (char c : value) {
        const auto b = static_cast<unsigned char>(c);
        if (b != '\t' && (b < 0x20 || b > 0x7E)) return false;
    }
    return true;
}

}  // namespace

std::string drive_scope_message() {
    return "Google Drive access was not given: on Google's page, tick \"See, edit, create and "
           "delete only the specific Google Drive files you use with this app\" (or Select "
           "all). Disconnect and connect again";
}

HttpAgent drive_http_agent(long seconds) {
    return HttpAgent(HttpAgentSettings{std::chrono::seconds(seconds), false});
}

std::string percent_encode_form_value(std::string_view text) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        // As unsigned, a byte above 0x7F stays positive, so both indexes into HEX lie between 0
        // and 15. Encoding goes byte by byte: "é" becomes %C3%A9, and a blank %20 rather than "+".
        const auto b = static_cast<unsigned char>(c);
        if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') ||
            b == '-' || b == '_' || b == '.' || b == '~') {
            out += c;
        } else {
            out += '%';
            out += HEX[b >> 4];
            out += HEX[b & 0x0F];
        }
    }
    return out;
}

// Used for form bodies and for the query strings of GET requests alike. The pairs q = "a b" and n
// = "1" give "q=a%20b&n=1".
std::string encode_form_body(const FormPairs& pairs) {
    std::string out;
    for (const auto& [key, value] : pairs) {
        if (!out.empty()) out += '&';
        out += percent_encode_form_value(key);
        out += '=';
        out += percent_encode_form_value(value);
    }
    return out;
}

// In a Drive query a value stands between single quotes, so an unescaped quote would end it early:
// Tom's becomes Tom\'s. This does not make the text fit for a URL; encode_form_body still has to
// follow.
std::string escape_drive_query_value(std::string_view value) {
    std::string out;
    for (char c : value) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\'')
            out += "\\'";
        else
            out += c;
    }
    return out;
}

std::optional<DriveClientCredentials> drive_client_credentials() {
    // An empty text from the build counts as no value, not as an empty credential.
    auto build_value = [](const char* text) {
        return *text ? std::optional<std::string>(text) : std::nullopt;
    };
    auto id = env_or_default("QM_GDRIVE_CLIENT_ID", build_value(QM_GDRIVE_CLIENT_ID));
    if (!id) return std::nullopt;
    // Only the id is required; without a secret the request goes out with an empty one.
    auto secret = env_or_default("QM_GDRIVE_CLIENT_SECRET", build_value(QM_GDRIVE_CLIENT_SECRET));
    return DriveClientCredentials{*id, secret.value_or("")};
}

// Asks for all five addresses, while listing, uploading and deleting need only the two that
// drive_set_up checks, and the token refresh the token address besides.
bool google_endpoints_set(const ServiceAddresses& a) {
    return !a.google_token.empty() && !a.google_revoke.empty() && !a.google_auth.empty() &&
           drive_set_up(a);
}

// Any answer with HTTP 200 is a success here, even when its body could not be parsed and comes
// back as null, so callers check what they were given.
Result<json> post_google_token_request(const ServiceAddresses& addresses, const FormPairs& pairs) {
    if (addresses.google_token.empty()) return fail(std::string(DRIVE_NOT_SET_UP));
    HttpAgent agent = drive_http_agent(TOKEN_SECONDS);
    const Result<HttpResponse> outcome =
        agent.post(addresses.google_token, {{"Content-Type", "application/x-www-form-urlencoded"}},
                   encode_form_body(pairs), TOKEN_ANSWER_MAX_BYTES);
    // An answer over the size limit is told apart by the start of its message, so this text must
    // match the one HttpAgent uses. Google was reached in that case, but no status is known; 200
    // stands in for it below, and the user reads "Google answered HTTP 200".
    if (!outcome && !outcome.error().starts_with("the answer is longer")) {
        return fail("Google not reached: " + outcome.error());
    }
    const json answer = parse_or_null(outcome, TOKEN_ANSWER_MAX_BYTES);
    const long status = outcome ? outcome->status : 200;
    if (outcome && status == 200) return answer;
    if (answer.is_object() && answer.contains("error") && answer["error"].is_string()) {
        const std::string error = answer["error"].get<std::string>();
        // The OAuth code for a refresh token that is no longer accepted. Trying again would not
        // help, so the user is told to connect anew.
        if (error == "invalid_grant") {
            return fail(
                "Google Drive access was withdrawn or has expired; connect Google Drive "
                "again");
        }
        return fail(fmt::format("Google refused the sign-in: {} {}", error,
                                string_or_empty(answer, "error_description")));
    }
    return fail(fmt::format("Google answered HTTP {}", status));
}

// Trades the saved refresh token for an access token. Email, refresh token and folder id are
// carried over from the sign-in, so the folder found earlier is tried again first.
Result<DriveAccess> refresh_drive_access_token(const ServiceAddresses& addresses,
                                               const DriveSignIn& sign_in) {
    const auto credentials = drive_client_credentials();
    if (!credentials || !drive_set_up(addresses) || addresses.google_token.empty()) {
        return fail(std::string(DRIVE_NOT_SET_UP));
    }
    const Result<json> answer =
        post_google_token_request(addresses, {{"client_id", credentials->client_id},
                                              {"client_secret", credentials->client_secret},
                                              {"refresh_token", sign_in.refresh_token},
                                              {"grant_type", "refresh_token"}});
    if (!answer) return fail(answer.error());
    // The answer may be null despite HTTP 200, so its form is checked before the token is looked
    // up.
    if (!answer->is_object()) return fail("Google gave no access token");
    const auto token_value = answer->find("access_token");
    if (token_value == answer->end() || !token_value->is_string()) {
        return fail("Google gave no access token");
    }
    const std::string token = token_value->get<std::string>();
    return DriveAccess{sign_in.email, sign_in.refresh_token, sign_in.folder_id, token};
}

// For a good status the parsed body comes back, or null when it is empty or not JSON. A deletion,
// which Drive answers without a body, therefore still counts as a success. The label names the
// step in the messages.
Result<json> drive_error_message(std::string_view label, const Result<HttpResponse>& outcome) {
    if (!outcome)
        return fail(fmt::format("Google Drive not reached ({}): {}", label, outcome.error()));
    const json body = parse_or_null(outcome, DRIVE_ANSWER_MAX_BYTES);
    if (outcome->ok()) return body;
    json error = body.is_object() && body.contains("error") ? body["error"] : json(nullptr);
    const std::string message = string_or_empty(error, "message");
    // A missing permission is recognised by the code anywhere in the error's details or by the
    // wording of the message; either is enough. Dumping the details to text finds the code at any
    // depth, and the replace handler keeps invalid UTF-8 from throwing.
    const bool scope =
        (error.is_object() && error.contains("details") &&
         error["details"]
                 .dump(-1, ' ', false, json::error_handler_t::replace)
                 .find("ACCESS_TOKEN_SCOPE_INSUFFICIENT") != std::string::npos) ||
        (error.is_object() && error.contains("message") && error["message"].is_string() &&
         message.find("insufficient authentication scopes") != std::string::npos);
    // Comes before the general message, because here the user can be told exactly what to tick.
    if (scope) return fail(drive_scope_message());
    if (error.is_object() && error.contains("message") && error["message"].is_string()) {
        return fail(fmt::format("Google Drive {}: {}", label, message));
    }
    return fail(fmt::format("Google Drive {}: HTTP {}", label, outcome->status));
}

// Tries the remembered folder, then a search by name, then makes a new folder. On success the id
// is in access as well as in the result.
Result<std::string> ensure_drive_backup_folder(const ServiceAddresses& addresses,
                                               DriveAccess& access) {
    if (!drive_set_up(addresses)) return fail(std::string(DRIVE_NOT_SET_UP));
    const std::string& base = addresses.google_drive;
    if (access.folder_id && !access.folder_id->empty()) {
        HttpAgent agent = drive_http_agent(FOLDER_SECONDS);
        const auto check = drive_error_message(
            "folder", agent.get(fmt::format("{}/files/{}?fields=id,trashed", base,
                                            percent_encode_form_value(*access.folder_id)),
                                bearer(access), DRIVE_ANSWER_MAX_BYTES));
        // The remembered id is taken only when Drive confirms that the folder exists and is not in
        // the trash. Any other outcome, a failed request included, leads on to the search instead
        // of ending here.
        if (check && check->is_object() && check->contains("trashed") &&
            (*check)["trashed"] == json(false)) {
            return *access.folder_id;
        }
    }
    // A folder of either name is accepted, while a new one is made under DRIVE_FOLDER_NAME.
    const std::string query =
        fmt::format("mimeType='{}' and (name='{}' or name='{}') and trashed=false",
                    DRIVE_FOLDER_MIME, DRIVE_FOLDER_NAME, DRIVE_OLD_FOLDER_NAME);
    HttpAgent search_agent = drive_http_agent(FOLDER_SECONDS);
    const auto found = drive_error_message(
        "folder",
        search_agent.get(
            fmt::format(
                "{}/files?{}", base,
                encode_form_body({{"q", query}, {"fields", "files(id)"}, {"spaces", "drive"}})),
            bearer(access), DRIVE_ANSWER_MAX_BYTES));
    // A failed search has to end here; going on would make a second folder beside one that may
    // exist.
    if (!found) return fail(found.error());
    std::string id;
    if (found->is_object() && found->contains("files") && (*found)["files"].is_array() &&
        !(*found)["files"].empty()) {
        // When several folders match, the first one listed is taken.
        id = string_or_empty((*found)["files"][0], "id");
    }
    if (id.empty()) {
        json body = json::object();
        nlohmann::ordered_json folder;
        folder["mimeType"] = DRIVE_FOLDER_MIME;
        folder["name"] = DRIVE_FOLDER_NAME;
        std::vector<HttpHeader> headers = bearer(access);
        headers.push_back({"Content-Type", "application/json; charset=UTF-8"});
        HttpAgent make_agent = drive_http_agent(FOLDER_SECONDS);
        const auto made =
            drive_error_message("folder", make_agent.post(base + "/files?fields=id", headers,
                                                          folder.dump(), DRIVE_ANSWER_MAX_BYTES));
        if (!made) return fail(made.error());
        id = string_or_empty(*made, "id");
        if (id.empty()) return fail("Google Drive made no folder");
    }
    // Set whether or not the save below works, so later calls with the same access start from this
    // id.
    access.folder_id = id;
    (void)save_drive_sign_in(access.sign_in());  // the next call searches again
    return id;
}

// Collects every page before returning. A failure on any page fails the whole listing, so that a
// part of the backups is not taken for all of them.
Result<std::vector<DriveFile>> list_drive_backups(
    const ServiceAddresses& addresses, DriveAccess& access,
    const std::optional<std::pair<std::string, std::string>>& filter) {
    const Result<std::string> folder = ensure_drive_backup_folder(addresses, access);
    if (!folder) return fail(folder.error());
    std::string query =
        fmt::format("'{}' in parents and trashed=false", escape_drive_query_value(*folder));
    if (filter) {
        // The doubled braces are how fmt writes single ones. The key goes in unescaped and has to
        // be a plain name such as qm_file.
        query += fmt::format(" and appProperties has {{ key='{}' and value='{}' }}", filter->first,
                             escape_drive_query_value(filter->second));
    }
    std::vector<DriveFile> files;
    std::optional<std::string> page_token;
    while (true) {
        FormPairs pairs = {{"q", query},
                           {"fields", fmt::format("nextPageToken,files({})", DRIVE_FILE_FIELDS)},
                           {"orderBy", "createdTime desc"},
                           {"pageSize", "1000"}};
        // The query and its order stay the same from page to page; only the token is added.
        if (page_token) pairs.emplace_back("pageToken", *page_token);
        HttpAgent agent = drive_http_agent(LIST_SECONDS);
        const auto page = drive_error_message(
            "list",
            agent.get(fmt::format("{}/files?{}", addresses.google_drive, encode_form_body(pairs)),
                      bearer(access), DRIVE_ANSWER_MAX_BYTES));
        if (!page) return fail(page.error());
        if (page->is_object() && page->contains("files") && (*page)["files"].is_array()) {
            for (const json& element : (*page)["files"]) {
                // An entry without a readable id or creation time is skipped and does not fail the
                // listing.
                if (auto file = parse_drive_file(element)) files.push_back(std::move(*file));
            }
        }
        if (page->is_object() && page->contains("nextPageToken") &&
            (*page)["nextPageToken"].is_string()) {
            page_token = (*page)["nextPageToken"].get<std::string>();
        } else {
            break;
        }
    }
    // back_up_book takes the first entry for the newest, so the order is made certain over all
    // pages. Times are compared in whole seconds; equal ones keep the order Drive gave.
    std::stable_sort(files.begin(), files.end(),
                     [](const DriveFile& a, const DriveFile& b) { return a.created > b.created; });
    return files;
}

// Needs only the file's id and the token, no folder, so access stays unchanged.
Status delete_drive_file(const ServiceAddresses& addresses, const DriveAccess& access,
                         const std::string& file_id) {
    if (!drive_set_up(addresses)) return fail(std::string(DRIVE_NOT_SET_UP));
    HttpAgent agent = drive_http_agent(DELETE_SECONDS);
    const auto done =
        drive_error_message("delete", agent.del(fmt::format("{}/files/{}", addresses.google_drive,
                                                            percent_encode_form_value(file_id)),
                                                bearer(access), DRIVE_ANSWER_MAX_BYTES));
    if (!done) return fail(done.error());
    return {};
}

// Follows Drive's resumable upload in two steps: a POST with the metadata, whose answer names an
// upload address in its Location header, then one PUT of the whole file to that address.
Result<DriveFile> upload_drive_backup(
    const ServiceAddresses& addresses, DriveAccess& access, const std::string& file_name,
    const std::filesystem::path& zip_path,
    const std::array<std::pair<std::string, std::string>, 4>& properties) {
    const Result<std::string> folder = ensure_drive_backup_folder(addresses, access);
    if (!folder) return fail(folder.error());
    std::error_code ec;
    // The size is announced to Drive before the content is sent, so the zip must be finished and
    // must not change until the PUT is done.
    const uint64_t size = std::filesystem::file_size(zip_path, ec);
    if (ec) return fail(fmt::format("cannot read {}: {}", zip_path.string(), ec.message()));

    // std::map keeps the keys sorted and the later of two equal keys.
    std::map<std::string, std::string> props;
    for (const auto& [key, value] : properties) props[key] = value;
    json metadata = json::object();  // nlohmann's json sorts its keys
    metadata["appProperties"] = props;
    metadata["mimeType"] = "application/zip";
    metadata["name"] = file_name;
    // Without a parent Drive would put the file in the root folder, where list_drive_backups does
    // not look.
    metadata["parents"] = json::array({*folder});

    std::vector<HttpHeader> headers = bearer(access);
    headers.push_back({"Content-Type", "application/json; charset=UTF-8"});
    headers.push_back({"X-Upload-Content-Type", "application/zip"});
    headers.push_back({"X-Upload-Content-Length", std::to_string(size)});
    HttpAgent start_agent = drive_http_agent(UPLOAD_START_SECONDS);
    // The replace handler puts a substitute for bytes that are not valid UTF-8, as a file name may
    // hold; dump would otherwise throw.
    const Result<HttpResponse> started =
        start_agent.post(fmt::format("{}/files?uploadType=resumable&fields={}",
                                     addresses.google_upload, DRIVE_FILE_FIELDS),
                         headers, metadata.dump(-1, ' ', false, json::error_handler_t::replace),
                         DRIVE_ANSWER_MAX_BYTES);
    if (!started) return fail("Google Drive not reached (upload): " + started.error());
    // The status is known to be bad here, so drive_error_message is sure to fail and its error can
    // be read without a test.
    if (!started->ok()) return fail(drive_error_message("upload", started).error());
    const std::string location = started->header("location");
    if (!header_value_usable(location)) return fail("Google Drive gave no upload link");

    std::vector<HttpHeader> put_headers = bearer(access);
    put_headers.push_back({"Content-Type", "application/zip"});
    HttpAgent put_agent = drive_http_agent(UPLOAD_SECONDS);
    const auto uploaded = drive_error_message(
        "upload", put_agent.put_file(location, put_headers, zip_path, DRIVE_ANSWER_MAX_BYTES));
    if (!uploaded) return fail(uploaded.error());
    auto file = parse_drive_file(*uploaded);
    // Without an id and a creation time the new backup could not take part in the pruning, so this
    // counts as a failure.
    if (!file) return fail("Google Drive's upload answer was not understood");
    return *file;
}

// Reads date and time at fixed positions, skips a fraction and takes off the zone's offset:
// "2025-03-14T01:30:00.5+05:30" gives 2025-03-13 20:00:00.
std::optional<DateTime> parse_rfc3339_utc(std::string_view t) {
    int year, month, day, hour, minute, second;
    // The order of the tests matters: single characters are read only after the length check has
    // passed, while digits checks the length by itself.
    if (!digits(t, 0, 4, year) || t.size() < 19 || t[4] != '-' || !digits(t, 5, 2, month) ||
        t[7] != '-' || !digits(t, 8, 2, day) || (t[10] != 'T' && t[10] != 't' && t[10] != ' ') ||
        !digits(t, 11, 2, hour) || t[13] != ':' || !digits(t, 14, 2, minute) || t[16] != ':' ||
        !digits(t, 17, 2, second)) {
        return std::nullopt;
    }
    size_t at = 19;
    if (at < t.size() && t[at] == '.') {
        // At least one digit must follow the point. The fraction is dropped, not rounded, so 18.9
        // seconds count as 18.
        const size_t start = ++at;
        while (at < t.size() && t[at] >= '0' && t[at] <= '9') ++at;
        if (at == start) return std::nullopt;
    }
    int offset_minutes = 0;
    if (at < t.size() && (t[at] == 'Z' || t[at] == 'z')) {
        ++at;
    } else if (at < t.size() && (t[at] == '+' || t[at] == '-')) {
        int oh, om;
        // The colon is read directly and needs its own length check; the digits around it do not.
        // For "+05:30" the offset is 5 * 60 + 30 = 330 minutes, and six characters are used up.
        if (!digits(t, at + 1, 2, oh) || at + 3 >= t.size() || t[at + 3] != ':' ||
            !digits(t, at + 4, 2, om) || oh > 23 || om > 59) {
            return std::nullopt;
        }
        offset_minutes = (t[at] == '+' ? 1 : -1) * (oh * 60 + om);
        at += 6;
    } else {
        return std::nullopt;
    }
    // Anything left after the zone makes the whole text invalid.
    if (at != t.size()) return std::nullopt;
    const std::chrono::year_month_day date{std::chrono::year(year),
                                           std::chrono::month(static_cast<unsigned>(month)),
                                           std::chrono::day(static_cast<unsigned>(day))};
    // date.ok refuses days such as 30 February. A leap second, 60, is let through and counted as
    // 59 below, so that 23:59:60 stays within its day.
    if (!date.ok() || hour > 23 || minute > 59 || second > 60) return std::nullopt;
    using namespace std::chrono;
    const auto local =
        sys_days(date) + hours(hour) + minutes(minute) + seconds(std::min(second, 59));
    // The offset says how far the local time is ahead of UTC, so it is subtracted; this can move
    // the date by a day either way.
    const auto utc = local - minutes(offset_minutes);
    // floor rounds towards the past, so a time before 1970 also falls on the right day and its
    // clock time is not negative.
    const auto day_start = floor<days>(utc);
    const hh_mm_ss clock{utc - day_start};
    return DateTime{year_month_day(day_start),
                    TimeOfDay{static_cast<int>(clock.hours().count()),
                              static_cast<int>(clock.minutes().count()),
                              static_cast<int>(clock.seconds().count())}};
}

// Id and creation time are required, since deleting needs the one and sorting and pruning the
// other. Name, size and properties may be missing and are then empty or 0.
std::optional<DriveFile> parse_drive_file(const json& value) {
    if (!value.is_object()) return std::nullopt;
    auto id = value.find("id");
    auto created = value.find("createdTime");
    if (id == value.end() || !id->is_string() || created == value.end() || !created->is_string()) {
        return std::nullopt;
    }
    const auto time = parse_rfc3339_utc(created->get<std::string>());
    if (!time) return std::nullopt;
    DriveFile file;
    file.id = id->get<std::string>();
    file.name = string_or_empty(value, "name");
    file.created = *time;
    file.size = parse_size(value);
    if (auto props = value.find("appProperties"); props != value.end() && props->is_object()) {
        for (const auto& [key, v] : props->items()) {
            // A property that is not text is kept with an empty value, which find_app_property's
            // callers cannot tell from a missing one.
            file.properties[key] = v.is_string() ? v.get<std::string>() : std::string();
        }
    }
    return file;
}

std::string find_app_property(const DriveFile& file, std::string_view key) {
    auto it = file.properties.find(std::string(key));
    return it == file.properties.end() ? std::string() : it->second;
}

void run_drive_list_job(ServiceAddresses addresses, JobSender<DriveListResult> sender,
                        RepaintHandle repaint) {
    // Starts as the failure for a missing sign-in and is overwritten once one is found, so there
    // is a result to send on every path.
    DriveListResult result{fail("Google Drive is not connected")};
    if (const auto sign_in = load_drive_sign_in()) {
        Result<DriveAccess> access = refresh_drive_access_token(addresses, *sign_in);
        if (!access) {
            result.backups = fail(access.error());
        } else {
            result.backups = list_drive_backups(addresses, *access);
        }
    }
    // Sent before the repaint is requested, so that the message is already there when the window
    // is drawn again.
    sender.send(std::move(result));
    repaint.request("Drive backups listed");
}

}  // namespace qm
