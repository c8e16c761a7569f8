// Writes a whisper.cpp model file of the smallest useful shape (one encoder and one
// decoder layer, 8-wide states, float16 matrices drawn from a fixed seed), in the
// library's own format: header, hyper-parameters, mel filters, vocabulary and every
// tensor its loader asks for. Its words mean nothing; it lets the whole path run.
#pragma once

#include <filesystem>

namespace parlevo::ai::testing {

// Writes the model to `path`; false when the file cannot be written. Without the
// blank token the decoder cannot find a token it looks up by name.
bool write_tiny_whisper_model(const std::filesystem::path& path, bool with_blank_token = true);

}  // namespace parlevo::ai::testing
