// Characters per second that typing delivers into a window on the display, as a ratio to the ceiling the
// 6 ms pause per 20-unit chunk sets (3333 units per second). Needs DISPLAY (the test rig's Xvfb).
//
// A text with more different characters than the borrowed keys hold at once has keys given new
// characters while it is typed, each only once the window has handled the key's last press: the window
// answers a ping for that (as toolkits do), or the typing waits out a pause (a window that answers none).
//
// Typing waits while the user holds a key (the modifiers of a stop reached for as the text arrives); the
// last figure is how soon the text follows once they let go of the last one: the median over 15 rounds,
// which should be under 50 ms.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "engine/sys_mac.hpp"
#include "support/typing_texts.hpp"
#include "support/x_probe.hpp"
#include "support/x11_key_receiver.hpp"
#include "platform/linux/x11_backend.hpp"

namespace {

using namespace kestro;
using Clock = std::chrono::steady_clock;

std::string repeated(const std::string& pattern, std::size_t code_points_per_pattern, std::size_t code_points) {
  std::string text;
  for (std::size_t n = 0; n < code_points; n += code_points_per_pattern) text += pattern;
  return text;
}

// Ceiling: only the pauses count, 6 ms per chunk.
double ceiling_units_per_second(const std::u16string& units) {
  const std::size_t chunks = engine::sys_mac::unicode_chunks(units).size();
  return static_cast<double>(units.size()) /
         (static_cast<double>(chunks) * std::chrono::duration<double>(engine::sys_mac::kEventPause).count());
}

bool measure(const char* name, const std::string& text, testing::KeyReceiverWindow::Options window = {}) {
  auto receiver = testing::KeyReceiverWindow::open({}, window);
  auto sink = platform::x11::open_xtest_key_sink();
  if (!receiver || !sink) {
    std::fprintf(stderr, "%s: cannot open the %s\n", name, receiver ? "XTest sink" : "receiver window");
    return false;
  }
  const std::u16string units = engine::sys_mac::to_utf16(text);
  const Clock::time_point start = Clock::now();
  if (const Status typed = engine::sys_mac::insert_unicode(*sink, text); !typed) {
    std::fprintf(stderr, "%s: not typed: %s\n", name, typed.error().c_str());
    return false;
  }
  if (!receiver->wait_for_text(text.size(), std::chrono::seconds(60)) || receiver->text() != text) {
    std::fprintf(stderr, "%s: the window did not receive the text exactly\n", name);
    return false;
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const double rate = static_cast<double>(units.size()) / seconds;
  const double ceiling = ceiling_units_per_second(units);
  std::printf("%-40s %6zu units  %8.0f units/s  ceiling %6.0f units/s  ratio %.3f\n", name, units.size(), rate,
              ceiling, rate / ceiling);
  return true;
}

bool measure_after_release(const std::string& display) {
  constexpr const char* kName = "text after the user's last key goes up";
  // First: the probe sets the process's X error handler, which the sink's own must follow.
  testing::XProbe hand(display);
  auto receiver = testing::KeyReceiverWindow::open({});
  auto sink = platform::x11::open_xtest_key_sink();
  if (!hand.connected() || !receiver || !sink) {
    std::fprintf(stderr, "%s: cannot open the display\n", kName);
    return false;
  }
  const std::vector<std::string> stop{"Control_L", "Shift_L"};
  const std::string words = "hello world ";
  std::vector<double> delays;
  for (int round = 0; round < 15; ++round) {
    const std::size_t before = receiver->text().size();
    hand.keys_down(stop);
    std::thread typist([&] { (void)engine::sys_mac::insert_unicode(*sink, words); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    hand.keys_up(stop);
    const Clock::time_point released = Clock::now();
    const bool arrived = receiver->wait_for_text(before + 1, std::chrono::seconds(5));
    const double delay = std::chrono::duration<double, std::milli>(Clock::now() - released).count();
    typist.join();
    if (!arrived || !receiver->wait_for_text(before + words.size(), std::chrono::seconds(5))) {
      std::fprintf(stderr, "%s: the text did not follow\n", kName);
      return false;
    }
    delays.push_back(delay);
  }
  std::sort(delays.begin(), delays.end());
  std::printf("%-40s median %5.1f ms  slowest %5.1f ms  (target: median under 50 ms)\n", kName,
              delays[delays.size() / 2], delays.back());
  return true;
}

}  // namespace

int main() {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) {
    std::fprintf(stderr, "insert_unicode benchmark: DISPLAY is not set (start the test rig's Xvfb)\n");
    return 0;
  }
  bool ok = measure("ascii (on the keymap)", repeated("The quick brown fox jumps over the lazy dog. ", 45, 2000));
  ok = measure("latin-1 and emoji (spares)", repeated("w\xC3\xB6rld \xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80 ", 13, 1000)) && ok;
  ok = measure("40 distinct non-keymap", repeated("\xC4\x80\xC4\x81\xC4\x82\xC4\x83\xC4\x84\xC4\x85\xC4\x86\xC4\x87"
                                                  "\xC4\x88\xC4\x89\xC4\x8A\xC4\x8B\xC4\x8C\xC4\x8D\xC4\x8E\xC4\x8F"
                                                  "\xC4\x90\xC4\x91\xC4\x92\xC4\x93\xC4\x94\xC4\x95\xC4\x96\xC4\x97"
                                                  "\xC4\x98\xC4\x99\xC4\x9A\xC4\x9B\xC4\x9C\xC4\x9D\xC4\x9E\xC4\x9F"
                                                  "\xC4\xA0\xC4\xA1\xC4\xA2\xC4\xA3\xC4\xA4\xC4\xA5\xC4\xA6\xC4\xA7",
                                                  40, 800)) && ok;
  const std::string many = testing::many_distinct_characters(2000, 400);
  ok = measure("400 distinct in 2000 (window pinged)", many) && ok;
  ok = measure("400 distinct in 2000 (window not pinged)", many, {.answers_pings = false}) && ok;
  ok = measure_after_release(display) && ok;
  return ok ? 0 : 1;
}
