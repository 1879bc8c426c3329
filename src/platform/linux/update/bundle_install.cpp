#include "platform/linux/update/bundle_install.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/unique_fd.hpp"

namespace kestro::platform::update {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kStagingPrefix = ".kestro-update-";
constexpr std::string_view kPreviousPrefix = ".kestro-previous-";
constexpr std::size_t kMaxManifestBytes = 64 * 1024;

using Fd = app::UniqueFd;

std::string errno_text(int error) {
  char buffer[256];
  return ::strerror_r(error, buffer, sizeof buffer);
}

std::unexpected<std::string> os_failure(std::string_view step, int error = errno) {
  return fail(step, errno_text(error));
}

std::string in_quotes(std::string_view name) { return "\"" + std::string(name) + "\""; }

// The swap an install of this process made, for the restart's way back.
struct CompletedSwap {
  fs::path parent;
  std::string bundle_name;
  std::string previous_name;
};
std::mutex completed_swap_mutex;
std::optional<CompletedSwap> completed_swap;

void run_step(const SelfUpdateOptions& options, std::string_view step) {
  if (options.install_step_hook) options.install_step_hook(step);
}

// ---------------------------------------------------------------------------------------------------
// Unpacking

using Components = std::vector<std::string>;

struct Unpacked {
  std::vector<Components> files;
  std::vector<Components> folders;  // in creation order
};

// An entry's name as messages show it: a hostile archive's names can be kilobytes long, so a long one
// keeps only its start and its end (cut between characters, never inside one).
std::string shown_name(std::string_view name) {
  constexpr std::size_t kShownBytes = 64;
  constexpr std::size_t kKeptAtEachEnd = 30;
  if (name.size() <= kShownBytes) return in_quotes(name);
  auto continues = [&](std::size_t at) { return (static_cast<unsigned char>(name[at]) & 0xC0) == 0x80; };
  std::size_t head = kKeptAtEachEnd;
  while (head > 0 && continues(head)) --head;
  std::size_t tail = name.size() - kKeptAtEachEnd;
  while (tail < name.size() && continues(tail)) ++tail;
  return in_quotes(std::string(name.substr(0, head)) + "\u2026" + std::string(name.substr(tail)));
}

std::unexpected<std::string> refuse_entry(std::string_view name, std::string_view why) {
  return fail("the archive entry " + shown_name(name) + " " + std::string(why));
}

Result<Components> safe_components(std::string_view name, bool folder) {
  auto unsafe = [&] { return refuse_entry(name, "has an unsafe name"); };
  std::string_view rest = name;
  if (folder && rest.size() > 1 && rest.back() == '/') rest.remove_suffix(1);
  if (rest.empty() || rest.front() == '/') return unsafe();
  Components components;
  std::size_t start = 0;
  for (;;) {
    const auto slash = rest.find('/', start);
    const auto part = rest.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (part.empty() || part == "." || part == ".." || part.find('\0') != std::string_view::npos) return unsafe();
    components.emplace_back(part);
    if (slash == std::string_view::npos) return components;
    start = slash + 1;
  }
}

// What the system and the bundle allow of a name: each part at most NAME_MAX bytes, the whole path
// below the longest folder it will live in (staging, bundle, kept previous bundle) within PATH_MAX, and
// no deeper than the limit. Checked at the entry, so that a hostile archive is refused before its
// folders are made.
struct NameRoom {
  std::size_t path_bytes;  // for the entry's name, after the folder and its "/"
  std::size_t depth;
};

Status check_room(std::string_view name, const Components& components, const NameRoom& room) {
  if (name.size() > room.path_bytes) {
    return refuse_entry(name, "makes a path longer than the system allows");
  }
  if (components.size() > room.depth) {
    return refuse_entry(name, "is nested deeper than " + std::to_string(room.depth) + " folders");
  }
  for (const auto& part : components) {
    if (part.size() > NAME_MAX) {
      return refuse_entry(name, "has a folder or file name longer than " + std::to_string(NAME_MAX) + " bytes");
    }
  }
  return {};
}

// The folders above the entry being handled, open from the staging folder down without following any
// link. An archive lists a folder's contents together, so the next entry mostly shares its folders with
// the last one: only the folders that differ are opened, and an entry never walks its whole path again.
class OpenFolders {
 public:
  explicit OpenFolders(int root) : root_(root) {}

  // The folder that holds the last of `components`, or the errno of the folder that could not be opened.
  std::expected<int, int> holding(const Components& components) {
    const std::size_t wanted = components.size() - 1;
    std::size_t kept = 0;
    while (kept < open_.size() && kept < wanted && open_[kept].name == components[kept]) ++kept;
    open_.erase(open_.begin() + static_cast<std::ptrdiff_t>(kept), open_.end());
    for (std::size_t i = kept; i < wanted; ++i) {
      Fd next(::openat(innermost(), components[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!next) return std::unexpected(errno);
      open_.push_back({components[i], std::move(next)});
    }
    return innermost();
  }

 private:
  struct Folder {
    std::string name;
    Fd fd;
  };

  int innermost() const { return open_.empty() ? root_ : open_.back().fd.get(); }

  int root_;
  std::vector<Folder> open_;
};

Status write_folder(int parent, const std::string& last, std::string_view name) {
  if (::mkdirat(parent, last.c_str(), 0755) != 0) {
    if (errno == EEXIST) return fail("the archive holds " + shown_name(name) + " twice");
    return os_failure("create " + shown_name(name));
  }
  if (::fchmodat(parent, last.c_str(), 0755, 0) != 0) return os_failure("set the mode of " + shown_name(name));
  return {};
}

Status write_file(archive* reader, archive_entry* entry, int parent, const std::string& last, std::string_view name,
                  std::uint64_t& unpacked, const UpdateLimits& limits) {
  const std::uint64_t declared = archive_entry_size_is_set(entry) ? static_cast<std::uint64_t>(archive_entry_size(entry)) : 0;
  unpacked += declared;
  if (unpacked > limits.max_unpacked_bytes) {
    return fail("the archive unpacks to more than " + std::to_string(limits.max_unpacked_bytes) + " bytes");
  }
  const mode_t mode = (archive_entry_perm(entry) & 0111) ? 0755 : 0644;
  Fd file(::openat(parent, last.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!file) {
    if (errno == EEXIST) return fail("the archive holds " + shown_name(name) + " twice");
    return os_failure("create " + shown_name(name));
  }
  if (::fchmod(file.get(), mode) != 0) return os_failure("set the mode of " + shown_name(name));
  for (;;) {
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    const int status = archive_read_data_block(reader, &block, &size, &offset);
    if (status == ARCHIVE_EOF) break;
    if (status != ARCHIVE_OK) return fail("read update archive", archive_error_string(reader) ? archive_error_string(reader) : "unreadable entry");
    if (offset < 0 || static_cast<std::uint64_t>(offset) + size > declared) {
      return refuse_entry(name, "holds more than its size");
    }
    std::size_t done = 0;
    while (done < size) {
      const ssize_t n = ::pwrite(file.get(), static_cast<const char*>(block) + done, size - done,
                                 static_cast<off_t>(offset) + static_cast<off_t>(done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return os_failure("write " + shown_name(name));
      done += static_cast<std::size_t>(n);
    }
  }
  if (::ftruncate(file.get(), static_cast<off_t>(declared)) != 0) return os_failure("write " + shown_name(name));
  return {};
}

struct UnpackState {
  OpenFolders folders;
  NameRoom room;
  const UpdateLimits& limits;
  Unpacked unpacked;
  std::uint64_t unpacked_bytes = 0;
};

Status unpack_entry(archive* reader, archive_entry* entry, UnpackState& state) {
  const char* raw_name = archive_entry_pathname(entry);
  const std::string name = raw_name ? raw_name : "";
  if (archive_entry_hardlink(entry)) return refuse_entry(name, "is a link");
  const auto type = archive_entry_filetype(entry);
  if (type == AE_IFLNK) return refuse_entry(name, "is a link");
  if (type != AE_IFREG && type != AE_IFDIR) return refuse_entry(name, "is neither a file nor a folder");
  auto components = safe_components(name, type == AE_IFDIR);
  KESTRO_TRY(components);
  KESTRO_TRY(check_room(name, *components, state.room));
  auto parent = state.folders.holding(*components);
  if (!parent) {
    if (parent.error() == ENOENT) return refuse_entry(name, "comes before its folder");
    return os_failure("open folder of " + shown_name(name), parent.error());
  }
  const std::string& last = components->back();
  if (type == AE_IFDIR) {
    KESTRO_TRY(write_folder(*parent, last, name));
    state.unpacked.folders.push_back(std::move(*components));
    return {};
  }
  KESTRO_TRY(write_file(reader, entry, *parent, last, name, state.unpacked_bytes, state.limits));
  state.unpacked.files.push_back(std::move(*components));
  return {};
}

// The archive's file as the reader asks for it, a piece at a time from the start.
struct ArchiveSource {
  const UpdateArchive* archive = nullptr;
  std::uint64_t offset = 0;
  std::vector<std::uint8_t> piece = std::vector<std::uint8_t>(std::size_t{64} << 10);

  static la_ssize_t read(struct archive* reader, void* self, const void** block) {
    auto* source = static_cast<ArchiveSource*>(self);
    auto got = source->archive->read_at(source->offset, source->piece);
    if (!got) {
      archive_set_error(reader, EIO, "%s", got.error().c_str());
      return -1;
    }
    source->offset += *got;
    *block = source->piece.data();
    return static_cast<la_ssize_t>(*got);
  }
};

Result<Unpacked> unpack(const UpdateArchive& bytes, int root, const NameRoom& room, const UpdateLimits& limits) {
  std::unique_ptr<archive, decltype(&archive_read_free)> reader(archive_read_new(), archive_read_free);
  if (!reader) return fail("read update archive", "out of memory");
  archive_read_support_filter_gzip(reader.get());
  archive_read_support_format_tar(reader.get());
  ArchiveSource source{&bytes};
  if (archive_read_open(reader.get(), &source, nullptr, &ArchiveSource::read, nullptr) != ARCHIVE_OK) {
    const char* text = archive_error_string(reader.get());
    return fail("read update archive", text ? text : "unreadable archive");
  }
  UnpackState state{OpenFolders(root), room, limits, {}};
  std::size_t entries = 0;
  for (;;) {
    archive_entry* entry = nullptr;
    const int status = archive_read_next_header(reader.get(), &entry);
    if (status == ARCHIVE_EOF) return std::move(state.unpacked);
    if (status != ARCHIVE_OK) {
      const char* text = archive_error_string(reader.get());
      return fail("read update archive", text ? text : "unreadable archive");
    }
    if (++entries > limits.max_archive_entries) {
      return fail("the archive holds more than " + std::to_string(limits.max_archive_entries) + " entries");
    }
    KESTRO_TRY(unpack_entry(reader.get(), entry, state));
  }
}

// ---------------------------------------------------------------------------------------------------
// Checks

Result<std::string> read_small_file(int root, const char* name) {
  Fd file(::openat(root, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!file) return os_failure(std::string("open ") + name);
  struct stat info {};
  if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > static_cast<off_t>(kMaxManifestBytes)) {
    return fail(std::string(name) + " is not a small regular file");
  }
  std::string text(static_cast<std::size_t>(info.st_size), '\0');
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::read(file.get(), text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return os_failure(std::string("read ") + name);
    done += static_cast<std::size_t>(n);
  }
  return text;
}

Status check_manifest(int root, const SelfUpdateOptions& options, std::string_view offered_version) {
  auto text = read_small_file(root, kBundleManifestName);
  if (!text) return fail("the update archive has no readable " + std::string(kBundleManifestName));
  const auto manifest = nlohmann::json::parse(*text, nullptr, false);
  auto member = [&](const char* key) -> std::optional<std::string> {
    if (!manifest.is_object()) return std::nullopt;
    auto found = manifest.find(key);
    if (found == manifest.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
  };
  const auto version = member("version");
  const auto target = member("target");
  const auto arch = member("arch");
  if (!version || !target || !arch) {
    return fail("the update archive's " + std::string(kBundleManifestName) + " does not name its version, target and arch");
  }
  if (*version != offered_version) {
    return fail("the update archive holds version " + *version + ", not the offered version " + std::string(offered_version));
  }
  if (*target != options.target || *arch != options.arch) {
    return fail("the update archive is for " + *target + "-" + *arch + ", not for " + options.target + "-" + options.arch);
  }
  return {};
}

Status check_executable(int root) {
  const auto refuse = [] { return fail("the update archive has no executable " + std::string(kBundleExecutableName)); };
  struct stat info {};
  if (::fstatat(root, kBundleExecutableName, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode) ||
      (info.st_mode & 0111) == 0) {
    return refuse();
  }
  Fd file(::openat(root, kBundleExecutableName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  char magic[4] = {};
  if (!file || ::read(file.get(), magic, sizeof magic) != 4 || std::memcmp(magic, "\x7f" "ELF", 4) != 0) {
    return refuse();
  }
  return {};
}

std::string joined(const Components& components) {
  std::string path;
  for (const auto& part : components) path += (path.empty() ? "" : "/") + part;
  return path;
}

Status flush_tree(int root, const Unpacked& unpacked) {
  OpenFolders folders(root);
  auto flush = [&](const Components& components, int flags) -> Status {
    const auto parent = folders.holding(components);
    if (!parent) return os_failure("flush " + shown_name(joined(components)), parent.error());
    Fd fd(::openat(*parent, components.back().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | flags));
    if (!fd || ::fsync(fd.get()) != 0) return os_failure("flush " + shown_name(joined(components)));
    return {};
  };
  for (const auto& file : unpacked.files) KESTRO_TRY(flush(file, 0));
  for (auto folder = unpacked.folders.rbegin(); folder != unpacked.folders.rend(); ++folder) {
    KESTRO_TRY(flush(*folder, O_DIRECTORY));
  }
  if (::fsync(root) != 0) return os_failure("flush the staging folder");
  return {};
}

// ---------------------------------------------------------------------------------------------------
// The swap

Status remove_stale(const fs::path& parent) {
  std::error_code ec;
  for (fs::directory_iterator it(parent, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with(kStagingPrefix) && !name.starts_with(kPreviousPrefix)) continue;
    std::error_code removed;
    fs::remove_all(it->path(), removed);
    if (removed) return fail("remove stale update folder " + in_quotes(name), removed.message());
  }
  if (ec) return fail("list " + in_quotes(parent.string()), ec.message());
  return {};
}

// The name the old bundle is kept under; the version is the running one's, never text from outside.
std::string previous_name(std::string_view version) {
  const bool plain = !version.empty() && version != "." && version != ".." &&
                     version.find('/') == std::string_view::npos && version.find('\0') == std::string_view::npos;
  return std::string(kPreviousPrefix) + (plain ? std::string(version) : std::string("unknown"));
}

// The room an entry's name has below the longest folder its file will live in: the staging folder now,
// the bundle folder after the exchange, the kept previous bundle after the next install.
NameRoom name_room(const SelfUpdateOptions& options, std::string_view offered_version, const fs::path& parent,
                   const std::string& staging_name) {
  std::size_t longest = 0;
  for (const auto& folder : {options.bundle_dir.filename().string(), staging_name, previous_name(offered_version)}) {
    longest = std::max(longest, folder.size());
  }
  const std::size_t folder_bytes = parent.string().size() + 1 + longest + 1;
  const std::size_t path_bytes = PATH_MAX - 1;  // the terminating NUL counts in PATH_MAX
  return {folder_bytes < path_bytes ? path_bytes - folder_bytes : 0, options.limits.max_entry_depth};
}

struct Staging {
  fs::path path;
  Fd fd;
  ~Staging() {
    fd.reset();
    if (!path.empty()) {
      std::error_code ec;
      fs::remove_all(path, ec);
    }
  }
  // After the exchange the folder holds the old bundle, which must stay.
  void keep() { path.clear(); }
};

Status exchange(int parent, const std::string& staging_name, const std::string& bundle_name) {
  if (::renameat2(parent, staging_name.c_str(), parent, bundle_name.c_str(), RENAME_EXCHANGE) == 0) return {};
  if (errno == EINVAL || errno == ENOSYS) {
    return fail("the file system cannot exchange the bundle folders atomically");
  }
  return os_failure("exchange the bundle folders");
}

}  // namespace

Status install_bundle(const SelfUpdateOptions& options, std::string_view offered_version,
                      const UpdateArchive& archive) {
  run_step(options, "check-bundle");
  const fs::path& bundle = options.bundle_dir;
  struct stat marker {};
  if (bundle.empty() || !bundle.has_parent_path() || bundle.filename().empty() ||
      ::lstat((bundle / kBundleManifestName).c_str(), &marker) != 0 || !S_ISREG(marker.st_mode)) {
    return fail(kNotAnInstalledBundle);
  }
  const fs::path parent = bundle.parent_path();
  const std::string bundle_name = bundle.filename().string();
  Fd parent_fd(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!parent_fd) return os_failure("open " + in_quotes(parent.string()));

  run_step(options, "remove-stale");
  KESTRO_TRY(remove_stale(parent));

  run_step(options, "create-staging");
  std::string staging_template = (parent / (std::string(kStagingPrefix) + "XXXXXX")).string();
  if (!::mkdtemp(staging_template.data())) return os_failure("create the staging folder");
  Staging staging;
  staging.path = staging_template;
  staging.fd = Fd(::open(staging_template.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!staging.fd) return os_failure("open the staging folder");
  const std::string staging_name = staging.path.filename().string();

  run_step(options, "extract");
  auto unpacked = unpack(archive, staging.fd.get(), name_room(options, offered_version, parent, staging_name), options.limits);
  KESTRO_TRY(unpacked);

  run_step(options, "check-manifest");
  KESTRO_TRY(check_manifest(staging.fd.get(), options, offered_version));
  KESTRO_TRY(check_executable(staging.fd.get()));
  if (::fchmod(staging.fd.get(), 0755) != 0) return os_failure("set the mode of the staging folder");

  run_step(options, "flush");
  KESTRO_TRY(flush_tree(staging.fd.get(), *unpacked));

  run_step(options, "exchange");
  KESTRO_TRY(exchange(parent_fd.get(), staging_name, bundle_name));
  staging.keep();

  // From here on the new bundle is in place; what follows cannot undo that.
  run_step(options, "flush-parent");
  ::fsync(parent_fd.get());

  run_step(options, "keep-previous");
  std::string kept = previous_name(options.current_version);
  if (::renameat(parent_fd.get(), staging_name.c_str(), parent_fd.get(), kept.c_str()) != 0) kept = staging_name;
  ::fsync(parent_fd.get());
  std::lock_guard lock(completed_swap_mutex);
  completed_swap = CompletedSwap{parent, bundle_name, kept};
  return {};
}

namespace {

void mark_descriptors_close_on_exec() {
  if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
  std::error_code ec;
  for (fs::directory_iterator it("/proc/self/fd", ec), end; !ec && it != end; it.increment(ec)) {
    const int fd = std::atoi(it->path().filename().c_str());
    if (fd > 2) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
}

}  // namespace

std::string exec_installed_bundle(const SelfUpdateOptions& options) {
  const std::string program = (options.bundle_dir / kBundleExecutableName).string();
  std::vector<std::string> arguments = options.arguments;
  if (arguments.empty()) arguments.push_back(program);
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);

  // Only the output streams: flushing every stream would wait for one that another thread is reading.
  std::fflush(stdout);
  std::fflush(stderr);
  mark_descriptors_close_on_exec();
  ::execv(program.c_str(), argv.data());
  std::string failure = "exec " + program + ": " + errno_text(errno);

  std::optional<CompletedSwap> swap;
  {
    std::lock_guard lock(completed_swap_mutex);
    swap = completed_swap;
  }
  if (!swap || swap->parent / swap->bundle_name != options.bundle_dir) return failure;
  std::fprintf(stderr, "restart into the installed update failed (%s); going back to the previous version\n",
               failure.c_str());
  std::fflush(stderr);
  const auto undone = ::renameat2(AT_FDCWD, (swap->parent / swap->previous_name).c_str(), AT_FDCWD,
                                  (swap->parent / swap->bundle_name).c_str(), RENAME_EXCHANGE);
  if (undone != 0) return failure + "; swap back: " + errno_text(errno);
  ::execv(program.c_str(), argv.data());
  return failure + "; exec the previous version: " + errno_text(errno);
}

}  // namespace kestro::platform::update
