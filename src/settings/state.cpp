#include "settings/state.hpp"

#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <utility>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/durable_file.hpp"
#include "app/paths.hpp"
#include "app/regular_file.hpp"

namespace kestro::settings {
namespace {

std::string errno_text(int error) { return std::strerror(error); }

enum class ReadOutcome { Read, Absent, Unreadable };

// Reads the whole file. A missing file (or a missing folder on the way) and a directory count as absent;
// every other failure means the file exists but cannot be read: also a FIFO, a device or a file too large
// to be a settings file, none of which may stall or exhaust the process.
ReadOutcome read_whole_file(const std::filesystem::path& path, std::string& out) {
  auto bytes = app::read_regular_file(path);
  if (bytes) {
    out = std::move(*bytes);
    return ReadOutcome::Read;
  }
  const int error = bytes.error().os_error;
  return (error == ENOENT || error == ENOTDIR || error == EISDIR) ? ReadOutcome::Absent : ReadOutcome::Unreadable;
}

// A `schemaVersion` integer whose lowest 32 bits exceed the current version marks a newer file.
bool written_by_newer_version(const Json& value) {
  if (!value.is_object()) return false;
  auto found = value.find("schemaVersion");
  if (found == value.end()) return false;
  auto version = as_u64(*found);
  return version && set_aside_at_load(static_cast<std::uint32_t>(*version));
}

Settings load_record(const std::filesystem::path& path) {
  std::string bytes;
  switch (read_whole_file(path, bytes)) {
    case ReadOutcome::Absent: return Settings{};
    case ReadOutcome::Unreadable:
      // Leaving it in place would let the first save destroy the only copy of the user's settings.
      move_aside(path, ".corrupt");
      return Settings{};
    case ReadOutcome::Read: break;
  }
  auto value = parse_json(bytes);
  if (!value) {
    move_aside(path, ".corrupt");
    return Settings{};
  }
  if (written_by_newer_version(*value)) {
    move_aside(path, ".bak");
    return Settings{};
  }
  auto record = read_settings(*value);
  if (!record) {
    move_aside(path, ".corrupt");
    return Settings{};
  }
  force_invariants(*record);
  return std::move(*record);
}

Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno_text(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace

bool set_aside_at_load(std::uint32_t schema_version) { return schema_version > kCurrentSchemaVersion; }

Result<std::filesystem::path> settings_path(const app::AppHandle& app) {
  std::filesystem::path dir;
  if (auto configured = app::process_env("KESTRO_CONFIG_DIR")) {
    dir = *configured;
  } else {
    auto resolved = app.app_config_dir();
    if (!resolved) return fail("resolve app_config_dir", resolved.error());
    dir = *resolved;
  }
  if (auto created = app::create_private_dir_all(dir); !created) return fail("create config dir", created.error());
  return dir / kSettingsFileName;
}

void move_aside(const std::filesystem::path& path, std::string_view suffix) {
  std::string target = path.native();
  target.append(suffix);
  (void)::rename(path.c_str(), target.c_str());
}

namespace {

struct TemporaryName {
  std::filesystem::path dir;
  std::string prefix;  // the name without the process id
};

TemporaryName temporary_name_for(const std::filesystem::path& path) {
  std::filesystem::path dir = path.parent_path();
  if (dir.empty()) dir = ".";
  std::string name = path.filename().native();
  // A path without a final component (or one that is not text) falls back to the usual name.
  if (name.empty() || name == "." || name == "..") name = kSettingsFileName;
  return {std::move(dir), "." + name + ".tmp."};
}

std::optional<pid_t> writer_of(std::string_view name, std::string_view prefix) {
  if (!name.starts_with(prefix)) return std::nullopt;
  name.remove_prefix(prefix.size());
  pid_t pid = 0;
  const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
  if (error != std::errc() || end != name.data() + name.size() || pid <= 0) return std::nullopt;
  return pid;
}

// A save killed between creating its temporary file and the rename leaves the file behind, and nothing
// else would ever remove it. Only files of processes that no longer run are taken: a running writer may
// be about to rename its own.
void remove_abandoned_temporaries(const std::filesystem::path& path) {
  const TemporaryName temporary = temporary_name_for(path);
  std::error_code ec;
  for (std::filesystem::directory_iterator it(temporary.dir, ec), end; !ec && it != end; it.increment(ec)) {
    const auto pid = writer_of(it->path().filename().native(), temporary.prefix);
    if (!pid || *pid == ::getpid()) continue;
    if (::kill(*pid, 0) != 0 && errno == ESRCH) (void)::unlink(it->path().c_str());
  }
}

}  // namespace

std::filesystem::path temporary_path_for(const std::filesystem::path& path) {
  const TemporaryName temporary = temporary_name_for(path);
  return temporary.dir / (temporary.prefix + std::to_string(::getpid()));
}

Status atomic_write(const std::filesystem::path& path, std::string_view bytes) {
  const std::filesystem::path temporary = temporary_path_for(path);
  // A leftover of an earlier crash, or a planted link, must never be written through.
  (void)::unlink(temporary.c_str());
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return fail(errno_text(errno));

  auto abandon = [&](std::string error) -> Status {
    if (fd >= 0) ::close(fd);
    (void)::unlink(temporary.c_str());
    return fail(std::move(error));
  };
  if (auto written = write_all(fd, bytes); !written) return abandon(written.error());
  if (::fsync(fd) != 0) return abandon(errno_text(errno));
  int closed = ::close(fd);
  fd = -1;
  if (closed != 0) return abandon(errno_text(errno));
  if (::rename(temporary.c_str(), path.c_str()) != 0) return abandon(errno_text(errno));
  app::flush_directory(temporary.parent_path());
  return {};
}

Status check_settings_size(std::string_view file_form) {
  if (file_form.size() <= kMaxSettingsFileBytes) return {};
  return fail("settings would exceed the " + app::byte_size_text(kMaxSettingsFileBytes) + " limit (" +
              std::to_string(file_form.size()) + " bytes)");
}

Result<std::string> settings_file_bytes(const Settings& record) {
  auto bytes = encode_file_form(record);
  if (!bytes) return fail("encode settings", bytes.error());
  KESTRO_TRY(check_settings_size(*bytes));
  return bytes;
}

Status save_settings_file(const std::filesystem::path& path, const Settings& record) {
  auto bytes = settings_file_bytes(record);
  if (!bytes) return fail(bytes.error());
  // A folder taken away under the running owner comes back with its settings, whether the owner's watch
  // or this save gets there first; when it cannot be made, the write below names the failure.
  if (const auto dir = path.parent_path(); !dir.empty() && ::access(dir.c_str(), F_OK) != 0 && errno == ENOENT) {
    (void)app::create_private_dir_all(dir);
  }
  if (auto written = atomic_write(path, *bytes); !written) return fail("write settings", written.error());
  return {};
}

SettingsState SettingsState::load(const std::filesystem::path& path) {
  remove_abandoned_temporaries(path);
  return SettingsState(path, load_record(path));
}

SettingsState::Guard::Guard(SettingsState& owner, PoisonLock<Settings>::Guard held)
    : held_(std::move(held)), owner_(&owner), exceptions_at_entry_(std::uncaught_exceptions()) {}

SettingsState::Guard::Guard(Guard&& other) noexcept
    : held_(std::move(other.held_)), owner_(std::exchange(other.owner_, nullptr)),
      exceptions_at_entry_(other.exceptions_at_entry_) {}

SettingsState::Guard::~Guard() {
  // Published while the lock is still held, so that records come into force in the order they were stored.
  if (owner_ && std::uncaught_exceptions() <= exceptions_at_entry_) owner_->publish(*held_);
}

SettingsState::SettingsState(std::filesystem::path path, Settings current)
    : path_(std::move(path)), current_(current), published_(std::move(current)) {}

SettingsState::SettingsState(SettingsState&& other) noexcept
    : path_(std::move(other.path_)), current_(*other.current_.lock_or_die(kPoisonedMessage)) {
  published_ = *current_.lock_or_die(kPoisonedMessage);
}

SettingsState::Guard SettingsState::lock() { return Guard(*this, current_.lock_or_die(kPoisonedMessage)); }

void SettingsState::publish(const Settings& record) {
  std::lock_guard lock(published_mutex_);
  published_ = record;
}

Settings SettingsState::snapshot() {
  if (current_.is_poisoned()) {
    std::fprintf(stderr, "%s\n", kPoisonedMessage);
    std::fflush(stderr);
    std::abort();
  }
  std::lock_guard lock(published_mutex_);
  return published_;
}

Result<std::optional<Settings>> SettingsState::repair_active_model_id(const std::string& model_id) {
  auto guard = lock();
  if (guard->dictation.active_model_id == model_id) return std::optional<Settings>{};
  Settings repaired = *guard;
  repaired.dictation.active_model_id = model_id;
  KESTRO_TRY(save_settings_file(path_, repaired));
  *guard = repaired;
  return std::optional<Settings>(std::move(repaired));
}

}  // namespace kestro::settings
