#include "settings/state.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/durable_file.hpp"
#include "app/paths.hpp"

namespace kestro::settings {
namespace {

std::string errno_text(int error) { return std::strerror(error); }

enum class ReadOutcome { Read, Absent, Unreadable };

// Reads the whole file. A missing file (or a missing folder on the way) and a directory count as absent;
// every other failure means the file exists but cannot be read.
ReadOutcome read_whole_file(const std::filesystem::path& path, std::string& out) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return (errno == ENOENT || errno == ENOTDIR || errno == EISDIR) ? ReadOutcome::Absent
                                                                    : ReadOutcome::Unreadable;
  }
  struct stat info {};
  if (::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
    ::close(fd);
    return ReadOutcome::Absent;
  }
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      int error = errno;
      ::close(fd);
      return error == EISDIR ? ReadOutcome::Absent : ReadOutcome::Unreadable;
    }
    out.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return ReadOutcome::Read;
}

// A `schemaVersion` integer whose lowest 32 bits exceed the current version marks a newer file.
bool written_by_newer_version(const Json& value) {
  if (!value.is_object()) return false;
  auto found = value.find("schemaVersion");
  if (found == value.end()) return false;
  auto version = as_u64(*found);
  return version && static_cast<std::uint32_t>(*version) > kCurrentSchemaVersion;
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

Result<std::filesystem::path> settings_path(const app::AppHandle& app) {
  std::filesystem::path dir;
  if (auto configured = app::process_env("KESTRO_CONFIG_DIR")) {
    dir = *configured;
  } else {
    auto resolved = app.app_config_dir();
    if (!resolved) return fail("resolve app_config_dir", resolved.error());
    dir = *resolved;
  }
  if (auto created = app::create_dir_all(dir); !created) return fail("create config dir", created.error());
  return dir / kSettingsFileName;
}

void move_aside(const std::filesystem::path& path, std::string_view suffix) {
  std::string target = path.native();
  target.append(suffix);
  (void)::rename(path.c_str(), target.c_str());
}

std::filesystem::path temporary_path_for(const std::filesystem::path& path) {
  std::filesystem::path dir = path.parent_path();
  if (dir.empty()) dir = ".";
  std::string name = path.filename().native();
  // A path without a final component (or one that is not text) falls back to the usual name.
  if (name.empty() || name == "." || name == "..") name = kSettingsFileName;
  return dir / ("." + name + ".tmp." + std::to_string(::getpid()));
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

Status save_settings_file(const std::filesystem::path& path, const Settings& record) {
  auto bytes = encode_file_form(record);
  if (!bytes) return fail("encode settings", bytes.error());
  if (auto written = atomic_write(path, *bytes); !written) return fail("write settings", written.error());
  return {};
}

SettingsState SettingsState::load(const std::filesystem::path& path) { return SettingsState(path, load_record(path)); }

SettingsState::SettingsState(std::filesystem::path path, Settings current)
    : path_(std::move(path)), current_(std::move(current)) {}

SettingsState::SettingsState(SettingsState&& other) noexcept
    : path_(std::move(other.path_)), current_(std::move(*other.current_.lock_or_die(kPoisonedMessage))) {}

SettingsState::Guard SettingsState::lock() { return current_.lock_or_die(kPoisonedMessage); }

Settings SettingsState::snapshot() { return *lock(); }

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
