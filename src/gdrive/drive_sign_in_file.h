// gdrive.json: the saved Google sign-in in the data folder.
//
// One compact JSON object {"email":…,"folder_id":…,"refresh_token":…}. The
// refresh token is sealed (XSalsa20-Poly1305) under a key kept outside the
// data folder, in gdrive.key of the per-user settings folder, so that a
// copied data folder carries no usable token; the file holds base64 of the
// nonce and the box. A token that does not open is read as the plain token.
// Both files are owner-only and replaced whole.
#pragma once

#include <filesystem>
#include <optional>

#include "gdrive/drive_types.h"
#include "result.h"

namespace qm {

// The data folder's gdrive.json.
std::filesystem::path drive_sign_in_path();

// The folder of the sealing key: the per-user settings folder (see
// app_config_base) / the data folder's name; none when the platform knows
// no such folder.
std::optional<std::filesystem::path> drive_key_folder();

// The saved sign-in; none when the file is missing, unreadable, not JSON or
// holds no refresh token. A "folder_id" that is absent, empty or not a
// string reads as none.
std::optional<DriveSignIn> load_drive_sign_in();

// Replaces gdrive.json with the sign-in, its token sealed (the key is made
// at the first save). Fails with "could not save the Google Drive sign-in:
// {}".
Status save_drive_sign_in(const DriveSignIn& sign_in);

}  // namespace qm
