/*
 * Keeps the running account of one session while its events travel on to the windows. An event
 * enters through emit_text, is sorted by name in note, and its final tokens go on to keep_final.
 * One mutex guards the snapshot, the token order and the notice, so a reader gets a consistent
 * copy. begin must come before a session's events, since it drops what was collected earlier.
 */
#include "state/session_record.h"

#include <nlohmann/json.hpp>
#include <utility>

#include "core/json.h"

namespace parlevo::state {
namespace {

// A token whose status is missing or not text counts as source.
bool is_translation(const nlohmann::json& token) {
  const auto it = token.find("translationStatus");
  if (it == token.end() || !it->is_string()) return false;
  return core::is_translation_status(it->get_ref<const std::string&>());
}

bool is_true(const nlohmann::json& record, const char* key) {
  const auto it = record.find(key);
  return it != record.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace

void SessionRecord::begin(SessionStart start) {
  std::lock_guard lock(mu_);
  // The count survives the reset, so set_entry can tell a late save of an earlier session from one
  // of this session.
  const std::uint64_t generation = s_.generation + 1;
  s_ = Snapshot{};
  s_.generation = generation;
  s_.started_at_ms = start.started_at_ms;
  s_.start = std::move(start);
  final_order_.clear();
  notice_.reset();
}

core::EventSink& SessionRecord::passing_to(core::EventSink& windows) {
  std::lock_guard lock(mu_);
  if (!windows_) windows_ = &windows;
  return *this;
}

void SessionRecord::emit_text(std::string_view name, std::string payload_json) {
  // The pointer is copied under the lock and used after it is released, so a sink that calls back
  // into snapshot does not deadlock.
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

// Final tokens are kept in time order (core::FinalTokenOrder); the provisional ones are those of the last response with
// a source token, none after the end of the stream.
void SessionRecord::note(std::string_view name, const std::string& payload_json) {
  if (name == "session-audio-recording-saved") {
    s_.audio_saved = payload_json;
    return;
  }
  if (name != "connection-status" && name != "transcript-response" && name != "transcript-clear") return;
  if (name == "transcript-clear") {
    s_.final_tokens.clear();
    final_order_.clear();
    s_.provisional_tokens.clear();
    return;
  }
  // With exceptions off, malformed text gives a discarded value, which is not an object and is
  // dropped below.
  const nlohmann::json payload = nlohmann::json::parse(payload_json, nullptr, false);
  if (!payload.is_object()) return;
  if (name == "connection-status") {
    const auto status = payload.find("status");
    const auto detail = payload.find("detail");
    if (status != payload.end() && status->is_string()) s_.status = status->get<std::string>();
    // A missing detail clears the old one, while a missing status leaves the last one standing.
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
      keep_final(token);
    else
      provisional.push_back(core::json::write(token));
  }
  constexpr std::size_t kMaxProvisional = 200;
  // Keeps the newest end: of 250 tokens the first 50 go.
  if (provisional.size() > kMaxProvisional)
    provisional.erase(provisional.begin(), provisional.end() - static_cast<std::ptrdiff_t>(kMaxProvisional));
  // A response of translations alone leaves the provisional tokens standing unless it is marked
  // finished.
  if (any_source)
    s_.provisional_tokens = std::move(provisional);
  else if (is_true(payload, "finished"))
    s_.provisional_tokens.clear();
}

void SessionRecord::keep_final(const nlohmann::json& token) {
  const auto start = token.find("startMs");
  // The text goes in at the index the order gave, so both lists stay in step; they must also be
  // cleared together.
  const std::size_t index = final_order_.place(
      start != token.end() && start->is_number() ? std::optional<double>(start->get<double>()) : std::nullopt,
      is_translation(token));
  s_.final_tokens.insert(s_.final_tokens.begin() + static_cast<std::ptrdiff_t>(index), core::json::write(token));
}

void SessionRecord::set_notice(std::string notice_json) {
  std::lock_guard lock(mu_);
  notice_ = std::move(notice_json);
}

std::optional<std::string> SessionRecord::take_notice() {
  std::lock_guard lock(mu_);
  return std::exchange(notice_, std::nullopt);
}

void SessionRecord::set_entry(std::uint64_t generation, std::string entry_id) {
  std::lock_guard lock(mu_);
  // A save begun in generation 3 that reports after begin made it 4 is dropped.
  if (generation == s_.generation) s_.entry_id = std::move(entry_id);
}

void SessionRecord::learn_owner(const std::string& owner_id) {
  std::lock_guard lock(mu_);
  if (s_.started_at_ms && !s_.start.owner_id) s_.start.owner_id = owner_id;
}

SessionRecord::Snapshot SessionRecord::snapshot() const {
  std::lock_guard lock(mu_);
  return s_;
}

}  // namespace parlevo::state
