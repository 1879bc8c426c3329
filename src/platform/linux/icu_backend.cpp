// The Unicode rules of this platform: ICU, from the backend module libkestro_icu.so, loaded on first use.

#include <cstdio>
#include <cstdlib>

#include "platform/backend_module.hpp"
#include "platform/unicode.hpp"

namespace kestro::platform {
namespace {

const UnicodeText& load_unicode_text() {
  auto get = module_function<const UnicodeText*()>("libkestro_icu.so", "kestro_icu_unicode_text");
  const UnicodeText* text = get ? (*get)() : nullptr;
  if (!text) {
    std::fprintf(stderr, "%s\n", get ? "load libkestro_icu.so: no Unicode rules" : get.error().c_str());
    std::abort();
  }
  return *text;
}

}  // namespace

const UnicodeText& unicode() {
  static const UnicodeText& text = load_unicode_text();
  return text;
}

std::string well_formed_utf8(std::string_view utf8) {
  std::size_t substitutions = 0;
  auto units = unicode().to_utf16(utf8, &substitutions);
  if (!units || substitutions == 0) return std::string(utf8);
  return unicode().to_utf8(*units);
}

}  // namespace kestro::platform
