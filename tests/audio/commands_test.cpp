// The device, status, settings and gate commands.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "audio/devices.h"
#include "audio/gate.h"
#include "audio/system_audio.h"
#include "commands/audio.h"
#include "commands/registry.h"
#include "fake_host.h"
#include "platform/linux/desktop/open_tool.h"
#include "ruzado/local_session.h"
#include "support/scoped_env.h"

namespace parlevo::commands {
namespace {

using test_support::FakeHost;
using test_support::in_dev;
using test_support::out_dev;

// Registers the audio commands on engines that use a fake device host. The tests change that host
// after registration, and the commands see the change because both share the same object.
class AudioCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    host = std::make_shared<FakeHost>();
    auto engines = std::make_shared<ruzado::client::LocalEngines>();
    engines->audio_host = host;
    register_audio_commands(reg, engines);
    // The gate is process-wide, so each test begins with it closed and with no tail or in-process
    // mark from before.
    audio::capture_gate().open_id = 0;
    audio::capture_gate().tail_until_ms = 0;
    audio::capture_gate().in_process = false;
  }
  // A command without arguments, answered on the fake device layer.
  nlohmann::json call(const char* name) {
    // There are two levels of failure: the call itself, and an error reply inside a successful
    // call. Neither is expected here. The name must be registered, since the looked-up body is
    // dereferenced unchecked, and a failed call gives a null JSON value.
    CommandContext ctx;
    auto r = (*reg.body(name))(ctx, nlohmann::json::object());
    EXPECT_TRUE(r.ok() && !r->is_error()) << name;
    return r.ok() ? nlohmann::json(r->value()) : nlohmann::json();
  }
  std::shared_ptr<FakeHost> host;
  Registry reg;
};

TEST_F(AudioCommands, DeviceListMarksDefaultsByName) {
  // Covers the odd entries: two devices of the same name, one without a name and one that does
  // both input and output.
  host->listed = {in_dev("Mic"),
                  in_dev("Mic"),
                  in_dev("Line In"),
                  out_dev("Speakers"),
                  out_dev("HDMI"),
                  {"nameless", std::nullopt, true, false},
                  {"duplex", "Headset", true, true}};
  host->input = in_dev("Mic");
  host->output = out_dev("HDMI");
  nlohmann::json j = call("list_audio_devices");
  auto names = [](const nlohmann::json& list) {
    std::vector<std::string> out;
    for (const auto& d : list) {
      // The id handed to the frontend is the device name itself, so label and deviceId have to
      // agree.
      EXPECT_EQ(d["deviceId"], d["label"]);
      out.push_back(d["label"].get<std::string>() + (d["isDefault"].get<bool>() ? "*" : ""));
    }
    return out;
  };
  // The default is matched by name, so both entries called "Mic" are marked. The nameless device
  // appears in neither list, while the duplex one appears in both.
  EXPECT_EQ(names(j["inputDevices"]), (std::vector<std::string>{"Mic*", "Mic*", "Line In", "Headset"}));
  EXPECT_EQ(names(j["outputDevices"]), (std::vector<std::string>{"Speakers", "HDMI*", "Headset"}));
}

// Without a sound server nothing can be captured, and the statuses say so
// instead of offering the system sound; an empty device list is no such case.
TEST_F(AudioCommands, NoSoundServerAndNoDevices) {
  host->enumerate_error = "no server";
  host->input = in_dev("Mic");  // a stale default does not count without the server
  nlohmann::json j = call("list_audio_devices");
  // A failed enumeration reaches the caller as two empty lists, not as an error reply.
  EXPECT_EQ(j, nlohmann::json::parse(R"({"inputDevices":[],"outputDevices":[]})"));
  nlohmann::json s = call("get_input_source_statuses");
  EXPECT_EQ(s, nlohmann::json::parse(R"({
    "microphoneAvailable": false,
    "systemAudioSupported": true,
    "systemAudioPermissionGranted": true,
    "systemAudioMessage": "The sound server is not running: no system audio can be captured.",
    "systemAudioPermissionKind": "system_audio_recording",
    "soundServerRunning": false})"));

  // The server is back but there is no default input. The microphone stays unavailable, yet the
  // server counts as running and system audio is offered again.
  host->enumerate_error.reset();
  host->input.reset();
  s = call("get_input_source_statuses");
  EXPECT_FALSE(s["microphoneAvailable"].get<bool>());
  EXPECT_TRUE(s["soundServerRunning"].get<bool>());
  EXPECT_EQ(s["systemAudioMessage"], "System audio capture is available. 'Both' mode mixes microphone + system audio.");
  // Setting a default input is enough to make the microphone available on the next call.
  host->input = in_dev("Mic");
  EXPECT_TRUE(call("get_input_source_statuses")["microphoneAvailable"].get<bool>());
  EXPECT_TRUE(audio::system_audio::capture_permission_granted());
}

TEST_F(AudioCommands, GateThroughTheRegistry) {
  const Body* body = reg.body("set_tts_capture_gate");
  ASSERT_NE(body, nullptr);
  CommandContext ctx;
  struct Step {
    const char* args;
    std::uint64_t id_after;
    bool in_process_after;
  };
  // The steps build on each other. Opening with id 0 stores 1, because 0 stands for a closed gate.
  // Opening with 7 takes over, so closing with the outdated id 1 changes nothing. Closing with 7
  // stores 0, and in_process stays true although false was passed, because a close leaves it
  // alone.
  for (const auto& s : std::vector<Step>{{R"({"active":true,"gateId":0,"inProcess":null})", 1, false},
                                         {R"({"active":true,"gateId":7,"inProcess":true})", 7, true},
                                         {R"({"active":false,"gateId":1,"inProcess":null})", 7, true},
                                         {R"({"active":false,"gateId":7,"inProcess":false})", 0, true}}) {
    auto r = (*body)(ctx, nlohmann::json::parse(s.args));
    ASSERT_TRUE(r.ok()) << s.args;
    EXPECT_FALSE(r->is_error());
    EXPECT_TRUE(r->value().is_null());
    EXPECT_EQ(audio::capture_gate().open_id, s.id_after) << s.args;
    EXPECT_EQ(audio::capture_gate().in_process, s.in_process_after) << s.args;
  }
  for (const char* name : {"list_audio_devices", "get_input_source_statuses", "open_microphone_privacy_settings",
                           "request_system_audio_access"}) {
    // Checks registration without running the command, as opening the privacy settings could bring
    // up a window on the machine running the tests.
    EXPECT_NE(reg.body(name), nullptr) << name;
  }
}

TEST_F(AudioCommands, SoundSettingsOpenOnlyWhereOneExists) {
  auto dir = std::filesystem::temp_directory_path() / ("parlevo-path-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto marker = dir / "opened";
  {
    test_support::ScopedEnv env;
    // PATH holds nothing but this directory, so a settings tool installed on the machine cannot be
    // found and the first attempt has to return false.
    env.set("PATH", dir.string());
    EXPECT_FALSE(platform::desktop::open_tool::open_sound_settings());

    {
      std::ofstream f(dir / "pavucontrol");
      // The script needs no other program from PATH: /bin/sh is given in full and echo is built
      // into the shell.
      f << "#!/bin/sh\necho \"$@\" > " << marker.string() << "\n";
    }
    // The inner block has closed the file by now. Starting it while it was still open for writing
    // could fail with "text file busy".
    std::filesystem::permissions(dir / "pavucontrol", std::filesystem::perms::owner_all);
    EXPECT_TRUE(platform::desktop::open_tool::open_sound_settings());
  }
  // The tool runs as a process of its own and may not be done when the call returns, so the marker
  // is polled for up to 500 * 10 ms = 5 s.
  for (int i = 0; i < 500 && !std::filesystem::exists(marker); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(std::filesystem::exists(marker));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace parlevo::commands
