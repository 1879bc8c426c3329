/*
 * Serves scripted replies over TLS from a background listen thread. Each request is recorded under
 * the mutex, matched to the next reply of its path's script, and answered through a content
 * provider that can cut, stall or endlessly repeat the body. Stalls block handler threads on a
 * condition variable until release_stalls, which the destructor also calls before stopping the
 * server.
 */
#include "support/https_server.hpp"

#include <algorithm>
#include <chrono>
#include <stdexcept>

#include <httplib.h>

namespace kestro::testing {
namespace {

constexpr std::size_t kPiece = 64 * 1024;

// Only the start of a "bytes=N-" range is read: stoull stops at the dash, so "bytes=400-" gives
// 400.
std::optional<std::size_t> range_start(const std::optional<std::string>& range) {
  if (!range || range->rfind("bytes=", 0) != 0) return std::nullopt;
  return static_cast<std::size_t>(std::stoull(range->substr(6)));
}

}  // namespace

Reply Reply::ranged(std::string body) {
  Reply reply;
  reply.mode = Mode::ranged;
  reply.body = std::move(body);
  return reply;
}

Reply Reply::with_status(int status, std::string body) {
  Reply reply;
  reply.status = status;
  reply.body = std::move(body);
  return reply;
}

Reply Reply::endless_body(std::string piece, std::size_t limit) {
  Reply reply = with_status(200, std::move(piece));
  reply.endless_limit = limit;
  return reply;
}

HttpsTestServer::HttpsTestServer(const TestCa& ca)
    : server_(std::make_unique<httplib::SSLServer>(ca.server_certificate(), ca.server_key())) {
  if (!server_->is_valid()) throw std::runtime_error("https test server: TLS set-up failed");
  server_->Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
    SeenRequest seen{request.path, std::nullopt};
    if (request.has_header("Range")) seen.range = request.get_header_value("Range");
    // The replies decide about ranges themselves; the library would otherwise slice every body.
    const_cast<httplib::Request&>(request).ranges.clear();
    // A path without a script, or with an empty one, gets 404; the request has already been
    // recorded.
    auto reply = next_reply(seen);
    if (!reply) {
      response.status = 404;
      return;
    }
    if (reply->stall_head) wait_for_release();
    // The body is served from the script's own copy: large bodies are never copied per request.
    std::size_t begin = 0;
    std::size_t length = reply->body.size();
    response.status = reply->status;
    if (reply->mode == Reply::Mode::ranged) {
      auto start = range_start(seen.range);
      // Example: a 1000-byte body asked from "bytes=400-" gives 206, Content-Range "bytes
      // 400-999/1000", begin 400 and length 600; a start past 1000 gives 416 and no body.
      if (start && *start > length) {
        response.status = 416;
        length = 0;
      } else if (start) {
        response.status = 206;
        response.set_header("Content-Range", "bytes " + std::to_string(*start) + "-" + std::to_string(length - 1) +
                                                 "/" + std::to_string(length));
        begin = *start;
        length -= *start;
      } else {
        response.status = 200;
      }
    }
    if (!reply->location.empty()) response.set_header("Location", reply->location);
    if (reply->endless_limit) {
      response.set_chunked_content_provider(
          "application/octet-stream", [reply](std::size_t offset, httplib::DataSink& sink) {
            const std::size_t limit = *reply->endless_limit;
            if (offset >= limit || reply->body.empty()) {
              sink.done();
              return true;
            }
            return sink.write(reply->body.data(), std::min(reply->body.size(), limit - offset));
          });
      return;
    }
    // drop_after and stall_after count body bytes from begin, not from the start of the whole
    // body.
    std::size_t limit = length;
    if (reply->drop_after) limit = std::min(limit, *reply->drop_after);
    const bool resumes = reply->stall_after && reply->resume_after_release;
    if (reply->stall_after && !resumes) limit = std::min(limit, *reply->stall_after);
    response.set_content_provider(
        length, "application/octet-stream",
        [this, reply, begin, limit, resumes](std::size_t offset, std::size_t, httplib::DataSink& sink) {
          // With resume, writes are cut to end exactly at stall_after, so the next call starts
          // there, blocks until release, then continues to the full length.
          if (resumes && offset >= *reply->stall_after) wait_for_release();
          if (offset >= limit) {
            if (reply->stall_after && !resumes) wait_for_release();
            return false;  // closes the connection before the declared length
          }
          std::size_t n = std::min(kPiece, limit - offset);
          if (resumes && offset < *reply->stall_after) n = std::min(n, *reply->stall_after - offset);
          return sink.write(reply->body.data() + begin + offset, n);
        });
  });
  // Binding before the listen thread starts gives the constructor its port; the loop below waits
  // up to about one second for the server to run.
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("https test server: bind failed");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  for (int i = 0; i < 500 && !server_->is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

HttpsTestServer::~HttpsTestServer() {
  // Handlers blocked in wait_for_release must return first, or stopping and joining could wait on
  // them forever.
  release_stalls();
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string HttpsTestServer::origin() const { return "https://127.0.0.1:" + std::to_string(port_); }

void HttpsTestServer::script(const std::string& path, std::vector<Reply> replies) {
  std::vector<std::shared_ptr<const Reply>> shared;
  for (auto& reply : replies) shared.push_back(std::make_shared<const Reply>(std::move(reply)));
  std::lock_guard lock(mutex_);
  scripts_[path] = std::move(shared);
}

void HttpsTestServer::on_request(std::function<void(const SeenRequest&)> hook) {
  std::lock_guard lock(mutex_);
  hook_ = std::move(hook);
}

std::shared_ptr<const Reply> HttpsTestServer::next_reply(const SeenRequest& seen) {
  std::function<void(const SeenRequest&)> hook;
  std::shared_ptr<const Reply> reply;
  {
    std::lock_guard lock(mutex_);
    std::size_t index = 0;
    // The n-th request to a path gets reply n, counting every earlier request to it, also those
    // made before a new script; past the end the last reply repeats.
    for (const auto& earlier : seen_) index += earlier.path == seen.path ? 1 : 0;
    seen_.push_back(seen);
    hook = hook_;
    auto found = scripts_.find(seen.path);
    if (found != scripts_.end() && !found->second.empty()) {
      reply = found->second[std::min(index, found->second.size() - 1)];
    }
  }
  // The hook runs outside the lock, so it may call requests or script without deadlocking.
  if (hook) hook(seen);
  return reply;
}

std::vector<SeenRequest> HttpsTestServer::requests() const {
  std::lock_guard lock(mutex_);
  return seen_;
}

std::vector<SeenRequest> HttpsTestServer::requests_for(const std::string& path) const {
  std::lock_guard lock(mutex_);
  std::vector<SeenRequest> out;
  for (const auto& seen : seen_) {
    if (seen.path == path) out.push_back(seen);
  }
  return out;
}

void HttpsTestServer::release_stalls() {
  {
    std::lock_guard lock(mutex_);
    // released_ never goes back to false, so every later stall passes at once.
    released_ = true;
  }
  released_cv_.notify_all();
}

void HttpsTestServer::wait_for_release() {
  std::unique_lock lock(mutex_);
  released_cv_.wait(lock, [this] { return released_; });
}

}  // namespace kestro::testing
