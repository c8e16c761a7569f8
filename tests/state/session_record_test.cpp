#include "state/session_record.h"

#include <gtest/gtest.h>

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
  record.begin(1234);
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
  record.begin(5678);
  EXPECT_TRUE(record.snapshot().final_tokens.empty());
  EXPECT_EQ(record.snapshot().status, "disconnected");
}

}  // namespace
}  // namespace parlevo::state
