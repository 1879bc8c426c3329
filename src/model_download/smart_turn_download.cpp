/*
 * Downloads the Smart Turn model file into its store directory and reports states and progress
 * through an event sink. `run_smart_turn_download` goes through the catalogue, the entry check,
 * the pin, a store check, the folder lock, a second store check, the transfer and the install
 * record, returning early with a DownloadError at any failing step. `run_flagged` wraps it with
 * the process's `smart_turn_downloading` flag and the last-failure slot. The four public entry
 * points differ only in which environment and sink they build.
 */
#include "model_download/smart_turn_download.hpp"

#include "model_download/download.hpp"
#include "model_download/folder_lock.hpp"
#include "model_download/remote_catalogue.hpp"
#include "model_download/store.hpp"

namespace kestro::model_download {
namespace fs = std::filesystem;

DownloadResult<void> run_smart_turn_download(DownloadEnvironment& env, DownloadEventSink& sink) {
  // "connecting" is sent before anything can fail, so each run that gets past the flag emits at
  // least one state.
  emit_smart_turn_state(sink, "connecting", std::nullopt);
  const CancelSignal cancel =
      cancel_signal(env.state.smart_turn_cancel, env.models_root, kSmartTurnCancelRequestFileName);
  auto client = http_client(env.config);
  if (!client) return std::unexpected(client.error());
  auto manifest = fetch_manifest_or(*client, env.config, env.catalogue.compiled_manifest);
  if (!manifest) return std::unexpected(manifest.error());
  const AssetEntry* listed = smart_turn_entry(*manifest);
  if (listed == nullptr) return std::unexpected(DownloadError::manifest("smart turn asset missing from catalog"));
  // The entry is copied out of the catalogue, and later steps use the copy.
  const AssetEntry asset = *listed;
  auto checked = env.catalogue.validate_smart_turn_entry(asset);
  if (!checked) return std::unexpected(checked.error());
  const FileEntry file = *checked;
  auto pin = env.catalogue.pinned_file(kSmartTurnId, kSmartTurnRole);
  if (!pin) return std::unexpected(DownloadError::manifest("missing compiled smart turn pin"));
  if (!env.models_root) return std::unexpected(DownloadError::io("models root not initialized"));
  const fs::path& root = *env.models_root;
  // The store is checked before locking, so an already installed model never takes the folder
  // lock.
  if (env.catalogue.resolve_smart_turn(root)) {
    emit_smart_turn_state(sink, "done", "Smart Turn model already present");
    return {};
  }
  const fs::path dir = smart_turn_dir(root);
  // The callback passed to the lock announces "waiting".
  auto lock = lock_model_folder(dir, cancel, [&] { emit_smart_turn_state(sink, "waiting", std::nullopt); });
  if (!lock) return std::unexpected(lock.error());
  // Another process may have installed the model while this one waited.
  if (env.catalogue.resolve_smart_turn(root)) {
    emit_smart_turn_state(sink, "done", "Smart Turn model already present");
    return {};
  }

  ProgressThrottle throttle;
  emit_smart_turn_state(sink, "downloading", std::nullopt);
  auto url = model_file_url(env.config.model_base_url, file);
  if (!url) return std::unexpected(url.error());
  FileDownloadContext context{*client, env.runtime, cancel, env.config.timings};
  // The byte callback reports against the asset's `total_size`, not the file's size, while the
  // throttle works on the file's size.
  auto progress = progress_rule(
      throttle, file.size, [&] { emit_smart_turn_state(sink, "verifying", file.role); },
      [&](std::uint64_t bytes) { emit_smart_turn_progress(sink, bytes, asset.total_size); });
  KESTRO_TRY(download_file(context, *url, dir, file, pin, progress));
  // A final report at the full size is sent after the transfer, regardless of what the throttled
  // callbacks last sent.
  emit_smart_turn_progress(sink, asset.total_size, asset.total_size);
  // The install record is written only after the file has downloaded and passed its check, so a
  // failed transfer leaves no record.
  auto record = smart_turn_sentinel_from_entry(asset, now_unix_string());
  if (!record) return std::unexpected(DownloadError::manifest(record.error()));
  auto written = write_smart_turn_sentinel(dir, *record);
  if (!written) return std::unexpected(DownloadError::io(written.error().message));
  emit_smart_turn_state(sink, "done", std::nullopt);
  return {};
}

namespace {

// Both entry points: take the flag, run, lower the flag, and report a failure.
Status run_flagged(DownloadEnvironment& env, DownloadEventSink& sink) {
  bool expected = false;
  // Only one caller can swap false to true. A second caller gets "already-in-progress" and changes
  // nothing, leaving the running download's cancel flag and stored failure alone.
  if (!env.state.smart_turn_downloading.compare_exchange_strong(expected, true)) return fail("already-in-progress");
  // A cancel left over from an earlier run is cleared so it cannot stop this one. The previous
  // failure is also cleared at the start.
  env.state.smart_turn_cancel.store(false);
  env.state.set_smart_turn_error(std::nullopt);
  auto done = [&] {
    // The flag comes down however the body ends, before the outcome is reported.
    struct Lower {
      std::atomic<bool>& flag;
      ~Lower() { flag.store(false); }
    } lower{env.state.smart_turn_downloading};
    return run_smart_turn_download(env, sink);
  }();
  if (done) {
    env.state.set_smart_turn_error(std::nullopt);
    return {};
  }
  const DownloadError& error = done.error();
  env.state.set_smart_turn_error(smart_turn_failure(error));
  emit_smart_turn_error(sink, error);
  // This path sends the state "failed" for non-cancel errors, not the phase name "error".
  emit_smart_turn_state(sink, error.kind == DownloadErrorKind::Cancelled ? "cancelled" : "failed", error.detail());
  return fail(error.display());
}

}  // namespace

Status download_smart_turn_model_with(DownloadEnvironment& env, DownloadEventSink& sink) {
  return run_flagged(env, sink);
}

Result<std::vector<Json>> download_smart_turn_headless_with(DownloadEnvironment& env) {
  HeadlessDownloadSink sink;
  // On failure the events collected so far are dropped and only the failure is returned.
  KESTRO_TRY(run_flagged(env, sink));
  return sink.take();
}

Status download_smart_turn_model(app::AppHandle& app) {
  auto env = download_environment(app);
  AppEventSink sink(app);
  return download_smart_turn_model_with(env, sink);
}

Result<std::vector<Json>> download_smart_turn_headless(const DownloadSources& sources) {
  auto env = download_environment(sources, standalone_download_runtime());
  return download_smart_turn_headless_with(env);
}

}  // namespace kestro::model_download
