#pragma once
// The vault and cache roots: path joining, and the per-user default location
// of the desktop recorder's data when no root is given.

#include <optional>
#include <string>
#include <string_view>

#include "src/error.h"

namespace velmora {

// The desktop application's folder name under "Library/Application Support".
inline constexpr std::string_view kAppFolderName = "com.velmora.app";
// The sign-in file directly in the application folder.
inline constexpr std::string_view kSignInFileName = "supabase-auth.json";
// The user folder used when no signed-in user can be read.
inline constexpr std::string_view kAnonymousUser = "anon";

// `base` then `part`, with one "/" between unless `base` ends with one; a `part` starting with "/" replaces `base`.
std::string join_path(std::string_view base, std::string_view part);

// The first 16 lowercase hex digits of SHA-256(`user_id`).
std::string user_folder_for_id(std::string_view user_id);

// The user id from a sign-in file's text: velmora_session.user_id, a non-empty string; none otherwise.
std::optional<std::string> user_id_from_sign_in(std::string_view text);

// The home directory: $HOME when set and not empty, else the account database's; none when neither.
std::optional<std::string> home_directory();

// home/Library/Application Support/<app>/users/<user folder>/<leaf>, reading the sign-in file under `home`.
Result<std::string> default_root_under_home(std::string_view home, std::string_view leaf);

// The default root for `leaf` ("vault" or "cache"); an error when no home directory can be found.
Result<std::string> resolve_default_root(std::string_view leaf);

}  // namespace velmora
