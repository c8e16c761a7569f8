// The signals that ask a program to end: SIGINT and SIGTERM.
#pragma once

namespace parlevo::core::signals {

// Blocks both in the calling thread; threads it starts afterwards inherit the
// mask, so the signals stay pending until wait_for_stop_signal takes one.
void block_stop_signals();

// Waits for one of the two (blocked beforehand) and answers its number.
int wait_for_stop_signal();

}  // namespace parlevo::core::signals
