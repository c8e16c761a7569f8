/*
 * Writes single lines to the standard streams with the raw write call, past any stdio buffer. The
 * tagged form builds its text first and then takes the same path as a plain line.
 */
#include "core/diag.h"

#include <unistd.h>

#include <cerrno>
#include <string>

namespace parlevo::core::diag {

namespace {

void write_line(int fd, std::string_view line) {
  // Text and newline share one buffer, so that normally a single write carries both.
  std::string buf;
  buf.reserve(line.size() + 1);
  buf.append(line);
  buf.push_back('\n');
  const char* p = buf.data();
  std::size_t left = buf.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

}  // namespace

void eprintln(std::string_view line) { write_line(STDERR_FILENO, line); }

void println(std::string_view line) { write_line(STDOUT_FILENO, line); }

void log(std::string_view area, std::string_view message) {
  std::string line;
  line.reserve(area.size() + message.size() + 3);
  line.push_back('[');
  line.append(area);
  line.append("] ");
  line.append(message);
  eprintln(line);
}

}  // namespace parlevo::core::diag
