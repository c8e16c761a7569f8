// Carries page messages to the dispatcher and the shell's services and the
// answers back. Calls are handed to the bridge's own worker threads, so no
// command body and no service runs on the thread that received the message
// (the UI thread or the test host's network thread).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "ipc/event_bus.h"
#include "ipc/services.h"

namespace parlevo::commands {
class Dispatcher;
}

namespace parlevo::ipc {

class Bridge {
 public:
  // Takes one answer message (ipc::answer_message) to the page; any thread.
  using Reply = std::function<void(std::string message)>;

  Bridge(const commands::Dispatcher& dispatcher, const ServiceRouter& services, unsigned workers = 6);
  // Waits for the calls under way. The program keeps its bridge until the
  // process ends (a worker may be waiting for a dialog then).
  ~Bridge();
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  // One message from a page of window `caller.window`; `local_page` tells
  // whether the page came from the program's own pages.
  void handle_message(const Caller& caller, bool local_page, const std::string& text, Reply reply);

  // Runs `task` on a worker thread.
  void post(std::function<void()> task);

 private:
  struct Impl;
  Impl* impl_;
};

}  // namespace parlevo::ipc
