#include "settings_sync/client.hpp"

#include <optional>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "app/diagnostics.hpp"
#include "platform/process_info.hpp"

namespace kestro::settings_sync {
namespace {

// How the client waits for the answer of the owner process `owner`: while it runs, saying so once when
// it is slow; or until a time, when the limits give one.
class ReplyWait {
 public:
  ReplyWait(pid_t owner, const NativeRequest& request, const OwnerSearchLimits& limits)
      : owner_(owner), description_(platform::process_info(std::to_string(owner)).description()),
        give_up_after_(limits.give_up_after) {
    const std::chrono::milliseconds own =
        request.command == "install_update" ? kInstallResponseTimeout : kResponseTimeout;
    pause_ = limits.give_up_after.value_or(limits.patience.value_or(own));
  }
  std::chrono::milliseconds pause() const { return pause_; }

  // Called each time a pause went by without an answer: whether to wait on.
  bool go_on() {
    if (give_up_after_) {
      stop_reason_ = errno_text(EAGAIN);
      return false;
    }
    if (!platform::process_runs(owner_)) {
      stop_reason_ = ended_text();
      return false;
    }
    if (!said_) {
      app::diagnostic_line("kestro: ", "the settings owner, " + description_ + ", has not answered in " +
                                           std::to_string(std::chrono::ceil<std::chrono::seconds>(pause_).count()) +
                                           " s; waiting for it while it runs");
      said_ = true;
    }
    return true;
  }
  const std::string& stop_reason() const { return stop_reason_; }

  // Whether the owner ended, for a connection that went without an answer: it goes as the owner ends, a
  // moment before the system counts the process as ended.
  bool ended() const {
    for (int look = 0; look < 10; ++look) {
      if (!platform::process_runs(owner_)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  std::string ended_text() const { return "the settings owner, " + description_ + ", ended without an answer"; }
  std::string closed_text() const {
    return "the settings owner, " + description_ + ", closed the connection without an answer";
  }

  pid_t owner_;
  std::string description_;  // taken while it runs, so that it names the program
  std::optional<std::chrono::milliseconds> give_up_after_;
  std::chrono::milliseconds pause_{};
  bool said_ = false;
  std::string stop_reason_;
};

// The request as the owner reads it. One over the owner's limit is refused before anything is sent: the
// owner would stop reading it and answer as much, which a client still sending never gets to read.
Result<std::string> request_form_within_limit(const NativeRequest& request) {
  auto form = socket_request_form(request);
  if (!form) return fail("encode settings owner request", form.error());
  if (form->size() > kMaxMessageBytes) return fail(kRequestTooLarge);
  return form;
}

// The answer of a connected owner: its result, or its error text, or a failure of the exchange.
Result<Json> exchange(int fd, const NativeRequest& request, const OwnerSearchLimits& limits) {
  auto owner = peer_pid(fd);
  if (!owner) return fail("configure settings owner response timeout", owner.error());
  ReplyWait wait(*owner, request, limits);
  auto form = request_form_within_limit(request);
  KESTRO_TRY(form);
  if (auto sent = send_all(fd, *form); !sent) return fail("encode settings owner request", sent.error());
  if (::shutdown(fd, SHUT_WR) != 0) return fail("finish settings owner request", errno_text(errno));
  bool stopped = false;
  auto reply = read_to_end_while(fd, kMaxMessageBytes + 1, wait.pause(), [&] { return wait.go_on(); }, stopped);
  if (!reply) return fail("read settings owner response", wait.ended() ? wait.ended_text() : reply.error());
  // No answer at all is no reply to decode: the owner ended, or it runs on (started again in place, say).
  if (reply->empty() && !stopped) {
    return fail("read settings owner response", wait.ended() ? wait.ended_text() : wait.closed_text());
  }
  if (reply->size() > kMaxMessageBytes) return fail("settings owner response exceeded 1 MiB");
  auto response = read_native_response(*reply);
  // What had arrived whole when the wait ended still counts: the owner saw it go out.
  if (!response && stopped) return fail("read settings owner response", wait.stop_reason());
  if (!response) return fail("decode settings owner response", response.error());
  if (response->ok) return response->result.value_or(Json());
  return fail(response->error.value_or("settings owner rejected the command"));
}

// Only a listener of our own user may see a request or answer it: in a folder that others can write to,
// anyone could have bound the socket's path. The server checks its peers the same way.
Status check_owner_user(int fd) {
  auto uid = peer_uid(fd);
  if (!uid) return fail(uid.error());
  const auto own = static_cast<unsigned>(::geteuid());
  if (*uid != own) {
    return fail("the listener runs as user " + std::to_string(*uid) + ", not as user " + std::to_string(own));
  }
  return {};
}

// The owner by its abstract name, which anyone may bind: a listener of another user counts as none.
std::optional<UniqueFd> connect_by_abstract_name(const std::filesystem::path& config_dir) {
  auto connection = connect_abstract(owner_abstract_name(config_dir));
  if (!connection || !check_owner_user(connection->get())) return std::nullopt;
  return std::move(*connection);
}

// One attempt to reach the owner: nothing when no owner listens. Without its socket file (the folder or
// the file was taken away and the owner has not put it back yet), a running owner still answers on its
// abstract name.
std::optional<Result<Json>> try_forward(const std::filesystem::path& config_dir, const NativeRequest& request,
                                        const OwnerSearchLimits& limits) {
  auto connection = connect_unix(config_dir / kOwnerSocketFileName);
  if (!connection) {
    if (connection.error().kind != ConnectFailure::NoListener) {
      return Result<Json>(fail("connect to Kestro settings owner", connection.error().text));
    }
    auto found = connect_by_abstract_name(config_dir);
    if (!found) return std::nullopt;
    connection = std::move(*found);
  } else if (auto owned = check_owner_user(connection->get()); !owned) {
    return Result<Json>(fail("connect to Kestro settings owner", owned.error()));
  }
  return exchange(connection->get(), request, limits);
}

}  // namespace

Result<OwnerSearch> search_owner(const std::filesystem::path& config_dir, const NativeRequest& request,
                                 const OwnerSearchLimits& limits) {
  for (int attempt = 1; attempt <= limits.attempts; ++attempt) {
    if (auto answered = try_forward(config_dir, request, limits)) {
      if (!*answered) return fail(answered->error());
      return OwnerSearch(Forwarded{std::move(**answered)});
    }
    auto lock = SettingsOwnerLock::try_acquire(config_dir);
    if (!lock) return fail(lock.error());
    if (auto* held = std::get_if<SettingsOwnerLock>(&*lock)) return OwnerSearch(Acquired{std::move(*held)});
    std::this_thread::sleep_for(kOwnerRetryPause);
  }
  return OwnerSearch(OwnerBusy{});
}

Result<OwnerRoute> route_or_acquire(const std::filesystem::path& config_dir, const NativeRequest& request) {
  // Refused whether an owner runs or not, so that the answer does not depend on it.
  KESTRO_TRY(request_form_within_limit(request));
  auto found = search_owner(config_dir, request, {});
  KESTRO_TRY(found);
  if (auto* forwarded = std::get_if<Forwarded>(&*found)) return OwnerRoute(std::move(*forwarded));
  if (auto* acquired = std::get_if<Acquired>(&*found)) return OwnerRoute(std::move(*acquired));
  return fail(kOwnerUnavailable);
}

}  // namespace kestro::settings_sync
