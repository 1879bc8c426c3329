/*
 * Wraps one platform HTTP connection in a movable client, and builds a whole-body reader on top of
 * it. `create` opens the connection with the configured roots and connect timeout, and `get` hands
 * each request straight to it. `get_whole_body` gathers the pieces into a string through a
 * receiver that stops the transfer on a non-2xx status or before the size limit is passed. It then
 * turns the platform's failure kind into a text.
 */
#include "model_download/http_client.hpp"

namespace kestro::model_download {

struct HttpClient::Impl {
  std::unique_ptr<platform::HttpConnection> connection;
};

HttpClient::HttpClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;
HttpClient::~HttpClient() = default;

Result<HttpClient> HttpClient::create(const DownloadConfig& config) {
  auto connection = platform::open_http_connection({config.trusted_roots_pem, config.connect_timeout});
  if (!connection) return fail(connection.error());
  return HttpClient(std::make_unique<Impl>(Impl{std::move(*connection)}));
}

std::expected<void, HttpFailure> HttpClient::get(const HttpRequest& request, HttpReceiver& receiver) {
  return impl_->connection->get(request, receiver);
}

namespace {

struct WholeBody final : HttpReceiver {
  explicit WholeBody(std::size_t limit) : max_bytes(limit) {}
  std::size_t max_bytes;
  long status = 0;
  bool too_long = false;
  std::string body;
  bool on_head(long code) override {
    status = code;
    // Returning false for any status outside 200–299 stops the transfer before a body is read;
    // `status` keeps the code for the failure text.
    return code >= 200 && code < 300;
  }
  bool on_piece(std::string_view piece) override {
    // Measured against the room left rather than by adding to `body.size()`, so the sum cannot
    // overflow; `body` never grows past `max_bytes`, so the difference never wraps. With
    // `max_bytes` 10 and 8 bytes held, a 3-byte piece is refused and nothing of it is kept.
    if (piece.size() > max_bytes - body.size()) {
      too_long = true;
      return false;
    }
    body.append(piece);
    return true;
  }
};

}  // namespace

Result<std::string> get_whole_body(HttpClient& client, const HttpRequest& request, std::size_t max_bytes) {
  WholeBody receiver(max_bytes);
  auto done = client.get(request, receiver);
  if (done) return std::move(receiver.body);
  switch (done.error().kind) {
    case HttpFailure::Kind::head_timeout: return fail("timed out waiting for the response");
    case HttpFailure::Kind::body_timeout: return fail("timed out reading the body");
    case HttpFailure::Kind::stopped:
      // The receiver's own flag tells which of its two refusals stopped the transfer; without
      // `too_long` set, the refused status was the cause.
      if (receiver.too_long) return fail("the body is longer than " + std::to_string(max_bytes) + " bytes");
      return fail("unexpected status " + std::to_string(receiver.status));
    case HttpFailure::Kind::transport: break;
  }
  return fail(done.error().message);
}

}  // namespace kestro::model_download
