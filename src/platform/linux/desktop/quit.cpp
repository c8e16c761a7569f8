/*
 * Winds down a session before exit, in order: stop it, finalize a WAV recorder still active, then
 * finish the screen recording.
 */
#include "platform/linux/desktop/quit.h"

#include <thread>

#include "core/diag.h"
#include "recording/wav_recorder.h"
#include "state/app_state.h"

namespace parlevo::platform::desktop {

void finish_before_quit(state::AppState& state, const QuitSteps& steps) {
  // One deadline covers both waits: if stopping takes 2 of the 5 seconds, the screen recording has
  // at most 3 left.
  auto deadline = std::chrono::steady_clock::now() + steps.wait;
  if (auto tx = state.get_command_tx()) {
    tx->send(state::SessionCommand::stop());
    while (state.is_running() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // A timeout is only logged, so the recordings below are still finished.
    if (state.is_running()) core::diag::eprintln("Failed to stop the running session before quitting: timed out");
  }
  // A session that did not get to close its recording leaves it here.
  if (auto recorder = recording::WavSessionRecorder::active()) {
    auto done = recorder->finalize();
    if (!done) core::diag::eprintln("Failed to finish the session recording: " + done.error());
  }
  if (steps.finish_screen_recording) steps.finish_screen_recording(deadline);
}

}  // namespace parlevo::platform::desktop
