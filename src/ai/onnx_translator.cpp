#include "ai/onnx_translator.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <limits>
#include <nlohmann/json.hpp>
#include <numeric>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

namespace parlevo::ai {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr float kNegInf = -std::numeric_limits<float>::infinity();
// config.json is small; anything larger is not the model's description.
constexpr std::uintmax_t kMaxConfigBytes = 1 << 20;

struct ValueDeleter {
  const OrtFunctions* ort;
  void operator()(ort_c::Value* v) const {
    if (v) ort->release_value(v);
  }
};
using ValuePtr = std::unique_ptr<ort_c::Value, ValueDeleter>;

// The shape of the decoder's attention cache and its special ids.
struct ModelShape {
  std::int64_t layers = 0;
  std::int64_t heads = 0;
  std::int64_t head_dim = 0;
  std::int64_t start_id = 0;
  std::int64_t eos_id = 0;
  std::int64_t pad_id = 0;
};

std::string past_name(std::int64_t layer, std::string_view part, std::string_view kind) {
  return "past_key_values." + std::to_string(layer) + "." + std::string(part) + "." + std::string(kind);
}
std::string present_name(std::int64_t layer, std::string_view part, std::string_view kind) {
  return "present." + std::to_string(layer) + "." + std::string(part) + "." + std::string(kind);
}

core::Result<std::int64_t> config_int(const json& config, const char* key, std::int64_t low, std::int64_t high) {
  const auto it = config.find(key);
  if (it == config.end() || !it->is_number_integer())
    return core::err(std::string("config.json has no integer ") + key);
  const auto v = it->get<std::int64_t>();
  if (v < low || v > high) return core::err(std::string("config.json has an out-of-range ") + key);
  return v;
}

core::Result<ModelShape> read_model_shape(const fs::path& dir) {
  const fs::path file = dir / "config.json";
  std::error_code ec;
  const auto size = fs::file_size(file, ec);
  if (ec) return core::err("the model folder has no config.json");
  if (size > kMaxConfigBytes) return core::err("config.json is too large");
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  const json config = json::parse(text.str(), nullptr, false);
  if (!config.is_object()) return core::err("config.json is not a JSON object");
  ModelShape s;
  auto layers = PARLEVO_TRY(config_int(config, "decoder_layers", 1, 256));
  auto heads = PARLEVO_TRY(config_int(config, "decoder_attention_heads", 1, 1024));
  auto width = PARLEVO_TRY(config_int(config, "d_model", 1, 1 << 16));
  if (width % heads != 0) return core::err("config.json: d_model is not a multiple of the attention heads");
  constexpr std::int64_t kMaxId = std::numeric_limits<std::int32_t>::max();
  auto start = PARLEVO_TRY(config_int(config, "decoder_start_token_id", 0, kMaxId));
  auto eos = PARLEVO_TRY(config_int(config, "eos_token_id", 0, kMaxId));
  auto pad = PARLEVO_TRY(config_int(config, "pad_token_id", 0, kMaxId));
  s.layers = layers;
  s.heads = heads;
  s.head_dim = width / heads;
  s.start_id = start;
  s.eos_id = eos;
  s.pad_id = pad;
  return s;
}

fs::path weights_path(const fs::path& model) { return model.string() + ".data"; }

// The first of `names` present in `dir` as a regular file.
std::optional<fs::path> first_file(const fs::path& dir, std::span<const std::string_view> names) {
  for (const std::string_view name : names) {
    std::error_code ec;
    const fs::path file = dir / std::string(name);
    if (fs::is_regular_file(file, ec)) return file;
  }
  return std::nullopt;
}

// A tensor the library hands back, read in place.
struct TensorView {
  const float* data = nullptr;
  std::vector<std::int64_t> shape;
};

class Session {
 public:
  static core::Result<std::unique_ptr<Session>> open(const OrtFunctions& ort, ort_c::Env* env, const fs::path& file,
                                                     const TranslatorConfig& config) {
    const std::string name = file.filename().string();
    ort_c::SessionOptions* options = nullptr;
    if (auto e = take_ort_error(ort, ort.create_session_options(&options)); !e.empty()) return core::err(e);
    const auto threads = static_cast<int>(std::max<std::size_t>(config.num_threads_per_replica, 1));
    std::string failed;
    auto check = [&](ort_c::Status* s) {
      if (auto e = take_ort_error(ort, s); !e.empty() && failed.empty()) failed = e;
    };
    check(ort.set_intra_op_threads(options, threads));
    check(ort.set_inter_op_threads(options, 1));
    check(ort.set_execution_mode(options, 0));             // sequential
    check(ort.set_graph_optimization_level(options, 99));  // all
    // Spinning workers steal the cores a busy machine needs; waiting ones never
    // make more threads slower than one.
    check(ort.add_session_config_entry(options, "session.intra_op.allow_spinning", "0"));
    ort_c::Session* session = nullptr;
    if (failed.empty()) check(ort.create_session(env, file.c_str(), options, &session));
    ort.release_session_options(options);
    if (!failed.empty()) return core::err(name + " could not be opened: " + failed);
    auto out = std::unique_ptr<Session>(new Session(ort, session, name));
    if (auto names = out->read_names(); !names) return core::err(name + ": " + names.error());
    return out;
  }

  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  ~Session() { ort_.release_session(session_); }

  const std::string& file_name() const { return name_; }
  const std::vector<std::string>& inputs() const { return inputs_; }
  bool has_input(std::string_view n) const { return std::find(inputs_.begin(), inputs_.end(), n) != inputs_.end(); }
  std::optional<std::size_t> output_index(std::string_view n) const {
    const auto it = std::find(outputs_.begin(), outputs_.end(), n);
    if (it == outputs_.end()) return std::nullopt;
    return static_cast<std::size_t>(it - outputs_.begin());
  }
  std::size_t output_count() const { return outputs_.size(); }

  // Runs with one value for each of the session's inputs, in their order;
  // answers every output in the session's order.
  core::Result<std::vector<ValuePtr>> run(const std::vector<ort_c::Value*>& feeds) const {
    std::vector<const char*> in_names;
    for (const auto& n : inputs_) in_names.push_back(n.c_str());
    std::vector<const char*> out_names;
    for (const auto& n : outputs_) out_names.push_back(n.c_str());
    std::vector<ort_c::Value*> raw(outputs_.size(), nullptr);
    std::vector<const ort_c::Value*> in(feeds.begin(), feeds.end());
    auto e = take_ort_error(ort_, ort_.run(session_, nullptr, in_names.data(), in.data(), in.size(), out_names.data(),
                                           out_names.size(), raw.data()));
    std::vector<ValuePtr> values;
    for (ort_c::Value* v : raw) values.emplace_back(v, ValueDeleter{&ort_});
    if (!e.empty()) return core::err(name_ + " failed: " + e);
    return values;
  }

  core::Result<TensorView> view(ort_c::Value* value, std::string_view what) const {
    ort_c::TensorTypeAndShapeInfo* info = nullptr;
    if (auto e = take_ort_error(ort_, ort_.tensor_type_and_shape(value, &info)); !e.empty()) return core::err(e);
    int type = 0;
    std::size_t rank = 0;
    std::string e = take_ort_error(ort_, ort_.tensor_element_type(info, &type));
    if (e.empty()) e = take_ort_error(ort_, ort_.dimensions_count(info, &rank));
    TensorView out;
    out.shape.resize(rank);
    if (e.empty()) e = take_ort_error(ort_, ort_.dimensions(info, out.shape.data(), rank));
    ort_.release_tensor_info(info);
    if (!e.empty()) return core::err(e);
    if (type != ort_c::kFloat) return core::err(name_ + ": output " + std::string(what) + " is not float");
    void* data = nullptr;
    if (auto d = take_ort_error(ort_, ort_.tensor_mutable_data(value, &data)); !d.empty()) return core::err(d);
    out.data = static_cast<const float*>(data);
    return out;
  }

 private:
  Session(const OrtFunctions& ort, ort_c::Session* session, std::string name)
      : ort_(ort), session_(session), name_(std::move(name)) {}

  core::Status read_names() {
    ort_c::Allocator* allocator = nullptr;
    if (auto e = take_ort_error(ort_, ort_.default_allocator(&allocator)); !e.empty()) return core::err(e);
    auto read = [&](auto count_fn, auto name_fn, std::vector<std::string>& out) -> core::Status {
      std::size_t count = 0;
      if (auto e = take_ort_error(ort_, (ort_.*count_fn)(session_, &count)); !e.empty()) return core::err(e);
      for (std::size_t i = 0; i < count; ++i) {
        char* text = nullptr;
        if (auto e = take_ort_error(ort_, (ort_.*name_fn)(session_, i, allocator, &text)); !e.empty())
          return core::err(e);
        out.emplace_back(text ? text : "");
        if (text) (void)take_ort_error(ort_, ort_.allocator_free(allocator, text));
      }
      return core::ok_status();
    };
    PARLEVO_TRY(read(&OrtFunctions::session_input_count, &OrtFunctions::session_input_name, inputs_));
    return read(&OrtFunctions::session_output_count, &OrtFunctions::session_output_name, outputs_);
  }

  const OrtFunctions& ort_;
  ort_c::Session* session_;
  std::string name_;
  std::vector<std::string> inputs_;
  std::vector<std::string> outputs_;
};

// One hypothesis of a sentence while it is decoded.
struct Beam {
  std::vector<std::int64_t> tokens;  // the forced prefix, then what was chosen
  float score = 0.0f;                // sum of the log-probabilities
};

struct Finished {
  std::vector<std::int64_t> tokens;
  float normalized = 0.0f;
};

struct SentenceState {
  std::vector<std::int64_t> prefix;
  std::size_t cap = 0;  // most tokens in a hypothesis, prefix included
  std::vector<Finished> finished;
  bool done = false;
};

// The `m` best entries of `values` (index, value), best first.
std::vector<std::pair<std::int64_t, float>> top_entries(const std::vector<float>& values, std::size_t m) {
  std::vector<std::pair<std::int64_t, float>> best;
  best.reserve(m + 1);
  auto worse = [](const auto& a, const auto& b) { return a.second > b.second; };
  for (std::size_t i = 0; i < values.size(); ++i) {
    const float v = values[i];
    if (v == kNegInf) continue;
    if (best.size() == m && v <= best.front().second) continue;
    best.emplace_back(static_cast<std::int64_t>(i), v);
    std::push_heap(best.begin(), best.end(), worse);
    if (best.size() > m) {
      std::pop_heap(best.begin(), best.end(), worse);
      best.pop_back();
    }
  }
  std::sort(best.begin(), best.end(), worse);
  return best;
}

// Turns one row of logits into log-probabilities after the options' rules:
// the repetition penalty on tokens already chosen, the tokens that would repeat
// an n-gram, and the end tokens before the minimum length (which counts the
// forced prefix, as the decoding length does).
void next_token_scores(std::vector<float>& row, const std::vector<std::int64_t>& tokens, std::size_t length,
                       const std::unordered_set<std::int64_t>& ends, const TranslationOptions& o) {
  const auto vocab = static_cast<std::int64_t>(row.size());
  if (o.repetition_penalty != 1.0f && o.repetition_penalty > 0.0f) {
    std::unordered_set<std::int64_t> seen(tokens.begin(), tokens.end());
    for (const std::int64_t t : seen) {
      if (t < 0 || t >= vocab) continue;
      float& v = row[static_cast<std::size_t>(t)];
      v = v < 0 ? v * o.repetition_penalty : v / o.repetition_penalty;
    }
  }
  const std::size_t n = o.no_repeat_ngram_size;
  if (n > 0 && tokens.size() + 1 >= n) {
    const std::size_t tail = n - 1;  // the tokens a new one would complete into an n-gram
    for (std::size_t i = 0; i + tail < tokens.size(); ++i) {
      if (std::equal(tokens.begin() + static_cast<std::ptrdiff_t>(i),
                     tokens.begin() + static_cast<std::ptrdiff_t>(i + tail),
                     tokens.end() - static_cast<std::ptrdiff_t>(tail))) {
        const std::int64_t banned = tokens[i + tail];
        if (banned >= 0 && banned < vocab) row[static_cast<std::size_t>(banned)] = kNegInf;
      }
    }
  }
  if (length < o.min_decoding_length) {
    for (const std::int64_t e : ends) {
      if (e >= 0 && e < vocab) row[static_cast<std::size_t>(e)] = kNegInf;
    }
  }
  float max = kNegInf;
  for (const float v : row) max = std::max(max, v);
  if (max == kNegInf) return;
  double sum = 0.0;
  for (const float v : row) sum += std::exp(static_cast<double>(v - max));
  const auto log_sum = static_cast<float>(std::log(sum)) + max;
  for (float& v : row) v = v == kNegInf ? kNegInf : v - log_sum;
}

float normalized_score(float score, std::size_t length, float length_penalty) {
  if (length_penalty == 0.0f || length == 0) return score;
  return score / std::pow(static_cast<float>(length), length_penalty);
}

class OnnxTranslator : public Seq2SeqTranslator {
 public:
  explicit OnnxTranslator(const OrtFunctions& ort) : ort_(ort) {}
  OnnxTranslator(const OnnxTranslator&) = delete;
  OnnxTranslator& operator=(const OnnxTranslator&) = delete;
  ~OnnxTranslator() override {
    encoder_.reset();
    decoder_.reset();
    decoder_past_.reset();
    if (memory_) ort_.release_memory_info(memory_);
    if (env_) ort_.release_env(env_);
  }

  core::Status open(const fs::path& dir, const TranslatorConfig& config, std::uintmax_t separate_from) {
    vocabulary_ = config.vocabulary;
    if (!vocabulary_) return core::err("no vocabulary was given to the ONNX translator");
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) return core::err("the model folder " + dir.string() + " does not exist");
    auto shape = PARLEVO_TRY(read_model_shape(dir));
    shape_ = shape;
    const auto encoder_file = first_file(dir, kOnnxEncoderFiles);
    if (!encoder_file) return core::err("the model folder has no " + std::string(kOnnxEncoderFiles[0]));
    const auto merged_file = first_file(dir, kOnnxMergedDecoderFiles);
    const auto decoder_file = merged_file ? merged_file : first_file(dir, kOnnxDecoderFiles);
    const auto past_file = merged_file ? std::nullopt : first_file(dir, kOnnxDecoderWithPastFiles);
    if (!decoder_file || (!merged_file && !past_file)) {
      return core::err("the model folder has no " + std::string(kOnnxMergedDecoderFiles[0]) + ", nor a " +
                       std::string(kOnnxDecoderFiles[0]) + " and " + std::string(kOnnxDecoderWithPastFiles[0]) +
                       " pair");
    }
    merged_ = merged_file.has_value();
    // A file whose weights cannot be separated is read as it is: slower to
    // load and larger in memory, never wrong.
    for (const auto& file : {encoder_file, decoder_file, past_file}) {
      std::error_code ec;
      if (file && fs::file_size(*file, ec) >= separate_from && !ec && !weights_separated(*file))
        (void)separate_weights(ort_, *file);
    }

    if (auto e = take_ort_error(ort_, ort_.create_env(3, "parlevo-translation", &env_)); !e.empty())
      return core::err(e);
    if (auto e = take_ort_error(ort_, ort_.create_cpu_memory_info(1, 0, &memory_)); !e.empty()) return core::err(e);
    auto encoder = PARLEVO_TRY(Session::open(ort_, env_, *encoder_file, config));
    encoder_ = std::move(encoder);
    auto decoder = PARLEVO_TRY(Session::open(ort_, env_, *decoder_file, config));
    decoder_ = std::move(decoder);
    if (past_file) {
      auto past = PARLEVO_TRY(Session::open(ort_, env_, *past_file, config));
      decoder_past_ = std::move(past);
    }
    return check_layout();
  }

  core::Result<std::vector<TranslationResult>> translate_batch(const TokenBatch& source, const TokenBatch& prefix,
                                                               const TranslationOptions& o) const override {
    std::vector<TranslationResult> results;
    if (source.empty()) return results;
    const std::size_t batch = source.size();
    const std::size_t beams = std::max<std::size_t>(o.beam_size, 1);
    const std::size_t rows = batch * beams;

    // Source ids, cut to the longest input.
    std::vector<std::vector<std::int64_t>> ids(batch);
    for (std::size_t b = 0; b < batch; ++b) {
      for (const std::string& token : source[b]) {
        if (o.max_input_length > 0 && ids[b].size() >= o.max_input_length) break;
        auto id = PARLEVO_TRY(token_id(token));
        ids[b].push_back(id);
      }
    }
    std::size_t longest = 1;
    for (const auto& s : ids) longest = std::max(longest, s.size());
    const auto S = static_cast<std::int64_t>(longest);

    std::vector<SentenceState> sentences(batch);
    for (std::size_t b = 0; b < batch; ++b) {
      if (b < prefix.size()) {
        for (const std::string& token : prefix[b]) {
          auto id = PARLEVO_TRY(token_id(token));
          sentences[b].prefix.push_back(id);
        }
      }
      sentences[b].cap =
          std::max(output_length_cap(ids[b].size(), o.max_decoding_length), sentences[b].prefix.size() + 1);
    }
    std::unordered_set<std::int64_t> ends;
    for (const std::string& token : o.end_token) {
      auto id = PARLEVO_TRY(token_id(token));
      ends.insert(id);
    }
    if (ends.empty()) ends.insert(shape_.eos_id);

    // The encoder, once for the batch.
    std::vector<std::int64_t> input(batch * longest, shape_.pad_id);
    std::vector<std::int64_t> mask(batch * longest, 0);
    for (std::size_t b = 0; b < batch; ++b) {
      std::copy(ids[b].begin(), ids[b].end(), input.begin() + static_cast<std::ptrdiff_t>(b * longest));
      std::fill_n(mask.begin() + static_cast<std::ptrdiff_t>(b * longest), ids[b].size(), 1);
    }
    const std::vector<std::int64_t> enc_shape{static_cast<std::int64_t>(batch), S};
    std::vector<ort_c::Value*> feeds;
    std::vector<ValuePtr> held;
    for (const std::string& name : encoder_->inputs()) {
      if (name == "input_ids") {
        held.push_back(tensor(input.data(), input.size() * sizeof(std::int64_t), enc_shape, ort_c::kInt64));
      } else {
        held.push_back(tensor(mask.data(), mask.size() * sizeof(std::int64_t), enc_shape, ort_c::kInt64));
      }
      if (!held.back()) return core::err("could not make the encoder's input");
      feeds.push_back(held.back().get());
    }
    auto encoded = PARLEVO_TRY(encoder_->run(feeds));
    auto hidden_view = PARLEVO_TRY(encoder_->view(encoded[encoder_output_].get(), "hidden states"));
    if (hidden_view.shape.size() != 3 || hidden_view.shape[0] != static_cast<std::int64_t>(batch) ||
        hidden_view.shape[1] != S) {
      return core::err(encoder_->file_name() + ": hidden states of an unexpected shape");
    }
    const std::int64_t width = hidden_view.shape[2];
    const auto per_sentence = static_cast<std::size_t>(S * width);
    // Every beam of a sentence reads the same encoding.
    std::vector<float> hidden(rows * per_sentence);
    std::vector<std::int64_t> row_mask(rows * longest);
    for (std::size_t r = 0; r < rows; ++r) {
      const std::size_t b = r / beams;
      std::copy_n(hidden_view.data + b * per_sentence, per_sentence,
                  hidden.begin() + static_cast<std::ptrdiff_t>(r * per_sentence));
      std::copy_n(mask.begin() + static_cast<std::ptrdiff_t>(b * longest), longest,
                  row_mask.begin() + static_cast<std::ptrdiff_t>(r * longest));
    }
    encoded.clear();

    std::vector<Beam> beam(rows);
    for (std::size_t r = 0; r < rows; ++r) beam[r].score = r % beams == 0 ? 0.0f : kNegInf;
    std::vector<std::int64_t> next(rows, shape_.start_id);
    Cache cache;
    cache.rows = static_cast<std::int64_t>(rows);
    cache.self.resize(static_cast<std::size_t>(shape_.layers * 2));
    cache.cross.resize(static_cast<std::size_t>(shape_.layers * 2));

    for (bool first = true;; first = false) {
      auto logits = PARLEVO_TRY(step(next, hidden, width, row_mask, S, cache, first));
      const std::size_t vocab = logits.size() / rows;
      std::vector<std::size_t> parent(rows);
      std::iota(parent.begin(), parent.end(), 0);
      std::vector<Beam> chosen = beam;
      for (std::size_t b = 0; b < batch; ++b) {
        SentenceState& s = sentences[b];
        const std::size_t base = b * beams;
        if (s.done) {
          for (std::size_t k = 0; k < beams; ++k) next[base + k] = shape_.pad_id;
          continue;
        }
        const std::size_t position = beam[base].tokens.size();
        if (position < s.prefix.size()) {
          // The forced prefix: every live beam takes its next token, which is
          // certain and so adds nothing to the score.
          const std::int64_t token = s.prefix[position];
          if (token < 0 || static_cast<std::size_t>(token) >= vocab) return core::err("prefix token outside the model");
          for (std::size_t k = 0; k < beams; ++k) {
            chosen[base + k].tokens.push_back(token);
            next[base + k] = token;
          }
        } else {
          std::vector<std::vector<float>> scores(beams);
          for (std::size_t k = 0; k < beams; ++k) {
            if (beam[base + k].score == kNegInf) continue;
            const float* row = logits.data() + (base + k) * vocab;
            scores[k].assign(row, row + vocab);
            next_token_scores(scores[k], beam[base + k].tokens, position, ends, o);
          }
          struct Candidate {
            float score;
            std::size_t from;
            std::int64_t token;
          };
          std::vector<Candidate> candidates;
          for (std::size_t k = 0; k < beams; ++k) {
            if (beam[base + k].score == kNegInf) continue;
            for (const auto& [token, lp] : top_entries(scores[k], 2 * beams)) {
              candidates.push_back({beam[base + k].score + lp, k, token});
            }
          }
          std::stable_sort(candidates.begin(), candidates.end(),
                           [](const Candidate& a, const Candidate& c) { return a.score > c.score; });
          std::size_t filled = 0;
          for (std::size_t rank = 0; rank < candidates.size() && filled < beams; ++rank) {
            const Candidate& c = candidates[rank];
            const Beam& from = beam[base + c.from];
            if (ends.contains(c.token)) {
              if (rank >= beams) continue;
              Finished f{from.tokens, 0.0f};
              if (o.return_end_token) f.tokens.push_back(c.token);
              f.normalized = normalized_score(c.score, from.tokens.size() - s.prefix.size() + 1, o.length_penalty);
              s.finished.push_back(std::move(f));
              continue;
            }
            Beam& to = chosen[base + filled];
            to.tokens = from.tokens;
            to.tokens.push_back(c.token);
            to.score = c.score;
            parent[base + filled] = base + c.from;
            next[base + filled] = c.token;
            ++filled;
          }
          for (std::size_t k = filled; k < beams; ++k) {
            chosen[base + k].score = kNegInf;
            next[base + k] = shape_.pad_id;
          }
          // Done once enough hypotheses ended and no live one can still beat
          // them (scores only fall as a hypothesis grows).
          if (filled == 0) s.done = true;
          if (!s.done && s.finished.size() >= beams) {
            std::vector<float> ended;
            for (const Finished& f : s.finished) ended.push_back(f.normalized);
            std::nth_element(ended.begin(), ended.begin() + static_cast<std::ptrdiff_t>(beams - 1), ended.end(),
                             std::greater<>());
            const Beam& best = chosen[base];
            const float alive = normalized_score(best.score, best.tokens.size() - s.prefix.size(), o.length_penalty);
            if (alive <= ended[beams - 1]) s.done = true;
          }
        }
        // A hypothesis that reaches the cap ends there, as it stands.
        if (!s.done && chosen[base].tokens.size() >= s.cap) {
          for (std::size_t k = 0; k < beams; ++k) {
            const Beam& c = chosen[base + k];
            if (c.score == kNegInf) continue;
            s.finished.push_back(
                {c.tokens, normalized_score(c.score, c.tokens.size() - s.prefix.size(), o.length_penalty)});
          }
          s.done = true;
        }
      }
      beam = std::move(chosen);
      if (std::all_of(sentences.begin(), sentences.end(), [](const SentenceState& s) { return s.done; })) break;
      PARLEVO_TRY(cache.reorder(ort_, parent, shape_.heads * shape_.head_dim));
    }

    results.reserve(batch);
    for (SentenceState& s : sentences) {
      std::stable_sort(s.finished.begin(), s.finished.end(),
                       [](const Finished& a, const Finished& c) { return a.normalized > c.normalized; });
      TranslationResult r;
      const std::size_t count = std::min(std::max<std::size_t>(o.num_hypotheses, 1), s.finished.size());
      for (std::size_t i = 0; i < count; ++i) r.hypotheses.push_back(token_strings(s.finished[i].tokens));
      results.push_back(std::move(r));
    }
    return results;
  }

 private:
  // The decoder's attention cache: per layer a key and a value, [rows, heads, length, head_dim].
  struct Cache {
    std::int64_t rows = 0;
    std::int64_t self_length = 0;
    // The decoder's own outputs, fed back into the next step as they are:
    // empty before the first step.
    std::vector<ValuePtr> self;
    std::vector<ValuePtr> cross;

    // Row r continues from row parent[r], moved in place; beams only ever
    // continue within their sentence, whose encoder cache all its rows share.
    core::Status reorder(const OrtFunctions& ort, const std::vector<std::size_t>& parent, std::int64_t row_floats) {
      bool identity = true;
      for (std::size_t r = 0; r < parent.size(); ++r) identity = identity && parent[r] == r;
      if (identity) return core::ok_status();
      const auto block = static_cast<std::size_t>(row_floats * self_length);
      std::vector<float> moved(block * parent.size());
      for (ValuePtr& value : self) {
        void* raw = nullptr;
        if (auto e = take_ort_error(ort, ort.tensor_mutable_data(value.get(), &raw)); !e.empty()) return core::err(e);
        auto* data = static_cast<float*>(raw);
        for (std::size_t r = 0; r < parent.size(); ++r) std::copy_n(data + parent[r] * block, block, &moved[r * block]);
        std::copy(moved.begin(), moved.end(), data);
      }
      return core::ok_status();
    }
  };

  ValuePtr tensor(void* data, std::size_t bytes, const std::vector<std::int64_t>& shape, int type) const {
    static std::int64_t empty = 0;  // a zero-sized tensor still needs an address
    ort_c::Value* value = nullptr;
    if (auto e = take_ort_error(ort_, ort_.create_tensor_with_data(memory_, bytes == 0 ? &empty : data, bytes,
                                                                   shape.data(), shape.size(), type, &value));
        !e.empty()) {
      return ValuePtr(nullptr, ValueDeleter{&ort_});
    }
    return ValuePtr(value, ValueDeleter{&ort_});
  }

  // One decoder step over `next` (one token a row); answers the last
  // position's logits, [rows, vocabulary], and moves the cache on.
  core::Result<std::vector<float>> step(std::vector<std::int64_t>& next, std::vector<float>& hidden, std::int64_t width,
                                        std::vector<std::int64_t>& mask, std::int64_t S, Cache& cache,
                                        bool first) const {
    const Session& session = first || merged_ ? *decoder_ : *decoder_past_;
    const std::int64_t rows = cache.rows;
    const std::vector<std::int64_t> ids_shape{rows, 1};
    const std::vector<std::int64_t> mask_shape{rows, S};
    const std::vector<std::int64_t> hidden_shape{rows, S, width};
    std::uint8_t use_cache = first ? 0 : 1;
    std::vector<std::int64_t> self_mask(static_cast<std::size_t>(rows * (cache.self_length + 1)), 1);
    std::vector<ValuePtr> held;
    std::vector<ort_c::Value*> feeds;
    for (const std::string& name : session.inputs()) {
      ValuePtr v(nullptr, ValueDeleter{&ort_});
      if (name == "input_ids") {
        v = tensor(next.data(), next.size() * sizeof(std::int64_t), ids_shape, ort_c::kInt64);
      } else if (name == "encoder_attention_mask") {
        v = tensor(mask.data(), mask.size() * sizeof(std::int64_t), mask_shape, ort_c::kInt64);
      } else if (name == "attention_mask") {
        v = tensor(self_mask.data(), self_mask.size() * sizeof(std::int64_t), {rows, cache.self_length + 1},
                   ort_c::kInt64);
      } else if (name == "encoder_hidden_states") {
        v = tensor(hidden.data(), hidden.size() * sizeof(float), hidden_shape, ort_c::kFloat);
      } else if (name == "use_cache_branch") {
        v = tensor(&use_cache, 1, {1}, ort_c::kBool);
      } else {
        const auto slot = past_slot(name);  // checked at load: every other input is a cache entry
        const ValuePtr& past = slot->second ? cache.cross[slot->first] : cache.self[slot->first];
        if (past) {
          feeds.push_back(past.get());
          continue;
        }
        v = tensor(nullptr, 0, {rows, shape_.heads, 0, shape_.head_dim}, ort_c::kFloat);
      }
      if (!v) return core::err("could not make the decoder's input " + name);
      feeds.push_back(v.get());
      held.push_back(std::move(v));
    }
    auto outputs = PARLEVO_TRY(session.run(feeds));
    held.clear();
    auto output = [&](const std::string& name) -> ValuePtr& { return outputs[*session.output_index(name)]; };

    auto logits = PARLEVO_TRY(session.view(outputs[*session.output_index("logits")].get(), "logits"));
    if (logits.shape.size() != 3 || logits.shape[0] != rows || logits.shape[1] < 1 || logits.shape[2] < 1) {
      return core::err(session.file_name() + ": logits of an unexpected shape");
    }
    const auto vocab = static_cast<std::size_t>(logits.shape[2]);
    const auto positions = static_cast<std::size_t>(logits.shape[1]);
    std::vector<float> last(static_cast<std::size_t>(rows) * vocab);
    for (std::size_t r = 0; r < static_cast<std::size_t>(rows); ++r) {
      std::copy_n(logits.data + (r * positions + positions - 1) * vocab, vocab,
                  last.begin() + static_cast<std::ptrdiff_t>(r * vocab));
    }

    const bool take_cross = first;
    for (std::int64_t layer = 0; layer < shape_.layers; ++layer) {
      for (int kind = 0; kind < 2; ++kind) {
        const char* k = kind == 0 ? "key" : "value";
        const auto index = static_cast<std::size_t>(layer * 2 + kind);
        ValuePtr& present = output(present_name(layer, "decoder", k));
        const auto self = PARLEVO_TRY(session.view(present.get(), k));
        if (self.shape != std::vector<std::int64_t>{rows, shape_.heads, cache.self_length + 1, shape_.head_dim}) {
          return core::err(session.file_name() + ": cache of an unexpected shape");
        }
        cache.self[index] = std::move(present);
        if (take_cross) {
          ValuePtr& present_cross = output(present_name(layer, "encoder", k));
          const auto cross = PARLEVO_TRY(session.view(present_cross.get(), k));
          if (cross.shape.size() != 4 || cross.shape[0] != rows || cross.shape[1] != shape_.heads ||
              cross.shape[2] < 0 || cross.shape[3] != shape_.head_dim) {
            return core::err(session.file_name() + ": encoder cache of an unexpected shape");
          }
          cache.cross[index] = std::move(present_cross);
        }
      }
    }
    cache.self_length += 1;
    return last;
  }

  // (layer × 2 + key/value, whether of the encoder) for a cache input's name.
  std::optional<std::pair<std::size_t, bool>> past_slot(std::string_view name) const {
    for (std::int64_t layer = 0; layer < shape_.layers; ++layer) {
      for (int kind = 0; kind < 2; ++kind) {
        const char* k = kind == 0 ? "key" : "value";
        const auto index = static_cast<std::size_t>(layer * 2 + kind);
        if (name == past_name(layer, "decoder", k)) return std::pair{index, false};
        if (name == past_name(layer, "encoder", k)) return std::pair{index, true};
      }
    }
    return std::nullopt;
  }

  // Whether the files are the encoder and decoder this translator drives.
  core::Status check_layout() {
    if (!encoder_->has_input("input_ids") || encoder_->output_count() == 0) {
      return core::err(encoder_->file_name() + " is not a translation encoder: it has no input_ids input");
    }
    for (const std::string& name : encoder_->inputs()) {
      if (name != "input_ids" && name != "attention_mask") {
        return core::err(encoder_->file_name() + " is not a translation encoder: it asks for " + name);
      }
    }
    encoder_output_ = encoder_->output_index("last_hidden_state").value_or(0);
    auto check_decoder = [&](const Session& s, bool takes_past, bool gives_cross) -> core::Status {
      const std::string what = s.file_name() + " is not a translation decoder: ";
      if (!s.has_input("input_ids")) return core::err(what + "it has no input_ids input");
      if (!s.output_index("logits")) return core::err(what + "it has no logits output");
      if (merged_ && !s.has_input("use_cache_branch")) return core::err(what + "it has no use_cache_branch input");
      for (const std::string& name : s.inputs()) {
        if (name == "input_ids" || name == "encoder_attention_mask" || name == "attention_mask" ||
            name == "encoder_hidden_states" || name == "use_cache_branch")
          continue;
        if (!takes_past || !past_slot(name)) return core::err(what + "it asks for " + name);
      }
      for (std::int64_t layer = 0; layer < shape_.layers; ++layer) {
        for (const char* k : {"key", "value"}) {
          if (!s.output_index(present_name(layer, "decoder", k)))
            return core::err(what + "it has no " + present_name(layer, "decoder", k) + " output");
          if (gives_cross && !s.output_index(present_name(layer, "encoder", k)))
            return core::err(what + "it has no " + present_name(layer, "encoder", k) + " output");
          if (takes_past && !s.has_input(past_name(layer, "decoder", k)))
            return core::err(what + "it has no " + past_name(layer, "decoder", k) + " input");
        }
      }
      return core::ok_status();
    };
    if (merged_) return check_decoder(*decoder_, true, true);
    PARLEVO_TRY(check_decoder(*decoder_, false, true));
    return check_decoder(*decoder_past_, true, false);
  }

  core::Result<std::int64_t> token_id(const std::string& token) const {
    if (const auto id = vocabulary_->token_to_id(token)) return static_cast<std::int64_t>(*id);
    if (const auto unk = vocabulary_->token_to_id("<unk>")) return static_cast<std::int64_t>(*unk);
    return core::err("the token " + token + " is not in the vocabulary");
  }

  std::vector<std::string> token_strings(const std::vector<std::int64_t>& ids) const {
    std::vector<std::string> out;
    out.reserve(ids.size());
    for (const std::int64_t id : ids) {
      const auto token = id >= 0 && id <= std::numeric_limits<std::uint32_t>::max()
                             ? vocabulary_->id_to_token(static_cast<std::uint32_t>(id))
                             : std::nullopt;
      out.emplace_back(token ? *token : "<unk>");
    }
    return out;
  }

  const OrtFunctions& ort_;
  ort_c::Env* env_ = nullptr;
  ort_c::MemoryInfo* memory_ = nullptr;
  std::unique_ptr<Session> encoder_;
  std::unique_ptr<Session> decoder_;       // the merged decoder, or the first step's
  std::unique_ptr<Session> decoder_past_;  // the later steps' when not merged
  bool merged_ = false;
  std::size_t encoder_output_ = 0;
  ModelShape shape_;
  std::shared_ptr<const NllbTokenizer> vocabulary_;
};

}  // namespace

std::size_t output_length_cap(std::size_t source_tokens, std::size_t max_decoding_length) {
  return std::min(max_decoding_length, 2 * source_tokens + 16);
}

bool weights_separated(const fs::path& model) {
  std::error_code ec;
  return fs::is_regular_file(weights_path(model), ec);
}

core::Status separate_weights(const OrtFunctions& ort, const fs::path& model) {
  const std::string name = model.filename().string();
  const fs::path data = weights_path(model);
  // Both files are written in a folder of their own and then moved beside the
  // model, the weights first and the graph naming them last: a break at any
  // point leaves the model readable as it was.
  const fs::path work = model.parent_path() / (".separating-" + name + "-" + std::to_string(::getpid()));
  std::error_code ec;
  fs::remove_all(work, ec);
  if (!fs::create_directory(work, ec)) return core::err(name + ": no folder to separate its weights in");
  const fs::path graph = work / name;
  std::string failed;
  auto check = [&](ort_c::Status* status) {
    if (auto e = take_ort_error(ort, status); !e.empty() && failed.empty()) failed = e;
  };
  ort_c::Env* env = nullptr;
  check(ort.create_env(3, "parlevo-translation", &env));
  ort_c::SessionOptions* options = nullptr;
  if (failed.empty()) check(ort.create_session_options(&options));
  if (failed.empty()) {
    // The extended level's fusions hold on any processor; the layouts of the
    // full level are left to each load.
    check(ort.set_graph_optimization_level(options, 2));
    check(ort.set_intra_op_threads(options, 1));
    check(ort.set_optimized_model_path(options, graph.c_str()));
    check(ort.add_session_config_entry(options, "session.optimized_model_external_initializers_file_name",
                                       data.filename().c_str()));
    check(ort.add_session_config_entry(options, "session.optimized_model_external_initializers_min_size_in_bytes",
                                       "1024"));
    ort_c::Session* session = nullptr;
    if (failed.empty()) check(ort.create_session(env, model.c_str(), options, &session));
    if (session) ort.release_session(session);
  }
  if (options) ort.release_session_options(options);
  if (env) ort.release_env(env);
  const fs::path written = work / data.filename();
  if (failed.empty() && (!fs::is_regular_file(graph, ec) || !fs::is_regular_file(written, ec)))
    failed = "nothing was written";
  if (failed.empty()) {
    fs::rename(written, data, ec);
    if (!ec) fs::rename(graph, model, ec);
    if (ec) {
      fs::remove(data, ec);
      failed = "the files could not be moved";
    }
  }
  fs::remove_all(work, ec);
  if (!failed.empty()) return core::err(name + ": its weights could not be separated: " + failed);
  return core::ok_status();
}

core::Result<std::unique_ptr<Seq2SeqTranslator>> make_onnx_translator(const OrtFunctions& ort,
                                                                      const fs::path& model_dir,
                                                                      const TranslatorConfig& config,
                                                                      std::uintmax_t separate_from) {
  auto translator = std::make_unique<OnnxTranslator>(ort);
  PARLEVO_TRY(translator->open(model_dir, config, separate_from));
  return std::unique_ptr<Seq2SeqTranslator>(std::move(translator));
}

core::Result<std::unique_ptr<Seq2SeqTranslator>> make_onnx_translator(const fs::path& model_dir,
                                                                      const TranslatorConfig& config) {
  auto ort = PARLEVO_TRY(onnx_runtime());
  return make_onnx_translator(*ort, model_dir, config);
}

}  // namespace parlevo::ai
