/*
 * Runs the download of one speech model, tracked in the process registry by a token, so its state,
 * progress and errors are written only while its record is the active one. `run_registered`
 * refuses unverifiable models, registers through `begin`, clears the cancel flag and calls
 * `run_download`. `run_download` fetches the catalogue, lays the listed entry's URLs over the
 * compiled entry, checks the store, takes the folder lock, checks again, downloads each file in
 * order, and writes the install record. The public functions differ only in environment and sink.
 */
#include "model_download/speech_download.hpp"

#include <algorithm>
#include <set>

#include "model_download/download.hpp"
#include "model_download/folder_lock.hpp"
#include "model_download/remote_catalogue.hpp"
#include "model_download/status.hpp"
#include "model_download/store.hpp"

namespace kestro::model_download {
namespace fs = std::filesystem;
namespace {

std::unexpected<DownloadError> pins_mismatch(const std::string& id, const std::string& role) {
  return std::unexpected(DownloadError::manifest("manifest pins do not match compiled pins for " + id + ":" + role));
}

DownloadResult<ModelEntry> find_entry(const CatalogueRules& catalogue, const Manifest& manifest,
                                      const std::string& model_id) {
  // The fetched catalogue is searched first; a model it lacks is still found in the compiled one.
  if (const ModelEntry* listed = find_model(manifest, model_id)) return *listed;
  auto compiled = catalogue.compiled_manifest();
  if (!compiled) return std::unexpected(compiled.error());
  if (const ModelEntry* listed = find_model(*compiled, model_id)) return *listed;
  return std::unexpected(DownloadError::manifest("manifest contains no model " + model_id));
}

// A model of the compiled catalogue whose digests are not known could only fail its verification after
// the whole transfer, so it is refused before anything starts.
Status refuse_unverifiable(const CatalogueRules& catalogue, const std::string& model_id) {
  auto compiled = catalogue.compiled_manifest();
  // A compiled catalogue that fails to parse is not refused here; that failure surfaces later in
  // the run.
  if (!compiled) return {};
  const ModelEntry* listed = find_model(*compiled, model_id);
  // A model absent from the compiled catalogue passes here and is refused later by
  // `installable_speech_entry`.
  if (listed == nullptr || pins_known(*listed)) return {};
  return fail("model " + model_id + " cannot be downloaded: its file digests are not known to this build");
}

std::string refusal_text(const SpeechDownloadState& running) {
  // For example "already-in-progress:m1:downloading".
  return "already-in-progress:" + running.model_id + ":" + std::string(phase_name(running.phase));
}

}  // namespace

DownloadResult<ModelEntry> installable_speech_entry(const CatalogueRules& catalogue, const ModelEntry& listed) {
  KESTRO_TRY(catalogue.validate_speech_entry(listed));
  auto compiled = catalogue.compiled_manifest();
  if (!compiled) return std::unexpected(compiled.error());
  const ModelEntry* pinned = find_model(*compiled, listed.id);
  if (pinned == nullptr) return std::unexpected(DownloadError::manifest("manifest contains no model " + listed.id));
  // A role listed twice in the remote entry is refused as a pin mismatch.
  std::set<std::string, std::less<>> seen;
  for (const auto& file : listed.files) {
    if (!seen.insert(file.role).second) return pins_mismatch(listed.id, file.role);
  }
  // The result starts from the compiled entry, so sizes, digests and file order come from the
  // build, and only each file's URL comes from the listed entry. Roles listed remotely but not
  // compiled are ignored.
  ModelEntry entry = *pinned;
  for (auto& file : entry.files) {
    auto source = std::find_if(listed.files.begin(), listed.files.end(),
                               [&](const FileEntry& f) { return f.role == file.role; });
    // Every compiled role must appear in the listed entry, or the whole entry is refused.
    if (source == listed.files.end()) return pins_mismatch(listed.id, file.role);
    file.url = source->url;
  }
  return entry;
}

DownloadResult<void> run_download(DownloadEnvironment& env, DownloadEventSink& sink, std::uint64_t token,
                                  const std::string& model_id) {
  SpeechDownloadRegistry& registry = env.state.speech;
  // Each state goes out together with the registry and this run's token.
  auto announce = [&](std::uint8_t phase, std::optional<std::string> message = std::nullopt) {
    emit_state_for_token(sink, registry, token, model_id, phase, message);
  };
  announce(kPhaseConnecting);
  const CancelSignal cancel = cancel_signal(env.state.cancel, env.models_root, kSpeechCancelRequestFileName);
  auto client = http_client(env.config);
  if (!client) return std::unexpected(client.error());
  auto manifest = fetch_manifest_or(*client, env.config, env.catalogue.compiled_manifest);
  if (!manifest) return std::unexpected(manifest.error());
  auto listed = find_entry(env.catalogue, *manifest, model_id);
  if (!listed) return std::unexpected(listed.error());
  auto entry = installable_speech_entry(env.catalogue, *listed);
  if (!entry) return std::unexpected(entry.error());
  if (!env.models_root) return std::unexpected(DownloadError::io("models root not initialized"));
  // The id is checked before `root / model_id` uses it as a directory name.
  if (!is_valid_model_id(model_id)) return std::unexpected(DownloadError::io(kInvalidModelId));
  const fs::path& root = *env.models_root;
  if (resolved_model_in(root, model_id)) {
    announce(kPhaseDone, "Model already present");
    return {};
  }
  const fs::path dir = root / model_id;
  auto lock = lock_model_folder(dir, cancel, [&] { announce(kPhaseWaiting); });
  if (!lock) return std::unexpected(lock.error());
  // Another process may have installed the model while this one waited.
  if (resolved_model_in(root, model_id)) {
    announce(kPhaseDone, "Model already present");
    return {};
  }

  // `completed` sums the sizes of finished files so progress is cumulative. With files of 100 and
  // 50 bytes, 30 bytes into the second reports 130, against the entry's `total_size` and not the
  // sum of file sizes.
  std::uint64_t completed = 0;
  const std::uint64_t total = entry->total_size;
  const std::uint64_t file_count = entry->files.size();
  ProgressThrottle throttle;
  FileDownloadContext context{*client, env.runtime, cancel, env.config.timings};
  for (std::uint64_t index = 0; index < file_count; ++index) {
    const FileEntry& file = entry->files[index];
    auto progress_at = [&](std::uint64_t bytes) {
      return ProgressPayload{entry->id, bytes, total, file.role, index, file_count};
    };
    // "downloading" is announced again for each file, after the previous file's "verifying".
    announce(kPhaseDownloading);
    auto pin = env.catalogue.pinned_file(model_id, file.role);
    auto url = model_file_url(env.config.model_base_url, file);
    if (!url) return std::unexpected(url.error());
    auto progress = progress_rule(
        throttle, file.size, [&] { announce(kPhaseVerifying, file.role); },
        [&](std::uint64_t bytes) { emit_progress_for_token(sink, registry, token, progress_at(completed + bytes)); });
    KESTRO_TRY(download_file(context, *url, dir, file, pin, progress));
    // The catalogue size is added, not the number of bytes actually received.
    completed += file.size;
    emit_progress_for_token(sink, registry, token, progress_at(completed));
  }
  // The install record is written only after every file has downloaded.
  auto written = write_sentinel(dir, Sentinel::from_entry(*entry, now_unix_string()));
  if (!written) return std::unexpected(DownloadError::io(written.error().message));
  announce(kPhaseDone);
  return {};
}

namespace {

// Both entry points: register, lower the cancel flag, run, and report a failure.
template <class OnRefusal>
Status run_registered(DownloadEnvironment& env, DownloadEventSink& sink, const std::optional<std::string>& requested,
                      OnRefusal&& on_refusal) {
  // With no requested id the default speech model is used.
  const std::string model_id = requested.value_or(kDefaultSpeechModelId);
  // The digest check runs before `begin`, so a refused model never creates a registry record.
  KESTRO_TRY(refuse_unverifiable(env.catalogue, model_id));
  auto token = env.state.speech.begin(model_id);
  if (!token) {
    on_refusal(token.error());
    return fail(refusal_text(token.error()));
  }
  // The cancel flag is cleared only after registration succeeds, so a refused second request
  // cannot clear a cancel meant for the running download.
  env.state.cancel.store(false);
  auto done = run_download(env, sink, *token, model_id);
  if (done) return {};
  // The error is written under this run's token, which moves the record to a terminal phase and
  // frees the registry for the next `begin`.
  emit_error_for_token(sink, env.state.speech, *token, model_id, done.error());
  return fail(done.error().display());
}

}  // namespace

Status download_model_with(DownloadEnvironment& env, DownloadEventSink& sink,
                           const std::optional<std::string>& model_id) {
  return run_registered(env, sink, model_id, [&](const SpeechDownloadState& running) {
    // The app sink receives the blocking record as a snapshot.
    emit_speech_snapshot(sink, running);
  });
}

Result<std::vector<Json>> download_model_headless_with(DownloadEnvironment& env,
                                                       const std::optional<std::string>& model_id) {
  HeadlessDownloadSink sink;
  // Headless runs ignore the blocking record; the refusal text alone comes back as the failure.
  KESTRO_TRY(run_registered(env, sink, model_id, [](const SpeechDownloadState&) {}));
  return sink.take();
}

Status download_model(app::AppHandle& app, const std::optional<std::string>& model_id) {
  auto env = download_environment(app);
  AppEventSink sink(app);
  return download_model_with(env, sink, model_id);
}

Result<std::vector<Json>> download_model_headless(const DownloadSources& sources,
                                                  const std::optional<std::string>& model_id) {
  auto env = download_environment(sources, standalone_download_runtime());
  return download_model_headless_with(env, model_id);
}

}  // namespace kestro::model_download
