// The screen-recording commands through the dispatcher with the real helper
// programs, on the private X display of tests/support/env/with-x and the
// private sound server of with-pulse: the sources, a five-second recording of
// a tone played into the default sink as the recording's own sound, and a stop
// without a recording that still ends that sound's capture.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <future>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <thread>

#include "audio/system_audio.h"
#include "commands/dispatch.h"
#include "commands/registry.h"
#include "commands/screen_recording.h"
#include "core/events.h"
#include "platform/linux/x11/display.h"
#include "screen_recording/fixtures.h"
#include "screen_recording/helper_recorder.h"
#include "screen_recording/index.h"
#include "screen_recording_commands/recorder.h"
#include "support/command_output.h"
#include "support/tone_wav.h"
#include "test_paths.h"

namespace parlevo::screen_recording_commands {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test_support::command_output;
namespace stdfs = std::filesystem;

// Ends in a slash because the helper names are appended to it as plain text.
const std::string kPrograms = PARLEVO_BINARY_DIR "/src/lib/";

// The display being recorded is the one the test runs on, so the permission is granted exactly
// when that display can be opened.
class XPermission : public screen_recording::CapturePermission {
 public:
  bool granted() override { return platform::linux::x11::display_opens(); }
};

// The pids of our children started as `name`.
std::vector<int> children_named(const std::string& name) {
  std::vector<int> out;
  DIR* d = ::opendir("/proc");
  if (d == nullptr) return out;
  while (dirent* e = ::readdir(d)) {
    // atoi gives 0 for entries such as "self" or "meminfo", which leaves the numeric process
    // folders.
    const int pid = std::atoi(e->d_name);
    if (pid <= 0) continue;
    // A process may end between readdir and this open. The line then stays empty, no parenthesis
    // is found, and the entry is skipped.
    std::ifstream stat("/proc/" + std::string(e->d_name) + "/stat");
    std::string line;
    std::getline(stat, line);
    // The name stands in parentheses and may contain spaces or parentheses itself, so it runs from
    // the first opening to the last closing one. The fields after it can then be read by position.
    const std::size_t open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    const std::string comm = line.substr(open + 1, close - open - 1);
    int ppid = 0;
    char state = 0;
    if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &ppid) != 2) continue;
    // The kernel keeps only 15 characters of a name, so "parlevo-screen-recorder" appears as
    // "parlevo-screen-" and must be compared as a prefix. The state is read but not tested: a
    // child that has exited still counts until it is reaped.
    if (ppid == ::getpid() && name.starts_with(comm)) out.push_back(pid);
  }
  ::closedir(d);
  return out;
}

// Sends commands through a real dispatcher to a recorder built on the helper programs. SetUp has
// to install the recorder and register the commands before the first call.
class EndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    audio::system_audio::set_helper_path_for_tests(kPrograms + audio::system_audio::kHelperName);
    RecorderSetup setup;
    setup.engine.recorder = std::make_shared<screen_recording::HelperBackend>(
        []() -> core::Result<stdfs::path, screen_recording::RecordingError> {
          return stdfs::path(kPrograms + "parlevo-screen-recorder");
        });
    setup.engine.permission = std::make_shared<XPermission>();
    install(std::move(setup));
    commands::register_screen_recording_commands(reg_);
  }

  void TearDown() override {
    // The recorder and the helper path are set outside this object, so they are put back to their
    // defaults for whatever test runs next in the same process.
    install(RecorderSetup{});
    audio::system_audio::set_helper_path_for_tests(std::nullopt);
  }

  // The answer, whether the command is answered at once or from the pool.
  commands::Answer call(const std::string& command, const json& args = json::object()) {
    // Shared with the callback, because an answer may still arrive after the 60 second wait has
    // given up and this function has returned.
    auto answered = std::make_shared<std::promise<commands::Answer>>();
    auto got = answered->get_future();
    dispatcher_.route(commands::Call{command, "main", true, false, args},
                      [answered](commands::Answer a) { answered->set_value(std::move(a)); });
    if (got.wait_for(60s) != std::future_status::ready) {
      ADD_FAILURE() << command << " was not answered";
      return {};
    }
    return got.get();
  }

  json value_of(const commands::Answer& a) {
    // An ASSERT cannot be used in a function that returns a value. A wrong kind of answer is
    // recorded as a failure with its body, and the caller gets a null JSON value.
    EXPECT_EQ(a.kind, commands::Answer::Kind::Json) << a.body;
    return a.kind == commands::Answer::Kind::Json ? json::parse(a.body) : json();
  }

  test_support::RecordingHomes homes_;
  // Declared before the dispatcher, which is constructed from it; members are built in this order
  // and destroyed in reverse.
  commands::Registry reg_;
  commands::Dispatcher dispatcher_{reg_, nullptr, nullptr};
};

TEST_F(EndToEnd, ARecordingOfTheComputersSoundIsAnH264AndAacFile) {
  const json listed = value_of(call("screen_recording_list_sources"));
  EXPECT_EQ(listed["permission"], json::parse(R"({"supported":true,"granted":true,"requestable":false})"));
  ASSERT_TRUE(listed["sources"].is_array() && !listed["sources"].empty()) << listed.dump();
  const json display = listed["sources"][0];
  EXPECT_EQ(display["kind"], "display");

  const stdfs::path tone = homes_.cache() / "tone.wav";
  test_support::write_tone_wav(tone, 9.0);
  // std::system blocks until paplay ends, hence the thread. The timeout bounds how long the join
  // below can take.
  std::thread player(
      [tone] { (void)std::system(("timeout 20 paplay " + tone.string() + " >/dev/null 2>&1").c_str()); });
  // Gives the player a head start, so the tone is already sounding when the capture begins.
  std::this_thread::sleep_for(300ms);

  const json config = {{"sourceKind", "display"}, {"sourceId", display["id"]}, {"quality", "720p"}, {"fps", 15},
                       {"partSizeBytes", 0},      {"audioSampleRateHz", 16000}};
  const json started =
      value_of(call("screen_recording_start", {{"config", config}, {"standaloneAudio", "system_audio"}}));
  ASSERT_TRUE(started.contains("recordingId")) << started.dump();
  std::this_thread::sleep_for(5s);
  const json status = value_of(call("screen_recording_status"));
  EXPECT_EQ(status["state"], "recording") << status.dump();
  const json entry = value_of(call("screen_recording_stop"));
  player.join();
  ASSERT_EQ(entry["recordingId"], started["recordingId"]) << entry.dump();

  const auto index = screen_recording::RecordingIndex::load(homes_.index());
  ASSERT_EQ(index.entries().size(), 1u);
  EXPECT_EQ(index.entries()[0].recording_id, started["recordingId"].get<std::string>());
  const std::string file = entry["filePath"].get<std::string>();
  // Five seconds were slept between start and stop; the bound leaves one second for the helpers to
  // get going.
  EXPECT_GE(entry["durationMs"].get<std::uint64_t>(), 4000u);

  const json probe = json::parse(command_output("ffprobe -v error -print_format json -show_streams '" + file + "'"));
  std::vector<std::string> codecs;
  for (const auto& s : probe["streams"]) codecs.push_back(s["codec_name"]);
  // The order of the streams in the file does not matter here. The comparison is still exact, so a
  // missing or an additional stream fails.
  std::sort(codecs.begin(), codecs.end());
  EXPECT_EQ(codecs, (std::vector<std::string>{"aac", "h264"}));
  // volumedetect prints its result as info text on stderr, so the log level must stay at info and
  // stderr is joined to the output.
  const std::string volume =
      command_output("ffmpeg -nostdin -v info -i '" + file + "' -map 0:a -af volumedetect -f null - 2>&1");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(volume, m, std::regex("max_volume: (-?[0-9.]+) dB"))) << volume;
  // Full scale is 0 dB and silence in 16-bit samples reads about -91 dB, so a file with a silent
  // sound track fails here.
  EXPECT_GT(std::stod(m[1]), -20.0) << "the tone is in the file";
}

TEST_F(EndToEnd, AStopWithoutARecordingStillEndsTheSoundCapture) {
  const json listed = value_of(call("screen_recording_list_sources"));
  ASSERT_FALSE(listed["sources"].empty()) << listed.dump();
  const json config = {{"sourceId", listed["sources"][0]["id"]}, {"partSizeBytes", 0}, {"fps", 5}};
  const json started =
      value_of(call("screen_recording_start", {{"config", config}, {"standaloneAudio", "system_audio"}}));
  ASSERT_TRUE(started.contains("recordingId")) << started.dump();
  const std::string helper = audio::system_audio::kHelperName;
  // The helper is a separate process that appears in its own time, so it is polled for up to ten
  // seconds.
  auto until = std::chrono::steady_clock::now() + 10s;
  while (children_named(helper).empty() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(20ms);
  // Without this check the wait for its disappearance at the end would also pass if the helper had
  // never started.
  ASSERT_FALSE(children_named(helper).empty()) << "the sound capture runs";

  // The recording ends underneath; its sound capture keeps running.
  core::NullEventSink nowhere;
  screen_recording::UiEventSink sink(nowhere);
  // Stops the recorder directly and not through the command, which leaves the command side still
  // holding its sound capture.
  ASSERT_TRUE(screen_recording::stop(sink));
  EXPECT_FALSE(children_named(helper).empty());

  const commands::Answer refused = call("screen_recording_stop");
  EXPECT_EQ(refused.kind, commands::Answer::Kind::Error);
  // The body is JSON text, so the quotes belong to the expected value.
  EXPECT_EQ(refused.body, R"("SCREEN_RECORDING_NOT_RUNNING")");
  // The error answer alone is not enough: the helper must also go away, and it gets a fresh ten
  // seconds for that.
  until = std::chrono::steady_clock::now() + 10s;
  while (!children_named(helper).empty() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(children_named(helper).empty()) << "the sound capture ended";
}

}  // namespace
}  // namespace parlevo::screen_recording_commands
