// The fixed set of commands the front end may invoke: for each, its run mode,
// injected handles, argument keys in the order the bound body takes them (the
// body's parameters give their types), result kind (checked against the bound
// body's return type) and the window whose page calls it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace parlevo::commands {

enum class RunMode {
  Sync,       // runs inside the handler call
  Async,      // a task on the runtime's I/O pool
  AsyncPool,  // a task on the runtime's blocking pool
};

enum class ResultKind { Null, Bool, Number, String, Record, OptionalRecord, RecordList, Bytes, Rejects };

enum class Caller { Main, Overlay, Both, None };

struct CommandEntry {
  std::string name;
  RunMode run = RunMode::Sync;
  bool app = false;               // receives the application handle
  bool state = false;             // receives the shared AppState
  std::vector<std::string> keys;  // camelCase keys of the argument object
  ResultKind result = ResultKind::Null;
  std::string result_record;
  Caller caller = Caller::Main;
};

// Every command, in table order (grouped by the module that owns it).
const std::vector<CommandEntry>& command_table();

// The entry whose name equals `name` byte for byte, or null.
const CommandEntry* find_command(std::string_view name);

}  // namespace parlevo::commands
