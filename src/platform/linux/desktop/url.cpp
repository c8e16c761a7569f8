/*
 * Splits an absolute URL into scheme and host and rejects it when its authority is malformed.
 * parse trims the text, reads the scheme and cuts out the authority; check_authority then
 * separates user info, host and port and puts the host through the IPv6, IPv4 or plain character
 * checks. Path, query and fragment are not examined. The helpers keep no state, and the views they
 * pass around point into parse's own copy of the text, so what is returned is copied out.
 */
#include "platform/linux/desktop/url.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace parlevo::platform::desktop::url {

namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
// Needs a character that is_hex accepts: 'F' lowers to 'f' and gives 5 + 10 = 15.
int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  return lower(c) - 'a' + 10;
}

// Expects lower case. A special scheme gets stricter host rules and lets a backslash stand for a
// slash.
bool is_special(std::string_view s) {
  return s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp" || s == "file";
}

std::string percent_decode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // An incomplete or non-hex escape is copied as it stands: "%4" stays "%4", while "%41" becomes
    // "A".
    if (s[i] == '%' && i + 2 < s.size() && is_hex(s[i + 1]) && is_hex(s[i + 2])) {
      out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

bool forbidden_host_char(unsigned char c) {
  switch (c) {
    case 0:
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

// A '%' still present after decoding was a broken escape or an encoded percent sign.
bool forbidden_domain_char(unsigned char c) { return forbidden_host_char(c) || c <= 0x1f || c == '%' || c == 0x7f; }

// One IPv4 part: decimal, 0x hex or 0 octal; nothing when it is not a number.
std::optional<std::uint64_t> ipv4_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  int radix = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    radix = 16;
    part.remove_prefix(2);
  } else if (part.size() >= 2 && part[0] == '0') {
    radix = 8;
    part.remove_prefix(1);
  }
  // A bare "0x" counts as zero.
  if (part.empty()) return 0;
  std::uint64_t v = 0;
  for (char c : part) {
    int d;
    if (radix == 16 && is_hex(c))
      d = hex_value(c);
    else if (radix == 10 && is_digit(c))
      d = c - '0';
    else if (radix == 8 && c >= '0' && c <= '7')
      d = c - '0';
    else
      return std::nullopt;
    v = v * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(d);
    if (v > 0xFFFFFFFFull * 256) v = 0xFFFFFFFFull * 256;  // far beyond every limit; keeps it from wrapping
  }
  return v;
}

std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  // Running i up to s.size() inclusive closes the last piece, so there is at least one element and
  // callers may use back(): "" gives one empty piece, "a." gives "a" and "".
  for (std::size_t i = 0; i <= s.size(); ++i) {
    if (i == s.size() || s[i] == sep) {
      out.push_back(s.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

bool ends_in_a_number(std::string_view host) {
  auto parts = split(host, '.');
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  if (!last.empty()) {
    bool digits = true;
    for (char c : last) digits = digits && is_digit(c);
    if (digits) return true;
  }
  return ipv4_number(last).has_value();
}

bool valid_ipv4(std::string_view host) {
  auto parts = split(host, '.');
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return false;
  std::vector<std::uint64_t> numbers;
  for (auto p : parts) {
    auto n = ipv4_number(p);
    if (!n) return false;
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return false;
  // The last number fills all the bytes the earlier parts leave: "127.1" has two parts, so the
  // limit is 256^3; with four parts it is 256.
  std::uint64_t limit = 1;
  for (std::size_t i = 0; i < 5 - numbers.size(); ++i) limit *= 256;
  return numbers.back() < limit;
}

bool valid_ipv6(std::string_view s) {
  int pieces = 0;
  bool compressed = false;
  std::size_t i = 0;
  if (s.starts_with("::")) {
    compressed = true;
    i = 2;
  } else if (s.starts_with(":")) {
    return false;
  }
  while (i < s.size()) {
    if (pieces == 8) return false;
    // The single separator after a piece is consumed further down, so a colon here is the second
    // of a pair; a second "::" is refused.
    if (s[i] == ':') {
      if (compressed) return false;
      compressed = true;
      ++i;
      continue;
    }
    std::size_t start = i;
    while (i < s.size() && i - start < 4 && is_hex(s[i])) ++i;
    if (i < s.size() && s[i] == '.') {
      // An embedded IPv4 address ends the address and takes two pieces.
      if (pieces > 6) return false;
      std::string_view v4 = s.substr(start);
      auto parts = split(v4, '.');
      if (parts.size() != 4) return false;
      for (auto p : parts) {
        if (p.empty() || p.size() > 3 || (p.size() > 1 && p[0] == '0')) return false;
        int v = 0;
        for (char c : p) {
          if (!is_digit(c)) return false;
          v = v * 10 + (c - '0');
        }
        if (v > 255) return false;
      }
      pieces += 2;
      i = s.size();
      break;
    }
    if (i == start) return false;
    ++pieces;
    if (i < s.size()) {
      if (s[i] != ':') return false;
      ++i;
      // A single trailing colon, as in "1:", leaves a piece missing; "1::" gets past because
      // another colon follows.
      if (i == s.size()) return false;
    }
  }
  return compressed ? pieces < 8 : pieces == 8;
}

// An empty port is accepted, as in "host:". Testing the limit after each digit keeps v from
// overflowing on a long run of digits.
core::Status check_port(std::string_view port) {
  std::uint32_t v = 0;
  for (char c : port) {
    if (!is_digit(c)) return core::err("invalid port number");
    v = v * 10 + static_cast<std::uint32_t>(c - '0');
    if (v > 65535) return core::err("invalid port number");
  }
  return core::ok_status();
}

// Checks an authority ("user:pass@host:port") and answers the host.
core::Result<std::string> check_authority(std::string_view authority, bool special) {
  std::string_view hostport = authority;
  // The last '@' ends the user info, so "a@b@host" has the host "host".
  if (auto at = authority.rfind('@'); at != std::string_view::npos) hostport = authority.substr(at + 1);
  std::string_view host = hostport, port;
  if (hostport.starts_with("[")) {
    auto close = hostport.find(']');
    if (close == std::string_view::npos) return core::err("invalid IPv6 address");
    if (!valid_ipv6(hostport.substr(1, close - 1))) return core::err("invalid IPv6 address");
    host = hostport.substr(0, close + 1);
    std::string_view rest = hostport.substr(close + 1);
    if (!rest.empty()) {
      if (rest[0] != ':') return core::err("invalid domain character");
      port = rest.substr(1);
    }
  } else if (auto colon = hostport.find(':'); colon != std::string_view::npos) {
    host = hostport.substr(0, colon);
    port = hostport.substr(colon + 1);
  }
  PARLEVO_TRY(check_port(port));
  if (host.starts_with("[")) return std::string(host);
  if (!special) {
    for (unsigned char c : host)
      if (forbidden_host_char(c)) return core::err("invalid domain character");
    return std::string(host);
  }
  if (host.empty()) return core::err("empty host");
  // Decoding comes before the character test so that an escaped delimiter is seen: "a%2Fb" becomes
  // "a/b" and is refused.
  std::string decoded = percent_decode(host);
  std::string ascii;
  for (char c : decoded) ascii += lower(c);
  for (unsigned char c : ascii)
    if (forbidden_domain_char(c)) return core::err("invalid domain character");
  if (ends_in_a_number(ascii) && !valid_ipv4(ascii)) return core::err("invalid IPv4 address");
  return ascii;
}

}  // namespace

core::Result<Parsed> parse(std::string_view raw) {
  // Leading and trailing C0 controls and spaces go, and so do tabs and newlines anywhere.
  std::size_t b = 0, e = raw.size();
  while (b < e && static_cast<unsigned char>(raw[b]) <= 0x20) ++b;
  while (e > b && static_cast<unsigned char>(raw[e - 1]) <= 0x20) --e;
  // Tabs and line breaks go before the scheme is read, so "java", a newline and "script:" yield
  // the scheme "javascript".
  std::string input;
  for (char c : raw.substr(b, e - b))
    if (c != '\t' && c != '\n' && c != '\r') input += c;

  std::size_t colon = 0;
  if (input.empty() || !is_alpha(input[0])) return core::err("relative URL without a base");
  while (colon < input.size() && (is_alpha(input[colon]) || is_digit(input[colon]) || input[colon] == '+' ||
                                  input[colon] == '-' || input[colon] == '.'))
    ++colon;
  if (colon == input.size() || input[colon] != ':') return core::err("relative URL without a base");

  Parsed out;
  for (char c : std::string_view(input).substr(0, colon)) out.scheme += lower(c);
  std::string_view rest = std::string_view(input).substr(colon + 1);
  bool special = is_special(out.scheme);

  if (out.scheme == "file") return out;  // every file URL parses
  // A backslash ends the authority only for special schemes; elsewhere it stays part of it.
  auto authority_end = [&](std::string_view s) {
    std::size_t i = 0;
    while (i < s.size() && s[i] != '/' && s[i] != '?' && s[i] != '#' && !(special && s[i] == '\\')) ++i;
    return i;
  };
  // Special schemes may have any number of slashes here, even none: "https:example.com" still has
  // the host "example.com".
  if (special) {
    while (!rest.empty() && (rest[0] == '/' || rest[0] == '\\')) rest.remove_prefix(1);
  } else if (rest.starts_with("//")) {
    rest.remove_prefix(2);
  } else {
    return out;  // an opaque path (mailto:, javascript:, ...)
  }
  auto host = PARLEVO_TRY(check_authority(rest.substr(0, authority_end(rest)), special));
  out.host = std::move(host);
  return out;
}

}  // namespace parlevo::platform::desktop::url
