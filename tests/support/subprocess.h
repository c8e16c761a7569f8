// Runs a program as a child process with a chosen environment and collects its
// standard output and error, with a time-out.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace parlevo::test_support {

struct ChildResult {
  int status = -1;         // exit status; -1 when it was killed or did not start
  bool timed_out = false;  // killed after the time-out
  std::string out;         // standard output
  std::string err;         // standard error
  std::chrono::milliseconds elapsed{0};
};

struct ChildOptions {
  std::vector<std::string> args;  // argv[1..]
  // The whole environment of the child (nothing is inherited); a value of
  // std::nullopt leaves that name out.
  std::map<std::string, std::optional<std::string>> env;
  std::chrono::milliseconds timeout{30000};
  // When set, the child is killed as soon as its standard output holds this text.
  std::optional<std::string> kill_when_out_contains;
};

ChildResult run_child(const std::string& program, const ChildOptions& options);

}  // namespace parlevo::test_support
