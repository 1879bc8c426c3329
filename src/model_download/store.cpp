/*
 * Keeps the on-disk side of model installs: the process-wide models root, the folder each model id
 * maps to, writing and reading install records, resolving an install and removing it. An install
 * record goes into its model's folder through a temporary file and a rename; resolution reads it
 * back and checks the listed files against it, by size for speech models and by size and SHA-256
 * against the compiled pin for Smart Turn. The root is set once per process, and every lookup,
 * removal and folder opening reads it, failing with a not-initialized error while it is unset.
 */
#include "model_download/store.hpp"

#include "app/durable_file.hpp"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

#include "app/paths.hpp"
#include "app/regular_file.hpp"
#include "app/unique_fd.hpp"
#include "app/json_record.hpp"
#include "model_download/folder_lock.hpp"
#include "platform/opener.hpp"

namespace kestro::model_download {
namespace {

namespace fs = std::filesystem;
namespace jr = json_record;

constexpr const char* kSmartTurnParentDir = "smart-turn";


// A record that is not a regular file (a FIFO, a device) or is far larger than any record fails to read
// instead of stalling or exhausting the reader.
IoResult<std::string> read_whole_file(const fs::path& path) {
  // An error carrying an OS error code keeps that code, which lets callers tell a missing record
  // (ENOENT) from other failures; every other error becomes InvalidData.
  auto bytes = app::read_regular_file(path);
  if (bytes) return std::move(*bytes);
  if (bytes.error().os_error != 0) return std::unexpected(IoError::from_errno(bytes.error().os_error));
  return std::unexpected(IoError::custom(IoError::Kind::InvalidData, bytes.error().message));
}

IoResult<void> write_whole_file(const fs::path& path, std::string_view bytes) {
  // A leftover of an earlier try is replaced, and a planted link is never written through.
  (void)::unlink(path.c_str());
  app::UniqueFd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!file) return std::unexpected(IoError::from_errno(errno));
  // write may store fewer bytes than asked, so the loop advances past what was written and retries
  // after a signal interruption; 10 bytes with a first write of 6 take a second write of 4.
  while (!bytes.empty()) {
    ssize_t count = ::write(file.get(), bytes.data(), bytes.size());
    if (count < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(IoError::from_errno(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(count));
  }
  // The store trusts sizes at resolution, so the bytes must be on disk before the name is.
  if (::fsync(file.get()) != 0) return std::unexpected(IoError::from_errno(errno));
  // release hands the descriptor over so UniqueFd does not close it a second time, and a failing
  // close is reported as a failed write.
  if (::close(file.release()) != 0) return std::unexpected(IoError::from_errno(errno));
  return {};
}


// The record goes to a temporary name first, so a reader sees the old record or the whole new one.
IoResult<void> write_record(const fs::path& dir, const Result<std::string>& encoded) {
  if (!encoded) return std::unexpected(IoError::custom(IoError::Kind::InvalidData, encoded.error()));
  // The temporary file sits in the record's own folder, so the rename stays on one file system and
  // replaces the old record in a single step.
  const fs::path temporary = dir / kSentinelTempFileName;
  auto written = write_whole_file(temporary, *encoded);
  if (!written) return written;
  if (::rename(temporary.c_str(), (dir / kSentinelFileName).c_str()) != 0) {
    return std::unexpected(IoError::from_errno(errno));
  }
  // Flushing the folder makes the rename itself durable, not only the file's bytes.
  app::flush_directory(dir);
  return {};
}

OrderedJson sentinel_file_json(const SentinelFile& file) {
  OrderedJson out = OrderedJson::object();
  out["role"] = file.role;
  out["path"] = file.path;
  out["size"] = file.size;
  out["sha256"] = file.sha256;
  return out;
}

SentinelFile sentinel_file_from(const FileEntry& file) { return {file.role, file.path, file.size, file.sha256}; }

Result<SentinelFile> read_sentinel_file(const Json& value) {
  KESTRO_TRY(jr::expect_object(value, "SentinelFile"));
  SentinelFile out;
  KESTRO_TRY(jr::required_texts(value, {{"role", &out.role}, {"path", &out.path}, {"sha256", &out.sha256}}));
  auto size = jr::required_u64(value, "size");
  if (!size) return std::unexpected(size.error());
  out.size = *size;
  return out;
}

Result<std::vector<SentinelFile>> read_sentinel_files(const Json& value) {
  return jr::list_of<SentinelFile>(value, read_sentinel_file);
}

Result<Json> parse_record_object(std::string_view text, std::string_view record) {
  auto value = jr::parse(text);
  if (!value) return value;
  KESTRO_TRY(jr::expect_object(*value, record));
  return value;
}

// A record whose path is not plain relative yields no path, so resolution of that record fails.
std::optional<fs::path> file_path_in(const fs::path& dir, const SentinelFile& file) {
  if (!is_plain_relative_path(file.path)) return std::nullopt;
  return dir / file.path;
}

// stat follows links, so a link to a regular file of the right size matches; a missing file or any
// stat failure counts as no match.
bool is_regular_file_of_size(const fs::path& path, std::uint64_t size) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return false;
  return S_ISREG(info.st_mode) && static_cast<std::uint64_t>(info.st_size) == size;
}

std::unexpected<SmartTurnResolveError> smart_turn_failure(SmartTurnResolveError::Variant variant,
                                                          std::string text = {}) {
  return std::unexpected(SmartTurnResolveError{variant, std::move(text)});
}

// Deletes `root/relative` with everything in it, never through a symbolic link: a link on the way (or at
// the end) is itself removed, so that nothing outside the models root can go. A missing part counts as
// removed. The folder goes under its download lock: never while a download fills it.
IoResult<void> remove_dir_tree_below(const fs::path& root, const fs::path& relative) {
  fs::path dir = root;
  // Every component but the last is checked with lstat. For smart-turn/<id>, root/smart-turn is
  // checked: a link there is unlinked alone and the call succeeds without visiting its target, and
  // a missing one leaves nothing to remove. A one-component path, as a model id gives, goes
  // straight to remove_model_folder.
  for (auto part = relative.begin(); part != relative.end(); ++part) {
    dir /= *part;
    if (std::next(part) == relative.end()) break;
    struct stat info {};
    if (::lstat(dir.c_str(), &info) != 0) {
      if (errno == ENOENT) return {};
      return std::unexpected(IoError::from_errno(errno));
    }
    if (S_ISLNK(info.st_mode)) {
      if (::unlink(dir.c_str()) != 0 && errno != ENOENT) return std::unexpected(IoError::from_errno(errno));
      return {};
    }
  }
  return remove_model_folder(dir);
}

std::unexpected<IoError> root_not_initialized() {
  return std::unexpected(IoError::custom(IoError::Kind::NotFound, kModelsRootNotInitialized));
}

}  // namespace

// ---- Models root ----

void ModelsRoot::set(fs::path root) {
  // Only the first call sets the root; later calls, even with another path, are ignored for the
  // rest of the process.
  std::lock_guard lock(mutex_);
  if (!root_) root_ = std::move(root);
}

std::optional<fs::path> ModelsRoot::get() const {
  std::lock_guard lock(mutex_);
  return root_;
}

ModelsRoot& process_models_root() {
  // A function-local static, created on first use and shared by every caller in the process.
  static ModelsRoot root;
  return root;
}

void init(app::AppHandle& app) {
  auto data_dir = app.app_data_dir();
  // Without an app data folder the root stays unset and every store call reports the
  // not-initialized error.
  if (data_dir) process_models_root().set(*data_dir / "models");
}

void init_headless_models_root(const fs::path& root) { process_models_root().set(root); }

std::optional<fs::path> models_root() { return process_models_root().get(); }

fs::path smart_turn_dir(const fs::path& root) { return root / kSmartTurnParentDir / kSmartTurnId; }

bool is_valid_model_id(std::string_view id) {
  // Keeps an id to exactly one path component below the root: empty, . and .., either slash, C0
  // controls and DEL are refused. Example: "a/b" and ".." fail, "parakeet-tdt-1.1b-int8" passes.
  if (id.empty() || id == "." || id == "..") return false;
  for (std::size_t i = 0; i < id.size(); ++i) {
    const auto byte = static_cast<unsigned char>(id[i]);
    if (byte == '/' || byte == '\\' || byte < 0x20 || byte == 0x7F) return false;
    // U+0080..U+009F, the second block of control characters.
    if (byte == 0xC2 && i + 1 < id.size() && static_cast<unsigned char>(id[i + 1]) <= 0x9F) return false;
  }
  return true;
}

std::optional<fs::path> model_dir(const fs::path& root, std::string_view model_id) {
  if (!is_valid_model_id(model_id)) return std::nullopt;
  return root / model_id;
}

// ---- Install records ----

Sentinel Sentinel::from_entry(const ModelEntry& entry, std::string completed_at) {
  // The revision comes from the entry's source, and the files keep the catalogue's role, path,
  // size and digest in catalogue order.
  Sentinel out{entry.id,        entry.version,     entry.source.revision, {}, std::move(completed_at),
               entry.format,    entry.model_type,  entry.features,        entry.languages};
  for (const auto& file : entry.files) out.files.push_back(sentinel_file_from(file));
  return out;
}

Result<SmartTurnSentinel> smart_turn_sentinel_from_entry(const AssetEntry& entry, std::string completed_at) {
  // Only the onnx-role file is recorded; an asset without one produces no record.
  auto onnx = std::ranges::find(entry.files, std::string_view(kSmartTurnRole), &FileEntry::role);
  if (onnx == entry.files.end()) return fail("smart turn asset has no onnx file");
  return SmartTurnSentinel{entry.kind,           entry.id, entry.version, entry.source.revision,
                           sentinel_file_from(*onnx), std::move(completed_at)};
}

std::string now_unix_string() { return unix_seconds_string(std::chrono::system_clock::now()); }

std::string unix_seconds_string(std::chrono::system_clock::time_point time) {
  // Whole seconds only: a time a fraction of a second before the epoch is still before it.
  const auto since_epoch = time.time_since_epoch();
  // A time before the epoch yields an empty string instead of a negative count. Example: 1.9
  // seconds after the epoch gives "1".
  if (since_epoch < std::chrono::system_clock::duration::zero()) return std::string();
  return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count());
}

Result<std::string> encode_sentinel(const Sentinel& record) {
  // Keys are written in this fixed order, then to_file_form turns the object into the text stored
  // on disk.
  OrderedJson out = OrderedJson::object();
  out["id"] = record.id;
  out["version"] = record.version;
  out["revision"] = record.revision;
  OrderedJson files = OrderedJson::array();
  for (const auto& file : record.files) files.push_back(sentinel_file_json(file));
  out["files"] = std::move(files);
  out["completedAt"] = record.completed_at;
  out["format"] = record.format;
  out["modelType"] = record.model_type;
  out["features"] = features_to_json(record.features);
  out["languages"] = record.languages;
  return to_file_form(out);
}

Result<std::string> encode_smart_turn_sentinel(const SmartTurnSentinel& record) {
  OrderedJson out = OrderedJson::object();
  out["kind"] = record.kind;
  out["id"] = record.id;
  out["version"] = record.version;
  out["revision"] = record.revision;
  out["file"] = sentinel_file_json(record.file);
  out["completedAt"] = record.completed_at;
  return to_file_form(out);
}

Result<Sentinel> read_sentinel(std::string_view text) {
  // The text fields, files and features are required; languages is read with optional_text_list,
  // so a record may leave it out.
  auto value = parse_record_object(text, "Sentinel");
  if (!value) return std::unexpected(value.error());
  Sentinel out;
  KESTRO_TRY(jr::required_texts(*value, {{"id", &out.id},
                                 {"version", &out.version},
                                 {"revision", &out.revision},
                                 {"completedAt", &out.completed_at},
                                 {"format", &out.format},
                                 {"modelType", &out.model_type}}));
  auto files = jr::required_as<std::vector<SentinelFile>>(*value, "files", read_sentinel_files);
  if (!files) return std::unexpected(files.error());
  out.files = std::move(*files);
  auto features = jr::required_as<Features>(*value, "features", features_from_json);
  if (!features) return std::unexpected(features.error());
  out.features = std::move(*features);
  auto languages = jr::optional_text_list(*value, "languages");
  if (!languages) return std::unexpected(languages.error());
  out.languages = std::move(*languages);
  return out;
}

Result<SmartTurnSentinel> read_smart_turn_sentinel(std::string_view text) {
  auto value = parse_record_object(text, "SmartTurnSentinel");
  if (!value) return std::unexpected(value.error());
  SmartTurnSentinel out;
  KESTRO_TRY(jr::required_texts(*value, {{"kind", &out.kind},
                                 {"id", &out.id},
                                 {"version", &out.version},
                                 {"revision", &out.revision},
                                 {"completedAt", &out.completed_at}}));
  auto file = jr::required_as<SentinelFile>(*value, "file", read_sentinel_file);
  if (!file) return std::unexpected(file.error());
  out.file = std::move(*file);
  return out;
}

IoResult<void> write_sentinel(const fs::path& dir, const Sentinel& record) {
  return write_record(dir, encode_sentinel(record));
}

IoResult<void> write_smart_turn_sentinel(const fs::path& dir, const SmartTurnSentinel& record) {
  return write_record(dir, encode_smart_turn_sentinel(record));
}

// ---- Resolution ----

std::string SmartTurnResolveError::display() const {
  // The trailing return covers a variant value outside the three named ones.
  switch (variant) {
    case Variant::NotInstalled: return "smart turn model is not installed";
    case Variant::Invalid: return "smart turn model is invalid: " + text;
    case Variant::Unavailable: return "smart turn model is unavailable: " + text;
  }
  return "smart turn model is not installed";
}

std::optional<ResolvedModel> resolved_model_in(const fs::path& root, std::string_view model_id) {
  // An invalid id resolves to nothing before any file is read.
  auto found = model_dir(root, model_id);
  if (!found) return std::nullopt;
  const fs::path& dir = *found;
  auto text = read_whole_file(dir / kSentinelFileName);
  if (!text) return std::nullopt;
  auto record = read_sentinel(*text);
  // The record's id must equal the folder's id, so a record copied into another model's folder
  // does not resolve there.
  if (!record || record->id != model_id) return std::nullopt;

  std::map<std::string, fs::path> by_role;
  std::uint64_t total = 0;
  // Files are checked only as regular files of the exact recorded size, not by digest; one bad
  // file leaves the whole model unresolved. The total sums every listed file, so files of 600, 10
  // and 1 bytes give 611.
  for (const auto& file : record->files) {
    auto path = file_path_in(dir, file);
    if (!path || !is_regular_file_of_size(*path, file.size)) return std::nullopt;
    by_role[file.role] = std::move(*path);
    total += file.size;
  }
  if (by_role.empty()) return std::nullopt;
  auto encoder = by_role.find("encoder");
  auto decoder = by_role.find("decoder");
  auto tokens = by_role.find("tokens");
  // Encoder, decoder and tokens are required; the joiner is optional and absent from the result
  // when no file has that role. A role listed twice keeps its last path.
  if (encoder == by_role.end() || decoder == by_role.end() || tokens == by_role.end()) return std::nullopt;
  auto joiner = by_role.find("joiner");

  return ResolvedModel{record->id,
                       record->format,
                       record->model_type,
                       record->features,
                       record->languages,
                       encoder->second,
                       decoder->second,
                       joiner == by_role.end() ? std::nullopt : std::optional<fs::path>(joiner->second),
                       tokens->second,
                       total};
}

std::expected<ResolvedSmartTurnModel, SmartTurnResolveError> resolved_smart_turn_model_in(const fs::path& root) {
  auto pin = pinned_file(kSmartTurnId, kSmartTurnRole);
  if (!pin) return smart_turn_failure(SmartTurnResolveError::Variant::Unavailable, "missing compiled pin");
  return resolved_smart_turn_model_in_with_pin(root, *pin);
}

std::expected<ResolvedSmartTurnModel, SmartTurnResolveError> resolved_smart_turn_model_in_with_pin(
    const fs::path& root, const FilePin& pin) {
  using Variant = SmartTurnResolveError::Variant;
  const fs::path dir = smart_turn_dir(root);
  auto text = read_whole_file(dir / kSentinelFileName);
  if (!text) {
    // Only a missing record counts as not installed; any other read error is reported as
    // unavailable.
    if (text.error().os_error == ENOENT) return smart_turn_failure(Variant::NotInstalled);
    return smart_turn_failure(Variant::Unavailable, text.error().message);
  }
  auto record = read_smart_turn_sentinel(*text);
  if (!record) return smart_turn_failure(Variant::Invalid, record.error());
  if (record->kind != kSmartTurnKind || record->id != kSmartTurnId || record->file.role != kSmartTurnRole) {
    return smart_turn_failure(Variant::Invalid, "sentinel does not describe the smart turn asset");
  }
  // The record's pins must equal the compiled pin before the file is touched, so a record naming
  // other pins is invalid even when its file is whole.
  if (record->file.size != pin.size || !sha256_equal(record->file.sha256, pin.sha256)) {
    return smart_turn_failure(Variant::Invalid, "sentinel pins do not match the compiled smart turn pins");
  }
  auto path = file_path_in(dir, record->file);
  if (!path) return smart_turn_failure(Variant::Invalid, "sentinel file path is not a plain relative path");

  struct stat info {};
  // A record whose onnx file is gone counts as not installed, the same as a missing record.
  if (::stat(path->c_str(), &info) != 0) {
    if (errno == ENOENT) return smart_turn_failure(Variant::NotInstalled);
    return smart_turn_failure(Variant::Unavailable, IoError::from_errno(errno).message);
  }
  // The size check runs before hashing, so a wrong-sized file is rejected without being read; only
  // a file of the pinned size is hashed in full.
  if (!S_ISREG(info.st_mode) || static_cast<std::uint64_t>(info.st_size) != pin.size) {
    return smart_turn_failure(Variant::Invalid, "onnx file size does not match the compiled smart turn pin");
  }
  auto digest = sha256_file(*path);
  if (!digest) return smart_turn_failure(Variant::Unavailable, digest.error().message);
  if (!sha256_equal(*digest, pin.sha256)) {
    return smart_turn_failure(Variant::Invalid, "onnx file hash does not match the compiled smart turn pin");
  }
  // The digest and size returned are the compiled pin's, which the checks above proved equal to
  // the record's and the file's.
  return ResolvedSmartTurnModel{record->kind, record->id, record->version, record->revision,
                                std::move(*path), pin.sha256, pin.size};
}

// ---- Removal and the models folder ----

namespace store {

IoResult<void> remove_model_in(const std::optional<fs::path>& root, std::string_view model_id) {
  if (!root) return root_not_initialized();
  // The id check keeps a value such as .. or one with a slash from reaching the tree removal,
  // where it would name a folder above or beside a model folder.
  if (!is_valid_model_id(model_id)) {
    return std::unexpected(IoError::custom(IoError::Kind::InvalidInput, kInvalidModelId));
  }
  return remove_dir_tree_below(*root, fs::path(model_id));
}

IoResult<void> remove_model(std::string_view model_id) { return remove_model_in(models_root(), model_id); }

IoResult<void> remove_smart_turn_model_in(const std::optional<fs::path>& root) {
  if (!root) return root_not_initialized();
  // The Smart Turn folder sits two levels deep, so its smart-turn parent is checked for a link
  // before the model folder is removed.
  return remove_dir_tree_below(*root, fs::path(kSmartTurnParentDir) / kSmartTurnId);
}

IoResult<void> remove_smart_turn_model() { return remove_smart_turn_model_in(models_root()); }

}  // namespace store

Status show_models_folder_in(const std::optional<fs::path>& root, const FolderOpener& open) {
  if (!root) return fail(kModelsRootNotInitialized);
  // The folder is created first, so it can be opened before any model has been downloaded; if
  // creation fails, nothing is opened.
  auto created = app::create_dir_all(*root);
  if (!created) return fail("failed to create models folder", created.error());
  return open(*root);
}

Status show_models_folder() {
  return show_models_folder_in(models_root(), platform::open_with_default_application);
}

}  // namespace kestro::model_download
