/*
 * Fills the update endpoint's placeholders, turns a release manifest into a Release and compares
 * versions. Manifest problems come back as error results, and a Release is returned only with a
 * version, url and signature that are not empty; notes and date may be empty. The signature is
 * only read here, not verified.
 */
#include "app_config/updater.h"

#include <nlohmann/json.hpp>

#include "core/json.h"

namespace parlevo::app_config::updater {

using nlohmann::json;

namespace {
// `from` must not be empty, since an empty string is found at every position. The search resumes
// after the inserted text, so a value that contains `from` cannot cause an endless loop.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  size_t pos = 0;
  while ((pos = text.find(from, pos)) != std::string::npos) {
    text.replace(pos, from.size(), to);
    pos += to.size();
  }
}

// A missing field and one of another type both give "", so callers need just one test for empty.
std::string string_field(const json& o, const char* key) {
  auto it = o.find(key);
  return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
}
}  // namespace

std::string fill_endpoint(std::string_view endpoint_template, std::string_view target, std::string_view arch,
                          std::string_view current_version) {
  std::string out(endpoint_template);
  replace_all(out, "{{target}}", target);
  replace_all(out, "{{arch}}", arch);
  replace_all(out, "{{current_version}}", current_version);
  return out;
}

core::Result<Release> read_manifest(std::string_view text, std::string_view target, std::string_view arch,
                                    std::string_view bundle_kind) {
  auto parsed = core::json::parse_strict(text);
  if (!parsed) return core::err("invalid release manifest: " + parsed.error());
  const json doc = std::move(parsed).value();
  if (!doc.is_object()) return core::err("invalid release manifest: not an object");
  Release r;
  r.version = string_field(doc, "version");
  if (r.version.empty()) return core::err("release manifest has no version");
  r.notes = string_field(doc, "notes");
  r.pub_date = string_field(doc, "pub_date");

  // `entry` points into `doc`, which must stay alive until the fields are read. Once `platforms`
  // exists, the top-level url and signature are no longer used.
  const json* entry = &doc;
  if (auto p = doc.find("platforms"); p != doc.end()) {
    if (!p->is_object()) return core::err("release manifest platforms is not an object");
    std::string short_key = std::string(target) + "-" + std::string(arch);
    entry = nullptr;
    if (!bundle_kind.empty()) {
      auto it = p->find(short_key + "-" + std::string(bundle_kind));
      if (it != p->end()) entry = &*it;
    }
    // For linux, x86_64 and deb, "linux-x86_64-deb" is tried before "linux-x86_64". A specific
    // entry that is found is final: if its url is missing, the general one is not tried.
    if (!entry) {
      auto it = p->find(short_key);
      if (it == p->end()) return core::err("the release manifest has no entry for " + short_key);
      entry = &*it;
    }
    if (!entry->is_object()) return core::err("release manifest entry for " + short_key + " is not an object");
  }
  r.url = string_field(*entry, "url");
  r.signature = string_field(*entry, "signature");
  if (r.url.empty()) return core::err("the release manifest has no url");
  if (r.signature.empty()) return core::err("the release manifest has no signature");
  return r;
}

bool is_newer(std::string_view release, const Version& running) {
  std::string_view v = release;
  // One leading "v" is dropped, so "v1.2.0" is newer than a running 1.1.9; an equal version is not
  // newer.
  if (!v.empty() && v.front() == 'v') v.remove_prefix(1);
  auto parsed = parse_version(v);
  return parsed && *parsed > running;
}

bool has_signing_key(const UpdaterConfig& config) { return !config.pubkey.empty(); }

}  // namespace parlevo::app_config::updater
