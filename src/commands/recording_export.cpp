/*
 * Binds the export commands; the ones that export a recording or add its video receive an already
 * parsed request and pair it with the allowed sources, asked for afresh on each call.
 */
#include "commands/recording_export.h"

#include "commands/registry.h"
#include "core/text.h"
#include "recording_export/export.h"

namespace parlevo::commands {

template <>
struct Arg<recording_export::ExportRequest>
    : ParsedArg<recording_export::ExportRequest, recording_export::read_export_request> {};
template <>
struct Arg<recording_export::AddVideoRequest>
    : ParsedArg<recording_export::AddVideoRequest, recording_export::read_add_video_request> {};

void register_recording_export_commands(Registry& reg) {
  namespace ex = recording_export;
  reg.bind("recording_export_check_folder", [](const std::string& root) -> core::Result<std::string> {
    auto dir = PARLEVO_TRY(ex::check_folder(root));
    // A Linux path is raw bytes and need not be UTF-8, while a JSON string has to be; the
    // conversion is lossy, so for such a path the answer can differ from the real one.
    return core::text::utf8_lossy(dir.native());
  });
  reg.bind("recording_export_write", [](const ex::ExportRequest& request) -> core::Result<nlohmann::ordered_json> {
    auto outcome = PARLEVO_TRY(ex::export_recording(request, ex::allowed_sources()));
    return outcome.to_json();
  });
  reg.bind("recording_export_add_video",
           [](const ex::AddVideoRequest& request) { return ex::add_video(request, ex::allowed_sources()); });
  // The folder is kept by the front end; the call only confirms it arrived.
  reg.bind("recording_export_remember_folder", [](const std::string&) {});
}

}  // namespace parlevo::commands
