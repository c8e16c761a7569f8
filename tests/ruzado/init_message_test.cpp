/*
 * Turns settings into the first message of a recognition session and compares the resulting JSON
 * with text written out by hand. A test changes a few fields of base(), and encode() passes them
 * through build_initial_config_message() and encode_initial_config(), so a failure can come from
 * either step. The golden table compares whole texts, which pins key order and number format as
 * well as values. Further tests look at one detail each: the sensitivity range, the masked key,
 * bytes that are not UTF-8. A last test compares the reported platform with what uname() says.
 */
#include "ruzado/init_message.h"

#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <cmath>
#include <functional>
#include <string>

#include "core/platform_info.h"

using namespace parlevo::ruzado;
using client::InitMessageSettings;
using client::InputSourceKind;
using client::StreamMode;

namespace {

// With the default form the golden texts see the key as it is sent. A test has to ask for Masked
// to get the copy meant for the log.
std::string encode(const InitMessageSettings& s, protocol::KeyForm form = protocol::KeyForm::Whole) {
  return protocol::encode_initial_config(client::build_initial_config_message(s), form);
}

// Fields not set here keep the defaults of the struct, and the golden texts rely on them: no key,
// no hints, no target, transcribe only, diarization and language identification off.
InitMessageSettings base() {
  InitMessageSettings s;
  s.sample_rate_hz = 16000;
  s.endpoint_sensitivity = 0.5;
  s.input_source = InputSourceKind::Microphone;
  return s;
}

// Last member of the message for the settings of base(). It has no closing brace of the outer
// object, so each case that uses it appends "}".
const std::string kMeta =
    R"("client_meta":{"app":"desktop","os":"linux","input_source":"microphone","stream_mode":"transcribeonly","test_mode":"mictest"})";
// Differs from kMeta in stream_mode only. Cases with another input source write their tail out in
// full, because both constants say microphone.
const std::string kMetaTranslate =
    R"("client_meta":{"app":"desktop","os":"linux","input_source":"microphone","stream_mode":"transcribetranslate","test_mode":"mictest"})";

}  // namespace

// Compared as text and not as parsed JSON, so moving a key or writing 1 for 1.0 fails a case. A
// new key in the message has to be added to every golden text at the position where it is written.
TEST(InitMessage, GoldenTextsForEachShape) {
  struct Case {
    const char* name;
    std::function<void(InitMessageSettings&)> setup;
    std::string want;
  } cases[] =
      {
          {"own key: api_key first, no session-conflict flag, no hints",
           [](InitMessageSettings& s) {
             // A key of one's own has two effects: api_key becomes the first member, and
             // supports_session_conflict disappears. The other cases leave the key unset and
             // therefore carry the flag.
             s.api_key = "sk-live-1234567890";
             s.enable_speaker_diarization = true;
           },
           R"({"api_key":"sk-live-1234567890","model":"stt-rt-v6","audio_format":"pcm_s16le","sample_rate":16000,"num_channels":1,"enable_endpoint_detection":true,"endpoint_sensitivity":0.5,"enable_speaker_diarization":true,"enable_language_identification":false,)" +
               kMeta + "}"},
          {"proxy: conflict flag before context, two-way pair",
           [](InitMessageSettings& s) {
             // In translate mode a plain hint that differs from the target makes a two-way pair.
             // The target joins the hint list as well, so {"en"} with target vi is sent as
             // ["en","vi"].
             s.language_hints = {"en"};
             s.target_language = "vi";
             s.stream_mode = StreamMode::TranscribeTranslate;
             s.enable_language_identification = true;
             // Plain text goes under "text", and the target language is added beside it as an
             // entry of "general".
             s.context = "Standup";
             s.sample_rate_hz = 48000;
           },
           R"({"model":"stt-rt-v6","audio_format":"pcm_s16le","sample_rate":48000,"num_channels":1,"language_hints":["en","vi"],"enable_endpoint_detection":true,"endpoint_sensitivity":0.5,"enable_speaker_diarization":false,"enable_language_identification":true,"supports_session_conflict":true,"context":{"text":"Standup","general":[{"key":"target_language","value":"vi"}]},"translation":{"type":"two_way","language_a":"en","language_b":"vi"},)" +
               kMetaTranslate + "}"},
          {"transcribe only: plain context still carries the target entry, no translation",
           [](InitMessageSettings& s) {
             // The mode stays transcribe only, so the target neither creates a translation object
             // nor enters the hint list. The context entry is the only place where it shows.
             s.target_language = "vi";
             s.context = "Sync";
             s.input_source = InputSourceKind::SystemAudio;
           },
           R"({"model":"stt-rt-v6","audio_format":"pcm_s16le","sample_rate":16000,"num_channels":1,"enable_endpoint_detection":true,"endpoint_sensitivity":0.5,"enable_speaker_diarization":false,"enable_language_identification":false,"supports_session_conflict":true,"context":{"text":"Sync","general":[{"key":"target_language","value":"vi"}]},"client_meta":{"app":"desktop","os":"linux","input_source":"systemaudio","stream_mode":"transcribeonly","test_mode":"mictest"}})"},
          {"upper-case pair is lower-cased",
           [](InitMessageSettings& s) {
             // Lower-casing reaches both the hint list and the pair: EN and VI come out as en and
             // vi in each. Compare the next case, where a one-way target keeps its capitals.
             s.language_hints = {"EN"};
             s.target_language = "VI";
             s.stream_mode = StreamMode::TranscribeTranslate;
             s.input_source = InputSourceKind::Both;
           },
           R"({"model":"stt-rt-v6","audio_format":"pcm_s16le","sample_rate":16000,"num_channels":1,"language_hints":["en","vi"],"enable_endpoint_detection":true,"endpoint_sensitivity":0.5,"enable_speaker_diarization":false,"enable_language_identification":false,"supports_session_conflict":true,"translation":{"type":"two_way","language_a":"en","language_b":"vi"},"client_meta":{"app":"desktop","os":"linux","input_source":"both","stream_mode":"transcribetranslate","test_mode":"mictest"}})"},
          {"no hints: one-way with the target as stored, no hint list",
           [](InitMessageSettings& s) {
             // Without a hint there is no second language for a pair, so the translation is
             // one-way. The target is not offered as a hint either, and the language_hints key is
             // left out instead of being written as an empty list.
             s.target_language = "VI";
             s.stream_mode = StreamMode::TranscribeTranslate;
           },
           R"({"model":"stt-rt-v6","audio_format":"pcm_s16le","sample_rate":16000,"num_channels":1,"enable_endpoint_detection":true,"endpoint_sensitivity":0.5,"enable_speaker_diarization":false,"enable_language_identification":false,"supports_session_conflict":true,"translation":{"type":"one_way","target_language":"VI"},)" +
               kMetaTranslate + "}"},
          {"first hint equals target: no translation object",
           [](InitMessageSettings& s) {
             // The hint is trimmed and lower-cased before the comparison, so " Vi " equals vi. The
             // list then holds vi once, and client_meta still reports transcribetranslate although
             // there is no translation object.
             s.language_hints = {" Vi "};
             s.target_language = "vi";
             s.stream_mode = StreamMode::TranscribeTranslate;
           },
           R"({"model":"stt-rt-v6","audio_format":"pcm_s16le","sample_rate":16000,"num_channels":1,"language_hints":["vi"],"enable_endpoint_detection":true,"endpoint_sensitivity":0.5,"enable_speaker_diarization":false,"enable_language_identification":false,"supports_session_conflict":true,)" +
               kMetaTranslate + "}"},
          {"first hint auto: one-way",
           [](InitMessageSettings& s) {
             // Only the first hint decides here: the en after auto does not make a pair. The list
             // goes out unchanged, auto included, and the target vi is not added to it.
             s.language_hints = {"auto", "en"};
             s.target_language = "vi";
             s.stream_mode = StreamMode::TranscribeTranslate;
           },
           R"({"model":"stt-rt-v6","audio_format":"pcm_s16le","sample_rate":16000,"num_channels":1,"language_hints":["auto","en"],"enable_endpoint_detection":true,"endpoint_sensitivity":0.5,"enable_speaker_diarization":false,"enable_language_identification":false,"supports_session_conflict":true,"translation":{"type":"one_way","target_language":"vi"},)" +
               kMetaTranslate + "}"},
          {"mixed first hint: one-way, both codes hinted",
           [](InitMessageSettings& s) {
             // The mixed hint is split into two list entries, vi and en. As neither alone is the
             // source, the translation is one-way, and the target fr stays out of the hints.
             s.language_hints = {"vi+en"};
             s.target_language = "fr";
             s.stream_mode = StreamMode::TranscribeTranslate;
           },
           R"({"model":"stt-rt-v6","audio_format":"pcm_s16le","sample_rate":16000,"num_channels":1,"language_hints":["vi","en"],"enable_endpoint_detection":true,"endpoint_sensitivity":0.5,"enable_speaker_diarization":false,"enable_language_identification":false,"supports_session_conflict":true,"translation":{"type":"one_way","target_language":"fr"},)" +
               kMetaTranslate + "}"},
          {"blank context: no context key whatever the target",
           [](InitMessageSettings& s) {
             // White space alone counts as no context. The target entry must not bring the object
             // back, so the whole key is missing.
             s.context = " \n ";
             s.target_language = "vi";
           },
           R"({"model":"stt-rt-v6","audio_format":"pcm_s16le","sample_rate":16000,"num_channels":1,"enable_endpoint_detection":true,"endpoint_sensitivity":0.5,"enable_speaker_diarization":false,"enable_language_identification":false,"supports_session_conflict":true,)" +
               kMeta + "}"},
          {"empty terms line without target: empty context object",
           [](InitMessageSettings& s) { s.context = "Terms:"; },
           R"({"model":"stt-rt-v6","audio_format":"pcm_s16le","sample_rate":16000,"num_channels":1,"enable_endpoint_detection":true,"endpoint_sensitivity":0.5,"enable_speaker_diarization":false,"enable_language_identification":false,"supports_session_conflict":true,"context":{},)" +
               kMeta + "}"},
          {"JSON context with terms and translation terms",
           [](InitMessageSettings& s) {
             // A context that is itself a JSON object is taken apart into its fields instead of
             // being sent as "text". Unlike the plain text cases it gets no "general" entry, even
             // though a target is set.
             s.context = R"({"terms":["GPU"],"translation_terms":[{"source":"chào","target":"hello"}]})";
             s.target_language = "en";
           },
           R"({"model":"stt-rt-v6","audio_format":"pcm_s16le","sample_rate":16000,"num_channels":1,"enable_endpoint_detection":true,"endpoint_sensitivity":0.5,"enable_speaker_diarization":false,"enable_language_identification":false,"supports_session_conflict":true,"context":{"terms":["GPU"],"translation_terms":[{"source":"chào","target":"hello"}]},)" +
               kMeta + "}"},
          {"escaping: quote, backslash, tab and control characters; Vietnamese as is",
           [](InitMessageSettings& s) { s.context = "Họp \"A\\B\"\t\x01\x1f/\x7f"; },
           "{\"model\":\"stt-rt-v6\",\"audio_format\":\"pcm_s16le\",\"sample_rate\":16000,\"num_channels\":1,\"enable_"
           "endpoint_detection\":true,\"endpoint_sensitivity\":0.5,\"enable_speaker_diarization\":false,\"enable_"
           "language_identification\":false,\"supports_session_conflict\":true,\"context\":{\"text\":\"Họp "
           "\\\"A\\\\B\\\"\\t\\u0001\\u001f/\x7f\"}," +
               kMeta + "}"},
      };
  // Each case starts from a new base(), so a setup needs to name only what differs and cannot
  // affect the next case.
  for (const auto& c : cases) {
    InitMessageSettings s = base();
    c.setup(s);
    EXPECT_EQ(encode(s), c.want) << c.name;
  }
}

// The written range is 0.0 to 1.0: 2.5 becomes 1.0 and -1.0 becomes 0.0. NaN, which plain
// comparisons do not catch, is written as 0.0, negative zero loses its sign, and whole numbers
// keep their fraction.
TEST(InitMessage, EndpointSensitivityClampedAndWrittenWithFraction) {
  struct Case {
    double in;
    const char* want;
  } cases[] = {
      {0.5, "0.5"}, {1.0, "1.0"}, {2.5, "1.0"},  {-1.0, "0.0"},
      {0.0, "0.0"}, {0.3, "0.3"}, {-0.0, "0.0"}, {std::nan(""), "0.0"},
  };
  for (const auto& c : cases) {
    InitMessageSettings s = base();
    s.endpoint_sensitivity = c.in;
    const std::string text = encode(s);
    // The comma in the searched text marks the end of the number. Without it, 0.3 would also be
    // found in a longer value such as 0.30000001.
    EXPECT_NE(text.find(std::string("\"endpoint_sensitivity\":") + c.want + ","), std::string::npos)
        << c.in << " -> " << text;
  }
}

// The rows sit on both sides of the length limit. Eight characters are replaced completely by
// "***", while nine keep the first four and the last four: 123456789 becomes 1234...6789.
TEST(InitMessage, LoggedCopyMasksTheKeyOnly) {
  struct Case {
    const char* key;
    const char* masked;
  } cases[] = {
      {"sk-live-1234567890", "sk-l...7890"},
      {"12345678", "***"},
      {"123456789", "1234...6789"},
  };
  for (const auto& c : cases) {
    InitMessageSettings s = base();
    s.api_key = c.key;
    const std::string sent = encode(s, protocol::KeyForm::Whole);
    const std::string logged = encode(s, protocol::KeyForm::Masked);
    // rfind() with position 0 can match only at the start, so this is a starts-with test. It also
    // pins api_key as the first member.
    EXPECT_EQ(sent.rfind(std::string("{\"api_key\":\"") + c.key + "\",", 0), 0u) << sent;
    // Searches the whole text, so the key may not turn up in some other member of the logged copy
    // either.
    EXPECT_EQ(logged.find(c.key), std::string::npos) << logged;
    EXPECT_EQ(logged.rfind(std::string("{\"api_key\":\"") + c.masked + "\",", 0), 0u) << logged;
    // Apart from the key both copies are the same.
    EXPECT_EQ(sent.substr(sent.find("\"model\"")), logged.substr(logged.find("\"model\"")));
  }
}

// The session starts with the bytes replaced, as every JSON text is written.
TEST(InitMessage, TextThatIsNotUtf8IsSentWithReplacementCharacters) {
  InitMessageSettings s = base();
  // 0xff cannot occur in UTF-8 at any position. The space after it also ends the hex escape, which
  // would otherwise take in the b of "byte".
  s.context = "bad \xff byte";
  // EF BF BD is U+FFFD, the replacement character, in UTF-8. One bad byte gives exactly one of
  // them, and the text on both sides is kept.
  EXPECT_NE(encode(s).find("\"text\":\"bad \xEF\xBF\xBD byte\""), std::string::npos) << encode(s);
}

TEST(PlatformInfo, MatchesTheRunningKernel) {
  EXPECT_EQ(parlevo::core::platform_info::os_name(), "linux");
  utsname u{};
  // The fields of u mean something only after a successful call, so a failure ends the test here.
  ASSERT_EQ(uname(&u), 0);
  const std::string machine = u.machine;
  // For these three machines the kernel's name and arch_name() are expected to be the same word.
  // On any other machine the comparison is skipped, so the test still passes there.
  if (machine == "x86_64" || machine == "aarch64" || machine == "riscv64") {
    EXPECT_EQ(parlevo::core::platform_info::arch_name(), machine);
  }
}
