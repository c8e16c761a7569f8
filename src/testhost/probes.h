// The probes the X11 tests and the real-window benchmarks run in the
// program's pages, chosen by PARLEVO_SMOKE_PROBE: "1" (the bridge),
// "navigation", "overlay", "overlay-navigation", "startup",
// "overlay-captions", "media", "file-drop", "media-duration", or "script":
// the page script in the file PARLEVO_SMOKE_PROBE_SCRIPT, after the one in
// PARLEVO_SMOKE_PROBE_START (if set) ran before the page's own. Each probe's
// answer is printed on standard output as "PARLEVO_PROBE <answer>".
//
// Only the probe program (src/lib/probe_main.cpp) links this; the program
// itself runs no page script but its own.
#pragma once

#include "platform/linux/shell/shell.h"

namespace parlevo::testhost {

// Adds the probe named by PARLEVO_SMOKE_PROBE (none: nothing) to `options`;
// false when a script file cannot be read (said on standard error).
bool add_probe(platform::shell::Shell::Options& options);

}  // namespace parlevo::testhost
