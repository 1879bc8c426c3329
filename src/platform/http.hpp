#pragma once
// HTTP GET requests over http or https (redirects to https only, at most 5), server certificates checked
// against the given web roots only, a deadline for the response head and for the body, and the body
// handed over piece by piece as it arrives. On Linux: libcurl, in the backend module libkestro_curl.so,
// loaded when the first connection is opened.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/result.hpp"

namespace kestro::platform {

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

struct HttpSettings {
  std::string trusted_roots_pem;  // the only roots server certificates may chain to
  std::chrono::milliseconds connect_timeout{std::chrono::seconds(30)};
};

class HttpConnection {
 public:
  virtual ~HttpConnection() = default;
  // One GET. Not for use from two threads at once.
  virtual std::expected<void, HttpFailure> get(const HttpRequest& request, HttpReceiver& receiver) = 0;
};

// Fails with "HTTP client initialisation failed", or with the module loader's text.
Result<std::unique_ptr<HttpConnection>> open_http_connection(const HttpSettings& settings);

}  // namespace kestro::platform
