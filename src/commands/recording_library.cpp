/*
 * Gives the page access to the stored screen recordings: listing and finding entries, linking them
 * to history sessions and cloud recordings, reading parts, and removing or revealing them. Bodies
 * that return entries write them as JSON, with entry_json passing on the error of a failed change.
 * Parts travel as raw bytes, and the remaining commands are library functions bound as they are.
 */
#include "commands/recording_library.h"

#include "commands/registry.h"
#include "screen_recording/index.h"
#include "screen_recording_commands/library.h"

namespace parlevo::commands {
namespace {

core::Result<nlohmann::ordered_json> entry_json(core::Result<screen_recording::RecordingEntry> entry) {
  PARLEVO_TRY(entry);
  return screen_recording::to_json(*entry);
}

}  // namespace

template <>
struct Arg<screen_recording::CloudStatus>
    : ParsedArg<screen_recording::CloudStatus, read_as<screen_recording::CloudStatus>> {};

void register_recording_library_commands(Registry& reg) {
  namespace lib = screen_recording_commands;
  reg.bind("screen_recording_list", [] {
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const auto& entry : lib::list_entries()) out.push_back(screen_recording::to_json(entry));
    return out;
  });
  reg.bind("screen_recording_for_history", [](const std::string& history_session_id) -> nlohmann::ordered_json {
    const auto entry = lib::entry_for_history(history_session_id);
    // No entry for the session is an ordinary answer, null, and not an error.
    return entry ? screen_recording::to_json(*entry) : nlohmann::ordered_json(nullptr);
  });
  reg.bind("screen_recording_attach_history", [](const std::string& recording_id, std::string history_session_id) {
    return entry_json(lib::attach_history(recording_id, std::move(history_session_id)));
  });
  reg.bind("screen_recording_set_cloud",
           [](const std::string& recording_id, std::optional<std::string> cloud_recording_id,
              screen_recording::CloudStatus status) {
             return entry_json(lib::set_cloud(recording_id, std::move(cloud_recording_id), status));
           });
  reg.bind("screen_recording_read_part", [](const std::string& path) -> core::Result<Reply> {
    auto bytes = PARLEVO_TRY(lib::read_part(path));
    // The bytes are answered as a Bytes reply and not as a JSON value; a read error has already
    // left through PARLEVO_TRY.
    return Reply::bytes(std::move(bytes));
  });
  reg.bind("screen_recording_delete_part", lib::delete_part);
  reg.bind("screen_recording_delete_parts", lib::delete_parts);
  reg.bind("screen_recording_delete", lib::delete_recording);
  reg.bind("screen_recording_reveal", lib::reveal);
}

}  // namespace parlevo::commands
