// Stands in for an ONNX Runtime release older than the one the translator needs:
// it serves API tables up to version 5 only.
#include <cstdint>

namespace {

struct ApiBase {
  const void* (*get_api)(std::uint32_t version);
  const char* (*get_version_string)();
};

const void* table[200] = {};

const void* get_api(std::uint32_t version) { return version <= 5 ? static_cast<const void*>(table) : nullptr; }
const char* version_string() { return "1.5.0"; }

const ApiBase base{get_api, version_string};

}  // namespace

extern "C" __attribute__((visibility("default"))) const ApiBase* OrtGetApiBase() { return &base; }
