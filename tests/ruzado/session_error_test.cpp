/*
 * Table-driven checks of how a failure turns into what the windows and the log show.
 * map_server_error sorts a service message into a SessionError kind with a text, and the other
 * tables take such errors on to their display line, log category, fatality, window code and
 * detail. The last two tests cover the masking that keeps an API key out of message text. The
 * tests share no state, so they can run in any order, and each loop walks its whole table because
 * a failed EXPECT does not end a test.
 */
#include "ruzado/session_error.h"

#include <gtest/gtest.h>

#include <string>

using namespace parlevo::ruzado;
using client::SessionError;
using Kind = client::SessionError::Kind;

namespace {

// The machine-readable code comes before the organisation error, so a case that has only the
// latter must pass std::nullopt in third place. Either one left out stays empty in the message,
// which makes the mapping fall back on error_code.
protocol::ServerErrorMessage error_msg(protocol::ErrorCode code, std::string message,
                                       std::optional<std::string> code_text = std::nullopt,
                                       std::optional<std::string> org = std::nullopt) {
  protocol::ServerErrorMessage m;
  m.error_code = std::move(code);
  m.error_message = std::move(message);
  m.code = std::move(code_text);
  m.org_error = std::move(org);
  return m;
}

// The numeric and the text form are separate alternatives and are not converted into each other:
// num(401) maps to Authentication, while txt("401") ends as WebSocketReceive.
protocol::ErrorCode num(std::uint16_t n) { return {protocol::ErrorCode::Number{n}}; }
protocol::ErrorCode txt(std::string t) { return {protocol::ErrorCode::Text{std::move(t)}}; }

}  // namespace

TEST(SessionError, DisplayCategoryAndFatality) {
  // Fatality does not follow from the category. JsonParse and SchemaValidation both log as
  // "schema", yet only the second is fatal. An absent close code still prints, as "None", so the
  // two close forms stay distinguishable in the log.
  struct Case {
    SessionError error;
    const char* display;
    const char* category;
    bool fatal;
  } cases[] = {
      {SessionError::make(Kind::WebSocketConnect, "x"), "websocket connection failed: x", "connection", false},
      {SessionError::make(Kind::WebSocketSend, "x"), "websocket send failed: x", "connection", false},
      {SessionError::make(Kind::WebSocketReceive, "x"), "websocket receive failed: x", "connection", false},
      {SessionError::make(Kind::AudioInit, "audio source unavailable: mic"),
       "audio initialization failed: audio source unavailable: mic", "audio", true},
      {SessionError::make(Kind::JsonParse, "x"), "json parsing failed: x", "schema", false},
      {SessionError::make(Kind::Authentication, "x"), "authentication failed: x", "auth", true},
      {SessionError::make(Kind::SchemaValidation, "NO_AUDIO_RECEIVED"), "schema validation failed: NO_AUDIO_RECEIVED",
       "schema", true},
      {SessionError::make(Kind::Timeout, "x"), "timeout: x", "timeout", false},
      {SessionError::connection_closed(1000, "bye"), "connection closed (Some(1000)): bye", "close", false},
      {SessionError::connection_closed(std::nullopt, "No close reason"), "connection closed (None): No close reason",
       "close", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.display(), c.display);
    EXPECT_EQ(c.error.log_category(), c.category) << c.display;
    EXPECT_EQ(c.error.is_fatal(), c.fatal) << c.display;
  }
}

// The code the windows pick their text by, and the detail they get beside it:
// a close's reason (the service's own words) stays in the log.
TEST(SessionError, CodeAndDetailForTheWindows) {
  // A null detail stands for "the same as display()". Only closes differ there: they keep the code
  // and drop the reason. The text of an error becomes its window code only if it is a known
  // service code under the matching kind, or an acceptable org_ code under Authentication. Thus
  // "org_suspended" passes through, while "org_<b>x</b>" falls back to "authentication". Closes
  // 4000 and 4002 have codes of their own; 4999 and a missing number share "connection_closed".
  struct Case {
    SessionError error;
    const char* code;
    const char* detail;
  } cases[] = {
      {SessionError::make(Kind::WebSocketConnect, "refused"), "connect_failed", "websocket connection failed: refused"},
      {SessionError::make(Kind::WebSocketSend, "x"), "connection_lost", "websocket send failed: x"},
      {SessionError::make(Kind::WebSocketReceive, "busy (500)"), "connection_lost",
       "websocket receive failed: busy (500)"},
      {SessionError::make(Kind::WebSocketReceive, "AUDIO_RATE_LIMIT"), "AUDIO_RATE_LIMIT", nullptr},
      {SessionError::make(Kind::WebSocketReceive, "SESSION_ENDED"), "SESSION_ENDED", nullptr},
      {SessionError::make(Kind::SchemaValidation, "NO_AUDIO_RECEIVED"), "NO_AUDIO_RECEIVED", nullptr},
      {SessionError::make(Kind::SchemaValidation, "INVALID_CONFIG"), "INVALID_CONFIG", nullptr},
      {SessionError::make(Kind::SchemaValidation, "x (422)"), "config_rejected", nullptr},
      // A service code under another kind than its own is no such code.
      {SessionError::make(Kind::Timeout, "NO_AUDIO_RECEIVED"), "service_silent", nullptr},
      {SessionError::make(Kind::AudioInit, "audio source unavailable: No microphone input device found"),
       "no_microphone", nullptr},
      {SessionError::make(Kind::AudioInit, "Audio source stopped repeatedly after 3 restart attempt(s)."), "audio_init",
       nullptr},
      {SessionError::make(Kind::JsonParse, "x"), "service_reply_unreadable", nullptr},
      {SessionError::make(Kind::Authentication, "org_suspended"), "org_suspended", nullptr},
      {SessionError::make(Kind::Authentication, "org_<b>x</b>"), "authentication", nullptr},
      {SessionError::make(Kind::Authentication, "Unauthorized (401)"), "authentication", nullptr},
      {SessionError::connection_closed(4000, "replaced"), "session_replaced", "connection closed (Some(4000))"},
      {SessionError::connection_closed(4002, "paused too long"), "paused_session_timed_out",
       "connection closed (Some(4002))"},
      {SessionError::connection_closed(4999, "RRRR"), "connection_closed", "connection closed (Some(4999))"},
      {SessionError::connection_closed(std::nullopt, "ended"), "connection_closed", "connection closed (None)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.code(), c.code) << c.error.display();
    // The null test has to come first, since building a std::string from a null pointer is
    // undefined.
    EXPECT_EQ(c.error.detail(), c.detail ? std::string(c.detail) : c.error.display());
  }
}

TEST(SessionError, MapsServiceErrors) {
  // The rows fix an order of precedence. An org_error starting with "org_" wins over everything,
  // and the bare prefix is enough; "suspended" without it is ignored. Next comes a known code,
  // matched with its case, so 401 with AUDIO_RATE_LIMIT is a WebSocketReceive, and
  // "invalid_config" counts as unknown. Only then does error_code decide, by number or by words
  // inside its text, where case does not matter.
  struct Case {
    protocol::ServerErrorMessage message;
    Kind kind;
    const char* text;
  } cases[] = {
      {error_msg(num(400), "m", "INVALID_CONFIG", "org_suspended"), Kind::Authentication, "org_suspended"},
      {error_msg(num(400), "m", "INVALID_CONFIG", "org_"), Kind::Authentication, "org_"},
      {error_msg(num(500), "m", "INVALID_CONFIG", "suspended"), Kind::SchemaValidation, "INVALID_CONFIG"},
      {error_msg(num(500), "m", std::nullopt, "org"), Kind::WebSocketReceive, "m (500)"},
      {error_msg(num(500), "m", "SESSION_ENDED"), Kind::WebSocketReceive, "SESSION_ENDED"},
      {error_msg(num(500), "m", "CONFIG_REQUIRED"), Kind::SchemaValidation, "CONFIG_REQUIRED"},
      {error_msg(num(401), "m", "AUDIO_RATE_LIMIT"), Kind::WebSocketReceive, "AUDIO_RATE_LIMIT"},
      {error_msg(num(500), "m", "NO_AUDIO_RECEIVED"), Kind::SchemaValidation, "NO_AUDIO_RECEIVED"},
      {error_msg(num(500), "m", "BILLING_CHECK_FAILED"), Kind::WebSocketReceive, "BILLING_CHECK_FAILED"},
      {error_msg(num(500), "m", "CLOSE_SESSIONS_FAILED"), Kind::WebSocketReceive, "CLOSE_SESSIONS_FAILED"},
      {error_msg(num(500), "m", "UPSTREAM_CONNECT_FAILED"), Kind::WebSocketReceive, "UPSTREAM_CONNECT_FAILED"},
      {error_msg(num(500), "bad", "invalid_config"), Kind::WebSocketReceive, "bad (500)"},
      {error_msg(num(401), "Unauthorized"), Kind::Authentication, "Unauthorized (401)"},
      {error_msg(num(403), "Forbidden"), Kind::Authentication, "Forbidden (403)"},
      {error_msg(txt("BAD_API_KEY"), "no key"), Kind::Authentication, "no key (BAD_API_KEY)"},
      {error_msg(txt("NotAuthorized"), "x"), Kind::Authentication, "x (NotAuthorized)"},
      {error_msg(num(400), "x"), Kind::SchemaValidation, "x (400)"},
      {error_msg(num(422), "x"), Kind::SchemaValidation, "x (422)"},
      {error_msg(txt("Schema_Mismatch"), "x"), Kind::SchemaValidation, "x (Schema_Mismatch)"},
      {error_msg(txt("validation"), "x"), Kind::SchemaValidation, "x (validation)"},
      {error_msg(num(408), "slow"), Kind::Timeout, "slow (408)"},
      {error_msg(txt("UpstreamTimeout"), "slow"), Kind::Timeout, "slow (UpstreamTimeout)"},
      {error_msg(txt("invalid_auth"), "x"), Kind::Authentication, "x (invalid_auth)"},
      {error_msg(num(429), "busy"), Kind::WebSocketReceive, "busy (429)"},
      {error_msg(num(500), "oops"), Kind::WebSocketReceive, "oops (500)"},
      {error_msg(num(503), ""), Kind::WebSocketReceive, " (503)"},
      {error_msg(txt("401"), "x"), Kind::WebSocketReceive, "x (401)"},
  };
  for (const auto& c : cases) {
    const SessionError e = client::map_server_error(c.message);
    EXPECT_EQ(e.kind, c.kind) << c.text;
    // Without a recognised org_error or code the text is the message followed by the error code in
    // brackets: "slow" with 408 gives "slow (408)". An empty message keeps the separating space,
    // hence " (503)".
    EXPECT_EQ(e.text, c.text);
  }
}

TEST(SessionError, SanitizeMasksEveryOccurrenceOfTheKey) {
  // Each match is replaced by the masked key. The 13-character key keeps four characters at both
  // ends, and the 8-character one becomes "***". "aaaa" holds two separate matches of "aa", so it
  // yields six asterisks. An empty key must count as no key, because an empty string matches at
  // every position.
  struct Case {
    const char* text;
    std::optional<std::string> key;
    const char* want;
  } cases[] = {
      {"key sk-abcdefgh12 rejected, sk-abcdefgh12!", "sk-abcdefgh12", "key sk-a...gh12 rejected, sk-a...gh12!"},
      {"bad key abc12345 and abc12345", "abc12345", "bad key *** and ***"},
      {"aaaa", "aa", "******"},  // left to right, no overlap
      {"nothing here", "sk-abcdefgh12", "nothing here"},
      {"sk-abcdefgh12", std::nullopt, "sk-abcdefgh12"},
      {"text", std::string(), "text"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(client::sanitize_message(c.text, c.key), c.want) << c.text;
  }
}

// In the last case a cut after four bytes would fall inside the first three-byte character, so the
// head shrinks to "ab"; the tail shrinks the same way. The literal is split after each \x9d
// because a hex escape takes in all hex digits that follow, and "cdef" and "ab" consist of such
// digits.
TEST(SessionError, MaskNeverCutsACharacter) {
  // Eight characters are hidden entirely, as four from each end would reveal the whole key. Nine
  // is the shortest length that shows both ends, with one character left out.
  EXPECT_EQ(client::mask_api_key("12345678"), "***");
  EXPECT_EQ(client::mask_api_key("123456789"), "1234...6789");
  // "ờ" is three bytes; a cut through it would leave broken UTF-8.
  EXPECT_EQ(client::mask_api_key("ab\xe1\xbb\x9d"
                                 "cdef\xe1\xbb\x9d"
                                 "ab"),
            "ab...ab");
}
