#include "assets/page_scheme.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "app_config/app_config.h"
#include "assets/assets.h"

namespace parlevo::assets {
namespace {

const char* kCsp =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; font-src 'self' "
    "data:;";

AssetTable fixture() {
  return AssetTable::from_files(
      {
          {"/index.html",
           "<!DOCTYPE html><div style=\"height:100vh\"></div><style nonce=\"__VELMO_STYLE_NONCE__\">a{}</style>"},
          {"/overlay.html", "<!DOCTYPE html><div id=\"overlay-app\"></div>"},
          {"/nonced.html",
           "<script nonce=\"__VELMO_SCRIPT_NONCE__\">1</script><script nonce=\"__VELMO_SCRIPT_NONCE__\">2</script>"},
          {"/docs/index.html", "<!DOCTYPE html>docs"},
          {"/flags/zh-TW.svg", "<svg>tw</svg>"},
          {"/app.js", "console.log(1)"},
          {"/blob", std::string("\x89PNG\r\n\x1a\n\0\0", 10)},
          {"/empty.txt", ""},
      },
      {"'sha256-AAA='", "'sha256-BBB='"}, {{"/nonced.html", {"'sha256-INLINE='"}}});
}

PageResponse ok(const parlevo::core::Result<PageResponse>& r) {
  if (!r) {
    ADD_FAILURE() << r.error();
    return {};
  }
  return *r;
}

std::string directive(const std::string& csp, const std::string& name) {
  size_t start = 0;
  while (start < csp.size()) {
    size_t end = csp.find("; ", start);
    std::string part = csp.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (part.rfind(name + " ", 0) == 0) return part.substr(name.size() + 1);
    if (end == std::string::npos) break;
    start = end + 2;
  }
  return "<missing>";
}

TEST(Paths, RequestToKey) {
  const AssetTable table = fixture();
  struct Case {
    const char* request;
    const char* key;
  };
  const Case cases[] = {
      {"/", "/index.html"},
      {"", "/index.html"},
      {"index.html", "/index.html"},
      {"/overlay", "/overlay.html"},
      {"/overlay.html/", "/overlay.html"},
      {"/%6Fverlay.html", "/overlay.html"},
      {"/docs", "/docs/index.html"},
      {"/docs/", "/docs/index.html"},
      {"/flags/zh-TW.svg", "/flags/zh-TW.svg"},
      {"/flags/zh-tw.svg", "/index.html"},  // keys keep their case
      {"/flags/vi-en.svg", "/index.html"},
      {"/settings/account", "/index.html"},
      {"/../../etc/passwd", "/index.html"},
      {"/%ff%fe", "/index.html"},
  };
  for (const Case& c : cases) EXPECT_EQ(ok(serve(table, c.request, kCsp)).key, c.key) << c.request;
  EXPECT_EQ(normalize_request_path("/a%20b/"), "a b");
  EXPECT_EQ(normalize_request_path("/%ff"), "\xEF\xBF\xBD");
  EXPECT_EQ(normalize_request_path("//"), "index.html");
}

TEST(Paths, NothingToFallBackTo) {
  const AssetTable empty = AssetTable::from_files({{"/a.css", "a{}"}});
  auto r = serve(empty, "/missing.js", kCsp);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "asset not found: missing.js");
}

TEST(Bodies, NonPagesAreSentAsStored) {
  const AssetTable table = fixture();
  PageResponse js = ok(serve(table, "/app.js", kCsp));
  EXPECT_EQ(js.body, "console.log(1)");
  EXPECT_EQ(js.content_type, "text/javascript");
  EXPECT_FALSE(js.csp.has_value());
  PageResponse blob = ok(serve(table, "/blob", kCsp));
  EXPECT_EQ(blob.body, std::string("\x89PNG\r\n\x1a\n\0\0", 10));
  EXPECT_EQ(blob.content_type, "image/png");
  EXPECT_EQ(ok(serve(table, "/empty.txt", kCsp)).body, "");
  PageResponse overlay = ok(serve(table, "/overlay.html", kCsp));
  EXPECT_EQ(overlay.body, "<!DOCTYPE html><div id=\"overlay-app\"></div>");
}

TEST(Bodies, ContentTypes) {
  struct Case {
    const char* key;
    const char* content;
    const char* type;
  };
  const Case cases[] = {
      {"/a.html", "", "text/html"},
      {"/a.js", "", "text/javascript"},
      {"/a.css", "", "text/css"},
      {"/a.svg", "", "image/svg+xml"},
      {"/a.PNG", "", "image/png"},
      {"/f.woff2", "", "font/woff2"},
      {"/OFL.txt", "", "text/plain"},
      {"/x", "<svg/>", "image/svg+xml"},
      {"/x", "wOF2....", "font/woff2"},
      {"/x", "plain words", "text/plain"},
      {"/dir.v2/x", "\x01\x02\xff", "application/octet-stream"},
  };
  for (const Case& c : cases) EXPECT_EQ(content_type_for(c.key, c.content), c.type) << c.key;
}

TEST(Policy, FreshNoncesAgreeBetweenHeaderAndBody) {
  const AssetTable table = fixture();
  std::set<std::string> seen;
  for (int round = 0; round < 2; ++round) {
    PageResponse page = ok(serve(table, "/nonced.html", kCsp));
    ASSERT_TRUE(page.csp);
    EXPECT_EQ(page.body.find("__VELMO_"), std::string::npos);
    std::regex nonce_attr("nonce=\"([0-9]+)\"");
    std::vector<std::string> in_body;
    for (auto it = std::sregex_iterator(page.body.begin(), page.body.end(), nonce_attr); it != std::sregex_iterator();
         ++it)
      in_body.push_back((*it)[1]);
    ASSERT_EQ(in_body.size(), 2u);
    EXPECT_NE(in_body[0], in_body[1]) << "each placeholder gets its own nonce";
    EXPECT_EQ(directive(*page.csp, "script-src"), "'self' 'nonce-" + in_body[0] + "' 'nonce-" + in_body[1] +
                                                      "' 'sha256-AAA=' 'sha256-BBB=' 'sha256-INLINE='");
    for (const auto& n : in_body) EXPECT_TRUE(seen.insert(n).second) << "nonce reused across responses";
  }
}

TEST(Policy, StyleNonceNeverCancelsUnsafeInline) {
  const AssetTable table = fixture();
  PageResponse page = ok(serve(table, "/index.html", kCsp));
  ASSERT_TRUE(page.csp);
  EXPECT_EQ(page.body.find("__VELMO_STYLE_NONCE__"), std::string::npos);
  EXPECT_EQ(directive(*page.csp, "style-src"), "'self' 'unsafe-inline'");
  EXPECT_EQ(directive(*page.csp, "script-src"), "'self' 'sha256-AAA=' 'sha256-BBB='");
  EXPECT_EQ(directive(*page.csp, "img-src"), "'self' data:");
  EXPECT_EQ(page.csp->back(), ':') << "no final ';': " << *page.csp;

  // Without 'unsafe-inline' the style nonce is added and matches the page.
  std::uint64_t next = 41;
  PageResponse strict = ok(serve(table, "/index.html", "style-src 'self'; script-src 'none'", [&] { return ++next; }));
  EXPECT_NE(strict.body.find("nonce=\"42\""), std::string::npos);
  EXPECT_EQ(directive(*strict.csp, "style-src"), "'self' 'nonce-42'");
  EXPECT_EQ(directive(*strict.csp, "script-src"), "'none' 'self' 'sha256-AAA=' 'sha256-BBB='");
}

TEST(Embedded, TheBuiltTable) {
  const AssetTable& table = AssetTable::embedded();
  const std::string csp = app_config::app_config().csp_text();
  ASSERT_NE(table.find("/index.html"), nullptr);
  ASSERT_NE(table.find("/overlay.html"), nullptr);
  EXPECT_EQ(table.find("/package.json"), nullptr);
  EXPECT_EQ(table.find("/vendor-assets.json"), nullptr);
  EXPECT_LE(table.distinct_stored(), table.entries().size());

  size_t scripts = 0;
  for (const Entry& e : table.entries()) {
    if (e.key.size() > 3 && e.key.ends_with(".js")) ++scripts;
    auto body = table.read(e.key);
    ASSERT_TRUE(body) << e.key;
    EXPECT_EQ(body->size(), e.size) << e.key;
  }
  EXPECT_EQ(table.script_hashes().size(), scripts);

  PageResponse index = ok(serve(table, "/", csp));
  EXPECT_EQ(index.key, "/index.html");
  EXPECT_EQ(index.content_type, "text/html");
  EXPECT_EQ(index.body.find("__VELMO_"), std::string::npos);
  EXPECT_EQ(directive(*index.csp, "style-src"), "'self' 'unsafe-inline'");
  EXPECT_EQ(directive(*index.csp, "script-src").rfind("'self'", 0), 0u);
  EXPECT_EQ(ok(serve(table, "/overlay.html/", csp)).key, "/overlay.html");
  EXPECT_EQ(ok(serve(table, "/overlay", csp)).key, "/overlay.html");

  // Flags that share a picture share one stored copy.
  const Entry* ca = table.find("/flags/ca.svg");
  const Entry* es = table.find("/flags/es.svg");
  if (ca && es) {
    EXPECT_EQ(ca->stored, es->stored);
    EXPECT_EQ(ok(serve(table, "/flags/ca.svg", csp)).body, ok(serve(table, "/flags/es.svg", csp)).body);
  }
}

}  // namespace
}  // namespace parlevo::assets
