#pragma once
// An HTTPS server on 127.0.0.1 for download tests. Each path answers from a script of replies (the n-th
// request gets the n-th reply; the last one repeats), and every request is recorded with its range.

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/test_ca.hpp"

namespace httplib {
class SSLServer;
}

namespace kestro::testing {

struct Reply {
  enum class Mode {
    status,           // `status` with `body`, ranges ignored
    ranged,           // 206 from the requested offset, 200 with the whole body without a range
  };
  Mode mode = Mode::status;
  int status = 200;
  std::string body;
  std::optional<std::size_t> drop_after;   // close the connection after this many body bytes
  std::optional<std::size_t> stall_after;  // send this many body bytes, then nothing until released
  bool stall_head = false;                 // answer nothing until released
  std::string location;                    // a Location header (redirects)
  bool resume_after_release = false;       // after a stall, the rest of the body instead of a closed connection
  // `body` sent over and over (chunked) until the client stops reading, or `endless_limit` bytes went out
  std::optional<std::size_t> endless_limit;

  static Reply ranged(std::string body);
  static Reply with_status(int status, std::string body = {});
  // 200 with `piece` repeated for as long as the client reads, up to `limit` bytes, where the body ends:
  // a client that fails to stop then fails in seconds instead of filling the disk.
  static Reply endless_body(std::string piece, std::size_t limit);
};

struct SeenRequest {
  std::string path;
  std::optional<std::string> range;
};

class HttpsTestServer {
 public:
  explicit HttpsTestServer(const TestCa& ca);
  ~HttpsTestServer();
  HttpsTestServer(const HttpsTestServer&) = delete;
  HttpsTestServer& operator=(const HttpsTestServer&) = delete;

  std::string origin() const;  // "https://127.0.0.1:<port>"
  int port() const { return port_; }
  std::string url(const std::string& path) const { return origin() + path; }

  void script(const std::string& path, std::vector<Reply> replies);
  // Called on the server's thread for every request before it is answered.
  void on_request(std::function<void(const SeenRequest&)> hook);

  std::vector<SeenRequest> requests() const;
  std::vector<SeenRequest> requests_for(const std::string& path) const;
  // Lets every stalled reply end (it then closes its connection).
  void release_stalls();

 private:
  std::shared_ptr<const Reply> next_reply(const SeenRequest& seen);
  void wait_for_release();

  std::unique_ptr<httplib::SSLServer> server_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::condition_variable released_cv_;
  bool released_ = false;
  std::map<std::string, std::vector<std::shared_ptr<const Reply>>> scripts_;
  std::vector<SeenRequest> seen_;
  std::function<void(const SeenRequest&)> hook_;
};

}  // namespace kestro::testing
