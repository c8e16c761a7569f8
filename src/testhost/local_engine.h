// The test host's stand-in for the on-device recognizer, installed with
// PARLEVO_TEST_LOCAL_ENGINE=fake: the preparation answers a ready Whisper
// profile (and puts an empty model file in place), and the model answers each
// stretch of speech (and each chunk of a transcribed file) with the next of a
// few fixed captions. Nothing is downloaded or loaded.
#pragma once

namespace parlevo::testhost {

void install_fake_local_engine();

// PARLEVO_TEST_LOCAL_ENGINE=captions: the same captions from any model file,
// while the preparation, the profile and the model store are the program's
// own. The test puts the model file in place.
void install_caption_recognizer();

}  // namespace parlevo::testhost
