// parlevo-screen-recorder --list | capture <kind> <id> <w> <h> <fps> <kbps> <rate> <out>
//
// Lists the X displays and windows that can be recorded, or records one of them
// into a fragmented MP4 (H.264 video, AAC audio). The audio track is made only
// of the PCM that arrives on standard input; frames there also pause, resume
// and stop the recording, and the end of standard input stops it too, so the
// file is finished when the program that started us goes away.
//
// Standard output carries the status lines READY, STOPPED and ERROR, each
// written whole at once; standard error carries diagnostics.
#include <signal.h>
#include <unistd.h>
#include <xcb/xcb.h>

extern "C" {
#include <libavdevice/avdevice.h>
#include <libavformat/avformat.h>
}

#include <array>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "screen_recorder/arguments.h"
#include "screen_recorder/mp4_writer.h"
#include "screen_recorder/picture.h"
#include "screen_recorder/sources.h"

namespace sr = parlevo::helpers::screen_recorder;
using Clock = std::chrono::steady_clock;

namespace {

std::mutex g_out_mu;

void write_all(int fd, const std::string& text) {
  const char* p = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

// One status line on standard output, whole and at once.
void emit(const std::string& line) {
  std::lock_guard lock(g_out_mu);
  write_all(1, line + "\n");
}

void diag(const std::string& line) { write_all(2, "screen-recorder: " + line + "\n"); }

[[noreturn]] void fail(const std::string& line, int status = 1) {
  emit(line);
  std::_Exit(status);
}

int on_x_io_error(Display*) { fail("ERROR START_FAILED the X connection was lost"); }

Display* open_display() {
  Display* dpy = XOpenDisplay(nullptr);
  if (dpy == nullptr) {
    const char* name = std::getenv("DISPLAY");
    fail(std::string("ERROR START_FAILED cannot open the X display ") +
         (name != nullptr && name[0] != '\0' ? name : "(DISPLAY is not set)"));
  }
  XSetIOErrorHandler(on_x_io_error);
  return dpy;
}

int list_sources() {
  Display* dpy = open_display();
  std::vector<sr::Source> all = sr::list_displays(dpy);
  for (sr::Source& w : sr::list_windows(dpy)) all.push_back(std::move(w));
  emit(sr::sources_json(all));
  return 0;
}

// Frames taken while the encoder is still busy with this much of the
// recording's time are dropped: a stall of the encoder (another program taking
// the processor for a while) costs no frame, a slow encoder does not build up
// delay or memory. Each waiting frame is the picture at the recording's size in
// yuv420p (3 MB at 1080p).
constexpr std::chrono::milliseconds kEncoderQueueTime{500};
constexpr std::size_t kMinEncoderQueue = 3;

// Everything a capture shares between its threads; guarded by `mu` except the
// writer's own encoding, which each thread does for its own stream.
struct Recording {
  sr::CaptureArgs args;
  std::mutex mu;
  std::condition_variable cv;
  std::unique_ptr<sr::Mp4Writer> writer;
  Clock::time_point start;
  bool paused = false;
  Clock::time_point pause_began;
  Clock::duration paused_total{};
  bool finishing = false;
  std::int64_t last_video_pts = -90;  // kVideoTimeBase units; one millisecond before zero
  std::deque<AVFrame*> waiting;       // converted pictures for the encoder, pts set
  std::size_t queue_limit = kMinEncoderQueue;
  bool capture_done = false;
  std::uint64_t frames_taken = 0;
  std::uint64_t frames_dropped = 0;  // frames of the schedule that were late or found the queue full
  std::uint64_t duration_ms = 0;
};

Recording g_rec;

void request_stop() {
  std::lock_guard lock(g_rec.mu);
  if (g_rec.finishing) return;
  if (!g_rec.writer) fail("ERROR WRITE_FAILED no writer");
  g_rec.finishing = true;
  g_rec.duration_ms = g_rec.last_video_pts > 0 ? static_cast<std::uint64_t>(g_rec.last_video_pts) / 90 : 0;
  g_rec.cv.notify_all();
}

void pause_recording() {
  std::lock_guard lock(g_rec.mu);
  if (g_rec.paused) return;
  g_rec.paused = true;
  g_rec.pause_began = Clock::now();
}

void resume_recording() {
  std::lock_guard lock(g_rec.mu);
  if (!g_rec.paused) return;
  g_rec.paused_total += Clock::now() - g_rec.pause_began;
  g_rec.paused = false;
}

void append_audio(const std::vector<std::uint8_t>& pcm) {
  std::lock_guard lock(g_rec.mu);
  if (!g_rec.writer || g_rec.finishing || g_rec.paused || pcm.size() < 2) return;
  g_rec.writer->append_audio(pcm.data(), pcm.size());
}

// Reads `n` bytes, appending them to `out` when given; false at end of input.
bool read_exact(std::size_t n, std::vector<std::uint8_t>* out) {
  std::array<std::uint8_t, 64 * 1024> buf{};
  while (n > 0) {
    const ssize_t got = ::read(0, buf.data(), std::min(n, buf.size()));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    if (out != nullptr) out->insert(out->end(), buf.begin(), buf.begin() + got);
    n -= static_cast<std::size_t>(got);
  }
  return true;
}

// Frames of standard input: kind (u8), payload length (u32 little-endian), payload.
void read_commands() {
  std::vector<std::uint8_t> header;
  std::vector<std::uint8_t> payload;
  for (;;) {
    header.clear();
    if (!read_exact(5, &header)) break;
    const std::uint8_t kind = header[0];
    const std::size_t length = std::size_t{header[1]} | std::size_t{header[2]} << 8 | std::size_t{header[3]} << 16 |
                               std::size_t{header[4]} << 24;
    payload.clear();
    // Only audio is kept; the payload of any other kind is read and dropped.
    if (length > 0 && !read_exact(length, kind == 0 ? &payload : nullptr)) break;
    switch (kind) {
      case 0:
        append_audio(payload);
        break;
      case 1:
        pause_recording();
        break;
      case 2:
        resume_recording();
        break;
      case 3:
        request_stop();
        return;
      default:
        break;
    }
  }
  request_stop();
}

// What our own X connection says about the captured window.
enum class WindowState { kViewable, kHidden, kGone, kConnectionLost };

WindowState window_state(xcb_connection_t* c, xcb_window_t w) {
  xcb_generic_error_t* err = nullptr;
  auto* reply = xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, w), &err);
  if (reply == nullptr) {
    const bool gone = err != nullptr;
    std::free(err);
    return gone ? WindowState::kGone : WindowState::kConnectionLost;
  }
  const bool viewable = reply->map_state == XCB_MAP_STATE_VIEWABLE;
  std::free(reply);
  return viewable ? WindowState::kViewable : WindowState::kHidden;
}

bool connection_alive(xcb_connection_t* c) {
  auto* reply = xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr);
  std::free(reply);
  return reply != nullptr && xcb_connection_has_error(c) == 0;
}

struct Grab {
  AVFormatContext* input = nullptr;
  xcb_connection_t* watch = nullptr;  // our own connection, to look at the window between frames
  xcb_window_t window = 0;            // 0 for a display
  std::string window_id;
  std::unique_ptr<sr::PictureConverter> convert;
};

void stream_stopped(const std::string& text) {
  emit("ERROR STREAM_STOPPED " + text);
  request_stop();
}

// Waits until the next frame is due; false once the recording finishes.
// Frames missed by being late are counted as dropped.
bool wait_for_next_frame(Clock::time_point& next, Clock::duration interval) {
  {
    std::unique_lock lock(g_rec.mu);
    if (g_rec.cv.wait_until(lock, next, [] { return g_rec.finishing; })) return false;
  }
  const auto now_before = Clock::now();
  next += interval;
  if (next <= now_before) {
    // Late by whole frames: those are lost, and the schedule goes on from
    // here without a burst to catch up.
    const auto missed = (now_before - next) / interval + 1;
    next += missed * interval;
    std::lock_guard lock(g_rec.mu);
    if (!g_rec.paused) g_rec.frames_dropped += static_cast<std::uint64_t>(missed);
  }
  return true;
}

enum class FrameStep { kTake, kSkip, kStop };

// Whether the captured window has a picture to take now; a closed window or a
// lost connection ends the stream.
FrameStep check_window(const Grab& g) {
  if (g.window == 0) return FrameStep::kTake;
  const WindowState st = window_state(g.watch, g.window);
  if (st == WindowState::kGone) {
    stream_stopped("window " + g.window_id + " was closed");
    return FrameStep::kStop;
  }
  if (st == WindowState::kConnectionLost) {
    stream_stopped("the X connection was lost");
    return FrameStep::kStop;
  }
  if (st == WindowState::kHidden)
    return FrameStep::kSkip;  // X has no picture of an unmapped window: the last frame holds
  return FrameStep::kTake;
}

// After a failed grab: true when it ends the stream (the connection or the
// window is gone, or grabbing keeps failing).
bool grab_failure_ends(const Grab& g, int rc, int& failures) {
  if (!connection_alive(g.watch)) {
    stream_stopped("the X connection was lost");
    return true;
  }
  if (g.window != 0 && window_state(g.watch, g.window) == WindowState::kGone) {
    stream_stopped("window " + g.window_id + " was closed");
    return true;
  }
  if (++failures >= 100) {
    stream_stopped("capture failed: " + sr::av_error_text(rc));
    return true;
  }
  return false;
}

// The time of a frame grabbed at `taken`, or nothing when it is not taken:
// paused, finishing, no later than the last one, or the queue full (then it
// counts as dropped).
std::optional<std::int64_t> frame_pts(Clock::time_point taken) {
  std::lock_guard lock(g_rec.mu);
  const auto since = taken - g_rec.start - g_rec.paused_total;
  const std::int64_t pts =
      std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::microseconds>(since).count() * 9 / 100);
  const bool take = !g_rec.paused && !g_rec.finishing && pts > g_rec.last_video_pts;
  const bool full = g_rec.waiting.size() >= g_rec.queue_limit;
  if (take && full) ++g_rec.frames_dropped;
  if (!take || full) return std::nullopt;
  return pts;
}

// Converted here, beside the encoder's thread, so that the two share the work
// of each frame; only the capture thread adds to the queue.
void queue_frame(Grab& g, AVPacket* pkt, std::int64_t pts) {
  AVFrame* frame = g.convert->convert(pkt->data, static_cast<std::size_t>(pkt->size));
  av_packet_unref(pkt);
  if (frame == nullptr) return;
  frame->pts = pts;
  std::lock_guard lock(g_rec.mu);
  if (g_rec.finishing) {
    av_frame_free(&frame);
    return;
  }
  g_rec.waiting.push_back(frame);
  g_rec.last_video_pts = pts;
  ++g_rec.frames_taken;
  g_rec.cv.notify_all();
}

// Takes a frame every 1/fps seconds on the monotonic clock, converts it and
// hands it to the encoder; a frame the encoder is not ready for is dropped.
void capture_loop(Grab& g) {
  const auto interval =
      std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / g_rec.args.fps));
  auto next = Clock::now();
  int failures = 0;
  AVPacket* pkt = av_packet_alloc();
  while (wait_for_next_frame(next, interval)) {
    const FrameStep step = check_window(g);
    if (step == FrameStep::kStop) break;
    if (step == FrameStep::kSkip) continue;
    const int rc = av_read_frame(g.input, pkt);
    if (rc < 0) {
      if (grab_failure_ends(g, rc, failures)) break;
      continue;
    }
    failures = 0;
    const std::optional<std::int64_t> pts = frame_pts(Clock::now());
    if (!pts) {
      av_packet_unref(pkt);
      continue;
    }
    queue_frame(g, pkt, *pts);
  }
  av_packet_free(&pkt);
}

// Encodes the converted pictures, off the capture thread so that the grab
// keeps its pace.
void encode_loop() {
  for (;;) {
    AVFrame* frame = nullptr;
    {
      std::unique_lock lock(g_rec.mu);
      g_rec.cv.wait(lock, [] { return !g_rec.waiting.empty() || g_rec.capture_done; });
      if (g_rec.waiting.empty()) return;
      frame = g_rec.waiting.front();
      g_rec.waiting.pop_front();
    }
    g_rec.writer->write_video(frame);
    av_frame_free(&frame);
  }
}

void open_grab(Display* dpy, const sr::CaptureArgs& args, Grab& g) {
  AVDictionary* opts = nullptr;
  av_dict_set(&opts, "framerate", std::to_string(std::max<std::uint32_t>(args.fps, 1000)).c_str(), 0);
  av_dict_set(&opts, "draw_mouse", "1", 0);
  if (args.window) {
    const auto w = sr::find_window(dpy, args.source_id);
    if (!w) fail("ERROR NOT_FOUND window " + args.source_id);
    g.window = static_cast<xcb_window_t>(*w);
    g.window_id = args.source_id;
    av_dict_set(&opts, "window_id", args.source_id.c_str(), 0);
  } else {
    const auto d = sr::find_display(dpy, args.source_id);
    if (!d) fail("ERROR NOT_FOUND display " + args.source_id);
    av_dict_set(&opts, "video_size", (std::to_string(d->width) + "x" + std::to_string(d->height)).c_str(), 0);
    av_dict_set(&opts, "grab_x", std::to_string(d->x).c_str(), 0);
    av_dict_set(&opts, "grab_y", std::to_string(d->y).c_str(), 0);
  }
  const std::string display_name = DisplayString(dpy);

  g.watch = xcb_connect(display_name.c_str(), nullptr);
  if (xcb_connection_has_error(g.watch) != 0) fail("ERROR START_FAILED cannot open the X display " + display_name);

  std::string error;
  {
    auto writer = sr::Mp4Writer::open(args, &error);
    if (!writer) fail("ERROR WRITE_FAILED " + error);
    std::lock_guard lock(g_rec.mu);
    g_rec.writer = std::move(writer);
  }

  const AVInputFormat* x11 = av_find_input_format("x11grab");
  if (x11 == nullptr) fail("ERROR START_FAILED the x11grab input is missing");
  const int rc = avformat_open_input(&g.input, display_name.c_str(), x11, &opts);
  av_dict_free(&opts);
  if (rc < 0) fail("ERROR START_FAILED cannot capture: " + sr::av_error_text(rc));
  if (g.input->nb_streams < 1) fail("ERROR START_FAILED the capture has no picture");
  const AVCodecParameters* par = g.input->streams[0]->codecpar;
  g.convert = sr::PictureConverter::create(par->width, par->height, static_cast<AVPixelFormat>(par->format),
                                           static_cast<int>(args.width), static_cast<int>(args.height));
  if (!g.convert) fail("ERROR START_FAILED cannot scale the picture");
  const auto queue_frames = static_cast<std::size_t>(kEncoderQueueTime.count() * args.fps / 1000);
  std::lock_guard lock(g_rec.mu);
  g_rec.queue_limit = std::max(kMinEncoderQueue, queue_frames);
}

int capture(const sr::CaptureArgs& args) {
  g_rec.args = args;
  std::thread(read_commands).detach();

  Display* dpy = open_display();
  Grab grab;
  open_grab(dpy, args, grab);
  XSetIOErrorHandler(nullptr);
  XCloseDisplay(dpy);

  {
    std::lock_guard lock(g_rec.mu);
    g_rec.start = Clock::now();
  }
  std::thread capturer([&grab] { capture_loop(grab); });
  std::thread encoder(encode_loop);
  emit("READY " + std::to_string(args.width) + " " + std::to_string(args.height));
  // From here every failure has a line of our own; the capture's complaints about
  // each picture it cannot take (a shrunken window) would only flood the log.
  av_log_set_level(AV_LOG_FATAL);

  {
    std::unique_lock lock(g_rec.mu);
    g_rec.cv.wait(lock, [] { return g_rec.finishing; });
  }
  capturer.join();
  {
    std::lock_guard lock(g_rec.mu);
    g_rec.capture_done = true;
    g_rec.cv.notify_all();
  }
  encoder.join();
  avformat_close_input(&grab.input);
  diag("frames taken " + std::to_string(g_rec.frames_taken) + ", dropped " + std::to_string(g_rec.frames_dropped));
  const std::string error = g_rec.writer->finish();
  if (!error.empty()) fail("ERROR WRITE_FAILED " + error);
  emit("STOPPED " + std::to_string(g_rec.duration_ms) + " " + std::to_string(args.width) + " " +
       std::to_string(args.height));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // A reader that went away must not end us before the file is finished.
  ::signal(SIGPIPE, SIG_IGN);
  av_log_set_level(AV_LOG_ERROR);
  const sr::Command cmd = sr::parse_command(std::vector<std::string>(argv + 1, argv + argc));
  switch (cmd.mode) {
    case sr::Mode::kList:
      std::_Exit(list_sources());
    case sr::Mode::kCapture:
      avdevice_register_all();
      std::_Exit(capture(cmd.capture));
    case sr::Mode::kUsage:
      break;
  }
  fail(std::string("ERROR START_FAILED ") + sr::kUsage, 2);
}
