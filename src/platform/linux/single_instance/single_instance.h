// One running program per user: the first launch holds a lock and listens on
// a Unix socket in the runtime folder; a later launch hands its arguments and
// working directory to it over that socket and ends.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace parlevo::platform::single_instance {

// $XDG_RUNTIME_DIR; without it, /tmp/parlevo-<uid> (created 0700; refused
// when it belongs to another user or others may write to it). Empty when
// neither is usable.
std::filesystem::path runtime_dir();

using OnSecondLaunch = std::function<void(std::vector<std::string> args, std::string cwd)>;

class Guard {
 public:
  ~Guard();
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;
  // Starts answering later launches; each one's arguments reach `on_launch`
  // on the guard's own thread. Launches that came earlier wait until then.
  void serve(OnSecondLaunch on_launch);

  struct Impl;
  explicit Guard(std::unique_ptr<Impl> impl);

 private:
  std::unique_ptr<Impl> impl_;
};

struct Claim {
  std::unique_ptr<Guard> guard;  // set: this is the first launch
  bool forwarded = false;        // the running program took the arguments
  std::string error;             // neither: what went wrong
};

// Takes the lock in `dir` (named after `name`), or forwards `args` and `cwd`
// to the program that holds it.
Claim claim(const std::filesystem::path& dir, const std::string& name, const std::vector<std::string>& args,
            const std::string& cwd);

}  // namespace parlevo::platform::single_instance
