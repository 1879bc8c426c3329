// PulseAudio (or PipeWire's Pulse server) as the audio host, in the backend module libkestro_pulse.so:
// sources other than monitors are the input devices, named by their description; streams record at the
// source's own rate and channels, about 10 ms per fragment, and never follow a vanished source to another
// one.
//
// The server converts samples for every client, so a source's configuration is what we ask it to deliver:
// 16-bit for sources of 16 bits or fewer, 32-bit float for everything else (24- and 32-bit integers,
// floats of either byte order), whatever the source's native format.
//
// No wait on the server lasts longer than kAnswerTimeout: a server that accepts the connection and then
// stays silent (stopped, or something else listening on its socket) fails the request with "no answer",
// and the connection is given up, so that every later request fails at once.

#include <pulse/pulseaudio.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/audio.hpp"
#include "platform/module_export.hpp"

namespace kestro::platform {
namespace {

constexpr pa_usec_t kFragmentUsec = 10'000;
constexpr std::chrono::seconds kAnswerTimeout{5};

std::string seconds_text(std::chrono::seconds duration) { return std::to_string(duration.count()) + " s"; }

const std::string& no_answer_text() {
  static const std::string text = "no answer from PulseAudio in " + seconds_text(kAnswerTimeout);
  return text;
}

// A timer on the main loop that wakes the waiting thread once the server has had its time to answer. Made
// and freed with the loop's lock held; its callback runs under the same lock.
class AnswerDeadline {
 public:
  AnswerDeadline(pa_threaded_mainloop* loop, pa_context* context) : loop_(loop) {
    const auto usec = std::chrono::duration_cast<std::chrono::microseconds>(kAnswerTimeout).count();
    event_ = pa_context_rttime_new(context, pa_rtclock_now() + pa_usec_t(usec), on_time, this);
    passed_ = event_ == nullptr;
  }
  ~AnswerDeadline() {
    if (event_ != nullptr) pa_threaded_mainloop_get_api(loop_)->time_free(event_);
  }
  AnswerDeadline(const AnswerDeadline&) = delete;
  AnswerDeadline& operator=(const AnswerDeadline&) = delete;

  bool passed() const { return passed_; }

 private:
  static void on_time(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* data) {
    auto* self = static_cast<AnswerDeadline*>(data);
    self->passed_ = true;
    pa_threaded_mainloop_signal(self->loop_, 0);
  }

  pa_threaded_mainloop* loop_;
  pa_time_event* event_ = nullptr;
  bool passed_ = false;
};

// The threaded main loop and one context on it. Streams keep the connection alive while they exist.
class PulseConnection {
 public:
  PulseConnection() = default;
  PulseConnection(const PulseConnection&) = delete;
  PulseConnection& operator=(const PulseConnection&) = delete;

  ~PulseConnection() {
    if (loop_ == nullptr) return;
    if (context_ != nullptr) {
      pa_threaded_mainloop_lock(loop_);
      pa_context_set_state_callback(context_, nullptr, nullptr);
      pa_context_disconnect(context_);
      pa_context_unref(context_);
      pa_threaded_mainloop_unlock(loop_);
    }
    pa_threaded_mainloop_stop(loop_);
    pa_threaded_mainloop_free(loop_);
  }

  static Result<std::shared_ptr<PulseConnection>> open() {
    auto connection = std::make_shared<PulseConnection>();
    KESTRO_TRY(connection->connect());
    return connection;
  }

  // Holds the main loop's lock; the loop's callbacks only run while nobody else holds it.
  class Lock {
   public:
    explicit Lock(pa_threaded_mainloop* loop) : loop_(loop) { pa_threaded_mainloop_lock(loop_); }
    ~Lock() { pa_threaded_mainloop_unlock(loop_); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

   private:
    pa_threaded_mainloop* loop_;
  };

  Lock lock() const { return Lock(loop_); }
  pa_context* context() const { return context_; }
  std::string last_error() const {
    if (unanswered_) return no_answer_text();
    return pa_strerror(pa_context_errno(context_));
  }
  bool context_alive() const { return PA_CONTEXT_IS_GOOD(pa_context_get_state(context_)); }
  // Whether the server still answers on this connection (not once a request went unanswered).
  bool answers() const {
    auto guard = lock();
    return !unanswered_ && context_alive();
  }

  // Waits (lock held) until `answered` holds; false when the server let the deadline pass first. Then the
  // connection is given up: its streams fail, and its pending replies are dropped unheard.
  template <class Answered>
  bool wait_until(Answered answered) {
    if (unanswered_) return false;
    AnswerDeadline deadline(loop_, context_);
    while (!answered()) {
      if (deadline.passed()) {
        give_up();
        return false;
      }
      pa_threaded_mainloop_wait(loop_);
    }
    return true;
  }

  // Waits (lock held) until the operation is no longer running; a dying context cancels it. One the server
  // leaves unanswered is cancelled, so its callback never runs into the caller's state afterwards.
  Status wait_for(pa_operation* operation) {
    const bool answered =
        wait_until([operation] { return pa_operation_get_state(operation) != PA_OPERATION_RUNNING; });
    if (!answered) pa_operation_cancel(operation);
    pa_operation_unref(operation);
    if (!answered) return fail(no_answer_text());
    return {};
  }

  void signal() const { pa_threaded_mainloop_signal(loop_, 0); }

 private:
  Status connect() {
    loop_ = pa_threaded_mainloop_new();
    if (loop_ == nullptr) return fail("connect to PulseAudio: cannot create main loop");
    context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "Kestro");
    if (context_ == nullptr) return fail("connect to PulseAudio: cannot create context");
    pa_context_set_state_callback(
        context_, [](pa_context*, void* self) { static_cast<PulseConnection*>(self)->signal(); }, this);
    if (pa_threaded_mainloop_start(loop_) < 0) {
      pa_context_unref(context_);
      context_ = nullptr;
      return fail("connect to PulseAudio: cannot start main loop");
    }
    Lock guard(loop_);
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
      return fail("connect to PulseAudio", last_error());
    }
    const bool settled = wait_until([this] {
      pa_context_state_t state = pa_context_get_state(context_);
      return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
    });
    if (!settled) return fail("connect to PulseAudio: no answer in " + seconds_text(kAnswerTimeout));
    if (pa_context_get_state(context_) != PA_CONTEXT_READY) return fail("connect to PulseAudio", last_error());
    return {};
  }

  void give_up() {
    unanswered_ = true;
    pa_context_disconnect(context_);
  }

  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  bool unanswered_ = false;  // guarded by the loop's lock
};

struct SourceInfo {
  std::string name;
  std::string description;
  bool monitor = false;
  pa_sample_spec sample_layout{};
};

struct SourceQuery {
  const PulseConnection* connection;
  std::vector<SourceInfo> sources;
  bool failed = false;
};

void collect_source(pa_context*, const pa_source_info* info, int eol, void* data) {
  auto* query = static_cast<SourceQuery*>(data);
  if (eol < 0) query->failed = true;
  if (eol != 0) {
    query->connection->signal();
    return;
  }
  SourceInfo source;
  source.name = info->name != nullptr ? info->name : "";
  source.description = info->description != nullptr ? info->description : "";
  source.monitor = info->monitor_of_sink != PA_INVALID_INDEX;
  source.sample_layout = info->sample_spec;
  query->sources.push_back(std::move(source));
}

Result<std::vector<SourceInfo>> list_sources(PulseConnection& connection) {
  SourceQuery query{&connection, {}, false};
  auto guard = connection.lock();
  pa_operation* operation = pa_context_get_source_info_list(connection.context(), collect_source, &query);
  if (operation == nullptr) return fail(connection.last_error());
  KESTRO_TRY(connection.wait_for(operation));
  if (query.failed || !connection.context_alive()) return fail(connection.last_error());
  return std::move(query.sources);
}

Result<SourceInfo> source_by_name(PulseConnection& connection, const std::string& name) {
  SourceQuery query{&connection, {}, false};
  auto guard = connection.lock();
  pa_operation* operation =
      pa_context_get_source_info_by_name(connection.context(), name.c_str(), collect_source, &query);
  if (operation == nullptr) return fail(connection.last_error());
  KESTRO_TRY(connection.wait_for(operation));
  if (query.failed || query.sources.empty()) return fail(connection.last_error());
  return std::move(query.sources.front());
}

// Empty when the server names no default source.
Result<std::string> default_source_name(PulseConnection& connection) {
  struct Query {
    const PulseConnection* connection;
    std::string name;
  } query{&connection, {}};
  auto guard = connection.lock();
  pa_operation* operation = pa_context_get_server_info(
      connection.context(),
      [](pa_context*, const pa_server_info* info, void* data) {
        auto* q = static_cast<Query*>(data);
        if (info != nullptr && info->default_source_name != nullptr) q->name = info->default_source_name;
        q->connection->signal();
      },
      &query);
  if (operation == nullptr) return fail(connection.last_error());
  KESTRO_TRY(connection.wait_for(operation));
  if (!connection.context_alive()) return fail(connection.last_error());
  return query.name;
}

// The format we ask the server for, given the source's native one. Byte order is the server's business too.
std::optional<SampleFormat> delivered_format_for(pa_sample_format_t native) {
  if (!pa_sample_format_valid(native)) return std::nullopt;
  switch (native) {
    // 8-bit and companded audio expand losslessly to 16-bit.
    case PA_SAMPLE_U8:
    case PA_SAMPLE_ALAW:
    case PA_SAMPLE_ULAW:
    case PA_SAMPLE_S16LE:
    case PA_SAMPLE_S16BE: return SampleFormat::I16;
    default: return SampleFormat::F32;
  }
}

// The formats a stream delivers; the server converts from the source's format.
std::optional<pa_sample_format_t> pulse_format_of(SampleFormat format) {
  switch (format) {
    case SampleFormat::I16: return PA_SAMPLE_S16NE;
    case SampleFormat::F32: return PA_SAMPLE_FLOAT32NE;
    default: return std::nullopt;
  }
}

// Everything the stream's callbacks touch; owned by the stream object, so it outlives every callback.
struct StreamCallbacks {
  const PulseConnection* connection = nullptr;
  SampleFormat format = SampleFormat::F32;
  DataCallback on_data;
  ErrorCallback on_error;
  bool running = false;
  bool error_reported = false;
  std::vector<std::int16_t> i16_scratch;
  std::vector<float> f32_scratch;
};

template <class T>
void deliver_as(StreamCallbacks& callbacks, std::vector<T>& scratch, const void* data, std::size_t bytes) {
  std::size_t count = bytes / sizeof(T);
  if (count == 0) return;
  // Fragments are normally aligned; copy the rare one that is not rather than read it misaligned.
  if (reinterpret_cast<std::uintptr_t>(data) % alignof(T) != 0) {
    scratch.resize(count);
    std::memcpy(scratch.data(), data, count * sizeof(T));
    callbacks.on_data(std::span<const T>(scratch.data(), count));
    return;
  }
  callbacks.on_data(std::span<const T>(static_cast<const T*>(data), count));
}

void deliver(StreamCallbacks& callbacks, const void* data, std::size_t bytes) {
  try {
    if (callbacks.format == SampleFormat::I16) {
      deliver_as(callbacks, callbacks.i16_scratch, data, bytes);
    } else {
      deliver_as(callbacks, callbacks.f32_scratch, data, bytes);
    }
  } catch (...) {
    // An exception must not unwind through the audio system's C frames; the buffer is lost.
  }
}

void on_readable(pa_stream* stream, std::size_t, void* data) {
  auto& callbacks = *static_cast<StreamCallbacks*>(data);
  while (pa_stream_readable_size(stream) > 0) {
    const void* fragment = nullptr;
    std::size_t bytes = 0;
    if (pa_stream_peek(stream, &fragment, &bytes) < 0 || bytes == 0) return;
    if (fragment != nullptr) deliver(callbacks, fragment, bytes);
    pa_stream_drop(stream);
  }
}

void on_stream_state(pa_stream* stream, void* data) {
  auto& callbacks = *static_cast<StreamCallbacks*>(data);
  callbacks.connection->signal();
  pa_stream_state_t state = pa_stream_get_state(stream);
  if (PA_STREAM_IS_GOOD(state) || !callbacks.running || callbacks.error_reported) return;
  callbacks.error_reported = true;
  try {
    callbacks.on_error(callbacks.connection->last_error());
  } catch (...) {
  }
}

class PulseInputStream final : public InputStream {
 public:
  PulseInputStream(std::shared_ptr<PulseConnection> connection, std::unique_ptr<StreamCallbacks> callbacks)
      : connection_(std::move(connection)), callbacks_(std::move(callbacks)) {}

  ~PulseInputStream() override { release(); }

  Result<void> connect(const std::string& source, const StreamConfig& config, pa_sample_format_t format) {
    pa_sample_spec sample_layout{format, config.sample_rate, static_cast<std::uint8_t>(config.channels)};
    if (!pa_sample_spec_valid(&sample_layout)) return fail("invalid stream configuration");
    auto guard = connection_->lock();
    stream_ = pa_stream_new(connection_->context(), "Dictation", &sample_layout, nullptr);
    if (stream_ == nullptr) return fail(connection_->last_error());
    pa_stream_set_state_callback(stream_, on_stream_state, callbacks_.get());
    pa_stream_set_read_callback(stream_, on_readable, callbacks_.get());
    pa_buffer_attr attr;
    std::memset(&attr, 0xff, sizeof attr);
    attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(kFragmentUsec, &sample_layout));
    auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE |
                                                PA_STREAM_START_CORKED);
    if (pa_stream_connect_record(stream_, source.c_str(), &attr, flags) < 0) return fail(connection_->last_error());
    const bool settled = connection_->wait_until([this] {
      pa_stream_state_t state = pa_stream_get_state(stream_);
      return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
    });
    if (!settled || pa_stream_get_state(stream_) != PA_STREAM_READY) return fail(connection_->last_error());
    callbacks_->running = true;
    return {};
  }

  Status play() override {
    struct Outcome {
      const PulseConnection* connection;
      bool success = false;
    } outcome{connection_.get()};
    auto guard = connection_->lock();
    pa_operation* operation = pa_stream_cork(
        stream_, 0,
        [](pa_stream*, int success, void* data) {
          auto* o = static_cast<Outcome*>(data);
          o->success = success != 0;
          o->connection->signal();
        },
        &outcome);
    if (operation == nullptr) return fail(connection_->last_error());
    KESTRO_TRY(connection_->wait_for(operation));
    if (!outcome.success) return fail(connection_->last_error());
    return {};
  }

 private:
  // With the callbacks detached under the loop's lock, none can start or still be running afterwards.
  void release() {
    if (stream_ == nullptr) return;
    auto guard = connection_->lock();
    pa_stream_set_read_callback(stream_, nullptr, nullptr);
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream_))) pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
    stream_ = nullptr;
  }

  std::shared_ptr<PulseConnection> connection_;
  std::unique_ptr<StreamCallbacks> callbacks_;
  pa_stream* stream_ = nullptr;
};

class PulseDevice final : public AudioDevice {
 public:
  PulseDevice(std::shared_ptr<PulseConnection> connection, SourceInfo source)
      : connection_(std::move(connection)), source_(std::move(source)) {}

  bool offers_input() const override { return !source_.monitor; }

  Result<std::string> name() const override {
    return source_.description.empty() ? source_.name : source_.description;
  }

  // Read anew, so that a source that went away since the listing fails here.
  Result<StreamConfig> default_input_config() const override {
    auto current = source_by_name(*connection_, source_.name);
    if (!current) return fail(current.error());
    auto format = delivered_format_for(current->sample_layout.format);
    if (!format) return fail(std::string("unknown sample format ") + pa_sample_format_to_string(current->sample_layout.format));
    return StreamConfig{current->sample_layout.channels, current->sample_layout.rate, *format};
  }

  Result<std::unique_ptr<InputStream>> build_input_stream(const StreamConfig& config, DataCallback on_data,
                                                          ErrorCallback on_error) override {
    auto format = pulse_format_of(config.sample_format);
    if (!format) {
      return fail(std::string("sample format ") + std::string(sample_format_name(config.sample_format)) +
                  " is not delivered");
    }
    auto callbacks = std::make_unique<StreamCallbacks>();
    callbacks->connection = connection_.get();
    callbacks->format = config.sample_format;
    callbacks->on_data = std::move(on_data);
    callbacks->on_error = std::move(on_error);
    auto stream = std::make_unique<PulseInputStream>(connection_, std::move(callbacks));
    KESTRO_TRY(stream->connect(source_.name, config, *format));
    return std::unique_ptr<InputStream>(std::move(stream));
  }

 private:
  std::shared_ptr<PulseConnection> connection_;
  SourceInfo source_;
};

class PulseHost final : public AudioHost {
 public:
  Result<std::vector<std::shared_ptr<AudioDevice>>> devices() override {
    auto connection = connected();
    if (!connection) return fail(connection.error());
    auto sources = list_sources(**connection);
    if (!sources) return fail(sources.error());
    std::vector<std::shared_ptr<AudioDevice>> devices;
    for (auto& source : *sources) {
      if (source.monitor) continue;
      devices.push_back(std::make_shared<PulseDevice>(*connection, std::move(source)));
    }
    return devices;
  }

  // A monitor set as the default source is not a microphone: then there is no default input device, as
  // when the default names a source that is gone. A server that does not answer is the failure.
  Result<std::shared_ptr<AudioDevice>> default_input_device() override {
    auto connection = connected();
    if (!connection) return fail(connection.error());
    auto name = default_source_name(**connection);
    KESTRO_TRY(name);
    if (name->empty()) return nullptr;
    auto source = source_by_name(**connection, *name);
    if (!source && !(*connection)->answers()) return fail(source.error());
    if (!source || source->monitor) return nullptr;
    return std::shared_ptr<AudioDevice>(std::make_shared<PulseDevice>(*connection, std::move(*source)));
  }

 private:
  const Result<std::shared_ptr<PulseConnection>>& connected() {
    if (!connection_) connection_ = PulseConnection::open();
    return *connection_;
  }

  std::optional<Result<std::shared_ptr<PulseConnection>>> connection_;
};

}  // namespace

}  // namespace kestro::platform

// The module's factory (see platform/linux/pulse_backend.cpp); the caller owns the host.
KESTRO_MODULE_EXPORT kestro::platform::AudioHost* kestro_pulse_audio_host() {
  try {
    return new kestro::platform::PulseHost();
  } catch (...) {
    return nullptr;
  }
}
