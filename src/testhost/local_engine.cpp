/*
 * Swaps the on-device speech steps in a LocalEngines for ones that return canned text, by
 * assigning its callable fields. The entry points differ in how much they replace: one only the
 * Whisper loader, one the preparation and translator as well, and one the services that transcribe
 * files. Each path ends in a LocalTranscriber around its own CaptionModel, so the audio never
 * influences the text.
 */
#include "testhost/local_engine.h"

#include <atomic>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "ai/auto_local.h"
#include "ai/media_transcription.h"
#include "ai/model_manager.h"
#include "ai/whisper_engine.h"
#include "ruzado/local_session.h"

namespace parlevo::testhost {
namespace {

namespace we = ai::whisper_engine;

class CaptionModel : public we::WhisperModel {
 public:
  // The position belongs to the instance, so a newly loaded model starts again at the first
  // caption. Calls 0, 1 and 2 give captions 0, 1 and 0.
  core::Result<std::vector<std::optional<std::string>>, we::WhisperRunError> run(const we::WhisperRun&) const override {
    static const char* const kCaptions[] = {"Good morning from the local engine.", "Every word stays on this machine."};
    const std::size_t i = next_.fetch_add(1) % std::size(kCaptions);
    return std::vector<std::optional<std::string>>{std::string(kCaptions[i])};
  }

 private:
  // Mutable because run is const, atomic so that overlapping runs still take separate turns.
  mutable std::atomic<std::size_t> next_{0};
};

core::Result<ai::AutoLocalAiPrepareResult> prepare(const ai::ModelStore& store, std::string_view source,
                                                   std::string_view target, std::string_view mode) {
  auto models = PARLEVO_TRY(ai::get_models_dir(store));
  // Append mode creates a missing file but keeps the contents of one already there; a plain output
  // stream would truncate it.
  std::ofstream(models / "ggml-base.bin", std::ios::app);
  ai::AutoLocalAiPrepareResult result;
  ai::AutoLocalAiProfile& p = result.profile;
  p.source_language = std::string(source);
  p.target_language = std::string(target);
  p.stream_mode = std::string(mode);
  p.engine = "whisper";
  p.model_id = "base";
  p.asr_supported = true;
  p.ready = true;
  p.message = "Local AI đã sẵn sàng.";
  return result;
}

core::Result<we::LocalTranscriber> load_captions(const std::filesystem::path&) {
  return we::LocalTranscriber(std::make_shared<CaptionModel>());
}

}  // namespace

void use_caption_recognizer(ruzado::client::LocalEngines& engines) { engines.load_whisper = load_captions; }

void use_fake_local_engine(ruzado::client::LocalEngines& engines) {
  engines.prepare = prepare;
  engines.load_whisper = load_captions;
  engines.translator = nullptr;
}

void use_fake_file_transcriber(ruzado::client::LocalEngines& engines) {
  namespace mt = ai::media_transcription;
  // Nothing changes until this hook is called with the services to adjust. The profile takes the
  // caller's language but a fixed mode, and has no target language.
  engines.adjust_file_transcription = [](mt::Services& services) {
    services.prepare_profile = [](std::string_view language) -> core::Result<ai::AutoLocalAiProfile> {
      ai::AutoLocalAiProfile p;
      p.source_language = std::string(language);
      p.stream_mode = "transcribe_only";
      p.engine = "whisper";
      p.model_id = "base";
      p.asr_supported = true;
      p.ready = true;
      return p;
    };
    services.make_transcriber = [](std::string_view, std::string_view,
                                   std::string_view) -> core::Result<std::unique_ptr<mt::FileTranscriber>> {
      return std::unique_ptr<mt::FileTranscriber>(
          std::make_unique<mt::WhisperFileTranscriber>(we::LocalTranscriber(std::make_shared<CaptionModel>())));
    };
  };
}

}  // namespace parlevo::testhost
