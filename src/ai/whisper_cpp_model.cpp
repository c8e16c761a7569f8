// The WhisperModel facade over whisper.cpp; the only file that includes its header.
#include <whisper.h>

#include <exception>
#include <memory>
#include <string>
#include <system_error>

#include "ai/sherpa_engine.h"
#include "ai/whisper_engine.h"

namespace parlevo::ai::whisper_engine {
namespace {

struct ContextDeleter {
  void operator()(whisper_context* ctx) const { whisper_free(ctx); }
};

// Holds the loaded context, which the runs share, while each run allocates its own decoding state;
// that is why run can be const.
class WhisperCppModel final : public WhisperModel {
 public:
  explicit WhisperCppModel(whisper_context* ctx) : ctx_(ctx) {}

  core::Result<std::vector<std::optional<std::string>>, WhisperRunError> run(const WhisperRun& run) const override {
    // The library's C functions let C++ exceptions out (a model missing a token it
    // looks up by name throws); they end here as a failed run.
    try {
      return run_unguarded(run);
    } catch (const std::exception& e) {  // whisper.cpp's decoding functions throw through their C API
      return core::err(WhisperRunError{WhisperRunError::Step::Decode, std::string("whisper.cpp failed: ") + e.what()});
    }
  }

 private:
  core::Result<std::vector<std::optional<std::string>>, WhisperRunError> run_unguarded(const WhisperRun& run) const {
    struct StateDeleter {
      void operator()(whisper_state* state) const { whisper_free_state(state); }
    };
    // Owned before anything else can fail, so the state is freed on an early return and when the
    // library throws through this function.
    std::unique_ptr<whisper_state, StateDeleter> owned(whisper_init_state(ctx_.get()));
    whisper_state* state = owned.get();
    if (state == nullptr) {
      return core::err(
          WhisperRunError{WhisperRunError::Step::State, "whisper.cpp could not allocate a decoding state"});
    }
    whisper_full_params params = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
    // Applies when decoding falls back to a temperature above zero: one candidate is then sampled
    // instead of several.
    params.greedy.best_of = 1;
    params.n_threads = run.threads;
    // These pointers borrow the strings in `run`, which outlives the call below. A null language
    // makes whisper.cpp detect it.
    params.language = run.language ? run.language->c_str() : nullptr;
    params.initial_prompt = run.initial_prompt ? run.initial_prompt->c_str() : nullptr;
    params.translate = run.translate;
    // Text already decoded serves as context for the following windows of the same run; nothing
    // comes from earlier runs, since the state is new.
    params.no_context = false;
    params.single_segment = false;
    params.print_special = false;
    params.print_progress = false;
    params.print_realtime = false;
    params.print_timestamps = false;
    params.suppress_blank = true;

    const int code =
        whisper_full_with_state(ctx_.get(), state, params, run.samples.data(), static_cast<int>(run.samples.size()));
    if (code != 0) {
      return core::err(WhisperRunError{WhisperRunError::Step::Decode,
                                       "whisper.cpp decoding failed with code " + std::to_string(code)});
    }
    std::vector<std::optional<std::string>> segments;
    const int n = whisper_full_n_segments_from_state(state);
    for (int i = 0; i < n; ++i) {
      const char* text = whisper_full_get_segment_text_from_state(state, i);
      // The text belongs to the state, so it is copied before the state is freed on return. A null
      // text keeps its place as an empty optional, so positions still match the library's segment
      // numbers.
      segments.push_back(text ? std::optional<std::string>(text) : std::nullopt);
    }
    return segments;
  }

  std::unique_ptr<whisper_context, ContextDeleter> ctx_;
};

}  // namespace

core::Result<std::shared_ptr<const WhisperModel>> load_whisper_cpp_model(const std::filesystem::path& path) {
  std::error_code ec;
  // The error_code overload turns a failed lookup into false instead of an exception, so a missing
  // file and a folder both end here.
  if (!std::filesystem::is_regular_file(path, ec)) return core::err("no model file at " + quoted_text(path.native()));
  whisper_context_params params = whisper_context_default_params();
  // Keeps the computation on the CPU.
  params.use_gpu = false;
  params.flash_attn = false;
  params.gpu_device = 0;
  params.dtw_token_timestamps = false;
  params.dtw_aheads_preset = WHISPER_AHEADS_NONE;
  params.dtw_mem_size = std::size_t{128} * 1024 * 1024;
  whisper_context* ctx = nullptr;
  try {
    // Loads the model without a decoding state, since run_unguarded creates one for each run.
    ctx = whisper_init_from_file_with_params_no_state(path.c_str(), params);
  } catch (const std::exception&) {  // whisper.cpp's loader throws on a damaged file instead of answering NULL
    ctx = nullptr;
  }
  // Reached both when the loader answers null and when it threw, so callers see one error for
  // either case.
  if (ctx == nullptr) return core::err(quoted_text(path.native()) + " is not a usable whisper.cpp model file");
  // The model takes ownership of the context, which is freed with the last shared pointer.
  return std::shared_ptr<const WhisperModel>(std::make_shared<WhisperCppModel>(ctx));
}

}  // namespace parlevo::ai::whisper_engine
