// Ending the program from the tray: a running session is stopped and its
// recordings are finished before the process goes, with a bounded wait.
#pragma once

#include <chrono>
#include <functional>

namespace parlevo::state {
class AppState;
}

namespace parlevo::platform::desktop {

struct QuitSteps {
  // How long the session may take to stop and close its files.
  std::chrono::milliseconds wait{5000};
  // Finishes a running screen recording by the deadline (may be empty).
  std::function<void(std::chrono::steady_clock::time_point deadline)> finish_screen_recording;
};

// Sends stop to the running session and waits (up to `steps.wait`) until it
// has ended; then finalizes a session WAV recorder that is still active and
// finishes the screen recording. Blocks; call it off the UI thread.
void finish_before_quit(state::AppState& state, const QuitSteps& steps);

}  // namespace parlevo::platform::desktop
