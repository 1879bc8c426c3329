#include "headless/host.hpp"

#include <csignal>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <thread>

#include "app/regular_file.hpp"
#include "app/task_runtime.hpp"
#include "headless/dispatcher.hpp"
#include "platform/key_sink.hpp"
#include "settings_sync/handler.hpp"
#include "settings_sync/records.hpp"
#include "settings_sync/strict_json.hpp"

namespace kestro::headless {
namespace {

constexpr int kStatusResult = 0;
constexpr int kStatusError = 1;
constexpr int kStatusBadRequest = 2;

// Refused beyond this: no real request comes near it, and endless input (/dev/zero) must end.
constexpr std::size_t kRequestLimit = std::size_t{64} << 20;

Result<std::string> read_all(std::FILE* in) {
  std::string text;
  char buffer[65536];
  for (;;) {
    const std::size_t n = std::fread(buffer, 1, sizeof buffer, in);
    text.append(buffer, n);
    if (text.size() > kRequestLimit) {
      return fail("standard input is larger than the " + app::byte_size_text(kRequestLimit) + " limit");
    }
    if (n < sizeof buffer) {
      if (std::ferror(in)) return fail(std::strerror(errno));
      return text;
    }
  }
}

std::unique_ptr<app::TaskRuntime> make_runtime(std::string& error) {
  try {
    const std::size_t workers = std::max(1u, std::thread::hardware_concurrency());
    return std::make_unique<app::TaskRuntime>(workers, workers);
  } catch (const std::exception& ex) {
    error = ex.what();
  } catch (...) {
    error = "unknown failure";
  }
  return nullptr;
}

// Whatever escapes a step (memory exhausted by a hostile input, for one) becomes its failure, described
// by `describe` from the cause, so that the answer line is still written.
template <class Step, class Describe>
auto guarded(Step&& step, Describe&& describe) -> decltype(step()) {
  try {
    return step();
  } catch (const std::bad_alloc&) {
    return fail(describe("out of memory"));
  } catch (const std::exception& error) {
    return fail(describe(error.what()));
  } catch (...) {
    return fail(describe("unknown failure"));
  }
}

std::string as_cause(std::string_view cause) { return std::string(cause); }

}  // namespace

Result<HeadlessPaths> HeadlessPaths::discover(const app::EnvLookup& env) {
  if (!env("HOME")) return fail("HOME is not set");
  // An override counts when present, whatever its value; otherwise the desktop application's default.
  auto resolve = [&](const char* variable, auto fallback) -> Result<std::filesystem::path> {
    if (auto dir = env(variable)) return std::filesystem::path(*dir);
    return fallback(env);
  };
  auto config_dir = resolve("KESTRO_CONFIG_DIR", app::default_config_dir);
  KESTRO_TRY(config_dir);
  auto app_data_dir = resolve("KESTRO_APP_DATA_DIR", app::default_data_dir);
  KESTRO_TRY(app_data_dir);
  return HeadlessPaths{*config_dir, *app_data_dir};
}

std::string answer_line(const Outcome& outcome) {
  Json answer = Json::object();
  if (outcome) {
    answer["ok"] = true;
    answer["result"] = *outcome;
  } else {
    answer["error"] = outcome.error();
    answer["ok"] = false;
  }
  // Every text in an outcome was read or built as UTF-8; replacing keeps the one-line promise regardless.
  return answer.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
}

void write_response(const Outcome& outcome, std::FILE* out) {
  const std::string line = answer_line(outcome);
  ::flockfile(out);
  std::fwrite(line.data(), 1, line.size(), out);
  std::fputc('\n', out);
  std::fflush(out);
  ::funlockfile(out);
}

int run(std::FILE* in, std::FILE* out, const model_download::DownloadSources& downloads) {
  auto text = read_all(in);
  if (text && !settings_sync::is_valid_utf8(*text)) text = fail("stream did not contain valid UTF-8");
  if (!text) {
    write_response(fail("read request", text.error()), out);
    return kStatusBadRequest;
  }
  auto request = guarded([&] { return settings_sync::read_native_request(*text); }, as_cause);
  if (!request) {
    write_response(fail("decode request", request.error()), out);
    return kStatusBadRequest;
  }
  std::string().swap(*text);  // up to the input limit, no longer needed
  std::string runtime_error;
  auto runtime = make_runtime(runtime_error);
  if (!runtime) {
    write_response(fail("create async runtime", runtime_error), out);
    return kStatusBadRequest;
  }
  Outcome outcome = guarded([&] { return handle(*request, *runtime, app::process_env, downloads); },
                            [&](std::string_view cause) {
                              return wrap_error("command " + request->command + " failed", cause);
                            });
  write_response(outcome, out);
  runtime->shutdown();
  return outcome ? kStatusResult : kStatusError;
}

int main(const model_download::DownloadSources& downloads) {
  // A caller that closes its end of a pipe must not end the host before it has answered.
  std::signal(SIGPIPE, SIG_IGN);
  const int status = run(stdin, stdout, downloads);
  // A dictation that typed borrowed keys of the keyboard: they go back to the desktop before the end.
  platform::close_system_key_sink();
  return status;
}

}  // namespace kestro::headless
