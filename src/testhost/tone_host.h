// A sound device layer for the test host: one microphone that plays a steady
// tone in real time, so a browser test can run a live session on a machine
// without a sound server. Chosen with PARLEVO_TEST_AUDIO=tone.
#pragma once

#include <memory>

#include "audio/device_host.h"

namespace parlevo::testhost {

inline constexpr const char* kToneDeviceId = "test-tone";
inline constexpr const char* kToneDeviceName = "Test tone";

// 48 kHz mono float: a 440 Hz tone at a third of full scale, in 10 ms buffers.
std::shared_ptr<audio::DeviceHost> make_tone_host();

}  // namespace parlevo::testhost
