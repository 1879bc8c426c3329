#include "model_download/download_environment.hpp"

#include "model_download/store.hpp"
#include "settings/state.hpp"

namespace kestro::model_download {

DownloadEnvironment process_download_environment(app::TaskRuntime& runtime) {
  return DownloadEnvironment{built_in_download_config(), process_download_state(), models_root(), runtime};
}

app::TaskRuntime& standalone_download_runtime() {
  static app::TaskRuntime runtime(1, 2);
  return runtime;
}

DownloadResult<void> write_install_record(const std::filesystem::path& dir, const Result<std::string>& encoded) {
  if (!encoded) return std::unexpected(DownloadError::io(encoded.error()));
  // The store trusts file sizes at resolution; a record must never be visible before its bytes are.
  auto written = settings::atomic_write(dir / kSentinelFileName, *encoded);
  if (!written) return std::unexpected(DownloadError::io(written.error()));
  return {};
}

}  // namespace kestro::model_download
