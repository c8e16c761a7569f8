// Thread-safe channels between threads: bounded (capacity >= 1) or unbounded.
//
// A channel is shared through std::shared_ptr. Any side may close it; after
// close, send() fails and receivers drain what is queued, then see Closed.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

namespace parlevo::core {

enum class RecvStatus { Value, Empty, Timeout, Closed };
enum class TrySendStatus { Sent, Full, Closed };

template <typename T>
struct RecvResult {
  RecvStatus status;
  std::optional<T> value;
  explicit operator bool() const { return status == RecvStatus::Value; }
};

template <typename T>
class Channel {
 public:
  // capacity 0 means unbounded.
  explicit Channel(std::size_t capacity = 0) : capacity_(capacity) {}

  static std::shared_ptr<Channel> bounded(std::size_t capacity) {
    return std::make_shared<Channel>(capacity == 0 ? 1 : capacity);
  }
  static std::shared_ptr<Channel> unbounded() { return std::make_shared<Channel>(0); }

  // Blocks while a bounded channel is full. False when the channel is closed.
  bool send(T value) {
    std::unique_lock lock(mu_);
    not_full_.wait(lock, [&] { return closed_ || capacity_ == 0 || queue_.size() < capacity_; });
    if (closed_) return false;
    queue_.push_back(std::move(value));
    not_empty_.notify_one();
    return true;
  }

  // Never blocks. False when full or closed.
  bool try_send(T value) {
    std::lock_guard lock(mu_);
    if (closed_ || (capacity_ != 0 && queue_.size() >= capacity_)) return false;
    queue_.push_back(std::move(value));
    not_empty_.notify_one();
    return true;
  }

  // Never blocks. `value` is moved in only when it is sent: a full or closed
  // channel leaves it with the caller, who can keep it for later.
  TrySendStatus try_send_or_keep(T& value) {
    std::lock_guard lock(mu_);
    if (closed_) return TrySendStatus::Closed;
    if (capacity_ != 0 && queue_.size() >= capacity_) return TrySendStatus::Full;
    queue_.push_back(std::move(value));
    not_empty_.notify_one();
    return TrySendStatus::Sent;
  }

  // Blocks until a value arrives; nullopt once closed and drained.
  std::optional<T> recv() {
    std::unique_lock lock(mu_);
    not_empty_.wait(lock, [&] { return closed_ || !queue_.empty(); });
    return pop_locked();
  }

  RecvResult<T> try_recv() {
    std::lock_guard lock(mu_);
    if (!queue_.empty()) return {RecvStatus::Value, pop_locked()};
    return {closed_ ? RecvStatus::Closed : RecvStatus::Empty, std::nullopt};
  }

  template <typename Rep, typename Period>
  RecvResult<T> recv_for(std::chrono::duration<Rep, Period> timeout) {
    std::unique_lock lock(mu_);
    if (!not_empty_.wait_for(lock, timeout, [&] { return closed_ || !queue_.empty(); })) {
      return {RecvStatus::Timeout, std::nullopt};
    }
    if (!queue_.empty()) return {RecvStatus::Value, pop_locked()};
    return {RecvStatus::Closed, std::nullopt};
  }

  void close() {
    std::lock_guard lock(mu_);
    closed_ = true;
    not_empty_.notify_all();
    not_full_.notify_all();
  }

  bool is_closed() const {
    std::lock_guard lock(mu_);
    return closed_;
  }

  std::size_t size() const {
    std::lock_guard lock(mu_);
    return queue_.size();
  }

  std::size_t capacity() const { return capacity_; }

 private:
  std::optional<T> pop_locked() {
    if (queue_.empty()) return std::nullopt;
    std::optional<T> v(std::move(queue_.front()));
    queue_.pop_front();
    not_full_.notify_one();
    return v;
  }

  const std::size_t capacity_;
  mutable std::mutex mu_;
  std::condition_variable not_empty_;
  std::condition_variable not_full_;
  std::deque<T> queue_;
  bool closed_ = false;
};

}  // namespace parlevo::core
