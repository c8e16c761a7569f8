// Routing of the front end's invoke calls to the command bodies.
//
// The shell hands every call to Dispatcher::route() from a thread that is not
// its UI thread and gets the answer through the responder, exactly once, either
// before route() returns (synchronous commands, refusals, argument errors) or
// later from a runtime thread (asynchronous commands).
#pragma once

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

namespace parlevo::state {
class AppState;
}

namespace parlevo::commands {

class AppHandle;
class Registry;

// One call as the shell delivers it, its message read once (ipc::parse_request).
struct Call {
  std::string command;           // the name as sent
  std::string window;            // label of the calling window ("main", "overlay")
  bool local_page = true;        // the page came from our page scheme
  bool bytes_payload = false;    // the call carried raw bytes (`bytes`) instead of arguments
  nlohmann::json args{};         // the argument value as sent; null when there was none
  std::string bytes{};           // the raw byte payload
  std::string args_fault{};      // why `args` cannot be read as sent (a key repeated inside it), or empty
  std::size_t message_size = 0;  // length of the message the call came in
};

// The answer to one call.
struct Answer {
  enum class Kind {
    Json,   // `body` is the JSON text of the result
    Bytes,  // `body` holds the raw bytes of a binary result
    Error,  // `body` is the JSON text of the rejection value (a string, or an object)
  };
  Kind kind = Kind::Json;
  std::string body;
};

using Responder = std::function<void(Answer)>;

class Reply;
// The wire form of a reply, for program and service commands alike. Text that
// is not valid UTF-8 is sent with U+FFFD in place of the bad bytes.
Answer to_answer(const Reply& reply);

// Answers a service command ("plugin:" + service + "|" + command) that passed
// the permission check. Returns false when the service does not know the command.
using ServiceHandler = std::function<bool(Call& call, Responder& respond)>;

class Dispatcher {
 public:
  // `registry` must outlive the dispatcher; `app` and `state` are the injected
  // handles (either may be null in tests).
  Dispatcher(const Registry& registry, AppHandle* app, state::AppState* state);
  ~Dispatcher();

  // The command handler: true when `call.command` is one of the program's
  // commands (the call is then answered by it, now or later); false for any
  // other name, after dropping the call unanswered.
  bool invoke_handler(Call call, Responder respond) const;

  // Everything the shell does with a call: the page and window check, service
  // commands through `services`, the program's commands through
  // invoke_handler(), and the not-found answer for other names. An exception
  // out of a body or a service is the call's rejection, with its text.
  void route(Call call, Responder respond, const ServiceHandler& services = {}) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// "Command {} not found" / "Command {} not allowed by ACL"
std::string not_found_text(const std::string& command);
std::string not_allowed_text(const std::string& command);

}  // namespace parlevo::commands
