#pragma once
// The HTTP client of one download: GET requests over http or https (redirects too), server certificates
// checked against the configured web roots only, a deadline for the response head and for the body, and
// the body handed over piece by piece as it arrives.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/result.hpp"
#include "model_download/download_config.hpp"

namespace kestro::model_download {

struct HttpFailure {
  enum class Kind {
    head_timeout,  // no response head in time
    body_timeout,  // a piece (or the whole body) did not arrive in time
    transport,     // connection, TLS or protocol error; `message` is the client's text
    stopped,       // the receiver asked to stop
  };
  Kind kind;
  std::string message;
};

// Receives one response. Returning false from either call stops the transfer.
class HttpReceiver {
 public:
  virtual ~HttpReceiver() = default;
  virtual bool on_head(long status) = 0;
  virtual bool on_piece(std::string_view piece) = 0;
};

struct HttpRequest {
  std::string url;
  std::optional<std::uint64_t> range_from;                  // "Range: bytes=<n>-"
  std::chrono::milliseconds head_timeout;                   // counted from sending the request
  std::optional<std::chrono::milliseconds> piece_timeout;   // longest wait for each next piece
  std::optional<std::chrono::milliseconds> body_timeout;    // longest time for the whole body after the head
};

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
