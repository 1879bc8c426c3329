#pragma once
// Everything a download flow works with besides its sink: the build's settings, this process's download
// state, the models root and the runtime whose blocking pool hashes. Tests build their own.

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "app/app_handle.hpp"
#include "app/result.hpp"
#include "app/task_runtime.hpp"
#include "model_download/download_config.hpp"
#include "model_download/errors.hpp"
#include "model_download/manifest.hpp"
#include "model_download/registry.hpp"
#include "model_download/store.hpp"

namespace kestro::model_download {

// The compiled catalogue, its pins and the checks against them. The program uses the built-in ones;
// tests stand in a catalogue of small files.
struct CatalogueRules {
  std::function<DownloadResult<Manifest>()> compiled_manifest;
  std::function<std::optional<FilePin>(std::string_view id, std::string_view role)> pinned_file;
  std::function<DownloadResult<void>(const ModelEntry&)> validate_speech_entry;
  std::function<DownloadResult<FileEntry>(const AssetEntry&)> validate_smart_turn_entry;
  SmartTurnResolver resolve_smart_turn;
};

const CatalogueRules& built_in_catalogue_rules();

struct DownloadEnvironment {
  const DownloadConfig& config;
  const CatalogueRules& catalogue;
  DownloadState& state;
  std::optional<std::filesystem::path> models_root;
  app::TaskRuntime& runtime;
};

// Where a process's downloads come from: the build's settings and the compiled catalogue, or what a
// program gives in their place (a test program runs the application against a loopback model hub).
struct DownloadSources {
  DownloadConfig config;
  CatalogueRules catalogue;
};

const DownloadSources& built_in_download_sources();

// The given sources with this process's download state and models root.
DownloadEnvironment download_environment(const DownloadSources& sources, app::TaskRuntime& runtime);

// The desktop application's: the sources registered on `app` (its options may give them), else the
// built-in ones; the handle's runtime hashes. The sources stay registered for the life of the handle.
DownloadEnvironment download_environment(app::AppHandle& app);

// A runtime for downloads that run outside an application handle (the headless host).
app::TaskRuntime& standalone_download_runtime();

}  // namespace kestro::model_download
