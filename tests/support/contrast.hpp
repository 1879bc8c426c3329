#pragma once
// How well two colours stand apart, as the accessibility guidelines measure it: the ratio of the lighter
// colour's relative luminance to the darker one's, each plus 0.05 (1 for equal colours, 21 for black on
// white). Text wants 4.5, large text and the parts of a picture that carry its meaning 3.

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace kestro::testing {

struct Rgb {
  int red = 0, green = 0, blue = 0;
  bool operator==(const Rgb&) const = default;
};

inline double relative_luminance(const Rgb& colour) {
  auto linear = [](int channel) {
    const double value = channel / 255.0;
    return value <= 0.04045 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * linear(colour.red) + 0.7152 * linear(colour.green) + 0.0722 * linear(colour.blue);
}

inline double contrast_ratio(const Rgb& a, const Rgb& b) {
  const double first = relative_luminance(a), second = relative_luminance(b);
  return (std::max(first, second) + 0.05) / (std::min(first, second) + 0.05);
}

// `colour` with `alpha` (0 to 255) laid over an opaque `under`.
inline Rgb over(const Rgb& colour, int alpha, const Rgb& under) {
  auto mix = [alpha](int top, int bottom) { return (top * alpha + bottom * (255 - alpha) + 127) / 255; };
  return {mix(colour.red, under.red), mix(colour.green, under.green), mix(colour.blue, under.blue)};
}

}  // namespace kestro::testing
