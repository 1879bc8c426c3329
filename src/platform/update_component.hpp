#pragma once
// The shell's self-update facility: the updater component (a release check against one feed, the
// download of an update archive into a file of its own with its Minisign signature checked against the
// configured public key, and the install of that archive over the installed bundle) and the exec into the
// installed bundle that ends a restart.
//
// The installed application is a bundle folder D: `kestro`, `lib/` (backend modules and the inference
// libraries, found through the run path `$ORIGIN/lib`) and `kestro-bundle.json` ({"version", "target",
// "arch"}). D is the folder of the running executable, captured once at start. An update archive is a
// `.tar.gz` whose root is the bundle's contents; an install unpacks it next to D, checks it, and swaps the
// two folders in one atomic exchange. A process that does not run from a bundle never installs.
//
// `linux_self_update` loads the heavy part (libcurl, libsodium, libarchive) from a backend module on first
// use, so a process that never updates never loads it.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/result.hpp"
#include "platform/update_archive.hpp"

namespace kestro::platform {

inline constexpr const char* kBundleManifestName = "kestro-bundle.json";
inline constexpr const char* kBundleExecutableName = "kestro";
// The feed's names for this system: the "{{target}}" and "{{arch}}" of the feed address, the key of a
// release's "platforms" entry ("linux-x86_64") and the manifest's "target" and "arch".
inline constexpr const char* kUpdateTarget = "linux";
inline constexpr const char* kUpdateArch = "x86_64";

inline constexpr const char* kNotAnInstalledBundle = "not running from an installed bundle";

// A newer release that the feed offered.
struct UpdateRelease {
  std::string version;  // strict semantic version
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::string url;        // https only
  std::string signature;  // base64 of the Minisign signature file of the archive
  bool operator==(const UpdateRelease&) const = default;
};

struct UpdateLimits {
  std::chrono::milliseconds connect_timeout{std::chrono::seconds(15)};
  std::chrono::milliseconds check_timeout{std::chrono::seconds(30)};  // the whole feed answer
  std::size_t max_feed_bytes = std::size_t{1} << 20;
  std::size_t max_feed_depth = 128;
  int max_redirects = 5;
  std::uint64_t max_archive_bytes = std::uint64_t{512} << 20;
  std::chrono::milliseconds download_timeout{std::chrono::seconds(1800)};
  // A download slower than this many bytes per second for the whole window is abandoned.
  std::uint32_t min_download_rate = 1024;
  std::chrono::seconds slow_download_window{60};
  std::size_t max_archive_entries = 20000;
  // Folders below the bundle folder; the bundle itself needs two.
  std::size_t max_entry_depth = 64;
  std::uint64_t max_unpacked_bytes = std::uint64_t{2} << 30;
};

struct SelfUpdateOptions {
  std::string pubkey;  // base64 of the Minisign public key file
  std::string current_version;
  std::string target = kUpdateTarget;
  std::string arch = kUpdateArch;
  // Certificates trusted in place of the system's store (tests); absent: the system's store.
  std::optional<std::string> trusted_ca_pem;
  UpdateLimits limits;
  // The bundle folder D: the running executable's folder, captured at start.
  std::filesystem::path bundle_dir;
  // The process's original arguments, the program name first; a restart passes them on unchanged.
  std::vector<std::string> arguments;
  // Where a downloaded archive's file is made (`UpdateArchive`): a folder of the user's on disk, since an
  // archive may be as large as `max_archive_bytes`. Empty: the system's folder for temporary files.
  std::filesystem::path download_dir;
  // Tests only: called with the name of each install step just before it runs.
  std::function<void(std::string_view step)> install_step_hook;
};

// The steps of an install, in order, as the step hook names them.
inline constexpr std::string_view kInstallSteps[] = {
    "check-bundle", "remove-stale", "create-staging", "extract", "check-manifest",
    "flush",        "exchange",     "flush-parent",   "keep-previous",
};

// Called for every piece of the archive as it arrives (its size, and the total when the server said) and
// once at the end.
using DownloadChunkCallback = std::function<void(std::size_t chunk, std::optional<std::uint64_t> total)>;
using DownloadFinishedCallback = std::function<void()>;

class Updater {
 public:
  virtual ~Updater() = default;
  // Asks the feed. No value: no newer release. An error is the component's message.
  virtual Result<std::optional<UpdateRelease>> check() = 0;
  // The whole archive, written to its file as it arrives, once its signature verified. A failed download
  // leaves nothing behind.
  virtual Result<UpdateArchive> download(const UpdateRelease& release, const DownloadChunkCallback& on_chunk,
                                         const DownloadFinishedCallback& on_finished) = 0;
  // Replaces the installed bundle by the archive's contents, completely or not at all. The running
  // process goes on with its old code until it is restarted.
  virtual Status install(const UpdateRelease& release, const UpdateArchive& archive) = 0;
};

class UpdaterBuilder {
 public:
  virtual ~UpdaterBuilder() = default;
  virtual Status set_endpoints(std::vector<std::string> endpoints) = 0;
  // Reads the public key; fails with "invalid updater public key: ..." when it is unusable.
  virtual Result<std::unique_ptr<Updater>> build() = 0;
};

class SelfUpdate {
 public:
  virtual ~SelfUpdate() = default;
  virtual Result<std::unique_ptr<UpdaterBuilder>> updater_builder() = 0;
  // The last step of a restart, once the shell's exit path has run: every descriptor above 2 is marked
  // close-on-exec and the bundle's `kestro` is executed with the original arguments. When that fails
  // after an install of this process, the previous bundle is swapped back and executed instead; when
  // that fails too, a line goes to standard error and the process exits with status 1. Returns at once,
  // doing nothing, when this process never used the updater component: the caller executes as usual.
  // (A fake only records the call.)
  virtual void exec_installed_bundle() = 0;
};

// The facility over the backend module "libkestro_updater.so", which is loaded on first use.
std::shared_ptr<SelfUpdate> linux_self_update(SelfUpdateOptions options);

}  // namespace kestro::platform
