// The sherpa-onnx C API as this program calls it. The library ships no header, so
// these are our own declarations of the structs and functions used; their layouts
// follow the pinned release (kSherpaOnnxVersion) and change between releases, which
// is why the loader refuses any other version. Every call goes through one table of
// function pointers: the library's, resolved with dlsym, or a test's own.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "core/result.h"

namespace parlevo::ai {

// The library release the declarations below were written against.
inline constexpr std::string_view kSherpaOnnxVersion = "1.13.4";
// The file name of the C API library, looked up beside the program.
inline constexpr std::string_view kSherpaOnnxLibraryName = "libsherpa-onnx-c-api.so";

namespace sherpa_c {

// Opaque handles.
struct OnlineRecognizer;
struct OnlineStream;
struct OfflineRecognizer;
struct OfflineStream;

struct FeatureConfig {
  int32_t sample_rate;
  int32_t feature_dim;
};

struct HomophoneReplacerConfig {
  const char* dict_dir;
  const char* lexicon;
  const char* rule_fsts;
};

// ---- streaming recognizer

struct OnlineTransducerModelConfig {
  const char* encoder;
  const char* decoder;
  const char* joiner;
};

struct OnlineParaformerModelConfig {
  const char* encoder;
  const char* decoder;
};

struct OnlineSingleModelConfig {
  const char* model;
};

struct OnlineModelConfig {
  OnlineTransducerModelConfig transducer;
  OnlineParaformerModelConfig paraformer;
  OnlineSingleModelConfig zipformer2_ctc;
  const char* tokens;
  int32_t num_threads;
  const char* provider;
  int32_t debug;
  const char* model_type;
  const char* modeling_unit;
  const char* bpe_vocab;
  const char* tokens_buf;
  int32_t tokens_buf_size;
  OnlineSingleModelConfig nemo_ctc;
  OnlineSingleModelConfig t_one_ctc;
};

struct OnlineCtcFstDecoderConfig {
  const char* graph;
  int32_t max_active;
};

struct OnlineRecognizerConfig {
  FeatureConfig feat_config;
  OnlineModelConfig model_config;
  const char* decoding_method;
  int32_t max_active_paths;
  int32_t enable_endpoint;
  float rule1_min_trailing_silence;
  float rule2_min_trailing_silence;
  float rule3_min_utterance_length;
  const char* hotwords_file;
  float hotwords_score;
  OnlineCtcFstDecoderConfig ctc_fst_decoder_config;
  const char* rule_fsts;
  const char* rule_fars;
  float blank_penalty;
  const char* hotwords_buf;
  int32_t hotwords_buf_size;
  HomophoneReplacerConfig hr;
};

struct OnlineRecognizerResult {
  const char* text;
  const char* tokens;
  const char* const* tokens_arr;
  float* timestamps;
  int32_t count;
  const char* json;
};

// ---- offline recognizer

struct OfflineTransducerModelConfig {
  const char* encoder;
  const char* decoder;
  const char* joiner;
};

struct OfflineSingleModelConfig {
  const char* model;
};

struct OfflineEncoderDecoderConfig {
  const char* encoder;
  const char* decoder;
};

struct OfflineWhisperModelConfig {
  const char* encoder;
  const char* decoder;
  const char* language;
  const char* task;
  int32_t tail_paddings;
  int32_t enable_token_timestamps;
  int32_t enable_segment_timestamps;
};

struct OfflineCanaryModelConfig {
  const char* encoder;
  const char* decoder;
  const char* src_lang;
  const char* tgt_lang;
  int32_t use_pnc;
};

struct OfflineCohereTranscribeModelConfig {
  const char* encoder;
  const char* decoder;
  const char* language;
  int32_t use_punct;
  int32_t use_itn;
};

struct OfflineMoonshineModelConfig {
  const char* preprocessor;
  const char* encoder;
  const char* uncached_decoder;
  const char* cached_decoder;
  const char* merged_decoder;
};

struct OfflineLMConfig {
  const char* model;
  float scale;
};

struct OfflineSenseVoiceModelConfig {
  const char* model;
  const char* language;
  int32_t use_itn;
};

struct OfflineFunAsrNanoModelConfig {
  const char* encoder_adaptor;
  const char* llm;
  const char* embedding;
  const char* tokenizer;
  const char* system_prompt;
  const char* user_prompt;
  int32_t max_new_tokens;
  float temperature;
  float top_p;
  int32_t seed;
  const char* language;
  int32_t itn;
  const char* hotwords;
};

struct OfflineQwen3AsrModelConfig {
  const char* conv_frontend;
  const char* encoder;
  const char* decoder;
  const char* tokenizer;
  int32_t max_total_len;
  int32_t max_new_tokens;
  float temperature;
  float top_p;
  int32_t seed;
  const char* hotwords;
};

struct OfflineModelConfig {
  OfflineTransducerModelConfig transducer;
  OfflineSingleModelConfig paraformer;
  OfflineSingleModelConfig nemo_ctc;
  OfflineWhisperModelConfig whisper;
  OfflineSingleModelConfig tdnn;
  const char* tokens;
  int32_t num_threads;
  int32_t debug;
  const char* provider;
  const char* model_type;
  const char* modeling_unit;
  const char* bpe_vocab;
  const char* telespeech_ctc;
  OfflineSenseVoiceModelConfig sense_voice;
  OfflineMoonshineModelConfig moonshine;
  OfflineEncoderDecoderConfig fire_red_asr;
  OfflineSingleModelConfig dolphin;
  OfflineSingleModelConfig zipformer_ctc;
  OfflineCanaryModelConfig canary;
  OfflineSingleModelConfig wenet_ctc;
  OfflineSingleModelConfig omnilingual;
  OfflineSingleModelConfig medasr;
  OfflineFunAsrNanoModelConfig funasr_nano;
  OfflineSingleModelConfig fire_red_asr_ctc;
  OfflineQwen3AsrModelConfig qwen3_asr;
  OfflineCohereTranscribeModelConfig cohere_transcribe;
};

struct OfflineRecognizerConfig {
  FeatureConfig feat_config;
  OfflineModelConfig model_config;
  OfflineLMConfig lm_config;
  const char* decoding_method;
  int32_t max_active_paths;
  const char* hotwords_file;
  float hotwords_score;
  const char* rule_fsts;
  const char* rule_fars;
  float blank_penalty;
  HomophoneReplacerConfig hr;
};

struct OfflineRecognizerResult {
  const char* text;
  float* timestamps;
  int32_t count;
  const char* tokens;
  const char* const* tokens_arr;
  const char* json;
  const char* lang;
  const char* emotion;
  const char* event;
  float* durations;
  float* ys_log_probs;
  const float* segment_timestamps;
  const float* segment_durations;
  const char* segment_texts;
  const char* const* segment_texts_arr;
  int32_t segment_count;
};

}  // namespace sherpa_c

// The functions the recognizers call, in the library's own signatures.
struct SherpaApi {
  const char* (*get_version_str)();

  const sherpa_c::OfflineRecognizer* (*create_offline_recognizer)(const sherpa_c::OfflineRecognizerConfig*);
  const sherpa_c::OfflineStream* (*create_offline_stream)(const sherpa_c::OfflineRecognizer*);
  void (*accept_waveform_offline)(const sherpa_c::OfflineStream*, int32_t sample_rate, const float* samples, int32_t n);
  void (*decode_offline_stream)(const sherpa_c::OfflineRecognizer*, const sherpa_c::OfflineStream*);
  const sherpa_c::OfflineRecognizerResult* (*get_offline_stream_result)(const sherpa_c::OfflineStream*);
  void (*destroy_offline_recognizer_result)(const sherpa_c::OfflineRecognizerResult*);
  void (*destroy_offline_stream)(const sherpa_c::OfflineStream*);
  void (*destroy_offline_recognizer)(const sherpa_c::OfflineRecognizer*);

  const sherpa_c::OnlineRecognizer* (*create_online_recognizer)(const sherpa_c::OnlineRecognizerConfig*);
  const sherpa_c::OnlineStream* (*create_online_stream)(const sherpa_c::OnlineRecognizer*);
  void (*online_stream_accept_waveform)(const sherpa_c::OnlineStream*, int32_t sample_rate, const float* samples,
                                        int32_t n);
  int32_t (*is_online_stream_ready)(const sherpa_c::OnlineRecognizer*, const sherpa_c::OnlineStream*);
  void (*decode_online_stream)(const sherpa_c::OnlineRecognizer*, const sherpa_c::OnlineStream*);
  int32_t (*online_stream_is_endpoint)(const sherpa_c::OnlineRecognizer*, const sherpa_c::OnlineStream*);
  const sherpa_c::OnlineRecognizerResult* (*get_online_stream_result)(const sherpa_c::OnlineRecognizer*,
                                                                      const sherpa_c::OnlineStream*);
  void (*destroy_online_recognizer_result)(const sherpa_c::OnlineRecognizerResult*);
  void (*online_stream_reset)(const sherpa_c::OnlineRecognizer*, const sherpa_c::OnlineStream*);
  void (*online_stream_input_finished)(const sherpa_c::OnlineStream*);
  void (*destroy_online_stream)(const sherpa_c::OnlineStream*);
  void (*destroy_online_recognizer)(const sherpa_c::OnlineRecognizer*);
};

// Loads the library file and resolves the table. Fails when the file cannot be
// loaded, a function is missing, or the library's version is not kSherpaOnnxVersion.
// A loaded library stays loaded for the life of the process.
core::Result<const SherpaApi*> load_sherpa_api(const std::filesystem::path& library);

// The table the recognizers use: a test's table while one is installed, otherwise
// the library beside the running program, loaded on first use (the outcome, table
// or failure text, is kept for the process).
core::Result<const SherpaApi*> sherpa_api();

// Installs `api` as the table for its lifetime (tests).
class ScopedSherpaApi {
 public:
  explicit ScopedSherpaApi(const SherpaApi* api);
  ~ScopedSherpaApi();
  ScopedSherpaApi(const ScopedSherpaApi&) = delete;
  ScopedSherpaApi& operator=(const ScopedSherpaApi&) = delete;

 private:
  const SherpaApi* previous_;
};

}  // namespace parlevo::ai
