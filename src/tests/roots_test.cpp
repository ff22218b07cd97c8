// Default vault and cache roots: path joining, the user folder from the
// sign-in file, and the home directory.

#include <gtest/gtest.h>

#include <cstdlib>
#include <unistd.h>

#include "src/app.h"
#include "src/roots.h"
#include "support/cli_runner.h"

namespace velmora {
namespace {

using testing::TempDir;

// Relative to the home directory. Every default root expected here is this folder plus users, the
// user folder and the kind.
const std::string kAppDir = "Library/Application Support/com.velmora.app";

// A slash is added only when the base does not already end in one, so "/Users/u/" gives one slash
// but "/Users/u//" keeps both. An empty base yields the part alone, and an absolute part discards
// the base.
TEST(JoinPath, OneSlashBetweenPartsAndAbsolutePartsReplace) {
  struct Case {
    const char* base;
    const char* part;
    const char* expected;
  };
  const Case cases[] = {
      {"/Users/u", "Library", "/Users/u/Library"},
      {"/Users/u/", "Library", "/Users/u/Library"},
      {"/", "x", "/x"},
      {"", "folders", "folders"},
      {"rel", "a/b", "rel/a/b"},
      {"/Users/u", "/abs", "/abs"},
      {"/Users/u//", "x", "/Users/u//x"},
  };
  for (const Case& c : cases) EXPECT_EQ(join_path(c.base, c.part), c.expected) << c.base << " + " << c.part;
}

TEST(UserFolder, FirstSixteenLowercaseHexDigitsOfSha256) {
  // The value for "abc" is pinned here and reappears as the signed-in folder in the layout test.
  EXPECT_EQ(user_folder_for_id("abc"), "ba7816bf8f01cfea");
  // Any identifier gives 16 lowercase digits, the same every time.
  std::string folder = user_folder_for_id("7f3c0b1e-9a6d-4c52-8e11-0d2b6f7a9c34");
  EXPECT_EQ(folder.size(), 16u);
  EXPECT_EQ(folder.find_first_not_of("0123456789abcdef"), std::string::npos) << folder;
  EXPECT_EQ(folder, user_folder_for_id("7f3c0b1e-9a6d-4c52-8e11-0d2b6f7a9c34"));
}

// The text must be exactly one JSON object. Surrounding whitespace is allowed, but not a byte
// order mark, a trailing value, truncation or invalid UTF-8. The user id must be a non-empty
// string under the exact lowercase keys, and 300 nested brackets also give no id rather than an
// error.
TEST(SignIn, UserIdOnlyFromANonEmptyStringInTheSessionObject) {
  struct Case {
    std::string text;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {R"({"velmora_session":{"user_id":"abc"}})", "abc"},
      {" \n\t{\"velmora_session\":{\"user_id\":\"abc\"}}\r\n", "abc"},
      {R"({"other":1,"velmora_session":{"token":"t","user_id":"abc","exp":5}})", "abc"},
      {"", std::nullopt},
      {"\xEF\xBB\xBF{\"velmora_session\":{\"user_id\":\"abc\"}}", std::nullopt},
      {R"([{"velmora_session":{"user_id":"abc"}}])", std::nullopt},
      {R"({"velmora_session":null})", std::nullopt},
      {R"({"velmora_session":{"user_id":42}})", std::nullopt},
      {R"({"velmora_session":{"user_id":""}})", std::nullopt},
      {R"({"velmora_session":{"user_id":null}})", std::nullopt},
      {R"({"velmora_session":{"User_Id":"abc"}})", std::nullopt},
      {R"({"velmora_session":{"user_id":"abc"}} {})", std::nullopt},
      {R"({"velmora_session":{"user_id":"abc"})", std::nullopt},
      {"{\"velmora_session\":{\"user_id\":\"a\xff\"}}", std::nullopt},
      {std::string(300, '[') + std::string(300, ']'), std::nullopt},
      // A key written twice holds its last value, at either level.
      {R"({"velmora_session":{"user_id":"first"},"velmora_session":{"user_id":"abc"}})", "abc"},
      {R"({"velmora_session":{"user_id":"abc","user_id":""}})", std::nullopt},
      {R"({"velmora_session":{"user_id":"abc"},"velmora_session":null})", std::nullopt},
  };
  // The message is cut to 80 characters so the 600-character case stays readable.
  for (const Case& c : cases) EXPECT_EQ(user_id_from_sign_in(c.text), c.expected) << c.text.substr(0, 80);
}

// With no sign-in file the user folder is anon, and the kind argument is only the last path part.
TEST(DefaultRoot, LayoutUnderHomeWithAndWithoutSignIn) {
  TempDir home;
  const std::string base = home.path().string();
  auto vault = default_root_under_home(base, "vault");
  ASSERT_TRUE(vault) << vault.error().outermost();
  EXPECT_EQ(*vault, base + "/" + kAppDir + "/users/anon/vault");

  // A trailing slash on the home directory gives the same path.
  auto cache = default_root_under_home(base + "/", "cache");
  ASSERT_TRUE(cache);
  EXPECT_EQ(*cache, base + "/" + kAppDir + "/users/anon/cache");

  // Once a sign-in file names abc, both kinds move under that id's folder.
  home.write(kAppDir + "/supabase-auth.json", R"({"velmora_session":{"user_id":"abc"}})");
  EXPECT_EQ(default_root_under_home(base, "vault").value(), base + "/" + kAppDir + "/users/ba7816bf8f01cfea/vault");
  EXPECT_EQ(default_root_under_home(base, "cache").value(), base + "/" + kAppDir + "/users/ba7816bf8f01cfea/cache");

  // Content problems fall back to the anonymous user without a word.
  for (const char* content : {"\xEF\xBB\xBF{\"velmora_session\":{\"user_id\":\"abc\"}}",
                              "{\"velmora_session\":{\"user_id\":\"abc\"}}\xFF"}) {
    // A byte order mark or a trailing invalid byte makes the content unusable. The result is then
    // the anonymous root returned as a success, not an error.
    home.write(kAppDir + "/supabase-auth.json", content);
    auto anonymous = default_root_under_home(base, "vault");
    ASSERT_TRUE(anonymous) << anonymous.error().outermost();
    EXPECT_EQ(*anonymous, base + "/" + kAppDir + "/users/anon/vault");
  }
}

// A sign-in file that exists but cannot be read is an error, unlike bad content, and its message
// carries the system's text for the failure.
TEST(DefaultRoot, UnreadableSignInFileIsAnErrorThatQuotesNothingOfIt) {
  TempDir home;
  const std::string base = home.path().string();
  // A folder where the file should be: it exists but cannot be read.
  home.mkdir(kAppDir + "/supabase-auth.json");
  auto root = default_root_under_home(base, "vault");
  ASSERT_FALSE(root);
  EXPECT_EQ(root.error().outermost(),
            "reading sign-in file " + base + "/" + kAppDir + "/supabase-auth.json: Is a directory (os error 21)");

  // Skipped when running as root, who can read the file despite empty permissions.
  if (::geteuid() != 0) {
    TempDir locked;
    auto file = locked.write(kAppDir + "/supabase-auth.json", R"({"velmora_session":{"user_id":"secret-id"}})");
    std::filesystem::permissions(file, std::filesystem::perms::none);
    auto denied = default_root_under_home(locked.path().string(), "vault");
    ASSERT_FALSE(denied);
    EXPECT_NE(denied.error().outermost().find("Permission denied (os error 13)"), std::string::npos);
    // The error must not echo the file's contents, here the user id.
    EXPECT_EQ(denied.error().outermost().find("secret-id"), std::string::npos);
  }
}

TEST(DefaultRoot, SignInInsideAFileThatIsNoFolderMeansAnonymous) {
  TempDir home;
  // "Library" is a file, so the sign-in path fails with ENOTDIR: nobody signed in.
  home.write("Library", "not a folder");
  auto root = default_root_under_home(home.path().string(), "vault");
  ASSERT_TRUE(root) << root.error().outermost();
  // The same anonymous layout as with no sign-in file at all.
  EXPECT_TRUE(root->ends_with("/users/anon/vault"));
}

// Saves an environment variable and restores it when the test ends.
class ScopedEnv {
 public:
  // The value is copied because the pointer returned by getenv need not survive a later setenv.
  explicit ScopedEnv(const char* name) : name_(name) {
    if (const char* value = std::getenv(name)) saved_ = value;
  }
  // Restores the saved value, or removes the variable if it was unset at construction.
  ~ScopedEnv() {
    if (saved_) ::setenv(name_, saved_->c_str(), 1);
    else ::unsetenv(name_);
  }
  void set(const std::string& value) { ::setenv(name_, value.c_str(), 1); }
  void unset() { ::unsetenv(name_); }

 private:
  // Not owned; each use here passes a string literal, which outlives the object.
  const char* name_;
  std::optional<std::string> saved_;
};

TEST(DefaultRoot, HomeFromEnvironmentElseAccountDatabase) {
  ScopedEnv home_env("HOME");
  TempDir home;
  // The trailing slash on HOME does not double the separator in the result.
  home_env.set(home.path().string() + "/");
  EXPECT_EQ(resolve_default_root("vault").value(), home.path().string() + "/" + kAppDir + "/users/anon/vault");

  // Empty or unset HOME: the account database's entry decides. Whatever it
  // holds on this machine, the layout below it is ours.
  for (bool unset : {false, true}) {
    if (unset) home_env.unset();
    else home_env.set("");
    auto root = resolve_default_root("cache");
    // Either outcome passes, since the account entry varies by machine. A found home must still
    // yield the app folder and end in the kind, and a failure must name the per-user data
    // directory.
    if (root) {
      EXPECT_NE(root->find("/" + kAppDir + "/users/"), std::string::npos) << *root;
      EXPECT_TRUE(root->ends_with("/cache")) << *root;
    } else {
      EXPECT_NE(root.error().outermost().find("per-user data directory"), std::string::npos);
    }
  }
}

// An explicit option wins over the variable, which wins over the default. An empty variable is
// taken as given and yields an empty root, while a value that is not valid UTF-8 is ignored like
// an unset one.
TEST(ResolveRoot, OptionThenEnvironmentThenDefault) {
  ScopedEnv home_env("HOME");
  ScopedEnv vault_env("VELMORA_VAULT");
  TempDir home;
  home_env.set(home.path().string());
  const std::string fallback = home.path().string() + "/" + kAppDir + "/users/anon/vault";

  vault_env.set("/from/env");
  EXPECT_EQ(resolve_root(std::string("/from/option"), "VELMORA_VAULT", "vault").value(), "/from/option");
  EXPECT_EQ(resolve_root(std::nullopt, "VELMORA_VAULT", "vault").value(), "/from/env");
  vault_env.set("");
  EXPECT_EQ(resolve_root(std::nullopt, "VELMORA_VAULT", "vault").value(), "");
  vault_env.set("/not/utf8/\xff");
  EXPECT_EQ(resolve_root(std::nullopt, "VELMORA_VAULT", "vault").value(), fallback);
  vault_env.unset();
  EXPECT_EQ(resolve_root(std::nullopt, "VELMORA_VAULT", "vault").value(), fallback);
}

}  // namespace
}  // namespace velmora
