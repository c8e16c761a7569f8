// The test host's stand-ins for the on-device recognizer. Nothing is
// downloaded or loaded.
#pragma once

namespace parlevo::ruzado::client {
struct LocalEngines;
}

namespace parlevo::testhost {

// PARLEVO_TEST_LOCAL_ENGINE=fake: the preparation answers a ready Whisper
// profile (and puts an empty model file in place), and the model answers each
// stretch of speech with the next of a few fixed captions.
void use_fake_local_engine(ruzado::client::LocalEngines& engines);
// The same captions for each chunk of a transcribed file, from a ready
// Whisper profile (the file command's engine).
void use_fake_file_transcriber(ruzado::client::LocalEngines& engines);

// PARLEVO_TEST_LOCAL_ENGINE=captions: the same captions from any model file,
// while the preparation, the profile and the model store are the program's
// own. The test puts the model file in place.
void use_caption_recognizer(ruzado::client::LocalEngines& engines);

}  // namespace parlevo::testhost
