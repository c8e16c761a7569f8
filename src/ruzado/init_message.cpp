/*
 * Turns the session settings into the configuration message and writes that message as JSON.
 * build_initial_config_message fills the record, taking the context and the hints from the
 * functions in context.h and deciding itself whether and how to translate. encode_initial_config
 * then writes the record without changing any decision, apart from masking the key when asked. A
 * value left unset in the first step is therefore a key missing from the JSON.
 */
#include "ruzado/init_message.h"

#include <algorithm>
#include <exception>
#include <nlohmann/json.hpp>

#include "core/json.h"
#include "core/platform_info.h"
#include "core/unicode.h"

namespace parlevo::ruzado {
namespace protocol {
namespace {

using OJson = nlohmann::ordered_json;

// Empty lists are left out, so a record with nothing in it becomes {}.
OJson context_json(const ContextConfig& c) {
  OJson o = OJson::object();
  if (c.text) o["text"] = *c.text;
  if (!c.general.empty()) {
    OJson a = OJson::array();
    for (const auto& e : c.general) {
      OJson entry = OJson::object();
      entry["key"] = e.key;
      entry["value"] = e.value;
      a.push_back(std::move(entry));
    }
    o["general"] = std::move(a);
  }
  if (!c.terms.empty()) o["terms"] = c.terms;
  if (!c.translation_terms.empty()) {
    OJson a = OJson::array();
    for (const auto& t : c.translation_terms) {
      OJson entry = OJson::object();
      entry["source"] = t.source;
      entry["target"] = t.target;
      a.push_back(std::move(entry));
    }
    o["translation_terms"] = std::move(a);
  }
  return o;
}

// Writes whichever languages are set; that they suit the type is up to
// build_initial_config_message.
OJson translation_json(const TranslationConfig& t) {
  OJson o = OJson::object();
  o["type"] = t.type;
  if (t.target_language) o["target_language"] = *t.target_language;
  if (t.language_a) o["language_a"] = *t.language_a;
  if (t.language_b) o["language_b"] = *t.language_b;
  return o;
}

OJson client_meta_json(const ClientMetaConfig& m) {
  OJson o = OJson::object();
  o["app"] = m.app;
  o["os"] = m.os;
  o["input_source"] = m.input_source;
  o["stream_mode"] = m.stream_mode;
  o["test_mode"] = m.test_mode;
  return o;
}

}  // namespace

// ordered_json keeps insertion order, so the order of these assignments is the key order in the
// output. Moving a line changes the text that is sent.
std::string encode_initial_config(const InitialConfigMessage& m, KeyForm form) {
  OJson o = OJson::object();
  // The form affects this value alone, so a masked copy otherwise equals the frame on the socket.
  if (m.api_key) o["api_key"] = form == KeyForm::Masked ? client::mask_api_key(*m.api_key) : *m.api_key;
  o["model"] = m.model;
  o["audio_format"] = m.audio_format;
  o["sample_rate"] = m.sample_rate;
  o["num_channels"] = m.num_channels;
  if (!m.language_hints.empty()) o["language_hints"] = m.language_hints;
  o["enable_endpoint_detection"] = m.enable_endpoint_detection;
  o["endpoint_sensitivity"] = m.endpoint_sensitivity;
  o["enable_speaker_diarization"] = m.enable_speaker_diarization;
  o["enable_language_identification"] = m.enable_language_identification;
  if (m.supports_session_conflict) o["supports_session_conflict"] = *m.supports_session_conflict;
  if (m.context) o["context"] = context_json(*m.context);
  if (m.translation) o["translation"] = translation_json(*m.translation);
  if (m.client_meta) o["client_meta"] = client_meta_json(*m.client_meta);
  return core::json::write(o, {.floats = core::json::Floats::Shortest});
}

}  // namespace protocol

namespace client {
namespace {

std::string lowered_trim(std::string_view s) { return core::unicode::to_lower(core::unicode::trim(s)); }

const char* input_source_name(InputSourceKind k) {
  switch (k) {
    case InputSourceKind::Microphone:
      return "microphone";
    case InputSourceKind::SystemAudio:
      return "systemaudio";
    case InputSourceKind::Both:
      return "both";
  }
  // Reached only by a value outside the enumeration, which is then reported as both sources.
  return "both";
}

const char* stream_mode_name(StreamMode m) {
  return m == StreamMode::TranscribeTranslate ? "transcribetranslate" : "transcribeonly";
}

}  // namespace

// Expects `context` to hold the effective text already, because the vocabulary is not among these
// settings.
protocol::InitialConfigMessage build_initial_config_message(const InitMessageSettings& s) {
  protocol::InitialConfigMessage m;
  m.context = parse_context_config(s.context, s.target_language);
  m.api_key = s.api_key;
  m.model = "stt-rt-v6";
  m.audio_format = "pcm_s16le";
  m.language_hints = ruzado_language_hints_for_translation(s.language_hints, s.target_language, s.stream_mode);
  // max(0, x) first, so a NaN sensitivity becomes 0.
  m.endpoint_sensitivity = std::min(1.0, std::max(0.0, s.endpoint_sensitivity));

  // The first hint stands for the spoken language. Spoken "vi" with target "en" gives two_way
  // between vi and en; "auto" or no hint gives one_way towards en; "en" with "en" leaves the
  // translation out, as there is nothing to translate.
  if (s.stream_mode == StreamMode::TranscribeTranslate) {
    const std::string spoken = s.language_hints.empty() ? std::string() : lowered_trim(s.language_hints.front());
    const std::string target = lowered_trim(s.target_language);
    if (spoken.empty() || spoken != target) {
      protocol::TranslationConfig t;
      // The same test decides in ruzado_language_hints_for_translation whether the target joins
      // the hints, so the two-way type and the extra hint go together.
      if (is_specific_language_pair(spoken, target)) {
        t.type = "two_way";
        t.language_a = spoken;
        t.language_b = target;
      } else {
        t.type = "one_way";
        // Passed on as given, unlike the two-way codes, which are trimmed and lower-cased.
        t.target_language = s.target_language;
      }
      m.translation = std::move(t);
    }
  }

  // Filled by position, and all five fields are strings, so reordering the fields of
  // ClientMetaConfig would swap values without a compile error.
  m.client_meta =
      protocol::ClientMetaConfig{"desktop", std::string(core::platform_info::os_name()),
                                 input_source_name(s.input_source), stream_mode_name(s.stream_mode), "mictest"};

  m.sample_rate = s.sample_rate_hz;
  m.num_channels = 1;
  m.enable_endpoint_detection = true;
  m.enable_speaker_diarization = s.enable_speaker_diarization;
  m.enable_language_identification = s.enable_language_identification;
  // Set only for a connection without an own key; otherwise the field stays unset and the JSON has
  // no such key.
  if (!m.api_key) m.supports_session_conflict = true;
  return m;
}

}  // namespace client
}  // namespace parlevo::ruzado
