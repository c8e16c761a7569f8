/*
 * Reads the system's wall clock in whole milliseconds and hands out one shared clock, built on
 * first use.
 */
#include "core/clock.h"

namespace parlevo::core {

std::int64_t SystemClock::wall_ms() const {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

const SystemClock& SystemClock::instance() {
  static const SystemClock clock;
  return clock;
}

}  // namespace parlevo::core
