// HTTP answers that send a local file, whole or one byte range of it, from a
// descriptor that stays open while the answer is written (the very file the
// caller checked; nothing is opened again by name).
#pragma once

#include <boost/asio/buffer.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/optional.hpp>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "core/file_descriptor.h"

namespace parlevo::core::file_answer {

// What a request's Range header asks of a file of `size` bytes.
struct Part {
  unsigned status = 200;      // 200 the whole file, 206 one range, 416 no byte of it
  std::uint64_t offset = 0;   // the first byte sent
  std::uint64_t length = 0;   // how many bytes are sent
  std::string content_range;  // "bytes 0-99/1000" (206), "bytes */1000" (416), empty (200)
};

// `range` is the header's value, empty when absent. One range ("bytes=a-b",
// "bytes=a-", "bytes=-n") is answered; a header that is not of that form,
// another unit, or several ranges are ignored (the whole file). The end is
// clamped to the file; a start at or past the end, a suffix of 0 bytes or any
// range of an empty file is unsatisfiable.
Part part_for(std::string_view range, std::uint64_t size);

// A message body that sends `length` bytes from `offset` of an open file.
struct RangeBody {
  struct value_type {
    Descriptor file;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
  };

  static std::uint64_t size(const value_type& body) { return body.length; }

  class writer {
   public:
    using const_buffers_type = boost::asio::const_buffer;

    template <bool isRequest, class Fields>
    writer(const boost::beast::http::header<isRequest, Fields>&, const value_type& body) : body_(body) {}

    void init(boost::beast::error_code& ec);
    boost::optional<std::pair<const_buffers_type, bool>> get(boost::beast::error_code& ec);

   private:
    const value_type& body_;
    std::uint64_t position_ = 0;
    std::uint64_t remaining_ = 0;
    char buffer_[64 * 1024];
  };
};

using Response = boost::beast::http::response<RangeBody>;

// The answer for the regular file open as `file`, `size` bytes long, served as
// `content_type`: the part of it `range` asks for (see part_for), with
// Accept-Ranges, Content-Range where it applies, and Cache-Control no-store.
Response answer(Descriptor file, std::uint64_t size, std::string_view range, std::string_view content_type,
                unsigned version, bool keep_alive);

}  // namespace parlevo::core::file_answer
