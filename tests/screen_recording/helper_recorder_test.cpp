// The helper-driven recorder against a scripted stand-in for the helper
// (tests/support/fake_screen_recorder.cpp): the status lines, every way a
// start, a listing and a stop can end, a helper that stops reading, and that
// no helper is ever left behind unreaped.
#include "screen_recording/helper_recorder.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/events.h"
#include "screen_recording/fake_recorder.h"
#include "screen_recording/fixtures.h"
#include "screen_recording/helper_protocol.h"
#include "screen_recording/session_audio.h"
#include "support/error_of.h"

namespace parlevo::screen_recording {
namespace {

namespace hp = helper_protocol;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test_support::error_of;

// ------------------------------------------------------------ status lines

struct LineCase {
  const char* line;
  // Empty when the line is to be ignored, which is different from an ERROR line that carries no
  // text.
  std::optional<hp::HelperEvent> event;
};

TEST(HelperProtocol, StatusLinesBecomeEvents) {
  using C = RecordingErrorCode;
  // READY and STOPPED need their numbers whole and in range, and ignore further words: 4294967296
  // is one above the largest 32-bit value and is refused, while 18446744073709551615 is the
  // largest 64-bit one and passes. ERROR is never dropped: a code that is unknown or absent
  // becomes StartFailed, and the rest of the line, trimmed, becomes the message.
  const LineCase cases[] = {
      {"READY 1280 720", hp::Ready{1280, 720}},
      {"  READY 1280 720 \r\n", hp::Ready{1280, 720}},
      {"READY 1280 720 30", hp::Ready{1280, 720}},
      {"READY 1280", std::nullopt},
      {"READY 1280 -720", std::nullopt},
      {"READY 1280 4294967296", std::nullopt},
      {"READY 12x0 720", std::nullopt},
      {"ready 1280 720", std::nullopt},
      {"READY", std::nullopt},
      {"STOPPED 5000 1280 720", hp::Stopped{5000, 1280, 720}},
      {"STOPPED 18446744073709551615 2 2 extra", hp::Stopped{18446744073709551615ull, 2, 2}},
      {"STOPPED abc 1280 720", std::nullopt},
      {"STOPPED 5000 1280", std::nullopt},
      {"ERROR PERMISSION_DENIED the user said no", RecordingError{C::PermissionDenied, ""}},
      {"ERROR NOT_FOUND window 42", RecordingError{C::SourceNotFound, "window 42"}},
      {"ERROR WRITE_FAILED   disk full  ", RecordingError{C::WriteFailed, "disk full"}},
      {"ERROR STREAM_STOPPED display went away", RecordingError{C::StartFailed, "display went away"}},
      {"ERROR START_FAILED no X", RecordingError{C::StartFailed, "no X"}},
      {"ERROR SOMETHING_NEW text", RecordingError{C::StartFailed, "text"}},
      {"ERROR NOT_FOUND", RecordingError{C::SourceNotFound, ""}},
      {"ERROR", RecordingError{C::StartFailed, ""}},
      {"ERRORS NOT_FOUND x", std::nullopt},
      {"", std::nullopt},
      {"hello world", std::nullopt},
  };
  for (const LineCase& c : cases) {
    EXPECT_EQ(hp::parse_line(c.line), c.event) << "line: " << c.line;
  }
  // A denied permission shows as the bare code, and the helper's words are dropped, so this string
  // stays fixed whatever the helper says.
  EXPECT_EQ(std::get<RecordingError>(*hp::parse_line("ERROR PERMISSION_DENIED x")).display(),
            "SCREEN_RECORDING_PERMISSION_DENIED");
}

TEST(HelperProtocol, AFrameIsItsHeaderAndPayloadInOneBuffer) {
  const std::vector<std::uint8_t> pcm = {0x01, 0x80, 0xff};
  // One byte for the kind, four for the payload length with the lowest byte first, then the
  // payload. Three bytes of audio therefore start with 0, 3, 0, 0, 0.
  EXPECT_EQ(hp::encode_frame(hp::FrameKind::Audio, pcm), (std::vector<std::uint8_t>{0, 3, 0, 0, 0, 0x01, 0x80, 0xff}));
  EXPECT_EQ(hp::encode_frame(hp::FrameKind::Stop, {}), (std::vector<std::uint8_t>{3, 0, 0, 0, 0}));
  // The length 0x010203 has a different value in each of its low three bytes, so a wrong byte
  // order would show. A short payload could not tell a misplaced middle byte.
  const std::vector<std::uint8_t> big(0x010203, 7);
  const auto frame = hp::encode_frame(hp::FrameKind::Audio, big);
  EXPECT_EQ(std::vector<std::uint8_t>(frame.begin(), frame.begin() + 5),
            (std::vector<std::uint8_t>{0, 0x03, 0x02, 0x01, 0}));
}

// ------------------------------------------------------------ the stand-in

template <typename F>
bool eventually(F done, std::chrono::milliseconds limit = 5000ms) {
  // The condition is tried before the deadline is looked at, so it runs at least once. It may run
  // many times, so what is passed in must bear being repeated.
  const auto until = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > until) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

std::string read_text(const stdfs::path& path) {
  // A file that is absent reads as an empty string, so a helper that wrote no frames fails a
  // comparison and does not stop the test here.
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class HelperRecorderTest : public ::testing::Test {
 protected:
  // The stand-in under the name of `script`.
  HelperBackend backend(const std::string& script, HelperTimings timings = fast()) {
    const stdfs::path link = dir_ / script;
    // One test may ask for the same script twice, and create_symlink() fails on a name that is
    // taken.
    if (!stdfs::exists(link)) stdfs::create_symlink(PARLEVO_FAKE_SCREEN_RECORDER, link);
    // The link is captured by value because the backend calls this after the function has
    // returned.
    return HelperBackend([link]() -> core::Result<stdfs::path, RecordingError> { return link; }, timings);
  }

  static HelperTimings fast() {
    HelperTimings t;
    // Long enough for a helper that behaves. A test that wants a wait to run out shortens just
    // that one, so a failure points at the wait under test.
    t.ready_wait = 3000ms;
    t.stop_wait = 3000ms;
    t.exit_wait = 3000ms;
    return t;
  }

  core::Result<std::unique_ptr<ScreenRecorder>, RecordingError> start(HelperBackend& b) {
    RecordingConfig config;
    config.source_id = "0";
    config.audio_sample_rate_hz = 16000;
    // 640 and 360 are the sizes the stop tests expect to get back from the helper.
    return b.start(config, out_, 640, 360);
  }

  // The pid the stand-in wrote down.
  pid_t helper_pid() {
    pid_t pid = 0;
    EXPECT_TRUE(eventually([&] {
      std::ifstream in(out_.string() + ".pid");
      // Extraction succeeds only once a number is there, so a file that exists but is still empty
      // is tried again.
      return static_cast<bool>(in >> pid);
    }));
    return pid;
  }

  std::string frames() { return read_text(out_.string() + ".frames"); }

  // Every helper has ended and been waited for (the test starts no other children).
  void expect_no_helper_left() {
    EXPECT_TRUE(eventually([] {
      siginfo_t info{};
      // With P_ALL, ECHILD means there is no child at all, neither running nor ended and unreaped.
      // WNOWAIT leaves an ended child in place, so the check cannot reap it on the recorder's
      // behalf and hide a leak.
      return ::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) != 0 && errno == ECHILD;
    })) << "a helper is still running or left unreaped";
  }

  // Must stay the first of the three: members are initialised in the order they are declared, and
  // dir_ and out_ are built from it.
  test_support::RecordingHomes homes_;
  stdfs::path dir_ = homes_.cache();
  stdfs::path out_ = dir_ / "rec.mp4";
};

struct StartCase {
  const char* script;
  // Short only for the scripts that have to run into it. The others end by themselves, so the long
  // wait is not sat out.
  std::chrono::milliseconds ready_wait;
  const char* error;
};

// The ready-late script fails here because its wait is 100 ms; the same script starts well under
// the 3000 ms of fast() in a later test.
TEST_F(HelperRecorderTest, AStartThatFailsLeavesNoHelper) {
  const StartCase cases[] = {
      {"ready-late", 100ms, "SCREEN_RECORDING_START_FAILED: helper did not become ready"},
      {"never-ready", 200ms, "SCREEN_RECORDING_START_FAILED: helper did not become ready"},
      {"silent-exit", 3000ms, "SCREEN_RECORDING_START_FAILED: helper did not become ready"},
      {"error-PERMISSION_DENIED", 3000ms, "SCREEN_RECORDING_PERMISSION_DENIED"},
      {"error-START_FAILED", 3000ms, "SCREEN_RECORDING_START_FAILED: fake failure"},
      {"error-NOT_FOUND", 3000ms, "SCREEN_RECORDING_SOURCE_NOT_FOUND: fake failure"},
      {"error-WRITE_FAILED", 3000ms, "SCREEN_RECORDING_WRITE_FAILED: fake failure"},
      {"error-STREAM_STOPPED", 3000ms, "SCREEN_RECORDING_START_FAILED: fake failure"},
  };
  for (const StartCase& c : cases) {
    SCOPED_TRACE(c.script);
    // A pid file left by the row before would otherwise be taken for this row's helper.
    stdfs::remove(out_.string() + ".pid");
    HelperTimings t = fast();
    t.ready_wait = c.ready_wait;
    HelperBackend b = backend(c.script, t);
    auto started = start(b);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().display(), c.error);
    expect_no_helper_left();
  }
}

TEST_F(HelperRecorderTest, AHelperThatCannotBeFoundOrStartedIsReported) {
  // The lookup itself fails here, and both a start and a listing hand its error on unchanged.
  HelperBackend missing([]() -> core::Result<stdfs::path, RecordingError> {
    return core::err(RecordingError{RecordingErrorCode::HelperUnavailable, "missing /x/parlevo-screen-recorder"});
  });
  EXPECT_EQ(start(missing).error().display(),
            "SCREEN_RECORDING_HELPER_UNAVAILABLE: missing /x/parlevo-screen-recorder");
  EXPECT_EQ(missing.list_sources().error().display(),
            "SCREEN_RECORDING_HELPER_UNAVAILABLE: missing /x/parlevo-screen-recorder");

  // Here the lookup succeeds but nothing is at the path, so it is the spawn that fails. The same
  // system error is a failed start in one call and an unavailable helper in the other.
  HelperBackend absent([this]() -> core::Result<stdfs::path, RecordingError> { return dir_ / "absent"; });
  EXPECT_EQ(start(absent).error().display(),
            "SCREEN_RECORDING_START_FAILED: spawn helper: No such file or directory (os error 2)");
  EXPECT_EQ(absent.list_sources().error().display(),
            "SCREEN_RECORDING_HELPER_UNAVAILABLE: list: No such file or directory (os error 2)");

  // A source id from the page never reaches the helper's command line with a NUL in it.
  HelperBackend b = backend("ready");
  RecordingConfig config;
  // The length of 8 is needed: built from the literal alone, the string would end at the NUL and
  // be a plain "0", which is a valid id.
  config.source_id = std::string("0\0--list", 8);
  EXPECT_EQ(b.start(config, out_, 640, 360).error().display(),
            "SCREEN_RECORDING_START_FAILED: spawn helper: Invalid argument (os error 22)");
  EXPECT_FALSE(stdfs::exists(out_.string() + ".pid"));
}

TEST_F(HelperRecorderTest, InstalledBesideTheProgramOrNamedAsMissing) {
  // The test program's folder holds no helper.
  auto found = ensure_helper_binary();
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error().code, RecordingErrorCode::HelperUnavailable);
  // The message is the path that was looked at, so the user can see where the helper was expected.
  EXPECT_TRUE(found.error().message.ends_with("/parlevo-screen-recorder")) << found.error().message;
}

TEST_F(HelperRecorderTest, FramesReachTheHelperInOrderAndStopReturnsItsResult) {
  for (const char* script : {"ready", "ready-late", "stopped-first"}) {
    SCOPED_TRACE(script);
    stdfs::remove(out_.string() + ".pid");
    HelperBackend b = backend(script);
    auto started = start(b);
    ASSERT_TRUE(started) << started.error().display();
    std::unique_ptr<ScreenRecorder> rec = std::move(started).value();
    // Mono 16-bit samples at 16 kHz take 32000 bytes a second, so 3200 bytes are 100 ms.
    const std::vector<std::uint8_t> tenth(3200, 0x11);  // 100 ms at 16 kHz
    const std::vector<std::uint8_t> silence(64000, 0);  // 2 s
    EXPECT_TRUE(rec->feed_audio(tenth));
    EXPECT_TRUE(rec->pause());
    EXPECT_TRUE(rec->resume());
    // An empty block succeeds but sends no frame, as the list of frames below shows.
    EXPECT_TRUE(rec->feed_audio({}));
    EXPECT_TRUE(rec->feed_audio(silence));
    EXPECT_FALSE(rec->pauses_kept_in_video());
    EXPECT_EQ(rec->take_error(), std::nullopt);

    auto finished = rec->stop();
    ASSERT_TRUE(finished) << finished.error().display();
    // The helper counts the audio it was fed: 3200 and 64000 bytes make 67200, and at 32 bytes a
    // millisecond that is 2100 ms.
    EXPECT_EQ(finished->duration_ms, 2100u);
    EXPECT_EQ(finished->width, 640u);
    EXPECT_EQ(finished->height, 360u);
    EXPECT_EQ(finished->output_path, out_);
    // The two blocks keep their sizes and their places around the pause, so nothing was merged,
    // split or reordered on the way.
    EXPECT_EQ(frames(), "audio 3200\npause\nresume\naudio 64000\nstop\n");
    expect_no_helper_left();
  }
}

struct StopCase {
  const char* script;
  const char* error;
};

TEST_F(HelperRecorderTest, AStopWithoutAResultEndsTheHelperWithinTheBound) {
  const StopCase cases[] = {
      {"hang", "SCREEN_RECORDING_WRITE_FAILED: helper stopped without a result"},
      {"error-at-stop", "SCREEN_RECORDING_WRITE_FAILED: disk full"},
      {"exit-after-ready", "SCREEN_RECORDING_WRITE_FAILED: helper stopped without a result"},
  };
  for (const StopCase& c : cases) {
    SCOPED_TRACE(c.script);
    stdfs::remove(out_.string() + ".pid");
    HelperTimings t = fast();
    // Only the wait for a result is cut. exit_wait stays at 3000 ms, which matters for the bound
    // below.
    t.stop_wait = 300ms;
    HelperBackend b = backend(c.script, t);
    auto started = start(b);
    ASSERT_TRUE(started) << started.error().display();
    const auto before = Clock::now();
    auto finished = started.value()->stop();
    // Less than the 3000 ms of exit_wait, so a stop that gave a hung helper that whole time after
    // its missing result would fail here.
    EXPECT_LT(Clock::now() - before, 2500ms);
    ASSERT_FALSE(finished);
    EXPECT_EQ(finished.error().display(), c.error);
    expect_no_helper_left();
  }
}

TEST_F(HelperRecorderTest, AHelperThatLingersAfterItsLastLineIsKilled) {
  HelperTimings t = fast();
  // The result line arrives in time and only the exit is late, so this is the wait that has to run
  // out.
  t.exit_wait = 200ms;
  HelperBackend b = backend("linger", t);
  auto started = start(b);
  ASSERT_TRUE(started);
  const auto before = Clock::now();
  auto finished = started.value()->stop();
  EXPECT_LT(Clock::now() - before, 2500ms);
  // Having to kill the helper does not spoil a result it has already given.
  ASSERT_TRUE(finished) << finished.error().display();
  // No audio was fed, so the reported length is zero.
  EXPECT_EQ(finished->duration_ms, 0u);
  expect_no_helper_left();
}

TEST_F(HelperRecorderTest, SilenceIsNotMistakenForAHelperThatStoppedReading) {
  HelperTimings t = fast();
  t.stop_wait = 200ms;
  t.exit_wait = 200ms;
  t.queued_audio = 0ms;  // the smallest queue
  HelperBackend b = backend("no-read", t);
  auto started = start(b);
  ASSERT_TRUE(started);
  std::unique_ptr<ScreenRecorder> rec = std::move(started).value();
  // A long gap filled at once, as the engine does: far more than pipe and queue.
  const std::vector<std::uint8_t> silence(65536, 0);
  // 32 blocks of 65536 bytes are 2 MiB of zeros, which a helper that never reads cannot have
  // taken. Each call must still succeed, since a filled gap comes all at once and says nothing
  // about the helper's health.
  for (int i = 0; i < 32; ++i) ASSERT_TRUE(rec->feed_audio(silence)) << "block " << i;
  // Sound right after the silence must get through too: the backlog of zeros does not count
  // against it.
  EXPECT_TRUE(rec->feed_audio(std::vector<std::uint8_t>(3200, 5)));
  EXPECT_EQ(rec->take_error(), std::nullopt);
  // The helper never reads the stop, so there is no result to return, yet it must still be ended
  // and reaped.
  EXPECT_FALSE(rec->stop());
  expect_no_helper_left();
}

// Writing to a pipe with no reader raises SIGPIPE, whose default action ends the process. Reaching
// the checks at all is therefore part of what this test proves.
TEST_F(HelperRecorderTest, WritingToAHelperThatHasEndedIsAnErrorNotOurEnd) {
  HelperBackend b = backend("exit-after-ready");
  auto started = start(b);
  ASSERT_TRUE(started);
  std::unique_ptr<ScreenRecorder> rec = std::move(started).value();
  const pid_t pid = helper_pid();
  EXPECT_TRUE(eventually([&] {
    siginfo_t info{};
    // WNOHANG also returns 0 while the child still runs, and then leaves si_pid at zero, so the
    // pid has to be compared. WNOWAIT keeps the ended helper for the recorder to reap.
    return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
  }));
  const std::vector<std::uint8_t> pcm(320, 0x22);
  const std::string broken = "SCREEN_RECORDING_WRITE_FAILED: helper stdin: Broken pipe (os error 32)";
  // The first frames may be queued before the writer meets the closed pipe.
  std::optional<RecordingError> seen;
  // Feeding goes on until one call reports the failure, as a frame that was merely queued still
  // succeeds.
  EXPECT_TRUE(eventually([&] {
    if (auto fed = rec->feed_audio(pcm); !fed) seen = fed.error();
    return seen.has_value();
  }));
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->display(), broken);
  // The failure lasts: later commands answer with the same error and do not queue frames for a
  // helper that is gone.
  EXPECT_EQ(error_of(rec->pause())->display(), broken);
  EXPECT_EQ(error_of(rec->resume())->display(), broken);
  // An error is handed out by one route only, so the caller does not hear of the same failure
  // twice.
  EXPECT_EQ(rec->take_error(), std::nullopt) << "already answered by the frame";
  (void)rec->stop();
  expect_no_helper_left();
}

TEST_F(HelperRecorderTest, AReleasedRecorderFinishesItsHelperAndReapsIt) {
  for (const char* script : {"ready", "hang", "no-read"}) {
    SCOPED_TRACE(script);
    stdfs::remove(out_.string() + ".pid");
    HelperTimings t = fast();
    t.stop_wait = 200ms;
    t.exit_wait = 200ms;
    HelperBackend b = backend(script, t);
    auto started = start(b);
    ASSERT_TRUE(started);
    // Destroys the recorder with no stop() before it, so its destructor alone has to end and reap
    // the helper, including one that hangs or does not read.
    started.value().reset();
    expect_no_helper_left();
  }
  // The helper that was let finish saw the end of its input as the stop.
  stdfs::remove(out_.string() + ".pid");
  HelperBackend b = backend("ready");
  auto started = start(b);
  ASSERT_TRUE(started);
  EXPECT_TRUE(started.value()->feed_audio(std::vector<std::uint8_t>(640, 1)));
  started.value().reset();
  expect_no_helper_left();
  // There is no stop line, because dropping the recorder closes the pipe and sends no Stop frame.
  // The audio queued before that still arrives.
  EXPECT_EQ(frames(), "audio 640\n");
}

// ------------------------------------------------------------ listing

struct ListCase {
  const char* script;
  std::vector<std::string> ids;
  // Null for a listing that succeeds, in which case ids holds what it returns, possibly nothing.
  const char* error;
};

TEST_F(HelperRecorderTest, TheListingIsTheLastArrayOrTheErrorItReports) {
  const ListCase cases[] = {
      {"list-several", {"0", "4194307"}, nullptr},
      {"list-none", {}, nullptr},
      {"list-bad", {}, "SCREEN_RECORDING_START_FAILED: source list: "},
      {"list-error", {}, "SCREEN_RECORDING_SOURCE_NOT_FOUND: display 7"},
      {"list-ready-first", {}, "SCREEN_RECORDING_START_FAILED: no display"},
      {"list-stderr", {}, "SCREEN_RECORDING_START_FAILED: cannot open display :99"},
      {"list-quiet", {}, "SCREEN_RECORDING_START_FAILED"},
  };
  for (const ListCase& c : cases) {
    SCOPED_TRACE(c.script);
    HelperBackend b = backend(c.script);
    auto listed = b.list_sources();
    if (c.error) {
      ASSERT_FALSE(listed);
      // The parser's own words follow "source list: ".
      if (std::string(c.script) == "list-bad") {
        // Only the start is compared, so a change in the JSON parser's wording does not break the
        // test.
        EXPECT_TRUE(listed.error().display().starts_with(c.error)) << listed.error().display();
      } else {
        EXPECT_EQ(listed.error().display(), c.error);
      }
      continue;
    }
    ASSERT_TRUE(listed) << listed.error().display();
    std::vector<std::string> ids;
    for (const RecordingSource& s : *listed) ids.push_back(s.id);
    // Order counts as well as content: the sources come back as the helper listed them.
    EXPECT_EQ(ids, c.ids);
  }
  auto several = backend("list-several").list_sources();
  ASSERT_TRUE(several);
  EXPECT_EQ(several->at(1).kind, SourceKind::Window);
  EXPECT_EQ(several->at(1).app_name, "notes");
  EXPECT_EQ(several->at(0).width, 1920u);
  EXPECT_TRUE(several->at(0).is_primary);
}

// ------------------------------------------------------------ with the engine

class RecordingSink : public EventSink {
 public:
  void emit_stats(const RecordingStats& s) override {
    // Stats may be emitted on a thread other than the test's, so both sides take mu around the
    // list.
    std::lock_guard lock(mu);
    stats.push_back(s);
  }
  void emit_part(const PartEvent&) override {}
  std::mutex mu;
  std::vector<RecordingStats> stats;
};

TEST_F(HelperRecorderTest, AHelperThatStopsReadingNeverHoldsUpTheAudio) {
  HelperTimings t = fast();
  t.stop_wait = 200ms;
  t.exit_wait = 200ms;
  // One second of audio may wait in the queue. The test feeds 200 chunks of 100 ms, which is 20
  // seconds, so the limit is certain to be passed.
  t.queued_audio = 1000ms;
  const stdfs::path link = dir_ / "no-read";
  stdfs::create_symlink(PARLEVO_FAKE_SCREEN_RECORDER, link);
  EngineSetup setup;
  setup.recorder =
      std::make_shared<HelperBackend>([link]() -> core::Result<stdfs::path, RecordingError> { return link; }, t);
  setup.permission = std::make_shared<test_support::Granted>();
  // Keeps timed ticks out of the test, so the stats it looks at come from its own call to
  // stats_tick().
  setup.tick_interval = std::chrono::hours(1);
  install(std::move(setup));

  RecordingConfig config;
  config.source_id = "0";
  config.part_size_bytes = 0;
  auto sink = std::make_shared<RecordingSink>();
  auto started = screen_recording::start(config, sink);
  ASSERT_TRUE(started) << started.error().display();

  // 100 ms chunks at 16 kHz: far more than the pipe and the queue hold.
  const std::vector<std::uint8_t> chunk(3200, 0x33);
  auto slowest = Clock::duration::zero();
  for (int i = 0; i < 200; ++i) {
    const auto before = Clock::now();
    feed_session_audio(chunk);
    // The slowest single call is what matters: an average over 200 calls would hide one that
    // blocked on the full pipe.
    slowest = std::max(slowest, Clock::now() - before);
  }
  EXPECT_LT(slowest, 200ms);
  // Feeding returns nothing to its caller, so the recorder's failure first comes to light in the
  // tick that asks for it.
  ASSERT_TRUE(stats_tick(*sink));
  {
    std::lock_guard lock(sink->mu);
    ASSERT_FALSE(sink->stats.empty());
    EXPECT_EQ(sink->stats.back().state, RecordingState::Error);
    EXPECT_EQ(sink->stats.back().error,
              "SCREEN_RECORDING_WRITE_FAILED: helper stdin: the helper has stopped reading its input");
  }
  // The helper never answers, so the stop fails, but it must still clear the session and leave no
  // child.
  EXPECT_FALSE(screen_recording::stop(*sink));
  expect_no_helper_left();
  // The engine's setup is shared by the whole process, so this one is replaced before another test
  // can meet its recorder.
  install(EngineSetup{});
}

}  // namespace
}  // namespace parlevo::screen_recording
