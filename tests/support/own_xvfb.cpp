#include "support/own_xvfb.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>

#include <X11/Xlib.h>

namespace kestro::testing {
namespace {

// Far above the numbers of the rigs' displays and of any desktop session.
constexpr int kFirstDisplay = 200;
constexpr int kDisplayCount = 600;
// A server that fails to start (its number taken by a server outside these rules) moves to the next.
constexpr int kStartAttempts = 20;

std::string reservation_path(int number) {
  return "/tmp/.kestro-test-display-" + std::to_string(number) + ".lock";
}

// The flock that reserves `number`, or -1 when another process holds it. A holder removes the file before
// it lets go, so a lock taken on a file that is no longer the one at the path reserves nothing.
int reserve_display(int number) {
  const std::string path = reservation_path(number);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return -1;
  struct stat held {}, named {};
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::fstat(fd, &held) != 0 || ::stat(path.c_str(), &named) != 0 ||
      held.st_dev != named.st_dev || held.st_ino != named.st_ino) {
    ::close(fd);
    return -1;
  }
  return fd;
}

void release_display(int number, int fd) {
  ::unlink(reservation_path(number).c_str());
  ::close(fd);
}

// Whether an X server listens on `number` already (the abstract socket every local server binds).
bool display_in_use(int number) {
  const std::string name = "/tmp/.X11-unix/X" + std::to_string(number);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path + 1, name.data(), name.size());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return true;
  const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0;
  ::close(fd);
  return connected;
}

// Gives the nested server's window, the one top-level window mapped on `host`, the keyboard focus there.
bool focus_nested_window(const std::string& host) {
  Display* display = XOpenDisplay(host.c_str());
  if (display == nullptr) return false;
  Window root = 0, parent = 0, *children = nullptr;
  unsigned int count = 0;
  Window nested = 0;
  if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count) != 0) {
    for (unsigned int i = 0; i < count; ++i) {
      XWindowAttributes attributes{};
      if (XGetWindowAttributes(display, children[i], &attributes) != 0 && attributes.map_state == IsViewable) {
        nested = children[i];
      }
    }
  }
  if (children) XFree(children);
  if (nested != 0) XSetInputFocus(display, nested, RevertToPointerRoot, CurrentTime);
  XSync(display, False);
  XCloseDisplay(display);
  return nested != 0;
}

bool wait_for_focus(const std::string& host) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (focus_nested_window(host)) return true;
    ::usleep(50000);
  }
  return false;
}

std::vector<std::string> server_command(int number, const std::string& host) {
  std::vector<std::string> argv{host.empty() ? "Xvfb" : "Xephyr", ":" + std::to_string(number), "-displayfd", "3",
                                "-nopn", "-nolisten", "tcp", "-noreset"};
  // Without -no-host-grab, Ctrl+Shift pressed in its window would grab the host's keyboard.
  if (!host.empty()) argv.insert(argv.end(), {"-screen", "1280x1024", "-no-host-grab"});
  return argv;
}

}  // namespace

// With the number given, Xvfb still writes it and a line break on descriptor 3 once it accepts
// connections; the pipe stays open while it runs, since a failed write there ends it. -nopn: a server that
// cannot bind every local socket of its number fails instead of running half reachable.
OwnXvfb::OwnXvfb(const std::string& host) {
  const int start = static_cast<int>(::getpid()) % kDisplayCount;
  int attempts = 0;
  for (int step = 0; step < kDisplayCount && attempts < kStartAttempts; ++step) {
    const int number = kFirstDisplay + (start + step) % kDisplayCount;
    const int fd = reserve_display(number);
    if (fd < 0) continue;
    if (display_in_use(number)) {
      release_display(number, fd);
      continue;
    }
    ++attempts;
    server_ = start_reporting_child(server_command(number, host),
                                    host.empty() ? std::vector<std::string>{} : std::vector<std::string>{"DISPLAY=" + host});
    if (server_.report == std::to_string(number) && (host.empty() || wait_for_focus(host))) {
      number_ = number;
      reservation_fd_ = fd;
      name_ = ":" + server_.report;
      return;
    }
    stop_reporting_child(server_);
    release_display(number, fd);
  }
}

OwnXvfb::~OwnXvfb() {
  stop();
  if (reservation_fd_ >= 0) release_display(number_, reservation_fd_);
}

void OwnXvfb::stop() { stop_reporting_child(server_); }

}  // namespace kestro::testing
