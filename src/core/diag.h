// Diagnostics the user never sees: single lines on standard error (and the
// few that belong on standard output).
#pragma once

#include <string_view>

namespace parlevo::core::diag {

// Writes `line` and a newline to standard error in one write.
void eprintln(std::string_view line);
// The same on standard output.
void println(std::string_view line);

// Writes "[area] message".
void log(std::string_view area, std::string_view message);

}  // namespace parlevo::core::diag
