// Writes a whisper.cpp model file with weights drawn from a fixed seed (float16
// matrices), in the library's own format: header, hyper-parameters, mel filters,
// vocabulary and every tensor its loader asks for. Its words mean nothing; it lets
// the whole path run. The default shape is the smallest useful one (one encoder and
// one decoder layer, 8-wide states); `whisper_tiny_shape` is the size of the real
// tiny model, for measuring speed.
#pragma once

#include <cstdint>
#include <filesystem>

namespace parlevo::ai::testing {

struct WhisperModelShape {
  int32_t vocab = 51865;     // the multilingual vocabulary size
  int32_t audio_ctx = 1500;  // 30 s of mel frames after the stride-2 convolution
  int32_t audio_state = 8;
  int32_t audio_heads = 2;
  int32_t audio_layers = 1;
  int32_t text_ctx = 64;
  int32_t text_state = 8;
  int32_t text_heads = 2;
  int32_t text_layers = 1;
};

constexpr WhisperModelShape whisper_tiny_shape() { return WhisperModelShape{51865, 1500, 384, 6, 4, 448, 384, 6, 4}; }

// Writes the model to `path`; false when the file cannot be written. Without the
// blank token the decoder cannot find a token it looks up by name.
bool write_tiny_whisper_model(const std::filesystem::path& path, bool with_blank_token = true,
                              const WhisperModelShape& shape = {});

}  // namespace parlevo::ai::testing
