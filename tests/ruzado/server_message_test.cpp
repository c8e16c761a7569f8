/*
 * Checks how JSON text from the server is sorted into message variants and read into their fields.
 * A table feeds literal inputs to parse_server_message and compares each outcome with a variant
 * name, a syntax failure or an exact failure text; where a row has a check, it then looks at the
 * fields. Further tests call the record readers and the string-like rule directly on parsed JSON,
 * so the sorting step plays no part there. The last two cover the way back to text, for unknown
 * values and for token events.
 */
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>

#include "core/json.h"
#include "ruzado/protocol.h"
#include "ruzado/token_event.h"

using namespace parlevo::ruzado::protocol;
using nlohmann::json;

namespace {

// The error of a reader's result as text, or "" when it reads.
template <typename R>
std::string failure(const R& read) {
  // The empty string stands for success, so one string comparison covers both outcomes.
  return read.ok() ? "" : read.error();
}

// Unknown is the fallthrough and is not tested for, so a variant missing from this list would show
// up as Unknown. The names must match those the table and its loop use.
std::string variant_name(const ServerMessage& m) {
  if (m.is<ServerMessage::Transcript>()) return "Transcript";
  if (m.is<ServerMessage::Finished>()) return "Finished";
  if (m.is<ServerMessage::SessionState>()) return "SessionState";
  if (m.is<ServerMessage::Error>()) return "Error";
  if (m.is<ServerMessage::Keepalive>()) return "Keepalive";
  return "Unknown";
}

// Finished carries the same message type as Transcript, so checks can read either through here.
// The reference points into m and must not outlive it.
const TranscriptMessage& transcript(const ServerMessage& m) {
  if (m.is<ServerMessage::Finished>()) return m.get<ServerMessage::Finished>().message;
  return m.get<ServerMessage::Transcript>().message;
}
// at() throws when the token list is empty, so the test fails instead of reading past the end.
const TranscriptToken& token0(const ServerMessage& m) { return transcript(m).tokens.at(0); }
const ServerErrorMessage& error_of(const ServerMessage& m) { return m.get<ServerMessage::Error>().message; }

using Check = std::function<void(const ServerMessage&)>;

// A row without a check tests only the variant or the failure text.
struct Row {
  std::string input;
  // A variant name, "syntax" for a JSON syntax failure, or the exact failure text.
  std::string expect;
  Check check = nullptr;
};

// Expected when error_code is neither a string nor a whole number that fits 16 bits: 65535 reads,
// while 65536, -1, 401.5, null and [401] all end in this text.
const std::string kUntagged = "data did not match any variant of untagged enum ErrorCode";

}  // namespace

TEST(ServerMessage, ClassifiesAndReadsEveryCase) {
  // Many rows fix which key wins when several are present. error_code together with error_message
  // gives Error even beside tokens and finished, but either one alone is Unknown. Tokens win over
  // a keepalive type, while a session_state type wins over tokens. A finished that is not a
  // boolean does not count, the type is compared with case, and the last of two type keys is used.
  const Row rows[] = {
      // Not JSON at all.
      {"", "syntax"},
      {R"({"tokens":[{"text":"a")", "syntax"},
      {R"({} x)", "syntax"},
      // Values without keys.
      {"{}", "Unknown",
       [](const ServerMessage& m) { EXPECT_EQ(m.get<ServerMessage::Unknown>().to_json_text(), "{}"); }},
      {"[]", "Unknown",
       [](const ServerMessage& m) { EXPECT_EQ(m.get<ServerMessage::Unknown>().to_json_text(), "[]"); }},
      {R"("hi")", "Unknown",
       [](const ServerMessage& m) { EXPECT_EQ(*m.get<ServerMessage::Unknown>().value, json("hi")); }},
      {"42", "Unknown", [](const ServerMessage& m) { EXPECT_EQ(*m.get<ServerMessage::Unknown>().value, json(42)); }},
      {"null", "Unknown",
       [](const ServerMessage& m) { EXPECT_TRUE(m.get<ServerMessage::Unknown>().value->is_null()); }},
      {R"([{"tokens":[]}])", "Unknown"},
      // Session states.
      {R"({"type":"session_state","state":"active","tokens":[]})", "SessionState",
       [](const ServerMessage& m) { EXPECT_EQ(m.get<ServerMessage::SessionState>().message.state, "active"); }},
      {R"({"type":"session_state"})", "missing field `state`"},
      {R"({"type":"session_state","state":"paused","requestId":"r1","reason":"user","activeMs":18446744073709551615,"acceptedAudioMs":0,"audioOffsetMs":12000,"billableSeconds":7,"streamGeneration":3,"idempotent":true})",
       "SessionState",
       [](const ServerMessage& m) {
         const auto& s = m.get<ServerMessage::SessionState>().message;
         EXPECT_EQ(s.request_id, "r1");
         EXPECT_EQ(s.reason, "user");
         // The input is 2^64 - 1, the largest value that fits. One more, in the next row, is
         // parsed as a floating point number and refused as such, whereas streamGeneration
         // 4294967296 is still an integer and is refused for its range.
         EXPECT_EQ(s.active_ms, std::numeric_limits<std::uint64_t>::max());
         EXPECT_EQ(s.accepted_audio_ms, 0u);
         EXPECT_EQ(s.audio_offset_ms, 12000u);
         EXPECT_EQ(s.billable_seconds, 7u);
         EXPECT_EQ(s.stream_generation, 3u);
         EXPECT_EQ(s.idempotent, true);
       }},
      {R"({"type":"session_state","state":"x","activeMs":18446744073709551616})",
       "invalid type: floating point `18446744073709552000.0`, expected u64"},
      {R"({"type":"session_state","state":"x","streamGeneration":4294967296})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"type":"session_state","state":"x","streamGeneration":2.0})",
       "invalid type: floating point `2.0`, expected u32"},
      {R"({"type":"session_state","state":"x","idempotent":"yes"})",
       "invalid type: string \"yes\", expected a boolean"},
      // Errors and conflicts.
      {R"({"type":"active_sessions_conflict","sessions":[]})", "missing field `error_code`"},
      {R"({"type":"active_sessions_conflict","code":"active_transcript_sessions","error_code":409,"sessions":[{"sessionId":"s1","clientApp":"web"},["s2",null,"live"]]})",
       "Error",
       [](const ServerMessage& m) {
         const auto& e = error_of(m);
         // The conflict type makes this an Error without any error_message, which then reads as
         // empty. It still needs error_code, as the row before shows.
         EXPECT_EQ(e.error_message, "");
         EXPECT_EQ(e.code, "active_transcript_sessions");
         // The lines below index both entries, so a wrong size has to stop here. Inside a lambda
         // this leaves only the check, and the table goes on.
         ASSERT_EQ(e.sessions.size(), 2u);
         EXPECT_EQ(e.sessions[0].session_id, "s1");
         EXPECT_EQ(e.sessions[0].client_app, "web");
         // The second session came as an array, ["s2",null,"live"], read by position as id, client
         // app and mode. The null gives no value, and the positions left off the end are accepted.
         EXPECT_EQ(e.sessions[1].session_id, "s2");
         EXPECT_EQ(e.sessions[1].client_app, std::nullopt);
         EXPECT_EQ(e.sessions[1].mode, "live");
       }},
      {R"({"type":"active_sessions_conflict","error_code":409,"sessions":[{"clientApp":"web"}]})",
       "missing field `sessionId`"},
      {R"({"error_code":401})", "Unknown"},
      {R"({"error_message":"bad"})", "Unknown"},
      {R"({"error_code":500,"error_message":"x","tokens":[],"finished":true})", "Error"},
      {R"({"error_code":401,"error_message":"no"})", "Error",
       [](const ServerMessage& m) {
         // A numeric code stays a number and the quoted "401" of the next row stays text; neither
         // is converted to the other.
         EXPECT_EQ(error_of(m).error_code, ErrorCode{ErrorCode::Number{401}});
         EXPECT_EQ(error_of(m).error_message, "no");
       }},
      {R"({"error_code":"401","error_message":""})", "Error",
       [](const ServerMessage& m) { EXPECT_EQ(error_of(m).error_code, ErrorCode{ErrorCode::Text{"401"}}); }},
      {R"({"error_code":65535,"error_message":""})", "Error"},
      {R"({"error_code":65536,"error_message":""})", kUntagged},
      {R"({"error_code":-1,"error_message":""})", kUntagged},
      {R"({"error_code":401.5,"error_message":""})", kUntagged},
      {R"({"error_code":null,"error_message":""})", kUntagged},
      {R"({"error_code":[401],"error_message":""})", kUntagged},
      {R"({"error_code":1,"error_message":"","code":5})", "invalid type: integer `5`, expected a string"},
      {R"({"error_code":1,"error_message":null})", "invalid type: null, expected a string"},
      {R"({"error_code":1,"error_message":"m","org_error":"org_x","type":"t","state":"paused","requestId":"q"})",
       "Error",
       [](const ServerMessage& m) {
         const auto& e = error_of(m);
         EXPECT_EQ(e.org_error, "org_x");
         // A type that is not one of the known names is kept as data and does not change the
         // variant.
         EXPECT_EQ(e.type, "t");
         EXPECT_EQ(e.state, "paused");
         EXPECT_EQ(e.request_id, "q");
       }},
      // Results.
      {R"({"finished":true})", "Finished",
       [](const ServerMessage& m) {
         // finished alone is enough; the absent token list reads as empty.
         EXPECT_TRUE(transcript(m).tokens.empty());
         EXPECT_TRUE(transcript(m).finished);
       }},
      {R"({"finished":false,"tokens":[]})", "Transcript"},
      {R"({"finished":"yes"})", "Unknown"},
      {R"({"type":"keepalive","tokens":[]})", "Transcript"},
      {R"({"type":"KEEPALIVE"})", "Unknown"},
      {R"({"type":"keepalive"})", "Keepalive"},
      {R"({"type":"x","type":"keepalive"})", "Keepalive"},
      {R"({"tokens":null})", "invalid type: null, expected a sequence"},
      {R"({"tokens":[]})", "Transcript", [](const ServerMessage& m) { EXPECT_TRUE(transcript(m).tokens.empty()); }},
      {R"({"tokens":["x"]})", "invalid type: string \"x\", expected struct TranscriptToken"},
      {R"({"tokens":[7]})", "invalid type: integer `7`, expected struct TranscriptToken"},
      {R"({"tokens":[{"is_final":true}]})", "missing field `text`"},
      {R"({"tokens":[{"text":" hi","is_final":true,"start_ms":120,"end_ms":180.5,"confidence":0.9,"is_soft_endpoint":true}]})",
       "Transcript",
       [](const ServerMessage& m) {
         const auto& t = token0(m);
         // The leading space of the text is kept, since it separates words, whereas speaker and
         // language are trimmed.
         EXPECT_EQ(t.text, " hi");
         EXPECT_TRUE(t.is_final);
         // Times may come as whole numbers or fractions: 120 and 180.5 are both read as doubles.
         EXPECT_EQ(t.start_ms, 120.0);
         EXPECT_EQ(t.end_ms, 180.5);
         EXPECT_EQ(t.confidence, 0.9);
         EXPECT_TRUE(t.is_soft_endpoint);
       }},
      {R"({"tokens":[{"text":"a","speaker":2,"language":" A ","translation_status":"","segment_id":1.5}]})",
       "Transcript",
       [](const ServerMessage& m) {
         const auto& t = token0(m);
         // The string-like fields take numbers as well as strings: 2 becomes "2" and 1.5 becomes
         // "1.5". " A " is trimmed to "A", and an empty string counts as no value.
         EXPECT_EQ(t.speaker, "2");
         EXPECT_EQ(t.language, "A");
         EXPECT_EQ(t.translation_status, std::nullopt);
         EXPECT_EQ(t.segment_id, "1.5");
       }},
      {R"({"tokens":[{"text":"a","speaker":true,"language":[1],"segment_id":3.0,"translation_status":-7}]})",
       "Transcript",
       [](const ServerMessage& m) {
         const auto& t = token0(m);
         // A value of the wrong kind in a string-like field, here true and [1], is dropped without
         // failing the message. Strictly typed fields differ: is_final null or start_ms "120"
         // fails the whole read.
         EXPECT_EQ(t.speaker, std::nullopt);
         EXPECT_EQ(t.language, std::nullopt);
         EXPECT_EQ(t.segment_id, "3.0");
         EXPECT_EQ(t.translation_status, "-7");
       }},
      {R"({"tokens":[{"text":"a","segment_id":1e3}]})", "Transcript",
       [](const ServerMessage& m) { EXPECT_EQ(token0(m).segment_id, "1000.0"); }},
      {R"({"tokens":[],"source_language":""})", "Transcript",
       [](const ServerMessage& m) { EXPECT_EQ(transcript(m).source_language, ""); }},
      {R"({"tokens":[{"text":"a","start_ms":"120"}]})", "invalid type: string \"120\", expected f64"},
      {R"({"tokens":[{"text":"a","is_final":null}]})", "invalid type: null, expected a boolean"},
      {R"({"tokens":[],"stream_generation":2})", "Transcript",
       [](const ServerMessage& m) { EXPECT_EQ(transcript(m).stream_generation, 2u); }},
      {R"({"tokens":[],"stream_generation":2.0})", "invalid type: floating point `2.0`, expected u32"},
      {R"({"tokens":[],"stream_generation":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"tokens":[],"stream_generation":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"tokens":[],"stream_generation":4294967295})", "Transcript"},
      {R"({"tokens":[],"final_audio_proc_ms":1,"audio_final_proc_ms":2})", "duplicate field `final_audio_proc_ms`"},
      {R"({"tokens":[],"total_audio_proc_ms":1,"audio_total_proc_ms":2})", "duplicate field `total_audio_proc_ms`"},
      {R"({"tokens":[],"audio_final_proc_ms":900,"audio_total_proc_ms":1000,"final_proc_time_ms":3,"total_proc_time_ms":4,"audio_offset_ms":5,"endpoint":true})",
       "Transcript",
       [](const ServerMessage& m) {
         const auto& r = transcript(m);
         // The input says audio_final_proc_ms, a second spelling of the same field. Either
         // spelling is accepted, but both in one object are a duplicate, as the two rows above
         // show.
         EXPECT_EQ(r.final_audio_proc_ms, 900.0);
         EXPECT_EQ(r.total_audio_proc_ms, 1000.0);
         EXPECT_EQ(r.final_proc_time_ms, 3.0);
         EXPECT_EQ(r.total_proc_time_ms, 4.0);
         EXPECT_EQ(r.audio_offset_ms, 5.0);
         EXPECT_TRUE(r.endpoint);
       }},
      // Tokens by position.
      {R"({"tokens":[["hi"]]})", "Transcript",
       [](const ServerMessage& m) {
         // Only the text is required in a token given as an array; the positions after it fall
         // back to their defaults. An empty array fails, and so does an eleventh element, even
         // when the first ten are good.
         const auto& t = token0(m);
         EXPECT_EQ(t.text, "hi");
         EXPECT_FALSE(t.is_final);
         EXPECT_EQ(t.start_ms, std::nullopt);
       }},
      {R"({"tokens":[["hi",true,1,2," s ","en",0.5,"original",9,true]]})", "Transcript",
       [](const ServerMessage& m) {
         const auto& t = token0(m);
         EXPECT_TRUE(t.is_final);
         // The string-like rule holds by position too: " s " is trimmed and the number 9 becomes
         // "9".
         EXPECT_EQ(t.speaker, "s");
         EXPECT_EQ(t.segment_id, "9");
         EXPECT_TRUE(t.is_soft_endpoint);
       }},
      {R"({"tokens":[[]]})", "invalid length 0, expected struct TranscriptToken with 10 elements"},
      {R"({"tokens":[["a",false,null,null,null,null,null,null,null,false,1]]})",
       "invalid length 11, expected fewer elements in array"},
      {R"({"tokens":[["a",null]]})", "invalid type: null, expected a boolean"},
      // The first bad member in byte order of keys is reported, before a missing key.
      {R"({"tokens":[{"text":1,"end_ms":"x"}]})", "invalid type: string \"x\", expected f64"},
      {R"({"tokens":[{"start_ms":"x"}]})", "invalid type: string \"x\", expected f64"},
      // Unknown keys are skipped whatever they hold.
      {R"({"zz":{"a":[1,{"b":null}]},"tokens":[{"text":"a","Text":5,"extra":[[]]}],"more":true})", "Transcript",
       [](const ServerMessage& m) { EXPECT_EQ(token0(m).text, "a"); }},
      // Nesting deeper than the reader accepts is a failure, not a crash.
      {std::string(5000, '['), "syntax"},
      {std::string(128, '[') + std::string(128, ']'), "Unknown"},
      {R"({"tokens":[],"audio_offset_ms":1e400})", "syntax"},
  };

  for (const auto& row : rows) {
    // Cut to 200 characters so that the row of 5000 brackets does not flood a failure report.
    SCOPED_TRACE(row.input.substr(0, 200));
    // The last rows probe limits. 128 nested arrays still read, while 1e400 is well-formed JSON
    // but too large for a double, so it fails as a syntax error.
    const ParseResult r = parse_server_message(row.input);
    if (row.expect == "syntax") {
      ASSERT_FALSE(r.ok());
      // Only the mention of a position is required, so the rest of the parser's wording may
      // change.
      EXPECT_NE(r.error.find("line"), std::string::npos) << r.error;
      EXPECT_NE(r.error.find("column"), std::string::npos) << r.error;
      continue;
    }
    // Any other text in expect is taken as an exact failure message, so a misspelt variant name
    // makes its row fail at the assertion below.
    const bool is_variant = row.expect == "Transcript" || row.expect == "Finished" || row.expect == "SessionState" ||
                            row.expect == "Error" || row.expect == "Keepalive" || row.expect == "Unknown";
    if (!is_variant) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error, row.expect);
      continue;
    }
    ASSERT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(variant_name(*r.message), row.expect);
    // The comparison is repeated because the EXPECT above does not stop the row, and a check must
    // not ask for a variant the message does not hold.
    if (row.check && variant_name(*r.message) == row.expect) row.check(*r.message);
  }
}

// A short array is reported at the first required position it lacks: five elements of a server
// error read well, then the sixth is missing, hence length 5 of 8. A wrong type met earlier is
// reported first, as with [{"a":1}].
TEST(ServerMessage, RecordReadersByPositionAndWrongShape) {
  struct Case {
    const char* value;
    // The readers return different result types, so each case wraps its own call and gives back
    // plain text.
    std::function<std::string(const json&)> read;  // the reader's error, or ""
    // Null means that the value must read without an error.
    const char* error;
  } cases[] = {
      {R"([null,null,null,null,[]])", [](const json& v) { return failure(read_server_error_message(v)); },
       "invalid length 5, expected struct ServerErrorMessage with 8 elements"},
      {R"([])", [](const json& v) { return failure(read_session_state_message(v)); },
       "invalid length 0, expected struct SessionStateMessage with 9 elements"},
      {R"([])", [](const json& v) { return failure(read_active_session_summary(v)); },
       "invalid length 0, expected struct ActiveSessionSummary with 9 elements"},
      {R"("x")", [](const json& v) { return failure(read_transcript_message(v)); },
       "invalid type: string \"x\", expected struct TranscriptMessage"},
      {R"(true)", [](const json& v) { return failure(read_session_state_message(v)); },
       "invalid type: boolean `true`, expected struct SessionStateMessage"},
      {R"([{"a":1}])", [](const json& v) { return failure(read_server_error_message(v)); },
       "invalid type: map, expected a string"},
      {R"({"a":1})", [](const json& v) { return failure(read_server_error_message(v)); }, "missing field `error_code`"},
      {R"(["a\"b\n"])", [](const json& v) { return failure(read_active_session_summary(v)); }, nullptr},
      {R"([1])", [](const json& v) { return failure(read_active_session_summary(v)); },
       "invalid type: integer `1`, expected a string"},
      {R"([[]])", [](const json& v) { return failure(read_active_session_summary(v)); },
       "invalid type: sequence, expected a string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    // Throws on malformed text, so each case must hold valid JSON; only its shape may be wrong.
    const json v = json::parse(c.value);
    // Null is turned into "" to match what failure() gives for success.
    EXPECT_EQ(c.read(v), c.error ? c.error : "");
  }
}

// Numbers keep their JSON kind in the text: 42 has no decimal part, while 3.0 and 1e3 are floating
// point and become "3.0" and "1000.0". Strings are trimmed, and blank ones give no value, as do
// booleans, null, arrays and objects.
TEST(ServerMessage, StringLikeRule) {
  struct Case {
    const char* value;
    std::optional<std::string> want;
  } cases[] = {
      {"42", "42"},
      {"-7", "-7"},
      {"2.5", "2.5"},
      {"3.0", "3.0"},
      {"1e3", "1000.0"},
      {R"(" a ")", "a"},
      {R"("")", std::nullopt},
      {R"("  ")", std::nullopt},
      {"true", std::nullopt},
      {"null", std::nullopt},
      {"[]", std::nullopt},
      {"{}", std::nullopt},
      // Unicode white space (no-break and ideographic spaces) is trimmed too.
      {"\"\xC2\xA0x\xE3\x80\x80\"", "x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(deserialize_optional_string_like(json::parse(c.value)), c.want) << c.value;
  }
}

TEST(ServerMessage, UnknownValueWrittenCompactly) {
  // The input has loose spacing, a float without a fraction, an escaped newline and a letter
  // outside ASCII. On the way out the spacing goes, 2.0 keeps its decimal, the newline is escaped
  // again and the letter stays as it is.
  const auto r = parse_server_message(R"({ "b" : [1, 2.0, "é\n"], "a" : null, "a" : {"x":true} })");
  ASSERT_TRUE(r.ok()) << r.error;
  // Keys sorted, the last of a repeated key kept.
  EXPECT_EQ(r.message->get<ServerMessage::Unknown>().to_json_text(), "{\"a\":{\"x\":true},\"b\":[1,2.0,\"é\\n\"]}");
}

// The whole text is compared, so a key that is moved, renamed or left out when empty breaks the
// test. Absent values are written as null.
TEST(TranscriptTokenEvent, KeysInFixedOrderWithNulls) {
  const auto r = parse_server_message(
      R"({"tokens":[{"text":"xin chào","is_final":true,"start_ms":1200,"speaker":"1","language":"vi","is_soft_endpoint":true},{"text":"b"}],"source_language":"en"})");
  ASSERT_TRUE(r.ok()) << r.error;
  // A reference into r, which has to stay alive while the tokens are used.
  const auto& msg = r.message->get<ServerMessage::Transcript>().message;

  // The source language belongs to the message and not to the token, so it is passed in
  // separately. The whole number 1200 comes out as 1200.0 because times are held as doubles.
  auto first = parlevo::ruzado::client::TranscriptTokenEvent::from_token(msg.tokens[0], msg.source_language);
  EXPECT_EQ(
      first.to_json().dump(),
      R"({"text":"xin chào","isFinal":true,"startMs":1200.0,"endMs":null,"speaker":"1","language":"vi","confidence":null,"sourceLanguage":"en","translationStatus":null,"segmentId":null,"isEndpoint":false,"isSoftEndpoint":true})");

  // Passing no source language gives null although the message says "en", so the event relies on
  // the argument alone.
  auto second = parlevo::ruzado::client::TranscriptTokenEvent::from_token(msg.tokens[1], std::nullopt);
  // Set by hand because the endpoint flag is not taken from the token; the first event shows it
  // false even with the soft endpoint set.
  second.is_endpoint = true;
  EXPECT_EQ(
      second.to_json().dump(),
      R"({"text":"b","isFinal":false,"startMs":null,"endMs":null,"speaker":null,"language":null,"confidence":null,"sourceLanguage":null,"translationStatus":null,"segmentId":null,"isEndpoint":true,"isSoftEndpoint":false})");
}
