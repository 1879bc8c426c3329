#pragma once
// The descriptors of the owner channel: an owning file descriptor and the Unix stream socket calls the
// lock, the server and the client share. Every descriptor is opened close-on-exec, so that no child
// process (the folder opener, for example) inherits the owner lock or a connection, and no write raises
// SIGPIPE.

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include <sys/types.h>

#include "app/result.hpp"

namespace kestro::settings_sync {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  void reset();

 private:
  int fd_ = -1;
};

std::string errno_text(int error);

enum class ConnectFailure { NoListener, Other };
struct ConnectError {
  ConnectFailure kind;
  std::string text;
};
// A blocking stream connection to the socket at `path`. A missing socket file, a refused connection and
// a reset connection are `NoListener`.
std::expected<UniqueFd, ConnectError> connect_unix(const std::filesystem::path& path);

// A listening, non-blocking socket bound at `path`, its file set to mode 0600 before it listens, so that
// the socket never accepts at a wider mode. The texts are the bind/protect/configure failures.
Result<UniqueFd> listen_unix(const std::filesystem::path& path);

// The same for a name in the system's abstract socket namespace, which no file stands for: nothing in the
// file system can take it away from its listener. The connection is made without waiting (a listener
// whose backlog is full is `NoListener` too) and then blocks as usual.
std::expected<UniqueFd, ConnectError> connect_abstract(const std::string& name);
Result<UniqueFd> listen_abstract(const std::string& name);

// Whether `fd` (handed over by the program this one replaced) listens at `path`, or on the abstract `name`.
bool listens_at(int fd, const std::filesystem::path& path);
bool listens_on_abstract(int fd, const std::string& name);

Status set_read_timeout(int fd, std::chrono::seconds timeout);
Status set_blocking(int fd);

// Writes all of `bytes` (never raising SIGPIPE), retrying interrupted writes.
Status send_all(int fd, std::string_view bytes);
// Reads until the peer shuts down its writing side, taking at most `limit` bytes.
Result<std::string> read_to_end(int fd, std::size_t limit);

// The same, asking `go_on` whether to wait further each time `pause` passes without data. When it says
// no, the reading side is shut down before what had arrived is taken: from then on the peer's writes
// fail, so a peer that acts only once its answer went out whole never acts unseen. `stopped` tells
// whether it ended that way.
Result<std::string> read_to_end_while(int fd, std::size_t limit, std::chrono::milliseconds pause,
                                      const std::function<bool()>& go_on, bool& stopped);

// The user id of the process at the other end of a connection.
Result<unsigned> peer_uid(int fd);
// Its process id: the process that made the connection, or for a listener the one that set it up.
Result<pid_t> peer_pid(int fd);

}  // namespace kestro::settings_sync
