#include "ruzado/token_event.h"

#include <nlohmann/json.hpp>

namespace parlevo::ruzado::client {
namespace {

template <typename T>
nlohmann::ordered_json or_null(const std::optional<T>& v) {
  if (!v) return nullptr;
  return *v;
}

}  // namespace

TranscriptTokenEvent TranscriptTokenEvent::from_token(const protocol::TranscriptToken& token,
                                                      const std::optional<std::string>& source_language) {
  TranscriptTokenEvent e;
  e.text = token.text;
  e.is_final = token.is_final;
  e.start_ms = token.start_ms;
  e.end_ms = token.end_ms;
  e.speaker = token.speaker;
  e.language = token.language;
  e.confidence = token.confidence;
  e.source_language = source_language;
  e.translation_status = token.translation_status;
  e.segment_id = token.segment_id;
  e.is_endpoint = false;
  e.is_soft_endpoint = token.is_soft_endpoint;
  return e;
}

nlohmann::ordered_json TranscriptTokenEvent::to_json() const {
  nlohmann::ordered_json o = nlohmann::ordered_json::object();
  o["text"] = text;
  o["isFinal"] = is_final;
  o["startMs"] = or_null(start_ms);
  o["endMs"] = or_null(end_ms);
  o["speaker"] = or_null(speaker);
  o["language"] = or_null(language);
  o["confidence"] = or_null(confidence);
  o["sourceLanguage"] = or_null(source_language);
  o["translationStatus"] = or_null(translation_status);
  o["segmentId"] = or_null(segment_id);
  o["isEndpoint"] = is_endpoint;
  o["isSoftEndpoint"] = is_soft_endpoint;
  return o;
}

}  // namespace parlevo::ruzado::client
