// The first text frame of every connection to the cloud speech service: the
// stream's configuration, built from the session settings.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ruzado/context.h"
#include "ruzado/session_error.h"

namespace parlevo::ruzado::protocol {

struct TranslationConfig {
  std::string type;                            // "one_way" or "two_way"
  std::optional<std::string> target_language;  // one-way only
  std::optional<std::string> language_a;       // two-way only
  std::optional<std::string> language_b;       // two-way only
};

struct ClientMetaConfig {
  std::string app;
  std::string os;
  std::string input_source;
  std::string stream_mode;
  std::string test_mode;
};

struct InitialConfigMessage {
  std::optional<std::string> api_key;
  std::string model;
  std::string audio_format;
  std::uint32_t sample_rate = 0;
  std::uint8_t num_channels = 1;
  std::vector<std::string> language_hints;  // left out when empty
  bool enable_endpoint_detection = true;
  double endpoint_sensitivity = 0;
  bool enable_speaker_diarization = false;
  bool enable_language_identification = false;
  std::optional<bool> supports_session_conflict;
  std::optional<ContextConfig> context;
  std::optional<TranslationConfig> translation;
  std::optional<ClientMetaConfig> client_meta;
};

// How the api_key value is written: whole (the frame on the socket) or masked
// (every logged or printed copy).
enum class KeyForm { Whole, Masked };

// The message as one compact JSON object, keys in the protocol's order; absent
// values are left out; floats in their shortest form ("0.35", "1.0").
std::string encode_initial_config(const InitialConfigMessage& message, KeyForm form);

}  // namespace parlevo::ruzado::protocol

namespace parlevo::ruzado::client {

using state::InputSourceKind;

// What the init message reads of the session settings.
struct InitMessageSettings {
  std::optional<std::string> api_key;  // the own key of a direct connection
  std::uint32_t sample_rate_hz = 16000;
  std::vector<std::string> language_hints;
  std::string target_language;
  StreamMode stream_mode = StreamMode::TranscribeOnly;
  double endpoint_sensitivity = 0.3;
  bool enable_speaker_diarization = false;
  bool enable_language_identification = false;
  std::string context;  // the effective context text
  InputSourceKind input_source = InputSourceKind::Both;
};

protocol::InitialConfigMessage build_initial_config_message(const InitMessageSettings& settings);

}  // namespace parlevo::ruzado::client
