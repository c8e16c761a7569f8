// A recognised token as the windows receive it in a transcript response.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "core/caption_token.h"
#include "ruzado/protocol.h"

namespace parlevo::ruzado::client {

// The page's token (its source language that of the whole result) with the
// endpoint marks.
struct TranscriptTokenEvent : core::CaptionToken {
  bool is_endpoint = false;
  bool is_soft_endpoint = false;

  // The token's own fields, the result's source language, and no endpoint mark.
  // The text is taken as it stands; display clean-up is the caller's.
  static TranscriptTokenEvent from_token(const protocol::TranscriptToken& token,
                                         const std::optional<std::string>& source_language);

  // text, isFinal, startMs, endMs, speaker, language, confidence, sourceLanguage,
  // translationStatus, segmentId, isEndpoint, isSoftEndpoint; absent values null.
  nlohmann::ordered_json to_json() const;
};

}  // namespace parlevo::ruzado::client
