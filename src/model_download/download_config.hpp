#pragma once
// Where models come from and how long a download may wait: the model server's addresses (settings of
// the build), the web roots its certificates must chain to, and the time limits. The program uses
// `built_in_download_config()`; tests build their own with loopback servers, a test CA and short limits.

#include <chrono>
#include <string>

namespace kestro::model_download {

struct DownloadTimings {
  std::chrono::milliseconds response{std::chrono::seconds(30)};  // request sent -> response head
  std::chrono::milliseconds chunk{std::chrono::seconds(90)};     // each next piece of the body
  std::chrono::milliseconds verify{std::chrono::seconds(300)};   // hashing the finished partial file
  std::chrono::milliseconds retry_base{250};                     // before the second attempt, doubled after
};

inline constexpr int kDownloadAttempts = 5;

struct DownloadConfig {
  std::string model_base_url;
  std::string catalogue_url;
  std::string trusted_roots_pem;
  std::chrono::milliseconds connect_timeout{std::chrono::seconds(30)};
  std::chrono::milliseconds catalogue_response_timeout{std::chrono::seconds(30)};
  std::chrono::milliseconds catalogue_body_timeout{std::chrono::seconds(30)};
  DownloadTimings timings;
};

// The compiled settings: the build's model base URL and catalogue URL and the embedded web roots.
const DownloadConfig& built_in_download_config();

}  // namespace kestro::model_download
