/*
 * Builds a table of C functions in the shape of the sherpa-onnx API, whose answers come from one
 * process-wide object. The create calls copy the settings they are given into that object and hand
 * out heap cells cast to opaque handle types; the matching destroy calls cast back and free them.
 * The live_handles count rises with each cell handed out and falls with each destroy, so it is
 * zero when the two balance. Offline audio is kept per stream, while streaming audio, text and
 * flags are shared by all online streams. No function takes a lock, so calls from several threads
 * need ordering from outside.
 */
#include "ai/fake_sherpa.h"

namespace parlevo::ai::testing {
namespace {

using namespace sherpa_c;

FakeSherpa& F() { return FakeSherpa::get(); }

// A null C string becomes "", so the record cannot tell null from empty text. Where that
// difference matters, a separate flag such as modeling_unit_unset is set from the raw pointer.
std::string text_of(const char* s) { return s ? s : ""; }

// The int gives the handle a unique address and is never read through the opaque type. Such a
// handle must go back through delete_handle, which casts to the same int type before deleting.
template <typename T>
const T* new_handle() {
  ++F().live_handles;
  return reinterpret_cast<const T*>(new int(0));
}

template <typename T>
void delete_handle(const T* handle) {
  --F().live_handles;
  delete reinterpret_cast<const int*>(handle);
}

// The C result points into text and token_ptrs, and token_ptrs points into tokens, so the cell has
// to stay whole until the caller destroys the result.
struct OfflineResultCell {
  OfflineRecognizerResult result{};
  std::string text;
  std::vector<std::string> tokens;
  std::vector<const char*> token_ptrs;
};

// `result` must stay the first member: destroy_online_result gets only its address and casts that
// back to the cell.
struct OnlineResultCell {
  OnlineRecognizerResult result{};
  std::string text;
};

// Each offline stream keeps its samples and its decoded text.
struct OfflineStreamCell {
  // Position in FakeSherpa::offline_samples. The samples live there and not in the cell, so a test
  // can still read them after the stream is destroyed.
  std::size_t index;
  std::string text;
};

const char* version() { return F().version.c_str(); }

// Starts a new record with the fields the offline and the streaming configs
// have in common (same names in both).
template <typename Config>
RecordedConfig& record_shared_fields(const Config* c) {
  RecordedConfig& r = F().config;
  // Starting from a fresh record keeps values of an earlier recognizer from showing through;
  // fields the new model kind does not set read -1, "" or false.
  r = RecordedConfig{};
  r.sample_rate = c->feat_config.sample_rate;
  r.feature_dim = c->feat_config.feature_dim;
  r.num_threads = c->model_config.num_threads;
  r.provider = text_of(c->model_config.provider);
  r.decoding_method = text_of(c->decoding_method);
  r.model_type = text_of(c->model_config.model_type);
  r.tokens = text_of(c->model_config.tokens);
  r.debug = c->model_config.debug;
  r.hotwords_score = c->hotwords_score;
  r.blank_penalty = c->blank_penalty;
  return r;
}

const OfflineRecognizer* create_offline(const OfflineRecognizerConfig* c) {
  F().calls.push_back("create_offline_recognizer");
  RecordedConfig& r = record_shared_fields(c);
  r.modeling_unit_unset = c->model_config.modeling_unit == nullptr;
  // The first group with a non-null pointer decides the model kind, so a config that filled both
  // transducer and whisper would be recorded as a transducer. With none set, the path fields stay
  // empty.
  if (c->model_config.transducer.encoder) {
    r.encoder = text_of(c->model_config.transducer.encoder);
    r.decoder = text_of(c->model_config.transducer.decoder);
    r.joiner = text_of(c->model_config.transducer.joiner);
  } else if (c->model_config.whisper.encoder) {
    r.encoder = text_of(c->model_config.whisper.encoder);
    r.decoder = text_of(c->model_config.whisper.decoder);
    r.language = text_of(c->model_config.whisper.language);
    r.task = text_of(c->model_config.whisper.task);
  } else if (c->model_config.paraformer.model) {
    r.model = text_of(c->model_config.paraformer.model);
  } else if (c->model_config.sense_voice.model) {
    r.model = text_of(c->model_config.sense_voice.model);
    r.language = text_of(c->model_config.sense_voice.language);
    r.use_itn = c->model_config.sense_voice.use_itn;
  }
  // The scripted failure comes after recording, so a test can inspect the settings of a refused
  // creation too. No handle is counted for it.
  if (F().fail_offline_create) return nullptr;
  return new_handle<OfflineRecognizer>();
}

const OfflineStream* create_offline_stream(const OfflineRecognizer*) {
  F().calls.push_back("create_offline_stream");
  ++F().live_handles;
  // The sample list is added first, so the new stream's index is the size minus one: the third
  // stream gets index 2.
  F().offline_samples.emplace_back();
  return reinterpret_cast<const OfflineStream*>(new OfflineStreamCell{F().offline_samples.size() - 1, {}});
}

void accept_offline(const OfflineStream* s, int32_t, const float* samples, int32_t n) {
  F().calls.push_back("accept_waveform_offline");
  auto* cell = reinterpret_cast<const OfflineStreamCell*>(s);
  auto& into = F().offline_samples[cell->index];
  // Chunks append: two calls with 160 samples each leave 320 in this stream's list. The sample
  // rate argument is not recorded.
  into.insert(into.end(), samples, samples + n);
}

void decode_offline(const OfflineRecognizer*, const OfflineStream* s) {
  F().calls.push_back("decode_offline_stream");
  // Dropping const is legal because create_offline_stream made the cell as a non-const object.
  auto* cell = const_cast<OfflineStreamCell*>(reinterpret_cast<const OfflineStreamCell*>(s));
  // Each decode takes the front text, whichever stream it is for. Once the queue is empty the cell
  // keeps what it had, which is "" for a stream that never got a text.
  if (!F().offline_texts.empty()) {
    cell->text = F().offline_texts.front();
    F().offline_texts.pop_front();
  }
}

const OfflineRecognizerResult* offline_result(const OfflineStream* s) {
  F().calls.push_back("get_offline_stream_result");
  auto* cell = new OfflineResultCell;
  ++F().live_handles;
  cell->text = reinterpret_cast<const OfflineStreamCell*>(s)->text;
  cell->tokens = F().offline_tokens;
  // The pointers are taken only after the token list is complete, because a vector that grows
  // moves its strings and would leave them dangling.
  for (const auto& t : cell->tokens) cell->token_ptrs.push_back(t.c_str());
  cell->result.text = cell->text.c_str();
  cell->result.count = static_cast<int32_t>(cell->token_ptrs.size());
  cell->result.tokens_arr = cell->token_ptrs.data();
  return &cell->result;
}

void destroy_offline_result(const OfflineRecognizerResult* r) {
  F().calls.push_back("destroy_offline_recognizer_result");
  --F().live_handles;
  delete reinterpret_cast<const OfflineResultCell*>(r);  // `result` is the first member
}

void destroy_offline_stream(const OfflineStream* s) {
  F().calls.push_back("destroy_offline_stream");
  --F().live_handles;
  delete reinterpret_cast<const OfflineStreamCell*>(s);
}

void destroy_offline(const OfflineRecognizer* r) {
  F().calls.push_back("destroy_offline_recognizer");
  delete_handle(r);
}

const OnlineRecognizer* create_online(const OnlineRecognizerConfig* c) {
  F().calls.push_back("create_online_recognizer");
  RecordedConfig& r = record_shared_fields(c);
  r.encoder = text_of(c->model_config.transducer.encoder);
  r.decoder = text_of(c->model_config.transducer.decoder);
  r.joiner = text_of(c->model_config.transducer.joiner);
  r.max_active_paths = c->max_active_paths;
  r.enable_endpoint = c->enable_endpoint;
  r.rule1 = c->rule1_min_trailing_silence;
  r.rule2 = c->rule2_min_trailing_silence;
  r.rule3 = c->rule3_min_utterance_length;
  r.hotwords_file_is_empty_text = c->hotwords_file != nullptr && *c->hotwords_file == '\0';
  r.rule_texts_are_empty_text =
      c->rule_fsts != nullptr && *c->rule_fsts == '\0' && c->rule_fars != nullptr && *c->rule_fars == '\0';
  r.modeling_unit_unset = c->model_config.modeling_unit == nullptr && c->model_config.bpe_vocab == nullptr &&
                          c->model_config.tokens_buf == nullptr && c->hotwords_buf == nullptr;
  if (F().fail_online_create) return nullptr;
  return new_handle<OnlineRecognizer>();
}

const OnlineStream* create_online_stream(const OnlineRecognizer*) {
  F().calls.push_back("create_online_stream");
  // Only successful creations use up the allowance: with 1, the first call gives a stream and the
  // second gives null. Both appear in the call log.
  if (F().online_streams_allowed <= 0) return nullptr;
  --F().online_streams_allowed;
  return new_handle<OnlineStream>();
}

void accept_online(const OnlineStream*, int32_t, const float* samples, int32_t n) {
  F().calls.push_back("online_stream_accept_waveform");
  F().online_samples.insert(F().online_samples.end(), samples, samples + n);
}

int32_t is_ready(const OnlineRecognizer*, const OnlineStream*) {
  // With ready_steps at 2 the answers are 1, 1, 0, so a loop that decodes while ready runs twice
  // and ends. These polls are left out of the call log.
  if (F().ready_steps > 0) {
    --F().ready_steps;
    return 1;
  }
  return 0;
}

void decode_online(const OnlineRecognizer*, const OnlineStream*) { F().calls.push_back("decode_online_stream"); }

int32_t is_endpoint(const OnlineRecognizer*, const OnlineStream*) { return F().endpoint ? 1 : 0; }

const OnlineRecognizerResult* online_result(const OnlineRecognizer*, const OnlineStream*) {
  auto* cell = new OnlineResultCell;
  ++F().live_handles;
  // The text is copied into the cell, so a reset that clears online_text does not change a result
  // the caller still holds.
  cell->text = F().online_text;
  cell->result.text = cell->text.c_str();
  return &cell->result;
}

void destroy_online_result(const OnlineRecognizerResult* r) {
  --F().live_handles;
  delete reinterpret_cast<const OnlineResultCell*>(r);
}

void reset(const OnlineRecognizer*, const OnlineStream*) {
  F().calls.push_back("online_stream_reset");
  // A reset stream starts a new utterance: no text, no endpoint.
  F().online_text.clear();
  F().endpoint = false;
}

void input_finished(const OnlineStream*) { F().calls.push_back("online_stream_input_finished"); }

void destroy_online_stream(const OnlineStream* s) {
  F().calls.push_back("destroy_online_stream");
  delete_handle(s);
}

void destroy_online(const OnlineRecognizer* r) {
  F().calls.push_back("destroy_online_recognizer");
  delete_handle(r);
}

// Entries are matched to the members of SherpaApi by position. Some share a signature, such as
// is_ready with is_endpoint and decode_online with reset, so swapping those would still compile.
const SherpaApi kFakeApi{
    version,
    create_offline,
    create_offline_stream,
    accept_offline,
    decode_offline,
    offline_result,
    destroy_offline_result,
    destroy_offline_stream,
    destroy_offline,
    create_online,
    create_online_stream,
    accept_online,
    is_ready,
    decode_online,
    is_endpoint,
    online_result,
    destroy_online_result,
    reset,
    input_finished,
    destroy_online_stream,
    destroy_online,
};

}  // namespace

FakeSherpa& FakeSherpa::get() {
  // Created on first use and kept for the whole process, so scripted state carries over from test
  // to test until reset() is called.
  static FakeSherpa fake;
  return fake;
}

const SherpaApi* FakeSherpa::api() { return &kFakeApi; }

// Restores the scripted answers and empties the records, but frees no handles. Call it while none
// are alive: the count restarts at 0, and an older stream's index would no longer fit the emptied
// sample list.
void FakeSherpa::reset() { *this = FakeSherpa{}; }

}  // namespace parlevo::ai::testing
