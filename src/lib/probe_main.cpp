// The desktop program with the X11 tests' page probes (testhost/probes.h):
// the same start-up and shell, with the probe named by PARLEVO_SMOKE_PROBE
// run in its pages. A program of its own; the desktop program runs no page
// script but its own.
#include "lib/app.h"
#include "testhost/probes.h"

int main(int argc, char** argv) {
  return parlevo::lib::run(argc, argv, {.shell_options = parlevo::testhost::add_probe});
}
