// One timed whisper.cpp run for the benchmarks: 30 s of audio through the encoder,
// then 64 decoder steps of one token each. Talks to whisper.h alone, so the same
// measurement links against every build of the library.
#pragma once

#include <optional>

namespace parlevo::ai::testing {

struct WhisperSpeed {
  double encode_s = 0;
  double decode_s = 0;  // all 64 steps
};

// Loads the model at `model` and times one encode and the 64 steps on `threads`
// threads; none when the model does not load or a step fails.
std::optional<WhisperSpeed> measure_whisper_speed(const char* model, int threads);

// The entry of a measuring child process: argv[1] is the model, argv[2] the thread
// count. Prints "<encode seconds> <decode seconds>" and returns 0, or returns 1.
int whisper_speed_main(int argc, char** argv);

}  // namespace parlevo::ai::testing
