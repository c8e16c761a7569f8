/*
 * Checks the static table of page commands, the registry that binds bodies to its rows, and the
 * separate lookup of window operations. The table tests compare row counts and a few picked rows
 * with fixed numbers, so adding, removing or reassigning a command means changing these figures
 * too. The window test puts a recording implementation behind the public call to see which names
 * get through to it.
 */
#include <gtest/gtest.h>

#include <iostream>
#include <set>

#include "commands/registry.h"
#include "commands/table.h"
#include "commands/window_commands.h"

namespace parlevo::commands {
namespace {

TEST(Table, ShapeOfTheTable) {
  const auto& table = command_table();
  ASSERT_EQ(table.size(), 100u);
  std::set<std::string> names;
  // A Both row adds to overlay and to main, so the three counts overlap: 90 + 8 + 5 = 103 for 100
  // rows, which leaves 3 rows counted twice.
  int overlay = 0, main = 0, none = 0;
  for (const CommandEntry& c : table) {
    EXPECT_TRUE(names.insert(c.name).second) << "duplicate " << c.name;
    // Compares addresses, not contents: the lookup must return the table's own row, not a copy.
    EXPECT_EQ(find_command(c.name), &c);
    std::set<std::string> keys;
    for (const std::string& key : c.keys) EXPECT_TRUE(keys.insert(key).second) << c.name << " repeats " << key;
    if (c.caller == Caller::Overlay || c.caller == Caller::Both) ++overlay;
    if (c.caller == Caller::Main || c.caller == Caller::Both) ++main;
    if (c.caller == Caller::None) ++none;
  }
  EXPECT_EQ(main, 90);
  EXPECT_EQ(overlay, 8);
  EXPECT_EQ(none, 5);
  const CommandEntry* edits = find_command("update_history_session_edits");
  ASSERT_NE(edits, nullptr);
  // Vector equality also fixes the order of the keys, which decides how arguments are matched and
  // which one an error names.
  EXPECT_EQ(edits->keys,
            (std::vector<std::string>{"id", "ownerId", "finalTokens", "provisionalTokens", "bookmarks", "highlights"}));
  EXPECT_EQ(find_command("screen_recording_read_part")->result, ResultKind::Bytes);
  EXPECT_EQ(find_command("start_session")->run, RunMode::AsyncPool);
  EXPECT_TRUE(find_command("start_session")->app && find_command("start_session")->state);
}

TEST(Table, BindingRules) {
  Registry reg;
  EXPECT_THROW(reg.bind("no_such_command", [](CommandContext&, const nlohmann::json&) { return Reply(); }),
               std::logic_error);
  reg.bind("load_settings", [](CommandContext&, const nlohmann::json&) { return Reply(); });
  EXPECT_THROW(reg.bind("load_settings", [](CommandContext&, const nlohmann::json&) { return Reply(); }),
               std::logic_error);
}

// A window operation's name is looked up once, before any implementation
// runs: a name the table does not hold never reaches one.
TEST(WindowTable, NamesAreLookedUpOnceBeforeAnyImplementationRuns) {
  struct Recording : WindowOps {
    std::vector<std::string> ran;
    std::vector<std::string> labels() override { return {"main"}; }

   protected:
    std::optional<Reply> run(std::string_view label, WindowCommand command, const nlohmann::json&) override {
      ran.push_back(std::string(label) + ":" + std::string(window_command_name(command)));
      return Reply();
    }
  };
  std::set<std::string_view> names;
  for (const WindowCommandInfo& info : kWindowCommands) {
    EXPECT_TRUE(names.insert(info.name).second) << "duplicate " << info.name;
    EXPECT_EQ(find_window_command(info.name), info.command);
  }
  Recording windows;
  for (const char* unknown : {"raise", "Show", "show ", "", "plugin:window|show"}) {
    EXPECT_FALSE(windows.call("main", unknown, nlohmann::json::object()).has_value()) << unknown;
  }
  // The explicit length keeps the trailing NUL, giving a five-byte name that must not match the
  // four-byte "hide".
  EXPECT_FALSE(windows.call("main", std::string_view("hide\0", 5), nlohmann::json::object()).has_value());
  EXPECT_TRUE(windows.call("overlay", "keep_overlay_level", nlohmann::json::object()).has_value());
  // One entry in the record shows that none of the refused names above got as far as run.
  EXPECT_EQ(windows.ran, std::vector<std::string>{"overlay:keep_overlay_level"});
}

// Prints the commands still answering "not available yet"; the list shrinks as
// the subsystems that own them land.
TEST(Table, CommandsNotAvailableYet) {
  Registry reg;
  register_all_groups(reg);
  auto missing = reg.unbound();
  std::cout << missing.size() << " of " << command_table().size() << " commands are not available yet:\n";
  for (const std::string& name : missing) std::cout << "  " << name << "\n";
  // The printed list is informative; this is the one binding the test insists on.
  EXPECT_EQ(reg.body("web_auth_cancel") != nullptr, true);
}

}  // namespace
}  // namespace parlevo::commands
