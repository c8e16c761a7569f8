/*
 * Builds the token event for transcript responses and writes it as ordered JSON on top of the
 * shared caption fields.
 */
#include "ruzado/token_event.h"

#include <nlohmann/json.hpp>

namespace parlevo::ruzado::client {

TranscriptTokenEvent TranscriptTokenEvent::from_token(const protocol::TranscriptToken& token,
                                                      const std::optional<std::string>& source_language) {
  TranscriptTokenEvent e;
  // Fills the base part first; done later, it would overwrite the source language set on the next
  // line.
  static_cast<core::CaptionToken&>(e) = token;
  e.source_language = source_language;
  e.is_endpoint = false;
  e.is_soft_endpoint = token.is_soft_endpoint;
  return e;
}

nlohmann::ordered_json TranscriptTokenEvent::to_json() const {
  nlohmann::ordered_json o = core::caption_token_json<nlohmann::ordered_json>(*this);
  o["isEndpoint"] = is_endpoint;
  o["isSoftEndpoint"] = is_soft_endpoint;
  return o;
}

}  // namespace parlevo::ruzado::client
