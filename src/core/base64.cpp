/*
 * Turns bytes into padded Base64 text and back through one alphabet: encoding indexes it directly,
 * decoding uses its inverse, built at compile time. Both work in groups of three bytes to four
 * characters, and decoding gives up at the first fault instead of returning a partial result.
 */
#include "core/base64.h"

#include <array>

namespace parlevo::core::base64 {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// -1 marks bytes outside the alphabet; '=' is among them, so decoding has to handle it before the
// lookup.
constexpr std::array<int, 256> make_table() {
  std::array<int, 256> t{};
  for (auto& v : t) v = -1;
  for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = i;
  return t;
}
constexpr auto kTable = make_table();

std::string encode_raw(const unsigned char* p, std::size_t n) {
  std::string out;
  out.reserve((n + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= n; i += 3) {
    const unsigned v = (p[i] << 16) | (p[i + 1] << 8) | p[i + 2];
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  // One byte left gives two characters: 'A' (0x41) splits into 16 and 16, hence "QQ==".
  if (n - i == 1) {
    const unsigned v = p[i] << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (n - i == 2) {
    const unsigned v = (p[i] << 16) | (p[i + 1] << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

}  // namespace

std::string encode(std::string_view bytes) {
  return encode_raw(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

std::string encode(const std::vector<std::uint8_t>& bytes) { return encode_raw(bytes.data(), bytes.size()); }

std::optional<std::string> decode_strict(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = text[i + k];
      if (c == '=') {
        // A group needs two data characters to hold even one byte.
        if (!last || k < 2) return std::nullopt;
        ++pad;
        v[k] = 0;
      } else {
        if (pad > 0) return std::nullopt;  // data after padding
        v[k] = kTable[static_cast<unsigned char>(c)];
        if (v[k] < 0) return std::nullopt;
      }
    }
    const unsigned n = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
    out += static_cast<char>((n >> 16) & 0xFF);
    if (pad < 2) out += static_cast<char>((n >> 8) & 0xFF);
    if (pad < 1) out += static_cast<char>(n & 0xFF);
    if (pad == 1 && (v[2] & 0x3)) return std::nullopt;
    // "QQ==" decodes to 'A'; "QR==" would give the same byte, but its v[1] is 17, whose low four
    // bits are not zero, so it is refused.
    if (pad == 2 && (v[1] & 0xF)) return std::nullopt;
  }
  return out;
}

}  // namespace parlevo::core::base64
