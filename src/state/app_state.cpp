/*
 * Implements the command channel to the session worker and the shared state that registers the
 * running session. The channel counts its senders, so the last one released closes the queue, as
 * does dropping the receiver. AppState's accessors go through one helper that takes the mutex and
 * answers a fallback once the lock is broken; only the session record is handed out without it. A
 * session is registered by begin_running_session and leaves through take_running_session or
 * clear_running_session, whichever comes first.
 */
#include "state/app_state.h"

#include <mutex>

namespace parlevo::state {

// ---- session command channel --------------------------------------------------

SessionSender::SessionSender(std::shared_ptr<detail::SessionChannel> shared) : shared_(std::move(shared)) {
  // Each sender that holds the channel counts as one; an empty sender counts for nothing.
  if (shared_) shared_->senders.fetch_add(1);
}

SessionSender::SessionSender(const SessionSender& other) : shared_(other.shared_) {
  if (shared_) shared_->senders.fetch_add(1);
}

// The count stays as it is: the source is left empty, and its destructor then releases nothing.
SessionSender::SessionSender(SessionSender&& other) noexcept : shared_(std::move(other.shared_)) {}

// The parameter is taken by value, so a copy is counted before the old channel is released.
// Assigning the only sender to itself goes from 1 to 2 and back to 1, and the channel stays open.
SessionSender& SessionSender::operator=(SessionSender other) noexcept {
  reset();
  shared_ = std::move(other.shared_);
  return *this;
}

SessionSender::~SessionSender() { reset(); }

void SessionSender::reset() {
  if (!shared_) return;
  // fetch_sub returns the count before the subtraction, so 1 means this was the last sender.
  if (shared_->senders.fetch_sub(1) == 1) shared_->queue.close();
  // Leaves the sender empty, so a second reset or the destructor cannot count it down again.
  shared_.reset();
}

bool SessionSender::send(SessionCommand command) const { return shared_ && shared_->queue.send(std::move(command)); }

SessionReceiver::~SessionReceiver() {
  // A receiver that was moved from holds no channel and must not close the one it gave away.
  if (shared_) shared_->queue.close();
}

// This and the two calls below need a receiver that has not been moved from, as they use the
// channel unchecked.
std::optional<SessionCommand> SessionReceiver::recv() { return shared_->queue.recv(); }

core::RecvResult<SessionCommand> SessionReceiver::try_recv() { return shared_->queue.try_recv(); }

core::RecvResult<SessionCommand> SessionReceiver::recv_for(std::chrono::milliseconds timeout) {
  return shared_->queue.recv_for(timeout);
}

std::pair<SessionSender, SessionReceiver> session_channel() {
  auto shared = std::make_shared<detail::SessionChannel>();
  // The sender's constructor raises the count from 0 to 1; the receiver is not counted.
  return {SessionSender(shared), SessionReceiver(shared)};
}

// ---- AppState -------------------------------------------------------------------

struct AppState::Inner {
  std::mutex mu;
  // Once true, nothing here sets it back.
  bool broken = false;

  std::optional<RunningSession> running_session;
  std::uint64_t next_session_id = 1;
  bool overlay_pinned = true;
  bool overlay_covering = false;
  bool overlay_full_width = false;
  std::optional<OverlayBounds> overlay_cover_restore;
  bool overlay_cover_restore_pinned = true;
  std::optional<WindowPosition> overlay_restore_position;
  std::optional<WindowSize> overlay_restore_size;
  // Reached through session_record() without `mu`.
  SessionRecord record;
  std::function<void()> session_ended;
};

namespace {

// Runs `fn` (which only moves and copies the state's small values) under the
// lock; `fallback` is answered while the lock is broken.
template <typename Inner, typename Fn, typename R>
R locked(Inner& inner, R fallback, Fn&& fn) {
  // The mutex is not recursive, so `fn` must not call an AppState method that locks; it would
  // deadlock.
  std::lock_guard lock(inner.mu);
  if (inner.broken) return fallback;
  return fn();
}

}  // namespace

AppState::AppState() : inner_(std::make_shared<Inner>()) {}

bool AppState::is_running() const {
  return locked(*inner_, false, [&] { return inner_->running_session.has_value(); });
}

std::optional<SessionSender> AppState::get_command_tx() const {
  return locked(*inner_, std::optional<SessionSender>{}, [&]() -> std::optional<SessionSender> {
    if (!inner_->running_session) return std::nullopt;
    // A copy, hence a further sender: the channel stays open while the caller keeps it, even if
    // the session is taken out meanwhile.
    return inner_->running_session->command_tx;
  });
}

std::optional<RunningSession> AppState::take_running_session() {
  return locked(*inner_, std::optional<RunningSession>{}, [&] {
    std::optional<RunningSession> taken = std::move(inner_->running_session);
    // Moving from an optional leaves it engaged, so without this reset is_running() would still
    // answer true.
    inner_->running_session.reset();
    return taken;
  });
}

core::Result<std::uint64_t> AppState::begin_running_session(SessionSender command_tx) {
  using R = core::Result<std::uint64_t>;
  // Held here so that a refused sender is released before this returns.
  SessionSender tx = std::move(command_tx);
  R result = locked(*inner_, R(core::err(std::string(kLockBroken))), [&]() -> R {
    if (inner_->running_session) return core::err(std::string(kSessionAlreadyRunning));
    const std::uint64_t id = inner_->next_session_id;
    // An id is used up only when a session is really registered; a refused call leaves the counter
    // alone.
    inner_->next_session_id = following_session_id(id);
    inner_->running_session = RunningSession{std::move(tx), id};
    return id;
  });
  // Does nothing after success, when the sender has moved into the session. On refusal it releases
  // the sender outside the lock, closing its channel if it was the last.
  tx.reset();
  return result;
}

// If session 4 was taken out and session 5 has begun, a late call with 4 matches nothing and runs
// no handler. If 4 was taken out and none followed, nothing is cleared but the handler still runs.
void AppState::clear_running_session(std::uint64_t id) {
  std::function<void()> ended;
  {
    std::optional<RunningSession> released;
    locked(*inner_, 0, [&] {
      if (inner_->running_session && inner_->running_session->id == id) {
        released = std::move(inner_->running_session);
        inner_->running_session.reset();
      }
      // A worker that ends late, while the next session runs, leaves the
      // record (now the next session's) alone.
      if (!inner_->running_session) ended = inner_->session_ended;
      return 0;
    });
    // `released` goes out of scope here, after the lock: its sender is released.
  }
  // Works on a copy made under the lock, so the handler may itself call AppState. It is empty when
  // no handler is set, another session runs or the lock is broken.
  if (ended) ended();
}

// An empty function removes the handler, and while the lock is broken the call changes nothing.
void AppState::on_session_ended(std::function<void()> handler) {
  locked(*inner_, 0, [&] {
    inner_->session_ended = std::move(handler);
    return 0;
  });
}

// The reference points into the shared state, so it is valid only while some copy of this AppState
// exists.
SessionRecord& AppState::session_record() const { return inner_->record; }

bool AppState::overlay_pinned() const {
  // An overlay counts as pinned when the lock is broken, the same as the initial value.
  return locked(*inner_, true, [&] { return inner_->overlay_pinned; });
}

core::Status AppState::set_overlay_pinned(bool pinned) {
  return locked(*inner_, core::Status(core::err(std::string(kLockBroken))), [&] {
    inner_->overlay_pinned = pinned;
    return core::ok_status();
  });
}

bool AppState::overlay_covering() const {
  return locked(*inner_, false, [&] { return inner_->overlay_covering; });
}

core::Status AppState::set_overlay_covering(bool covering) {
  return locked(*inner_, core::Status(core::err(std::string(kLockBroken))), [&] {
    inner_->overlay_covering = covering;
    return core::ok_status();
  });
}

bool AppState::overlay_is_full_width() const {
  return locked(*inner_, false, [&] { return inner_->overlay_full_width; });
}

core::Status AppState::set_overlay_full_width(bool full_width) {
  return locked(*inner_, core::Status(core::err(std::string(kLockBroken))), [&] {
    inner_->overlay_full_width = full_width;
    return core::ok_status();
  });
}

std::pair<std::optional<OverlayBounds>, bool> AppState::overlay_cover_restore() const {
  using R = std::pair<std::optional<OverlayBounds>, bool>;
  // Bounds and flag are read under one lock, as the setter writes them, so a caller cannot get the
  // bounds of one call with the flag of another.
  return locked(*inner_, R{std::nullopt, true}, [&] {
    return R{inner_->overlay_cover_restore, inner_->overlay_cover_restore_pinned};
  });
}

core::Status AppState::set_overlay_cover_restore(std::optional<OverlayBounds> bounds, bool pinned) {
  return locked(*inner_, core::Status(core::err(std::string(kLockBroken))), [&] {
    inner_->overlay_cover_restore = bounds;
    inner_->overlay_cover_restore_pinned = pinned;
    return core::ok_status();
  });
}

std::optional<std::pair<std::optional<WindowPosition>, std::optional<WindowSize>>> AppState::overlay_restore_bounds()
    const {
  using Pair = std::pair<std::optional<WindowPosition>, std::optional<WindowSize>>;
  return locked(*inner_, std::optional<Pair>{}, [&] {
    // The outer optional is set even when neither value is stored, which keeps "nothing to
    // restore" apart from a broken lock.
    return std::optional<Pair>(Pair{inner_->overlay_restore_position, inner_->overlay_restore_size});
  });
}

core::Status AppState::set_overlay_restore_bounds(std::optional<WindowPosition> position,
                                                  std::optional<WindowSize> size) {
  return locked(*inner_, core::Status(core::err(std::string(kLockBroken))), [&] {
    inner_->overlay_restore_position = position;
    inner_->overlay_restore_size = size;
    return core::ok_status();
  });
}

void AppState::poison_for_tests() {
  // Every copy of this AppState shares the flag, so all of them answer their fallbacks from here
  // on.
  std::lock_guard lock(inner_->mu);
  inner_->broken = true;
}

}  // namespace parlevo::state
