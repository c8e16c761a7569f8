/*
 * Turns audio samples into text segments through the C API of sherpa-onnx, in an offline and a
 * streaming form. The offline recognizer collects samples until a chunk is long enough, then
 * decodes the chunk on a stream of its own. The streaming one keeps a stream open, feeds it and
 * reports partial text until the library signals an endpoint. Both are made by a create function
 * that finds the package files, points a C configuration at local strings and asks the library for
 * a handle. The objects own their handles, and both derive segment times from the number of
 * samples received.
 */
#include "ai/sherpa_engine.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <system_error>
#include <utility>

#include "ai/sherpa_api.h"
#include "core/fs.h"
#include "core/text.h"
#include "core/unicode.h"

namespace parlevo::ai {
namespace {

namespace stdfs = std::filesystem;

// A first reservation in samples, not a limit. At 16000 samples per second it holds two seconds,
// the longer of the two chunk lengths that create chooses.
constexpr std::size_t kBufferCapacity = 32000;
// The C API takes sample counts as 32-bit integers; longer input goes in pieces.
constexpr std::size_t kMaxFeed = static_cast<std::size_t>(std::numeric_limits<int32_t>::max());

}  // namespace

std::string quoted_text(std::string_view text) { return core::text::debug_quoted(core::text::utf8_lossy(text)); }

namespace {

std::string quoted_path(const stdfs::path& path) { return quoted_text(path.native()); }

// A NUL is refused first, because the system would read the path only up to it. Links are followed
// and a plain file passes too; for a plain file the later search for package files then fails.
bool package_dir_exists(const stdfs::path& dir) {
  if (core::fs::has_nul(dir.native())) return false;
  std::error_code ec;
  const auto status = stdfs::status(dir, ec);
  return !ec && stdfs::exists(status);
}

std::string missing_dir_error(const stdfs::path& dir) {
  return "Local AI package directory does not exist: " + core::text::utf8_lossy(dir.native());
}

// What the C API answered with NULL, in our own words.
std::string creation_failure(SherpaModelType type, const stdfs::path& dir) {
  return "sherpa-onnx could not load the " + std::string(model_type_name(type)) + " package in " + quoted_path(dir);
}

// A file the recognizer needs, or the failure text naming it.
core::Result<std::string> required_file(const stdfs::path& dir, std::string_view name, std::string_view what) {
  // Only `name` takes part in the search; `what` is the pattern shown to the user in the message.
  auto found = find_file(dir, name);
  if (!found) return core::err("No " + std::string(what) + " found in " + quoted_path(dir));
  return found->native();
}

// True when the three bytes at `i` encode a code point of the CJK ranges the
// zipformer clean-up joins (all of them lie in the three-byte range of UTF-8).
bool cjk_at(std::string_view s, std::size_t i) {
  // Keeps the three reads below inside the text, since pieces shorter than three bytes are passed
  // in as well.
  if (i + 3 > s.size()) return false;
  const auto b0 = static_cast<unsigned char>(s[i]);
  const auto b1 = static_cast<unsigned char>(s[i + 1]);
  const auto b2 = static_cast<unsigned char>(s[i + 2]);
  // Requires a three-byte lead followed by two continuation bytes. The last three bytes of a
  // four-byte character are all continuation bytes, so they fail at the first test.
  if ((b0 & 0xF0) != 0xE0 || (b1 & 0xC0) != 0x80 || (b2 & 0xC0) != 0x80) return false;
  // Joins 4, 6 and 6 payload bits: the bytes E4 B8 AD give 0x4000 + 0xE00 + 0x2D = 0x4E2D, which
  // lies in the 4E00 to 9FFF range.
  const char32_t cp = (char32_t(b0 & 0x0F) << 12) | (char32_t(b1 & 0x3F) << 6) | char32_t(b2 & 0x3F);
  // Kana and Hangul lie outside these ranges, so spaces between Korean words survive.
  return (cp >= 0xFF00 && cp <= 0xFFEF) || (cp >= 0x3000 && cp <= 0x303F) || (cp >= 0x4E00 && cp <= 0x9FFF) ||
         (cp >= 0x3400 && cp <= 0x4DBF);
}

bool first_is_cjk(std::string_view piece) { return cjk_at(piece, 0); }

// The size test comes first because the subtraction is unsigned and would wrap for a shorter
// piece.
bool last_is_cjk(std::string_view piece) { return piece.size() >= 3 && cjk_at(piece, piece.size() - 3); }

// Removes the white space between two CJK characters; white space at either end or
// next to any other character stays.
std::string join_cjk(std::string_view text) {
  // The pieces must be views into `text`, since the offsets below come from subtracting their data
  // pointers. As an example, "中 文 ok" becomes "中文 ok": the first gap lies between two CJK
  // characters, the second does not.
  const auto pieces = core::unicode::split_white_space(text);
  if (pieces.size() < 2) return std::string(text);
  // Starts with the white space before the first piece, which the loop never visits.
  std::string out(text.substr(0, static_cast<std::size_t>(pieces.front().data() - text.data())));
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    out += pieces[i];
    // The gap after a piece runs from `end` to `next`. For the last piece `next` is the end of the
    // text, so trailing white space is copied like any other gap.
    const std::size_t end = static_cast<std::size_t>(pieces[i].data() - text.data()) + pieces[i].size();
    const std::size_t next =
        i + 1 < pieces.size() ? static_cast<std::size_t>(pieces[i + 1].data() - text.data()) : text.size();
    const bool joined = i + 1 < pieces.size() && last_is_cjk(pieces[i]) && first_is_cjk(pieces[i + 1]);
    if (!joined) out += text.substr(end, next - end);
  }
  return out;
}

// Compares the whole text, so callers trim it first; a marker inside a longer sentence does not
// count.
bool is_blank_result(std::string_view text) { return text.empty() || text == "[BLANK_AUDIO]"; }

// Samples scaled so that a quiet recording peaks at 0.3; none when it needs no change.
std::optional<std::vector<float>> peak_normalised(std::span<const float> samples) {
  float peak = 0.0f;
  for (float s : samples) {
    // NaN samples are left out, so the peak is the largest magnitude among the others.
    if (!std::isnan(s)) peak = std::max(peak, std::fabs(s));
  }
  // Both bounds are exclusive. A peak of 0.0001 or less is left alone, since reaching 0.3 would
  // take a gain of 3000 or more, and a peak of at least 0.3 needs no boost.
  if (!(peak > 0.0001f && peak < 0.3f)) return std::nullopt;
  // A peak of 0.06 gives a gain of 5, so a sample of -0.03 becomes -0.15.
  const float gain = 0.3f / peak;
  std::vector<float> out(samples.begin(), samples.end());
  for (float& s : out) s *= gain;
  return out;
}

}  // namespace

// Brings a language hint to one spelling: trimmed, in lower case, with "-" and "_" turned into
// "+". "vi-EN" becomes "vi+en" and ends as "auto", while "zh_CN" becomes "zh+cn" and is kept. A
// missing hint is "auto" as well.
std::string language_key(const std::optional<std::string>& hint) {
  std::string key = core::unicode::to_lower(core::unicode::trim(hint ? std::string_view(*hint) : "auto"));
  std::replace(key.begin(), key.end(), '-', '+');
  std::replace(key.begin(), key.end(), '_', '+');
  // Commas are not rewritten above, so the Vietnamese and English pair is listed with both
  // separators and in both orders.
  if (key.empty() || key == "vi+en" || key == "en+vi" || key == "vi,en" || key == "en,vi") return "auto";
  return key;
}

// Differs from language_key only for "auto", which becomes an empty string; SenseVoice receives
// the key unchanged.
std::string normalize_language_hint_for_whisper(const std::optional<std::string>& hint) {
  std::string key = language_key(hint);
  return key == "auto" ? std::string() : key;
}

// An exact name wins wherever it stands in the listing. Otherwise the smallest path among the
// names containing `name` is taken, because listing order is unspecified and the choice must not
// depend on it: "encoder-a.onnx" is preferred to "encoder-b.onnx".
std::optional<stdfs::path> find_file(const stdfs::path& directory, std::string_view name) {
  std::error_code ec;
  stdfs::directory_iterator it(directory, ec);
  if (ec) return std::nullopt;
  std::vector<stdfs::path> partial;
  for (const stdfs::directory_iterator end; it != end; it.increment(ec)) {
    // A listing that fails midway ends here, and the partial matches gathered so far still decide.
    if (ec) break;
    // Only the package's own files: a link could lead the recognizer anywhere.
    std::error_code kind;
    if (!stdfs::is_regular_file(it->symlink_status(kind)) || kind) continue;
    const std::string file_name = core::text::utf8_lossy(it->path().filename().native());
    if (file_name == name) return it->path();
    if (file_name.find(name) != std::string::npos) partial.push_back(it->path());
  }
  if (partial.empty()) return std::nullopt;
  return *std::min_element(partial.begin(), partial.end());
}

// C code reads a text only up to its first NUL, so the rest would be lost silently; such a text is
// refused instead.
core::Result<std::string> cstring(std::string_view text) {
  if (core::fs::has_nul(text)) return core::err("Invalid NUL byte in string: " + quoted_text(text));
  return std::string(text);
}

// ---- offline recognizer

namespace {

using Backend = SherpaRecognizer::Backend;

// The offline recognizer's configuration and the texts it points to, which
// must outlive the creation call; it stays where it was made.
struct OfflineSetup {
  OfflineSetup() = default;
  // The pointers in a copied `c` would still lead into the strings of the source object. Deleting
  // the copy operations also keeps the compiler from generating moves.
  OfflineSetup(const OfflineSetup&) = delete;
  OfflineSetup& operator=(const OfflineSetup&) = delete;

  sherpa_c::OfflineRecognizerConfig c{};
  // Slot 0 holds the encoder or the single model file, 1 the decoder, 2 the joiner and 3 the
  // tokens; slots a family does not need stay empty.
  std::array<std::string, 4> files;
  std::string language;
  Backend backend = Backend::Zipformer;
  // Used as it stands for the NeMo, Whisper and SenseVoice families; the other set-up functions
  // replace it.
  std::string failure_prefix = "Failed to create Local AI recognizer: ";

  // Finds the package file `name` for `slot`.
  core::Status find(const stdfs::path& dir, std::size_t slot, std::string_view name, std::string_view what) {
    // Must run before c_str() is taken from the slot, since assigning to a string can invalidate
    // earlier pointers into it.
    files[slot] = PARLEVO_TRY(required_file(dir, name, what));
    return core::ok_status();
  }
};

// Serves three model types. Both Zipformer types end up with the same backend, so later code that
// must tell them apart looks at the model type.
core::Status set_up_transducer(OfflineSetup& s, const SherpaConfig& config) {
  const stdfs::path& dir = config.model_dir;
  PARLEVO_TRY(s.find(dir, 0, "encoder", "encoder*.onnx"));
  PARLEVO_TRY(s.find(dir, 1, "decoder", "decoder*.onnx"));
  PARLEVO_TRY(s.find(dir, 2, "joiner", "joiner*.onnx"));
  PARLEVO_TRY(s.find(dir, 3, "tokens.txt", "tokens.txt"));
  s.c.model_config.transducer = {s.files[0].c_str(), s.files[1].c_str(), s.files[2].c_str()};
  s.c.model_config.tokens = s.files[3].c_str();
  if (config.model_type == SherpaModelType::NemoOfflineTransducer) {
    s.backend = Backend::Transducer;
    s.c.model_config.model_type = "nemo_transducer";
    // The feature rate follows the samples; the dimension stays the library's default.
    s.c.feat_config.sample_rate = static_cast<int32_t>(std::min<uint32_t>(config.sample_rate, INT32_MAX));
    s.c.hotwords_score = 0.0f;
    s.c.blank_penalty = 0.0f;
  } else {
    s.backend = Backend::Zipformer;
    s.failure_prefix = "Failed to create Zipformer recognizer: ";
  }
  return core::ok_status();
}

// A package holding only "model.int8.onnx" is refused, because that name does not contain
// "model.onnx".
core::Status set_up_paraformer(OfflineSetup& s, const SherpaConfig& config) {
  PARLEVO_TRY(s.find(config.model_dir, 0, "model.onnx", "model.onnx"));
  PARLEVO_TRY(s.find(config.model_dir, 3, "tokens.txt", "tokens.txt"));
  s.backend = Backend::Paraformer;
  s.failure_prefix = "Failed to create Paraformer recognizer: ";
  s.c.model_config.paraformer.model = s.files[0].c_str();
  s.c.model_config.tokens = s.files[3].c_str();
  // These feature settings do not follow config.sample_rate; decode hands the actual rate over
  // together with the samples.
  s.c.feat_config = {16000, 80};
  return core::ok_status();
}

// The leading hyphen and the full ending let "tiny-encoder.onnx" and "base-encoder.onnx" match
// while "tiny-encoder.int8.onnx" does not, so that variant is not picked up.
core::Status set_up_whisper(OfflineSetup& s, const SherpaConfig& config) {
  const stdfs::path& dir = config.model_dir;
  PARLEVO_TRY(s.find(dir, 0, "-encoder.onnx", "*-encoder.onnx"));
  PARLEVO_TRY(s.find(dir, 1, "-decoder.onnx", "*-decoder.onnx"));
  PARLEVO_TRY(s.find(dir, 3, "tokens.txt", "*tokens.txt"));
  // Stored in the setup because the configuration keeps only a pointer to it.
  s.language = PARLEVO_TRY(cstring(normalize_language_hint_for_whisper(config.language)));
  s.backend = Backend::Whisper;
  s.c.model_config.whisper.encoder = s.files[0].c_str();
  s.c.model_config.whisper.decoder = s.files[1].c_str();
  s.c.model_config.whisper.language = s.language.c_str();
  s.c.model_config.whisper.task = "transcribe";
  s.c.model_config.whisper.tail_paddings = 0;
  s.c.model_config.tokens = s.files[3].c_str();
  // Passed as the package family has always been configured; the library decides
  // how it applies to a given model.
  s.c.feat_config = {16000, 512};
  return core::ok_status();
}

// Tries the int8 model, then the plain one, then any file with "model" in its name, so a folder
// holding both named variants uses int8.
core::Status set_up_sense_voice(OfflineSetup& s, const SherpaConfig& config, const std::string& key) {
  const stdfs::path& dir = config.model_dir;
  auto model = find_file(dir, "model.int8.onnx");
  if (!model) model = find_file(dir, "model.onnx");
  if (!model) model = find_file(dir, "model");
  if (!model) return core::err("No Local AI package file found in " + quoted_path(dir));
  s.files[0] = model->native();
  PARLEVO_TRY(s.find(dir, 3, "tokens.txt", "tokens.txt"));
  s.language = PARLEVO_TRY(cstring(key));
  s.backend = Backend::SenseVoice;
  s.c.model_config.sense_voice.model = s.files[0].c_str();
  s.c.model_config.sense_voice.language = s.language.c_str();
  s.c.model_config.sense_voice.use_itn = 1;
  s.c.model_config.tokens = s.files[3].c_str();
  s.c.feat_config = {16000, 80};
  return core::ok_status();
}

}  // namespace

// The folder and its files are checked before the library is requested, so an incomplete package
// is reported by the name of what it lacks. `dir` refers into `config`, which therefore may be
// moved only in the final return.
core::Result<SherpaRecognizer> SherpaRecognizer::create(SherpaConfig config) {
  const stdfs::path& dir = config.model_dir;
  if (!package_dir_exists(dir)) return core::err(missing_dir_error(dir));
  const std::string key = language_key(config.language);

  OfflineSetup setup;
  sherpa_c::OfflineRecognizerConfig& c = setup.c;
  c.model_config.provider = "cpu";
  c.model_config.debug = 0;
  c.model_config.num_threads = config.num_threads;
  c.decoding_method = "greedy_search";
  switch (config.model_type) {
    case SherpaModelType::ZipformerTransducer:
    case SherpaModelType::ZipformerOfflineTransducer:
    case SherpaModelType::NemoOfflineTransducer:
      PARLEVO_TRY(set_up_transducer(setup, config));
      break;
    case SherpaModelType::Paraformer:
      PARLEVO_TRY(set_up_paraformer(setup, config));
      break;
    case SherpaModelType::WhisperOnnx:
      PARLEVO_TRY(set_up_whisper(setup, config));
      break;
    case SherpaModelType::SenseVoice:
      PARLEVO_TRY(set_up_sense_voice(setup, config, key));
      break;
  }

  auto api = PARLEVO_TRY(sherpa_api());
  const sherpa_c::OfflineRecognizer* handle = (api)->create_offline_recognizer(&c);
  // The C API gives no reason for a failure, so the message names the family and the folder.
  if (handle == nullptr) return core::err(setup.failure_prefix + creation_failure(config.model_type, dir));

  // The key must equal an entry completely: "vi" gives 2.0, while "auto" and "zh,en" give 1.0.
  const double multiplier = [&] {
    static constexpr std::array<std::string_view, 9> kLongChunk{"vi", "zh", "th", "lo", "my", "km", "ja", "ko", "yue"};
    return std::find(kLongChunk.begin(), kLongChunk.end(), key) != kLongChunk.end() ? 2.0 : 1.0;
  }();
  // The chunk length in samples, one or two seconds of audio: at a rate of 16000, "vi" needs 32000
  // samples and "en" 16000.
  const double threshold = multiplier * static_cast<double>(config.sample_rate);
  const uint64_t chunk_threshold = static_cast<uint64_t>(threshold);  // at most 2 * 2^32: always in range
  return SherpaRecognizer(api, handle, setup.backend, std::move(config), chunk_threshold);
}

// Takes over `handle`, which the destructor gives back to the library; create has already ruled
// out null.
SherpaRecognizer::SherpaRecognizer(const SherpaApi* api, const sherpa_c::OfflineRecognizer* handle, Backend backend,
                                   SherpaConfig config, uint64_t chunk_threshold)
    : api_(api), handle_(handle), backend_(backend), config_(std::move(config)), chunk_threshold_(chunk_threshold) {
  buffer.reserve(kBufferCapacity);
}

// The source is left with a null handle, so its destructor frees nothing and the handle keeps a
// single owner.
SherpaRecognizer::SherpaRecognizer(SherpaRecognizer&& other) noexcept
    : buffer(std::move(other.buffer)),
      api_(other.api_),
      handle_(std::exchange(other.handle_, nullptr)),
      backend_(other.backend_),
      config_(std::move(other.config_)),
      elapsed_ms_(other.elapsed_ms_),
      chunk_threshold_(other.chunk_threshold_) {}

SherpaRecognizer& SherpaRecognizer::operator=(SherpaRecognizer&& other) noexcept {
  if (this != &other) {
    // The old handle is released through the old api_, so this must come before both are
    // overwritten. The self-assignment test prevents an object from destroying the handle it is
    // about to keep.
    if (handle_ != nullptr) api_->destroy_offline_recognizer(handle_);
    buffer = std::move(other.buffer);
    api_ = other.api_;
    handle_ = std::exchange(other.handle_, nullptr);
    backend_ = other.backend_;
    config_ = std::move(other.config_);
    elapsed_ms_ = other.elapsed_ms_;
    chunk_threshold_ = other.chunk_threshold_;
  }
  return *this;
}

SherpaRecognizer::~SherpaRecognizer() {
  if (handle_ != nullptr) api_->destroy_offline_recognizer(handle_);
}

// Returns nothing until the threshold is reached, then decodes all that has gathered. With a
// threshold of 32000 and blocks of 12800 samples, the third call decodes 38400 samples, not just
// 32000.
std::vector<SherpaSegment> SherpaRecognizer::accept_waveform(std::span<const float> samples) {
  buffer.insert(buffer.end(), samples.begin(), samples.end());
  if (buffer.size() < chunk_threshold_) return {};
  // The whole buffer is decoded in place, then emptied (its capacity stays).
  auto segments = transcribe_buffer(buffer);
  buffer.clear();
  return segments;
}

// Advances the clock before decoding, so a blank or failed chunk still takes up its time and later
// segments stay aligned. At a rate of 16000, a chunk of 32000 samples adds 2000 ms.
std::vector<SherpaSegment> SherpaRecognizer::transcribe_buffer(std::span<const float> samples) {
  const double start_ms = elapsed_ms_;
  elapsed_ms_ += static_cast<double>(samples.size()) / static_cast<double>(config_.sample_rate) * 1000.0;

  // For the two transducer backends the token list of the segment stays empty.
  const bool with_tokens =
      backend_ == Backend::Whisper || backend_ == Backend::SenseVoice || backend_ == Backend::Paraformer;
  std::vector<std::string> tokens;
  std::optional<std::string> raw;
  if (backend_ == Backend::Zipformer) {
    const std::vector<float> copy(samples.begin(), samples.end());
    raw = decode(copy, nullptr);
  } else if (backend_ == Backend::Transducer) {
    // Only this backend gets the boost for quiet recordings. The scaled samples are a separate
    // vector, so the caller's audio is unchanged.
    auto scaled = peak_normalised(samples);
    raw = scaled ? decode(*scaled, nullptr) : decode(samples, nullptr);
  } else {
    raw = decode(samples, with_tokens ? &tokens : nullptr);
  }

  // A failed decode counts as empty text here, so the caller gets no segment rather than an error.
  std::string text(core::unicode::trim(raw.value_or("")));
  // Tests the model type because the backend is the same for both Zipformer types.
  if (config_.model_type == SherpaModelType::ZipformerOfflineTransducer) text = join_cjk(text);
  if (is_blank_result(text)) return {};
  return {SherpaSegment{std::move(text), std::move(tokens), start_ms, elapsed_ms_, true}};
}

// Each call opens its own stream, so no recognizer state carries over from one chunk to the next.
// No value means that the stream or the result was missing; a result without text gives an empty
// string.
std::optional<std::string> SherpaRecognizer::decode(std::span<const float> samples, std::vector<std::string>* tokens) {
  const sherpa_c::OfflineStream* stream = api_->create_offline_stream(handle_);
  if (stream == nullptr) return std::nullopt;
  // The API takes a signed 32-bit rate, so a larger value is capped instead of turning negative.
  const auto rate = static_cast<int32_t>(std::min<uint32_t>(config_.sample_rate, INT32_MAX));
  // Normally a single pass; longer input is fed in consecutive pieces, and decoding starts only
  // after the last one.
  for (std::size_t at = 0; at < samples.size(); at += kMaxFeed) {
    const std::size_t n = std::min(kMaxFeed, samples.size() - at);
    api_->accept_waveform_offline(stream, rate, samples.data() + at, static_cast<int32_t>(n));
  }
  api_->decode_offline_stream(handle_, stream);
  std::optional<std::string> text;
  if (const sherpa_c::OfflineRecognizerResult* result = api_->get_offline_stream_result(stream)) {
    text = result->text ? core::text::utf8_lossy(result->text) : std::string();
    if (tokens != nullptr && result->tokens_arr != nullptr) {
      for (int32_t i = 0; i < result->count; ++i) {
        // Null entries are skipped, so the list can be shorter than the reported count.
        if (result->tokens_arr[i] != nullptr) tokens->push_back(core::text::utf8_lossy(result->tokens_arr[i]));
      }
    }
    // The text and tokens were copied above, so nothing points into the result any more.
    api_->destroy_offline_recognizer_result(result);
  }
  api_->destroy_offline_stream(stream);
  return text;
}

// ---- streaming recognizer

std::string online_transducer_model_type_hint(const stdfs::path& package_dir) {
  // Only the last path component counts; a path ending in a slash has none and gives no hint.
  const stdfs::path name = package_dir.filename();
  if (name.empty()) return {};
  // Lower case makes the comparison independent of how the folder is written. The catalogue id
  // "vi-local-rnnt-v1" contains the second fragment and so gives "zipformer".
  const std::string lower = core::unicode::to_lower(core::text::utf8_lossy(name.native()));
  if (lower.find("mirtavo") != std::string::npos || lower.find("vi-local-rnnt") != std::string::npos) {
    return "zipformer";
  }
  return {};
}

// Accepts a single model type and opens a recognizer together with its first stream. The strings
// found here must live until the recognizer is created, because the configuration only points to
// them.
core::Result<SherpaOnlineRecognizer> SherpaOnlineRecognizer::create(SherpaConfig config) {
  const stdfs::path& dir = config.model_dir;
  if (!package_dir_exists(dir)) return core::err(missing_dir_error(dir));
  if (config.model_type != SherpaModelType::ZipformerTransducer) {
    return core::err("This Local AI package is not available for realtime recognition.");
  }
  auto encoder = PARLEVO_TRY(required_file(dir, "encoder", "encoder*.onnx"));
  auto decoder = PARLEVO_TRY(required_file(dir, "decoder", "decoder*.onnx"));
  auto joiner = PARLEVO_TRY(required_file(dir, "joiner", "joiner*.onnx"));
  auto tokens = PARLEVO_TRY(required_file(dir, "tokens.txt", "tokens.txt"));
  // Paths read from a listing hold no NUL; the model-type hint comes from the folder name.
  auto model_type = PARLEVO_TRY(cstring(online_transducer_model_type_hint(dir)));

  auto api = PARLEVO_TRY(sherpa_api());

  sherpa_c::OnlineRecognizerConfig c{};
  c.feat_config.sample_rate = static_cast<int32_t>(std::min<uint32_t>(config.sample_rate, INT32_MAX));
  c.feat_config.feature_dim = 80;
  c.model_config.transducer = {encoder.c_str(), decoder.c_str(), joiner.c_str()};
  c.model_config.tokens = tokens.c_str();
  // Zero threads becomes one here, whereas the offline recognizer passes the number on unchanged.
  c.model_config.num_threads = config.num_threads == 0 ? 1 : config.num_threads;
  c.model_config.provider = "cpu";
  c.model_config.debug = 0;
  c.model_config.model_type = model_type.c_str();
  c.decoding_method = "greedy_search";
  c.max_active_paths = 4;
  c.enable_endpoint = config.enable_endpoint ? 1 : 0;
  // These three limits, in seconds, decide when the library reports an endpoint, which
  // decode_ready turns into a final segment. They matter only while endpoint detection is enabled.
  c.rule1_min_trailing_silence = 2.4f;
  c.rule2_min_trailing_silence = 0.6f;
  c.rule3_min_utterance_length = 30.0f;
  c.hotwords_file = "";
  c.hotwords_score = 1.5f;
  c.rule_fsts = "";
  c.rule_fars = "";
  c.blank_penalty = 0.0f;

  const sherpa_c::OnlineRecognizer* recognizer = (api)->create_online_recognizer(&c);
  if (recognizer == nullptr) return core::err("Failed to create Local AI online recognizer");
  const sherpa_c::OnlineStream* stream = (api)->create_online_stream(recognizer);
  // No object owns the recognizer yet, so it has to be destroyed by hand before returning.
  if (stream == nullptr) {
    (api)->destroy_online_recognizer(recognizer);
    return core::err("Failed to create Local AI online stream");
  }
  return SherpaOnlineRecognizer(api, std::move(config), recognizer, stream);
}

SherpaOnlineRecognizer::SherpaOnlineRecognizer(const SherpaApi* api, SherpaConfig config,
                                               const sherpa_c::OnlineRecognizer* recognizer,
                                               const sherpa_c::OnlineStream* stream)
    : api_(api), config_(std::move(config)), recognizer_(recognizer), stream_(stream) {}

// Leaves the source without a stream, and the public calls that need one then return early with
// nothing.
SherpaOnlineRecognizer::SherpaOnlineRecognizer(SherpaOnlineRecognizer&& other) noexcept
    : api_(other.api_),
      config_(std::move(other.config_)),
      last_text_(std::move(other.last_text_)),
      recognizer_(std::exchange(other.recognizer_, nullptr)),
      stream_(std::exchange(other.stream_, nullptr)),
      elapsed_ms_(other.elapsed_ms_),
      segment_start_ms_(other.segment_start_ms_) {}

SherpaOnlineRecognizer& SherpaOnlineRecognizer::operator=(SherpaOnlineRecognizer&& other) noexcept {
  if (this != &other) {
    // Must come before api_ is replaced, since the old handles are destroyed through the old
    // table.
    release();
    api_ = other.api_;
    config_ = std::move(other.config_);
    last_text_ = std::move(other.last_text_);
    recognizer_ = std::exchange(other.recognizer_, nullptr);
    stream_ = std::exchange(other.stream_, nullptr);
    elapsed_ms_ = other.elapsed_ms_;
    segment_start_ms_ = other.segment_start_ms_;
  }
  return *this;
}

SherpaOnlineRecognizer::~SherpaOnlineRecognizer() { release(); }

// Each handle is set to null as it is destroyed, so a second call does nothing.
void SherpaOnlineRecognizer::release() {
  // The stream belongs to the recognizer: it goes first.
  if (stream_ != nullptr) api_->destroy_online_stream(std::exchange(stream_, nullptr));
  if (recognizer_ != nullptr) api_->destroy_online_recognizer(std::exchange(recognizer_, nullptr));
}

// Only feeds the stream and advances the clock; no text appears until decode_ready or finalize is
// called.
void SherpaOnlineRecognizer::accept_waveform(std::span<const float> samples) {
  if (stream_ == nullptr || samples.empty()) return;
  elapsed_ms_ += static_cast<double>(samples.size()) / static_cast<double>(config_.sample_rate) * 1000.0;
  const auto rate = static_cast<int32_t>(std::min<uint32_t>(config_.sample_rate, INT32_MAX));
  for (std::size_t at = 0; at < samples.size(); at += kMaxFeed) {
    const std::size_t n = std::min(kMaxFeed, samples.size() - at);
    api_->online_stream_accept_waveform(stream_, rate, samples.data() + at, static_cast<int32_t>(n));
  }
}

// No value means there is no stream or no result; a result without text gives an empty string. The
// text is copied before the result is destroyed.
std::optional<std::string> SherpaOnlineRecognizer::current_result_text() const {
  if (stream_ == nullptr) return std::nullopt;
  const sherpa_c::OnlineRecognizerResult* result = api_->get_online_stream_result(recognizer_, stream_);
  if (result == nullptr) return std::nullopt;
  std::string text = result->text ? core::text::utf8_lossy(result->text) : std::string();
  api_->destroy_online_recognizer_result(result);
  return text;
}

// The segment ends at the total audio fed so far, not at the time of its last word.
SherpaSegment SherpaOnlineRecognizer::segment(std::string text, bool is_final) const {
  return SherpaSegment{std::move(text), {}, segment_start_ms_, elapsed_ms_, is_final};
}

// Meant to be called after feeding audio. It first decodes all that the stream has ready, so the
// endpoint test and the text below reflect the same state.
std::vector<SherpaSegment> SherpaOnlineRecognizer::decode_ready() {
  if (stream_ == nullptr) return {};
  while (api_->is_online_stream_ready(recognizer_, stream_) == 1) api_->decode_online_stream(recognizer_, stream_);
  const bool endpoint = api_->online_stream_is_endpoint(recognizer_, stream_) == 1;
  std::string text(core::unicode::trim(current_result_text().value_or("")));

  std::vector<SherpaSegment> out;
  if (!endpoint) {
    // A partial is reported only when its text has changed, so repeated calls without new words
    // return nothing.
    if (!is_blank_result(text) && text != last_text_) {
      // Copies the text first, because the next line moves it away.
      last_text_ = text;
      out.push_back(segment(std::move(text), false));
    }
    return out;
  }
  // There is no comparison with the last partial here: the same text must be sent again, now
  // marked final.
  if (!is_blank_result(text)) out.push_back(segment(std::move(text), true));
  // The text was read above because the reset discards it. A blank endpoint resets as well, so the
  // next segment does not start with the silence before it.
  api_->online_stream_reset(recognizer_, stream_);
  segment_start_ms_ = elapsed_ms_;
  last_text_.clear();
  return out;
}

// Ends the current utterance: marks the input as finished, decodes what that releases and reports
// remaining text as final. The recognizer itself stays usable, and its clock keeps running.
std::vector<SherpaSegment> SherpaOnlineRecognizer::finalize() {
  if (stream_ == nullptr) return {};
  api_->online_stream_input_finished(stream_);
  std::vector<SherpaSegment> out = decode_ready();

  std::string text(core::unicode::trim(current_result_text().value_or("")));
  if (!text.empty()) {
    const bool has_final = std::any_of(out.begin(), out.end(), [](const SherpaSegment& s) { return s.is_final; });
    // After an endpoint last_text_ is empty, so any text still left is new and is sent. Without
    // one, text already sent as a partial equals last_text_, and the missing final segment is what
    // makes it go out again.
    if (text != last_text_ || !has_final) out.push_back(segment(std::move(text), true));
  }

  // A stream marked as finished takes no more audio, so the next utterance gets a new one. Should
  // its creation fail, stream_ stays null and later calls return early.
  api_->destroy_online_stream(std::exchange(stream_, nullptr));
  stream_ = api_->create_online_stream(recognizer_);
  segment_start_ms_ = elapsed_ms_;
  last_text_.clear();
  return out;
}

}  // namespace parlevo::ai
