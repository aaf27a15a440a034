// The program's conversation with Google: the OAuth client, token requests
// and the Drive v3 calls the backups need (the backups folder, listing,
// upload, deletion), plus the worker that lists the backups. Every call
// runs on a worker thread and gives a value or one English message; tokens
// and the client secret never appear in a message.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gdrive/drive_types.h"
#include "platform/http_client.h"
#include "platform/job_channel.h"
#include "platform/repaint.h"
#include "platform/service_addresses.h"
#include "result.h"

namespace qm {

struct DriveClientCredentials {
    std::string client_id;
    std::string client_secret;
};

// A sign-in with a fresh access token; every Drive call takes one.
struct DriveAccess {
    std::string email;
    std::string refresh_token;
    std::optional<std::string> folder_id;
    std::string access_token;
    DriveSignIn sign_in() const { return {email, refresh_token, folder_id}; }
};

// The list job's one message.
struct DriveListResult {
    Result<std::vector<DriveFile>> backups;
};

using FormPairs = std::vector<std::pair<std::string, std::string>>;

inline constexpr std::string_view DRIVE_NOT_SET_UP =
    "Google Drive backup is not set up in this build";
inline constexpr std::string_view DRIVE_FOLDER_NAME = "KROVE Backups";
inline constexpr std::string_view DRIVE_OLD_FOLDER_NAME = "Quillmarsh Backups";
inline constexpr std::string_view DRIVE_FOLDER_MIME = "application/vnd.google-apps.folder";
inline constexpr std::string_view DRIVE_FILE_FIELDS = "id,name,createdTime,size,appProperties";
inline constexpr uint64_t TOKEN_ANSWER_MAX_BYTES = 10'485'760;
inline constexpr uint64_t DRIVE_ANSWER_MAX_BYTES = 16'777'216;
// The missing-permission message.
std::string drive_scope_message();

// An agent whose every call is limited to that many seconds in all.
HttpAgent drive_http_agent(long seconds);

// Every byte but A-Z a-z 0-9 - _ . ~ as %XX (upper-case hexadecimal).
std::string percent_encode_form_value(std::string_view text);
// "key=value" pairs, both sides encoded, joined with "&".
std::string encode_form_body(const FormPairs& pairs);
// A value inside a Drive query's quotes: "\" doubled, then "'" as "\'".
std::string escape_drive_query_value(std::string_view value);

// QM_GDRIVE_CLIENT_ID / QM_GDRIVE_CLIENT_SECRET over the build's values;
// none without a client id.
std::optional<DriveClientCredentials> drive_client_credentials();

// Whether the addresses name every Google endpoint (a default App's do not).
bool google_endpoints_set(const ServiceAddresses& addresses);

// POSTs the form to the token endpoint: its JSON answer (status 200), or a
// message.
Result<nlohmann::json> post_google_token_request(const ServiceAddresses& addresses,
                                                 const FormPairs& pairs);
Result<DriveAccess> refresh_drive_access_token(const ServiceAddresses& addresses,
                                               const DriveSignIn& sign_in);

// The Drive answer rule: the JSON body of a 2xx answer (null when empty),
// else the message for the failure.
Result<nlohmann::json> drive_error_message(std::string_view label,
                                           const Result<HttpResponse>& outcome);

// The backups folder's id (found, or made and saved); may set
// access.folder_id.
Result<std::string> ensure_drive_backup_folder(const ServiceAddresses& addresses,
                                               DriveAccess& access);
// The backups folder's files, newest first; with a filter only those whose
// app property key has that value.
Result<std::vector<DriveFile>> list_drive_backups(
    const ServiceAddresses& addresses, DriveAccess& access,
    const std::optional<std::pair<std::string, std::string>>& filter = std::nullopt);
Status delete_drive_file(const ServiceAddresses& addresses, const DriveAccess& access,
                         const std::string& file_id);
// Uploads the zip file at zip_path as file_name into the backups folder
// with the four properties, in one resumable upload; the new file.
Result<DriveFile> upload_drive_backup(
    const ServiceAddresses& addresses, DriveAccess& access, const std::string& file_name,
    const std::filesystem::path& zip_path,
    const std::array<std::pair<std::string, std::string>, 4>& properties);

// A Drive file resource as this program reads it; none without a string id
// or a valid createdTime.
std::optional<DriveFile> parse_drive_file(const nlohmann::json& json);
// RFC 3339 date-time in UTC (fraction dropped); none when invalid.
std::optional<DateTime> parse_rfc3339_utc(std::string_view text);
// The value of a file's app property, or "".
std::string find_app_property(const DriveFile& file, std::string_view key);

// Worker body: lists the saved sign-in's backups and sends one message.
void run_drive_list_job(ServiceAddresses addresses, JobSender<DriveListResult> sender,
                        RepaintHandle repaint);

}  // namespace qm
