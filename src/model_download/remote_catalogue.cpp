/*
 * Builds the HTTP client for one download, fetches and parses the remote catalogue, and decides
 * the address of each model file. `fetch_manifest_or` tries the configured catalogue URL and uses
 * the supplied fallback when the URL is blank, the fetch or parse fails, or the result lists no
 * Smart Turn asset, so catalogue network errors never reach the caller. `model_file_url` takes
 * absolute http(s) addresses as written and joins "/models/" paths onto an HTTPS model base URL.
 */
#include "model_download/remote_catalogue.hpp"

#include "model_download/selection.hpp"

namespace kestro::model_download {
namespace {

// `substr(0, n)` clamps to the text's length, so text shorter than the prefix simply compares
// unequal.
bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// A control byte (a NUL above all) would cut or bend the address after it has been judged.
bool has_control_byte(std::string_view text) {
  for (unsigned char c : text) {
    // Tab, CR, LF and DEL count as control bytes. Bytes from 0x80 up pass, so UTF-8 text is not
    // refused here.
    if (c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

}  // namespace

DownloadResult<HttpClient> http_client(const DownloadConfig& config) {
  auto client = HttpClient::create(config);
  // Creation failure is wrapped as a Network error with the client's own text.
  if (!client) return std::unexpected(DownloadError::network(client.error()));
  return std::move(*client);
}

DownloadResult<Manifest> fetch_manifest_from_url(HttpClient& client, const DownloadConfig& config,
                                                 std::string_view url) {
  // There is no range start and no per-piece timeout: the catalogue is always fetched whole in one
  // request.
  HttpRequest request{
      .url = std::string(url),
      .range_from = std::nullopt,
      .head_timeout = config.catalogue_response_timeout,
      .piece_timeout = std::nullopt,
      .body_timeout = config.catalogue_body_timeout,
  };
  auto body = get_whole_body(client, request, kCatalogueBodyLimit);
  if (!body) return std::unexpected(DownloadError::network(body.error()));
  auto manifest = verify_manifest(*body);
  if (!manifest) return std::unexpected(DownloadError::manifest(manifest.error()));
  return std::move(*manifest);
}

DownloadResult<Manifest> fetch_manifest_or(HttpClient& client, const DownloadConfig& config,
                                           const std::function<DownloadResult<Manifest>()>& fallback) {
  // A build without a model server has no catalogue to ask for: the compiled one is the only one.
  const std::string_view url = trim_white_space(config.catalogue_url);
  if (url.empty()) return fallback();
  auto fetched = fetch_manifest_from_url(client, config, url);
  // A fetch or parse failure is discarded here, and so is a parsed catalogue that has no Smart
  // Turn entry; both fall through to the fallback.
  if (fetched && smart_turn_entry(*fetched) != nullptr) return std::move(*fetched);
  return fallback();
}

DownloadResult<Manifest> fetch_manifest_or_compiled(HttpClient& client, const DownloadConfig& config) {
  return fetch_manifest_or(client, config, [] { return compiled_manifest(); });
}

DownloadResult<std::string> model_file_url(std::string_view model_base_url, const FileEntry& file) {
  const std::string_view url = trim_white_space(file.url);
  auto unsupported = [&] {
    return std::unexpected(
        DownloadError::manifest("model file " + file.role + " has unsupported url " + file.url));
  };
  // The check runs on the trimmed address. Control bytes at either end that count as Unicode white
  // space are cut off first, while any inside still refuse the URL.
  if (has_control_byte(url)) return unsupported();
  // An absolute address may be plain http; only the base URL below must be HTTPS.
  if (starts_with(url, "https://") || starts_with(url, "http://")) return std::string(url);
  if (!starts_with(url, "/models/")) return unsupported();
  std::string_view base = trim_white_space(model_base_url);
  if (base.empty()) return std::unexpected(DownloadError::manifest("model base URL is not configured"));
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  if (!starts_with(base, "https://")) return std::unexpected(DownloadError::manifest("model base URL must use HTTPS"));
  return std::string(base) + std::string(url);
}

}  // namespace kestro::model_download
