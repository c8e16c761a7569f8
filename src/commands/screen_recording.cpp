/*
 * Binds the screen-recording command names to the recorder's functions and turns what they return
 * into JSON. Call arguments reach the handlers through the Arg specializations, which parse them
 * into typed values. Start and stop also need the application's event sink, so they alone take the
 * command context.
 */
#include "commands/screen_recording.h"

#include "commands/registry.h"
#include "core/events.h"
#include "screen_recording/config.h"
#include "screen_recording_commands/recorder.h"

namespace parlevo::commands {
namespace {

// Commands called without the application (tests) send their events nowhere.
core::EventSink& events_of(CommandContext& ctx) {
  // One sink, made on the first call and kept until the program ends, so the reference stays valid
  // after the return.
  static core::NullEventSink nowhere;
  return ctx.app ? ctx.app->events() : nowhere;
}

}  // namespace

// These specializations must come before the bindings below, since a template has to be
// specialized before its first use.
template <>
struct Arg<screen_recording::RecordingConfig>
    : ParsedArg<screen_recording::RecordingConfig, read_as<screen_recording::RecordingConfig>> {};
template <>
struct Arg<state::InputSourceKind> : ParsedArg<state::InputSourceKind, read_as<state::InputSourceKind>> {};

void register_screen_recording_commands(Registry& reg) {
  namespace rec = screen_recording_commands;
  reg.bind("screen_recording_list_sources", [] {
    auto sources = rec::list_sources();
    // Both returns spell out the same Result type, because a lambda without a declared return type
    // must deduce one type from them all.
    if (!sources) return core::Result<nlohmann::ordered_json>(core::err(sources.error()));
    return core::Result<nlohmann::ordered_json>(rec::to_json(*sources));
  });
  reg.bind("screen_recording_request_permission", [] { return screen_recording::to_json(rec::request_permission()); });
  reg.bind("screen_recording_start",
           [](CommandContext& ctx, screen_recording::RecordingConfig config,
              std::optional<state::InputSourceKind> standalone_audio) -> core::Result<nlohmann::ordered_json> {
             auto started = PARLEVO_TRY(rec::start(config, standalone_audio, events_of(ctx)));
             return screen_recording::to_json(started);
           });
  reg.bind("screen_recording_stop", [](CommandContext& ctx) -> core::Result<nlohmann::ordered_json> {
    auto stopped = PARLEVO_TRY(rec::stop(events_of(ctx)));
    return screen_recording::to_json(stopped);
  });
  reg.bind("screen_recording_pause", rec::pause);
  reg.bind("screen_recording_resume", rec::resume);
  reg.bind("screen_recording_status", []() -> nlohmann::ordered_json {
    const auto stats = rec::status();
    // With no stats the answer is JSON null, not an error or an empty object.
    return stats ? screen_recording::to_json(*stats) : nlohmann::ordered_json(nullptr);
  });
  reg.bind("open_screen_recording_settings", rec::open_settings);
}

}  // namespace parlevo::commands
