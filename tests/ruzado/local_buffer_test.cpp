// Pending speech on its way to a worker (the silence gate, backpressure, the
// backlog limit, job times) and one job's text on its way to the windows
// (language, clean-up, the segments a hint lets through, re-timing).
#include "ruzado/local_buffer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "ai/fake_sherpa.h"
#include "ai/package_dir.h"
#include "ruzado/client.h"
#include "ruzado/local_fixture.h"

namespace parlevo::ruzado::client {
namespace {

using namespace test_support;

// A ramp from 0.05 to 0.149 that repeats every 100 samples. Its lowest value is far above the
// 0.003 of the silence gate, so a buffer made here is not dropped as silence, whatever its length.
std::vector<float> loud(std::size_t n) {
  std::vector<float> out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<float>(i % 100) / 1000.0f + 0.05f;
  return out;
}

// Compares whole messages, not parts of them, so a changed wording gives a count of 0. The number
// lets a test show that a warning came once and was not repeated.
int count_logs(const core::RecordingEventSink& sink, std::string_view text) {
  int n = 0;
  for (const auto& m : log_messages(sink)) n += m == text ? 1 : 0;
  return n;
}

// Both functions read the first hint, but not in the same way. Blanks around a code stay in the
// job language and are trimmed for the recognizers: " en " gives " en " and "en", and two blanks
// give "  " and "auto". A mix of Vietnamese and English becomes vi in either order, while zh-cn
// has the same shape and passes unchanged.
TEST(LocalLanguage, HintsTable) {
  struct Case {
    std::vector<std::string> hints;
    std::string job;     // recognition language of a job
    std::string sherpa;  // the recognizers' hint
  };
  const std::vector<Case> cases = {
      {{}, "auto", "auto"},       {{""}, "auto", "auto"},  {{"AuTo"}, "auto", "auto"},
      {{"VI_EN"}, "vi", "vi"},    {{"en-vi"}, "vi", "vi"}, {{" en "}, " en ", "en"},
      {{"ja", "en"}, "ja", "ja"}, {{"  "}, "  ", "auto"},  {{"zh-cn"}, "zh-cn", "zh-cn"},
  };
  for (const auto& c : cases) {
    // front() on an empty vector is undefined behaviour, and the first row has no hints, hence the
    // placeholder.
    SCOPED_TRACE(c.hints.empty() ? "<none>" : c.hints.front());
    EXPECT_EQ(local_job_language(c.hints), c.job);
    EXPECT_EQ(sherpa_source_language_hint(c.hints), c.sherpa);
  }
}

// Three things can happen to a buffer: it goes to the worker, it stays for a later attempt, or it
// is dropped. Too short and slot taken keep the audio; silence and a closed channel discard it.
// Only the slot and the channel cases produce a warning.
TEST(LocalBuffer, WhisperHandOverTable) {
  struct Case {
    const char* name;
    std::vector<float> pending;
    // Fewest samples worth a job. 15,999 against a minimum of 16,000 stay where they are, without
    // a log line.
    std::size_t min_samples;
    bool slot_taken;
    bool worker_gone;
    bool queued;
    // Zero both after a hand-over and after a drop. The field queued tells the two apart.
    std::size_t pending_after;
    const char* log;  // the one warning, or none
  };
  // A buffer with a single sample has that sample as its level, so the limit can be met exactly.
  // 0.003f itself passes, and the next smaller float, from nextafter(), is treated as silence.
  const float at_gate = 0.003f;
  const std::vector<Case> cases = {
      {"below the minimum", loud(15'999), 16'000, false, false, false, 15'999, nullptr},
      {"all zeros", std::vector<float>(16'000, 0.0f), 16'000, false, false, false, 0, nullptr},
      {"exactly at the gate", {at_gate}, 1, false, false, true, 0, nullptr},
      {"just below the gate", {std::nextafter(at_gate, 0.0f)}, 1, false, false, false, 0, nullptr},
      {"accepted", loud(16'000), 16'000, false, false, true, 0, nullptr},
      {"slot taken", loud(16'000), 16'000, true, false, false, 16'000,
       "Local ASR is behind; applying backpressure to keep the app responsive."},
      {"worker gone", loud(16'000), 16'000, false, true, false, 0,
       "Local AI worker is not available; dropping pending audio."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    core::RecordingEventSink sink;
    auto worker = JobChannel<WhisperJob>::bounded(1);
    if (c.slot_taken) {
      // An empty job fills the only place in the channel, so the attempt below finds it full.
      ASSERT_TRUE(worker->try_send(WorkerCommand<WhisperJob>::transcribe({})));
    }
    // A closed channel will not take audio again, so the pending samples are dropped. A full one
    // may have room later, so there they are kept.
    if (c.worker_gone) worker->close();
    std::vector<float> pending = c.pending;
    bool noticed = false;
    // Works on the copy, which it empties or leaves alone. c.pending stays whole for the
    // comparison with the job further down.
    EXPECT_EQ(maybe_transcribe_whisper_buffer(Emitter{&sink, nullptr}, *worker, pending, true, false, c.min_samples,
                                              1000, noticed),
              c.queued);
    EXPECT_EQ(pending.size(), c.pending_after);
    const auto logs = log_messages(sink);
    if (c.log) {
      // Comparing the complete list also rules out a second warning beside the expected one.
      EXPECT_EQ(logs, std::vector<std::string>{c.log});
    } else {
      EXPECT_TRUE(logs.empty());
    }
    if (c.queued) {
      auto job = worker->try_recv();
      ASSERT_TRUE(job);
      // The job must carry every sample in order, together with the end time and the endpoint flag
      // passed above.
      EXPECT_EQ(job.value->job.samples, c.pending);
      EXPECT_EQ(job.value->job.end_ms, 1000);
      EXPECT_TRUE(job.value->job.endpoint);
    }
  }
}

// Follows one channel through a whole episode: refused, refused again with too much audio,
// accepted, refused once more. The flag noticed carries the state between the calls, so the calls
// depend on their order.
TEST(LocalBuffer, BackpressureIsNoticedOnceAndTheBacklogKeepsItsNewestTenSeconds) {
  core::RecordingEventSink sink;
  const Emitter em{&sink, nullptr};
  auto worker = JobChannel<WhisperJob>::bounded(1);
  ASSERT_TRUE(worker->try_send(WorkerCommand<WhisperJob>::transcribe({})));
  bool noticed = false;
  std::vector<float> pending = loud(16'000);
  // 16,000 samples are below the backlog limit, so this refusal keeps them all, gives the
  // backpressure warning and sets noticed.
  EXPECT_FALSE(maybe_transcribe_whisper_buffer(em, *worker, pending, false, false, 16'000, 1000, noticed));
  const std::vector<float> more = loud(184'000);
  pending.insert(pending.end(), more.begin(), more.end());  // 200,000 samples
  // Has to be read before the call, which cuts the front off. 200,000 samples less the 160,000 of
  // the limit, ten seconds at 16 kHz, leave sample 40,000 as the first that survives.
  const float newest_first = pending[40'000];
  // Refused again, now over the limit. The dropped-audio warning appears, but the backpressure
  // warning does not, because noticed is still set.
  EXPECT_FALSE(maybe_transcribe_whisper_buffer(em, *worker, pending, false, false, 16'000, 2000, noticed));
  EXPECT_EQ(pending.size(), kMaxPendingSamples);
  EXPECT_EQ(pending.front(), newest_first);
  EXPECT_EQ(count_logs(sink, "Local ASR is behind; applying backpressure to keep the app responsive."), 1);
  EXPECT_EQ(count_logs(sink, "Local ASR queue is full; dropped oldest pending audio."), 1);

  // Once a job is accepted, the next backlog is noticed again.
  (void)worker->try_recv();
  // With the blocking job taken out there is room again. Acceptance clears noticed, so the next
  // refusal counts as a new episode.
  EXPECT_TRUE(maybe_transcribe_whisper_buffer(em, *worker, pending, false, false, 16'000, 3000, noticed));
  EXPECT_FALSE(noticed);
  pending = loud(16'000);
  // The job accepted just before is still in the channel, so this attempt is refused and brings
  // the second backpressure warning.
  EXPECT_FALSE(maybe_transcribe_whisper_buffer(em, *worker, pending, false, false, 16'000, 4000, noticed));
  EXPECT_EQ(count_logs(sink, "Local ASR is behind; applying backpressure to keep the app responsive."), 2);
}

// A job needs a start time. A known one is used as it is; otherwise it is the end less the length
// of the audio: 16,000 samples are 1,000 ms, so an end of 3,000 gives 2,000. 8,000 samples ending
// at 300 would give -200 and are held at 0.
TEST(LocalBuffer, SegmentedJobStartsTable) {
  struct Case {
    const char* name;
    std::size_t samples;
    // When a refused buffer had no start, the one worked out from the end is stored for the next
    // attempt, as the row with 2000.0 shows. A cut removes the audio the start belonged to, so the
    // start is cleared too.
    std::optional<double> pending_start;
    double end_ms;
    bool slot_taken;
    std::optional<double> job_start;            // when queued
    std::optional<double> pending_start_after;  // when kept
    const char* log;
  };
  const std::vector<Case> cases = {
      {"start known", 16'000, 500.0, 2000, false, 500.0, std::nullopt, nullptr},
      {"start from the end", 16'000, std::nullopt, 3000, false, 2000.0, std::nullopt, nullptr},
      {"never before the stream", 8'000, std::nullopt, 300, false, 0.0, std::nullopt, nullptr},
      {"kept with its start", 16'000, std::nullopt, 3000, true, std::nullopt, 2000.0,
       "Local AI is behind; applying backpressure to keep the app responsive."},
      {"cut loses its start", 200'000, 100.0, 20'000, true, std::nullopt, std::nullopt,
       "Local AI queue is full; dropped oldest pending audio."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    core::RecordingEventSink sink;
    auto worker = JobChannel<SegmentedJob>::bounded(1);
    if (c.slot_taken) {
      ASSERT_TRUE(worker->try_send(WorkerCommand<SegmentedJob>::transcribe({})));
    }
    std::vector<float> pending = loud(c.samples);
    std::optional<double> start = c.pending_start;
    bool noticed = false;
    const bool queued = maybe_transcribe_sherpa_segmented_buffer(Emitter{&sink, nullptr}, *worker, pending, start, true,
                                                                 false, c.end_ms, 1'600, noticed);
    // job_start has two uses: having a value means that a job is expected, and the value is its
    // start.
    EXPECT_EQ(queued, c.job_start.has_value());
    if (queued) {
      auto job = worker->try_recv();
      EXPECT_EQ(job.value->job.start_ms, *c.job_start);
      EXPECT_EQ(job.value->job.end_ms, c.end_ms);
      // The start belongs to the audio just handed over. Left in place, it would be given to the
      // next buffer.
      EXPECT_FALSE(start.has_value());
    } else {
      EXPECT_EQ(start, c.pending_start_after);
      // Covers both rows that keep audio: 16,000 samples are untouched, and 200,000 shrink to the
      // limit.
      EXPECT_EQ(pending.size(), std::min(c.samples, kMaxPendingSamples));
    }
    if (c.log) {
      // Only the last message is compared, so a row may log another warning before it.
      EXPECT_EQ(log_messages(sink).back(), c.log);
    }
  }
  // A quiet buffer goes with its start.
  auto worker = JobChannel<SegmentedJob>::bounded(1);
  // Long enough for the minimum of 1,600, and the worker is free, so silence is the only reason to
  // refuse it. If its start stayed behind, later speech would be dated back to the quiet stretch.
  std::vector<float> quiet(16'000, 0.0f);
  std::optional<double> start = 10.0;
  bool noticed = false;
  EXPECT_FALSE(
      maybe_transcribe_sherpa_segmented_buffer(Emitter{}, *worker, quiet, start, true, false, 1000, 1'600, noticed));
  EXPECT_TRUE(quiet.empty());
  EXPECT_FALSE(start.has_value());
}

// What reached the windows: "segment text final endpoint soft language".
std::vector<std::string> shown(const core::RecordingEventSink& sink) {
  std::vector<std::string> out;
  for (const auto& p : payloads(sink, "transcript-response")) {
    // Looks at the first token only. The language may be null, and reading null as a string throws
    // in nlohmann::json, so that case is written out as the word null.
    const auto& t = p["tokens"][0];
    out.push_back(t["segmentId"].get<std::string>() + " " + t["text"].get<std::string>() + " " +
                  (t["isFinal"].get<bool>() ? "final" : "provisional") + " " +
                  (p["endpoint"].get<bool>() ? "endpoint" : "-") + " " +
                  (t["isSoftEndpoint"].get<bool>() ? "soft" : "-") + " " +
                  (t["language"].is_null() ? "null" : t["language"].get<std::string>()));
  }
  return out;
}

// A provisional segment is shown only with the plain hint en; with auto or a mix of Vietnamese and
// English just the final one arrives. The language follows the hint too: null for auto, vi for the
// mix.
TEST(LocalEmitSegments, WhatEachHintLetsThrough) {
  // The first segment has times of its own and keeps them, hence local-100-0. The second has the
  // empty span 0 to 0 and takes the 1000 to 2000 of the call, hence local-1000-0.
  const std::vector<ai::SherpaSegment> segments = {
      {"hello", {}, 100, 400, false},
      {"hello world", {}, 0, 0, true},
  };
  struct Case {
    std::vector<std::string> hints;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {{"auto"}, {"local-1000-0 hello world final endpoint - null"}},
      {{"VI_EN"}, {"local-1000-0 hello world final endpoint - vi"}},
      {{"en"}, {"local-100-0 hello provisional - soft en", "local-1000-0 hello world final endpoint - en"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hints.front());
    core::RecordingEventSink sink;
    SessionConfig config;
    config.settings.source_language_hints = c.hints;
    emit_sherpa_segments(LocalEmitContext{Emitter{&sink, nullptr}, 0, nullptr}, segments, config, true, false, 1000,
                         2000);
    EXPECT_EQ(shown(sink), c.expected);
  }
}

// The mixed hint en_vi has to reach the model as vi and come back as vi on the token. Both calls
// ask the model, but only the one with real text sends a message.
TEST(LocalWhisperJob, TextLanguageAndAStartThatNeverGoesBelowZero) {
  core::RecordingEventSink sink;
  // The marker <end> must be gone from the text that is shown. The blank answer is for the second
  // call.
  auto model = std::make_shared<ScriptedWhisperModel>(std::vector<std::string>{"hello there <end>", "  ", ""});
  const ai::whisper_engine::LocalTranscriber transcriber(model);
  SessionConfig config;
  config.settings.source_language_hints = {"en_vi"};
  const LocalEmitContext ctx{Emitter{&sink, nullptr}, 0, nullptr};
  // 8,000 samples ending at 300 ms would start at -200 ms.
  transcribe_and_emit(ctx, transcriber, std::vector<float>(8000, 0.1f), config, true, 300, false, std::nullopt);
  // Its start would be 400 ms, 900 less the 500 ms of 8,000 samples, so local-400-0 would appear
  // if blank text were sent.
  transcribe_and_emit(ctx, transcriber, std::vector<float>(8000, 0.1f), config, true, 900, false, std::nullopt);
  EXPECT_EQ(shown(sink), std::vector<std::string>{"local-0-0 hello there final endpoint - vi"});
  EXPECT_EQ(model->languages(), (std::vector<std::string>{"vi", "vi"}));
}

// Fails every run with a decode error, which leads transcribe_and_emit() into its error path
// without a real model.
class ErrorWhisperModel : public ai::whisper_engine::WhisperModel {
 public:
  core::Result<std::vector<std::optional<std::string>>, ai::whisper_engine::WhisperRunError> run(
      const ai::whisper_engine::WhisperRun&) const override {
    return core::err(ai::whisper_engine::WhisperRunError{ai::whisper_engine::WhisperRunError::Step::Decode, "bad"});
  }
};

TEST(LocalWhisperJob, ARecognitionErrorIsLoggedOnly) {
  core::RecordingEventSink sink;
  const ai::whisper_engine::LocalTranscriber transcriber(std::make_shared<ErrorWhisperModel>());
  transcribe_and_emit(LocalEmitContext{Emitter{&sink, nullptr}, 0, nullptr}, transcriber,
                      std::vector<float>(16000, 0.1f), SessionConfig{}, true, 1000, false, std::nullopt);
  EXPECT_TRUE(sink.named("transcript-response").empty());
  const auto logs = payloads(sink, "ws-log");
  // The lines below index the first entry, so the test has to stop here when there is none.
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0]["category"], "inference");
  // Only the prefix is pinned; what follows it is left open.
  EXPECT_EQ(logs[0]["message"].get<std::string>().rfind("Local AI recognition error: ", 0), 0u);
}

// The three jobs share one recognizer and must run in this order, because the second one's
// expected time counts the audio of the first: 22,000 samples at 16 kHz are 1,375 ms.
TEST(LocalSegmentedJob, ASegmentTakesTheJobSpanUnlessTheSpanIsEmpty) {
  // Declared before the recognizer and so destroyed after it, which keeps the fake in place for
  // the recognizer's whole life.
  ai::testing::FakeSherpaScope fake;
  ai::testing::PackageDir dir("pkg", {"encoder.onnx", "decoder.onnx", "joiner.onnx", "tokens.txt"});
  ai::SherpaConfig settings;
  settings.model_dir = dir.path();
  settings.language = "en";
  settings.model_type = ai::SherpaModelType::ZipformerOfflineTransducer;
  SessionConfig config;
  config.settings.source_language_hints = {"en"};
  auto recognizer = ai::SherpaRecognizer::create(settings);
  ASSERT_TRUE(recognizer.ok()) << recognizer.error();
  // One text more than the two decodes expected. If the last leftover were decoded after all,
  // "ghi" would show up in its result.
  fake.fake().offline_texts = {"abc", "def", "ghi"};

  struct Case {
    std::size_t samples;
    double start, end;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      // A whole buffer decodes at once and takes the job's span.
      {22'000, 1000, 5000, {"local-1000-0 abc final endpoint - en"}},
      // A leftover of a tenth of a second or more is decoded too; without a
      // span it keeps the recognizer's own times (1,375 ms of audio so far).
      {2'000, 3000, 3000, {"local-1375-0 def final endpoint - en"}},
      // A shorter leftover is dropped.
      {1'000, 6000, 7000, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.samples);
    core::RecordingEventSink sink;
    SegmentedJob job{std::vector<float>(c.samples, 0.1f), c.start, c.end, true, false};
    transcribe_sherpa_segmented_and_emit(LocalEmitContext{Emitter{&sink, nullptr}, 0, nullptr}, *recognizer, job,
                                         config);
    EXPECT_EQ(shown(sink), c.expected);
    // Checked after each job, the dropped leftover included. Samples left here would be added to
    // the next job's audio.
    EXPECT_TRUE(recognizer->buffer.empty());
  }
  // The third job has 1,000 samples, 62.5 ms, and must not reach the decoder at all. Its empty
  // output alone would not show that.
  EXPECT_EQ(fake.fake().offline_samples.size(), 2u);
}

}  // namespace
}  // namespace parlevo::ruzado::client
