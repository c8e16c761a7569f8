/*
 * Builds HTTP answers that stream an open file, or one range of it, in pieces. The Range header is
 * first turned into a status, offset and length; the answer then takes over the descriptor and
 * carries those numbers in its body. While the answer is sent, the body's writer reads from that
 * descriptor one buffer at a time until the length is used up. The file's size comes from the
 * caller and is not measured again, so a file that shrinks meanwhile ends in an error.
 */
#include "core/file_answer.h"

#include <unistd.h>

#include <algorithm>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/field.hpp>
#include <cerrno>
#include <charconv>
#include <optional>

namespace parlevo::core::file_answer {

namespace http = boost::beast::http;

namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// A run of decimal digits that fits; nothing for an empty text, a sign or any other character.
std::optional<std::uint64_t> number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  // from_chars stops at the first character it cannot use, so "12x" leaves end short of the text;
  // a value beyond 64 bits sets ec.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

bool is_bytes_unit(std::string_view s) {
  constexpr std::string_view kUnit = "bytes";
  if (s.size() != kUnit.size()) return false;
  // Setting bit 0x20 turns an ASCII capital into its small letter, so "Bytes" matches too.
  for (std::size_t i = 0; i < s.size(); ++i)
    if ((s[i] | 0x20) != kUnit[i]) return false;
  return true;
}

}  // namespace

Part part_for(std::string_view range, std::uint64_t size) {
  Part whole{200, 0, size, {}};
  range = trim(range);
  auto eq = range.find('=');
  if (eq == std::string_view::npos || !is_bytes_unit(trim(range.substr(0, eq)))) return whole;
  std::string_view spec = trim(range.substr(eq + 1));
  if (spec.find(',') != std::string_view::npos) return whole;
  auto dash = spec.find('-');
  if (dash == std::string_view::npos) return whole;
  std::string_view first_text = trim(spec.substr(0, dash)), last_text = trim(spec.substr(dash + 1));
  const Part unsatisfiable{416, 0, 0, "bytes */" + std::to_string(size)};
  std::uint64_t first = 0, last = 0;
  if (first_text.empty()) {
    auto suffix = number(last_text);
    if (!suffix) return whole;
    if (*suffix == 0 || size == 0) return unsatisfiable;
    // A suffix longer than the file takes all of it: "bytes=-100" gives 900 to 999 of 1000 bytes,
    // but 0 to 39 of 40 bytes.
    first = size - std::min(*suffix, size);
    last = size - 1;
  } else {
    auto from = number(first_text);
    if (!from) return whole;
    std::optional<std::uint64_t> to;
    if (!last_text.empty()) {
      to = number(last_text);
      // A range that runs backwards, such as "5-2", counts as malformed and gives the whole file,
      // not 416.
      if (!to || *to < *from) return whole;
    }
    // An empty file always ends here, since no start is below 0; the size - 1 below therefore
    // cannot wrap.
    if (*from >= size) return unsatisfiable;
    first = *from;
    // "bytes=900-2000" of 1000 bytes ends at 999, which makes the length 100.
    last = to ? std::min(*to, size - 1) : size - 1;
  }
  return Part{206, first, last - first + 1,
              "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(size)};
}

Descriptor::~Descriptor() {
  if (fd_ >= 0) ::close(fd_);
}

Descriptor& Descriptor::operator=(Descriptor&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    // The source is left with -1, so its destructor closes nothing.
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

void RangeBody::writer::init(boost::beast::error_code& ec) {
  position_ = body_.offset;
  remaining_ = body_.length;
  ec = {};
}

boost::optional<std::pair<RangeBody::writer::const_buffers_type, bool>> RangeBody::writer::get(
    boost::beast::error_code& ec) {
  if (remaining_ == 0) {
    ec = {};
    return boost::none;
  }
  const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, sizeof buffer_));
  ssize_t n = -1;
  do {
    // pread takes the offset as an argument and leaves the descriptor's own position alone;
    // position_ alone tracks the progress.
    n = ::pread(body_.file.get(), buffer_, want, static_cast<off_t>(position_));
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    ec = boost::beast::error_code(errno, boost::system::system_category());
    return boost::none;
  }
  if (n == 0) {  // the file became shorter than the length announced
    ec = http::error::short_read;
    return boost::none;
  }
  position_ += static_cast<std::uint64_t>(n);
  remaining_ -= static_cast<std::uint64_t>(n);
  ec = {};
  // The flag says whether get must be called again. The bytes lie in buffer_, which the next call
  // overwrites.
  return std::make_pair(const_buffers_type(buffer_, static_cast<std::size_t>(n)), remaining_ > 0);
}

Response answer(Descriptor file, std::uint64_t size, std::string_view range, std::string_view content_type,
                unsigned version, bool keep_alive) {
  Part part = part_for(range, size);
  Response res(static_cast<http::status>(part.status), version);
  res.set(http::field::cache_control, "no-store");
  if (part.status == 416) {
    res.set(http::field::content_range, part.content_range);
  } else {
    res.set(http::field::content_type, content_type);
    res.set(http::field::accept_ranges, "bytes");
    if (part.status == 206) res.set(http::field::content_range, part.content_range);
    res.body().file = std::move(file);
    res.body().offset = part.offset;
    res.body().length = part.length;
  }
  res.keep_alive(keep_alive);
  // Takes the content length from RangeBody::size, so the body's length must be set before this.
  // For 416 it is still 0.
  res.prepare_payload();
  return res;
}

}  // namespace parlevo::core::file_answer
