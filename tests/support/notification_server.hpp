#pragma once
// A stand-in for the desktop's notification server on a session bus: `org.freedesktop.Notifications` at
// /org/freedesktop/Notifications, which takes `Notify` calls, answers each with a new id and records what
// it was sent.

#include <memory>
#include <string>
#include <vector>

namespace kestro::testing {

struct ReceivedNotification {
  std::string app_name;
  std::string icon;
  std::string summary;
  std::string body;
};

class NotificationServer {
 public:
  // Connects to the bus at `bus_address` and takes the server's name there; see `failure`.
  explicit NotificationServer(const std::string& bus_address);
  ~NotificationServer();
  NotificationServer(const NotificationServer&) = delete;
  NotificationServer& operator=(const NotificationServer&) = delete;

  // Why the server is not on the bus; empty when it is.
  const std::string& failure() const;
  // The notifications sent so far, in order.
  std::vector<ReceivedNotification> received() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kestro::testing
