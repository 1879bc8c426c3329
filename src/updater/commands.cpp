/*
 * Bodies of the update commands, each a thin layer over the check, download and install
 * operations. Results that are an UpdateCheck are encoded as ordered JSON, and errors pass through
 * unchanged.
 */
#include "updater/commands.hpp"

#include "updater/check.hpp"
#include "updater/install.hpp"
#include "updater/phase.hpp"

namespace kestro::updater::commands {
namespace {

Result<OrderedJson> encode(const Result<UpdateCheck>& check) {
  if (!check) return fail(check.error());
  return to_ordered_json(*check);
}

}  // namespace

Result<OrderedJson> check_for_updates(app::AppHandle& app) { return encode(run_check(app)); }

Result<OrderedJson> download_update(app::AppHandle& app) {
  // Unless an update is already available, a check runs first. Only a failed check stops here; an
  // up-to-date answer still reaches run_download.
  if (current_state(app).status != "available") {
    // Whatever the check reports, the download decides.
    auto checked = run_check(app);
    if (!checked) return fail(checked.error());
  }
  return encode(run_download(app));
}

OrderedJson updater_status(app::AppHandle& app) { return to_ordered_json(current_state(app)); }

Status install_update(app::AppHandle& app) {
  KESTRO_TRY(ensure_ready(app));
  KESTRO_TRY(install_staged(app));
  restart_application(app);
  return {};
}

// Unlike install_update, no ensure_ready step runs: only what is already staged is installed.
Status restart_to_update(app::AppHandle& app) {
  KESTRO_TRY(install_staged(app));
  restart_application(app);
  return {};
}

}  // namespace kestro::updater::commands
