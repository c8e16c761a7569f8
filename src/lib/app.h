// The desktop program's start-up: builds the shell (or, with --test-host,
// the browser test host) in a fixed order and runs it.
#pragma once

namespace parlevo::lib {

// Does not return while the program runs.
int run(int argc, char** argv);

}  // namespace parlevo::lib
