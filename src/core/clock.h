// An injectable clock, so timing rules are tested without sleeping.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>

namespace parlevo::core {

class Clock {
 public:
  using SteadyTime = std::chrono::steady_clock::time_point;
  virtual ~Clock() = default;
  virtual SteadyTime steady_now() const = 0;
  // Milliseconds since the Unix epoch.
  virtual std::int64_t wall_ms() const = 0;
};

class SystemClock : public Clock {
 public:
  SteadyTime steady_now() const override { return std::chrono::steady_clock::now(); }
  std::int64_t wall_ms() const override;
  static const SystemClock& instance();
};

// Time moves only when the test says so.
class FakeClock : public Clock {
 public:
  explicit FakeClock(std::int64_t wall_ms = 1'700'000'000'000) : wall_(wall_ms) {}
  SteadyTime steady_now() const override {
    std::lock_guard lock(mu_);
    return SteadyTime{} + offset_;
  }
  std::int64_t wall_ms() const override {
    std::lock_guard lock(mu_);
    return wall_ + std::chrono::duration_cast<std::chrono::milliseconds>(offset_).count();
  }
  void advance(std::chrono::nanoseconds d) {
    std::lock_guard lock(mu_);
    offset_ += d;
  }

 private:
  mutable std::mutex mu_;
  std::int64_t wall_;
  std::chrono::nanoseconds offset_{std::chrono::hours(1)};
};

}  // namespace parlevo::core
