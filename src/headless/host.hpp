#pragma once
// The headless host: the executable started with `--kestro-headless-native-host` reads one command from
// standard input, runs it, prints one answer line on standard output and ends with status 0 (a result),
// 1 (an error of the command) or 2 (no readable request, or no runtime).

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/json.hpp"
#include "app/paths.hpp"
#include "app/result.hpp"
#include "model_download/download_environment.hpp"

namespace kestro::headless {

// A command's outcome: its result value (null included) or its error text.
using Outcome = Result<Json>;

// The host's directories for one command. Values are used as they are: no expansion, no
// canonicalisation, a relative value is relative to the working directory.
struct HeadlessPaths {
  std::filesystem::path config_dir;
  std::filesystem::path app_data_dir;

  // HOME is required even when both overrides are set. KESTRO_CONFIG_DIR and KESTRO_APP_DATA_DIR count
  // when present with any value, the empty text included; otherwise the desktop application's defaults
  // apply, so that both processes meet at the same files.
  static Result<HeadlessPaths> discover(const app::EnvLookup& env = app::process_env);
};

// The answer line without its newline: keys in byte order at every depth (`error` before `ok`), compact,
// only the quotation mark, the reverse solidus and control characters escaped.
std::string answer_line(const Outcome& outcome);
// Writes the answer line and a newline under the stream's lock. A failed write is not reported.
void write_response(const Outcome& outcome, std::FILE* out = stdout);

// The whole host run on given streams (the entry point passes standard input and output). Downloads
// come from `downloads`: the build's own, unless a program gives others (a test program's model hub).
int run(std::FILE* in, std::FILE* out,
        const model_download::DownloadSources& downloads = model_download::built_in_download_sources());
int main(const model_download::DownloadSources& downloads = model_download::built_in_download_sources());

}  // namespace kestro::headless
