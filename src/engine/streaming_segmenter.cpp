// The energy segmenter: a chunk is voiced when its RMS energy clears a threshold above the adaptive noise
// floor; speech is confirmed after 180 ms voiced and ends after the end-silence time or at 12 s.

#include <algorithm>
#include <cmath>

#include "engine/streaming.hpp"

namespace kestro::engine {
namespace {

std::uint64_t ceil_div(std::uint64_t numerator, std::uint64_t denominator) {
  return (numerator + denominator - 1) / denominator;
}

float chunk_rms(std::span<const float> samples) {
  float sum = 0.0f;
  for (float s : samples) sum += s * s;
  return std::sqrt(sum / static_cast<float>(samples.size()));
}

// The larger of the two, where a scaled floor that is not a number falls back to the minimum.
float threshold_of(float minimum, float scaled_floor) { return scaled_floor > minimum ? scaled_floor : minimum; }

}  // namespace

void RecentSamples::reset(std::size_t capacity) {
  buffer_.assign(capacity, 0.0f);
  clear();
}

void RecentSamples::push(std::span<const float> samples) {
  const std::size_t capacity = buffer_.size();
  if (capacity == 0) return;
  if (samples.size() >= capacity) {
    std::copy(samples.end() - static_cast<std::ptrdiff_t>(capacity), samples.end(), buffer_.begin());
    start_ = 0;
    size_ = capacity;
    return;
  }
  // Written after the newest sample, wrapping at the end; whatever is overwritten is the oldest.
  std::size_t at = (start_ + size_) % capacity;
  for (std::size_t copied = 0; copied < samples.size();) {
    const std::size_t piece = std::min(samples.size() - copied, capacity - at);
    std::copy_n(samples.begin() + static_cast<std::ptrdiff_t>(copied), piece,
                buffer_.begin() + static_cast<std::ptrdiff_t>(at));
    copied += piece;
    at = (at + piece) % capacity;
  }
  const std::size_t total = size_ + samples.size();
  if (total > capacity) start_ = (start_ + total - capacity) % capacity;
  size_ = std::min(total, capacity);
}

void RecentSamples::append_to(std::vector<float>& out) const {
  const std::size_t first = std::min(size_, buffer_.size() - start_);
  const auto begin = buffer_.begin() + static_cast<std::ptrdiff_t>(start_);
  out.insert(out.end(), begin, begin + static_cast<std::ptrdiff_t>(first));
  out.insert(out.end(), buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(size_ - first));
}

SegmenterLimits segmenter_limits(std::uint32_t rate, std::uint64_t end_silence_ms) {
  return {ceil_div(std::uint64_t{rate} * 160, 1000), ceil_div(std::uint64_t{rate} * 180, 1000),
          ceil_div(end_silence_ms * rate, 1000), std::uint64_t{rate} * kMaxSegmentSeconds};
}

bool SpeechSegmenter::confirmed() const {
  return in_speech_ && rate_ && voiced_samples_ >= segmenter_limits(*rate_, end_silence_ms_).confirmation;
}

// A chunk whose energy is not a finite number (a NaN or infinite sample) is never voiced.
bool SpeechSegmenter::is_voiced(float rms) const {
  if (!std::isfinite(rms)) return false;
  float threshold = in_speech_ ? threshold_of(0.003f, noise_floor_ * 1.6f) : threshold_of(0.0045f, noise_floor_ * 2.2f);
  return rms >= threshold;
}

// Such a chunk also leaves the floor alone: a floor that became NaN would stop speech detection for the
// rest of the session.
void SpeechSegmenter::update_noise_floor(float rms, bool voiced) {
  if (!std::isfinite(rms)) return;
  if (voiced) {
    noise_floor_ = noise_floor_ * 0.995f + std::min(noise_floor_, rms) * 0.005f;
  } else {
    noise_floor_ = noise_floor_ * 0.98f + rms * 0.02f;
  }
}

void SpeechSegmenter::clear() {
  segment_.clear();
  pre_roll_.clear();
  voiced_samples_ = 0;
  silence_samples_ = 0;
  in_speech_ = false;
}

RawSegment SpeechSegmenter::take_segment(bool ended_by_silence) {
  RawSegment segment{std::move(segment_), silence_samples_, rate_.value_or(0), ended_by_silence};
  segment_ = {};
  clear();
  return segment;
}

// Finishing clears the segmenter, pre-roll included; an empty segment yields nothing.
void SpeechSegmenter::finish_into(SegmenterStep& step, bool ended_by_silence) {
  RawSegment segment = take_segment(ended_by_silence);
  if (!segment.samples.empty()) step.segments.push_back(std::move(segment));
}

// The pre-roll's room depends on the rate, so it is set up whenever the rate is taken.
void SpeechSegmenter::take_rate(std::uint32_t rate) {
  clear();
  rate_ = rate;
  pre_roll_.reset(segmenter_limits(rate, end_silence_ms_).pre_roll);
}

// The segment gets room at once for the longest it normally grows to (12 s, the end silence and a chunk
// past either), so that collecting it never moves what it already holds.
void SpeechSegmenter::start_speech(std::span<const float> samples, const SegmenterLimits& limits) {
  const std::size_t room = pre_roll_.size() + limits.max_segment + limits.end_silence + 2 * samples.size();
  segment_.clear();
  if (segment_.capacity() < room && spare_.capacity() >= room) std::swap(segment_, spare_);
  segment_.reserve(room);
  pre_roll_.append_to(segment_);
  pre_roll_.clear();
  segment_.insert(segment_.end(), samples.begin(), samples.end());
}

SegmenterStep SpeechSegmenter::push(std::span<const float> samples, std::uint32_t rate) {
  SegmenterStep step;
  if (samples.empty()) {
    step.unconfirmed = in_speech_ && !confirmed();
    return step;
  }
  if (!rate_) {
    take_rate(rate);
  } else if (*rate_ != rate) {
    if (confirmed()) finish_into(step, false);
    take_rate(rate);
  }
  const auto limits = segmenter_limits(rate, end_silence_ms_);
  const std::uint64_t n = samples.size();
  const float rms = chunk_rms(samples);
  const bool voiced = is_voiced(rms);
  update_noise_floor(rms, voiced);

  bool was_confirmed = false;
  if (!in_speech_) {
    if (!voiced) {
      pre_roll_.push(samples);
      return step;
    }
    step.started = true;
    in_speech_ = true;
    start_speech(samples, limits);
    voiced_samples_ = n;
    silence_samples_ = 0;
  } else {
    was_confirmed = voiced_samples_ >= limits.confirmation;
    segment_.insert(segment_.end(), samples.begin(), samples.end());
    if (voiced) {
      voiced_samples_ += n;
      silence_samples_ = 0;
    } else {
      silence_samples_ += n;
    }
  }

  const bool is_confirmed = voiced_samples_ >= limits.confirmation;
  step.confirmed = is_confirmed && !was_confirmed;
  if (!is_confirmed) {
    if (silence_samples_ >= limits.confirmation) {
      clear();
      pre_roll_.push(samples);
      step.rejected = true;
    }
  } else if (silence_samples_ != 0 && silence_samples_ >= limits.end_silence) {
    finish_into(step, true);
  } else if (silence_samples_ == 0 && segment_.size() >= limits.max_segment) {
    finish_into(step, false);
  }
  step.unconfirmed = in_speech_ && !confirmed();
  return step;
}

void SpeechSegmenter::recycle(std::vector<float> samples) {
  if (samples.capacity() <= spare_.capacity()) return;
  samples.clear();
  spare_ = std::move(samples);
}

std::optional<RawSegment> SpeechSegmenter::finish() {
  if (!confirmed() || segment_.empty()) return std::nullopt;
  return take_segment(false);
}

}  // namespace kestro::engine
