#pragma once
// What the shell does when the web process that draws its pages ends. The views share that process, so
// one end reaches every view: it is counted once, and one reload after a pause serves them all. The pause
// grows while the process keeps ending; after a few ends in a row the shell stops loading and the windows
// offer a Reload of their own. A process that stayed up for a while after its pages loaded counts as
// healthy, and the next end starts the count anew. A start of the program that replaced one whose new web
// process ended before it had started (gtk_web_process.cpp) waits for Reload from the outset. Header-only,
// like the shell's other rules: the backend module and the tests share it without linking the core.

#include <chrono>
#include <optional>

namespace kestro::platform::rules {

class WebProcessRecovery {
 public:
  using Clock = std::chrono::steady_clock;

  // Reloads after the first, second and third end in a row; the fourth gives up.
  static constexpr int kReloadsInARow = 3;
  static constexpr std::chrono::milliseconds kFirstPause{250};
  // How long a process must have stayed up after its pages loaded for its end to count as the first.
  static constexpr std::chrono::seconds kHealthyAfter{10};

  enum class Step {
    ReloadAfterPause,  // schedule one reload of every view after `pause`
    AlreadyHandled,    // the same end seen by another view, or the shell has given up
    GiveUp,            // stop loading; the windows offer Reload
  };
  struct Decision {
    Step step;
    std::chrono::milliseconds pause{0};
    int ends_in_a_row = 0;
    bool operator==(const Decision&) const = default;
  };

  // A view's web process ended at `now`.
  Decision on_ended(Clock::time_point now) {
    if (reload_pending_ || given_up_) return {Step::AlreadyHandled, {}, ends_in_a_row_};
    if (loaded_at_ && now - *loaded_at_ >= kHealthyAfter) ends_in_a_row_ = 0;
    loaded_at_.reset();
    ++ends_in_a_row_;
    if (ends_in_a_row_ > kReloadsInARow) {
      given_up_ = true;
      return {Step::GiveUp, {}, ends_in_a_row_};
    }
    reload_pending_ = true;
    return {Step::ReloadAfterPause, kFirstPause * (1 << (ends_in_a_row_ - 1)), ends_in_a_row_};
  }

  // The scheduled reload has started: the pages load in a new process.
  void on_reloading() { reload_pending_ = false; }

  // A view finished loading its page at `now`; the process counts as up from the first such load.
  void on_loaded(Clock::time_point now) {
    if (reload_pending_ || given_up_ || loaded_at_) return;
    loaded_at_ = now;
  }

  // The pages do not load until the user chooses Reload.
  void wait_for_reload() {
    given_up_ = true;
    reload_pending_ = false;
  }

  // The user chose Reload: the pages load again and the count starts anew.
  void on_user_reload() { *this = WebProcessRecovery{}; }

  bool given_up() const { return given_up_; }

 private:
  int ends_in_a_row_ = 0;
  bool reload_pending_ = false;
  bool given_up_ = false;
  std::optional<Clock::time_point> loaded_at_;
};

}  // namespace kestro::platform::rules
