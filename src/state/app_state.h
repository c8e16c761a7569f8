// The runtime state shared by commands, the session worker and the window
// code: the one running live session (the sending end of its command channel
// and its id) and the caption overlay's window flags and restore bounds.
// Nothing here is persisted.
//
// AppState is a cheap copyable handle; every copy refers to the same record,
// guarded by one mutex; what runs under it only moves and copies small values
// and cannot fail. A broken lock (poison_for_tests) stays broken for the rest
// of the run: setters and begin_running_session answer "failed to lock app
// state", readers answer their fallback values.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "core/channel.h"
#include "core/result.h"
#include "state/session_record.h"
#include "state/types.h"

namespace parlevo::state {

inline constexpr const char* kLockBroken = "failed to lock app state";
inline constexpr const char* kSessionAlreadyRunning = "a session is already running";

// A message to the running session's worker.
struct SessionCommand {
  enum class Kind { Stop, Pause, Resume, Finalize, ResolveActiveSessions };
  Kind kind = Kind::Stop;
  std::string action;  // ResolveActiveSessions: "replace", "continue" or "cancel"

  static SessionCommand stop() { return {Kind::Stop, {}}; }
  static SessionCommand pause() { return {Kind::Pause, {}}; }
  static SessionCommand resume() { return {Kind::Resume, {}}; }
  static SessionCommand finalize() { return {Kind::Finalize, {}}; }
  static SessionCommand resolve_active_sessions(std::string action) {
    return {Kind::ResolveActiveSessions, std::move(action)};
  }
  bool operator==(const SessionCommand&) const = default;
};

namespace detail {
struct SessionChannel {
  core::Channel<SessionCommand> queue;  // unbounded
  std::atomic<std::size_t> senders{0};
};
}  // namespace detail

class SessionReceiver;

// A sending end of a session command channel. Copies are further senders; the
// channel closes when the last sender is released (the receiver then sees the
// end after what is queued). Sending never blocks.
class SessionSender {
 public:
  SessionSender() = default;
  SessionSender(const SessionSender& other);
  SessionSender(SessionSender&& other) noexcept;
  SessionSender& operator=(SessionSender other) noexcept;
  ~SessionSender();

  // False when the receiver is gone or the channel is closed.
  bool send(SessionCommand command) const;
  bool valid() const { return shared_ != nullptr; }
  // Releases this sender now.
  void reset();

 private:
  friend std::pair<SessionSender, SessionReceiver> session_channel();
  explicit SessionSender(std::shared_ptr<detail::SessionChannel> shared);
  std::shared_ptr<detail::SessionChannel> shared_;
};

// The one receiving end, owned by the session worker. Dropping it closes the
// channel, so later sends fail.
class SessionReceiver {
 public:
  SessionReceiver(SessionReceiver&&) noexcept = default;
  SessionReceiver& operator=(SessionReceiver&&) noexcept = default;
  SessionReceiver(const SessionReceiver&) = delete;
  SessionReceiver& operator=(const SessionReceiver&) = delete;
  ~SessionReceiver();

  // Blocks; nullopt once every sender is gone and the queue is drained.
  std::optional<SessionCommand> recv();
  core::RecvResult<SessionCommand> try_recv();
  core::RecvResult<SessionCommand> recv_for(std::chrono::milliseconds timeout);

 private:
  friend std::pair<SessionSender, SessionReceiver> session_channel();
  explicit SessionReceiver(std::shared_ptr<detail::SessionChannel> shared) : shared_(std::move(shared)) {}
  std::shared_ptr<detail::SessionChannel> shared_;
};

// A new unbounded channel with one sender and its receiver.
std::pair<SessionSender, SessionReceiver> session_channel();

struct RunningSession {
  SessionSender command_tx;
  std::uint64_t id = 0;
};

// Overlay bounds in logical units, to go back to after cover-screen mode.
struct OverlayBounds {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  bool operator==(const OverlayBounds&) const = default;
};

class AppState {
 public:
  AppState();

  bool is_running() const;
  std::optional<SessionSender> get_command_tx() const;
  std::optional<RunningSession> take_running_session();
  // The new session's id, or the error text; a refused sender is released at once.
  core::Result<std::uint64_t> begin_running_session(SessionSender command_tx);
  // The session loop's last step: clears the session `id` if it is still
  // registered (a stop took it out already) and then, outside the lock and
  // unless another session runs by now, runs the handler given to
  // on_session_ended.
  void clear_running_session(std::uint64_t id);
  // What runs when a session's loop has ended, however it ended (on the
  // session's thread); one handler, a later one replaces it.
  void on_session_ended(std::function<void()> handler);
  // The running (or last) session as its events told it (not behind the lock).
  SessionRecord& session_record() const;

  bool overlay_pinned() const;
  core::Status set_overlay_pinned(bool pinned);
  bool overlay_covering() const;
  core::Status set_overlay_covering(bool covering);
  bool overlay_is_full_width() const;
  core::Status set_overlay_full_width(bool full_width);
  // (bounds, pinned flag) to re-apply when leaving cover-screen mode.
  std::pair<std::optional<OverlayBounds>, bool> overlay_cover_restore() const;
  core::Status set_overlay_cover_restore(std::optional<OverlayBounds> bounds, bool pinned);
  // Physical outer position and size to restore when leaving the full-width layout;
  // nullopt only when the lock is broken.
  std::optional<std::pair<std::optional<WindowPosition>, std::optional<WindowSize>>> overlay_restore_bounds() const;
  core::Status set_overlay_restore_bounds(std::optional<WindowPosition> position, std::optional<WindowSize> size);

  // The id handed out after `id`: counting up, with 0 skipped after the largest value.
  static std::uint64_t following_session_id(std::uint64_t id) { return id + 1 == 0 ? 1 : id + 1; }

  // Leaves the lock broken (tests).
  void poison_for_tests();

 private:
  struct Inner;
  std::shared_ptr<Inner> inner_;
};

}  // namespace parlevo::state
