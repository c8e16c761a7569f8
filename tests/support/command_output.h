// The standard output of a shell command, for tests that ask a tool (ffprobe,
// xdotool) about what they made.
#pragma once

#include <cstdio>
#include <string>

namespace parlevo::test_support {

// Everything `cmd` writes to its standard output; "" when it cannot start.
inline std::string command_output(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (p == nullptr) return out;
  char chunk[4096];
  std::size_t n = 0;
  while ((n = std::fread(chunk, 1, sizeof chunk, p)) > 0) out.append(chunk, n);
  ::pclose(p);
  return out;
}

}  // namespace parlevo::test_support
