#pragma once
// One GET for the updater over https only (redirects too, at most a given number), with the system's
// certificate store or a given one, a connect time limit, a time limit for the whole answer, a cap on the
// body and, for long downloads, a lowest rate. The body is held in memory, or written to a file as it
// arrives.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/result.hpp"
#include "platform/update_component.hpp"

namespace kestro::platform::update {

struct FetchRequest {
  std::string url;
  std::string user_agent;
  const std::optional<std::string>* trusted_ca_pem = nullptr;
  std::chrono::milliseconds connect_timeout{};
  std::chrono::milliseconds total_timeout{};
  int max_redirects = 0;
  std::uint64_t max_body = 0;
  std::string body_name;  // "feed answer", "update archive": for the cap's message
  std::optional<std::uint32_t> min_rate;  // bytes per second over `slow_window`
  std::chrono::seconds slow_window{};
  const DownloadChunkCallback* on_chunk = nullptr;
  // Where a success answer's body goes instead of `FetchAnswer::body`.
  UpdateArchive* body_file = nullptr;
};

struct FetchAnswer {
  long status = 0;
  std::vector<std::uint8_t> body;  // only for 2xx answers, and only without a body file
};

// An error is the client's message ("... is larger than N bytes" for the cap), or the body file's.
Result<FetchAnswer> fetch(const FetchRequest& request);

}  // namespace kestro::platform::update
