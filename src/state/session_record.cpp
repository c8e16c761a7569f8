#include "state/session_record.h"

#include <algorithm>
#include <cctype>
#include <nlohmann/json.hpp>

#include "core/json.h"

namespace parlevo::state {
namespace {

bool is_translation(const nlohmann::json& token) {
  const auto it = token.find("translationStatus");
  if (it == token.end() || !it->is_string()) return false;
  std::string status = it->get<std::string>();
  std::transform(status.begin(), status.end(), status.begin(), [](unsigned char c) { return std::tolower(c); });
  return status == "translation" || status == "translated";
}

bool is_true(const nlohmann::json& record, const char* key) {
  const auto it = record.find(key);
  return it != record.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace

void SessionRecord::begin(std::int64_t started_at_ms) {
  std::lock_guard lock(mu_);
  s_ = Snapshot{};
  s_.started_at_ms = started_at_ms;
}

core::EventSink& SessionRecord::passing_to(core::EventSink& windows) {
  std::lock_guard lock(mu_);
  if (!windows_) windows_ = &windows;
  return *this;
}

void SessionRecord::emit_text(std::string_view name, std::string payload_json) {
  core::EventSink* windows = nullptr;
  {
    std::lock_guard lock(mu_);
    note(name, payload_json);
    windows = windows_;
  }
  // Recorded before it is sent: a page that asks for the record after an
  // event reached it finds the event there too.
  if (windows) windows->emit_text(name, std::move(payload_json));
}

// The same rules as the page's store: final tokens are kept in the order
// they came; the provisional ones are those of the last response with a
// source token, none after the end of the stream.
void SessionRecord::note(std::string_view name, const std::string& payload_json) {
  if (name != "connection-status" && name != "transcript-response" && name != "transcript-clear") return;
  if (name == "transcript-clear") {
    s_.final_tokens.clear();
    s_.provisional_tokens.clear();
    return;
  }
  const nlohmann::json payload = nlohmann::json::parse(payload_json, nullptr, false);
  if (!payload.is_object()) return;
  if (name == "connection-status") {
    const auto status = payload.find("status");
    const auto detail = payload.find("detail");
    if (status != payload.end() && status->is_string()) s_.status = status->get<std::string>();
    s_.detail = detail != payload.end() && detail->is_string() ? detail->get<std::string>() : "";
    return;
  }
  const auto tokens = payload.find("tokens");
  if (tokens == payload.end() || !tokens->is_array()) return;
  bool any_source = false;
  std::vector<std::string> provisional;
  for (const nlohmann::json& token : *tokens) {
    if (!token.is_object()) continue;
    any_source = any_source || !is_translation(token);
    if (is_true(token, "isFinal"))
      s_.final_tokens.push_back(core::json::write(token));
    else
      provisional.push_back(core::json::write(token));
  }
  constexpr std::size_t kMaxProvisional = 200;
  if (provisional.size() > kMaxProvisional)
    provisional.erase(provisional.begin(), provisional.end() - static_cast<std::ptrdiff_t>(kMaxProvisional));
  if (any_source)
    s_.provisional_tokens = std::move(provisional);
  else if (is_true(payload, "finished"))
    s_.provisional_tokens.clear();
}

void SessionRecord::set_entry(std::string entry_id) {
  std::lock_guard lock(mu_);
  s_.entry_id = std::move(entry_id);
}

SessionRecord::Snapshot SessionRecord::snapshot() const {
  std::lock_guard lock(mu_);
  return s_;
}

}  // namespace parlevo::state
