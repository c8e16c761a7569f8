// The translator on CTranslate2 (built only where the library is found).
#pragma once

#include <filesystem>
#include <memory>

#include "ai/nllb_engine.h"

namespace parlevo::ai {

core::Result<std::unique_ptr<Seq2SeqTranslator>> make_ctranslate2_translator(const std::filesystem::path& model_dir,
                                                                             const TranslatorConfig& config);

}  // namespace parlevo::ai
