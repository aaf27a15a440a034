// The Google Drive backup's saved sign-in and listed files, as the
// application state holds them.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "dates/date.h"

namespace qm {

// gdrive.json in the data folder. A missing file or an empty token means
// not connected.
struct DriveSignIn {
    std::string email;
    std::string refresh_token;
    std::optional<std::string> folder_id;
};

// One file of the Drive backups folder.
struct DriveFile {
    std::string id;
    std::string name;
    DateTime created;  // UTC
    uint64_t size = 0;
    std::map<std::string, std::string> properties;  // among them qm_file
};

}  // namespace qm
