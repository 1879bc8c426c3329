/*
 * Encodes the settings and the origin as an ordered object, settings first, in compact text;
 * emitting drops the event when encoding fails and ignores the result of delivery.
 */
#include "settings/event.hpp"

namespace kestro::settings {

Result<std::string> encode_settings_changed(const SettingsChanged& payload) {
  OrderedJson out = OrderedJson::object();
  out["settings"] = to_ordered_json(payload.settings);
  out["origin"] = payload.origin;
  return to_compact_form(out);
}

void emit_settings_changed(app::AppHandle& app, Settings settings, std::string origin) {
  auto payload = encode_settings_changed({std::move(settings), std::move(origin)});
  if (!payload) return;
  (void)app.emit(kSettingsChangedEvent, std::move(*payload));
}

}  // namespace kestro::settings
