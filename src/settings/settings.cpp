/*
 * Converts the settings record between JSON and the Settings struct. Reading passes each section's
 * object to read_object with a table that pairs member names with closures; each closure checks a
 * member's type and stores it into a struct that starts with its defaults, and names missing from
 * the table are kept as the section's unknown members. Writing builds ordered JSON with the known
 * members in a fixed order followed by the kept unknown ones, and the file, compact and value
 * forms all come from that one ordered tree.
 */
#include "settings/settings.hpp"

#include <functional>
#include <initializer_list>

namespace kestro::settings {
namespace {

// One row of a section's table: the member name, and the closure that checks the member's value
// and stores it into the section struct.
struct Field {
  const char* name;
  std::function<Status(const Json&)> read;
};

std::string mismatch(const std::string& member, const Json& found, const std::string& expected) {
  return member + ": invalid type: " + json_type_name(found) + ", expected " + expected;
}

// Reads the members of one object: known names through their field, the rest into `unknown`.
Status read_object(const Json& value, const char* struct_name, std::initializer_list<Field> fields,
                   UnknownMembers& unknown) {
  // A value that is not an object fails before any member is read, with the struct's name in the
  // message.
  if (!value.is_object()) {
    return fail("invalid type: " + json_type_name(value) + ", expected struct " + struct_name);
  }
  // Members are read in the input's order, not the table's. Members absent from the input keep the
  // struct's defaults, and the first failing member ends the read with its error.
  for (const auto& [name, member] : value.items()) {
    const Field* field = nullptr;
    for (const auto& candidate : fields) {
      // The scan does not stop at a match, so a name listed twice in a table would take its last
      // row.
      if (name == candidate.name) field = &candidate;
    }
    if (field == nullptr) {
      // The raw value is kept so that writing can put the member back.
      unknown.emplace(name, member);
      continue;
    }
    KESTRO_TRY(field->read(member));
  }
  return {};
}

// The returned closure holds a reference to out, which must outlive the read; each section reader
// meets this with its local struct.
std::function<Status(const Json&)> boolean(const char* name, bool& out) {
  return [name, &out](const Json& v) -> Status {
    if (!v.is_boolean()) return fail(mismatch(name, v, "a boolean"));
    out = v.get<bool>();
    return {};
  };
}

std::function<Status(const Json&)> text(const char* name, std::string& out) {
  return [name, &out](const Json& v) -> Status {
    if (!v.is_string()) return fail(mismatch(name, v, "a string"));
    out = v.get<std::string>();
    return {};
  };
}

// Null clears the field; a number or any other non-string value is a type error.
std::function<Status(const Json&)> text_or_null(const char* name, std::optional<std::string>& out) {
  return [name, &out](const Json& v) -> Status {
    if (v.is_null()) {
      out.reset();
      return {};
    }
    if (!v.is_string()) return fail(mismatch(name, v, "a string or null"));
    out = v.get<std::string>();
    return {};
  };
}

// Any string is taken; any other value gives the member's default.
std::function<Status(const Json&)> lenient_text(std::string& out, const char* fallback) {
  // This never fails: an appearance holding 42 or null reads as "auto".
  return [&out, fallback](const Json& v) -> Status {
    out = v.is_string() ? v.get<std::string>() : fallback;
    return {};
  };
}

// Unlike text_or_null, a value of the wrong type clears the field instead of failing.
std::function<Status(const Json&)> lenient_text_or_null(std::optional<std::string>& out) {
  return [&out](const Json& v) -> Status {
    if (v.is_string()) {
      out = v.get<std::string>();
    } else {
      out.reset();
    }
    return {};
  };
}

std::function<Status(const Json&)> u32(const char* name, std::uint32_t& out) {
  return [name, &out](const Json& v) -> Status {
    // What counts as an unsigned 32-bit value is as_u32's rule; anything it rejects is a type
    // error.
    auto value = as_u32(v);
    if (!value) return fail(mismatch(name, v, "an unsigned 32-bit integer"));
    out = *value;
    return {};
  };
}

std::function<Status(const Json&)> u32_or_null(const char* name, std::optional<std::uint32_t>& out) {
  return [name, &out](const Json& v) -> Status {
    if (v.is_null()) {
      out.reset();
      return {};
    }
    auto value = as_u32(v);
    if (!value) return fail(mismatch(name, v, "an unsigned 32-bit integer or null"));
    out = *value;
    return {};
  };
}

std::function<Status(const Json&)> text_list(const char* name, std::vector<std::string>& out) {
  return [name, &out](const Json& v) -> Status {
    if (!v.is_array()) return fail(mismatch(name, v, "a sequence of strings"));
    // Items are gathered into a local list, so a bad item leaves out as it was; the error still
    // names the list, e.g. customVocabulary expecting a string.
    std::vector<std::string> items;
    for (const auto& item : v) {
      if (!item.is_string()) return fail(mismatch(name, item, "a string"));
      items.push_back(item.get<std::string>());
    }
    out = std::move(items);
    return {};
  };
}

// Accepts "stable" or "beta", or the one-member object form. {"beta": true} and objects with more
// members fall through to the type error, while an unknown name such as "nightly" gets the
// unknown-variant message.
Status read_channel(const Json& v, UpdateChannel& out) {
  auto from_text = [&out](const std::string& s) -> Status {
    if (s == "stable") {
      out = UpdateChannel::Stable;
    } else if (s == "beta") {
      out = UpdateChannel::Beta;
    } else {
      return fail("updateChannel: unknown variant `" + s + "`, expected `stable` or `beta`");
    }
    return {};
  };
  if (v.is_string()) return from_text(v.get<std::string>());
  // The enumeration's object form: a single member `stable` or `beta` holding null.
  if (v.is_object() && v.size() == 1 && v.begin().value().is_null()) return from_text(v.begin().key());
  return fail(mismatch("updateChannel", v, "`stable` or `beta`"));
}

// Adapts a section reader to a table row. The reader's error passes through with no prefix, so a
// bad shortcut reports "enabled: ..." without naming dictation.
template <class Section>
std::function<Status(const Json&)> section(Result<Section> (*reader)(const Json&), Section& out) {
  return [reader, &out](const Json& v) -> Status {
    auto read = reader(v);
    if (!read) return std::unexpected(read.error());
    out = std::move(*read);
    return {};
  };
}

Result<GeneralSettings> read_general(const Json& v) {
  GeneralSettings g;
  // Only appearance is lenient: any non-string becomes "auto" instead of rejecting the whole
  // record, and every other member must have its exact type.
  KESTRO_TRY(read_object(v, "GeneralSettings",
                         {
                             {"launchAtLogin", boolean("launchAtLogin", g.launch_at_login)},
                             {"showInMenuBar", boolean("showInMenuBar", g.show_in_menu_bar)},
                             {"showInDock", boolean("showInDock", g.show_in_dock)},
                             {"showStatusOverlay", boolean("showStatusOverlay", g.show_status_overlay)},
                             {"appearance", lenient_text(g.appearance, "auto")},
                             {"interfaceLanguage", text("interfaceLanguage", g.interface_language)},
                             {"updateChannel", [&g](const Json& m) { return read_channel(m, g.update_channel); }},
                             {"autoCheckUpdates", boolean("autoCheckUpdates", g.auto_check_updates)},
                             {"autoDownloadUpdates", boolean("autoDownloadUpdates", g.auto_download_updates)},
                             {"onboardingCompleted", boolean("onboardingCompleted", g.onboarding_completed)},
                             {"onboardingLanguageSelected",
                              boolean("onboardingLanguageSelected", g.onboarding_language_selected)},
                             {"onboardingResumeStep", u32_or_null("onboardingResumeStep", g.onboarding_resume_step)},
                         },
                         g.unknown));
  return g;
}

Result<Shortcut> read_shortcut(const Json& v) {
  Shortcut s;
  KESTRO_TRY(read_object(v, "Shortcut",
                         {
                             {"enabled", boolean("enabled", s.enabled)},
                             {"accelerator", text_or_null("accelerator", s.accelerator)},
                         },
                         s.unknown));
  return s;
}

Result<DictationSettings> read_dictation(const Json& v) {
  DictationSettings d;
  // The shortcut is a nested section with its own unknown members, kept apart from those of the
  // dictation section.
  KESTRO_TRY(read_object(v, "DictationSettings",
                         {
                             {"shortcut", section(&read_shortcut, d.shortcut)},
                             {"language", text("language", d.language)},
                             {"inputDeviceId", text_or_null("inputDeviceId", d.input_device_id)},
                             {"activeModelId", text_or_null("activeModelId", d.active_model_id)},
                         },
                         d.unknown));
  return d;
}

Result<TextSettings> read_text(const Json& v) {
  TextSettings t;
  KESTRO_TRY(read_object(v, "TextSettings",
                         {
                             {"autoCapitalize", boolean("autoCapitalize", t.auto_capitalize)},
                             {"autoPunctuate", boolean("autoPunctuate", t.auto_punctuate)},
                             {"smartFormatting", boolean("smartFormatting", t.smart_formatting)},
                             {"removeFillers", boolean("removeFillers", t.remove_fillers)},
                             {"profanityFilter", boolean("profanityFilter", t.profanity_filter)},
                             {"customVocabulary", text_list("customVocabulary", t.custom_vocabulary)},
                         },
                         t.unknown));
  return t;
}

Result<AfterDictationKeySettings> read_after_dictation_key(const Json& v) {
  AfterDictationKeySettings k;
  // selectedKey and customKey are lenient, so this section fails only on a non-boolean enabled or
  // a non-object value.
  KESTRO_TRY(read_object(v, "AfterDictationKeySettings",
                         {
                             {"enabled", boolean("enabled", k.enabled)},
                             {"selectedKey", lenient_text(k.selected_key, "enter")},
                             {"customKey", lenient_text_or_null(k.custom_key)},
                         },
                         k.unknown));
  return k;
}

Result<FeaturesSettings> read_features(const Json& v) {
  FeaturesSettings f;
  KESTRO_TRY(read_object(v, "FeaturesSettings",
                         {{"afterDictationKey", section(&read_after_dictation_key, f.after_dictation_key)}},
                         f.unknown));
  return f;
}

// An absent value is written as null, so the member is always present in the output.
OrderedJson optional_text(const std::optional<std::string>& value) {
  return value ? OrderedJson(*value) : OrderedJson(nullptr);
}

// Unknown names differ from the known ones already written and from each other.
void append_unknown(OrderedJson& out, const UnknownMembers& unknown) {
  // Unknown members come after the known ones, so reading and then writing moves them to the end
  // of their object.
  for (const auto& [name, value] : unknown) append_new_member(out, name, to_ordered(value));
}

// Writes the known members in a fixed order whatever the input's order, including any the input
// lacked, which get the struct's defaults.
OrderedJson general_json(const GeneralSettings& g) {
  OrderedJson out = OrderedJson::object();
  out["launchAtLogin"] = g.launch_at_login;
  out["showInMenuBar"] = g.show_in_menu_bar;
  out["showInDock"] = g.show_in_dock;
  out["showStatusOverlay"] = g.show_status_overlay;
  out["appearance"] = g.appearance;
  out["interfaceLanguage"] = g.interface_language;
  out["updateChannel"] = update_channel_text(g.update_channel);
  out["autoCheckUpdates"] = g.auto_check_updates;
  out["autoDownloadUpdates"] = g.auto_download_updates;
  out["onboardingCompleted"] = g.onboarding_completed;
  out["onboardingLanguageSelected"] = g.onboarding_language_selected;
  // The same null-for-absent rule as optional_text, here for an integer.
  out["onboardingResumeStep"] =
      g.onboarding_resume_step ? OrderedJson(*g.onboarding_resume_step) : OrderedJson(nullptr);
  append_unknown(out, g.unknown);
  return out;
}

OrderedJson dictation_json(const DictationSettings& d) {
  OrderedJson shortcut = OrderedJson::object();
  shortcut["enabled"] = d.shortcut.enabled;
  shortcut["accelerator"] = optional_text(d.shortcut.accelerator);
  append_unknown(shortcut, d.shortcut.unknown);

  OrderedJson out = OrderedJson::object();
  out["shortcut"] = std::move(shortcut);
  out["language"] = d.language;
  out["inputDeviceId"] = optional_text(d.input_device_id);
  out["activeModelId"] = optional_text(d.active_model_id);
  append_unknown(out, d.unknown);
  return out;
}

OrderedJson text_json(const TextSettings& t) {
  OrderedJson out = OrderedJson::object();
  out["autoCapitalize"] = t.auto_capitalize;
  out["autoPunctuate"] = t.auto_punctuate;
  out["smartFormatting"] = t.smart_formatting;
  out["removeFillers"] = t.remove_fillers;
  out["profanityFilter"] = t.profanity_filter;
  // The member is set to an array first, so an empty list is written as [] rather than null.
  out["customVocabulary"] = OrderedJson::array();
  for (const auto& word : t.custom_vocabulary) out["customVocabulary"].push_back(word);
  append_unknown(out, t.unknown);
  return out;
}

OrderedJson features_json(const FeaturesSettings& f) {
  OrderedJson key = OrderedJson::object();
  key["enabled"] = f.after_dictation_key.enabled;
  key["selectedKey"] = f.after_dictation_key.selected_key;
  key["customKey"] = optional_text(f.after_dictation_key.custom_key);
  append_unknown(key, f.after_dictation_key.unknown);

  OrderedJson out = OrderedJson::object();
  out["afterDictationKey"] = std::move(key);
  append_unknown(out, f.unknown);
  return out;
}

}  // namespace

// Any value other than Beta, Stable included, gives "stable".
const char* update_channel_text(UpdateChannel channel) {
  return channel == UpdateChannel::Beta ? "beta" : "stable";
}

// The top-level record; schemaVersion is only type-checked as an unsigned 32-bit number here and
// is not compared with any version.
Result<Settings> read_settings(const Json& value) {
  Settings s;
  KESTRO_TRY(read_object(value, "Settings",
                         {
                             {"schemaVersion", u32("schemaVersion", s.schema_version)},
                             {"general", section(&read_general, s.general)},
                             {"dictation", section(&read_dictation, s.dictation)},
                             {"text", section(&read_text, s.text)},
                             {"features", section(&read_features, s.features)},
                         },
                         s.unknown));
  return s;
}

// Overwrites both flags whatever was stored. read_settings does not call it, so a caller that
// wants the flags forced must call it.
void force_invariants(Settings& settings) {
  settings.general.show_in_menu_bar = true;
  settings.general.show_in_dock = false;
}

// The one builder behind the file, compact, value and event forms, so all of them share member
// order and unknown members.
OrderedJson to_ordered_json(const Settings& s) {
  OrderedJson out = OrderedJson::object();
  out["schemaVersion"] = s.schema_version;
  out["general"] = general_json(s.general);
  out["dictation"] = dictation_json(s.dictation);
  out["text"] = text_json(s.text);
  out["features"] = features_json(s.features);
  append_unknown(out, s.unknown);
  return out;
}

Result<std::string> encode_file_form(const Settings& settings) { return to_file_form(to_ordered_json(settings)); }

Result<std::string> encode_compact_form(const Settings& settings) {
  return to_compact_form(to_ordered_json(settings));
}

// The value form goes through to_sorted, while the text forms take the ordered tree directly.
Json to_value_form(const Settings& settings) { return to_sorted(to_ordered_json(settings)); }

}  // namespace kestro::settings
