// The translator on ONNX Runtime: an encoder and a decoder exported from the
// sequence-to-sequence model, run through the C API the program loads beside
// itself. The model folder holds `config.json` (layer and head counts, the
// decoder's start and end ids) and either one merged decoder with a use-cache
// switch or a decoder and a decoder-with-past pair. Token strings are mapped to
// ids with the translation tokenizer's vocabulary.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>

#include "ai/nllb_engine.h"
#include "ai/onnx_runtime.h"

namespace parlevo::ai {

// The model files this translator looks for, in order of preference.
inline constexpr std::string_view kOnnxEncoderFiles[] = {"encoder_model_quantized.onnx", "encoder_model.onnx"};
inline constexpr std::string_view kOnnxMergedDecoderFiles[] = {"decoder_model_merged_quantized.onnx",
                                                               "decoder_model_merged.onnx"};
inline constexpr std::string_view kOnnxDecoderFiles[] = {"decoder_model_quantized.onnx", "decoder_model.onnx"};
inline constexpr std::string_view kOnnxDecoderWithPastFiles[] = {"decoder_with_past_model_quantized.onnx",
                                                                 "decoder_with_past_model.onnx"};

// The longest output for a source of `source_tokens` tokens: a translation runs
// at most about twice its source, so a decoder caught in a loop stops there.
std::size_t output_length_cap(std::size_t source_tokens, std::size_t max_decoding_length);

// Model files from this size on are read with their weights mapped from disk:
// the first load puts the file's weights in "<file>.data" beside it and leaves
// in the file's place only its graph, optimised, which then names them (see
// separate_weights). Weights never read (most rows of the embedding tables)
// then stay on disk, and a load copies none.
inline constexpr std::uintmax_t kSeparateWeightsFrom = std::uintmax_t{64} << 20;

// Whether `model` is a graph whose weights lie in "<model>.data".
bool weights_separated(const std::filesystem::path& model);

// Rewrites `model` as a graph, optimised, naming its weights in "<model>.data";
// on any failure (a disk without room among them) the model stays as it was
// and no new file is left behind.
core::Status separate_weights(const OrtFunctions& ort, const std::filesystem::path& model);

// A translator over `model_dir` with the functions of `ort`; `config.vocabulary`
// must be set. Model files of `separate_from` bytes or more get their weights
// separated first.
core::Result<std::unique_ptr<Seq2SeqTranslator>> make_onnx_translator(
    const OrtFunctions& ort, const std::filesystem::path& model_dir, const TranslatorConfig& config,
    std::uintmax_t separate_from = kSeparateWeightsFrom);
// The same over the library beside the program.
core::Result<std::unique_ptr<Seq2SeqTranslator>> make_onnx_translator(const std::filesystem::path& model_dir,
                                                                      const TranslatorConfig& config);

}  // namespace parlevo::ai
