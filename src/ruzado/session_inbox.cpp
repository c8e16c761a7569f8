/*
 * Gathers commands, audio chunks and socket messages into three queues under one mutex, so a
 * session loop can wait for any of them at once and then take items without blocking. CaptureSlot
 * and SessionCommands each run a pump thread that polls a receiver and pushes what arrives. Both
 * shut down in the same order: set the stop flag, join the pump, then clear its items, so that
 * nothing can be queued after the clearing.
 */
#include "ruzado/session_inbox.h"

#include <algorithm>
#include <atomic>

namespace parlevo::ruzado::client {
namespace {
// How often a forwarding thread looks at its stop flag while nothing arrives.
constexpr std::chrono::milliseconds kPumpPoll{20};
}  // namespace

std::uint64_t SessionInbox::next_id() {
  std::lock_guard lock(mu_);
  // Counts before returning, so the first id is 1 and 0 stays free for "no capture" in
  // CaptureSlot::id().
  return ++ids_;
}

void SessionInbox::push_command(state::SessionCommand command) {
  std::lock_guard lock(mu_);
  commands_.push_back(std::move(command));
  cv_.notify_all();
}

void SessionInbox::close_commands() {
  std::lock_guard lock(mu_);
  commands_closed_ = true;
  cv_.notify_all();
}

void SessionInbox::drop_commands() {
  std::lock_guard lock(mu_);
  commands_.clear();
  commands_closed_ = true;
}

std::optional<state::SessionCommand> SessionInbox::take_command(bool* closed) {
  std::lock_guard lock(mu_);
  // The end is reported once the queue is empty, so commands sent before the close are still
  // handed out. With two queued and the channel closed, two calls return a command with false and
  // the third returns nothing with true.
  if (closed) *closed = commands_.empty() && commands_closed_;
  if (commands_.empty()) return std::nullopt;
  auto c = std::move(commands_.front());
  commands_.pop_front();
  return c;
}

void SessionInbox::push_chunk(std::uint64_t capture, audio::PcmChunk chunk) {
  std::lock_guard lock(mu_);
  chunks_.push_back({capture, false, std::move(chunk)});
  cv_.notify_all();
}

void SessionInbox::push_capture_end(std::uint64_t capture) {
  std::lock_guard lock(mu_);
  // The end travels in the chunk queue itself, so the chunks ahead of it are taken first.
  chunks_.push_back({capture, true, {}});
  cv_.notify_all();
}

void SessionInbox::forget_capture(std::uint64_t capture) {
  std::lock_guard lock(mu_);
  std::erase_if(chunks_, [&](const ChunkItem& c) { return c.capture == capture; });
}

std::optional<SessionInbox::ChunkItem> SessionInbox::take_chunk() {
  std::lock_guard lock(mu_);
  if (chunks_.empty()) return std::nullopt;
  auto c = std::move(chunks_.front());
  chunks_.pop_front();
  return c;
}

void SessionInbox::push_socket(std::uint64_t connection, WsMessage message) {
  std::lock_guard lock(mu_);
  socket_.push_back({connection, std::move(message)});
  cv_.notify_all();
}

void SessionInbox::forget_connection(std::uint64_t connection) {
  std::lock_guard lock(mu_);
  std::erase_if(socket_, [&](const SocketItem& s) { return s.connection == connection; });
}

std::optional<SessionInbox::SocketItem> SessionInbox::take_socket() {
  std::lock_guard lock(mu_);
  if (socket_.empty()) return std::nullopt;
  auto s = std::move(socket_.front());
  socket_.pop_front();
  return s;
}

// Call with mu_ held. A closed command channel counts as ready for good, so a waiter gets to see
// the end; from then on a wait that includes kCommand returns at once.
unsigned SessionInbox::ready_locked() const {
  unsigned r = 0;
  if (!commands_.empty() || commands_closed_) r |= kCommand;
  if (!chunks_.empty()) r |= kChunk;
  if (!socket_.empty()) r |= kSocket;
  return r;
}

unsigned SessionInbox::wait(unsigned want, std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mu_);
  // The predicate catches items queued before the wait and ignores wake-ups for other kinds. After
  // a timeout the result is 0.
  cv_.wait_until(lock, deadline, [&] { return (ready_locked() & want) != 0; });
  return ready_locked() & want;
}

void CaptureSlot::put(Capture capture) {
  // Must come before the new id is assigned, because stop() discards queued chunks by the old id_.
  stop();
  id_ = inbox_->next_id();
  running_ = true;
  stop_fn_ = std::move(capture.stop);
  pump_stop_ = std::make_shared<std::atomic<bool>>(false);
  // The thread holds its own references to the inbox and the flag and touches no member of the
  // slot.
  pump_ = std::thread([inbox = inbox_, id = id_, stop = pump_stop_, rx = std::move(capture.receiver)]() mutable {
    if (!rx) {
      inbox->push_capture_end(id);
      return;
    }
    while (!stop->load()) {
      auto r = rx.recv_for(kPumpPoll);
      if (r.status == core::RecvStatus::Value) {
        inbox->push_chunk(id, std::move(*r.value));
      } else if (r.status == core::RecvStatus::Closed) {
        // An end caused by our own stop is not reported as the capture ending by itself.
        if (!stop->load()) inbox->push_capture_end(id);
        return;
      }
    }
  });
}

void CaptureSlot::stop() {
  if (!running_) return;
  running_ = false;
  if (stop_fn_) stop_fn_();
  stop_fn_ = nullptr;
  pump_stop_->store(true);
  // Waits for the pump, which notices the flag within about one poll when nothing arrives.
  // Forgetting the chunks before this join would let a last one slip in.
  if (pump_.joinable()) pump_.join();
  inbox_->forget_capture(id_);
}

// The thread uses this through a plain pointer, so it must be joined before the Pump is destroyed;
// close() does that.
struct SessionCommands::Pump {
  std::atomic<bool> stop{false};
  std::thread thread;
};

SessionCommands::SessionCommands(state::SessionReceiver receiver)
    : inbox_(std::make_shared<SessionInbox>()), pump_(std::make_unique<Pump>()) {
  pump_->thread = std::thread([inbox = inbox_, pump = pump_.get(), rx = std::move(receiver)]() mutable {
    while (!pump->stop.load()) {
      auto r = rx.recv_for(kPumpPoll);
      if (r.status == core::RecvStatus::Value) {
        inbox->push_command(std::move(*r.value));
      } else if (r.status == core::RecvStatus::Closed) {
        inbox->close_commands();
        return;
      }
    }
    // Leaving releases the receiving end: later sends fail.
  });
}

SessionCommands::~SessionCommands() { close(); }

std::optional<state::SessionCommand> SessionCommands::try_take(bool* closed) { return inbox_->take_command(closed); }

// May be called again: the thread is then no longer joinable and the queue is already empty.
// Afterwards try_take reports the channel as ended.
void SessionCommands::close() {
  if (!pump_) return;
  pump_->stop.store(true);
  if (pump_->thread.joinable()) pump_->thread.join();
  inbox_->drop_commands();
}

}  // namespace parlevo::ruzado::client
