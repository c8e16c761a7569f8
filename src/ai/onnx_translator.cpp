/*
 * Translates batches of tokenized sentences with an encoder and a decoder held as ONNX files,
 * running them through ONNX Runtime and choosing the output by beam search. Opening reads
 * config.json, finds the model files, moves large weights into files of their own, opens the
 * sessions and works out how each decoder is fed. A batch is encoded once; then each decoder step
 * feeds one token per row, its logits extend the beams, and the attention cache is reordered to
 * follow the beams that survive. Beams, next tokens, cache and repeated encoder output share one
 * row numbering, sentence by sentence. Translation relies on the layout check made while opening,
 * so opening must succeed first.
 */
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

// Marks a banned token in a row of scores and a beam that holds no live hypothesis. The code tests
// for it with ==, so arithmetic on scores must leave it exactly as it is.
constexpr float kNegInf = -std::numeric_limits<float>::infinity();
// config.json is small; anything larger is not the model's description.
constexpr std::uintmax_t kMaxConfigBytes = 1 << 20;

// Each pointer carries the address of the function table that releases its value, so the table has
// to outlive the values.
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
  // d_model divided by the heads, for example 1024 / 16 = 64.
  std::int64_t head_dim = 0;
  // Fed to the decoder in the first step, but not added to a hypothesis's tokens.
  std::int64_t start_id = 0;
  // Ends a hypothesis when the options name no end token.
  std::int64_t eos_id = 0;
  std::int64_t pad_id = 0;
};

// The names must match the model's inputs letter for letter: layer 3, "decoder" and "key" give
// past_key_values.3.decoder.key. The part "decoder" is the decoder's own cache, "encoder" the one
// computed from the encoder's output.
std::string past_name(std::int64_t layer, std::string_view part, std::string_view kind) {
  return "past_key_values." + std::to_string(layer) + "." + std::string(part) + "." + std::string(kind);
}
// The output twin of past_name: what leaves one step as present.3.decoder.key enters the next as
// past_key_values.3.decoder.key.
std::string present_name(std::int64_t layer, std::string_view part, std::string_view kind) {
  return "present." + std::to_string(layer) + "." + std::string(part) + "." + std::string(kind);
}

// Both bounds are included. A missing key, a fraction or a string is an error; no default is put
// in its place.
core::Result<std::int64_t> config_int(const json& config, const char* key, std::int64_t low, std::int64_t high) {
  const auto it = config.find(key);
  if (it == config.end() || !it->is_number_integer())
    return core::err(std::string("config.json has no integer ") + key);
  // An unsigned number too large for int64 turns negative here, and as the callers' lower bounds
  // are 0 or 1, the range check refuses it.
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
  // With exceptions off, malformed or empty text gives a discarded value, which is not an object
  // and so fails the next check.
  const json config = json::parse(text.str(), nullptr, false);
  if (!config.is_object()) return core::err("config.json is not a JSON object");
  ModelShape s;
  auto layers = PARLEVO_TRY(config_int(config, "decoder_layers", 1, 256));
  auto heads = PARLEVO_TRY(config_int(config, "decoder_attention_heads", 1, 1024));
  auto width = PARLEVO_TRY(config_int(config, "d_model", 1, 1 << 16));
  // This also refuses a d_model smaller than the number of heads, as the remainder is then d_model
  // itself; head_dim is therefore at least 1.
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

// The suffix is added to the whole name and replaces no extension: model.onnx has its weights in
// model.onnx.data. Writing the weights and looking for them both depend on this rule.
fs::path weights_path(const fs::path& model) { return model.string() + ".data"; }

// The first of `names` present in `dir` as a regular file.
std::optional<fs::path> first_file(const fs::path& dir, std::span<const std::string_view> names) {
  // The order of the names is the order of preference. A path that cannot be examined counts as
  // absent.
  for (const std::string_view name : names) {
    std::error_code ec;
    const fs::path file = dir / std::string(name);
    if (fs::is_regular_file(file, ec)) return file;
  }
  return std::nullopt;
}

// A tensor the library hands back, read (and rescored) in place.
struct TensorView {
  // Points into the library's value, so it is valid only while that value is alive.
  float* data = nullptr;
  std::vector<std::int64_t> shape;
};

// One opened model file with the names of its inputs and outputs. Names serve to find positions at
// load; run then works by position alone, so feeds and outputs follow the order of inputs_ and
// outputs_. It owns the library's session, hence no copies.
class Session {
 public:
  // Errors from the options are collected instead of returned at once, so that the options object
  // is released in one place whatever failed.
  static core::Result<std::unique_ptr<Session>> open(const OrtFunctions& ort, ort_c::Env* env, const fs::path& file,
                                                     const TranslatorConfig& config) {
    const std::string name = file.filename().string();
    ort_c::SessionOptions* options = nullptr;
    if (auto e = take_ort_error(ort, ort.create_session_options(&options)); !e.empty()) return core::err(e);
    // With 0 the library would choose a thread count of its own, so 0 is raised to 1.
    const auto threads = static_cast<int>(std::max<std::size_t>(config.num_threads_per_replica, 1));
    std::string failed;
    // Keeps the first error only, as later ones may merely follow from it.
    auto check = [&](ort_c::Status* s) {
      if (auto e = take_ort_error(ort, s); !e.empty() && failed.empty()) failed = e;
    };
    check(ort.set_intra_op_threads(options, threads));
    // Operations run one after another, so more threads between operations would have nothing to
    // do; the parallel work is inside an operation.
    check(ort.set_inter_op_threads(options, 1));
    check(ort.set_execution_mode(options, 0));             // sequential
    check(ort.set_graph_optimization_level(options, 99));  // all
    // A decoder step is some 600 small operations, most of them split across
    // the threads: workers that sleep between two of them spend more time
    // waking than working, while workers that spin without end take the cores a
    // busy machine needs. So they spin for at most 50 µs, long enough to catch
    // the next operation of a step, then sleep, and they stop spinning when a
    // step ends, leaving the cores to the rest of the program between steps.
    check(ort.add_session_config_entry(options, "session.intra_op.allow_spinning", "1"));
    check(ort.add_session_config_entry(options, "session.intra_op.spin_duration_us", "50"));
    check(ort.add_session_config_entry(options, "session.force_spinning_stop", "1"));
    ort_c::Session* session = nullptr;
    if (failed.empty()) check(ort.create_session(env, file.c_str(), options, &session));
    // The session no longer needs the options once it is created, so they are released before
    // either return below.
    ort.release_session_options(options);
    if (!failed.empty()) return core::err(name + " could not be opened: " + failed);
    // Owned from here on, so a failure to read the names releases the session too.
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
  // The positions found here index the vector that run answers.
  std::optional<std::size_t> output_index(std::string_view n) const {
    const auto it = std::find(outputs_.begin(), outputs_.end(), n);
    if (it == outputs_.end()) return std::nullopt;
    return static_cast<std::size_t>(it - outputs_.begin());
  }
  std::size_t output_count() const { return outputs_.size(); }

  // Runs with one value for each of the session's inputs, in their order;
  // answers every output in the session's order.
  core::Result<std::vector<ValuePtr>> run(const std::vector<ort_c::Value*>& feeds) const {
    // Null entries ask the library to allocate the outputs itself.
    std::vector<ort_c::Value*> raw(outputs_.size(), nullptr);
    std::vector<const ort_c::Value*> in(feeds.begin(), feeds.end());
    auto e = take_ort_error(ort_, ort_.run(session_, nullptr, in_names_.data(), in.data(), in.size(), out_names_.data(),
                                           out_names_.size(), raw.data()));
    std::vector<ValuePtr> values;
    // Wrapped before the error is looked at, so that outputs left by a failed run are released as
    // well.
    for (ort_c::Value* v : raw) values.emplace_back(v, ValueDeleter{&ort_});
    if (!e.empty()) return core::err(name_ + " failed: " + e);
    return values;
  }

  // Answers the address and shape of a float tensor without copying its numbers. The value stays
  // the owner, so the caller must hold it for as long as the view is used.
  core::Result<TensorView> view(ort_c::Value* value, std::string_view what) const {
    ort_c::TensorTypeAndShapeInfo* info = nullptr;
    if (auto e = take_ort_error(ort_, ort_.tensor_type_and_shape(value, &info)); !e.empty()) return core::err(e);
    int type = 0;
    std::size_t rank = 0;
    std::string e = take_ort_error(ort_, ort_.tensor_element_type(info, &type));
    // Each further query runs only if the ones before it succeeded, and the info is released once,
    // before any of their errors is returned.
    if (e.empty()) e = take_ort_error(ort_, ort_.dimensions_count(info, &rank));
    TensorView out;
    out.shape.resize(rank);
    if (e.empty()) e = take_ort_error(ort_, ort_.dimensions(info, out.shape.data(), rank));
    ort_.release_tensor_info(info);
    if (!e.empty()) return core::err(e);
    // Checked before the cast below: half-precision numbers read as floats would be wrong and
    // would run past the end of the buffer.
    if (type != ort_c::kFloat) return core::err(name_ + ": output " + std::string(what) + " is not float");
    void* data = nullptr;
    if (auto d = take_ort_error(ort_, ort_.tensor_mutable_data(value, &data)); !d.empty()) return core::err(d);
    out.data = static_cast<float*>(data);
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
        // The library allocated this text, so it is copied and then given back to the same
        // allocator.
        out.emplace_back(text ? text : "");
        if (text) (void)take_ort_error(ort_, ort_.allocator_free(allocator, text));
      }
      return core::ok_status();
    };
    PARLEVO_TRY(read(&OrtFunctions::session_input_count, &OrtFunctions::session_input_name, inputs_));
    PARLEVO_TRY(read(&OrtFunctions::session_output_count, &OrtFunctions::session_output_name, outputs_));
    // Done only once both lists are complete: a growing vector moves its strings, which could
    // leave pointers taken earlier dangling.
    for (const auto& n : inputs_) in_names_.push_back(n.c_str());
    for (const auto& n : outputs_) out_names_.push_back(n.c_str());
    return core::ok_status();
  }

  const OrtFunctions& ort_;
  ort_c::Session* session_;
  std::string name_;
  std::vector<std::string> inputs_;
  std::vector<std::string> outputs_;
  // The names as the library takes them, pointing into the two above.
  std::vector<const char*> in_names_;
  std::vector<const char*> out_names_;
};

// One hypothesis of a sentence while it is decoded.
struct Beam {
  std::vector<std::int64_t> tokens;  // the forced prefix, then what was chosen
  float score = 0.0f;                // sum of the log-probabilities
};

// A hypothesis that ended, its score normalized by length so that short and long ones can be
// compared.
struct Finished {
  std::vector<std::int64_t> tokens;
  float normalized = 0.0f;
};

// What a sentence keeps from step to step besides its beams. Once done is set, its rows are still
// fed until the whole batch is done, but no step changes it any more.
struct SentenceState {
  std::vector<std::int64_t> prefix;
  std::size_t cap = 0;  // most tokens in a hypothesis, prefix included
  std::vector<Finished> finished;
  bool done = false;
};

// The `m` best entries of `values` (index, value), best first.
std::vector<std::pair<std::int64_t, float>> top_entries(std::span<const float> values, std::size_t m) {
  std::vector<std::pair<std::int64_t, float>> best;
  best.reserve(m + 1);
  // With this order the heap's front is the smallest value kept, and the final sort puts the
  // largest first.
  auto worse = [](const auto& a, const auto& b) { return a.second > b.second; };
  for (std::size_t i = 0; i < values.size(); ++i) {
    const float v = values[i];
    // Banned tokens are left out, so fewer than m entries may come back.
    if (v == kNegInf) continue;
    // With m = 2 and the values 1, 3, 2, first 1 and 3 are kept; then 2 beats the front, 1, which
    // is popped, and the answer is 3, 2. An equal value does not displace one already kept.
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
void next_token_scores(std::span<float> row, const std::vector<std::int64_t>& tokens, std::size_t length,
                       const std::unordered_set<std::int64_t>& ends, const TranslationOptions& o) {
  const auto vocab = static_cast<std::int64_t>(row.size());
  // A penalty of 1 changes nothing, and 0 or less is ignored, which also rules out a division by
  // zero.
  if (o.repetition_penalty != 1.0f && o.repetition_penalty > 0.0f) {
    // A set, so that a token chosen three times is penalized once.
    std::unordered_set<std::int64_t> seen(tokens.begin(), tokens.end());
    for (const std::int64_t t : seen) {
      if (t < 0 || t >= vocab) continue;
      float& v = row[static_cast<std::size_t>(t)];
      // Dividing a negative logit would raise it, hence the two cases. With a penalty of 1.5, a
      // logit of 3 becomes 2 and one of -2 becomes -3, so both get less likely.
      v = v < 0 ? v * o.repetition_penalty : v / o.repetition_penalty;
    }
  }
  const std::size_t n = o.no_repeat_ngram_size;
  // The size test keeps tokens.end() - tail inside the vector: n = 4 needs at least 3 tokens.
  if (n > 0 && tokens.size() + 1 >= n) {
    const std::size_t tail = n - 1;  // the tokens a new one would complete into an n-gram
    // Finds the earlier places where the last n - 1 tokens occur and bans what followed them. With
    // n = 3 and the tokens 5 7 9 5 7, the tail 5 7 matches at i = 0, so 9 is banned. With n = 1
    // the tail is empty and matches everywhere, which bans each token already present.
    for (std::size_t i = 0; i + tail < tokens.size(); ++i) {
      if (std::equal(tokens.begin() + static_cast<std::ptrdiff_t>(i),
                     tokens.begin() + static_cast<std::ptrdiff_t>(i + tail),
                     tokens.end() - static_cast<std::ptrdiff_t>(tail))) {
        const std::int64_t banned = tokens[i + tail];
        if (banned >= 0 && banned < vocab) row[static_cast<std::size_t>(banned)] = kNegInf;
      }
    }
  }
  // The length leaves out the token being chosen: with a minimum of 3, the end tokens are banned
  // at lengths 0, 1 and 2.
  if (length < o.min_decoding_length) {
    for (const std::int64_t e : ends) {
      if (e >= 0 && e < vocab) row[static_cast<std::size_t>(e)] = kNegInf;
    }
  }
  float max = kNegInf;
  for (const float v : row) max = std::max(max, v);
  // With everything banned, the sum below would need -inf minus -inf, which is not a number. The
  // row stays as it is and top_entries finds nothing in it.
  if (max == kNegInf) return;
  double sum = 0.0;
  // A softmax in logarithms. Subtracting the maximum keeps each exponent at 0 or below, so exp
  // cannot overflow: two logits of 1000 give a sum of 2 and log-probabilities of about -0.69 each.
  for (const float v : row) sum += std::exp(static_cast<double>(v - max));
  const auto log_sum = static_cast<float>(std::log(sum)) + max;
  for (float& v : row) v = v == kNegInf ? kNegInf : v - log_sum;
}

// Divides by the length raised to the penalty: a score of -6 over 4 tokens becomes -1.5 with a
// penalty of 1 and -3 with 0.5. A penalty of 0 keeps the plain sum.
float normalized_score(float score, std::size_t length, float length_penalty) {
  if (length_penalty == 0.0f || length == 0) return score;
  return score / std::pow(static_cast<float>(length), length_penalty);
}

// The logits of one decoder step, [rows, positions, vocabulary], in the
// library's own buffer: the last position's row of each hypothesis is
// rescored in place, never copied.
struct StepLogits {
  // Owns the buffer that data points into, so the two must be kept together.
  ValuePtr value;
  float* data = nullptr;
  std::size_t positions = 0;
  std::size_t vocab = 0;

  // Goes to the last of the row's positions: with r = 1, 3 positions and a vocabulary of 100, it
  // starts at (3 + 2) × 100 = 500. There must be at least one position, which take_logits checks.
  std::span<float> row(std::size_t r) const { return {data + (r * positions + positions - 1) * vocab, vocab}; }
};

// What a step does the same for every sentence of the batch.
struct SearchRules {
  const TranslationOptions& options;
  const std::unordered_set<std::int64_t>& ends;
  std::int64_t pad_id = 0;
};

// One sentence's rows in a step: its hypotheses before the step and after it,
// the row of the batch each new one continues, and each row's next token.
struct SentenceRows {
  std::size_t base = 0;  // the sentence's first row in the batch
  // Old and new beams are separate arrays because two new beams may continue the same old one,
  // whose tokens must still be intact for the second.
  std::span<const Beam> beam;
  std::span<Beam> chosen;
  // Row numbers within the whole batch, not within the sentence, because the cache covers the
  // batch.
  std::span<std::size_t> parent;
  std::span<std::int64_t> next;
};

// Here from counts within the sentence; fill_beams adds the sentence's base to get a row of the
// batch.
struct Candidate {
  float score;
  std::size_t from;
  std::int64_t token;
};

// The forced prefix: every live beam takes its next token, which is certain
// and so adds nothing to the score.
core::Status force_prefix(const SentenceState& s, std::size_t position, std::size_t vocab, SentenceRows& rows) {
  const std::int64_t token = s.prefix[position];
  // An id the model has no logits for is refused before it is fed back as input.
  if (token < 0 || static_cast<std::size_t>(token) >= vocab) return core::err("prefix token outside the model");
  // Rows that are not live take the token too, which keeps the sentence's token lists equally long
  // through the prefix. The parents are left alone, so each row continues itself.
  for (std::size_t k = 0; k < rows.chosen.size(); ++k) {
    rows.chosen[k].tokens.push_back(token);
    rows.next[k] = token;
  }
  return core::ok_status();
}

// Every live beam's best continuations, best first.
std::vector<Candidate> candidates(const StepLogits& logits, const SentenceRows& rows, std::size_t position,
                                  const SearchRules& rules) {
  const std::size_t beams = rows.beam.size();
  std::vector<Candidate> out;
  for (std::size_t k = 0; k < beams; ++k) {
    const Beam& from = rows.beam[k];
    if (from.score == kNegInf) continue;
    const std::span<float> row = logits.row(rows.base + k);
    next_token_scores(row, from.tokens, position, rules.ends, rules.options);
    // Twice the beams, because end tokens take up candidates without filling a beam. With one end
    // token and 4 beams, the 8 best of a single live beam hold at least 7 that go on, enough to
    // fill the sentence, provided the row has that many left.
    for (const auto& [token, lp] : top_entries(row, 2 * beams)) out.push_back({from.score + lp, k, token});
  }
  // Stable, so that equal scores from different beams stay in beam order.
  std::stable_sort(out.begin(), out.end(), [](const Candidate& a, const Candidate& c) { return a.score > c.score; });
  return out;
}

// Fills the sentence's beams from its candidates, best first; one that ends
// among the best `beams` is a finished hypothesis instead. Answers how many
// beams live on.
std::size_t fill_beams(const std::vector<Candidate>& ranked, SentenceState& s, SentenceRows& rows,
                       const SearchRules& rules) {
  const std::size_t beams = rows.beam.size();
  const TranslationOptions& o = rules.options;
  std::size_t filled = 0;
  // With 2 beams and the ranking end, a, end, b: the first end is finished, a fills beam 0, the
  // second end is dropped because its rank of 2 is too low, and b fills beam 1.
  for (std::size_t rank = 0; rank < ranked.size() && filled < beams; ++rank) {
    const Candidate& c = ranked[rank];
    const Beam& from = rows.beam[c.from];
    if (rules.ends.contains(c.token)) {
      if (rank >= beams) continue;
      Finished f{from.tokens, 0.0f};
      if (o.return_end_token) f.tokens.push_back(c.token);
      // The + 1 counts the end token, whose probability is in the score even when the token is not
      // returned. The forced prefix is left out, having added nothing to the score.
      f.normalized = normalized_score(c.score, from.tokens.size() - s.prefix.size() + 1, o.length_penalty);
      s.finished.push_back(std::move(f));
      continue;
    }
    Beam& to = rows.chosen[filled];
    to.tokens = from.tokens;
    to.tokens.push_back(c.token);
    to.score = c.score;
    // Tells Cache::reorder which row's cache this beam takes over.
    rows.parent[filled] = rows.base + c.from;
    rows.next[filled] = c.token;
    ++filled;
  }
  // If the candidates ran out, the remaining rows keep their place, as the batch has a fixed size.
  // They are fed padding, and candidates passes over them in the next step.
  for (std::size_t k = filled; k < beams; ++k) {
    rows.chosen[k].score = kNegInf;
    rows.next[k] = rules.pad_id;
  }
  return filled;
}

// Done once no beam lives, or enough hypotheses ended and no live one can
// still beat them (scores only fall as a hypothesis grows).
bool search_done(const SentenceState& s, const SentenceRows& rows, std::size_t filled, const TranslationOptions& o) {
  const std::size_t beams = rows.beam.size();
  // Must come first: beam 0, read further down, is live only if something was filled.
  if (filled == 0) return true;
  if (s.finished.size() < beams) return false;
  std::vector<float> ended;
  for (const Finished& f : s.finished) ended.push_back(f.normalized);
  // Puts the score ranked at the number of beams at index beams - 1. With 2 beams and the ended
  // scores -0.5, -0.9 and -0.7, the live beam is held against -0.7.
  std::nth_element(ended.begin(), ended.begin() + static_cast<std::ptrdiff_t>(beams - 1), ended.end(),
                   std::greater<>());
  // fill_beams goes down the ranking, so beam 0 has the highest score of those still live.
  const Beam& best = rows.chosen[0];
  const float alive = normalized_score(best.score, best.tokens.size() - s.prefix.size(), o.length_penalty);
  return alive <= ended[beams - 1];
}

// A hypothesis that reaches the cap ends there, as it stands.
void end_at_cap(SentenceState& s, const SentenceRows& rows, const TranslationOptions& o) {
  // Beam 0 can stand for the others because live beams are equally long. The cap cannot be met
  // during the prefix, since it is at least one more than the prefix's length.
  if (s.done || rows.chosen[0].tokens.size() < s.cap) return;
  for (const Beam& c : rows.chosen) {
    if (c.score == kNegInf) continue;
    s.finished.push_back({c.tokens, normalized_score(c.score, c.tokens.size() - s.prefix.size(), o.length_penalty)});
  }
  // This bounds the decoding loop: an unfinished sentence gains one token a step and so reaches
  // its cap if nothing ends it sooner.
  s.done = true;
}

// Moves one sentence on by the step whose logits are `logits`.
core::Status advance(SentenceState& s, const StepLogits& logits, SentenceRows rows, const SearchRules& rules) {
  if (s.done) {
    std::fill(rows.next.begin(), rows.next.end(), rules.pad_id);
    return core::ok_status();
  }
  // Beam 0 is live until the sentence is done, so its length is the number of steps the sentence
  // has taken.
  const std::size_t position = rows.beam[0].tokens.size();
  if (position < s.prefix.size()) {
    PARLEVO_TRY(force_prefix(s, position, logits.vocab, rows));
  } else {
    // candidates rescores the logits in place, so it may run only once on a step's logits; a
    // second call would apply the repetition penalty twice.
    const std::size_t filled = fill_beams(candidates(logits, rows, position, rules), s, rows, rules);
    s.done = search_done(s, rows, filled, rules.options);
  }
  end_at_cap(s, rows, rules.options);
  return core::ok_status();
}

// Owns the environment and the sessions. Its members are set by open and only read afterwards; the
// beams, the cache and the encoder's output of a translation are locals of translate_batch.
class OnnxTranslator : public Seq2SeqTranslator {
 public:
  explicit OnnxTranslator(const OrtFunctions& ort) : ort_(ort) {}
  OnnxTranslator(const OnnxTranslator&) = delete;
  OnnxTranslator& operator=(const OnnxTranslator&) = delete;
  ~OnnxTranslator() override {
    // The sessions must go before the environment they were created in. Left to themselves, the
    // members would be destroyed after this body, when the environment is already released.
    encoder_.reset();
    decoder_.reset();
    decoder_past_.reset();
    if (memory_) ort_.release_memory_info(memory_);
    if (env_) ort_.release_env(env_);
  }

  // After an error the object stays partly set up; the destructor tests for what is missing.
  core::Status open(const fs::path& dir, const TranslatorConfig& config, std::uintmax_t separate_from) {
    vocabulary_ = config.vocabulary;
    if (!vocabulary_) return core::err("no vocabulary was given to the ONNX translator");
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) return core::err("the model folder " + dir.string() + " does not exist");
    // Needed ahead of check_layout, which builds the names of the cache inputs and outputs from
    // the number of layers.
    auto shape = PARLEVO_TRY(read_model_shape(dir));
    shape_ = shape;
    const auto encoder_file = first_file(dir, kOnnxEncoderFiles);
    if (!encoder_file) return core::err("the model folder has no " + std::string(kOnnxEncoderFiles[0]));
    // One merged file that serves each step is preferred. The pair is looked for only without it,
    // and then both of its files are required.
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
      // On an error file_size answers the largest possible number, which passes the comparison, so
      // ec is tested after it. This comes before the sessions are opened because separation
      // replaces the model under the same path.
      if (file && fs::file_size(*file, ec) >= separate_from && !ec && !weights_separated(*file))
        (void)separate_weights(ort_, *file);
    }

    // Stored in the member at once, so that the destructor releases it if something later fails.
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

  // Encodes the batch once, then repeats a decoder step, the advance of each sentence and the
  // reordering of the cache until all sentences are done. The results follow the order of the
  // source.
  core::Result<std::vector<TranslationResult>> translate_batch(const TokenBatch& source, const TokenBatch& prefix,
                                                               const TranslationOptions& o) const override {
    if (source.empty()) return std::vector<TranslationResult>{};
    const std::size_t batch = source.size();
    const std::size_t beams = std::max<std::size_t>(o.beam_size, 1);
    // Two sentences with 4 beams make 8 rows: 0 to 3 belong to the first sentence, 4 to 7 to the
    // second.
    const std::size_t rows = batch * beams;
    const auto ids = PARLEVO_TRY(source_ids(source, o));
    auto sentences = PARLEVO_TRY(sentence_states(ids, prefix, o));
    const auto ends = PARLEVO_TRY(end_ids(o));
    auto encoded = PARLEVO_TRY(encode(ids, beams));
    const SearchRules rules{o, ends, shape_.pad_id};

    std::vector<Beam> beam(rows);
    // Only the first beam of each sentence starts live. If all did, they would hold the same empty
    // hypothesis, and the beams would fill with copies of one continuation.
    for (std::size_t r = 0; r < rows; ++r) beam[r].score = r % beams == 0 ? 0.0f : kNegInf;
    std::vector<std::int64_t> next(rows, shape_.start_id);
    Cache cache;
    cache.rows = static_cast<std::int64_t>(rows);
    // The slots hold null pointers at first, which feed takes for an empty cache.
    cache.self.resize(static_cast<std::size_t>(shape_.layers * 2));
    cache.cross.resize(static_cast<std::size_t>(shape_.layers * 2));

    for (bool first = true;; first = false) {
      const auto logits = PARLEVO_TRY(step(next, encoded, cache, first));
      std::vector<std::size_t> parent(rows);
      // Each row starts as its own parent, so rows that advance leaves alone keep their cache.
      std::iota(parent.begin(), parent.end(), 0);
      // A copy, so that advance can read the old beams while it writes the new ones, and a
      // finished sentence carries over unchanged.
      std::vector<Beam> chosen = beam;
      for (std::size_t b = 0; b < batch; ++b) {
        const std::size_t base = b * beams;
        const SentenceRows sentence{
            base, std::span<const Beam>(beam).subspan(base, beams), std::span<Beam>(chosen).subspan(base, beams),
            std::span<std::size_t>(parent).subspan(base, beams), std::span<std::int64_t>(next).subspan(base, beams)};
        PARLEVO_TRY(advance(sentences[b], logits, sentence, rules));
      }
      beam = std::move(chosen);
      if (std::all_of(sentences.begin(), sentences.end(), [](const SentenceState& s) { return s.done; })) break;
      // The tokens in next belong to the new beams, so the cache must follow them before the next
      // step. After the last step this would be wasted, hence the break above it.
      PARLEVO_TRY(cache.reorder(ort_, parent, shape_.heads * shape_.head_dim));
    }
    return best_hypotheses(sentences, o);
  }

 private:
  // The decoder's attention cache: per layer a key and a value, [rows, heads, length, head_dim].
  struct Cache {
    std::int64_t rows = 0;
    // The number of tokens already in the decoder's own cache; step raises it by one after taking
    // over the new values.
    std::int64_t self_length = 0;
    // The decoder's own outputs, fed back into the next step as they are:
    // empty before the first step.
    std::vector<ValuePtr> self;
    // Filled in the first step and fed unchanged to the later ones.
    std::vector<ValuePtr> cross;

    // Row r continues from row parent[r], moved in place; beams only ever
    // continue within their sentence, whose encoder cache all its rows share.
    core::Status reorder(const OrtFunctions& ort, const std::vector<std::size_t>& parent, std::int64_t row_floats) {
      bool identity = true;
      for (std::size_t r = 0; r < parent.size(); ++r) identity = identity && parent[r] == r;
      // With one beam a row can only continue itself, so the copying below is never needed there.
      if (identity) return core::ok_status();
      // Rows are the first dimension, so the floats of one row lie together: 16 heads of 64 floats
      // at length 5 make a block of 5120.
      const auto block = static_cast<std::size_t>(row_floats * self_length);
      // Rows are gathered here before being written back: with the parents 1, 0, copying directly
      // would overwrite row 0 before row 1 has read it.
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

  // The encoder's output as the decoder reads it: every beam of a sentence
  // reads its sentence's rows.
  struct Encoded {
    std::vector<float> hidden;       // [rows, length, width]
    std::vector<std::int64_t> mask;  // [rows, length]: 1 on the source's tokens
    std::int64_t length = 0;
    std::int64_t width = 0;
  };

  // What a decoder's input is fed with.
  enum class Feed { kIds, kEncoderMask, kSelfMask, kHidden, kUseCache, kPastSelf, kPastCross };

  // How a decoder session is fed and read, worked out once at load.
  struct DecoderPlan {
    std::vector<std::pair<Feed, std::size_t>> feeds;  // per input in order, with its cache slot
    std::size_t logits = 0;
    std::vector<std::size_t> present_self;   // the output of each cache slot
    std::vector<std::size_t> present_cross;  // empty where the session gives none
  };

  // The values one step is fed, and what they point into.
  struct StepFeeds {
    // Tensors point at this mask and at use_cache, so both must stay in place until the run ends;
    // step therefore owns the struct and feed fills it by reference.
    std::vector<std::int64_t> self_mask;
    std::uint8_t use_cache = 0;
    // Owns the tensors made for this step only. Values from the cache are just borrowed in the
    // list below and stay owned by the cache.
    std::vector<ValuePtr> held;
    std::vector<ort_c::Value*> values;
  };

  // Source ids, each cut to the longest input allowed.
  core::Result<std::vector<std::vector<std::int64_t>>> source_ids(const TokenBatch& source,
                                                                  const TranslationOptions& o) const {
    std::vector<std::vector<std::int64_t>> ids(source.size());
    for (std::size_t b = 0; b < source.size(); ++b) {
      for (const std::string& token : source[b]) {
        // A limit of 0 means no limit. Tokens beyond it are dropped from the end without an error.
        if (o.max_input_length > 0 && ids[b].size() >= o.max_input_length) break;
        auto id = PARLEVO_TRY(token_id(token));
        ids[b].push_back(id);
      }
    }
    return ids;
  }

  core::Result<std::vector<SentenceState>> sentence_states(const std::vector<std::vector<std::int64_t>>& ids,
                                                           const TokenBatch& prefix,
                                                           const TranslationOptions& o) const {
    std::vector<SentenceState> sentences(ids.size());
    for (std::size_t b = 0; b < ids.size(); ++b) {
      // The prefix batch may be shorter than the source, or empty; the sentences it does not reach
      // get no forced tokens.
      if (b < prefix.size()) {
        for (const std::string& token : prefix[b]) {
          auto id = PARLEVO_TRY(token_id(token));
          sentences[b].prefix.push_back(id);
        }
      }
      // At least one token more than the prefix, so that a long prefix or a small limit still
      // leaves a step in which the model chooses.
      sentences[b].cap =
          std::max(output_length_cap(ids[b].size(), o.max_decoding_length), sentences[b].prefix.size() + 1);
    }
    return sentences;
  }

  core::Result<std::unordered_set<std::int64_t>> end_ids(const TranslationOptions& o) const {
    std::unordered_set<std::int64_t> ends;
    for (const std::string& token : o.end_token) {
      auto id = PARLEVO_TRY(token_id(token));
      ends.insert(id);
    }
    // The options' end tokens replace the model's own; they are not added to it.
    if (ends.empty()) ends.insert(shape_.eos_id);
    return ends;
  }

  // The encoder, once for the batch.
  core::Result<Encoded> encode(const std::vector<std::vector<std::int64_t>>& ids, std::size_t beams) const {
    const std::size_t batch = ids.size();
    // Starts at 1, so that a batch of empty sentences still gives the tensors a length.
    std::size_t longest = 1;
    for (const auto& s : ids) longest = std::max(longest, s.size());
    const auto S = static_cast<std::int64_t>(longest);
    // Both arrays are padded on the right up to the longest sentence. The tensors use this memory
    // directly, so the arrays must live until the run is over.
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
      // check_layout refuses an encoder with other inputs, so whatever is not input_ids is the
      // attention mask.
      auto& fed = name == "input_ids" ? input : mask;
      held.push_back(tensor(fed.data(), fed.size() * sizeof(std::int64_t), enc_shape, ort_c::kInt64));
      if (!held.back()) return core::err("could not make the encoder's input");
      feeds.push_back(held.back().get());
    }
    auto encoded = PARLEVO_TRY(encoder_->run(feeds));
    auto hidden = PARLEVO_TRY(encoder_->view(encoded[encoder_output_].get(), "hidden states"));
    // The copies below count on these sizes; with another shape they could read outside the
    // buffer.
    if (hidden.shape.size() != 3 || hidden.shape[0] != static_cast<std::int64_t>(batch) || hidden.shape[1] != S) {
      return core::err(encoder_->file_name() + ": hidden states of an unexpected shape");
    }
    Encoded out;
    out.length = S;
    out.width = hidden.shape[2];
    const auto per_sentence = static_cast<std::size_t>(S * out.width);
    const std::size_t rows = batch * beams;
    out.hidden.resize(rows * per_sentence);
    out.mask.resize(rows * longest);
    for (std::size_t r = 0; r < rows; ++r) {
      // The rows of a sentence repeat its output: with 4 beams, row 6 reads sentence 1.
      const std::size_t b = r / beams;
      std::copy_n(hidden.data + b * per_sentence, per_sentence,
                  out.hidden.begin() + static_cast<std::ptrdiff_t>(r * per_sentence));
      std::copy_n(mask.begin() + static_cast<std::ptrdiff_t>(b * longest), longest,
                  out.mask.begin() + static_cast<std::ptrdiff_t>(r * longest));
    }
    return out;
  }

  // Wraps memory that the caller owns without copying it, so the memory must stay alive and in
  // place while the tensor is in use. Failure is answered with a null pointer, which the callers
  // have to check.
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

  // One decoder step over `next` (one token a row): answers its logits and
  // moves the cache on.
  core::Result<StepLogits> step(std::vector<std::int64_t>& next, Encoded& encoded, Cache& cache, bool first) const {
    // A merged decoder runs each step and learns from use_cache_branch whether it gets a cache. Of
    // a pair, one file runs the first step and the other the rest.
    const bool later = !first && !merged_;
    const Session& session = later ? *decoder_past_ : *decoder_;
    const DecoderPlan& plan = later ? past_plan_ : decoder_plan_;
    StepFeeds in;
    PARLEVO_TRY(feed(session, plan, next, encoded, cache, first, in));
    auto outputs = PARLEVO_TRY(session.run(in.values));
    auto logits = PARLEVO_TRY(take_logits(session, plan, outputs, cache.rows));
    // Comes before the length is raised, because it expects a cache one longer than self_length.
    // It also releases the previous cache, which the run above was still reading.
    PARLEVO_TRY(take_cache(session, plan, outputs, cache, first));
    cache.self_length += 1;
    return logits;
  }

  core::Status feed(const Session& session, const DecoderPlan& plan, std::vector<std::int64_t>& next, Encoded& encoded,
                    const Cache& cache, bool first, StepFeeds& in) const {
    const std::int64_t rows = cache.rows;
    // Covers the cached tokens and the one being fed, hence the + 1.
    in.self_mask.assign(static_cast<std::size_t>(rows * (cache.self_length + 1)), 1);
    in.use_cache = first ? 0 : 1;
    for (std::size_t i = 0; i < plan.feeds.size(); ++i) {
      const auto [kind, slot] = plan.feeds[i];
      if (kind == Feed::kPastSelf || kind == Feed::kPastCross) {
        const ValuePtr& past = kind == Feed::kPastCross ? cache.cross[slot] : cache.self[slot];
        // Once a slot is filled, the previous step's output is fed straight back. A null slot
        // means the first step of a merged decoder, which still asks for its cache inputs and gets
        // tensors of length 0.
        if (past) {
          in.values.push_back(past.get());
          continue;
        }
      }
      ValuePtr v(nullptr, ValueDeleter{&ort_});
      switch (kind) {
        case Feed::kIds:
          v = tensor(next.data(), next.size() * sizeof(std::int64_t), {rows, 1}, ort_c::kInt64);
          break;
        case Feed::kEncoderMask:
          v = tensor(encoded.mask.data(), encoded.mask.size() * sizeof(std::int64_t), {rows, encoded.length},
                     ort_c::kInt64);
          break;
        case Feed::kSelfMask:
          v = tensor(in.self_mask.data(), in.self_mask.size() * sizeof(std::int64_t), {rows, cache.self_length + 1},
                     ort_c::kInt64);
          break;
        case Feed::kHidden:
          v = tensor(encoded.hidden.data(), encoded.hidden.size() * sizeof(float),
                     {rows, encoded.length, encoded.width}, ort_c::kFloat);
          break;
        case Feed::kUseCache:
          v = tensor(&in.use_cache, 1, {1}, ort_c::kBool);
          break;
        case Feed::kPastSelf:
        case Feed::kPastCross:  // none yet: an empty cache
          v = tensor(nullptr, 0, {rows, shape_.heads, 0, shape_.head_dim}, ort_c::kFloat);
          break;
      }
      if (!v) return core::err("could not make the decoder's input " + session.inputs()[i]);
      in.values.push_back(v.get());
      in.held.push_back(std::move(v));
    }
    return core::ok_status();
  }

  core::Result<StepLogits> take_logits(const Session& session, const DecoderPlan& plan, std::vector<ValuePtr>& outputs,
                                       std::int64_t rows) const {
    // Taken out of outputs, so that the logits outlive the step's other outputs.
    StepLogits out{std::move(outputs[plan.logits])};
    const auto logits = PARLEVO_TRY(session.view(out.value.get(), "logits"));
    if (logits.shape.size() != 3 || logits.shape[0] != rows || logits.shape[1] < 1 || logits.shape[2] < 1) {
      return core::err(session.file_name() + ": logits of an unexpected shape");
    }
    out.data = logits.data;
    out.positions = static_cast<std::size_t>(logits.shape[1]);
    out.vocab = static_cast<std::size_t>(logits.shape[2]);
    return out;
  }

  // Keeps the step's cache for the next: the decoder's own always, the
  // encoder's from the first step, which alone computes it.
  core::Status take_cache(const Session& session, const DecoderPlan& plan, std::vector<ValuePtr>& outputs, Cache& cache,
                          bool first) const {
    // The length includes the token just fed: after the third step it is 3. Cache::reorder
    // computes its blocks from these numbers, so any other shape is refused.
    const std::vector<std::int64_t> self_shape{cache.rows, shape_.heads, cache.self_length + 1, shape_.head_dim};
    for (std::size_t slot = 0; slot < plan.present_self.size(); ++slot) {
      const char* k = slot % 2 == 0 ? "key" : "value";
      // present_self is in slot order, so its index is also the cache slot; keys are at even slots
      // and values at odd ones.
      ValuePtr& present = outputs[plan.present_self[slot]];
      const auto self = PARLEVO_TRY(session.view(present.get(), k));
      if (self.shape != self_shape) return core::err(session.file_name() + ": cache of an unexpected shape");
      cache.self[slot] = std::move(present);
      // Later steps stop here: the second file of a pair has no such outputs in its plan, and
      // those of a merged decoder are released unused.
      if (!first) continue;
      ValuePtr& present_cross = outputs[plan.present_cross[slot]];
      const auto cross = PARLEVO_TRY(session.view(present_cross.get(), k));
      if (cross.shape.size() != 4 || cross.shape[0] != cache.rows || cross.shape[1] != shape_.heads ||
          cross.shape[2] < 0 || cross.shape[3] != shape_.head_dim) {
        return core::err(session.file_name() + ": encoder cache of an unexpected shape");
      }
      cache.cross[slot] = std::move(present_cross);
    }
    return core::ok_status();
  }

  // Each sentence's best hypotheses, as many as asked for.
  std::vector<TranslationResult> best_hypotheses(std::vector<SentenceState>& sentences,
                                                 const TranslationOptions& o) const {
    std::vector<TranslationResult> results;
    results.reserve(sentences.size());
    for (SentenceState& s : sentences) {
      // Equal scores keep the order in which the hypotheses ended.
      std::stable_sort(s.finished.begin(), s.finished.end(),
                       [](const Finished& a, const Finished& c) { return a.normalized > c.normalized; });
      TranslationResult r;
      // Asking for 0 gives one, and asking for more than have ended gives those there are, so the
      // list may be shorter than requested.
      const std::size_t count = std::min(std::max<std::size_t>(o.num_hypotheses, 1), s.finished.size());
      for (std::size_t i = 0; i < count; ++i) r.hypotheses.push_back(token_strings(s.finished[i].tokens));
      results.push_back(std::move(r));
    }
    return results;
  }

  // (layer × 2 + key/value, whether of the encoder) for a cache input's name.
  std::optional<std::pair<std::size_t, bool>> past_slot(std::string_view name) const {
    // Compares the name with each one the model can have and does no parsing: the value of layer 3
    // is slot 7. This runs only while loading, so building the names costs little.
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
    // An encoder that names its output otherwise is read from its first output, which exists
    // because one without outputs was refused above.
    encoder_output_ = encoder_->output_index("last_hidden_state").value_or(0);
    // With takes_past, a decoder must accept its own cache for each layer; with gives_cross, it
    // must also output the encoder's cache, as the first step's decoder has to.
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
          // Only the decoder's own cache is required as an input. The encoder's is accepted above
          // and fed if the file asks for it.
          if (takes_past && !s.has_input(past_name(layer, "decoder", k)))
            return core::err(what + "it has no " + past_name(layer, "decoder", k) + " input");
        }
      }
      return core::ok_status();
    };
    if (merged_) {
      PARLEVO_TRY(check_decoder(*decoder_, true, true));
    } else {
      PARLEVO_TRY(check_decoder(*decoder_, false, true));
      // This file never runs the first step, the only one in which take_cache reads the encoder's
      // cache, so those outputs are not asked of it.
      PARLEVO_TRY(check_decoder(*decoder_past_, true, false));
      past_plan_ = plan_for(*decoder_past_, false);
    }
    decoder_plan_ = plan_for(*decoder_, true);
    return core::ok_status();
  }

  // The plan of a decoder check_layout found sound.
  DecoderPlan plan_for(const Session& s, bool gives_cross) const {
    DecoderPlan plan;
    for (const std::string& name : s.inputs()) {
      if (name == "input_ids") {
        plan.feeds.emplace_back(Feed::kIds, 0);
      } else if (name == "encoder_attention_mask") {
        plan.feeds.emplace_back(Feed::kEncoderMask, 0);
      } else if (name == "attention_mask") {
        plan.feeds.emplace_back(Feed::kSelfMask, 0);
      } else if (name == "encoder_hidden_states") {
        plan.feeds.emplace_back(Feed::kHidden, 0);
      } else if (name == "use_cache_branch") {
        plan.feeds.emplace_back(Feed::kUseCache, 0);
      } else {
        // Read without a test, here and for the outputs below, because check_decoder has already
        // found these names.
        const auto slot = past_slot(name);
        plan.feeds.emplace_back(slot->second ? Feed::kPastCross : Feed::kPastSelf, slot->first);
      }
    }
    plan.logits = *s.output_index("logits");
    // The same order as past_slot's numbering, key before value within a layer, so entry n belongs
    // to slot n.
    for (std::int64_t layer = 0; layer < shape_.layers; ++layer) {
      for (const char* k : {"key", "value"}) {
        plan.present_self.push_back(*s.output_index(present_name(layer, "decoder", k)));
        if (gives_cross) plan.present_cross.push_back(*s.output_index(present_name(layer, "encoder", k)));
      }
    }
    return plan;
  }

  core::Result<std::int64_t> token_id(const std::string& token) const {
    // Unknown text becomes <unk>; the error is left for a vocabulary that lacks <unk> as well.
    if (const auto id = vocabulary_->token_to_id(token)) return static_cast<std::int64_t>(*id);
    if (const auto unk = vocabulary_->token_to_id("<unk>")) return static_cast<std::int64_t>(*unk);
    return core::err("the token " + token + " is not in the vocabulary");
  }

  std::vector<std::string> token_strings(const std::vector<std::int64_t>& ids) const {
    std::vector<std::string> out;
    out.reserve(ids.size());
    for (const std::int64_t id : ids) {
      // The range is tested before the narrowing cast, which would otherwise wrap a large id onto
      // another token.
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
  DecoderPlan decoder_plan_;
  DecoderPlan past_plan_;
  std::size_t encoder_output_ = 0;
  ModelShape shape_;
  std::shared_ptr<const NllbTokenizer> vocabulary_;
};

}  // namespace

// Counts the forced prefix too. With a limit of 256, 10 source tokens allow 36 and 200 allow 256,
// not 416. The fixed 16 leaves room for very short sources.
std::size_t output_length_cap(std::size_t source_tokens, std::size_t max_decoding_length) {
  return std::min(max_decoding_length, 2 * source_tokens + 16);
}

// Looks only at whether the weights file exists, not at what is in it, so separate_weights must
// not leave one beside a model it failed to replace.
bool weights_separated(const fs::path& model) {
  std::error_code ec;
  return fs::is_regular_file(weights_path(model), ec);
}

// Has the library load the model once and write it back optimized, with the large weights in a
// second file, then moves both into place. The caller may ignore a failure and load the model as
// it stands.
core::Status separate_weights(const OrtFunctions& ort, const fs::path& model) {
  const std::string name = model.filename().string();
  const fs::path data = weights_path(model);
  // Both files are written in a folder of their own and then moved beside the
  // model, the weights first and the graph naming them last: a break at any
  // point leaves the model readable as it was.
  const fs::path work = model.parent_path() / (".separating-" + name + "-" + std::to_string(::getpid()));
  std::error_code ec;
  // A leftover folder of the same name would make create_directory answer false.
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
    // Creating a session with this path set is what writes the files; the session itself is never
    // run.
    check(ort.set_optimized_model_path(options, graph.c_str()));
    // Only the file name is given, not a path, so the graph finds its weights in its own folder
    // both before and after the move.
    check(ort.add_session_config_entry(options, "session.optimized_model_external_initializers_file_name",
                                       data.filename().c_str()));
    // Weights smaller than 1024 bytes stay inside the graph.
    check(ort.add_session_config_entry(options, "session.optimized_model_external_initializers_min_size_in_bytes",
                                       "1024"));
    ort_c::Session* session = nullptr;
    if (failed.empty()) check(ort.create_session(env, model.c_str(), options, &session));
    if (session) ort.release_session(session);
  }
  if (options) ort.release_session_options(options);
  if (env) ort.release_env(env);
  const fs::path written = work / data.filename();
  // Creating the session may succeed without a weights file being written, such as when no weight
  // is large enough; the model is then left alone.
  if (failed.empty() && (!fs::is_regular_file(graph, ec) || !fs::is_regular_file(written, ec)))
    failed = "nothing was written";
  if (failed.empty()) {
    fs::rename(written, data, ec);
    if (!ec) fs::rename(graph, model, ec);
    if (ec) {
      // If the graph could not be moved, its weights must not stay, or weights_separated would
      // take the old model for a separated one.
      fs::remove(data, ec);
      failed = "the files could not be moved";
    }
  }
  // Done after success and failure alike, to clear away whatever was not moved.
  fs::remove_all(work, ec);
  if (!failed.empty()) return core::err(name + ": its weights could not be separated: " + failed);
  return core::ok_status();
}

core::Result<std::unique_ptr<Seq2SeqTranslator>> make_onnx_translator(const OrtFunctions& ort,
                                                                      const fs::path& model_dir,
                                                                      const TranslatorConfig& config,
                                                                      std::uintmax_t separate_from) {
  // The translator keeps a reference to ort, which must therefore outlive it. If open fails, the
  // object is destroyed here and releases what it had acquired.
  auto translator = std::make_unique<OnnxTranslator>(ort);
  PARLEVO_TRY(translator->open(model_dir, config, separate_from));
  return std::unique_ptr<Seq2SeqTranslator>(std::move(translator));
}

core::Result<std::unique_ptr<Seq2SeqTranslator>> make_onnx_translator(const fs::path& model_dir,
                                                                      const TranslatorConfig& config) {
  auto ort = PARLEVO_TRY(onnx_runtime());
  // The size from which weights are separated is left to the default argument.
  return make_onnx_translator(*ort, model_dir, config);
}

}  // namespace parlevo::ai
