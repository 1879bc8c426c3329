#pragma once
// A tray host for tests: a private session bus with a small org.kde.StatusNotifierWatcher on it, which
// takes the registration of a StatusNotifierItem and reads the item and its dbusmenu the way a panel
// does (properties, the menu layout, a click on an item).

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/result.hpp"
#include "platform/shell.hpp"

namespace kestro::testing {

struct HostMenuEntry {
  int id = 0;
  bool separator = false;
  std::string label;
  bool enabled = true;
  bool visible = true;
  // The dbusmenu "shortcut" property: each accelerator as its modifier and key names.
  std::vector<std::vector<std::string>> shortcut;
};

// How a panel tells the item that it is about to show the menu (hosts send either or both).
enum class MenuOpening { AboutToShow, OpenedEvent };

class TrayHost {
 public:
  // Starts the private bus; with `run_watcher` false the bus has no watcher (no tray host at all).
  explicit TrayHost(bool run_watcher = true);
  ~TrayHost();
  TrayHost(const TrayHost&) = delete;
  TrayHost& operator=(const TrayHost&) = delete;

  // The address to give a client as DBUS_SESSION_BUS_ADDRESS; empty when the bus did not start.
  const std::string& bus_address() const;
  // Waits until an item has registered with the watcher (since the watcher last appeared).
  bool wait_for_item(std::chrono::seconds limit = std::chrono::seconds(60));
  // Waits until items have registered `count` times in all (a program that starts again registers anew).
  bool wait_for_registrations(std::size_t count, std::chrono::seconds limit = std::chrono::seconds(60));
  std::size_t registrations();

  // A panel that starts after the application, or leaves: the watcher takes its name on the bus, or
  // gives it up and forgets the item.
  Status start_watcher();
  Status stop_watcher();
  // The session bus daemon killed outright (SIGKILL), as when the session's bus crashes.
  void kill_bus();

  // A property of the item (org.kde.StatusNotifierItem): "Title", "IconName", "Status", "Id", "Menu".
  Result<std::string> item_property(const std::string& name);
  // The menu's top-level entries, in order.
  Result<std::vector<HostMenuEntry>> menu();
  // The entry with this label prefix, from a fresh layout.
  Result<HostMenuEntry> entry_starting(const std::string& label_prefix);
  // What a panel sends when the user chooses the item.
  Status click(int id);
  // What a panel sends when the user opens the menu, before it reads the layout.
  Status open_menu(MenuOpening how);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The pixels of a PNG file, as RGBA with alpha.
Result<platform::RgbaImage> read_png(const std::string& path);

}  // namespace kestro::testing
