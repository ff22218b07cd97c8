#include "src/roots.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include <openssl/evp.h>

#include <vector>

#include "sarnix-common/json_reader.h"
#include "src/vault/walk.h"

namespace velmora {
namespace {

std::optional<std::string> home_from_account_database() {
  long reported = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::size_t size = reported > 0 ? static_cast<std::size_t>(reported) : 512;
  std::vector<char> buffer(size);
  struct passwd entry {};
  struct passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr)
    return std::nullopt;
  if (found->pw_dir == nullptr || found->pw_dir[0] == '\0') return std::nullopt;
  return std::string(found->pw_dir);
}

}  // namespace

std::string join_path(std::string_view base, std::string_view part) {
  if (part.starts_with('/')) return std::string(part);
  std::string joined(base);
  if (!joined.empty() && !joined.ends_with('/')) joined += '/';
  joined += part;
  return joined;
}

std::string user_folder_for_id(std::string_view user_id) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // SHA-256 of a memory buffer cannot fail short of memory exhaustion.
  if (EVP_Digest(user_id.data(), user_id.size(), digest, &length, EVP_sha256(), nullptr) != 1 || length < 8)
    std::abort();
  static constexpr char kHex[] = "0123456789abcdef";
  std::string folder;
  for (int i = 0; i < 8; ++i) {
    folder += kHex[digest[i] >> 4];
    folder += kHex[digest[i] & 0x0f];
  }
  return folder;
}

std::optional<std::string> user_id_from_sign_in(std::string_view text) {
  // The parse error is dropped unseen: its text could quote the file.
  auto document = sarnix::common::parse_json(text);
  if (!document) return std::nullopt;
  // Read as a JSON value whose objects are maps: a key written twice holds
  // its last value, as for every other JSON value the program reads.
  const nlohmann::json value = sarnix::common::to_nlohmann(*document);
  if (!value.is_object()) return std::nullopt;
  auto session = value.find("velmora_session");
  if (session == value.end() || !session->is_object()) return std::nullopt;
  auto user_id = session->find("user_id");
  if (user_id == session->end() || !user_id->is_string()) return std::nullopt;
  const auto& id = user_id->get_ref<const std::string&>();
  if (id.empty()) return std::nullopt;
  return id;
}

std::optional<std::string> home_directory() {
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') return std::string(home);
  return home_from_account_database();
}

Result<std::string> default_root_under_home(std::string_view home, std::string_view leaf) {
  std::string app_folder = join_path(join_path(home, "Library/Application Support"), kAppFolderName);
  std::string users_folder = join_path(app_folder, "users");
  std::string sign_in_path = join_path(app_folder, kSignInFileName);

  std::string user_folder(kAnonymousUser);
  auto text = read_utf8_file(sign_in_path);
  if (!text) {
    // Only a file that is not there means "nobody signed in"; any other
    // failure to read it would silently point the program at another user's
    // data. Bytes that are not UTF-8 are a content problem: anonymous.
    const std::optional<int> code = text.error().os_code();
    if (code && *code != ENOENT && *code != ENOTDIR)
      return fail("reading sign-in file " + sign_in_path + ": " + text.error().display());
  } else if (auto user_id = user_id_from_sign_in(*text)) {
    user_folder = user_folder_for_id(*user_id);
  }
  return join_path(join_path(users_folder, user_folder), leaf);
}

Result<std::string> resolve_default_root(std::string_view leaf) {
  auto home = home_directory();
  if (!home)
    return fail("unsupported platform: could not determine the per-user data directory (no home directory)");
  return default_root_under_home(*home, leaf);
}

}  // namespace velmora
