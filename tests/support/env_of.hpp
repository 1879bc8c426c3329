#pragma once
// An environment for the code that reads variables through `app::EnvLookup`, made of a fixed table.

#include <map>
#include <optional>
#include <string>

#include "app/paths.hpp"

namespace kestro::testing {

// The lookup answers the table's value for a name in it (an empty text too), nothing for any other.
inline app::EnvLookup env_of(std::map<std::string, std::string> values) {
  return [values = std::move(values)](const char* name) -> std::optional<std::string> {
    auto found = values.find(name);
    if (found == values.end()) return std::nullopt;
    return found->second;
  };
}

}  // namespace kestro::testing
