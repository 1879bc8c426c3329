#include "platform/linux/update/https_fetch.hpp"

#include <curl/curl.h>

#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

namespace kestro::platform::update {
namespace {

bool curl_ready() {
  static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ready;
}

struct Transfer {
  CURL* easy = nullptr;
  const FetchRequest* request = nullptr;
  FetchAnswer answer;
  bool started = false;
  bool over_cap = false;
  bool not_success = false;
  std::uint64_t received = 0;
  std::optional<std::string> write_failure;
};

bool is_success(long status) { return status >= 200 && status < 300; }

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  if (!transfer->started) {
    transfer->started = true;
    curl_easy_getinfo(transfer->easy, CURLINFO_RESPONSE_CODE, &transfer->answer.status);
    // Only a success answer's body is wanted; an error page is not read.
    if (!is_success(transfer->answer.status)) {
      transfer->not_success = true;
      return 0;
    }
    curl_off_t expected = -1;
    curl_easy_getinfo(transfer->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &expected);
    if (!transfer->request->body_file && expected > 0 &&
        static_cast<std::uint64_t>(expected) <= transfer->request->max_body) {
      transfer->answer.body.reserve(static_cast<std::size_t>(expected));
    }
  }
  if (transfer->received + length > transfer->request->max_body) {
    transfer->over_cap = true;
    return 0;
  }
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(data), length);
  if (transfer->request->body_file) {
    if (auto written = transfer->request->body_file->append(bytes); !written) {
      transfer->write_failure = written.error();
      return 0;
    }
  } else {
    transfer->answer.body.insert(transfer->answer.body.end(), bytes.begin(), bytes.end());
  }
  transfer->received += length;
  if (transfer->request->on_chunk && *transfer->request->on_chunk) {
    curl_off_t total = -1;
    curl_easy_getinfo(transfer->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &total);
    (*transfer->request->on_chunk)(length, total >= 0 ? std::optional<std::uint64_t>(total) : std::nullopt);
  }
  return length;
}

std::string too_large(const FetchRequest& request) {
  return "the " + request.body_name + " is larger than " + std::to_string(request.max_body) + " bytes";
}

}  // namespace

Result<FetchAnswer> fetch(const FetchRequest& request) {
  if (!curl_ready()) return fail("the HTTP client could not be initialised");
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy(curl_easy_init(), curl_easy_cleanup);
  if (!easy) return fail("the HTTP client could not be initialised");
  Transfer transfer;
  transfer.easy = easy.get();
  transfer.request = &request;
  char error_text[CURL_ERROR_SIZE] = {};
  CURL* e = easy.get();
  curl_easy_setopt(e, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, static_cast<long>(request.max_redirects));
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  if (request.trusted_ca_pem && *request.trusted_ca_pem) {
    curl_blob blob{const_cast<char*>((*request.trusted_ca_pem)->data()), (*request.trusted_ca_pem)->size(),
                   CURL_BLOB_COPY};
    curl_easy_setopt(e, CURLOPT_CAINFO_BLOB, &blob);
    curl_easy_setopt(e, CURLOPT_CAPATH, nullptr);
  }
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout.count()));
  curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(request.total_timeout.count()));
  if (request.min_rate) {
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(*request.min_rate));
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, static_cast<long>(request.slow_window.count()));
  }
  curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.max_body));
  curl_easy_setopt(e, CURLOPT_USERAGENT, request.user_agent.c_str());
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &transfer);

  const CURLcode code = curl_easy_perform(e);
  if (transfer.over_cap || code == CURLE_FILESIZE_EXCEEDED) return fail(too_large(request));
  if (transfer.write_failure) return fail(*transfer.write_failure);
  if (transfer.not_success) return FetchAnswer{transfer.answer.status, {}};
  if (code != CURLE_OK) return fail(error_text[0] ? std::string(error_text) : std::string(curl_easy_strerror(code)));
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &transfer.answer.status);
  if (!is_success(transfer.answer.status)) transfer.answer.body.clear();
  return std::move(transfer.answer);
}

}  // namespace kestro::platform::update
