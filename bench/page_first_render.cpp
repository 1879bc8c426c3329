// The time from a window's creation to the first frame of its page that a person can read, in the real web
// view (the desktop shell of the application, with its embedded front end and bridge), for the main
// window's page, the status HUD's page and the settings page, each beside an empty page of the same origin
// created the same way in the same run, in turn, one window of each per round.
// "Readable" is the same mark for every page: its root (when it has one) holds text, and a frame has been
// drawn after that; a root that holds only elements without text (the main page's drag strip before its
// start-up routing has decided) is not yet readable. The commands of the pages are refused here, as for a
// page whose native side has nothing to answer: the main page's routing then opens the welcome step.
// Each page's median and spread (lowest to highest) are printed, with the median of its rounds' ratios to
// the empty page; the main page's ratio has a target. A window is created only once the web process of
// the window before it has ended: the end of a page costs the machine work too, which would otherwise count
// for the page after it. Needs a display:
//   bash -c 'source scripts/rigs.sh && rigs_start && build/bench/kestro_bench_page_first_render'
#include <brotli/encode.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "lib/app_config.hpp"
#include "platform/shell.hpp"
#include "support/process_tree.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using kestro::platform::AssetEntry;

constexpr int kRounds = 12;
// The main page's readable frame against the empty page's first frame.
constexpr double kMainPageTarget = 1.3;
constexpr const char* kBlankPage = "kestro-bench-blank.html";
constexpr const char* kRenderedCommand = "bench_rendered";
constexpr auto kGiveUpAfter = 180s;
constexpr auto kWebProcessEndWithin = 5s;

constexpr const char kBlankHtml[] = "<!doctype html><html><head><meta charset=\"utf-8\"><title></title></head><body></body></html>";

// Runs at the start of each document: once the root holds text (at once for a page without a root), the
// next drawn frame is reported to the bench's command handler.
constexpr const char kReportScript[] = R"js((function () {
  function report() {
    requestAnimationFrame(function () {
      setTimeout(function () {
        window.webkit.messageHandlers.kestro.postMessage(JSON.stringify({ cmd: "bench_rendered", args: {} }));
      }, 0);
    });
  }
  function readable(root) {
    return root.textContent.trim() !== "";
  }
  function watch() {
    var root = document.getElementById("root");
    if (!root || readable(root)) return report();
    var observer = new MutationObserver(function () {
      if (readable(root)) {
        observer.disconnect();
        report();
      }
    });
    observer.observe(root, { childList: true, subtree: true, characterData: true });
  }
  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", watch);
  else watch();
})();)js";

std::vector<std::byte> brotli(std::string_view text) {
  std::vector<std::byte> out(BrotliEncoderMaxCompressedSize(text.size()));
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, text.size(),
                             reinterpret_cast<const std::uint8_t*>(text.data()), &size,
                             reinterpret_cast<std::uint8_t*>(out.data()))) {
    std::fprintf(stderr, "page_first_render: cannot compress the empty page\n");
    std::exit(1);
  }
  out.resize(size);
  return out;
}

struct Subject {
  std::string name;
  std::string page;
  std::string label;  // empty: a label of the bench's own
  std::vector<double> ms;
};

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

struct Spread {
  double median = 0, low = 0, high = 0;
};

Spread spread_of(const std::vector<double>& values) {
  const auto [low, high] = std::minmax_element(values.begin(), values.end());
  return {median(values), *low, *high};
}

// Creates one window at a time, in turn for each subject, and closes it once its page reports.
class Rounds {
 public:
  Rounds(std::shared_ptr<kestro::platform::Shell> shell, std::vector<Subject> subjects)
      : shell_(std::move(shell)), subjects_(std::move(subjects)) {}

  void next() {
    if (round_ == kRounds + 1) return finish();
    const Subject& subject = subjects_[turn_];
    kestro::platform::WindowOptions options;
    ++windows_;
    options.label = subject.label.empty() ? "bench-" + std::to_string(windows_) : subject.label;
    options.page = subject.page;
    options.inner_size = {760, 600};
    options.init_scripts = {kReportScript};
    created_ = Clock::now();
    if (auto window = shell_->create_window(options); !window) stop("cannot create a window: " + window.error());
  }

  void rendered(const std::string& label) {
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - created_).count();
    // Round 0 warms the web engine up (its first web process) and is not counted.
    if (round_ > 0) subjects_[turn_].ms.push_back(ms);
    if (auto window = shell_->window(label)) (void)window->close();
    if (++turn_ == subjects_.size()) {
      turn_ = 0;
      ++round_;
    }
    next_once_web_process_ended();
  }

 private:
  // Each round's ratio is taken against the empty page of the same round, so a drift of the machine
  // between rounds counts for neither side.
  void finish() {
    const auto& reference = subjects_.front().ms;
    const Spread empty = spread_of(reference);
    std::printf("window creation to the first readable frame, %d rounds (median, lowest-highest):\n", kRounds);
    std::printf("  %-24s %6.1f ms (%.1f-%.1f)\n", subjects_.front().name.c_str(), empty.median, empty.low, empty.high);
    for (std::size_t i = 1; i < subjects_.size(); ++i) {
      const auto& subject = subjects_[i];
      std::vector<double> ratios;
      for (std::size_t round = 0; round < subject.ms.size(); ++round) ratios.push_back(subject.ms[round] / reference[round]);
      const Spread ms = spread_of(subject.ms);
      const Spread ratio = spread_of(ratios);
      std::printf("  %-24s %6.1f ms (%.1f-%.1f); %.2fx the empty page (%.2f-%.2f)", subject.name.c_str(), ms.median,
                  ms.low, ms.high, ratio.median, ratio.low, ratio.high);
      if (subject.page == "index.html" && subject.label.empty()) {
        const bool within = ratio.median <= kMainPageTarget;
        std::printf(", target <= %.2fx: %s", kMainPageTarget, within ? "within the target" : "over the target");
      }
      std::printf("\n");
    }
    shell_->exit(0);
  }

  void next_once_web_process_ended() {
    std::thread([this] {
      const auto give_up = Clock::now() + kWebProcessEndWithin;
      while (!kestro::testing::web_processes_under(getpid()).empty() && Clock::now() < give_up) {
        std::this_thread::sleep_for(2ms);
      }
      (void)shell_->post([this] { next(); });
    }).detach();
  }

  void stop(const std::string& why) {
    std::fprintf(stderr, "page_first_render: %s\n", why.c_str());
    shell_->exit(1);
  }

  std::shared_ptr<kestro::platform::Shell> shell_;
  std::vector<Subject> subjects_;
  std::size_t turn_ = 0;
  int round_ = 0;
  int windows_ = 0;
  Clock::time_point created_;
};

}  // namespace

int main() {
  if (!std::getenv("DISPLAY")) {
    std::printf("page_first_render: no DISPLAY; start the rigs first (scripts/rigs.sh)\n");
    return 0;
  }
  const auto app = kestro::lib::compiled_app_config();
  const std::string blank_path = std::string("/") + kBlankPage;
  const auto blank = brotli(kBlankHtml);
  std::vector<AssetEntry> assets(app.assets.begin(), app.assets.end());
  assets.push_back({blank_path, blank});

  char runtime[] = "/tmp/kestro-bench-render-XXXXXX";
  if (!mkdtemp(runtime)) return 1;
  // The shell's runtime folder goes with the run on every way out; the shell's loop ends the process
  // itself, so its Exit event is the last word here.
  const auto remove_runtime = [folder = std::string(runtime)] {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  };
  auto config = kestro::lib::shell_config(app, {"kestro_bench_page_first_render"}, "/proc/self/exe", runtime);
  config.assets = assets;
  auto shell = kestro::platform::load_desktop_shell(std::move(config));
  if (!shell) {
    std::fprintf(stderr, "page_first_render: %s\n", shell.error().c_str());
    remove_runtime();
    return 1;
  }

  Rounds rounds(*shell, {{"empty page (reference)", kBlankPage, "", {}},
                         {"main window page", "index.html", "", {}},
                         {"status HUD page", "index.html?window=status-hud", "", {}},
                         {"settings page", "index.html", "settings", {}}});
  (*shell)->set_command_handler([&rounds](const kestro::platform::Command& command, kestro::platform::Responder responder) {
    if (command.name != kRenderedCommand) return kestro::platform::CommandDisposition::NotFound;
    responder.resolve("null");
    rounds.rendered(command.window_label);
    return kestro::platform::CommandDisposition::Handled;
  });
  std::thread([remove_runtime] {
    std::this_thread::sleep_for(kGiveUpAfter);
    std::fprintf(stderr, "page_first_render: a page did not report its render within %lld s\n",
                 static_cast<long long>(kGiveUpAfter.count()));
    remove_runtime();
    std::_Exit(1);
  }).detach();
  const int status = (*shell)->run([&rounds, &remove_runtime](kestro::platform::RunEvent& event) {
    if (event.kind == kestro::platform::RunEventKind::Ready) rounds.next();
    if (event.kind == kestro::platform::RunEventKind::Exit) remove_runtime();
  });
  remove_runtime();
  return status;
}
