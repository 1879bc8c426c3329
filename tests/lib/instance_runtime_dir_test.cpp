// Where the single-instance guard lives when the session gives no runtime folder: the predictable folder
// in the temporary folder only while it is this user's private one, else a folder under the user's home.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <map>

#include "lib/run.hpp"
#include "support/temp_dir.hpp"

namespace kestro::lib {
namespace {

namespace fs = std::filesystem;

// Another user's id, for a folder someone else made first (root may give files away).
constexpr uid_t kOtherUser = 4242;

struct Case {
  std::string name;
  std::map<std::string, std::string> env;  // beside TMPDIR and HOME
  // Prepares the predictable folder (given its path) as the case has it; false when this user cannot.
  std::function<bool(const fs::path&)> prepare;
  std::string expected;  // relative to the case's root
};

mode_t mode_of(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

TEST(InstanceRuntimeDir, ThePredictableFolderServesOnlyWhileItIsThisUsersPrivateOne) {
  const std::string predictable = "tmp/com.lanternforge.kestro-" + std::to_string(::geteuid());
  const std::string in_home = "home/.cache/com.lanternforge.kestro/instance";
  const auto nothing = [](const fs::path&) { return true; };
  const std::vector<Case> cases = {
      {"the session's runtime folder", {{"XDG_RUNTIME_DIR", "@/run"}}, nothing, "run/com.lanternforge.kestro"},
      {"no runtime folder, the predictable one not made yet", {}, nothing, predictable},
      {"no runtime folder, the predictable one private and ours", {},
       [](const fs::path& dir) { return fs::create_directory(dir) && ::chmod(dir.c_str(), 0700) == 0; }, predictable},
      {"no runtime folder, the predictable one another user's", {},
       [](const fs::path& dir) {
         return ::geteuid() == 0 && fs::create_directory(dir) && ::chmod(dir.c_str(), 0700) == 0 &&
                ::chown(dir.c_str(), kOtherUser, kOtherUser) == 0;
       },
       in_home},
      {"no runtime folder, the predictable one open to others", {},
       [](const fs::path& dir) { return fs::create_directory(dir) && ::chmod(dir.c_str(), 0755) == 0; }, in_home},
      {"no runtime folder, the predictable one a link to a private folder", {},
       [](const fs::path& dir) {
         fs::create_directory(dir.parent_path() / "elsewhere");
         ::chmod((dir.parent_path() / "elsewhere").c_str(), 0700);
         fs::create_directory_symlink(dir.parent_path() / "elsewhere", dir);
         return true;
       },
       in_home},
      {"no runtime folder, the predictable one a file", {},
       [](const fs::path& dir) {
         testing::write_file(dir, "x");
         return true;
       },
       in_home},
      {"the predictable one open to others, a cache folder of the user's choice", {{"XDG_CACHE_HOME", "@/cache"}},
       [](const fs::path& dir) { return fs::create_directory(dir) && ::chmod(dir.c_str(), 0777) == 0; },
       "cache/com.lanternforge.kestro/instance"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir root;
    fs::create_directories(root / "tmp");
    fs::create_directories(root / "home");
    std::map<std::string, std::string> env = {{"TMPDIR", (root / "tmp").string()}, {"HOME", (root / "home").string()}};
    for (auto [name, value] : c.env) {
      if (value.starts_with("@")) value = root.path().string() + value.substr(1);
      env[name] = value;
    }
    if (!c.prepare(root / predictable)) {
      std::cout << "skipped (this user cannot prepare it): " << c.name << "\n";
      continue;
    }
    const auto lookup = [&](const char* name) -> std::optional<std::string> {
      auto found = env.find(name);
      if (found == env.end()) return std::nullopt;
      return found->second;
    };
    const std::string chosen = instance_runtime_dir(lookup);
    EXPECT_EQ(chosen, (root / c.expected).string());
    if (c.expected == predictable) EXPECT_EQ(mode_of(chosen), 0700u);
    // The folder that holds a home fallback is the user's alone.
    if (c.expected.ends_with("/instance")) EXPECT_EQ(mode_of(fs::path(chosen).parent_path()), 0700u);
  }
}

}  // namespace
}  // namespace kestro::lib
