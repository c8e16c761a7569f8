/*
 * Turns the asynchronous PulseAudio client API into blocking calls on top of a threaded main loop.
 * A typical call takes the loop lock, starts a request and sleeps in Context::Impl::wait_until,
 * which gives the lock up while it sleeps; the library's callbacks then run on the loop thread,
 * store what they got and signal the loop to wake the caller. Record and playback streams share
 * the lock and the wait of their Context and hold a shared pointer to it, so the loop outlives
 * them. Teardown has a fixed order: clear the callbacks, disconnect, drop the reference, and for a
 * Context stop the loop thread only after unlocking.
 */
#include "platform/linux/pulse/pulse.h"

#include <pulse/pulseaudio.h>
#include <pulse/rtclock.h>

#include <map>
#include <mutex>

#include "core/result.h"

namespace parlevo::platform::linux::pulse {

namespace {

// Bounds one request to the server, such as a device listing, so that a hung server cannot block
// the caller for good.
constexpr auto kOperationTimeout = std::chrono::seconds(5);
constexpr auto kStreamTimeout = std::chrono::seconds(5);

// The context keeps only its latest error, so call this with the loop lock held and before another
// request can replace it. Stream failures are read from here too.
std::string context_error(pa_context* ctx) { return pa_strerror(pa_context_errno(ctx)); }

pa_sample_spec to_pa(const SampleSpec& spec) {
  pa_sample_spec ss{};
  ss.format = spec.format == SampleFormat::F32LE ? PA_SAMPLE_FLOAT32LE : PA_SAMPLE_S16LE;
  ss.rate = spec.rate;
  ss.channels = spec.channels;
  return ss;
}

// Lives on the stack of wait_until. The timer callback holds a pointer to it, so the timer has to
// be freed before that frame ends.
struct TimerFlag {
  bool fired = false;
  pa_threaded_mainloop* loop = nullptr;
};

// Runs on the loop thread. The flag is set before the signal, so the woken waiter sees the
// time-out rather than going back to sleep.
void on_timer(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* userdata) {
  auto* flag = static_cast<TimerFlag*>(userdata);
  flag->fired = true;
  pa_threaded_mainloop_signal(flag->loop, 0);
}

}  // namespace

struct Context::Impl {
  pa_threaded_mainloop* loop = nullptr;
  pa_context* ctx = nullptr;
  // Touched only with the loop lock held.
  std::map<std::uint64_t, EventFn> listeners;
  // Ids start at 1 and are not reused, so 0 can stand for "no listener" in a stream.
  std::uint64_t next_listener = 1;
  // Set with the first listener, so a connection without listeners gets no change events.
  bool subscribed = false;

  // Waits, with the loop lock held, until `pred` holds or `timeout` passed.
  template <typename Pred>
  bool wait_until(std::chrono::milliseconds timeout, Pred pred) {
    // A condition that already holds returns without a timer or a sleep.
    if (pred()) return true;
    TimerFlag flag;
    flag.loop = loop;
    // The deadline is absolute, in microseconds of the library's own clock: 5 s is a count of 5000
    // ms, times 1000 makes 5,000,000 added to now. Wake-ups for other reasons therefore do not
    // lengthen the wait.
    pa_usec_t at = pa_rtclock_now() + static_cast<pa_usec_t>(timeout.count()) * 1000;
    pa_time_event* te = pa_context_rttime_new(ctx, at, on_timer, &flag);
    while (!pred() && !flag.fired) pa_threaded_mainloop_wait(loop);
    // Frees the timer while the lock is still held, so on_timer cannot run later with a pointer to
    // the dead flag.
    if (te) pa_threaded_mainloop_get_api(loop)->time_free(te);
    // Asks once more instead of returning !fired: a result that arrives together with the time-out
    // still counts as success.
    return pred();
  }

  // Waits for an operation to finish; cancels it on time-out.
  bool wait_operation(pa_operation* op) {
    // The library gives a null operation when it could not even start the request; the reason is
    // then in the context's error.
    if (!op) return false;
    // Also ends when the connection breaks, so a lost server is noticed at once and not after the
    // full five seconds.
    bool done = wait_until(kOperationTimeout, [&] {
      return pa_operation_get_state(op) != PA_OPERATION_RUNNING || !PA_CONTEXT_IS_GOOD(pa_context_get_state(ctx));
    });
    bool ok = done && pa_operation_get_state(op) == PA_OPERATION_DONE;
    // Callers pass pointers to their own stack data to the callback. Cancelling an operation that
    // still runs keeps the callback from writing there after the caller has returned.
    if (pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_operation_cancel(op);
    pa_operation_unref(op);
    return ok;
  }

  // For callers that already hold the loop lock, such as RecordStream::open, which registers its
  // listener in the same locked section that opened the stream.
  std::uint64_t add_listener_locked(EventFn fn) {
    std::uint64_t id = next_listener++;
    listeners.emplace(id, std::move(fn));
    if (!subscribed) {
      subscribed = true;
      auto mask = static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE |
                                                      PA_SUBSCRIPTION_MASK_SERVER);
      // The reply is not awaited: the reference is dropped at once and the request goes on by
      // itself. Events reach on_event, which connect() installed earlier.
      pa_operation* op = pa_context_subscribe(ctx, mask, nullptr, nullptr);
      if (op) pa_operation_unref(op);
    }
    return id;
  }

  // The new state is not passed on; waiters are only woken and read the state themselves in their
  // condition.
  static void on_state(pa_context*, void* userdata) {
    auto* self = static_cast<Impl*>(userdata);
    pa_threaded_mainloop_signal(self->loop, 0);
  }

  // The event value packs two things, the kind of object and what happened to it, so each is
  // masked out on its own. A removed source, for example, becomes Facility::Source with
  // EventKind::Remove. Listeners run here on the loop thread, so a slow one holds up the audio
  // callbacks as well.
  static void on_event(pa_context*, pa_subscription_event_type_t t, uint32_t index, void* userdata) {
    auto* self = static_cast<Impl*>(userdata);
    Facility facility = Facility::Other;
    switch (t & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) {
      case PA_SUBSCRIPTION_EVENT_SINK:
        facility = Facility::Sink;
        break;
      case PA_SUBSCRIPTION_EVENT_SOURCE:
        facility = Facility::Source;
        break;
      case PA_SUBSCRIPTION_EVENT_SERVER:
        facility = Facility::Server;
        break;
      default:
        break;
    }
    EventKind kind = EventKind::Change;
    switch (t & PA_SUBSCRIPTION_EVENT_TYPE_MASK) {
      case PA_SUBSCRIPTION_EVENT_NEW:
        kind = EventKind::New;
        break;
      case PA_SUBSCRIPTION_EVENT_REMOVE:
        kind = EventKind::Remove;
        break;
      default:
        break;
    }
    // A listener may remove itself (or others) while we walk the map.
    auto copy = self->listeners;
    // Walks the copy but asks the live map before each call. With listeners 1 and 2, if 1 causes 2
    // to be erased, the copy still holds 2, yet count(2) is 0 and it is skipped. This matters
    // because a listener may hold a raw pointer to a stream that is gone.
    for (auto& [id, fn] : copy) {
      if (self->listeners.count(id)) fn(facility, kind, index);
    }
  }
};

Context::Context() : impl_(std::make_unique<Impl>()) {}

Context::~Context() {
  // Without a loop there is no context either, as connect() makes the loop first. The later steps
  // also fit a half-made object, whose context is null or whose loop was not started.
  if (!impl_->loop) return;
  pa_threaded_mainloop_lock(impl_->loop);
  if (impl_->ctx) {
    // Cleared before the disconnect, which itself changes the state and would otherwise call back
    // into an Impl that is being destroyed.
    pa_context_set_state_callback(impl_->ctx, nullptr, nullptr);
    pa_context_set_subscribe_callback(impl_->ctx, nullptr, nullptr);
    pa_context_disconnect(impl_->ctx);
    pa_context_unref(impl_->ctx);
    impl_->ctx = nullptr;
  }
  impl_->listeners.clear();
  // The lock must be released before the stop: stopping joins the loop thread, and that thread
  // needs the lock to finish. For the same reason the last reference to a Context must not be
  // dropped on the loop thread.
  pa_threaded_mainloop_unlock(impl_->loop);
  pa_threaded_mainloop_stop(impl_->loop);
  pa_threaded_mainloop_free(impl_->loop);
}

std::shared_ptr<Context> Context::connect(std::string_view app_name, std::chrono::milliseconds timeout,
                                          std::string* error) {
  // The constructor is private, so make_shared cannot reach it. From here on each early return
  // destroys the object, and the destructor frees whatever was made so far.
  std::shared_ptr<Context> self(new Context());
  Impl& im = *self->impl_;
  im.loop = pa_threaded_mainloop_new();
  if (!im.loop) {
    if (error) *error = "cannot create the PulseAudio main loop";
    return nullptr;
  }
  std::string name(app_name);
  im.ctx = pa_context_new(pa_threaded_mainloop_get_api(im.loop), name.c_str());
  if (!im.ctx) {
    if (error) *error = "cannot create a PulseAudio context";
    return nullptr;
  }
  // Set before the loop thread starts, so no lock is needed yet and no state change is missed.
  pa_context_set_state_callback(im.ctx, &Impl::on_state, &im);
  pa_context_set_subscribe_callback(im.ctx, &Impl::on_event, &im);
  if (pa_threaded_mainloop_start(im.loop) < 0) {
    if (error) *error = "cannot start the PulseAudio main loop";
    return nullptr;
  }
  pa_threaded_mainloop_lock(im.loop);
  bool ok = false;
  if (pa_context_connect(im.ctx, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    if (error) *error = context_error(im.ctx);
  } else {
    // The result is ignored because the state read afterwards tells more: ready is success, a good
    // state that is not ready is a time-out, and the rest are failures with an error in the
    // context.
    im.wait_until(timeout, [&] {
      auto s = pa_context_get_state(im.ctx);
      return s == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(s);
    });
    auto s = pa_context_get_state(im.ctx);
    ok = s == PA_CONTEXT_READY;
    if (!ok && error) {
      *error = PA_CONTEXT_IS_GOOD(s) ? "timed out connecting to the sound server" : context_error(im.ctx);
    }
  }
  pa_threaded_mainloop_unlock(im.loop);
  if (!ok) return nullptr;
  return self;
}

// The mutex stays locked while connecting, so callers that arrive together wait for one attempt of
// at most about three seconds and share its result. A failed attempt leaves `current` null, and
// the next call tries again. Replacing a broken connection only drops this reference; streams
// still open on it keep the old Context until they are closed.
std::shared_ptr<Context> Context::shared(std::string* error) {
  static std::mutex mu;
  static std::shared_ptr<Context> current;
  std::lock_guard lock(mu);
  if (current && current->is_good()) return current;
  current = connect("Parlevo", std::chrono::seconds(3), error);
  return current;
}

// Takes the loop lock, which also makes it unfit for use inside a listener or a data callback. It
// needs both loop and context, which an object handed out by connect() has.
bool Context::is_good() const {
  pa_threaded_mainloop_lock(impl_->loop);
  bool good = pa_context_get_state(impl_->ctx) == PA_CONTEXT_READY;
  pa_threaded_mainloop_unlock(impl_->loop);
  return good;
}

// The reply is written into a local struct by a callback on the loop thread. That works because
// this frame stays alive in wait_operation, which cancels the request if it has to give up.
std::optional<ServerDefaults> Context::server_defaults(std::string* error) {
  struct Data {
    ServerDefaults out;
    pa_threaded_mainloop* loop;
  } data{{}, impl_->loop};
  pa_threaded_mainloop_lock(impl_->loop);
  pa_operation* op = pa_context_get_server_info(
      impl_->ctx,
      [](pa_context*, const pa_server_info* info, void* ud) {
        auto* d = static_cast<Data*>(ud);
        if (info) {
          // The strings belong to the library and are valid only during the callback, so they are
          // copied here.
          d->out.default_sink = info->default_sink_name ? info->default_sink_name : "";
          d->out.default_source = info->default_source_name ? info->default_source_name : "";
        }
        pa_threaded_mainloop_signal(d->loop, 0);
      },
      &data);
  bool ok = impl_->wait_operation(op);
  if (!ok && error) *error = context_error(impl_->ctx);
  pa_threaded_mainloop_unlock(impl_->loop);
  if (!ok) return std::nullopt;
  return data.out;
}

namespace {

// A template because sink and source records are separate library types that share these field
// names; what differs is filled in by sinks() and sources().
template <typename Info>
DeviceEntry entry_from(const Info* info) {
  DeviceEntry e;
  e.index = info->index;
  e.name = info->name ? info->name : "";
  // Falls back to the device name, so there is still something to show.
  e.description = info->description ? info->description : e.name;
  e.rate = info->sample_spec.rate;
  e.channels = info->sample_spec.channels;
  // Both flags stay false for other formats: a 24-bit device has neither, and format_name alone
  // tells what it is.
  e.native_f32 = info->sample_spec.format == PA_SAMPLE_FLOAT32LE;
  e.native_s16 = info->sample_spec.format == PA_SAMPLE_S16LE;
  const char* fmt = pa_sample_format_to_string(info->sample_spec.format);
  e.format_name = fmt ? fmt : "invalid";
  return e;
}

// Shared by the two listings. `failed` is needed because a listing that ended with an error can
// still count as a finished operation.
struct ListData {
  std::vector<DeviceEntry> out;
  bool failed = false;
  pa_threaded_mainloop* loop;
};

}  // namespace

// The library calls back once per source with eol 0, then once more with a positive eol at the end
// or a negative one on error. Only that last call signals, so the caller sleeps through the
// entries. An error discards the entries gathered so far and gives nullopt, while an empty vector
// means the server has no sources.
std::optional<std::vector<DeviceEntry>> Context::sources(std::string* error) {
  ListData data{{}, false, impl_->loop};
  pa_threaded_mainloop_lock(impl_->loop);
  pa_operation* op = pa_context_get_source_info_list(
      impl_->ctx,
      [](pa_context*, const pa_source_info* info, int eol, void* ud) {
        auto* d = static_cast<ListData*>(ud);
        if (eol < 0) d->failed = true;
        if (eol != 0 || !info) {
          pa_threaded_mainloop_signal(d->loop, 0);
          return;
        }
        DeviceEntry e = entry_from(info);
        // Monitors of sinks are listed among the real inputs; a valid sink index here is what
        // tells them apart.
        e.is_monitor = info->monitor_of_sink != PA_INVALID_INDEX;
        d->out.push_back(std::move(e));
      },
      &data);
  bool ok = impl_->wait_operation(op) && !data.failed;
  if (!ok && error) *error = context_error(impl_->ctx);
  pa_threaded_mainloop_unlock(impl_->loop);
  if (!ok) return std::nullopt;
  return std::move(data.out);
}

// Follows the same callback protocol as sources(). The monitor source name kept for each sink is
// what RecordStream::open can take to capture what that sink plays.
std::optional<std::vector<DeviceEntry>> Context::sinks(std::string* error) {
  ListData data{{}, false, impl_->loop};
  pa_threaded_mainloop_lock(impl_->loop);
  pa_operation* op = pa_context_get_sink_info_list(
      impl_->ctx,
      [](pa_context*, const pa_sink_info* info, int eol, void* ud) {
        auto* d = static_cast<ListData*>(ud);
        if (eol < 0) d->failed = true;
        if (eol != 0 || !info) {
          pa_threaded_mainloop_signal(d->loop, 0);
          return;
        }
        DeviceEntry e = entry_from(info);
        e.monitor_source = info->monitor_source_name ? info->monitor_source_name : "";
        d->out.push_back(std::move(e));
      },
      &data);
  bool ok = impl_->wait_operation(op) && !data.failed;
  if (!ok && error) *error = context_error(impl_->ctx);
  pa_threaded_mainloop_unlock(impl_->loop);
  if (!ok) return std::nullopt;
  return std::move(data.out);
}

std::uint64_t Context::add_listener(EventFn fn) {
  pa_threaded_mainloop_lock(impl_->loop);
  auto id = impl_->add_listener_locked(std::move(fn));
  pa_threaded_mainloop_unlock(impl_->loop);
  return id;
}

// Erasing under the lock waits for a callback in progress, so once this returns the listener is
// neither running nor called again. An unknown id is ignored.
void Context::remove_listener(std::uint64_t id) {
  pa_threaded_mainloop_lock(impl_->loop);
  impl_->listeners.erase(id);
  pa_threaded_mainloop_unlock(impl_->loop);
}

// ---------------------------------------------------------------- record

namespace {

// With the main loop locked: waits until `stream` is ready or has failed; the
// error text when it is not ready, `timeout_text` when it is still connecting.
core::Status wait_stream_ready(Context::Impl& ctx, pa_stream* stream, const char* timeout_text) {
  // As in connect(), the state afterwards decides: still connecting after five seconds gives
  // `timeout_text`, a failed stream gives the context's error.
  ctx.wait_until(kStreamTimeout, [&] {
    auto st = pa_stream_get_state(stream);
    return st == PA_STREAM_READY || !PA_STREAM_IS_GOOD(st);
  });
  const auto st = pa_stream_get_state(stream);
  if (st == PA_STREAM_READY) return core::ok_status();
  return core::err(PA_STREAM_IS_GOOD(st) ? std::string(timeout_text) : context_error(ctx.ctx));
}

// With the main loop locked: lets go of a stream that did not open.
void discard_stream(pa_stream*& stream) {
  // Callbacks go first, since the disconnect changes the state and they point to an Impl that is
  // about to be destroyed. The stream is nulled at the end, so the destructor of the half-open
  // object has nothing left to do.
  pa_stream_set_state_callback(stream, nullptr, nullptr);
  pa_stream_set_read_callback(stream, nullptr, nullptr);
  pa_stream_set_write_callback(stream, nullptr, nullptr);
  pa_stream_disconnect(stream);
  pa_stream_unref(stream);
  stream = nullptr;
}

}  // namespace

// All of it is guarded by the loop lock, apart from what open() sets before the stream exists and
// `device`, which does not change after open().
struct RecordStream::Impl {
  // Keeps the connection alive for the stream; `ctx` below points into it. Dropping it may end the
  // Context and join the loop thread, so a stream must not be destroyed from a callback.
  std::shared_ptr<Context> owner;
  Context::Impl* ctx = nullptr;
  pa_stream* stream = nullptr;
  DataFn on_data;
  ErrorFn on_error;
  bool error_reported = false;
  bool opened = false;  // errors before open() returns are answered by open() itself
  std::uint32_t device_index = PA_INVALID_INDEX;
  std::uint64_t listener = 0;
  std::string device;

  // One lost device can show up both as a removed source and as a failed stream; the first message
  // wins and later ones are dropped. on_error runs on the loop thread with the lock held.
  void report(const std::string& message) {
    if (!opened || error_reported) return;
    error_reported = true;
    if (on_error) on_error(message);
  }

  static void on_state(pa_stream* s, void* ud) {
    auto* self = static_cast<Impl*>(ud);
    auto st = pa_stream_get_state(s);
    if (st == PA_STREAM_FAILED) {
      self->report(context_error(self->ctx->ctx));
    } else if (st == PA_STREAM_TERMINATED) {
      // Our own disconnect does not end up here, because the callbacks are cleared before it.
      self->report("stream terminated by the sound server");
    }
    pa_threaded_mainloop_signal(self->ctx->loop, 0);
  }

  static void on_read(pa_stream* s, size_t, void* ud) {
    auto* self = static_cast<Impl*>(ud);
    // Takes everything that is waiting, since one callback can stand for several fragments.
    while (pa_stream_readable_size(s) > 0) {
      const void* data = nullptr;
      size_t n = 0;
      // No bytes means the buffer is empty, and then there is nothing to drop. A hole is
      // different: null data with a size above 0, which must be dropped or the loop would meet it
      // again.
      if (pa_stream_peek(s, &data, &n) < 0 || n == 0) break;
      if (data && self->on_data) self->on_data(data, n);  // null data is a hole: skip it
      // Drops the fragment just peeked at and moves to the next. `data` is invalid from here on,
      // so on_data has to copy what it wants to keep.
      pa_stream_drop(s);
    }
  }
};

RecordStream::RecordStream() : impl_(std::make_unique<Impl>()) {}

// on_data can run on the loop thread before this returns, so it must not rely on the caller
// already holding the stream. Errors in that time come back through `error` and not through
// on_error.
std::unique_ptr<RecordStream> RecordStream::open(std::shared_ptr<Context> ctx, const std::string& source,
                                                 const SampleSpec& spec, std::chrono::milliseconds fragment,
                                                 DataFn on_data, ErrorFn on_error, std::string* error) {
  std::unique_ptr<RecordStream> self(new RecordStream());
  Impl& im = *self->impl_;
  im.owner = std::move(ctx);
  im.ctx = im.owner->impl_.get();
  im.on_data = std::move(on_data);
  im.on_error = std::move(on_error);

  pa_sample_spec ss = to_pa(spec);
  pa_channel_map map;
  // The extending variant also copes with channel counts that have no default layout, by giving
  // the surplus channels auxiliary positions.
  pa_channel_map_init_extend(&map, ss.channels, PA_CHANNEL_MAP_DEFAULT);

  pa_threaded_mainloop_lock(im.ctx->loop);
  im.stream = pa_stream_new(im.ctx->ctx, "capture", &ss, &map);
  if (!im.stream) {
    if (error) *error = context_error(im.ctx->ctx);
    pa_threaded_mainloop_unlock(im.ctx->loop);
    return nullptr;
  }
  pa_stream_set_state_callback(im.stream, &Impl::on_state, &im);
  pa_stream_set_read_callback(im.stream, &Impl::on_read, &im);
  pa_buffer_attr attr;
  // The largest value leaves the choice to the server. For recording only fragsize is chosen here.
  attr.maxlength = static_cast<uint32_t>(-1);
  attr.tlength = static_cast<uint32_t>(-1);
  attr.prebuf = static_cast<uint32_t>(-1);
  attr.minreq = static_cast<uint32_t>(-1);
  // Converts the interval to bytes: 20 ms of 48000 Hz mono S16LE is 20,000 µs, 960 frames, 1920
  // bytes.
  attr.fragsize = static_cast<uint32_t>(pa_usec_to_bytes(static_cast<pa_usec_t>(fragment.count()) * 1000, &ss));
  core::Status ready = core::ok_status();
  if (pa_stream_connect_record(im.stream, source.empty() ? nullptr : source.c_str(), &attr, PA_STREAM_ADJUST_LATENCY) !=
      0)
    ready = core::err(PA_STREAM_IS_GOOD(pa_stream_get_state(im.stream)) ? "timed out opening the capture stream"
                                                                        : context_error(im.ctx->ctx));
  else
    ready = wait_stream_ready(*im.ctx, im.stream, "timed out opening the capture stream");
  if (!ready) {
    if (error) *error = ready.error();
    discard_stream(im.stream);
    pa_threaded_mainloop_unlock(im.ctx->loop);
    return nullptr;
  }
  // From here on failures go to on_error. The lock is still held, so no state change can fall
  // between the ready check and this line.
  im.opened = true;
  // Stored before the listener is registered, because the listener compares against it.
  im.device_index = pa_stream_get_device_index(im.stream);
  const char* dev = pa_stream_get_device_name(im.stream);
  im.device = dev ? dev : "";
  Impl* raw = &im;
  // Captures a raw pointer, which holds only because the destructor erases the listener under the
  // lock before the Impl goes away.
  im.listener = im.ctx->add_listener_locked([raw](Facility f, EventKind k, std::uint32_t index) {
    if (f == Facility::Source && k == EventKind::Remove && index == raw->device_index) {
      raw->report("the capture device disappeared");
    }
  });
  pa_threaded_mainloop_unlock(im.ctx->loop);
  return self;
}

// Taking the lock waits for a running callback to end. Erasing the listener and clearing the
// callbacks in the same locked section leaves nothing that could still reach this Impl.
RecordStream::~RecordStream() {
  if (!impl_->stream) return;
  pa_threaded_mainloop_lock(impl_->ctx->loop);
  impl_->ctx->listeners.erase(impl_->listener);
  pa_stream_set_state_callback(impl_->stream, nullptr, nullptr);
  pa_stream_set_read_callback(impl_->stream, nullptr, nullptr);
  pa_stream_disconnect(impl_->stream);
  pa_stream_unref(impl_->stream);
  impl_->stream = nullptr;
  pa_threaded_mainloop_unlock(impl_->ctx->loop);
}

std::string RecordStream::device_name() const { return impl_->device; }

// ---------------------------------------------------------------- playback

struct PlaybackStream::Impl {
  std::shared_ptr<Context> owner;
  Context::Impl* ctx = nullptr;
  pa_stream* stream = nullptr;
  // Set once by stop() and not reset: playing again takes a new stream.
  bool stopped = false;  // loop lock

  // Call with the loop lock held. A broken connection also takes the stream out of the ready
  // state, so it covers both.
  bool good() const { return stream && pa_stream_get_state(stream) == PA_STREAM_READY; }

  static void on_signal(pa_stream*, void* ud) { pa_threaded_mainloop_signal(static_cast<Impl*>(ud)->ctx->loop, 0); }
  // The offered size is ignored; write() asks for the room itself when it wakes.
  static void on_request(pa_stream*, size_t, void* ud) {
    pa_threaded_mainloop_signal(static_cast<Impl*>(ud)->ctx->loop, 0);
  }
};

PlaybackStream::PlaybackStream() : impl_(std::make_unique<Impl>()) {}

std::unique_ptr<PlaybackStream> PlaybackStream::open(std::shared_ptr<Context> ctx, const std::string& sink,
                                                     const SampleSpec& spec, std::string* error,
                                                     std::chrono::milliseconds latency) {
  std::unique_ptr<PlaybackStream> self(new PlaybackStream());
  Impl& im = *self->impl_;
  im.owner = std::move(ctx);
  im.ctx = im.owner->impl_.get();
  pa_sample_spec ss = to_pa(spec);
  pa_channel_map map;
  pa_channel_map_init_extend(&map, ss.channels, PA_CHANNEL_MAP_DEFAULT);

  pa_threaded_mainloop_lock(im.ctx->loop);
  im.stream = pa_stream_new(im.ctx->ctx, "playback", &ss, &map);
  if (!im.stream) {
    if (error) *error = context_error(im.ctx->ctx);
    pa_threaded_mainloop_unlock(im.ctx->loop);
    return nullptr;
  }
  pa_stream_set_state_callback(im.stream, &Impl::on_signal, &im);
  pa_stream_set_write_callback(im.stream, &Impl::on_request, &im);
  pa_buffer_attr attr;
  attr.maxlength = static_cast<uint32_t>(-1);
  // The target queue length in bytes: the default 100 ms at 24000 Hz mono S16LE is 2400 frames,
  // 4800 bytes. A larger value makes write() return earlier but puts more audio between it and the
  // speaker.
  attr.tlength = static_cast<uint32_t>(pa_usec_to_bytes(static_cast<pa_usec_t>(latency.count()) * 1000, &ss));
  attr.prebuf = static_cast<uint32_t>(-1);
  attr.minreq = static_cast<uint32_t>(-1);
  attr.fragsize = static_cast<uint32_t>(-1);
  core::Status ready = core::ok_status();
  if (pa_stream_connect_playback(im.stream, sink.empty() ? nullptr : sink.c_str(), &attr, PA_STREAM_ADJUST_LATENCY,
                                 nullptr, nullptr) != 0)
    ready = core::err(PA_STREAM_IS_GOOD(pa_stream_get_state(im.stream)) ? "timed out opening the playback stream"
                                                                        : context_error(im.ctx->ctx));
  else
    ready = wait_stream_ready(*im.ctx, im.stream, "timed out opening the playback stream");
  if (!ready) {
    if (error) *error = ready.error();
    discard_stream(im.stream);
    pa_threaded_mainloop_unlock(im.ctx->loop);
    return nullptr;
  }
  pa_threaded_mainloop_unlock(im.ctx->loop);
  return self;
}

PlaybackStream::~PlaybackStream() {
  if (!impl_->stream) return;
  pa_threaded_mainloop_lock(impl_->ctx->loop);
  pa_stream_set_state_callback(impl_->stream, nullptr, nullptr);
  pa_stream_set_write_callback(impl_->stream, nullptr, nullptr);
  pa_stream_disconnect(impl_->stream);
  pa_stream_unref(impl_->stream);
  impl_->stream = nullptr;
  pa_threaded_mainloop_unlock(impl_->ctx->loop);
}

// Sends the data in pieces as room appears. With 10,000 bytes and 4800 free each time it writes
// 4800, 4800 and 400. The lock is given up while waiting, which is how stop() gets in from another
// thread. On failure the pieces already queued are not taken back.
bool PlaybackStream::write(const void* data, std::size_t bytes) {
  Impl& im = *impl_;
  const auto* p = static_cast<const std::uint8_t*>(data);
  pa_threaded_mainloop_lock(im.ctx->loop);
  bool ok = true;
  while (bytes > 0) {
    std::size_t room = 0;
    // The two seconds start anew for each piece, so a long write may take far longer as long as
    // the server keeps accepting data.
    bool ready = im.ctx->wait_until(std::chrono::seconds(2), [&] {
      // Ends the wait at once on stop or failure; the check below then tells these cases from real
      // room.
      if (im.stopped || !im.good()) return true;
      room = pa_stream_writable_size(im.stream);
      // The largest size_t is the library's error value. Taken as room, it would send all the
      // remaining bytes in one write.
      return room > 0 && room != static_cast<std::size_t>(-1);
    });
    if (!ready || im.stopped || !im.good()) {
      ok = false;
      break;
    }
    std::size_t n = std::min(room, bytes);
    // With no free callback given, the library copies the bytes, so the caller may reuse its
    // buffer once write() returns.
    if (pa_stream_write(im.stream, p, n, nullptr, 0, PA_SEEK_RELATIVE) < 0) {
      ok = false;
      break;
    }
    p += n;
    bytes -= n;
  }
  pa_threaded_mainloop_unlock(im.ctx->loop);
  return ok;
}

// Does its own waiting instead of using wait_operation, because it has to end on stop() as well
// and takes its limit from the caller.
bool PlaybackStream::drain(std::chrono::milliseconds timeout) {
  Impl& im = *impl_;
  pa_threaded_mainloop_lock(im.ctx->loop);
  bool ok = false;
  if (!im.stopped && im.good()) {
    pa_operation* op = pa_stream_drain(
        im.stream, [](pa_stream*, int, void* ud) { pa_threaded_mainloop_signal(static_cast<Impl*>(ud)->ctx->loop, 0); },
        &im);
    if (op) {
      im.ctx->wait_until(
          timeout, [&] { return im.stopped || !im.good() || pa_operation_get_state(op) != PA_OPERATION_RUNNING; });
      ok = !im.stopped && im.good() && pa_operation_get_state(op) == PA_OPERATION_DONE;
      // After a time-out the callback still holds a pointer to the Impl; cancelling makes sure it
      // is not called later.
      if (pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_operation_cancel(op);
      pa_operation_unref(op);
    }
  }
  pa_threaded_mainloop_unlock(im.ctx->loop);
  return ok;
}

void PlaybackStream::stop() {
  Impl& im = *impl_;
  pa_threaded_mainloop_lock(im.ctx->loop);
  if (!im.stopped) {
    // Set before the signal, so a write or drain that wakes up sees it and gives up.
    im.stopped = true;
    if (im.good()) {
      // Drops the audio the server still has queued, without waiting for the reply.
      pa_operation* op = pa_stream_flush(im.stream, nullptr, nullptr);
      if (op) pa_operation_unref(op);
    }
  }
  pa_threaded_mainloop_signal(im.ctx->loop, 0);
  pa_threaded_mainloop_unlock(im.ctx->loop);
}

// Looks at the stream's state only: it is true after a lost connection, but stop() alone does not
// make it true.
bool PlaybackStream::failed() const {
  pa_threaded_mainloop_lock(impl_->ctx->loop);
  bool bad = !impl_->good();
  pa_threaded_mainloop_unlock(impl_->ctx->loop);
  return bad;
}

}  // namespace parlevo::platform::linux::pulse
