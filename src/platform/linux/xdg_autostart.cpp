#include "platform/linux/xdg_autostart.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <unicode/utf8.h>

namespace kestro::platform {
namespace {

std::string errno_text() { return std::strerror(errno); }

bool is_utf8(std::string_view text) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  for (int32_t i = 0; i < length;) {
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    if (c < 0) return false;
  }
  return true;
}

Status write_whole_file(const std::filesystem::path& path, std::string_view bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return fail(errno_text());
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      std::string error = errno_text();
      ::close(fd);
      return fail(std::move(error));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  if (::close(fd) != 0) return fail(errno_text());
  return {};
}

}  // namespace

Result<std::filesystem::path> default_autostart_dir(const app::EnvLookup& env) {
  // The configuration folder's own rule, one level up: the autostart folder sits beside it.
  auto config = app::default_config_dir(env);
  if (!config) return fail(config.error());
  return config->parent_path() / "autostart";
}

Result<std::filesystem::path> current_executable() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return fail("resolve executable", ec.message());
  // The system names a program whose file was removed by its path with this added: it was started there.
  constexpr std::string_view kRemoved = " (deleted)";
  if (const std::string text = path.string(); text.ends_with(kRemoved)) path = text.substr(0, text.size() - kRemoved.size());
  return path;
}

Result<std::string> quote_exec_argument(std::string_view argument) {
  if (!is_utf8(argument)) return fail("executable path is not valid UTF-8");
  std::string quoted = "\"";
  for (char c : argument) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted.push_back('\\');
    if (c == '%') quoted.push_back('%');
    quoted.push_back(c);
  }
  quoted.push_back('"');

  // The string escapes are undone before the quoting when the entry is read, so they go on last.
  std::string value;
  for (char c : quoted) {
    switch (c) {
      case '\\': value += "\\\\"; break;
      case '\n': value += "\\n"; break;
      case '\t': value += "\\t"; break;
      case '\r': value += "\\r"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
          return fail("executable path holds a control character");
        }
        value.push_back(c);
    }
  }
  return value;
}

Result<std::string> autostart_entry_text(const std::filesystem::path& executable) {
  auto exec = quote_exec_argument(executable.native());
  if (!exec) return fail(exec.error());
  return std::string(kDesktopEntryHead) +
         "Exec=" + *exec + " " + kLoginItemArgument + "\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

XdgAutostart::XdgAutostart(std::filesystem::path autostart_dir, std::filesystem::path executable)
    : dir_(std::move(autostart_dir)), executable_(std::move(executable)) {}

Result<bool> XdgAutostart::is_enabled() {
  struct stat info {};
  if (::lstat(entry_path().c_str(), &info) == 0) return true;
  if (errno == ENOENT || errno == ENOTDIR) return false;
  return fail(errno_text());
}

Status install_desktop_entry(const std::filesystem::path& dir, std::string_view name, std::string_view text) {
  const std::filesystem::path temporary = dir / ("." + std::string(name) + ".tmp");
  (void)::unlink(temporary.c_str());
  if (auto written = write_whole_file(temporary, text); !written) {
    (void)::unlink(temporary.c_str());
    return written;
  }
  if (::rename(temporary.c_str(), (dir / name).c_str()) != 0) {
    std::string error = errno_text();
    (void)::unlink(temporary.c_str());
    return fail(std::move(error));
  }
  return {};
}

Status XdgAutostart::enable() {
  auto text = autostart_entry_text(executable_);
  if (!text) return fail(text.error());
  if (auto created = app::create_dir_all(dir_); !created) return fail("create autostart dir", created.error());
  return install_desktop_entry(dir_, kAutostartEntryName, *text);
}

Status XdgAutostart::disable() {
  if (::unlink(entry_path().c_str()) != 0 && errno != ENOENT) return fail(errno_text());
  return {};
}

Result<std::shared_ptr<Autostart>> user_xdg_autostart(const app::EnvLookup& env) {
  auto dir = default_autostart_dir(env);
  if (!dir) return fail(dir.error());
  auto executable = current_executable();
  if (!executable) return fail(executable.error());
  return std::make_shared<XdgAutostart>(std::move(*dir), std::move(*executable));
}

}  // namespace kestro::platform
