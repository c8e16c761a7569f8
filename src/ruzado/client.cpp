/*
 * Builds the real surroundings of a session and offers small helpers for wall time and for the
 * logged form of a URL. SessionEnv::standard settles the local engines first, because the device
 * layer it takes from them is shared by the capture starter and by the check for a default input.
 * Both keep that layer alive through their own shared pointers.
 */
#include "ruzado/client.h"

#include "audio/device_host.h"
#include "core/clock.h"
#include "core/events.h"
#include "ruzado/local_session.h"
#include "ruzado/session_error.h"

namespace parlevo::ruzado::client {
std::uint64_t epoch_ms(const core::Clock& clock) {
  const std::int64_t ms = clock.wall_ms();
  // Cast directly, a reading of -1 would become the largest 64-bit number.
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

std::uint64_t epoch_ms() { return epoch_ms(core::SystemClock::instance()); }

CaptureStarter default_capture_starter(std::shared_ptr<audio::DeviceHost> host) {
  return [host = std::move(host)](InputSourceKind kind,
                                  const audio::AudioCaptureConfig& config) -> core::Result<Capture, audio::AudioError> {
    auto handle = PARLEVO_TRY(audio::start_audio_source(kind, config, *host));
    // Shared because std::function needs a copyable callable; copies of stop then act on the same
    // source.
    auto source = std::make_shared<audio::ActiveAudioSource>(std::move(handle.source));
    Capture capture;
    capture.receiver = std::move(handle.receiver);
    capture.degradation = std::move(handle.degradation);
    capture.stop = [source] { source->stop(); };
    return capture;
  };
}

bool system_has_default_input(audio::DeviceHost& host) { return host.default_input().has_value(); }

SessionEnv SessionEnv::standard(core::EventSink& events, std::shared_ptr<const LocalEngines> local) {
  SessionEnv env;
  env.events = &events;
  env.clock = &core::SystemClock::instance();
  env.local = local ? std::move(local) : default_local_engines();
  env.audio_host = engines_audio_host(env.local.get());
  env.start_capture = default_capture_starter(env.audio_host);
  env.has_default_input = [host = env.audio_host] { return system_has_default_input(*host); };
  return env;
}

std::string mask_url_token(const std::string& url) {
  const std::size_t query = url.find('?');
  if (query == std::string::npos) return url;
  std::string out = url.substr(0, query);
  std::size_t pos = query;
  // At each turn pos stands on the separator before a pair, which is copied as it is. For
  // "?a=1&token=K#f" the pairs are "a=1" and "token=K"; the loop ends at "#" and the rest is
  // appended unchanged.
  while (pos < url.size() && url[pos] != '#') {
    const char sep = url[pos];
    std::size_t end = url.find_first_of("&#", pos + 1);
    if (end == std::string::npos) end = url.size();
    std::string_view pair(url.data() + pos + 1, end - pos - 1);
    out += sep;
    if (pair.substr(0, 6) == "token=") {
      out += "token=";
      out += mask_api_key(pair.substr(6));
    } else {
      out += pair;
    }
    pos = end;
  }
  out += url.substr(pos);
  return out;
}

}  // namespace parlevo::ruzado::client
