#pragma once
// Everything a download flow works with besides its sink: the build's settings, this process's download
// state, the models root and the runtime whose blocking pool hashes. Tests build their own.

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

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

// The process's own: compiled settings, process download state, the process's models root.
DownloadEnvironment process_download_environment(app::TaskRuntime& runtime);

// Puts other settings and another catalogue in place of the compiled ones for every later download of
// this process. Only for a program that calls it before anything downloads (a test program runs the real
// application against a loopback model hub this way); nothing in the product calls it.
void replace_process_download_sources(DownloadConfig config, CatalogueRules catalogue);

// A runtime for downloads that run outside an application handle (the headless host).
app::TaskRuntime& standalone_download_runtime();

}  // namespace kestro::model_download
