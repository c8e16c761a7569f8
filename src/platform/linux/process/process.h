// Child processes: started with an argument vector (never through a shell),
// only the standard descriptors passed on, no blocked signals and default
// handlers; waited for within a bound and killed after it, so none is left
// behind as a zombie. And the helper programs installed beside the program.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace parlevo::platform::linux::process {

// What one standard stream of the child is connected to.
enum class Stdio { Null, Pipe };

struct Streams {
  Stdio in = Stdio::Null;
  Stdio out = Stdio::Null;
  Stdio err = Stdio::Null;
};

// A started child: its pid and our ends of the pipes asked for (-1 for the
// others), all close-on-exec.
struct Child {
  pid_t pid = 0;
  int in = -1;
  int out = -1;
  int err = -1;
};

// Starts the program at `path` (not looked up on PATH) with `args` as
// argv[1..]. A path or argument holding NUL is refused with EINVAL. Once a
// child's standard input is a pipe, SIGPIPE is ignored in this process, so a
// write to a child that has ended fails with EPIPE instead of ending us.
// Error: the errno.
core::Result<Child, int> spawn(const std::string& path, const std::vector<std::string>& args, Streams streams);

// Waits for the child to end, at most `limit`; after that kills it and waits
// for it. Its exit status, or -1 when a signal ended it.
int reap_within(pid_t pid, std::chrono::milliseconds limit);

// Kills the child and waits for it.
void kill_and_reap(pid_t pid);

struct Completed {
  int status = -1;  // exit status; -1 when a signal ended it
  std::string out;
  std::string err;
};

// Runs the program to its end with no standard input, collecting both outputs.
core::Result<Completed, int> run(const std::string& path, const std::vector<std::string>& args);

// "No such file or directory (os error 2)".
std::string os_error(int err);

// The folder of the running executable, when it can be found.
std::optional<std::filesystem::path> program_dir();

// The regular file `name` in the folder of the running executable, if there
// is one.
std::optional<std::filesystem::path> bundled_helper(std::string_view name);

}  // namespace parlevo::platform::linux::process
