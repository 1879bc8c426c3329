#pragma once
// The command table of the web pages and its dispatcher: the desktop shell's only handler of page
// commands. A call names a command exactly (letter case included), its arguments are checked against the
// row before the body runs, and the body runs either on the main thread (answered before the dispatcher
// returns) or as a task on the runtime (answered later, from the main thread).

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/app_handle.hpp"
#include "app/json.hpp"
#include "app/result.hpp"
#include "platform/shell.hpp"

namespace kestro::lib {

enum class RunsOn { MainThread, Task, BlockingTask };

enum class ArgKind { AnyJson, Text };

struct ArgSpec {
  std::string_view name;
  ArgKind kind;
  bool required;
};

// What a body is given: the application, the calling window's label and the checked arguments.
struct CommandCall {
  app::AppHandle& app;
  std::string window_label;
  const Json& args;
  // The argument as text: none when absent or null (checked against the row already).
  std::optional<std::string> text(std::string_view name) const;
};

// The body's answer: the JSON text of the result ("null" for none), or the error text; `NoAnswer` for a
// body after which the call is never answered (the application restarts).
struct NoAnswer {};
using CommandAnswer = std::variant<Result<std::string>, NoAnswer>;

// Registered state a body needs: the name the error text uses, and whether it is registered.
struct StateNeed {
  std::string_view name;
  bool (*registered)(const app::AppHandle& app);
};

struct CommandRow {
  std::string_view name;
  RunsOn runs_on;
  std::vector<ArgSpec> args;
  std::vector<StateNeed> states;
  std::function<CommandAnswer(const CommandCall&)> body;
};

// The thirty-four commands, in the table's order.
std::span<const CommandRow> command_table();
const CommandRow* find_command(std::string_view name);

// The shell's error texts for a call that cannot reach its body.
std::string missing_argument_text(std::string_view command, std::string_view argument);
std::string mistyped_argument_text(std::string_view command, std::string_view argument, const Json& value);
std::string missing_state_text(std::string_view command, std::string_view state);
std::string invalid_arguments_text(std::string_view command, std::string_view cause);

// Checks the arguments and the state of `row` for a call; the error is the text the page receives.
Status check_call(const CommandRow& row, const app::AppHandle& app, const Json& args);

// The dispatcher to give the shell. It holds the application weakly.
platform::CommandHandler command_dispatcher(std::weak_ptr<app::AppHandle> app);

}  // namespace kestro::lib
