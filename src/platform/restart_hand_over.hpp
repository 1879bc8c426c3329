#pragma once
// What a process image hands to the one that replaces it when the web engine ends the application (a
// new web process that ended before it had started): the documents its windows showed and which of them
// were on the screen, and the descriptors that the new image takes over by name (the settings owner's
// lock and listeners, the single-instance guard's lock and socket, and the connections of later starts
// that were not taken yet), so that the settings and the instance stay held, and callers keep being
// taken, while the program starts again; and the later starts it took whose work may not be done yet,
// which the new image carries out again. It travels in one environment entry, which the new image takes
// out of its environment before anything else runs.
// Header-only: the shell's backend module and the core share it.

#include <fcntl.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace kestro::platform {

inline constexpr const char* kRestartHandOverVariable = "KESTRO_RESTART_HAND_OVER";

// The descriptors' names.
inline constexpr const char* kCarriedOwnerLock = "settings-owner-lock";
inline constexpr const char* kCarriedOwnerSocket = "settings-owner-socket";
inline constexpr const char* kCarriedOwnerAbstract = "settings-owner-abstract";
inline constexpr const char* kCarriedInstanceLock = "instance-lock";
inline constexpr const char* kCarriedInstanceSocket = "instance-socket";

struct HandedWindow {
  std::string label;
  std::string document;  // the URI of the document it showed; empty when it had none
  bool shown = false;    // on the screen (minimised counts) when the program was replaced
  bool operator==(const HandedWindow&) const = default;
};

// A later start's connection that the program had not taken: the name of its descriptor, and the bytes
// of its message read so far.
struct HandedStart {
  std::string descriptor;
  std::string received;
  bool operator==(const HandedStart&) const = default;
};

struct RestartHandOver {
  std::vector<HandedWindow> windows;
  std::map<std::string, int> descriptors;
  std::vector<HandedStart> untaken_starts;  // in the order they came
  // The messages of later starts that were taken (answered) but whose work may still have been waiting.
  std::vector<std::string> taken_starts;

  const HandedWindow* window(std::string_view label) const {
    for (const auto& window : windows) {
      if (window.label == label) return &window;
    }
    return nullptr;
  }
  bool shown(std::string_view label) const {
    const HandedWindow* found = window(label);
    return found && found->shown;
  }
  // The descriptor under `name`, taken: a second call finds none.
  std::optional<int> take_descriptor(const std::string& name) {
    auto found = descriptors.find(name);
    if (found == descriptors.end()) return std::nullopt;
    const int fd = found->second;
    descriptors.erase(found);
    return fd;
  }
  bool operator==(const RestartHandOver&) const = default;
};

// A later start's message is bytes (its arguments need not be UTF-8): it travels as hexadecimal text.
inline std::string hex_of(std::string_view bytes) {
  constexpr const char* kDigits = "0123456789abcdef";
  std::string text;
  for (unsigned char byte : bytes) {
    text.push_back(kDigits[byte >> 4]);
    text.push_back(kDigits[byte & 15]);
  }
  return text;
}

inline std::optional<std::string> bytes_of_hex(std::string_view text) {
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  if (text.size() % 2 != 0) return std::nullopt;
  std::string bytes;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int high = digit(text[i]);
    const int low = digit(text[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes.push_back(static_cast<char>(high * 16 + low));
  }
  return bytes;
}

inline std::string hand_over_text(const RestartHandOver& hand_over) {
  nlohmann::json windows = nlohmann::json::array();
  for (const auto& window : hand_over.windows) {
    windows.push_back({{"label", window.label}, {"document", window.document}, {"shown", window.shown}});
  }
  nlohmann::json descriptors = nlohmann::json::object();
  for (const auto& [name, fd] : hand_over.descriptors) descriptors[name] = fd;
  nlohmann::json untaken = nlohmann::json::array();
  for (const auto& start : hand_over.untaken_starts) {
    untaken.push_back({{"descriptor", start.descriptor}, {"received", hex_of(start.received)}});
  }
  nlohmann::json taken = nlohmann::json::array();
  for (const auto& message : hand_over.taken_starts) taken.push_back(hex_of(message));
  return nlohmann::json{{"windows", windows}, {"descriptors", descriptors}, {"untakenStarts", untaken}, {"takenStarts", taken}}
      .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

namespace hand_over_detail {

// The later starts of a hand-over text, both members optional; false when one is malformed.
inline bool read_later_starts(const nlohmann::json& value, RestartHandOver& hand_over) {
  if (const auto untaken = value.find("untakenStarts"); untaken != value.end()) {
    if (!untaken->is_array()) return false;
    for (const auto& start : *untaken) {
      if (!start.is_object() || !start.contains("descriptor") || !start["descriptor"].is_string() ||
          !start.contains("received") || !start["received"].is_string()) {
        return false;
      }
      auto received = bytes_of_hex(start["received"].get<std::string>());
      if (!received) return false;
      hand_over.untaken_starts.push_back({start["descriptor"].get<std::string>(), std::move(*received)});
    }
  }
  if (const auto taken = value.find("takenStarts"); taken != value.end()) {
    if (!taken->is_array()) return false;
    for (const auto& message : *taken) {
      auto bytes = message.is_string() ? bytes_of_hex(message.get<std::string>()) : std::nullopt;
      if (!bytes) return false;
      hand_over.taken_starts.push_back(std::move(*bytes));
    }
  }
  return true;
}

}  // namespace hand_over_detail

// None for a text that is not a hand-over: not JSON, a member missing or of another kind, a descriptor
// below 3 (the standard streams are never handed over) or named twice. The later starts may be missing.
inline std::optional<RestartHandOver> parse_hand_over(std::string_view text) {
  const auto value = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!value.is_object()) return std::nullopt;
  const auto windows = value.find("windows");
  const auto descriptors = value.find("descriptors");
  if (windows == value.end() || !windows->is_array() || descriptors == value.end() || !descriptors->is_object()) {
    return std::nullopt;
  }
  RestartHandOver hand_over;
  for (const auto& window : *windows) {
    if (!window.is_object()) return std::nullopt;
    const auto label = window.find("label");
    const auto document = window.find("document");
    const auto shown = window.find("shown");
    if (label == window.end() || !label->is_string() || document == window.end() || !document->is_string() ||
        shown == window.end() || !shown->is_boolean()) {
      return std::nullopt;
    }
    hand_over.windows.push_back({label->get<std::string>(), document->get<std::string>(), shown->get<bool>()});
  }
  std::vector<int> seen;
  for (const auto& [name, fd] : descriptors->items()) {
    if (!fd.is_number_integer() || fd.get<long long>() < 3 || fd.get<long long>() > 1 << 30) return std::nullopt;
    const int number = fd.get<int>();
    for (int other : seen) {
      if (other == number) return std::nullopt;
    }
    seen.push_back(number);
    hand_over.descriptors[name] = number;
  }
  if (!hand_over_detail::read_later_starts(value, hand_over)) return std::nullopt;
  return hand_over;
}

// Takes the hand-over out of the process's environment, where only the program it replaced put it; call
// it before any thread starts. Every descriptor it names is closed on exec again, and whoever takes one
// over owns it. A malformed entry is dropped and counts as none.
inline std::optional<RestartHandOver> take_restart_hand_over() {
  const char* text = std::getenv(kRestartHandOverVariable);
  if (!text) return std::nullopt;
  auto hand_over = parse_hand_over(text);
  ::unsetenv(kRestartHandOverVariable);
  if (!hand_over) return std::nullopt;
  for (auto found = hand_over->descriptors.begin(); found != hand_over->descriptors.end();) {
    if (::fcntl(found->second, F_SETFD, FD_CLOEXEC) != 0) {
      found = hand_over->descriptors.erase(found);  // not open: nothing to take over
    } else {
      ++found;
    }
  }
  return hand_over;
}

}  // namespace kestro::platform
