// libcurl as the platform's HTTP connection, in the backend module libkestro_curl.so: one multi handle per
// connection, driven by hand so that the head, each piece and the whole body have deadlines of their own.

#include "platform/http.hpp"
#include "platform/module_export.hpp"

#include <algorithm>
#include <cstring>

#include <curl/curl.h>

namespace kestro::platform {
namespace {

using Clock = std::chrono::steady_clock;

constexpr long kMaxRedirects = 5;

// Global initialisation runs once, and its result is kept, so a failure is reported on every later
// call too.
bool curl_ready() {
  static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ready;
}

// Only `text` is lower-cased, so `prefix` must already be lower case.
bool starts_with_ci(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char a = text[i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (a != prefix[i]) return false;
  }
  return true;
}

// State of one transfer, shared with curl's callbacks.
struct Transfer {
  CURL* easy = nullptr;
  HttpReceiver* receiver = nullptr;
  bool head_seen = false;
  // Whether the current header block has had a Location line; each status line resets it.
  bool location_in_block = false;
  // Counts header blocks that are redirects to follow. After a failure, a non-zero count marks the
  // error as coming from a redirect.
  int redirects = 0;
  // Set when the receiver refused a head or a piece, so the abort curl then reports is returned as
  // stopped.
  bool stopped = false;
  // Start of the whole-body deadline.
  Clock::time_point head_at{};
  // Start of the next-piece deadline, updated on every piece.
  Clock::time_point last_piece_at{};

  // The final head: provisional (1xx) heads and redirects that will be followed are skipped.
  bool deliver_head() {
    // Set before the receiver is asked, so the head is delivered at most once even when the
    // receiver refuses it.
    head_seen = true;
    head_at = last_piece_at = Clock::now();
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    if (!receiver->on_head(status)) {
      stopped = true;
      return false;
    }
    return true;
  }
};

// curl calls this once per header line, including each status line and the blank line that ends a
// block. Returning anything other than the line's size makes curl abort the transfer.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  if (starts_with_ci(line, "http/")) {
    transfer->location_in_block = false;
  } else if (starts_with_ci(line, "location:")) {
    transfer->location_in_block = true;
  } else if (line == "\r\n" || line == "\n") {
    long status = 0;
    curl_easy_getinfo(transfer->easy, CURLINFO_RESPONSE_CODE, &status);
    bool provisional = status >= 100 && status < 200;
    // A 3xx without a Location line is not followed, so it is delivered as the final head.
    bool redirect = status >= 300 && status < 400 && transfer->location_in_block;
    if (redirect) ++transfer->redirects;
    if (!provisional && !redirect && !transfer->head_seen && !transfer->deliver_head()) return 0;
  }
  return size * count;
}

// The first body bytes deliver the head if no header block was taken as final.
size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  if (!transfer->head_seen && !transfer->deliver_head()) return 0;
  transfer->last_piece_at = Clock::now();
  if (!transfer->receiver->on_piece(std::string_view(data, size * count))) {
    transfer->stopped = true;
    return 0;
  }
  return size * count;
}

// Lets a unique_ptr free the easy handle on every return path, after it has been removed from the
// multi handle.
struct EasyCleanup {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};

// Owns one multi handle for its lifetime; each get() adds one fresh easy handle and removes it
// again before returning.
class CurlConnection final : public HttpConnection {
 public:
  CurlConnection(CURLM* multi, const HttpSettings& settings)
      : multi_(multi), roots_(settings.trusted_roots_pem), connect_timeout_(settings.connect_timeout) {}
  ~CurlConnection() override { curl_multi_cleanup(multi_); }
  CurlConnection(const CurlConnection&) = delete;
  CurlConnection& operator=(const CurlConnection&) = delete;

  std::expected<void, HttpFailure> get(const HttpRequest& request, HttpReceiver& receiver) override;

 private:
  CURLM* multi_;
  // The certificate blob points into this string without copying, so the string must stay
  // unchanged while a transfer runs.
  std::string roots_;
  std::chrono::milliseconds connect_timeout_;
};

std::expected<void, HttpFailure> CurlConnection::get(const HttpRequest& request, HttpReceiver& receiver) {
  std::unique_ptr<CURL, EasyCleanup> easy(curl_easy_init());
  if (!easy) return std::unexpected(HttpFailure{HttpFailure::Kind::transport, "HTTP request set-up failed"});
  Transfer transfer{.easy = easy.get(), .receiver = &receiver};
  // curl writes its error text here while the handle is in use; the array lives until get()
  // returns.
  char error_text[CURL_ERROR_SIZE] = {};
  curl_blob roots{roots_.data(), roots_.size(), CURL_BLOB_NOCOPY};
  // A range_from of 1000 gives "1000-", which curl sends as "Range: bytes=1000-".
  std::string range = request.range_from ? std::to_string(*request.range_from) + "-" : std::string();

  CURL* e = easy.get();
  curl_easy_setopt(e, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  // Keeps curl from using signals for its timeouts; it runs on threads of a larger process.
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  // A redirect may lead to another host (a model hub sends file requests on to its content hosts), but
  // never down to plain http or to another scheme; the range, if any, goes with every request.
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect_timeout_.count()));
  // Only the configured roots: no default bundle file, no certificate folder.
  curl_easy_setopt(e, CURLOPT_CAINFO, nullptr);
  curl_easy_setopt(e, CURLOPT_CAPATH, nullptr);
  curl_easy_setopt(e, CURLOPT_CAINFO_BLOB, &roots);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  // With 2, the certificate must also name the host that was requested.
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!range.empty()) curl_easy_setopt(e, CURLOPT_RANGE, range.c_str());
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &transfer);

  if (curl_multi_add_handle(multi_, e) != CURLM_OK) {
    return std::unexpected(HttpFailure{HttpFailure::Kind::transport, "HTTP request set-up failed"});
  }
  // The head deadline counts from here.
  const auto sent_at = Clock::now();
  std::optional<CURLcode> finished;
  std::optional<HttpFailure> timed_out;
  while (!finished && !timed_out) {
    int running = 0;
    curl_multi_perform(multi_, &running);
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_, &queued)) {
      if (message->msg == CURLMSG_DONE && message->easy_handle == e) finished = message->data.result;
    }
    if (finished) break;
    auto now = Clock::now();
    Clock::time_point deadline;
    HttpFailure::Kind kind;
    // Before the head only the head deadline applies. After it, the earlier of the piece and body
    // deadlines applies, and with neither set the deadline is time_point::max(), so the body never
    // times out.
    if (!transfer.head_seen) {
      deadline = sent_at + request.head_timeout;
      kind = HttpFailure::Kind::head_timeout;
    } else {
      deadline = Clock::time_point::max();
      if (request.piece_timeout) deadline = transfer.last_piece_at + *request.piece_timeout;
      if (request.body_timeout) deadline = std::min(deadline, transfer.head_at + *request.body_timeout);
      kind = HttpFailure::Kind::body_timeout;
    }
    if (now >= deadline) {
      timed_out = HttpFailure{kind, {}};
      break;
    }
    // Adding one millisecond keeps the poll from waking just before the deadline. The clamp makes
    // the loop check again at least once a second: 2500 ms left waits 1000 ms, and 0.4 ms left
    // waits 1 ms.
    auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1;
    curl_multi_poll(multi_, nullptr, 0, static_cast<int>(std::clamp<long long>(wait, 1, 1000)), nullptr);
  }
  // The handle must leave the multi handle before the unique_ptr frees it.
  curl_multi_remove_handle(multi_, e);
  if (timed_out) return std::unexpected(*timed_out);
  // Checked before curl's code: an abort from a callback shows up as a curl write error.
  if (transfer.stopped) return std::unexpected(HttpFailure{HttpFailure::Kind::stopped, {}});
  // Redirects are allowed only to https, so a redirect to another scheme ends as an unsupported
  // protocol.
  if (*finished == CURLE_UNSUPPORTED_PROTOCOL && transfer.redirects > 0) {
    return std::unexpected(
        HttpFailure{HttpFailure::Kind::transport, "refused a redirect to an address that is not https"});
  }
  if (*finished != CURLE_OK) {
    // curl's error buffer is more specific, so it is preferred; the generic text for the code is
    // the fallback.
    std::string text = error_text[0] != '\0' ? error_text : curl_easy_strerror(*finished);
    return std::unexpected(HttpFailure{HttpFailure::Kind::transport, std::move(text)});
  }
  // A response without a body never reached the body callback.
  if (!transfer.head_seen && !transfer.deliver_head()) {
    return std::unexpected(HttpFailure{HttpFailure::Kind::stopped, {}});
  }
  return {};
}

}  // namespace
}  // namespace kestro::platform

// The module's factory (see platform/http.hpp); the caller owns the connection. Null with `error` set when
// libcurl cannot be set up.
KESTRO_MODULE_EXPORT kestro::platform::HttpConnection* kestro_curl_open_connection(
    const kestro::platform::HttpSettings* settings, std::string* error) {
  // No exception may cross the module boundary, so any throw becomes a null result with the same
  // message.
  try {
    using namespace kestro::platform;
    // The multi handle is made only after global initialisation has succeeded.
    CURLM* multi = curl_ready() ? curl_multi_init() : nullptr;
    if (multi == nullptr) {
      *error = "HTTP client initialisation failed";
      return nullptr;
    }
    return new CurlConnection(multi, *settings);
  } catch (...) {
    *error = "HTTP client initialisation failed";
    return nullptr;
  }
}
