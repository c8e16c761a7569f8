// Binds the recording and speech-playback bodies to their command names.
#include <nlohmann/json.hpp>

#include "commands/recording.h"
#include "commands/registry.h"

namespace parlevo::commands {
namespace {

// Null, which is also what an omitted argument looks like here, gives nullopt; so does a value of
// another type, without an error.
std::optional<std::string> opt_string(const nlohmann::json& v) {
  if (v.is_string()) return v.get<std::string>();
  return std::nullopt;
}

Reply status_reply(const Status& st) {
  if (!st) return Reply::error(st.error());
  return Reply();
}

// Three outcomes: an error answers its text, a finish without an event answers null, and a saved
// recording answers its event as JSON.
Reply finish_reply(const Result<std::optional<RecordedAudioSavedEvent>>& r) {
  if (!r) return Reply::error(r.error());
  if (!r.value()) return Reply();
  return nlohmann::json(r.value()->to_json());
}

}  // namespace

// These bodies take the whole argument object, so bind checks neither their argument count nor
// their result kind against the table row. The object has each key of the row, with null for one
// left out; at() throws for a key outside the row, and get() throws when the value has an
// unsuitable type such as null.
void register_recording_commands(Registry& reg) {
  reg.bind("call_recording_start", [](CommandContext&, const nlohmann::json& a) -> Reply {
    return status_reply(call_recording_start(a.at("sampleRateHz").get<std::uint32_t>()));
  });
  reg.bind("call_recording_append", [](CommandContext&, const nlohmann::json& a) -> Reply {
    return status_reply(call_recording_append(a.at("pcmBase64").get<std::string>()));
  });
  reg.bind("call_recording_finish", [](CommandContext&, const nlohmann::json&) -> Reply {
    return finish_reply(call_recording_finish());
  });
  reg.bind("memo_recording_start", [](CommandContext&, const nlohmann::json& a) -> Reply {
    return status_reply(memo_recording_start(a.at("sampleRateHz").get<std::uint32_t>()));
  });
  reg.bind("memo_recording_append", [](CommandContext&, const nlohmann::json& a) -> Reply {
    return status_reply(memo_recording_append(a.at("pcmBase64").get<std::string>()));
  });
  reg.bind("memo_recording_finish", [](CommandContext&, const nlohmann::json&) -> Reply {
    return finish_reply(memo_recording_finish());
  });
  reg.bind("read_audio_file_base64_cmd", [](CommandContext&, const nlohmann::json& a) -> Reply {
    auto r = read_audio_file_base64(a.at("path").get<std::string>());
    if (!r) return Reply::error(r.error());
    return nlohmann::json(std::move(r.value()));
  });
  reg.bind("append_tts_track_clip", [](CommandContext&, const nlohmann::json& a) -> Reply {
    // Stays empty unless a number was sent, so an omitted rate is passed on as nullopt and no
    // default is chosen here.
    std::optional<float> rate;
    if (const auto& v = a.at("playbackRate"); v.is_number()) rate = v.get<float>();
    return status_reply(append_tts_track_clip(a.at("base64Mp3").get<std::string>(), rate));
  });
  reg.bind("play_tts_audio_native", [](CommandContext&, const nlohmann::json& a) -> Reply {
    // Rate and volume are required, as get<float>() throws on null; format and output device may
    // be left out.
    return status_reply(play_tts_audio_native(
        a.at("base64Audio").get<std::string>(), opt_string(a.at("format")),
        a.at("playbackRate").get<float>(), a.at("volume").get<float>(),
        opt_string(a.at("outputDeviceId"))));
  });
  reg.bind("stop_tts_audio_native", [](CommandContext&, const nlohmann::json&) -> Reply {
    return nlohmann::json(stop_tts_audio_native());
  });
}

}  // namespace parlevo::commands
