#pragma once
// Opening a folder or address with the desktop's default application, and running a helper program.

#include <filesystem>
#include <string>
#include <vector>

#include "app/result.hpp"

namespace kestro::platform {

// The command that opens files, folders and addresses with the user's default application.
inline constexpr const char* kOpenerCommand = "xdg-open";

// Starts `program` (looked up on PATH) with `arguments`, without a shell, with its standard output sent to
// our standard error, and waits for it. Fails with "failed to launch <program>: <error>" or
// "<program> exited with exit status: <code>" ("... exited with signal: <number>").
Status run_and_wait(const std::string& program, const std::vector<std::string>& arguments);

// `run_and_wait(kOpenerCommand, {target})`.
Status open_with_default_application(const std::filesystem::path& target);

}  // namespace kestro::platform
