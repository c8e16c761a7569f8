// A scripted stand-in for the sherpa-onnx C API: tests set the texts and flags it
// answers and read back the calls, the settings and the samples it received.
// Handles are heap cells, so a double destroy or a leak shows under the sanitizers.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "ai/sherpa_api.h"

namespace parlevo::ai::testing {

// The settings of the last recognizer created, copied out of the C structs.
struct RecordedConfig {
  int32_t sample_rate = -1;
  int32_t feature_dim = -1;
  int32_t num_threads = -1;
  std::string provider, decoding_method, model_type, tokens;
  std::string encoder, decoder, joiner, model;  // transducer / whisper / single-file model
  std::string language, task;
  int32_t use_itn = -1;
  int32_t debug = -1;
  float hotwords_score = -1;
  float blank_penalty = -1;
  // streaming only
  int32_t max_active_paths = -1;
  int32_t enable_endpoint = -1;
  float rule1 = -1, rule2 = -1, rule3 = -1;
  bool hotwords_file_is_empty_text = false;
  bool rule_texts_are_empty_text = false;
  bool modeling_unit_unset = false;
};

struct FakeSherpa {
  // Scripted answers.
  std::string version = std::string(kSherpaOnnxVersion);
  bool fail_offline_create = false;
  bool fail_online_create = false;
  int online_streams_allowed = 1 << 30;   // stream creations that succeed
  std::deque<std::string> offline_texts;  // one per decode; "" when none is left
  std::vector<std::string> offline_tokens;
  int ready_steps = 0;  // times IsOnlineStreamReady answers 1 before answering 0
  bool endpoint = false;
  std::string online_text;

  // What the library saw.
  std::vector<std::string> calls;
  RecordedConfig config;
  std::vector<std::vector<float>> offline_samples;  // per offline stream
  std::vector<float> online_samples;
  int live_handles = 0;

  static FakeSherpa& get();
  static const SherpaApi* api();
  void reset();
};

// Installs the fake table, fresh, for the scope of a test.
class FakeSherpaScope {
 public:
  FakeSherpaScope() : scope_(FakeSherpa::api()) { FakeSherpa::get().reset(); }
  FakeSherpa& fake() { return FakeSherpa::get(); }

 private:
  ScopedSherpaApi scope_;
};

}  // namespace parlevo::ai::testing
