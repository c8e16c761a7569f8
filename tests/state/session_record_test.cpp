#include "state/session_record.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace parlevo::state {
namespace {

// The texts of the recorded tokens, as compact JSON.
std::vector<std::string> texts(const std::vector<std::string>& tokens) {
  std::vector<std::string> out;
  for (const std::string& t : tokens) out.push_back(t.substr(t.find("\"text\":")));
  return out;
}

TEST(SessionRecord, KeepsWhatAPageNeedsAndPassesEveryEventOn) {
  core::RecordingEventSink windows;
  SessionRecord record;
  core::EventSink& sink = record.passing_to(windows);
  record.begin({.started_at_ms = 1234});
  sink.emit_text("connection-status", R"({"status":"connected","detail":null})");
  sink.emit_text("transcript-response",
                 R"({"tokens":[{"text":"Hello","isFinal":true},{"text":" wor","isFinal":false}],"finished":false})");
  // A response of translations alone leaves the words being recognised.
  sink.emit_text(
      "transcript-response",
      R"({"tokens":[{"text":"Xin chào","isFinal":true,"translationStatus":"Translation"}],"finished":false})");
  sink.emit_text("audio-level", R"({"peakPercent":3})");
  sink.emit_text("transcript-response", "not json");

  const SessionRecord::Snapshot s = record.snapshot();
  EXPECT_EQ(s.started_at_ms, 1234);
  EXPECT_EQ(s.status, "connected");
  EXPECT_EQ(s.detail, "");
  EXPECT_EQ(
      texts(s.final_tokens),
      (std::vector<std::string>{R"("text":"Hello"})", R"("text":"Xin chào","translationStatus":"Translation"})"}));
  EXPECT_EQ(texts(s.provisional_tokens), (std::vector<std::string>{R"("text":" wor"})"}));
  EXPECT_EQ(windows.events().size(), 5U);

  // The end of the stream empties the words being recognised; a clear empties all.
  sink.emit_text("transcript-response",
                 R"({"tokens":[{"text":"Bye","isFinal":true,"translationStatus":"translation"}],"finished":true})");
  EXPECT_TRUE(record.snapshot().provisional_tokens.empty());
  sink.emit_text("transcript-clear", R"({"reason":"manual_clear"})");
  EXPECT_TRUE(record.snapshot().final_tokens.empty());

  // The next session starts afresh.
  sink.emit_text("transcript-response", R"({"tokens":[{"text":"Old","isFinal":true}]})");
  record.begin({.started_at_ms = 5678});
  EXPECT_TRUE(record.snapshot().final_tokens.empty());
  EXPECT_EQ(record.snapshot().status, "disconnected");
}

// Finals are filed by their start, whatever order they came in; one start
// keeps its arrival order, a token without a start goes after those before it.
TEST(SessionRecord, KeepsFinalsInTimeOrder) {
  SessionRecord record;
  record.begin({.started_at_ms = 1});
  record.emit_text(
      "transcript-response",
      R"({"tokens":[{"text":"c","isFinal":true,"startMs":3000},{"text":"a","isFinal":true,"startMs":1000}]})");
  record.emit_text(
      "transcript-response",
      R"({"tokens":[{"text":"b","isFinal":true,"startMs":2000},{"text":"a2","isFinal":true,"startMs":1000},)"
      R"({"text":"?","isFinal":true},{"text":"0","isFinal":true,"startMs":0}]})");
  std::vector<std::string> order;
  for (const std::string& t : record.snapshot().final_tokens) order.push_back(nlohmann::json::parse(t)["text"]);
  EXPECT_EQ(order, (std::vector<std::string>{"0", "a", "a2", "b", "c", "?"}));
}

// A translation carries the start of the words it translates: it stays where
// it came, after them, and only translations are ordered among translations.
TEST(SessionRecord, TranslationsKeepTheirPlaceAfterTheirWords) {
  SessionRecord record;
  record.begin({.started_at_ms = 1});
  const auto response = [&](const std::string& tokens) {
    record.emit_text("transcript-response", R"({"tokens":[)" + tokens + "]}");
  };
  response(R"({"text":"Good morning","isFinal":true,"startMs":0},{"text":" everyone.","isFinal":true,"startMs":500})");
  response(R"({"text":"Chào mọi người.","isFinal":true,"startMs":0,"translationStatus":"translation"})");
  response(R"({"text":"Next","isFinal":true,"startMs":3000})");
  response(R"({"text":"Tiếp","isFinal":true,"startMs":3000,"translationStatus":"translation"})");
  // Late words go before the later words; a late translation before the later translation.
  response(R"({"text":" late","isFinal":true,"startMs":2000})");
  response(R"({"text":"muộn","isFinal":true,"startMs":2000,"translationStatus":"translation"})");
  std::vector<std::string> order;
  for (const std::string& t : record.snapshot().final_tokens) order.push_back(nlohmann::json::parse(t)["text"]);
  EXPECT_EQ(order, (std::vector<std::string>{"Good morning", " everyone.", "Chào mọi người.", " late", "Next", "muộn",
                                             "Tiếp"}));
}

// The entry and the notice belong to one session: a later session has neither.
TEST(SessionRecord, EntryAndNoticeAreOneSessions) {
  SessionRecord record;
  record.begin({.started_at_ms = 1, .owner_id = "a"});
  const std::uint64_t first = record.snapshot().generation;
  record.set_entry(first, "hist-1");
  record.set_notice(R"({"saved":true})");
  EXPECT_EQ(record.snapshot().entry_id, "hist-1");
  EXPECT_EQ(record.snapshot().start.owner_id, "a");
  record.begin({.started_at_ms = 2});
  record.set_entry(first, "hist-late");
  EXPECT_FALSE(record.snapshot().entry_id);
  EXPECT_FALSE(record.take_notice());
  record.set_notice("{}");
  EXPECT_EQ(record.take_notice(), "{}");
  EXPECT_FALSE(record.take_notice());
}

}  // namespace
}  // namespace parlevo::state
