// Access to the runtime's Asio context for network code (WebSocket, HTTP test servers).
#pragma once

#include <boost/asio/io_context.hpp>

namespace parlevo::core::runtime {

boost::asio::io_context& io_context();

}  // namespace parlevo::core::runtime
