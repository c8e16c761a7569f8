#include "audio/device_host.h"

namespace parlevo::audio {

std::shared_ptr<DeviceHost> make_pulse_host();  // pulse_host.cpp

std::string_view sample_format_name(SampleFormat f) {
  switch (f) {
    case SampleFormat::I8:
      return "I8";
    case SampleFormat::I16:
      return "I16";
    case SampleFormat::I32:
      return "I32";
    case SampleFormat::I64:
      return "I64";
    case SampleFormat::U8:
      return "U8";
    case SampleFormat::U16:
      return "U16";
    case SampleFormat::U32:
      return "U32";
    case SampleFormat::U64:
      return "U64";
    case SampleFormat::F32:
      return "F32";
    case SampleFormat::F64:
      return "F64";
  }
  return "unknown";
}

std::shared_ptr<DeviceHost> default_host() {
  static std::shared_ptr<DeviceHost> host = make_pulse_host();
  return host;
}

}  // namespace parlevo::audio
