#pragma once
// The one persisted settings record and its three JSON forms.
//
// Every member has a default; members the system does not know are kept at every level and written back
// after the known ones (file and compact forms) or mixed in byte order (value form). Apart from three
// lenient members (`appearance`, `selectedKey`, `customKey`), a known member of the wrong JSON type fails
// the whole record.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/json.hpp"
#include "app/result.hpp"

namespace kestro::settings {

// Members of a record that the system does not know, by name in byte order.
using UnknownMembers = std::map<std::string, Json>;

enum class UpdateChannel { Stable, Beta };

struct GeneralSettings {
  bool launch_at_login = false;
  bool show_in_menu_bar = true;
  bool show_in_dock = false;
  bool show_status_overlay = true;
  std::string appearance = "auto";
  std::string interface_language = "system";
  UpdateChannel update_channel = UpdateChannel::Stable;
  bool auto_check_updates = true;
  bool auto_download_updates = false;
  bool onboarding_completed = false;
  bool onboarding_language_selected = false;
  std::optional<std::uint32_t> onboarding_resume_step;
  UnknownMembers unknown;
  bool operator==(const GeneralSettings&) const = default;
};

struct Shortcut {
  bool enabled = true;
  std::optional<std::string> accelerator;
  UnknownMembers unknown;
  bool operator==(const Shortcut&) const = default;
};

struct DictationSettings {
  Shortcut shortcut;
  std::string language = "en";
  std::optional<std::string> input_device_id;
  std::optional<std::string> active_model_id;
  UnknownMembers unknown;
  bool operator==(const DictationSettings&) const = default;
};

struct TextSettings {
  bool auto_capitalize = true;
  bool auto_punctuate = true;
  bool smart_formatting = true;
  bool remove_fillers = false;
  bool profanity_filter = false;
  std::vector<std::string> custom_vocabulary;
  UnknownMembers unknown;
  bool operator==(const TextSettings&) const = default;
};

struct AfterDictationKeySettings {
  bool enabled = false;
  std::string selected_key = "enter";
  std::optional<std::string> custom_key;
  UnknownMembers unknown;
  bool operator==(const AfterDictationKeySettings&) const = default;
};

struct FeaturesSettings {
  AfterDictationKeySettings after_dictation_key;
  UnknownMembers unknown;
  bool operator==(const FeaturesSettings&) const = default;
};

struct Settings {
  std::uint32_t schema_version = 1;
  GeneralSettings general;
  DictationSettings dictation;
  TextSettings text;
  FeaturesSettings features;
  UnknownMembers unknown;
  bool operator==(const Settings&) const = default;
};

inline constexpr std::uint32_t kCurrentSchemaVersion = 1;

const char* update_channel_text(UpdateChannel channel);

// Reads a record from a JSON value, which must be an object. The error is a one-line description of
// the first problem met.
Result<Settings> read_settings(const Json& value);

// `showInMenuBar` true and `showInDock` false, whatever the JSON said; applied after every read.
void force_invariants(Settings& settings);

// The record in declared member order (known members first, then unknown ones by name).
OrderedJson to_ordered_json(const Settings& settings);
// The text of settings.json: indented by two blanks, no trailing line break.
Result<std::string> encode_file_form(const Settings& settings);
// The same members without any white space.
Result<std::string> encode_compact_form(const Settings& settings);
// A value tree whose objects list their members in byte order.
Json to_value_form(const Settings& settings);

}  // namespace kestro::settings
