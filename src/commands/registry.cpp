/*
 * Keeps the bound bodies by command name, accepting only names the command table has and each of
 * them once.
 */
#include "commands/registry.h"

#include <map>
#include <stdexcept>

#include "commands/table.h"

namespace parlevo::commands {

struct Registry::Impl {
  std::map<std::string, Body, std::less<>> bodies;
};

Registry::Registry() : impl_(std::make_unique<Impl>()) {}

// Defined here because unique_ptr needs the complete Impl to destroy it.
Registry::~Registry() = default;

void Registry::add(std::string_view name, Body::Fn body, const std::function<void(const CommandEntry&)>& fits) {
  const CommandEntry* row = find_command(name);
  if (!row) throw std::logic_error("no command named " + std::string(name));
  // Runs before the insert, so a body that does not fit leaves the map unchanged.
  if (fits) fits(*row);
  auto [it, inserted] = impl_->bodies.emplace(std::string(name), Body(*row, std::move(body)));
  (void)it;
  if (!inserted) throw std::logic_error("command " + std::string(name) + " is bound twice");
}

const Body* Registry::body(std::string_view name) const {
  auto it = impl_->bodies.find(name);
  // Map nodes do not move, so the pointer survives later binds.
  return it == impl_->bodies.end() ? nullptr : &it->second;
}

std::vector<std::string> Registry::unbound() const {
  std::vector<std::string> out;
  for (const CommandEntry& c : command_table()) {
    if (!body(c.name)) out.push_back(c.name);
  }
  return out;
}

}  // namespace parlevo::commands
