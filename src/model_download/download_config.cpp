/*
 * Builds the program's download settings once, on first call, from build-time URL macros and a
 * web-roots text embedded at compile time.
 */
#include "model_download/download_config.hpp"

namespace kestro::model_download {
namespace {

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Woverlength-strings"
constexpr const char kTrustedRoots[] =
#include "kestro/trusted_roots.inc"
    ;
#pragma GCC diagnostic pop

}  // namespace

const DownloadConfig& built_in_download_config() {
  static const DownloadConfig config = [] {
    DownloadConfig built_in;
    built_in.model_base_url = KESTRO_MODEL_BASE_URL;
    built_in.catalogue_url = KESTRO_CATALOGUE_URL;
    // Subtracting one drops the literal's terminating null, so the PEM string holds only the
    // included text.
    built_in.trusted_roots_pem = std::string(kTrustedRoots, sizeof(kTrustedRoots) - 1);
    return built_in;
  }();
  return config;
}

}  // namespace kestro::model_download
