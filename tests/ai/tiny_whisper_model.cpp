/*
 * Builds a model file in one forward pass: magic number, eleven header integers, mel filters, word
 * list, then tensor records. `Writer` owns the output stream and the random generator the records
 * share, `layer` emits the records of one encoder or decoder block, and `write_tiny_whisper_model`
 * calls them in turn. Nothing is patched afterwards, so the order of the calls is the file layout.
 */
#include "ai/tiny_whisper_model.h"

#include <cstdint>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace parlevo::ai::testing {
namespace {

constexpr uint32_t kMagic = 0x67676d6c;  // "ggml"
constexpr int32_t kMels = 80;
constexpr int32_t kFft = 201;  // 1 + 400 / 2 frequency bins

// IEEE half precision of a float of magnitude below 2 (the weights drawn here),
// truncating the mantissa; values below the half range's normal numbers become 0.
uint16_t to_half(float x) {
  uint32_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  const auto sign = static_cast<uint16_t>((bits >> 16) & 0x8000u);
  // Moves the exponent from the float bias 127 to the half bias 15. For 0.125, which is 2^-3, the
  // stored 124 becomes 12 and the result is 12 << 10 = 0x3000. Zero gives -112 and returns just
  // the sign.
  const int32_t exponent = static_cast<int32_t>((bits >> 23) & 0xffu) - 127 + 15;
  if (exponent <= 0) return sign;
  return static_cast<uint16_t>(sign | (exponent << 10) | ((bits >> 13) & 0x3ffu));
}

class Writer {
 public:
  explicit Writer(const std::filesystem::path& path) : out_(path, std::ios::binary | std::ios::trunc) {}
  bool ok() const { return static_cast<bool>(out_); }

  // Numbers go out as they lie in memory, so the file has the byte order of the machine that
  // writes it.
  void i32(int32_t v) { out_.write(reinterpret_cast<const char*>(&v), sizeof v); }
  void u32(uint32_t v) { out_.write(reinterpret_cast<const char*>(&v), sizeof v); }
  void bytes(const std::string& s) { out_.write(s.data(), static_cast<std::streamsize>(s.size())); }
  void floats(const std::vector<float>& v) {
    out_.write(reinterpret_cast<const char*>(v.data()), static_cast<std::streamsize>(v.size() * sizeof(float)));
  }

  // One tensor record: dimensions, name length, type (0 float32, 1 float16), shape,
  // name, data.
  void tensor(const std::string& name, std::vector<int32_t> shape, bool half = false) {
    int64_t n = 1;
    for (int32_t d : shape) n *= d;
    i32(static_cast<int32_t>(shape.size()));
    i32(static_cast<int32_t>(name.size()));
    i32(half ? 1 : 0);
    for (int32_t d : shape) i32(d);
    bytes(name);
    if (half) {
      std::vector<uint16_t> data(static_cast<std::size_t>(n));
      for (auto& h : data) h = to_half(dist_(rng_));
      out_.write(reinterpret_cast<const char*>(data.data()),
                 static_cast<std::streamsize>(data.size() * sizeof(uint16_t)));
    } else {
      std::vector<float> data(static_cast<std::size_t>(n));
      for (auto& x : data) x = dist_(rng_);
      floats(data);
    }
  }

 private:
  std::ofstream out_;
  // One generator serves the whole file, so adding, resizing or reordering a tensor changes the
  // weights of those after it.
  std::mt19937 rng_{20240611};
  std::uniform_real_distribution<float> dist_{-0.2f, 0.2f};
};

// `s` is the state width; the feed-forward part widens it to 4 * s and back, 8 to 32 for instance.
// Vectors stay float32 and matrices become float16. `cross` adds the second attention set, which
// decoder blocks have and encoder blocks lack.
void layer(Writer& w, const std::string& prefix, int32_t s, bool cross) {
  w.tensor(prefix + "mlp_ln.weight", {s});
  w.tensor(prefix + "mlp_ln.bias", {s});
  w.tensor(prefix + "mlp.0.weight", {s, 4 * s}, true);
  w.tensor(prefix + "mlp.0.bias", {4 * s});
  w.tensor(prefix + "mlp.2.weight", {4 * s, s}, true);
  w.tensor(prefix + "mlp.2.bias", {s});
  for (const char* attn_name : {"attn", "cross_attn"}) {
    const std::string attn = attn_name;
    if (attn == "cross_attn" && !cross) continue;
    w.tensor(prefix + attn + "_ln.weight", {s});
    w.tensor(prefix + attn + "_ln.bias", {s});
    w.tensor(prefix + attn + ".query.weight", {s, s}, true);
    w.tensor(prefix + attn + ".query.bias", {s});
    // Whisper's key projection has no bias, so no bias record follows.
    w.tensor(prefix + attn + ".key.weight", {s, s}, true);
    w.tensor(prefix + attn + ".value.weight", {s, s}, true);
    w.tensor(prefix + attn + ".value.bias", {s});
    w.tensor(prefix + attn + ".out.weight", {s, s}, true);
    w.tensor(prefix + attn + ".out.bias", {s});
  }
}

}  // namespace

bool write_tiny_whisper_model(const std::filesystem::path& path, bool with_blank_token,
                              const WhisperModelShape& shape) {
  Writer w(path);
  w.u32(kMagic);
  for (int32_t v : {shape.vocab, shape.audio_ctx, shape.audio_state, shape.audio_heads, shape.audio_layers,
                    shape.text_ctx, shape.text_state, shape.text_heads, shape.text_layers, kMels, 1}) {
    w.i32(v);
  }

  // Mel filters: each band picks a few neighbouring frequency bins.
  w.i32(kMels);
  w.i32(kFft);
  std::vector<float> filters(static_cast<std::size_t>(kMels) * kFft, 0.0f);
  for (int32_t m = 0; m < kMels; ++m) {
    // Band m covers bins 2m to 2m + 2 and shares one with the next: band 0 has 0, 1, 2 and band 1
    // has 2, 3, 4. Band 79 ends at bin 160, inside the row of 201.
    for (int32_t k = 2 * m; k < 2 * m + 3 && k < kFft; ++k) filters[static_cast<std::size_t>(m) * kFft + k] = 0.5f;
  }
  w.floats(filters);

  // A small vocabulary of plain words (the decoder looks the blank " " up by name);
  // the loader names the remaining ids itself.
  std::vector<std::string> words = {" ", " the", " a", " sound", " word", " tiny", " model", ".", ","};
  // Two spaces take the blank's place, so the count stays nine and the other words keep their ids.
  if (!with_blank_token) words.front() = "  ";
  w.i32(static_cast<int32_t>(words.size()));
  for (const auto& word : words) {
    w.u32(static_cast<uint32_t>(word.size()));
    w.bytes(word);
  }

  const int32_t a = shape.audio_state;
  w.tensor("encoder.positional_embedding", {a, shape.audio_ctx});
  w.tensor("encoder.conv1.weight", {3, kMels, a}, true);
  w.tensor("encoder.conv1.bias", {1, a});
  w.tensor("encoder.conv2.weight", {3, a, a}, true);
  w.tensor("encoder.conv2.bias", {1, a});
  w.tensor("encoder.ln_post.weight", {a});
  w.tensor("encoder.ln_post.bias", {a});
  for (int32_t i = 0; i < shape.audio_layers; ++i) layer(w, "encoder.blocks." + std::to_string(i) + ".", a, false);

  const int32_t t = shape.text_state;
  w.tensor("decoder.positional_embedding", {t, shape.text_ctx});
  // Sized by `shape.vocab`, not by the nine words above: the default shape gives 8 x 51865 float16
  // values, 829,840 bytes.
  w.tensor("decoder.token_embedding.weight", {t, shape.vocab}, true);
  w.tensor("decoder.ln.weight", {t});
  w.tensor("decoder.ln.bias", {t});
  for (int32_t i = 0; i < shape.text_layers; ++i) layer(w, "decoder.blocks." + std::to_string(i) + ".", t, true);
  return w.ok();
}

}  // namespace parlevo::ai::testing
