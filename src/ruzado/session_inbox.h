// What a session's loops wait on, gathered behind one lock and one wake-up:
// the commands forwarded from the session's channel, the chunks of the running
// capture and the messages of the open socket. Chunks and messages carry the
// id of their capture or connection, so what a stopped capture or a dropped
// socket left behind is discarded.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "audio/chunks.h"
#include "ruzado/client.h"
#include "ruzado/client_socket.h"
#include "state/app_state.h"

namespace parlevo::ruzado::client {

class SessionInbox {
 public:
  enum Ready : unsigned { kCommand = 1, kChunk = 2, kSocket = 4 };

  struct ChunkItem {
    std::uint64_t capture = 0;
    bool ended = false;  // the capture's chunks ended
    audio::PcmChunk chunk;
  };
  struct SocketItem {
    std::uint64_t connection = 0;
    WsMessage message;
  };

  std::uint64_t next_id();

  void push_command(state::SessionCommand command);
  void close_commands();
  void drop_commands();
  // A command, or nothing; `closed` tells whether the channel has ended.
  std::optional<state::SessionCommand> take_command(bool* closed);

  void push_chunk(std::uint64_t capture, audio::PcmChunk chunk);
  void push_capture_end(std::uint64_t capture);
  void forget_capture(std::uint64_t capture);
  std::optional<ChunkItem> take_chunk();

  void push_socket(std::uint64_t connection, WsMessage message);
  void forget_connection(std::uint64_t connection);
  std::optional<SocketItem> take_socket();

  // Waits until something in `want` is ready or `deadline` passes; the ready set.
  unsigned wait(unsigned want, std::chrono::steady_clock::time_point deadline);

 private:
  unsigned ready_locked() const;

  std::mutex mu_;
  std::condition_variable cv_;
  std::uint64_t ids_ = 0;
  std::deque<state::SessionCommand> commands_;
  bool commands_closed_ = false;
  std::deque<ChunkItem> chunks_;
  std::deque<SocketItem> socket_;
};

// The session's one running capture, its chunks forwarded into the inbox.
class CaptureSlot {
 public:
  explicit CaptureSlot(std::shared_ptr<SessionInbox> inbox) : inbox_(std::move(inbox)) {}
  ~CaptureSlot() { stop(); }
  CaptureSlot(const CaptureSlot&) = delete;
  CaptureSlot& operator=(const CaptureSlot&) = delete;

  bool running() const { return running_; }
  // The id whose chunks are current; 0 when nothing runs.
  std::uint64_t id() const { return running_ ? id_ : 0; }
  void put(Capture capture);
  // Takes the capture out and stops it; its queued chunks are dropped.
  void stop();

 private:
  std::shared_ptr<SessionInbox> inbox_;
  bool running_ = false;
  std::uint64_t id_ = 0;
  std::function<void()> stop_fn_;
  std::shared_ptr<std::atomic<bool>> pump_stop_;
  std::thread pump_;
};

}  // namespace parlevo::ruzado::client
