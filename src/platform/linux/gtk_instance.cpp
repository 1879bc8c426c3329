// The single-instance guard: the first desktop instance holds an exclusive lock in the runtime directory
// and listens on a socket beside it; a later start finds the lock held, hands its arguments and working
// directory over the socket, and ends once the running instance has said that it took them (one byte),
// which its main thread says as it takes the start: a running instance whose main thread hangs takes no
// start, as one that is stopped. A later start that is not answered in time shuts its reading side
// before it gives up, so that the running instance's answer then fails and the start is dropped there: a
// start reported as not taken is never taken later. Both descriptors are close-on-exec, so the guard
// never outlives a restart's exec, but for the restart after a failed web-process start, whose new start
// takes it over together with the connections of the starts not taken yet. The running instance reads
// the hand-overs on a thread of its own, never on the main thread: a peer that connects and sends
// nothing, or sends slowly, costs only its own connection. Peers never get the descriptors the rest of
// the application needs, and a run of misbehaving ones is named in one line.

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/descriptor_reserve.hpp"
#include "platform/listening_socket.hpp"
#include "platform/linux/gtk_shell.hpp"
#include "platform/poll_thread.hpp"
#include "platform/process_info.hpp"

namespace kestro::platform::gtk {
namespace {

constexpr const char* kLockName = "instance.lock";
constexpr const char* kSocketName = "instance.sock";
constexpr std::size_t kMaxMessage = 1 << 20;
constexpr int kConnectAttempts = 100;
constexpr auto kConnectPause = std::chrono::milliseconds(20);
// What the running instance answers a start it takes with; an instance that answers nothing and closes
// (as earlier versions did) took it too.
constexpr char kTaken = '\x06';
constexpr auto kTakenWait = std::chrono::seconds(5);

std::string errno_text() { return std::strerror(errno); }

Status private_directory(const std::string& dir) {
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return fail("create " + dir, errno_text());
  struct stat info {};
  if (::lstat(dir.c_str(), &info) != 0) return fail("inspect " + dir, errno_text());
  // Someone else's directory (or one that others may write) could hand us their socket.
  if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & 077) != 0) {
    return fail(dir + " is not a private directory of this user");
  }
  return {};
}

Result<sockaddr_un> socket_address(const std::string& dir) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = dir + "/" + kSocketName;
  if (path.size() >= sizeof address.sun_path) return fail("socket path too long: " + path);
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return address;
}

// Whether the running instance took the start: its answer, or its close without one. When it does not
// answer in time, the reading side is shut first, and an answer that had arrived by then still counts.
bool taken_by_primary(int fd) {
  const auto deadline = std::chrono::steady_clock::now() + kTakenWait;
  bool gave_up = false;
  char answer[64];
  for (;;) {
    if (!gave_up) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd waiting = {fd, POLLIN, 0};
      const int ready = ::poll(&waiting, 1, static_cast<int>(std::max<long long>(left.count(), 0)));
      if (ready < 0 && errno == EINTR) continue;
      if (ready == 0) {
        gave_up = true;
        if (::shutdown(fd, SHUT_RD) != 0) return false;
      }
    }
    const ssize_t n = ::recv(fd, answer, sizeof answer, gave_up ? MSG_DONTWAIT : 0);
    if (n < 0 && errno == EINTR) continue;
    if (n > 0) return std::memchr(answer, kTaken, static_cast<std::size_t>(n)) != nullptr || !gave_up;
    return n == 0 && !gave_up;
  }
}

// "Kestro runs as process 4242 (/usr/bin/kestro)", from the listener's side of the connection.
std::string running_instance(int fd) {
  ucred peer{};
  socklen_t length = sizeof peer;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.pid <= 0) return "Kestro runs";
  return "Kestro runs as " + process_info(std::to_string(peer.pid)).description();
}

Status send_all(int fd, const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail("send", errno_text());
    sent += static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace

Result<std::optional<InstanceLock>> try_become_primary(const std::string& runtime_dir) {
  KESTRO_TRY(private_directory(runtime_dir));
  const std::string lock_path = runtime_dir + "/" + kLockName;
  const int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock_fd < 0) return fail("open " + lock_path, errno_text());
  if (::flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    ::close(lock_fd);
    if (error == EWOULDBLOCK) return std::optional<InstanceLock>{};
    return fail("lock " + lock_path, std::strerror(error));
  }
  auto address = socket_address(runtime_dir);
  if (!address) {
    ::close(lock_fd);
    return fail(address.error());
  }
  // Whoever held the lock before us is gone; so is the socket it served.
  ::unlink(address->sun_path);
  const int listen_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (listen_fd < 0 || ::bind(listen_fd, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0 ||
      ::chmod(address->sun_path, 0600) != 0 || ::listen(listen_fd, 8) != 0) {
    const std::string text = errno_text();
    if (listen_fd >= 0) ::close(listen_fd);
    ::close(lock_fd);
    return fail("listen on " + std::string(address->sun_path), text);
  }
  return std::optional<InstanceLock>(InstanceLock{lock_fd, listen_fd});
}

namespace {

// Whether `fd` is open on the file `path` names (not one that replaced it since).
bool open_on(int fd, const std::string& path) {
  struct stat held {};
  struct stat named {};
  if (::fstat(fd, &held) != 0 || ::lstat(path.c_str(), &named) != 0) return false;
  return held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

}  // namespace

Result<std::optional<InstanceLock>> take_over_primary(const std::string& runtime_dir, RestartHandOver& hand_over) {
  const auto lock_fd = hand_over.take_descriptor(kCarriedInstanceLock);
  const auto listen_fd = hand_over.take_descriptor(kCarriedInstanceSocket);
  auto address = socket_address(runtime_dir);
  // The lock already held through this descriptor is taken again at once; through any other it is not.
  const bool ours = lock_fd && listen_fd && address && open_on(*lock_fd, runtime_dir + "/" + kLockName) &&
                    ::flock(*lock_fd, LOCK_EX | LOCK_NB) == 0 && listens_at(*listen_fd, *address, sizeof *address);
  if (ours) return std::optional<InstanceLock>(InstanceLock{*lock_fd, *listen_fd});
  if (lock_fd) ::close(*lock_fd);
  if (listen_fd) ::close(*listen_fd);
  return try_become_primary(runtime_dir);
}

Status forward_to_primary(const std::string& runtime_dir, const SecondInstance& start) {
  auto address = socket_address(runtime_dir);
  KESTRO_TRY(address);
  std::string message = start.working_directory;
  message.push_back('\0');
  for (const auto& argument : start.arguments) {
    message += argument;
    message.push_back('\0');
  }
  if (message.size() > kMaxMessage) return fail("forward the start: the arguments are too long");
  // The running instance may hold the lock a moment before it listens.
  for (int attempt = 0; attempt < kConnectAttempts; ++attempt) {
    // Without waiting at a backlog that a stopped instance no longer empties.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return fail("forward the start", errno_text());
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) {
      const int error = errno;
      ::close(fd);
      if (error != ENOENT && error != ECONNREFUSED && error != EAGAIN) {
        return fail("forward the start", std::strerror(error));
      }
      std::this_thread::sleep_for(kConnectPause);
      continue;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    const timeval send_limit{static_cast<time_t>(kTakenWait.count()), 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &send_limit, sizeof send_limit);
    auto sent = send_all(fd, message);
    ::shutdown(fd, SHUT_WR);
    const bool taken = sent && taken_by_primary(fd);
    const std::string runs = running_instance(fd);
    ::close(fd);
    if (!sent) return fail("forward the start", sent.error());
    if (!taken) {
      return fail(runs + ", which did not take this start within " + std::to_string(kTakenWait.count()) +
                  " s (it does not answer); quit it, then start Kestro again");
    }
    return {};
  }
  return fail("forward the start: the running instance does not answer");
}

// ---- Reading hand-overs --------------------------------------------------------------------------------

namespace {

constexpr auto kHandOverDeadline = std::chrono::seconds(5);
// Connections read at once; more wait in the listener's backlog until one of these ends.
constexpr std::size_t kMaxOpenHandOvers = 64;
constexpr auto kShortagePause = std::chrono::milliseconds(200);

using Clock = std::chrono::steady_clock;

struct PendingHandOver {
  int fd = -1;
  Clock::time_point deadline;
  std::string message;
};

}  // namespace

Result<SecondInstance> parse_forwarded_start(const std::string& message) {
  SecondInstance start;
  std::size_t begin = 0;
  bool first = true;
  for (std::size_t i = 0; i < message.size(); ++i) {
    if (message[i] != '\0') continue;
    std::string part = message.substr(begin, i - begin);
    if (first) {
      start.working_directory = std::move(part);
      first = false;
    } else {
      start.arguments.push_back(std::move(part));
    }
    begin = i + 1;
  }
  if (first) return fail("a forwarded start without a working directory");
  return start;
}

bool answer_taken(const StartConnection& connection) {
  const bool answered = ::send(connection.fd, &kTaken, 1, MSG_NOSIGNAL | MSG_DONTWAIT) == 1;
  ::close(connection.fd);
  return answered;
}

namespace {

// How one readable connection went on: still reading, complete, or failed (closed either way, with the
// reason).
enum class ReadStep { More, Complete, Failed };

ReadStep read_available(PendingHandOver& pending, std::string& failure) {
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(pending.fd, buffer, sizeof buffer);
    if (n > 0) {
      pending.message.append(buffer, static_cast<std::size_t>(n));
      if (pending.message.size() > kMaxMessage) {
        failure = "a forwarded start is too long";
        return ReadStep::Failed;
      }
      continue;
    }
    if (n == 0) return ReadStep::Complete;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return ReadStep::More;
    failure = "read a forwarded start: " + errno_text();
    return ReadStep::Failed;
  }
}

}  // namespace

struct HandOverReader::Loop {
  int listen_fd = -1;
  Deliver deliver;
  std::vector<PendingHandOver> pending;
  Clock::time_point listener_paused_until{};
  // Peers that misbehave come in runs (a client that keeps reconnecting, a flood): a run is named once,
  // by its first failure, and ends with the next start handed over whole.
  bool in_trouble = false;

  void run(const PollThread::Stop& stop);
  void accept_one();
  void finish(PendingHandOver& handover);
  void report(const std::string& text);
  int poll_timeout_ms() const;
};

void HandOverReader::Loop::report(const std::string& text) {
  if (in_trouble) return;
  in_trouble = true;
  std::fprintf(stderr, "single instance: %s\n", text.c_str());
}

void HandOverReader::Loop::accept_one() {
  // The peer waits in the backlog, and we try again shortly, while the application has too few
  // descriptors to spare or none at all.
  if (descriptors_run_short()) {
    report("accept a forwarded start: " + std::string(std::strerror(EMFILE)));
    listener_paused_until = Clock::now() + kShortagePause;
    return;
  }
  const int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (fd < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED) return;
    report("accept a forwarded start: " + errno_text());
    listener_paused_until = Clock::now() + kShortagePause;
    return;
  }
  ucred peer{};
  socklen_t length = sizeof peer;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != ::geteuid()) {
    ::close(fd);
    report("refused a start forwarded by another user");
    return;
  }
  pending.push_back({fd, Clock::now() + kHandOverDeadline, {}});
}

void HandOverReader::Loop::finish(PendingHandOver& handover) {
  auto start = parse_forwarded_start(handover.message);
  const int fd = handover.fd;
  handover.fd = -1;
  if (!start) {
    ::close(fd);
    report(start.error());
    return;
  }
  in_trouble = false;
  // Its sender learns whether it was taken once the main thread has come to it.
  deliver(StartConnection{fd, std::move(handover.message)}, std::move(*start));
}

int HandOverReader::Loop::poll_timeout_ms() const {
  std::optional<Clock::time_point> next;
  for (const auto& handover : pending) {
    if (!next || handover.deadline < *next) next = handover.deadline;
  }
  if (listener_paused_until > Clock::now() && (!next || listener_paused_until < *next)) next = listener_paused_until;
  if (!next) return -1;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(*next - Clock::now()).count();
  return static_cast<int>(std::max<long long>(left, 0));
}

void HandOverReader::Loop::run(const PollThread::Stop& stop) {
  std::vector<pollfd> waits;
  for (;;) {
    waits.clear();
    waits.push_back({stop.fd(), POLLIN, 0});
    const bool listening = pending.size() < kMaxOpenHandOvers && Clock::now() >= listener_paused_until;
    waits.push_back({listening ? listen_fd : -1, POLLIN, 0});
    for (const auto& handover : pending) waits.push_back({handover.fd, POLLIN, 0});
    if (::poll(waits.data(), waits.size(), poll_timeout_ms()) < 0 && errno != EINTR) return;
    if (waits[0].revents != 0) return;
    for (std::size_t i = 0; i < pending.size(); ++i) {
      auto& handover = pending[i];
      if (waits[i + 2].revents != 0) {
        std::string failure;
        const ReadStep step = read_available(handover, failure);
        if (step == ReadStep::Complete) finish(handover);
        if (step == ReadStep::Failed) {
          report(failure);
          ::close(handover.fd);
          handover.fd = -1;
        }
      }
      if (handover.fd >= 0 && Clock::now() >= handover.deadline) {
        report("a forwarded start did not arrive in time");
        ::close(handover.fd);
        handover.fd = -1;
      }
    }
    std::erase_if(pending, [](const PendingHandOver& handover) { return handover.fd < 0; });
    if (waits[1].revents != 0) accept_one();
  }
}

Result<std::unique_ptr<HandOverReader>> HandOverReader::start(int listen_fd, Deliver deliver,
                                                              std::vector<StartConnection> resumed) {
  auto loop = std::make_unique<Loop>();
  loop->listen_fd = listen_fd;
  loop->deliver = std::move(deliver);
  // Read on from where the image before this one stopped; a message it had read whole shows its end again.
  for (auto& connection : resumed) {
    loop->pending.push_back({connection.fd, Clock::now() + kHandOverDeadline, std::move(connection.received)});
  }
  std::unique_ptr<HandOverReader> reader(new HandOverReader(std::move(loop)));
  auto thread = PollThread::start("kestro-instance", "single-instance reader",
                                  [loop = reader->loop_.get()](const auto& stop) { loop->run(stop); });
  if (!thread) return fail("start the hand-over reader", thread.error());
  reader->thread_ = std::move(*thread);
  return reader;
}

HandOverReader::HandOverReader(std::unique_ptr<Loop> loop) : loop_(std::move(loop)) {}

std::vector<StartConnection> HandOverReader::stop() {
  thread_.reset();
  std::vector<StartConnection> open;
  for (auto& handover : loop_->pending) open.push_back({handover.fd, std::move(handover.message)});
  loop_->pending.clear();
  return open;
}

HandOverReader::~HandOverReader() {
  thread_.reset();
  for (auto& handover : loop_->pending) ::close(handover.fd);
}

}  // namespace kestro::platform::gtk
