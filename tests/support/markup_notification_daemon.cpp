#include "support/markup_notification_daemon.hpp"

#include <glib.h>

#include <cstdlib>

#include <nlohmann/json.hpp>

#include "support/eventually.hpp"

namespace kestro::testing {
namespace {

// The daemon's own reading rules, whatever its package sets: markup read, each notification shown as
// its summary and its body.
constexpr const char* kConfig = R"([global]
    markup = full
    format = "%s\n%b"
)";

// The text that markup stands for, as a markup reader gives it: elements dropped, entities read.
std::optional<std::string> text_of_markup(const std::string& markup) {
  std::string text;
  GMarkupParser parser{};
  parser.text = [](GMarkupParseContext*, const gchar* piece, gsize length, gpointer out, GError**) {
    static_cast<std::string*>(out)->append(piece, length);
  };
  GMarkupParseContext* context = g_markup_parse_context_new(&parser, G_MARKUP_DEFAULT_FLAGS, &text, nullptr);
  const std::string document = "<markup>" + markup + "</markup>";
  const bool read = g_markup_parse_context_parse(context, document.data(), static_cast<gssize>(document.size()), nullptr) &&
                    g_markup_parse_context_end_parse(context, nullptr);
  g_markup_parse_context_free(context);
  if (!read) return std::nullopt;
  return text;
}

std::string quoted(const std::string& value) { return "'" + value + "'"; }

}  // namespace

MarkupNotificationDaemon::MarkupNotificationDaemon(const std::string& bus_address, const std::string& display) {
  write_file(dir_ / "dunstrc", kConfig);
  env_ = {{"DBUS_SESSION_BUS_ADDRESS", bus_address},
          {"DISPLAY", display},
          {"HOME", dir_.path().string()},
          {"XDG_CONFIG_HOME", (dir_ / "config").string()},
          {"PATH", std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"}};
  gchar* program = g_find_program_in_path("dunst");
  if (!program) {
    failure_ = "dunst is not installed (scripts/setup.sh installs it)";
    return;
  }
  daemon_.emplace(std::vector<std::string>{program, "-config", (dir_ / "dunstrc").string()}, env_);
  g_free(program);
  if (!daemon_->started()) {
    failure_ = "dunst did not start";
    return;
  }
  // Serving once its control interface answers on the bus.
  if (!eventually([&] { return control("is-paused").first == 0 || daemon_->exit_status(); })) {
    failure_ = "dunst does not answer on the bus: " + daemon_->error_output();
  } else if (daemon_->exit_status()) {
    failure_ = "dunst ended: " + daemon_->error_output();
  }
}

std::pair<int, std::string> MarkupNotificationDaemon::control(const std::string& command) const {
  return run_shell("DBUS_SESSION_BUS_ADDRESS=" + quoted(env_.at("DBUS_SESSION_BUS_ADDRESS")) + " dunstctl " + command +
                   " 2>&1");
}

std::vector<std::optional<std::string>> MarkupNotificationDaemon::shown() {
  // Its history holds the notifications it no longer shows, latest first, with the text it showed.
  (void)control("close-all");
  const auto [status, output] = control("history");
  std::vector<std::optional<std::string>> shown;
  const auto history = nlohmann::json::parse(output, nullptr, false);
  if (status != 0 || !history.is_object() || !history.contains("data")) return shown;
  for (const auto& notification : history["data"][0]) {
    shown.insert(shown.begin(), text_of_markup(notification["message"]["data"].get<std::string>()));
  }
  return shown;
}

}  // namespace kestro::testing
