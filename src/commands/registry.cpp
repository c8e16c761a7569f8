#include "commands/registry.h"

#include <map>
#include <stdexcept>

#include "commands/args.h"
#include "commands/table.h"

namespace parlevo::commands {

struct Registry::Impl {
  std::map<std::string, Body, std::less<>> bodies;
  std::map<std::string, RecordReader, std::less<>> readers;
};

Registry::Registry() : impl_(std::make_unique<Impl>()) {
  for (const std::string& record : argument_records()) impl_->readers.emplace(record, RecordReader());
}

Registry::~Registry() = default;

void Registry::add(std::string_view name, Body::Fn body, const std::function<void(const CommandEntry&)>& fits) {
  const CommandEntry* row = find_command(name);
  if (!row) throw std::logic_error("no command named " + std::string(name));
  if (fits) fits(*row);
  auto [it, inserted] = impl_->bodies.emplace(std::string(name), Body(*row, *this, std::move(body)));
  (void)it;
  if (!inserted) throw std::logic_error("command " + std::string(name) + " is bound twice");
}

void Registry::record_reader(std::string_view record, RecordReader reader) {
  auto it = impl_->readers.find(record);
  if (it == impl_->readers.end()) throw std::logic_error("no record named " + std::string(record));
  if (!reader) throw std::logic_error("empty reader for " + std::string(record));
  it->second = std::move(reader);
}

void Registry::offer_reader(std::string_view record, RecordReader reader) {
  auto it = impl_->readers.find(record);
  if (it != impl_->readers.end() && !it->second) it->second = std::move(reader);
}

const Body* Registry::body(std::string_view name) const {
  auto it = impl_->bodies.find(name);
  return it == impl_->bodies.end() ? nullptr : &it->second;
}

const RecordReader* Registry::reader(std::string_view record) const {
  auto it = impl_->readers.find(record);
  return it == impl_->readers.end() ? nullptr : &it->second;
}

std::vector<std::string> Registry::unbound() const {
  std::vector<std::string> out;
  for (const CommandEntry& c : command_table()) {
    if (!body(c.name)) out.push_back(c.name);
  }
  return out;
}

const nlohmann::json& CallArgs::checked(std::size_t i) const {
  const nlohmann::json& value = present(i);
  if (value.is_null() && entry_.args[i].optional) return value;
  if (auto reason = check_argument(entry_.args[i], value, registry_)) throw ArgError{i, *reason};
  return value;
}

nlohmann::json CallArgs::object() const {
  nlohmann::json out = nlohmann::json::object();
  for (std::size_t i = 0; i < entry_.args.size(); ++i) out[entry_.args[i].key] = checked(i);
  return out;
}

}  // namespace parlevo::commands
