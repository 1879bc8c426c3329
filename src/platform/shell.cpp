/*
 * Loads the desktop shell from its backend module: it looks up the module's factory, calls it with
 * the configuration and an error slot, and hands back the shell it returns in a shared pointer.
 */
#include "platform/shell.hpp"

#include "platform/backend_module.hpp"

namespace kestro::platform {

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
  // A null shell is a failure that carries the factory's error text.
  if (!shell) return fail("create desktop shell", error);
  return std::shared_ptr<Shell>(shell);
}

}  // namespace kestro::platform
