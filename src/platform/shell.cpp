#include "platform/shell.hpp"

#include <atomic>

#include "platform/backend_module.hpp"

namespace kestro::platform {

struct Responder::Shared {
  std::shared_ptr<Channel> channel;
  std::atomic<bool> answered{false};
};

Responder::Responder(std::shared_ptr<Channel> channel) : shared_(std::make_shared<Shared>()) {
  shared_->channel = std::move(channel);
}

void Responder::respond(Result<std::string> answer) {
  if (!shared_ || shared_->answered.exchange(true)) return;
  if (shared_->channel) shared_->channel->send(std::move(answer));
}

bool Responder::answered() const { return shared_ && shared_->answered.load(); }

std::string command_not_found_text(std::string_view name) {
  return "command " + std::string(name) + " not found";
}

std::shared_ptr<TrayMenuItem> TrayHandles::item(std::string_view id) const {
  for (const auto& entry : items) {
    if (entry && entry->id() == id) return entry;
  }
  return nullptr;
}

namespace {

constexpr const char* kShellModule = "libkestro_gtk.so";
constexpr const char* kShellFactory = "kestro_gtk_shell_create";

}  // namespace

Result<std::shared_ptr<Shell>> load_desktop_shell(ShellConfig config) {
  // The factory fills `error` when it returns no shell.
  auto create = module_function<Shell*(ShellConfig*, std::string*)>(kShellModule, kShellFactory);
  if (!create) return fail(create.error());
  std::string error;
  Shell* shell = (*create)(&config, &error);
  if (!shell) return fail("create desktop shell", error);
  return std::shared_ptr<Shell>(shell);
}

}  // namespace kestro::platform
