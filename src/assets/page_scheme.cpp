/*
 * Turns a request path into an asset, its content type and, for .html keys, a
 * Content-Security-Policy. serve() normalizes the path, tries several keys and unpacks the body.
 * For a page it then splits the configured policy into directives, writes nonces into the body,
 * adds the same nonces and the table's script hashes to the policy, and joins it again. Body and
 * policy must come from the same call, or the nonces would not match.
 */
#include "assets/page_scheme.h"

#include <vector>

#include "core/diag.h"
#include "core/secret.h"
#include "core/text.h"

namespace parlevo::assets {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Lenient: an incomplete or invalid escape stays as text, so "%41" gives "A" while "%4" and "%zz"
// are unchanged.
std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      int hi = hex_value(s[i + 1]), lo = hex_value(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += s[i];
  }
  // Escapes can spell bytes that are not valid UTF-8, so the repair has to follow the decoding.
  return core::text::utf8_lossy(out);
}

// One policy directive: the first word is the name, the others are its sources in their written
// order.
struct Directive {
  std::string name;
  std::vector<std::string> sources;
};

// "img-src 'self' data:; " gives one directive, img-src, with two sources. Parts without words are
// skipped, so a trailing semicolon does no harm. Names keep their case, and add_sources() compares
// them exactly.
std::vector<Directive> split_policy(std::string_view csp) {
  std::vector<Directive> out;
  while (!csp.empty()) {
    size_t semi = csp.find(';');
    std::string_view part = csp.substr(0, semi);
    csp = semi == std::string_view::npos ? std::string_view{} : csp.substr(semi + 1);
    std::vector<std::string> words;
    size_t pos = 0;
    while (pos < part.size()) {
      size_t start = part.find_first_not_of(" \t", pos);
      if (start == std::string_view::npos) break;
      size_t end = part.find_first_of(" \t", start);
      words.emplace_back(part.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
      pos = end == std::string_view::npos ? part.size() : end;
    }
    if (words.empty()) continue;
    Directive d{words.front(), {words.begin() + 1, words.end()}};
    out.push_back(std::move(d));
  }
  return out;
}

// Replaces every occurrence of `placeholder` by its own fresh nonce.
std::vector<std::uint64_t> fill_nonces(std::string& body, std::string_view placeholder, const NonceSource& nonce) {
  std::vector<std::uint64_t> used;
  size_t pos = 0;
  while ((pos = body.find(placeholder, pos)) != std::string::npos) {
    std::uint64_t n = nonce();
    std::string text = std::to_string(n);
    body.replace(pos, placeholder.size(), text);
    // Continues behind the inserted number, so the new text is not searched again.
    pos += text.size();
    used.push_back(n);
  }
  return used;
}

// With nothing to add, the policy stays untouched and gains no empty directive, which would block
// that kind of source altogether.
void add_sources(std::vector<Directive>& policy, const std::string& name, const std::vector<std::uint64_t>& nonces,
                 const std::vector<std::string>& hashes) {
  if (nonces.empty() && hashes.empty()) return;
  Directive* d = nullptr;
  for (auto& dir : policy)
    if (dir.name == name) d = &dir;
  if (!d) {
    policy.push_back(Directive{name, {}});
    // Taken after the push_back, which may move the vector's elements.
    d = &policy.back();
  }
  // A nonce or hash beside 'unsafe-inline' switches 'unsafe-inline' off, which
  // would block every inline style attribute of the page: leave such a
  // directive as configured.
  for (const auto& s : d->sources)
    if (s == "'unsafe-inline'") return;
  // A browser uses default-src only while the specific directive is missing. A newly added
  // script-src or style-src therefore needs its own 'self', or the program's own files would be
  // blocked.
  bool has_self = false;
  for (const auto& s : d->sources) has_self = has_self || s == "'self'";
  if (!has_self) d->sources.push_back("'self'");
  for (std::uint64_t n : nonces) d->sources.push_back("'nonce-" + std::to_string(n) + "'");
  for (const auto& h : hashes) d->sources.push_back(h);
}

// The reverse of split_policy(), with spacing made uniform and empty parts gone.
std::string join_policy(const std::vector<Directive>& policy) {
  std::string out;
  for (const auto& d : policy) {
    if (!out.empty()) out += "; ";
    out += d.name;
    for (const auto& s : d.sources) out += " " + s;
  }
  return out;
}

}  // namespace

std::uint64_t secure_nonce() {
  std::uint64_t value = 0;
  core::secret::random_bytes({reinterpret_cast<unsigned char*>(&value), sizeof value});
  return value;
}

// The trailing slash is dropped before decoding and the leading one after it, so
// "/fonts/a%20b.woff2/" gives "fonts/a b.woff2", while an encoded "%2F" at the end stays as a
// slash.
std::string normalize_request_path(std::string_view request_path) {
  std::string_view p = request_path;
  if (!p.empty() && p.back() == '/') p.remove_suffix(1);
  std::string decoded = percent_decode(p);
  if (!decoded.empty() && decoded.front() == '/') decoded.erase(0, 1);
  if (decoded.empty()) decoded = "index.html";
  return decoded;
}

// A known extension decides without a look at the content; an unknown or missing one falls through
// to the byte checks.
std::string content_type_for(std::string_view key, std::string_view content) {
  auto dot = key.rfind('.');
  auto slash = key.rfind('/');
  std::string ext;
  if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) {
    for (char c : key.substr(dot + 1)) ext += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  }
  if (ext == "html" || ext == "htm") return "text/html";
  if (ext == "js" || ext == "mjs") return "text/javascript";
  if (ext == "css") return "text/css";
  if (ext == "svg") return "image/svg+xml";
  if (ext == "png") return "image/png";
  if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
  if (ext == "webp") return "image/webp";
  if (ext == "ico") return "image/x-icon";
  if (ext == "woff2") return "font/woff2";
  if (ext == "woff") return "font/woff";
  if (ext == "json") return "application/json";
  if (ext == "txt") return "text/plain";
  if (ext == "wasm") return "application/wasm";
  // nothing from the name: look at the bytes
  if (content.starts_with("\x89PNG\r\n\x1a\n")) return "image/png";
  if (content.starts_with("wOF2")) return "font/woff2";
  // Trimming lets a document start with blank lines. The SVG and HTML checks must precede the
  // plain-text one, since such documents are usually valid UTF-8 too.
  std::string_view head = core::text::trim(content.substr(0, 256));
  if (head.starts_with("<svg") ||
      (head.starts_with("<?xml") && content.substr(0, 512).find("<svg") != std::string_view::npos))
    return "image/svg+xml";
  if (head.starts_with("<!DOCTYPE html") || head.starts_with("<!doctype html") || head.starts_with("<html"))
    return "text/html";
  if (core::text::is_valid_utf8(content) && content.find('\0') == std::string_view::npos) return "text/plain";
  return "application/octet-stream";
}

core::Result<PageResponse> serve(const AssetTable& table, std::string_view request_path, std::string_view csp,
                                 const NonceSource& nonce) {
  const std::string path = normalize_request_path(request_path);
  std::string key = "/" + path;
  const Entry* entry = table.find(key);
  if (!entry) {
    // For "/about" the keys tried are "/about", "/about.html" and "/about/index.html", then
    // "/index.html" as the last resort. The error therefore needs "/index.html" itself to be
    // missing, or the stored bytes to be damaged.
    for (const std::string& candidate : {"/" + path + ".html", "/" + path + "/index.html"}) {
      key = candidate;
      entry = table.find(key);
      if (entry) break;
    }
  }
  if (!entry) {
    core::diag::log("assets", "Asset `" + key + "` not found; fallback to index.html");
    key = "/index.html";
    entry = table.find(key);
  }
  if (!entry) return core::err("asset not found: " + path);
  auto body = table.read(key);
  if (!body) return core::err("asset not found: " + path);

  PageResponse r;
  r.key = key;
  r.content_type = content_type_for(key, *body);
  // The test is on the key that answered, not on the request, so a fallback gets the policy and
  // inline hashes of index.html. A ".htm" key is served as HTML but gets no policy.
  if (key.ends_with(".html")) {
    std::vector<Directive> policy = split_policy(csp);
    std::vector<std::uint64_t> script_nonces = fill_nonces(*body, kScriptNoncePlaceholder, nonce);
    // A copy, because this page's inline hashes are appended and the table is shared between
    // requests.
    std::vector<std::string> hashes = table.script_hashes();
    for (const auto& h : table.inline_script_hashes(key)) hashes.push_back(h);
    add_sources(policy, "script-src", script_nonces, hashes);
    std::vector<std::uint64_t> style_nonces = fill_nonces(*body, kStyleNoncePlaceholder, nonce);
    add_sources(policy, "style-src", style_nonces, {});
    r.csp = join_policy(policy);
  }
  // Moved last, since the type check and both nonce passes work on the body.
  r.body = std::move(*body);
  return r;
}

}  // namespace parlevo::assets
