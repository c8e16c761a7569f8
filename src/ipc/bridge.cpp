/*
 * Turns a page's JSON message into a command call and runs it on a thread pool. Parsing happens on
 * the calling thread, so a malformed message is answered or logged there; a good one is posted to
 * the pool, where the dispatcher routes it and its answer goes back through the reply callback.
 */
#include "ipc/bridge.h"

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include "commands/dispatch.h"
#include "core/diag.h"
#include "ipc/ipc.h"

namespace parlevo::ipc {

struct Bridge::Impl {
  const commands::Dispatcher& dispatcher;
  const ServiceRouter& services;
  boost::asio::thread_pool pool;
  Impl(const commands::Dispatcher& d, const ServiceRouter& s, unsigned n) : dispatcher(d), services(s), pool(n) {}
};

Bridge::Bridge(const commands::Dispatcher& dispatcher, const ServiceRouter& services, unsigned workers)
    : impl_(new Impl(dispatcher, services, workers)) {}

// Queued tasks hold the raw Impl pointer, so the pool must be joined before Impl is deleted.
Bridge::~Bridge() {
  impl_->pool.join();
  delete impl_;
}

void Bridge::post(std::function<void()> task) { boost::asio::post(impl_->pool, std::move(task)); }

void Bridge::handle_message(const Caller& caller, bool local_page, const std::string& text, Reply reply) {
  auto parsed = ipc::parse_request(text);
  if (!parsed) {
    const ipc::BadRequest& bad = parsed.error();
    if (bad.has_id)
      reply(ipc::error_message(bad.id, bad.message));
    else
      core::diag::log("ipc", bad.message);
    return;
  }
  ipc::Request req = std::move(parsed).value();
  commands::Call call = std::move(req.call);
  call.window = caller.window;
  call.local_page = local_page;
  std::uint64_t id = req.id;
  Impl* impl = impl_;
  // Captures copies, because `caller` and the parsed request end with handle_message; mutable lets
  // the task move the call out.
  post([impl, caller, id, call = std::move(call), reply = std::move(reply)]() mutable {
    commands::Responder respond = [id, reply](commands::Answer answer) { reply(ipc::answer_message(id, answer)); };
    commands::ServiceHandler services = [impl, caller](commands::Call& c, commands::Responder& r) {
      return impl->services.handle(c, r, caller);
    };
    impl->dispatcher.route(std::move(call), std::move(respond), services);
  });
}

}  // namespace parlevo::ipc
