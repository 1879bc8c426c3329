#pragma once
// The road to the model files: the HTTP client of one download, the catalogue fetched from the build's
// model server (when it names one) before each download with its silent fallback to the compiled one,
// and the address requested for a catalogue file.
// A fetched catalogue is trusted for addresses only; what is installed is judged against the pins.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "model_download/download_config.hpp"
#include "model_download/errors.hpp"
#include "model_download/http_client.hpp"
#include "model_download/manifest.hpp"

namespace kestro::model_download {

// Fails as `Network` with the client library's text.
DownloadResult<HttpClient> http_client(const DownloadConfig& config);

// A catalogue is some kilobytes; a longer body is refused before it fills memory.
inline constexpr std::size_t kCatalogueBodyLimit = 4 * 1024 * 1024;

// One fetch of a catalogue: 2xx only, within the catalogue's head, body and size limits, then parsed.
DownloadResult<Manifest> fetch_manifest_from_url(HttpClient& client, const DownloadConfig& config,
                                                 std::string_view url);

// The fetched catalogue when it parses and lists a Smart Turn asset, otherwise the compiled one; the
// only failure is a compiled catalogue that does not parse. An empty catalogue URL sends no request.
DownloadResult<Manifest> fetch_manifest_or_compiled(HttpClient& client, const DownloadConfig& config);
// The same with another stand-in than the compiled catalogue.
DownloadResult<Manifest> fetch_manifest_or(HttpClient& client, const DownloadConfig& config,
                                           const std::function<DownloadResult<Manifest>()>& fallback);

// An absolute http(s) address as given, or a "/models/" path on the model base URL.
DownloadResult<std::string> model_file_url(std::string_view model_base_url, const FileEntry& file);

}  // namespace kestro::model_download
