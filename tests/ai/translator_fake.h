// A scripted translator for the engine tests: it records every call and answers
// the hypotheses it was given, or an error; it can hold a call until released.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ai/nllb_engine.h"

namespace parlevo::test_support {

struct TranslatorScript {
  struct Call {
    ai::TokenBatch source;
    ai::TokenBatch prefix;
    ai::TranslationOptions options;
  };
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::vector<std::string>> hypotheses;  // the first result's hypotheses
  std::string error;                                 // answered instead when set
  bool hold = false;                                 // a call waits until this is false
  bool in_call = false;
  std::vector<Call> calls;
  std::vector<std::filesystem::path> created;  // model folders of the factory calls
  std::vector<ai::TranslatorConfig> configs;

  void release() {
    std::lock_guard lock(mu);
    hold = false;
    cv.notify_all();
  }
  bool wait_in_call() {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, std::chrono::seconds(10), [this] { return in_call; });
  }
};

class FakeTranslator : public ai::Seq2SeqTranslator {
 public:
  explicit FakeTranslator(std::shared_ptr<TranslatorScript> script) : script_(std::move(script)) {}

  core::Result<std::vector<ai::TranslationResult>> translate_batch(
      const ai::TokenBatch& source, const ai::TokenBatch& prefix,
      const ai::TranslationOptions& options) const override {
    std::unique_lock lock(script_->mu);
    script_->calls.push_back({source, prefix, options});
    script_->in_call = true;
    script_->cv.notify_all();
    script_->cv.wait_for(lock, std::chrono::seconds(10), [this] { return !script_->hold; });
    script_->in_call = false;
    if (!script_->error.empty()) return core::err(script_->error);
    return std::vector<ai::TranslationResult>{ai::TranslationResult{script_->hypotheses}};
  }

 private:
  std::shared_ptr<TranslatorScript> script_;
};

inline ai::TranslatorFactory fake_factory(std::shared_ptr<TranslatorScript> script) {
  return [script](const std::filesystem::path& dir,
                  const ai::TranslatorConfig& config) -> core::Result<std::unique_ptr<ai::Seq2SeqTranslator>> {
    {
      std::lock_guard lock(script->mu);
      script->created.push_back(dir);
      script->configs.push_back(config);
    }
    return std::unique_ptr<ai::Seq2SeqTranslator>(std::make_unique<FakeTranslator>(script));
  };
}

}  // namespace parlevo::test_support
