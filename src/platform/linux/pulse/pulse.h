// A small layer over the PulseAudio client library (asynchronous API on a
// threaded main loop), shared by capture, device listing and playback.
//
// Every call below blocks the calling thread until the server answered or a
// time-out passed, and must NOT be made from inside a callback of this layer
// (callbacks run on the main-loop thread while it holds the loop lock).
//
// A Context is one connection. `Context::shared()` hands out one process-wide
// connection and opens a new one when the previous connection failed (for
// example after the server restarted); streams keep their context alive.
//
// Playback, in short:
//   std::string err;
//   auto ctx = pulse::Context::shared(&err);
//   auto out = ctx ? pulse::PlaybackStream::open(ctx, "sink_name", {pulse::SampleFormat::S16LE, 24000, 1}, &err) :
//   nullptr; out->write(bytes.data(), bytes.size());   // blocks while the server's buffer is full
//   out->drain(std::chrono::seconds(5));      // waits until everything played
//   out->stop();                              // from another thread: drop queued audio, end writes
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace parlevo::platform::linux::pulse {

enum class SampleFormat { S16LE, F32LE };

struct SampleSpec {
  SampleFormat format = SampleFormat::S16LE;
  std::uint32_t rate = 48000;
  std::uint8_t channels = 1;
};

// One sink or source as the server reports it.
struct DeviceEntry {
  std::uint32_t index = 0;
  std::string name;            // the server's name of the device
  std::string description;     // the name people see
  bool is_monitor = false;     // sources: the monitor of a sink
  std::string monitor_source;  // sinks: the name of its monitor source
  std::uint32_t rate = 0;      // native sample spec
  std::uint8_t channels = 0;
  bool native_f32 = false;  // native format is 32-bit float
  bool native_s16 = false;  // native format is signed 16-bit
  std::string format_name;  // the server's name of the native format ("s24le", ...)
};

struct ServerDefaults {
  std::string default_sink;
  std::string default_source;
};

enum class Facility { Sink, Source, Server, Other };
enum class EventKind { New, Change, Remove };

class Context {
 public:
  // Connects to the server that PULSE_SERVER (or the user's default) names,
  // never starting one. Null with `error` filled when it fails.
  static std::shared_ptr<Context> connect(std::string_view app_name, std::chrono::milliseconds timeout,
                                          std::string* error);
  // The process-wide connection (see above).
  static std::shared_ptr<Context> shared(std::string* error);

  ~Context();
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  bool is_good() const;

  std::optional<ServerDefaults> server_defaults(std::string* error);
  // In the server's order.
  std::optional<std::vector<DeviceEntry>> sources(std::string* error);
  std::optional<std::vector<DeviceEntry>> sinks(std::string* error);

  // Server change notifications, called on the main-loop thread.
  using EventFn = std::function<void(Facility, EventKind, std::uint32_t index)>;
  std::uint64_t add_listener(EventFn fn);
  void remove_listener(std::uint64_t id);

  struct Impl;

 private:
  Context();
  std::unique_ptr<Impl> impl_;
  friend class RecordStream;
  friend class PlaybackStream;
};

class RecordStream {
 public:
  // Interleaved samples in the stream's format; `bytes` may be any size.
  using DataFn = std::function<void(const void* data, std::size_t bytes)>;
  // The stream failed, the connection broke or the source disappeared. Called once.
  using ErrorFn = std::function<void(const std::string& message)>;

  // Records from `source` (empty: the server's default source). `fragment` is
  // the delivery interval asked of the server.
  static std::unique_ptr<RecordStream> open(std::shared_ptr<Context> ctx, const std::string& source,
                                            const SampleSpec& spec, std::chrono::milliseconds fragment, DataFn on_data,
                                            ErrorFn on_error, std::string* error);
  // Disconnects; no callback runs once it returns.
  ~RecordStream();
  RecordStream(const RecordStream&) = delete;
  RecordStream& operator=(const RecordStream&) = delete;

  // The source the server connected the stream to.
  std::string device_name() const;

  struct Impl;

 private:
  RecordStream();
  std::unique_ptr<Impl> impl_;
};

class PlaybackStream {
 public:
  // Plays to `sink` (empty: the server's default sink). `latency` is the
  // target amount of audio the server keeps queued.
  static std::unique_ptr<PlaybackStream> open(std::shared_ptr<Context> ctx, const std::string& sink,
                                              const SampleSpec& spec, std::string* error,
                                              std::chrono::milliseconds latency = std::chrono::milliseconds(100));
  ~PlaybackStream();
  PlaybackStream(const PlaybackStream&) = delete;
  PlaybackStream& operator=(const PlaybackStream&) = delete;

  // Queues all of `bytes`, waiting while the server's buffer is full. False
  // when the stream failed, was stopped, or the server took nothing for 2 s.
  bool write(const void* data, std::size_t bytes);
  // Waits until the queued audio has played. False on time-out, failure or stop.
  bool drain(std::chrono::milliseconds timeout);
  // Drops queued audio; writes and drains in progress or later return false.
  // Callable from any thread other than the main loop's.
  void stop();
  bool failed() const;

  struct Impl;

 private:
  PlaybackStream();
  std::unique_ptr<Impl> impl_;
};

}  // namespace parlevo::platform::linux::pulse
