// Windows that answer the shell's window operations from plain fields and
// record every call ("label:command").
#pragma once

#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ipc/shell_api.h"

namespace parlevo::test_support {

// The defaults describe a hidden, unfocused window of 800 x 600 at the origin with scale 1. A test
// changes the fields before the call, and run() reads or updates them.
struct FakeWindow {
  bool visible = false, focused = false;
  double scale = 1;
  double x = 0, y = 0, width = 800, height = 600;
  nlohmann::json current_monitor;             // null: none
  // An entry here makes that command fail for this window alone, with the given text.
  std::map<std::string, std::string> errors;  // command -> error text
};

// Tests fill `windows` by label, hand the object to the code under test and then look at the
// recorded calls or the changed fields.
class FakeWindows : public commands::WindowOps {
 public:
  std::map<std::string, FakeWindow> windows;
  nlohmann::json monitors = nlohmann::json::array();
  nlohmann::json primary;
  std::vector<std::string> calls;
  // Grows together with `calls`: index i holds the arguments of calls[i], which args_of() relies
  // on.
  std::vector<nlohmann::json> call_args;

  static nlohmann::json monitor(double x, double y, double w, double h, double scale = 1) {
    return {{"position", {{"x", x}, {"y", y}}}, {"size", {{"width", w}, {"height", h}}}, {"scaleFactor", scale}};
  }

  bool called(const std::string& what) const {
    for (const auto& c : calls)
      if (c == what) return true;
    return false;
  }
  // The arguments of the first call `what`.
  nlohmann::json args_of(const std::string& what) const {
    for (std::size_t i = 0; i < calls.size(); ++i)
      if (calls[i] == what) return call_args[i];
    // A call that never happened gives JSON null, so use called() to tell it from a call made with
    // null arguments.
    return nullptr;
  }

  // The map is sorted, so labels come out in alphabetical order, not in the order a test added
  // them.
  std::vector<std::string> labels() override {
    std::vector<std::string> out;
    for (const auto& [label, w] : windows) out.push_back(label);
    return out;
  }

  std::optional<commands::Reply> run(std::string_view label, commands::WindowCommand which,
                                     const nlohmann::json& args) override {
    using commands::Reply;
    using nlohmann::json;
    const std::string_view command = commands::window_command_name(which);
    // Recorded before the window is looked up, so calls that end in an error are listed as well.
    calls.push_back(std::string(label) + ":" + std::string(command));
    call_args.push_back(args);
    auto it = windows.find(std::string(label));
    if (it == windows.end()) return Reply::error("window not found: " + std::string(label));
    FakeWindow& w = it->second;
    // Checked before any state changes: a `hide` set to fail leaves `visible` as it was.
    if (auto e = w.errors.find(std::string(command)); e != w.errors.end()) return Reply::error(e->second);
    if (command == "scale_factor") return Reply(json(w.scale));
    if (command == "outer_position") return Reply(json{{"x", w.x}, {"y", w.y}});
    if (command == "outer_size") return Reply(json{{"width", w.width}, {"height", w.height}});
    if (command == "is_visible") return Reply(json(w.visible));
    if (command == "is_focused") return Reply(json(w.focused));
    if (command == "current_monitor") return Reply(w.current_monitor);
    // Primary and available monitors are shared by all windows, yet the call still needs a label
    // that exists.
    if (command == "primary_monitor") return Reply(primary);
    if (command == "available_monitors") return Reply(monitors);
    // Showing does not touch `focused`; a test that needs focus sets it itself.
    if (command == "show") w.visible = true;
    if (command == "hide") w.visible = false;
    if (command == "set_size") {
      // Both members must be present, since reading a missing key from a const JSON object is
      // undefined. Whole numbers convert to double as well.
      w.width = args["width"].get<double>();
      w.height = args["height"].get<double>();
    }
    if (command == "set_position") {
      w.x = args["x"].get<double>();
      w.y = args["y"].get<double>();
    }
    // Other commands succeed with an empty reply and change nothing; their trace is the entry in
    // `calls`.
    return Reply();
  }
};

}  // namespace parlevo::test_support
