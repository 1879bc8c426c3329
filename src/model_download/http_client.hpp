#pragma once
// The HTTP client of one download: GET requests over http or https (redirects to https only), server
// certificates checked against the configured web roots only, a deadline for the response head and for
// the body, and the body handed over piece by piece as it arrives (a platform HTTP connection,
// platform/http.hpp).

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/result.hpp"
#include "model_download/download_config.hpp"
#include "platform/http.hpp"

namespace kestro::model_download {

// The request and response types are the platform's (platform/http.hpp).
using HttpFailure = platform::HttpFailure;
using HttpReceiver = platform::HttpReceiver;
using HttpRequest = platform::HttpRequest;

class HttpClient {
 public:
  // Fails with the client library's own text when it cannot be set up.
  static Result<HttpClient> create(const DownloadConfig& config);
  HttpClient(HttpClient&&) noexcept;
  HttpClient& operator=(HttpClient&&) noexcept;
  ~HttpClient();

  // One GET. Not for use from two threads at once.
  std::expected<void, HttpFailure> get(const HttpRequest& request, HttpReceiver& receiver);

 private:
  struct Impl;
  explicit HttpClient(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The whole body of a 2xx response, within the request's deadlines and at most `max_bytes` long;
// anything else is a failure text.
Result<std::string> get_whole_body(HttpClient& client, const HttpRequest& request, std::size_t max_bytes);

}  // namespace kestro::model_download
