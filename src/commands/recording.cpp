/*
 * Binds the recorder and playback functions directly, without wrapping lambdas, so the registry
 * takes the argument and result types from their signatures, and a changed parameter count or
 * result kind has to be matched in the command's table row, or bind throws at registration.
 */
#include "commands/recording.h"

#include "commands/registry.h"
#include "recording/recorders.h"

namespace parlevo::commands {

void register_recording_commands(Registry& reg) {
  reg.bind("call_recording_start", recording::call_recording_start);
  reg.bind("call_recording_append", recording::call_recording_append);
  reg.bind("call_recording_finish", recording::call_recording_finish);
  reg.bind("memo_recording_start", recording::memo_recording_start);
  reg.bind("memo_recording_append", recording::memo_recording_append);
  reg.bind("memo_recording_finish", recording::memo_recording_finish);
  reg.bind("read_audio_file_base64_cmd", recording::read_audio_file_base64);
  reg.bind("append_tts_track_clip", recording::append_tts_track_clip);
  reg.bind("play_tts_audio_native", recording::play_tts_audio_native);
  reg.bind("stop_tts_audio_native", recording::stop_tts_audio_native);
}

}  // namespace parlevo::commands
