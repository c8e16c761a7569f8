/*
 * Turns the text of one server frame into a typed message or an error text, and checks a
 * transcript's times against the audio sent. A frame is parsed as JSON, classified by the members
 * it has, and then read into a record by one generic reader. That reader looks each member up in a
 * field table and calls the table's setter with the field's index, so a table's order and its
 * setter's case numbers must change together. Value readers return failures as results that pass
 * up unchanged, so one bad value rejects the whole frame. No state is kept between calls.
 */
#include "ruzado/protocol.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <string_view>

#include "core/json.h"
#include "core/json_read.h"
#include "core/text.h"
#include "core/unicode.h"

namespace parlevo::ruzado::protocol {
namespace {

using core::Result;
using core::Status;
using Json = nlohmann::json;
using value_t = Json::value_t;

// A float in plain decimal notation (never an exponent) from its shortest
// round-trip digits, keeping ".0" on whole values: 1e19 gives 10000000000000000000.0.
std::string plain_float(double d) {
  // These two must leave early: their text has no exponent, so the split below would hand the
  // whole word to std::stoi, which throws.
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "inf" : "-inf";
  char buf[64];
  // Without a precision, to_chars writes the shortest digits that read back to the same value.
  // Those need about 24 characters at most, so the buffer is large enough and the result code is
  // not looked at.
  const auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  const std::string sci(buf, res.ptr);  // [-]D[.DDD]e[+-]XX
  const auto e = sci.find('e');
  std::string mantissa = sci.substr(0, e);
  // The exponent keeps its sign, which std::stoi accepts: "+03" gives 3.
  const int exponent = std::stoi(sci.substr(e + 1));
  std::string sign;
  if (!mantissa.empty() && mantissa.front() == '-') {
    sign = "-";
    mantissa.erase(0, 1);
  }
  // With the point removed, the digits and the exponent alone describe the size: 1234.5 is
  // "1.2345e+03", so the digits are "12345" and the point belongs after the fourth.
  std::string digits;
  for (const char c : mantissa) {
    if (c != '.') digits += c;
  }
  // The value is 0.digits x 10^(exponent + 1).
  const int point = exponent + 1;
  std::string out;
  if (point <= 0) {
    // Values below one: 0.0015 is "1.5e-03", so `point` is -2 and two zeros go between "0." and
    // "15".
    out = "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
  } else if (static_cast<std::size_t>(point) >= digits.size()) {
    // Whole values are padded up to the point: 1200 has the digits "12" and point 4, which gives
    // "1200.0". Zero has one digit and point 1 and becomes "0.0".
    out = digits + std::string(static_cast<std::size_t>(point) - digits.size(), '0') + ".0";
  } else {
    out = digits.substr(0, static_cast<std::size_t>(point)) + "." + digits.substr(static_cast<std::size_t>(point));
  }
  return sign + out;
}

// How the server-message reader shows a found value's own text.
const core::json::ValueText kValueText{&plain_float, [](const std::string& s) { return core::text::debug_quoted(s); }};

// Adds this file's value texts, so that error messages show floats and strings in one form
// throughout.
core::Error<std::string> invalid_type(const Json& v, std::string_view expected) {
  return core::json::invalid_type(v, expected, &kValueText);
}

// --- value rules ---------------------------------------------------------------

Result<std::string> required_text(const Json& v) {
  // Only the type is checked; an empty string passes.
  if (!v.is_string()) return invalid_type(v, "a string");
  return v.get<std::string>();
}

// Null reads as no value, but a value of another type is an error. A key that is absent does not
// get here: read_record leaves such a field at its default.
Result<std::optional<std::string>> optional_text(const Json& v) {
  if (v.is_null()) return std::optional<std::string>();
  return std::optional<std::string>(PARLEVO_TRY(required_text(v)));
}

Result<std::optional<double>> optional_f64(const Json& v) {
  if (v.is_null()) return std::optional<double>();
  // Integers pass as well and are converted, so whole numbers beyond 2^53 may be rounded.
  if (!v.is_number()) return invalid_type(v, "f64");
  return std::optional<double>(v.get<double>());
}

Result<std::optional<std::uint64_t>> optional_uint(const Json& v, std::uint64_t max, std::string_view name) {
  if (v.is_null()) return std::optional<std::uint64_t>();
  return std::optional<std::uint64_t>(PARLEVO_TRY(core::json::unsigned_value(v, max, name, &kValueText)));
}

Result<std::optional<std::uint32_t>> optional_u32(const Json& v) {
  const auto n = PARLEVO_TRY(optional_uint(v, std::numeric_limits<std::uint32_t>::max(), "u32"));
  if (!n) return std::optional<std::uint32_t>();
  // The narrowing loses nothing, because the call above was bounded by the largest 32-bit value.
  return std::optional<std::uint32_t>(static_cast<std::uint32_t>(*n));
}

Result<std::optional<std::uint64_t>> optional_u64(const Json& v) {
  return optional_uint(v, std::numeric_limits<std::uint64_t>::max(), "u64");
}

// Null is refused here and accepted by optional_flag, so "is_final": null rejects a frame while
// "idempotent": null does not.
Result<bool> flag(const Json& v) {
  if (!v.is_boolean()) return invalid_type(v, "a boolean");
  return v.get<bool>();
}

Result<std::optional<bool>> optional_flag(const Json& v) {
  if (v.is_null()) return std::optional<bool>();
  return std::optional<bool>(PARLEVO_TRY(flag(v)));
}

template <typename R>
Result<std::vector<R>> list_of(const Json& v, Result<R> (*reader)(const Json&)) {
  // Null is not taken for an empty list. The first element that fails ends the reading, and the
  // elements read before it are dropped.
  if (!v.is_array()) return invalid_type(v, "a sequence");
  std::vector<R> out;
  out.reserve(v.size());
  for (const auto& e : v) out.push_back(PARLEVO_TRY(reader(e)));
  return out;
}

// --- records -------------------------------------------------------------------

struct Field {
  // Also the name shown in error texts, even when the input used the alias.
  const char* key;
  const char* alias;  // or nullptr
  // A missing required field is an error; any other missing field keeps the value it has in a
  // fresh record.
  bool required;
};

// Reads a record from an object by key or from an array by position, where element i belongs to
// table entry i. Reordering a table therefore changes the accepted array form too, not just the
// setter's case numbers.
template <typename R, std::size_t N>
Result<R> read_record(const Json& v, std::string_view name, const std::array<Field, N>& fields,
                      Status (*set)(R&, std::size_t, const Json&)) {
  R r{};
  if (v.is_object()) {
    std::array<bool, N> seen{};
    // The parsed object keeps its members sorted by key (byte order).
    for (auto it = v.begin(); it != v.end(); ++it) {
      const std::string& key = it.key();
      std::size_t i = 0;
      while (i < N && key != fields[i].key && (fields[i].alias == nullptr || key != fields[i].alias)) {
        ++i;
      }
      // An unknown key is skipped, so fields added by the server do not break the reading. This
      // also covers the "type" of a session-state message, which its table does not list.
      if (i == N) continue;
      // An object holds each key once, so this can only happen when a field comes under its key
      // and its alias together, such as "final_audio_proc_ms" with "audio_final_proc_ms".
      if (seen[i]) return core::err(std::string("duplicate field `") + fields[i].key + "`");
      seen[i] = true;
      PARLEVO_TRY(set(r, i, it.value()));
    }
    // Runs after all values were read, so a bad value is reported ahead of a missing field.
    for (std::size_t i = 0; i < N; ++i) {
      if (fields[i].required && !seen[i]) return core::json::missing_field(fields[i].key);
    }
    return r;
  }
  if (v.is_array()) {
    const std::size_t n = v.size();
    for (std::size_t i = 0; i < n && i < N; ++i) PARLEVO_TRY(set(r, i, v[i]));
    // A short array is accepted if only optional fields are left out. Otherwise the first required
    // index goes into the error: three elements against kErrorFields pass over 3 and 4 and stop at
    // 5, the error code.
    for (std::size_t i = n; i < N; ++i) {
      if (fields[i].required) {
        return core::err(core::json::invalid_length_text(i, name, N));
      }
    }
    // Checked last, so a bad value among the first N elements is reported before the excess
    // length.
    if (n > N) return core::err("invalid length " + std::to_string(n) + ", expected fewer elements in array");
    return r;
  }
  return invalid_type(v, "struct " + std::string(name));
}

// An entry's place is its case number in set_token and its position in the array form. A new field
// belongs at the end, with the array's size and a new case to match.
constexpr std::array<Field, 10> kTokenFields{{
    {"text", nullptr, true},
    {"is_final", nullptr, false},
    {"start_ms", nullptr, false},
    {"end_ms", nullptr, false},
    {"speaker", nullptr, false},
    {"language", nullptr, false},
    {"confidence", nullptr, false},
    {"translation_status", nullptr, false},
    {"segment_id", nullptr, false},
    {"is_soft_endpoint", nullptr, false},
}};

// The text, flags and numbers are strict and can fail the token. Speaker, language, translation
// status and segment id are lenient: a value of an unsuitable type just leaves them empty.
Status set_token(TranscriptToken& r, std::size_t i, const Json& v) {
  switch (i) {
    case 0:
      r.text = PARLEVO_TRY(required_text(v));
      break;
    case 1:
      r.is_final = PARLEVO_TRY(flag(v));
      break;
    case 2:
      r.start_ms = PARLEVO_TRY(optional_f64(v));
      break;
    case 3:
      r.end_ms = PARLEVO_TRY(optional_f64(v));
      break;
    case 4:
      // A speaker sent as the number 2 and one sent as " 2 " both become "2", so later comparisons
      // need not care which form arrived.
      r.speaker = deserialize_optional_string_like(v);
      break;
    case 5:
      r.language = deserialize_optional_string_like(v);
      break;
    case 6:
      r.confidence = PARLEVO_TRY(optional_f64(v));
      break;
    case 7:
      r.translation_status = deserialize_optional_string_like(v);
      break;
    case 8:
      r.segment_id = deserialize_optional_string_like(v);
      break;
    case 9:
      r.is_soft_endpoint = PARLEVO_TRY(flag(v));
      break;
  }
  return core::ok_status();
}

// No field is required, so even an empty object reads as a message with default values; classify
// has to decide beforehand that a frame is a transcript. The two aliases let either spelling fill
// the same member.
constexpr std::array<Field, 10> kMessageFields{{
    {"tokens", nullptr, false},
    {"source_language", nullptr, false},
    {"finished", nullptr, false},
    {"endpoint", nullptr, false},
    {"final_proc_time_ms", nullptr, false},
    {"total_proc_time_ms", nullptr, false},
    {"final_audio_proc_ms", "audio_final_proc_ms", false},
    {"total_audio_proc_ms", "audio_total_proc_ms", false},
    {"stream_generation", nullptr, false},
    {"audio_offset_ms", nullptr, false},
}};

Result<TranscriptToken> token_from(const Json& v) { return read_transcript_token(v); }

Status set_message(TranscriptMessage& r, std::size_t i, const Json& v) {
  switch (i) {
    case 0:
      // One token that cannot be read rejects the whole message, not just that token.
      r.tokens = PARLEVO_TRY(list_of<TranscriptToken>(v, &token_from));
      break;
    case 1:
      // Strict, unlike the language of a token: a number here is an error.
      r.source_language = PARLEVO_TRY(optional_text(v));
      break;
    case 2:
      r.finished = PARLEVO_TRY(flag(v));
      break;
    case 3:
      r.endpoint = PARLEVO_TRY(flag(v));
      break;
    case 4:
      r.final_proc_time_ms = PARLEVO_TRY(optional_f64(v));
      break;
    case 5:
      r.total_proc_time_ms = PARLEVO_TRY(optional_f64(v));
      break;
    case 6:
      r.final_audio_proc_ms = PARLEVO_TRY(optional_f64(v));
      break;
    case 7:
      r.total_audio_proc_ms = PARLEVO_TRY(optional_f64(v));
      break;
    case 8:
      r.stream_generation = PARLEVO_TRY(optional_u32(v));
      break;
    case 9:
      r.audio_offset_ms = PARLEVO_TRY(optional_f64(v));
      break;
  }
  return core::ok_status();
}

// The keys are in camel case while the record's members are not, so the table and set_state are
// the only link between the two names.
constexpr std::array<Field, 9> kStateFields{{
    {"state", nullptr, true},
    {"requestId", nullptr, false},
    {"reason", nullptr, false},
    {"activeMs", nullptr, false},
    {"acceptedAudioMs", nullptr, false},
    {"audioOffsetMs", nullptr, false},
    {"billableSeconds", nullptr, false},
    {"streamGeneration", nullptr, false},
    {"idempotent", nullptr, false},
}};

Status set_state(SessionStateMessage& r, std::size_t i, const Json& v) {
  switch (i) {
    case 0:
      r.state = PARLEVO_TRY(required_text(v));
      break;
    case 1:
      r.request_id = PARLEVO_TRY(optional_text(v));
      break;
    case 2:
      r.reason = PARLEVO_TRY(optional_text(v));
      break;
    case 3:
      r.active_ms = PARLEVO_TRY(optional_u64(v));
      break;
    case 4:
      r.accepted_audio_ms = PARLEVO_TRY(optional_u64(v));
      break;
    case 5:
      // A whole number here, whereas the transcript message reads its offset of the same name as a
      // float.
      r.audio_offset_ms = PARLEVO_TRY(optional_u64(v));
      break;
    case 6:
      r.billable_seconds = PARLEVO_TRY(optional_u64(v));
      break;
    case 7:
      r.stream_generation = PARLEVO_TRY(optional_u32(v));
      break;
    case 8:
      // Stays empty when absent or null, so a reader can tell "not stated" from false.
      r.idempotent = PARLEVO_TRY(optional_flag(v));
      break;
  }
  return core::ok_status();
}

// Only the session id is required, so a server that leaves out the descriptive fields still gives
// a usable entry.
constexpr std::array<Field, 9> kSummaryFields{{
    {"sessionId", nullptr, true},
    {"clientApp", nullptr, false},
    {"mode", nullptr, false},
    {"source", nullptr, false},
    {"startedAtMs", nullptr, false},
    {"ipAddress", nullptr, false},
    {"userAgent", nullptr, false},
    {"organizationId", nullptr, false},
    {"organizationName", nullptr, false},
}};

Status set_summary(ActiveSessionSummary& r, std::size_t i, const Json& v) {
  switch (i) {
    case 0:
      r.session_id = PARLEVO_TRY(required_text(v));
      break;
    case 1:
      r.client_app = PARLEVO_TRY(optional_text(v));
      break;
    case 2:
      r.mode = PARLEVO_TRY(optional_text(v));
      break;
    case 3:
      r.source = PARLEVO_TRY(optional_text(v));
      break;
    case 4:
      r.started_at_ms = PARLEVO_TRY(optional_f64(v));
      break;
    case 5:
      r.ip_address = PARLEVO_TRY(optional_text(v));
      break;
    case 6:
      r.user_agent = PARLEVO_TRY(optional_text(v));
      break;
    case 7:
      r.organization_id = PARLEVO_TRY(optional_text(v));
      break;
    case 8:
      r.organization_name = PARLEVO_TRY(optional_text(v));
      break;
  }
  return core::ok_status();
}

// Only the error code is required. This also holds for a conflict frame that classify recognises
// by its type alone: without "error_code" it fails to parse.
constexpr std::array<Field, 8> kErrorFields{{
    {"type", nullptr, false},
    {"code", nullptr, false},
    {"state", nullptr, false},
    {"requestId", nullptr, false},
    {"sessions", nullptr, false},
    {"error_code", nullptr, true},
    {"error_message", nullptr, false},
    {"org_error", nullptr, false},
}};

Result<ActiveSessionSummary> summary_from(const Json& v) { return read_active_session_summary(v); }

Status set_error(ServerErrorMessage& r, std::size_t i, const Json& v) {
  switch (i) {
    case 0:
      r.type = PARLEVO_TRY(optional_text(v));
      break;
    case 1:
      r.code = PARLEVO_TRY(optional_text(v));
      break;
    case 2:
      r.state = PARLEVO_TRY(optional_text(v));
      break;
    case 3:
      r.request_id = PARLEVO_TRY(optional_text(v));
      break;
    case 4:
      // One unreadable session entry fails the whole error message, and so does null in place of
      // the list.
      r.sessions = PARLEVO_TRY(list_of<ActiveSessionSummary>(v, &summary_from));
      break;
    case 5:
      r.error_code = PARLEVO_TRY(read_error_code(v));
      break;
    case 6:
      // The key may be absent, but when present it must hold a string; null is an error.
      r.error_message = PARLEVO_TRY(required_text(v));
      break;  // a missing key leaves it empty
    case 7:
      r.org_error = PARLEVO_TRY(optional_text(v));
      break;
  }
  return core::ok_status();
}

// --- parsing the frame ---------------------------------------------------------

bool type_is(const Json& v, std::string_view want) {
  const auto it = v.find("type");
  return it != v.end() && it->is_string() && it->get_ref<const std::string&>() == want;
}

// Picks the message by the first test that fits, so the order of the tests is part of the rules.
// Once a test fits, a reader's failure is the result for the frame; it does not fall through to a
// later test or to Unknown.
Result<ServerMessage> classify(Json v) {
  // Since a frame that is an array is kept as Unknown, read_record's array form matters here only
  // for records nested inside a frame.
  if (!v.is_object()) {
    return ServerMessage{ServerMessage::Unknown{std::make_shared<const Json>(std::move(v))}};
  }
  // Comes before the error test, so a session state that also carries an error code and message
  // stays a session state.
  if (type_is(v, "session_state")) {
    return ServerMessage{ServerMessage::SessionState{PARLEVO_TRY(read_session_state_message(v))}};
  }
  // Without the type, both keys must be present, and only their presence counts here; their values
  // are judged by the reader.
  if (type_is(v, "active_sessions_conflict") || (v.contains("error_code") && v.contains("error_message"))) {
    return ServerMessage{ServerMessage::Error{PARLEVO_TRY(read_server_error_message(v))}};
  }
  // Tested before "tokens", so a last frame that still carries tokens becomes Finished and keeps
  // them. A value of false, or one that is not a boolean, goes on to the tests below.
  const auto finished = v.find("finished");
  if (finished != v.end() && finished->is_boolean() && finished->get<bool>()) {
    return ServerMessage{ServerMessage::Finished{PARLEVO_TRY(read_transcript_message(v))}};
  }
  // The key alone decides: "tokens": null is read as a transcript and then fails as a wrong type.
  if (v.contains("tokens")) {
    return ServerMessage{ServerMessage::Transcript{PARLEVO_TRY(read_transcript_message(v))}};
  }
  // Reached only without "tokens", so a frame with both counts as a transcript.
  if (type_is(v, "keepalive")) return ServerMessage{ServerMessage::Keepalive{}};
  return ServerMessage{ServerMessage::Unknown{std::make_shared<const Json>(std::move(v))}};
}

}  // namespace

std::string ErrorCode::to_text() const {
  if (const auto* n = std::get_if<Number>(&value)) return std::to_string(n->value);
  return std::get<Text>(value).value;
}

std::string ServerMessage::Unknown::to_json_text() const {
  // A missing value is written just like a JSON null.
  return value ? core::json::write(*value, {.floats = core::json::Floats::Shortest}) : std::string("null");
}

// Cannot fail: text is trimmed, numbers become text, and null, booleans, arrays and objects give
// no value. Text of nothing but white space also counts as no value.
std::optional<std::string> deserialize_optional_string_like(const Json& v) {
  switch (v.type()) {
    case value_t::string: {
      const auto t = core::unicode::trim(v.get_ref<const std::string&>());
      if (t.empty()) return std::nullopt;
      return std::string(t);
    }
    case value_t::number_integer:
      return std::to_string(v.get<std::int64_t>());
    // Kept apart from the signed case because values above the signed 64-bit maximum would come
    // out wrong through it.
    case value_t::number_unsigned:
      return std::to_string(v.get<std::uint64_t>());
    case value_t::number_float:
      return core::json::format_f64(v.get<double>());
    default:
      return std::nullopt;
  }
}

// A whole number from 0 to 65535 becomes a Number and any string a Text. So 70000, -1 and 4.5 are
// errors, while the string "70000" is accepted as it is.
Result<ErrorCode> read_error_code(const Json& v) {
  if (v.is_number_unsigned() && v.get<std::uint64_t>() <= 0xFFFF) {
    return ErrorCode{ErrorCode::Number{static_cast<std::uint16_t>(v.get<std::uint64_t>())}};
  }
  // The JSON library also calls an unsigned value an integer, hence the exclusion. This branch
  // takes non-negative values stored as signed, which can occur in a value built by code and not
  // parsed from text.
  if (v.is_number_integer() && !v.is_number_unsigned() && v.get<std::int64_t>() >= 0 &&
      v.get<std::int64_t>() <= 0xFFFF) {
    return ErrorCode{ErrorCode::Number{static_cast<std::uint16_t>(v.get<std::int64_t>())}};
  }
  if (v.is_string()) return ErrorCode{ErrorCode::Text{v.get<std::string>()}};
  return core::err("data did not match any variant of untagged enum ErrorCode");
}

Result<TranscriptToken> read_transcript_token(const Json& v) {
  return read_record<TranscriptToken>(v, "TranscriptToken", kTokenFields, &set_token);
}

Result<TranscriptMessage> read_transcript_message(const Json& v) {
  return read_record<TranscriptMessage>(v, "TranscriptMessage", kMessageFields, &set_message);
}

Result<SessionStateMessage> read_session_state_message(const Json& v) {
  return read_record<SessionStateMessage>(v, "SessionStateMessage", kStateFields, &set_state);
}

Result<ServerErrorMessage> read_server_error_message(const Json& v) {
  return read_record<ServerErrorMessage>(v, "ServerErrorMessage", kErrorFields, &set_error);
}

Result<ActiveSessionSummary> read_active_session_summary(const Json& v) {
  return read_record<ActiveSessionSummary>(v, "ActiveSessionSummary", kSummaryFields, &set_summary);
}

namespace {

// Whether a bare NaN or Infinity (as some writers put a number that is not
// finite) stands outside the strings of `text`.
bool names_non_finite_number(std::string_view text) {
  // Tracks quotes so that a word such as "NaN" in a transcript's text is not taken for a number.
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        // Skips the escaped character; otherwise the \" inside a string would seem to end it and
        // turn the tracking round for the rest of the text.
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (text.compare(i, 3, "NaN") == 0 || text.compare(i, 8, "Infinity") == 0) {
      // The minus sign needs no case of its own: in "-Infinity" the match comes one character
      // later. The comparison is case-sensitive, so "nan" is not found.
      return true;
    }
  }
  return false;
}

}  // namespace

// Reports each failure in the result, as the caller expects no exception: one that got out of here
// would end the program, because the function is noexcept.
ParseResult parse_server_message(std::string_view text) noexcept {
  ParseResult out;
  // A repeated key keeps its last value.
  auto message = [&]() -> Result<ServerMessage> {
    return classify(PARLEVO_TRY(core::json::parse_strict(text, core::json::Duplicates::LastWins)));
  }();
  if (message) {
    out.message = std::move(message).value();
  } else {
    out.error = std::move(message).error();
    // Scans the text only after a failure, so the extra pass costs nothing for frames that parse.
    out.non_finite_number = names_non_finite_number(text);
  }
  return out;
}

// Returns the first time that cannot be right, or nothing when all pass. Tokens are checked in
// order, start before end, then the two audio positions; the processing times and the audio offset
// are not checked.
std::optional<double> impossible_time(const TranscriptMessage& message, double audio_sent_ms) {
  // A negative amount of audio counts as zero, so the limit is at least the margin. A time exactly
  // at the limit still passes.
  const double latest = std::max(audio_sent_ms, 0.0) + kResultTimeMarginMs;
  const auto wrong = [latest](const std::optional<double>& t) {
    // An absent time is never wrong. The finite test is needed for NaN, for which both comparisons
    // after it would be false.
    return t && (!std::isfinite(*t) || *t < 0 || *t > latest);
  };
  for (const auto& token : message.tokens) {
    if (wrong(token.start_ms)) return token.start_ms;
    if (wrong(token.end_ms)) return token.end_ms;
  }
  if (wrong(message.final_audio_proc_ms)) return message.final_audio_proc_ms;
  if (wrong(message.total_audio_proc_ms)) return message.total_audio_proc_ms;
  return std::nullopt;
}

}  // namespace parlevo::ruzado::protocol
