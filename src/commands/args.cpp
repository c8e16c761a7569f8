/*
 * Checks one argument against its table entry and returns the fault text, or nothing when it
 * reads. Scalars and records share one path, which a list applies to its items in turn.
 */
#include "commands/args.h"

#include "core/json_read.h"

namespace parlevo::commands {

using nlohmann::json;

using core::json::invalid_type_text;

std::optional<std::string> check_argument(const ArgEntry& entry, const json& value, const Registry& registry) {
  auto one = [&](const json& v) -> std::optional<std::string> {
    if (entry.type != ArgType::Record) return scalar_fault(entry.type, v);
    const RecordReader* reader = registry.reader(entry.record);
    if (!reader || !*reader) return std::nullopt;
    return (*reader)(v);
  };
  if (!entry.list) return one(value);
  if (!value.is_array()) return invalid_type_text(value, "a sequence");
  for (const auto& item : value) {
    // The first bad item's message is returned unchanged, without the item's position; an empty
    // list passes.
    if (auto err = one(item)) return err;
  }
  return std::nullopt;
}

}  // namespace parlevo::commands
