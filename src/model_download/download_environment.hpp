#pragma once
// Everything a download flow works with besides its sink: the build's settings, this process's download
// state, the models root and the runtime whose blocking pool hashes. Tests build their own.

#include <filesystem>
#include <optional>

#include "app/result.hpp"
#include "app/task_runtime.hpp"
#include "model_download/download_config.hpp"
#include "model_download/errors.hpp"
#include "model_download/registry.hpp"

namespace kestro::model_download {

struct DownloadEnvironment {
  const DownloadConfig& config;
  DownloadState& state;
  std::optional<std::filesystem::path> models_root;
  app::TaskRuntime& runtime;
};

// The process's own: compiled settings, process download state, the process's models root.
DownloadEnvironment process_download_environment(app::TaskRuntime& runtime);

// A runtime for downloads that run outside an application handle (the headless host).
app::TaskRuntime& standalone_download_runtime();

// Writes an install record durably in `dir` (temporary file flushed, renamed, directory flushed).
DownloadResult<void> write_install_record(const std::filesystem::path& dir, const Result<std::string>& encoded);

}  // namespace kestro::model_download
