// Media file transcription over files made at test time: the request's checks in
// their order, decoding of the listed containers and codecs, the 25-second chunks
// with their progress, the error texts, and the two engines' own rules.
#include "ai/media_transcription.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "ai/fake_sherpa.h"
#include "ai/fixtures.h"
#include "ai/media_fixtures.h"
#include "ai/package_dir.h"
#include "core/events.h"
#include "core/processors.h"
#include "support/error_of.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace parlevo::ai::media_transcription {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test_support::error_of;
using testing::make_media;
using testing::silence_input;
using testing::tone_input;

// What the engine double saw of one chunk.
struct Chunk {
  // Mono samples after resampling, so the count is a measure of time whatever the file's own rate
  // was.
  std::size_t samples = 0;
  std::string language;
  double start_ms = 0;
  double end_ms = 0;
  float level = 0;  // the amplitude of a sine with the chunk's mean power
};

// The engine double's script and record.
struct Engine {
  std::vector<Chunk> chunks;
  // Both indexes count from 0, and -1 matches no chunk. The error text counts from 1, so fail_on =
  // 1 answers "engine failed on chunk 2".
  int fail_on = -1;   // chunk index answering an error
  int throw_on = -1;  // chunk index throwing
  int finished = 0;
  // The arguments of the latest make_transcriber call, written even when the factory then answers
  // an error.
  std::string made_engine, made_model, made_language;
};

// Answers one segment "chunk N" for every chunk that holds sound.
class RecordingTranscriber final : public FileTranscriber {
 public:
  // Keeps a reference, because the command owns and destroys the transcriber while the test still
  // has to read the record afterwards. The Engine must therefore outlive it.
  explicit RecordingTranscriber(Engine& engine) : engine_(engine) {}
  core::Result<std::vector<MediaTranscriptSegment>> transcribe_chunk(std::span<const float> samples,
                                                                     std::string_view language, double start_ms,
                                                                     double end_ms) override {
    double power = 0;
    for (float s : samples) power += static_cast<double>(s) * s;
    // A sine of amplitude A has a mean power of A²/2, so the root of twice the mean gives A back:
    // 0.5 has a mean of 0.125, and sqrt(0.25) is 0.5. The max with 1 avoids dividing by zero on an
    // empty chunk.
    const auto level =
        static_cast<float>(std::sqrt(2 * power / static_cast<double>(std::max<std::size_t>(samples.size(), 1))));
    const int index = static_cast<int>(engine_.chunks.size());
    // Recorded before the scripted failures below, so the chunk that fails or throws is counted
    // too.
    engine_.chunks.push_back({samples.size(), std::string(language), start_ms, end_ms, level});
    if (index == engine_.fail_on) return core::err("engine failed on chunk " + std::to_string(index + 1));
    if (index == engine_.throw_on) throw std::runtime_error("worker lost");
    // Silence is recorded as a chunk but yields no segment, which lets a test tell "not sent to
    // the engine" from "sent, nothing heard".
    if (level < 0.01F) return std::vector<MediaTranscriptSegment>{};
    return std::vector<MediaTranscriptSegment>{{"chunk " + std::to_string(index + 1), start_ms, end_ms}};
  }
  std::vector<MediaTranscriptSegment> finish() override {
    // Only counts the calls. This double holds nothing back between chunks, so it has no remaining
    // segments to hand over.
    ++engine_.finished;
    return {};
  }

 private:
  Engine& engine_;
};

// A profile the command accepts as it stands. The failure tests start from it and spoil one field
// at a time.
AutoLocalAiProfile whisper_profile() {
  AutoLocalAiProfile p;
  p.engine = "whisper";
  p.model_id = "base";
  p.asr_supported = true;
  return p;
}

struct Progress {
  std::string phase;
  // Kept as raw JSON because the value is null until the "completed" event, which carries the name
  // as a string.
  json file_name;
  double percent = 0, processed_ms = 0, total_ms = 0;
};

// A file read as a stream whose size cannot be asked.
class SizelessSource final : public media_decode::ByteSource {
 public:
  explicit SizelessSource(std::unique_ptr<ByteSource> inner) : inner_(std::move(inner)) {}
  std::int64_t read(std::uint8_t* buf, std::size_t size) override { return inner_->read(buf, size); }
  std::int64_t seek(std::int64_t offset, int whence) override { return inner_->seek(offset, whence); }
  // A negative errno, the way this interface reports failure. Reading and seeking still reach the
  // inner source, so the length is the one thing the decoder cannot learn.
  std::int64_t size() override { return -ESPIPE; }

 private:
  std::unique_ptr<ByteSource> inner_;
};

class MediaTranscription : public ::testing::Test {
 protected:
  // Runs once for the whole suite, so the generated files are shared by its tests and ffmpeg runs
  // once per fixture. The files made here are those ffmpeg cannot make: text, an empty file, and a
  // folder whose name looks like audio.
  static void SetUpTestSuite() {
    dir_ = new testing::TempDir();
    std::ofstream(dir_->path() / "notes.txt") << "these are not the sounds you are looking for\n";
    std::ofstream(dir_->path() / "empty.mp3").close();
    fs::create_directories(dir_->path() / "folder.wav");
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }

  // The named fixture, made on first use (each test program makes only its own).
  static fs::path file(const std::string& name) {
    const fs::path path = dir_->path() / name;
    std::error_code ec;
    // Also answers the entries written in SetUpTestSuite, which have no recipe below.
    if (fs::exists(path, ec)) return path;
    // Appends output options after the input's own arguments. ffmpeg applies options to the next
    // file named on its command line, so a codec placed before "-i" would be taken as a decoder
    // choice instead.
    auto with = [](std::vector<std::string> a, std::initializer_list<std::string> more) {
      a.insert(a.end(), more);
      return a;
    };
    // Holds arguments only; ffmpeg runs for a name when a test first asks for it. A tone with two
    // channels sounds on the left alone, so its mono mix comes out at half the level.
    static const std::map<std::string, std::vector<std::string>> recipes = {
        {"stereo10.wav", tone_input(10, 44100, 2)},
        {"mono60.wav", tone_input(60, 44100, 1)},
        {"mono16k.wav", tone_input(2, 16000, 1)},
        {"silence10.wav", silence_input(10, 44100, 2)},
        {"live30.mkv", with(tone_input(30, 48000, 2), {"-c:a", "flac", "-live", "1"})},
        {"video_first.mp4", with({"-f", "lavfi", "-i", "testsrc=size=32x32:rate=5:d=10"},
                                 {"-f", "lavfi", "-i", "aevalsrc=0.5*sin(2*PI*440*t)|0:s=44100:d=10", "-map", "0:v",
                                  "-map", "1:a", "-c:v", "mpeg4", "-c:a", "aac"})},
        {"video_only.mp4", {"-f", "lavfi", "-i", "testsrc=size=32x32:rate=5:d=2", "-c:v", "mpeg4"}},
        {"header_only.wav", with(silence_input(1, 16000, 1), {"-t", "0"})},
        {"mono30.mp3", with(tone_input(30, 44100, 1), {"-c:a", "libmp3lame", "-b:a", "128k"})},
        {"mono30.m4a", with(tone_input(30, 44100, 1), {"-c:a", "aac", "-b:a", "96k"})},
        {"mono30.aac", with(tone_input(30, 44100, 1), {"-c:a", "aac", "-b:a", "96k"})},
        {"voice.opus", with(tone_input(3, 48000, 1), {"-c:a", "libopus"})},
        {"first.ogg", with(tone_input(3, 44100, 1), {"-c:a", "libvorbis"})},
        {"second.ogg", with(tone_input(3, 22050, 2), {"-c:a", "libvorbis"})},
    };
    if (name == "chained.ogg") {
      // Two Ogg streams one after the other, the second at another rate.
      std::ofstream chained(path, std::ios::binary);
      // Calls back into this function, which makes each part on first use. The parts differ in
      // both rate and channel count (44100 Hz mono, then 22050 Hz stereo), so the audio format
      // changes in the middle of the file.
      for (const char* part : {"first.ogg", "second.ogg"}) {
        std::ifstream in(file(part), std::ios::binary);
        chained << in.rdbuf();
      }
      return path;
    }
    const auto recipe = recipes.find(name);
    // Callers rely on this to build paths inside the shared folder, such as "missing.wav",
    // "formats" and "damaged.mp3", without anything being created.
    if (recipe == recipes.end()) return path;  // a path that does not exist
    return make_media(path, recipe->second);
  }

  // The callbacks capture the fixture and read its members when they are called, so a test may set
  // live, profile or an error before or after taking the Services. The result must not outlive the
  // fixture.
  Services services() {
    Services s;
    s.events = &sink;
    s.live_session_running = [this] { return live; };
    s.prepare_profile = [this](std::string_view language) -> core::Result<AutoLocalAiProfile> {
      // Noted before the scripted error is looked at, so a refused preparation still counts as
      // asked.
      asked_profile.emplace_back(language);
      if (profile_error) return core::err(*profile_error);
      return profile;
    };
    s.make_transcriber = [this](std::string_view eng, std::string_view model,
                                std::string_view language) -> core::Result<std::unique_ptr<FileTranscriber>> {
      engine.made_engine = eng;
      engine.made_model = model;
      engine.made_language = language;
      if (factory_error) return core::err(*factory_error);
      // A new transcriber for each run, with all of them writing to the one Engine record. Tests
      // that run several cases must reset that record between them.
      return std::unique_ptr<FileTranscriber>(std::make_unique<RecordingTranscriber>(engine));
    };
    return s;
  }

  core::Result<MediaTranscriptionResult> run(const std::string& path, std::string_view language = "en") {
    return transcribe_media_file_cmd(path, language, services());
  }

  // Decodes the recorded events in the order they were sent. at() throws on a missing key, so a
  // renamed or dropped field fails the test instead of reading as zero.
  std::vector<Progress> progress() const {
    std::vector<Progress> out;
    for (const auto& e : sink.named(kProgressEvent)) {
      const json p = json::parse(e.payload);
      out.push_back({p.at("phase"), p.at("fileName"), p.at("percent"), p.at("processedMs"), p.at("totalMs")});
    }
    return out;
  }
  std::vector<std::string> phases() const {
    std::vector<std::string> out;
    for (const auto& p : progress()) out.push_back(p.phase);
    return out;
  }

  // Static because the suite's set-up and tear-down are static functions, and a new fixture object
  // is made for each test.
  static testing::TempDir* dir_;

 public:
  // Public because the arranging lambdas in ProfileAndEngineFailures reach these members through a
  // MediaTranscription reference. C++ allows a derived test protected access only through its own
  // type.
  core::RecordingEventSink sink;
  Engine engine;
  bool live = false;
  AutoLocalAiProfile profile = whisper_profile();
  std::optional<std::string> profile_error;
  std::optional<std::string> factory_error;
  std::vector<std::string> asked_profile;
};
testing::TempDir* MediaTranscription::dir_ = nullptr;

// Follows files through the whole command. A 60 s file is cut at 25 s and 50 s, leaving a last
// chunk of 10 s, and a "transcribing" event follows each of the first two chunks: 25/60 is 41.67 %
// and 50/60 is 83.33 %. Files of 10 s or 2 s fit in one chunk and go straight from "preparing" to
// "completed".
TEST_F(MediaTranscription, ChunksProgressAndResult) {
  struct Case {
    std::string file;
    double duration_ms;
    std::vector<double> processed;  // processedMs of each "transcribing" event
    std::vector<double> percents;
    double total_ms;                                // of the "transcribing" events
    std::vector<std::pair<double, double>> chunks;  // start and end of each chunk
    std::size_t segments;
    float level;  // of the mono samples handed to the engine, the loudest chunk
  };
  const std::vector<Case> cases = {
      // 44.1 kHz stereo, sound on the left only: the mono mean halves it.
      {"stereo10.wav", 10000, {}, {}, 0, {{0, 10000}}, 1, 0.25F},
      {"mono60.wav",
       60000,
       {25000, 50000},
       {100.0 * 25 / 60, 100.0 * 50 / 60},
       60000,
       {{0, 25000}, {25000, 50000}, {50000, 60000}},
       3,
       0.5F},
      {"video_first.mp4", 10000, {}, {}, 0, {{0, 10000}}, 1, 0.25F},
      {"silence10.wav", 10000, {}, {}, 0, {{0, 10000}}, 0, 0.0F},
      {"mono16k.wav", 2000, {}, {}, 0, {{0, 2000}}, 1, 0.5F},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    // The cases share one fixture object, so events and chunks of the previous file would
    // otherwise be counted again here.
    sink.clear();
    engine = Engine{};
    auto r = run(file(c.file).string());
    ASSERT_EQ(error_of(r), std::nullopt);

    const double slack = c.file.ends_with(".mp4") ? 50 : 1;  // the encoder's priming samples
    EXPECT_EQ(r->file_name, c.file);
    EXPECT_NEAR(r->duration_ms, c.duration_ms, slack);
    EXPECT_EQ(r->engine, "whisper");
    EXPECT_EQ(r->model_id, "base");
    ASSERT_EQ(r->segments.size(), c.segments);
    // Pairing by index works because the double answers one segment for each chunk with sound, in
    // order. The silent file has no segments, so the loop does not run for it.
    for (std::size_t i = 0; i < r->segments.size(); ++i) {
      EXPECT_EQ(r->segments[i].start_ms, engine.chunks[i].start_ms);
      EXPECT_EQ(r->segments[i].end_ms, engine.chunks[i].end_ms);
    }

    ASSERT_EQ(engine.chunks.size(), c.chunks.size());
    float level = 0;
    for (std::size_t i = 0; i < c.chunks.size(); ++i) {
      EXPECT_EQ(engine.chunks[i].start_ms, c.chunks[i].first) << "chunk " << i;
      EXPECT_NEAR(engine.chunks[i].end_ms, c.chunks[i].second, slack) << "chunk " << i;
      // Only the last chunk may be short; the ones before it must hold exactly the full number of
      // samples.
      if (i + 1 < c.chunks.size()) {
        EXPECT_EQ(engine.chunks[i].samples, kChunkSamples);
      }
      EXPECT_EQ(engine.chunks[i].language, "en");
      // The loudest chunk is compared, which for these steady tones is the level of the mono mix:
      // (0.5 + 0) / 2 = 0.25 for stereo with a silent right side.
      level = std::max(level, engine.chunks[i].level);
    }
    EXPECT_NEAR(level, c.level, 0.02F);
    // The engine is told once per file that the audio has ended, even when the file was silent, so
    // that it can hand over what it still holds.
    EXPECT_EQ(engine.finished, 1);

    const auto events = progress();
    // The two extra events are "preparing" at the start and "completed" at the end; the 60 s file
    // therefore sends four.
    ASSERT_EQ(events.size(), c.processed.size() + 2);
    EXPECT_EQ(events.front().phase, "preparing");
    for (std::size_t i = 0; i < c.processed.size(); ++i) {
      const Progress& p = events[i + 1];
      EXPECT_EQ(p.phase, "transcribing");
      EXPECT_TRUE(p.file_name.is_null());
      EXPECT_EQ(p.processed_ms, c.processed[i]);
      EXPECT_NEAR(p.percent, c.percents[i], 0.01);
      EXPECT_NEAR(p.total_ms, c.total_ms, 1);
    }
    const Progress& done = events.back();
    EXPECT_EQ(done.phase, "completed");
    EXPECT_EQ(done.file_name, c.file);
    EXPECT_EQ(done.percent, 100);
    // The last event takes both times from the decoded duration, not from a length the file
    // states, so it ends at exactly 100 %.
    EXPECT_EQ(done.processed_ms, r->duration_ms);
    EXPECT_EQ(done.total_ms, r->duration_ms);
  }
}

// Three seconds of each container and codec the program accepts.
TEST_F(MediaTranscription, ContainersAndCodecs) {
  struct Case {
    std::string name;
    // Extra output options. When empty, ffmpeg takes its default codec for the extension.
    std::vector<std::string> codec;
    int rate;
    int channels;
  };
  const std::vector<Case> cases = {
      {"s16.wav", {}, 44100, 2},
      {"f32.wav", {"-c:a", "pcm_f32le"}, 48000, 2},
      {"u8-8k.wav", {"-c:a", "pcm_u8"}, 8000, 1},
      {"adpcm.wav", {"-c:a", "adpcm_ms"}, 22050, 2},
      {"tone.aiff", {}, 44100, 2},
      {"alac.caf", {"-c:a", "alac"}, 44100, 2},
      {"alac.m4a", {"-c:a", "alac"}, 44100, 2},
      {"tone.flac", {}, 48000, 2},
      {"vorbis.ogg", {"-c:a", "libvorbis"}, 44100, 2},
      {"opus.ogg", {"-c:a", "libopus"}, 48000, 2},
      {"vorbis.webm", {"-c:a", "libvorbis"}, 48000, 2},
      {"flac.mkv", {"-c:a", "flac"}, 44100, 2},
      {"aac.mov", {"-c:a", "aac"}, 44100, 2},
      {"tone.mp3", {"-c:a", "libmp3lame"}, 44100, 2},
      {"adts.aac", {"-c:a", "aac"}, 44100, 2},
  };
  // "formats" has no recipe, so this call only builds the path. Once the folder exists, the later
  // calls return it early.
  fs::create_directories(file("formats"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto args = tone_input(3, c.rate, c.channels);
    args.insert(args.end(), c.codec.begin(), c.codec.end());
    const fs::path path = make_media(file("formats") / c.name, args);
    engine = Engine{};
    auto r = run(path.string());
    ASSERT_EQ(error_of(r), std::nullopt);
    // Lossy encoders work in whole frames and may add padding at either end, hence a tolerance of
    // 80 ms where plain samples would need almost none.
    EXPECT_NEAR(r->duration_ms, 3000, 80);
    ASSERT_EQ(engine.chunks.size(), 1u);
    // The tone is on the first channel alone, so the mono mean divides it by the channel count:
    // 0.5 for mono, 0.25 for stereo. A decoder that read the sample format wrongly would miss this
    // level.
    EXPECT_NEAR(engine.chunks[0].level, 0.5F / static_cast<float>(c.channels), 0.03F);
    EXPECT_EQ(r->segments.size(), 1u);
  }
}

// Thirty seconds of the common formats, a file cut short and a text file named
// .mp3, through the whole command: progress moves before the end wherever the
// length is stated or can be estimated, and the result tells a file read only
// in part.
TEST_F(MediaTranscription, ProgressAndWhatWasReadByFormat) {
  // What each kind promises: a stated length gives a progress total and also expected_ms; an
  // estimate gives a total but no expected_ms; an unknown length leaves both percent and total at
  // 0.
  enum class Length { Stated, Estimated, Unknown };
  struct Case {
    std::string name;
    std::vector<std::string> codec;  // of 16 kHz mono
    Length length;
    double seconds = 30;
    double kept = 1;        // share of the file's bytes left in place
    bool sizeless = false;  // read as a stream whose size cannot be asked
  };
  const std::vector<Case> cases = {
      {"tone.mp3", {"-c:a", "libmp3lame", "-b:a", "32k"}, Length::Stated},
      {"tone.flac", {}, Length::Stated},
      {"tone.webm", {"-c:a", "libopus", "-b:a", "24k"}, Length::Stated},
      {"tone.mkv", {"-c:a", "libvorbis"}, Length::Stated},
      {"live.mkv", {"-c:a", "flac", "-live", "1"}, Length::Estimated},
      {"tone.aac", {"-c:a", "aac", "-b:a", "32k"}, Length::Estimated},
      {"tone.caf", {"-c:a", "alac"}, Length::Stated},
      {"pcm.caf", {}, Length::Stated},
      {"tone.m4a", {"-c:a", "aac", "-b:a", "32k"}, Length::Stated},
      {"tone.wav", {}, Length::Stated},
      {"stream.aac", {"-c:a", "aac", "-b:a", "32k"}, Length::Unknown, 30, 1, true},
      // 62 s stated in its header, 18.7 s left.
      {"truncated.mp3", {"-c:a", "libmp3lame", "-b:a", "32k"}, Length::Stated, 62, 0.302},
      // Formats whose header states the data's size: the demuxer reads what is
      // there as the whole, the header says otherwise.
      {"truncated.wav", {"-c:a", "pcm_s24le"}, Length::Stated, 60, 0.4},
      {"truncated.caf", {}, Length::Stated, 60, 0.4},
      {"truncated.aiff", {}, Length::Stated, 60, 0.4},
  };
  const fs::path dir = dir_->path() / "by-format";
  fs::create_directories(dir);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sink.clear();
    engine = Engine{};
    auto args = tone_input(c.seconds, 16000, 1);
    args.insert(args.end(), c.codec.begin(), c.codec.end());
    const fs::path path = make_media(dir / c.name, args);
    // Cutting bytes stands for cutting time, because the shortened files are PCM or constant bit
    // rate. 0.4 of a 60 s file leaves about 24 s, and 0.302 of 62 s leaves about 18.7 s.
    if (c.kept < 1)
      fs::resize_file(path, static_cast<std::uintmax_t>(static_cast<double>(fs::file_size(path)) * c.kept));
    Services s = services();
    if (c.sizeless) {
      s.decode.open_source = [](const fs::path& p) -> core::Result<std::unique_ptr<media_decode::ByteSource>> {
        // A failure to open is passed on unchanged; only a source that opened is wrapped.
        auto inner = media_decode::open_file_source(p);
        if (!inner) return inner;
        return std::unique_ptr<media_decode::ByteSource>(std::make_unique<SizelessSource>(std::move(*inner)));
      };
    }
    auto r = transcribe_media_file_cmd(path.string(), "en", s);
    ASSERT_EQ(error_of(r), std::nullopt);
    // The audio that should really be decoded, as opposed to c.seconds, which is what the header
    // of a shortened file still claims.
    const double read_ms = c.seconds * c.kept * 1000;
    EXPECT_NEAR(r->duration_ms, read_ms, c.kept < 1 ? 1000 : 80);

    std::vector<Progress> moving;
    for (const auto& p : progress())
      if (p.phase == "transcribing") moving.push_back(p);
    // Progress is sent after a full 25 s chunk with more to follow. The shortened files end before
    // that, while the 30 s files send it exactly once.
    if (read_ms < 25000) {
      EXPECT_TRUE(moving.empty());
    } else {
      ASSERT_EQ(moving.size(), 1u);
      const Progress& p = moving[0];
      // The event is still sent without a length, so the page sees activity; the zeros say that no
      // share can be given.
      if (c.length == Length::Unknown) {
        EXPECT_EQ(p.percent, 0);
        EXPECT_EQ(p.total_ms, 0);
      } else {
        // Stated lengths to the packet (ALAC's are 256 ms); estimates close,
        // and never 100 % before the end.
        EXPECT_NEAR(p.total_ms, c.seconds * 1000, c.length == Length::Stated ? 300 : 3000);
        // 25 s of 30 s is 83 %. With an estimate 3 s off either way the share lies between 25/33
        // (76 %) and 25/27 (93 %), which both bounds let through.
        EXPECT_GT(p.percent, 70);
        EXPECT_LE(p.percent, 99);
      }
    }
    EXPECT_EQ(progress().back().phase, "completed");

    // An estimate is good enough to move a progress bar but is not reported as the expected
    // length, since a wrong guess would look like missing audio.
    if (c.length == Length::Stated) {
      ASSERT_TRUE(r->expected_ms);
      EXPECT_NEAR(*r->expected_ms, c.seconds * 1000, 300);
    } else {
      EXPECT_EQ(r->expected_ms, std::nullopt);
    }
    EXPECT_EQ(r->partial, c.kept < 1);
  }

  // A text file named as an MP3: the code the page turns into its own words.
  const fs::path text = dir / "notes.mp3";
  std::ofstream(text) << "these are not the sounds you are looking for\n";
  const std::string error = error_of(run(text.string())).value_or("");
  // rfind with position 0 can only match at the start, so this checks the prefix and leaves the
  // decoder's wording after it open.
  EXPECT_EQ(error.rfind("LOCAL_AI_FORMAT_UNSUPPORTED: ", 0), 0u) << error;
}

// Headers written by hand: what each states, and the placeholders a writer
// that never came back to fill in the size leaves (no length then).
TEST(MediaTranscriptionLength, WhatAHeaderStates) {
  // Write the lowest n bytes of v, least significant first here and most significant first in the
  // next helper: 16000 is 0x3E80, so le(16000, 2) gives 80 3E and be(16000, 2) gives 3E 80.
  auto le = [](std::uint64_t v, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
    return out;
  };
  auto be = [](std::uint64_t v, int n) {
    std::string out;
    for (int i = n - 1; i >= 0; --i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
    return out;
  };
  // 16 kHz mono 16-bit: 32,000 bytes are one second.
  const std::string fmt = "fmt " + le(16, 4) + le(1, 2) + le(1, 2) + le(16000, 4) + le(32000, 4) + le(2, 2) + le(16, 2);
  // No samples follow the header, so the length can come only from the size stated in "data". The
  // RIFF size is left at 0 in these cases, and a length is still expected from them.
  auto wav = [&](std::uint64_t data, const std::string& before = "") {
    return "RIFF" + le(0, 4) + "WAVE" + fmt + before + "data" + le(data, 4);
  };
  double rate = 16000;
  std::uint64_t rate_bits = 0;
  // CAF stores its sample rate as a big-endian 64-bit float. Copying the bits into an integer lets
  // be() write them in that order.
  std::memcpy(&rate_bits, &rate, sizeof rate);
  const std::string desc =
      "desc" + be(32, 8) + be(rate_bits, 8) + "lpcm" + be(2, 4) + be(2, 4) + be(1, 4) + be(1, 4) + be(16, 4);
  // The size of a CAF data chunk includes a 4-byte edit count ahead of the samples, which is why
  // the cases pass 4 + 32000 for one second.
  auto caf = [&](std::uint64_t data, const std::string& before = "") {
    return "caff" + be(1, 2) + be(0, 2) + desc + before + "data" + be(data, 8) + be(0, 4);
  };
  // 16,000 as an 80-bit extended float: exponent 16383 + 13, mantissa 16000 << 50.
  const std::string comm =
      "COMM" + be(18, 4) + be(1, 2) + be(16000, 4) + be(16, 2) + be(16383 + 13, 2) + be(std::uint64_t{16000} << 50, 8);
  // Some cases set one rule against another. A LIST chunk of 3 bytes takes 4, and a reader that
  // ignores the padding misses "data" by a byte. The packet table gives 8000 valid frames, so 8000
  // / 16000 is 500 ms although the data size alone would say one second. The AIFF case states its
  // length as 16000 frames at 16000 Hz.
  struct Case {
    const char* name;
    std::string head;
    std::optional<double> ms;
  } cases[] = {
      {"wav", wav(32000), 1000.0},
      {"wav with an odd-sized chunk before its data", wav(16000, "LIST" + le(3, 4) + "abc" + std::string(1, '\0')),
       500.0},
      {"wav of a writer that never finished (0)", wav(0), std::nullopt},
      {"wav of a streaming writer (all ones)", wav(0xFFFFFFFFu), std::nullopt},
      {"wav cut before its data chunk", wav(32000).substr(0, 30), std::nullopt},
      {"caf", caf(4 + 32000), 1000.0},
      {"caf with a packet table", caf(4 + 32000, "pakt" + be(24, 8) + be(4000, 8) + be(8000, 8) + be(0, 8)), 500.0},
      {"caf whose data runs to the end (-1)", caf(UINT64_MAX), std::nullopt},
      {"aiff", "FORM" + be(0, 4) + "AIFF" + comm, 1000.0},
      {"neither", "ID3\x04" + std::string(40, '\0'), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(c.head.data());
    const auto got = media_decode::header_length_ms({bytes, c.head.size()});
    // Compared as presence first, so that a header without a usable size cannot pass by answering
    // 0 ms.
    ASSERT_EQ(got.has_value(), c.ms.has_value());
    if (got) {
      EXPECT_DOUBLE_EQ(*got, *c.ms);
    }
  }
}

// The cases pin down two tolerances, and a shortfall must exceed both to count. 2 s missing of 120
// s is under 2 % (2.4 s) and passes; 950 ms missing of 1950 ms is nearly half but under one second
// and passes; 10 s missing of 300 s exceeds 6 s and is partial.
TEST(MediaTranscriptionLength, ReadPartly) {
  using media_decode::ExpectedLength;
  struct Case {
    double decoded_ms;
    // The length in milliseconds, where 0 means none is known, and whether it is only an estimate.
    ExpectedLength length;
    bool partial;
  };
  const std::vector<Case> cases = {
      {18700, {62040, false}, true},    {61990, {62040, false}, false},  // encoder padding
      {118000, {120000, false}, false},                                  // within 2 %
      {290000, {300000, false}, true},                                   // 10 s of 5 min
      {1000, {1950, false}, false},                                      // within a second
      {18700, {62040, true}, false},                                     // an estimate may be off
      {18700, {0, false}, false},                                        // nothing stated
      {70000, {62040, false}, false},                                    // longer than stated
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_partly(c.decoded_ms, c.length), c.partial) << c.decoded_ms << " of " << c.length.ms;
  }
}

// Each case is refused at one step, and the events show how far the request got. The language and
// the path are checked before "preparing" is sent and the profile asked; what needs the file's
// contents comes after. A mistyped request therefore costs no package preparation.
TEST_F(MediaTranscription, RequestChecksInOrder) {
  struct Case {
    std::string path;
    std::string language;
    std::string error;
    bool prepared;  // "preparing" was emitted and the profile asked
  };
  const std::string wav = file("mono16k.wav").string();
  // The path with a zero byte begins with the name of a real file. Passed on as a C string it
  // would end at that byte and open mono16k.wav, so it has to be refused as a whole.
  const std::vector<Case> cases = {
      {wav, "", "LOCAL_AI_PICK_SOURCE_LANGUAGE", false},
      {wav, " auto ", "LOCAL_AI_PICK_SOURCE_LANGUAGE", false},
      {wav, "AUTO", "LOCAL_AI_PICK_SOURCE_LANGUAGE", false},
      {file("missing.wav").string(), "en", "LOCAL_AI_FILE_UNREADABLE: No such file or directory", false},
      {"", "en", "LOCAL_AI_FILE_UNREADABLE: No such file or directory", false},
      {wav + std::string(1, '\0') + "x", "en", "LOCAL_AI_FILE_UNREADABLE: Invalid argument", false},
      {file("folder.wav").string(), "en", "LOCAL_AI_NOT_A_FILE", false},
      {"/dev/null", "en", "LOCAL_AI_NOT_A_FILE", false},
      {file("notes.txt").string(), "en", "LOCAL_AI_FORMAT_UNSUPPORTED: Invalid data found when processing input", true},
      {file("empty.mp3").string(), "en", "LOCAL_AI_FORMAT_UNSUPPORTED: Invalid argument", true},
      {file("video_only.mp4").string(), "en", "LOCAL_AI_NO_AUDIO_TRACK", true},
      {file("header_only.wav").string(), "en", "LOCAL_AI_NO_DECODABLE_AUDIO", true},
      {file("chained.ogg").string(), "en", "LOCAL_AI_FORMAT_CHANGED", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " / " + c.language);
    sink.clear();
    asked_profile.clear();
    auto r = run(c.path, c.language);
    EXPECT_EQ(error_of(r), c.error);
    EXPECT_EQ(phases(), c.prepared ? std::vector<std::string>{"preparing"} : std::vector<std::string>{});
    // Preparing a profile can mean a download, so it must be asked once at most and not for a
    // request that is refused early.
    EXPECT_EQ(asked_profile.size(), c.prepared ? 1u : 0u);
  }
}

// The first request is also wrong in its path and its language, yet answers LOCAL_AI_STOP_LIVE.
// That shows the live session is checked before either of them.
TEST_F(MediaTranscription, LiveSessionIsRefusedBeforeAnyFileAccess) {
  live = true;
  bool opened = false;
  Services s = services();
  // Stands in front of the normal opener to note whether it was reached at all.
  s.decode.open_source = [&](const fs::path& p) {
    opened = true;
    return media_decode::open_file_source(p);
  };
  EXPECT_EQ(error_of(transcribe_media_file_cmd(file("missing.wav").string(), "", s)), "LOCAL_AI_STOP_LIVE");
  EXPECT_EQ(error_of(transcribe_media_file_cmd(file("mono16k.wav").string(), "en", s)), "LOCAL_AI_STOP_LIVE");
  EXPECT_FALSE(opened);
  EXPECT_TRUE(asked_profile.empty());
  EXPECT_TRUE(sink.events().empty());
}

TEST_F(MediaTranscription, LanguageReachesProfileAndEngineNormalised) {
  // Blanks around the path are trimmed and the region is dropped from the language, so "en-US"
  // reaches the profile, the factory and each chunk as "en".
  auto r = run("  " + file("mono16k.wav").string() + "\t", "en-US");
  ASSERT_EQ(error_of(r), std::nullopt);
  EXPECT_EQ(asked_profile, std::vector<std::string>{"en"});
  EXPECT_EQ(engine.made_language, "en");
  EXPECT_EQ(engine.made_engine, "whisper");
  EXPECT_EQ(engine.made_model, "base");
  ASSERT_EQ(engine.chunks.size(), 1u);
  EXPECT_EQ(engine.chunks[0].language, "en");
  EXPECT_EQ(r->file_name, "mono16k.wav");
}

// Covers failures after the file was accepted. Texts from the profile, the factory and the engine
// come through unchanged, while an exception from the engine is caught and given the
// LOCAL_AI_TASK_INTERRUPTED code with its message.
TEST_F(MediaTranscription, ProfileAndEngineFailures) {
  struct Case {
    std::string name;
    std::function<void(MediaTranscription&)> arrange;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"no speech package", [](auto& t) { t.profile.asr_supported = false; },
       "LOCAL_AI_SOURCE_LANGUAGE_UNSUPPORTED: en"},
      {"blank model id", [](auto& t) { t.profile.model_id = " \t"; }, "LOCAL_AI_SOURCE_LANGUAGE_UNSUPPORTED: en"},
      {"preparation failed", [](auto& t) { t.profile_error = "Download failed: HTTP 503"; },
       "Download failed: HTTP 503"},
      {"engine not installed", [](auto& t) { t.factory_error = "Local AI engine unavailable"; },
       "Local AI engine unavailable"},
      {"chunk failed", [](auto& t) { t.engine.fail_on = 1; }, "engine failed on chunk 2"},
      {"worker died", [](auto& t) { t.engine.throw_on = 0; }, "LOCAL_AI_TASK_INTERRUPTED: worker lost"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sink.clear();
    // An arrange function changes the fixture itself, so every field it may touch goes back to its
    // default before the next case.
    engine = Engine{};
    profile = whisper_profile();
    profile_error.reset();
    factory_error.reset();
    c.arrange(*this);
    // The 60 s file makes three chunks, so a failure on the second one also shows that segments
    // already collected are not returned as a result.
    EXPECT_EQ(error_of(run(file("mono60.wav").string())), c.error);
    const auto seen = phases();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front(), "preparing");
    // "completed" is what tells a listener that the transcript is whole, so a failed run must end
    // without it.
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "completed"), 0);
  }
}

// The exact text the windows receive, also where the locale writes a decimal comma.
TEST_F(MediaTranscription, ResultAndProgressText) {
  const char* saved = std::setlocale(LC_ALL, nullptr);
  // Copied into a string because setlocale may reuse the storage it returned on the next call.
  const std::string restore = saved ? saved : "C";
  // Where this locale is not installed the call answers null and changes nothing; the test then
  // checks the same text under the current locale.
  std::setlocale(LC_ALL, "de_DE.UTF-8");
  auto r = run(file("mono16k.wav").string());
  // Put back before the first ASSERT, which leaves the test at once on failure and would let the
  // locale leak into later tests.
  std::setlocale(LC_ALL, restore.c_str());
  ASSERT_EQ(error_of(r), std::nullopt);
  // Compares the serialised text, so key order and number form count as well: whole milliseconds
  // are written as 2000.0, and expectedMs and partial come last.
  EXPECT_EQ(to_json(*r).dump(), R"({"fileName":"mono16k.wav","durationMs":2000.0,"engine":"whisper","modelId":"base",)"
                                R"("segments":[{"text":"chunk 1","startMs":0.0,"endMs":2000.0}],)"
                                R"("expectedMs":2000.0,"partial":false})");
  const auto events = sink.named(kProgressEvent);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].payload,
            R"({"fileName":null,"percent":0.0,"phase":"preparing","processedMs":0.0,"totalMs":0.0})");
  EXPECT_EQ(events[1].payload,
            R"({"fileName":"mono16k.wav","percent":100.0,"phase":"completed","processedMs":2000.0,"totalMs":2000.0})");
}

// The name falls back to "media" when the path ends in a slash or in "..", or when its bytes are
// not valid UTF-8. The last matters because the name goes into JSON, and the JSON library's dump()
// throws on invalid UTF-8 by default.
TEST(MediaFileName, LastComponentOrMedia) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/home/a/talk.m4a", "talk.m4a"},
      {"talk.m4a", "talk.m4a"},
      {"/home/a/", "media"},
      {"/", "media"},
      {"/home/a/..", "media"},
      {"/home/a/\xff\xfe.mp3", "media"},
      {"/home/a/Bài nói.mp3", "Bài nói.mp3"},
  };
  for (const auto& [path, name] : cases) EXPECT_EQ(file_name_of(path), name) << path;
}

// A build without an Opus decoder, and a file whose only audio track is Opus.
TEST_F(MediaTranscription, NoDecoderForTheAudioTrack) {
  Services s = services();
  // Refuses Opus alone and passes other codecs to the normal opener, so the outcome does not
  // depend on how the installed FFmpeg was built.
  s.decode.make_decoder = [](const AVCodecParameters& p) -> core::Result<media_decode::CodecContextPtr> {
    if (p.codec_id == AV_CODEC_ID_OPUS) return core::err(std::string("no decoder for opus"));
    return media_decode::open_decoder(p);
  };
  const fs::path opus = file("voice.opus");  // Opus in Ogg
  ::testing::internal::CaptureStderr();
  auto r = transcribe_media_file_cmd(opus.string(), "en", s);
  // Taken right after the run, ahead of the checks, so that capturing has ended whichever of them
  // fails.
  const std::string err = ::testing::internal::GetCapturedStderr();
  // A track that cannot be decoded is answered like a missing one. The reason goes to stderr only,
  // where the next check looks for it.
  EXPECT_EQ(error_of(r), "LOCAL_AI_NO_AUDIO_TRACK");
  EXPECT_NE(err.find("[media_transcription] no decodable audio stream: no decoder for opus\n"), std::string::npos)
      << err;
  EXPECT_TRUE(engine.chunks.empty());
}

// Reads the file through, then fails every read after `limit` bytes.
class FailingSource final : public media_decode::ByteSource {
 public:
  // limit is a position in the file, not a total of bytes read: going back and reading the start
  // again still works, as demuxers do while probing.
  FailingSource(std::unique_ptr<ByteSource> inner, std::int64_t limit) : inner_(std::move(inner)), limit_(limit) {}
  std::int64_t read(std::uint8_t* buf, std::size_t size) override {
    if (pos_ >= limit_) return -EIO;
    // Clips the request so that no read crosses the limit. With a limit of 100 at position 90, a
    // request for 4096 bytes gets at most 10, and the read at 100 fails.
    const auto n = inner_->read(buf, std::min<std::size_t>(size, static_cast<std::size_t>(limit_ - pos_)));
    if (n > 0) pos_ += n;
    return n;
  }
  std::int64_t seek(std::int64_t offset, int whence) override {
    const auto at = inner_->seek(offset, whence);
    // A failed seek leaves the position as it was, so the limit keeps matching the inner source.
    if (at >= 0) pos_ = at;
    return at;
  }
  // Still the full size, so the decoder expects more data than it can get, as with a disk that
  // fails partway.
  std::int64_t size() override { return inner_->size(); }

 private:
  std::unique_ptr<ByteSource> inner_;
  std::int64_t limit_;
  std::int64_t pos_ = 0;
};

// A read error is never the end of the file: no shorter transcript.
TEST_F(MediaTranscription, ReadErrorIsNotTheEndOfTheFile) {
  struct Case {
    std::string file;
    double at;  // fraction of the file read before the failure
  };
  const std::vector<Case> cases = {
      {"mono60.wav", 0.5},
      {"mono30.mp3", 0.5},
      {"mono30.m4a", 0.5},
      {"live30.mkv", 0.7},
      {"mono60.wav", 0.0},
      // The raw AAC stream is read far ahead while probing: the failure comes before the first packet.
      {"mono30.aac", 0.5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file + " at " + std::to_string(c.at));
    sink.clear();
    engine = Engine{};
    Services s = services();
    // The extra 16 bytes matter for the case at 0.0: the first read succeeds and the failure comes
    // while the format is still being recognised. With a limit of 0 nothing could be read.
    const auto limit = static_cast<std::int64_t>(static_cast<double>(fs::file_size(file(c.file))) * c.at) + 16;
    s.decode.open_source = [limit](const fs::path& p) -> core::Result<std::unique_ptr<media_decode::ByteSource>> {
      auto inner = media_decode::open_file_source(p);
      if (!inner) return inner;
      return std::unique_ptr<media_decode::ByteSource>(std::make_unique<FailingSource>(std::move(*inner), limit));
    };
    auto r = transcribe_media_file_cmd(file(c.file).string(), "en", s);
    // The same answer wherever the failure falls: while probing, before the first packet or
    // between packets. The text after the code is the system's own for EIO.
    EXPECT_EQ(error_of(r), "LOCAL_AI_FILE_UNREADABLE: Input/output error");
    const auto seen = phases();
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "completed"), 0);
    // Half of the 60 s file is 30 s, so one full 25 s chunk may already have gone to the engine.
    // The 5 s after it must not be sent as if they were the last of the audio.
    EXPECT_LE(engine.chunks.size(), 1u) << "no chunk past the failure";
  }
}

// A concatenation list naming a file beside it: read as given, the other file
// would be decoded in its place.
TEST_F(MediaTranscription, AListCannotNameOtherFilesToRead) {
  // Only the bare name goes into the list, as a relative path beside it. file() also makes sure
  // that the named audio exists, so a refusal cannot be due to a missing file.
  const std::string named = file("mono16k.wav").filename().string();
  const fs::path list = dir_->path() / "list.ffconcat";
  std::ofstream(list) << "ffconcat version 1.0\nfile '" << named << "'\n";
  const fs::path before = fs::current_path();
  // Makes the relative name resolve from the working folder as well as from the list's own. The
  // old folder is put back before the checks, since other tests share the process.
  fs::current_path(dir_->path());
  auto r = run(list.string());
  fs::current_path(before);
  const std::string error = error_of(r).value_or("");
  EXPECT_EQ(error.rfind("LOCAL_AI_FORMAT_UNSUPPORTED: ", 0), 0u) << error;
  // Shows that no sound from the named file got through, which the error text alone would not
  // prove.
  EXPECT_TRUE(engine.chunks.empty());
}

// Bytes overwritten in the middle of an MP3: those frames are skipped, the rest transcribes.
TEST_F(MediaTranscription, DamagedPacketsAreSkipped) {
  const fs::path damaged = file("damaged.mp3");
  // Works on a copy, because mono30.mp3 is shared with the read error test and must stay whole.
  fs::copy_file(file("mono30.mp3"), damaged, fs::copy_options::overwrite_existing);
  {
    std::fstream f(damaged, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>(fs::file_size(damaged) / 2));
    // Overwrites in place, so the file keeps its size. At 128 kbit/s a second takes 16,000 bytes,
    // so 3000 bytes are about 0.19 s of sound. The pattern is fixed, which makes the same frames
    // fail on each run.
    for (int i = 0; i < 3000; ++i) f.put(static_cast<char>((i * 37) & 0xff));
  }
  auto r = run(damaged.string());
  ASSERT_EQ(error_of(r), std::nullopt);
  // Leaves room for the lost frames but not for a decoder that stops at the damage, which would
  // give about 15 s and a single chunk.
  EXPECT_GT(r->duration_ms, 29000);
  EXPECT_LT(r->duration_ms, 30100);
  EXPECT_EQ(engine.chunks.size(), 2u);
}

// --- the engines ---

class FakeWhisper : public whisper_engine::WhisperModel {
 public:
  std::vector<std::optional<std::string>> segments;
  std::optional<whisper_engine::WhisperRunError> failure;
  // Mutable because the interface's run() is const, yet the double has to note each request.
  mutable std::vector<whisper_engine::WhisperRun> runs;
  core::Result<std::vector<std::optional<std::string>>, whisper_engine::WhisperRunError> run(
      const whisper_engine::WhisperRun& run) const override {
    runs.push_back(run);
    // A set failure wins over the scripted segments, and the request has been recorded by then.
    if (failure) return core::err(*failure);
    return segments;
  }
};

// The texts whisper returns for a chunk are joined and then trimmed into one segment, which takes
// the chunk's own start and end. Blank text, no text at all and a missing text each give no
// segment, not an empty one.
TEST(WhisperFileTranscriber, OneSegmentPerChunkWithText) {
  struct Case {
    std::vector<std::optional<std::string>> texts;
    std::vector<MediaTranscriptSegment> segments;
  };
  const std::vector<Case> cases = {
      {{" Hello", " world. "}, {{"Hello world.", 25000, 50000}}},
      {{"  "}, {}},
      {{}, {}},
      {{std::nullopt}, {}},
  };
  const std::vector<float> samples(1600, 0.1F);
  for (const auto& c : cases) {
    // Shared with the transcriber, so the test can still read the recorded runs after the call.
    auto model = std::make_shared<FakeWhisper>();
    model->segments = c.texts;
    WhisperFileTranscriber t{whisper_engine::LocalTranscriber(model)};
    auto r = t.transcribe_chunk(samples, "en", 25000, 50000);
    ASSERT_EQ(error_of(r), std::nullopt);
    EXPECT_EQ(*r, c.segments);
    ASSERT_EQ(model->runs.size(), 1u);
    EXPECT_EQ(model->runs[0].language, std::optional<std::string>("en"));
    // File transcription keeps the spoken language and gives the engine no prompt; each chunk
    // stands on its own.
    EXPECT_FALSE(model->runs[0].translate);
    EXPECT_EQ(model->runs[0].initial_prompt, std::nullopt);
    EXPECT_EQ(model->runs[0].samples.size(), samples.size());
  }
}

TEST(WhisperFileTranscriber, EngineErrorIsTheAnswer) {
  auto model = std::make_shared<FakeWhisper>();
  model->failure = whisper_engine::WhisperRunError{whisper_engine::WhisperRunError::Step::Decode, "out of memory"};
  WhisperFileTranscriber t{whisper_engine::LocalTranscriber(model)};
  const std::vector<float> samples(1600, 0.1F);
  // Asks the wrapped transcriber directly for the expected text, so this test holds only that the
  // error passes through unchanged, whatever its wording.
  auto direct = whisper_engine::LocalTranscriber(model).transcribe(samples, "en", false, std::nullopt);
  ASSERT_FALSE(direct);
  EXPECT_EQ(error_of(t.transcribe_chunk(samples, "en", 0, 100)), direct.error());
}

// The file names a package of this type must hold. Empty or dummy contents are enough for these
// tests, since the recognizer runs on the fake library.
const std::initializer_list<std::string_view> kOfflineTransducerFiles = {
    "encoder-epoch-99-avg-1.onnx", "decoder-epoch-99-avg-1.onnx", "joiner-epoch-99-avg-1.onnx", "tokens.txt"};

// What is left in the recognizer at the end: 100 ms or more is decoded, less dropped.
TEST(SherpaFileTranscriber, EndOfFileRest) {
  struct Case {
    std::string language;  // "zh" waits for two seconds, "en" for one
    std::size_t samples;
    std::size_t decodes;
    std::vector<MediaTranscriptSegment> segments;
  };
  const std::vector<Case> cases = {
      {"zh", 800, 0, {}},  // 50 ms: dropped
      {"zh", 1599, 0, {}},
      {"zh", 1600, 1, {{"tail", 0, 100}}},
      {"zh", 16000, 1, {{"tail", 0, 1000}}},           // 1 s below the threshold: flushed
      {"en", 16000, 1, {{"tail", 0, 1000}}},           // the threshold itself: decoded on arrival
      {"zh", kChunkSamples, 1, {{"tail", 0, 25000}}},  // a full chunk is one decode
  };
  testing::PackageDir dir("pkg", kOfflineTransducerFiles);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.language + " " + std::to_string(c.samples));
    // Declared before the recognizer, so it is destroyed after it and the fake is still in place
    // when the recognizer is released.
    testing::FakeSherpaScope fake;
    // Two texts although one decode is expected: a second decode would show up as a "more"
    // segment.
    fake.fake().offline_texts = {"tail", "more"};
    SherpaConfig config;
    config.model_dir = dir.path();
    config.language = c.language;
    config.model_type = SherpaModelType::ZipformerOfflineTransducer;
    auto recognizer = SherpaRecognizer::create(config);
    ASSERT_EQ(error_of(recognizer), std::nullopt);
    SherpaFileTranscriber t(std::move(*recognizer));
    const std::vector<float> samples(c.samples, 0.1F);
    // The times passed are 0 and 0, yet a segment is expected to end at 1000 for 16,000 samples.
    // This engine takes its times from the samples it has counted, not from the arguments.
    auto during = t.transcribe_chunk(samples, c.language, 0, 0);
    ASSERT_EQ(error_of(during), std::nullopt);
    // Collects from both calls, because the segment arrives during the chunk for "en" with 16,000
    // samples and only from finish() for "zh".
    auto all = *during;
    for (auto& s : t.finish()) all.push_back(s);
    EXPECT_EQ(all, c.segments);
    EXPECT_EQ(fake.fake().offline_samples.size(), c.decodes);
    EXPECT_TRUE(t.finish().empty()) << "the rest is handed over once";
  }
}

// 0 means the number of processors is unknown and gives 2 threads. Otherwise the number is used as
// it is, up to a limit of 8.
TEST(SherpaFileTranscriber, ThreadCount) {
  const std::vector<std::pair<unsigned, std::int32_t>> cases = {{0, 2}, {1, 1}, {6, 6}, {8, 8}, {9, 8}, {128, 8}};
  for (auto [hw, threads] : cases) EXPECT_EQ(sherpa_thread_count(hw), threads) << hw;
}

TEST(MakeFileTranscriber, EngineChoiceAndErrors) {
  testing::TempDir data;
  ModelStore store;
  store.data_dir = data.path();

  // The data folder is empty, so there is no model to load. Only the start of the text is checked,
  // as the rest depends on the whisper side.
  auto whisper = make_file_transcriber(store, "whisper", "base", "en");
  ASSERT_TRUE(error_of(whisper).has_value());
  EXPECT_TRUE(whisper.error().starts_with("Failed to instantiate Local AI context: ")) << whisper.error();

  EXPECT_EQ(error_of(make_file_transcriber(store, "sherpa", "no-such-package", "en")),
            "LOCAL_AI_MODEL_CONFIG_MISSING: no-such-package");

  // Takes any catalogue entry of the wanted type, so the test does not depend on a particular
  // package staying listed.
  const auto catalog = sherpa_model_catalog();
  const auto entry = std::find_if(catalog.begin(), catalog.end(), [](const SherpaModelInfo& i) {
    return i.model_type == SherpaModelType::ZipformerOfflineTransducer;
  });
  ASSERT_NE(entry, catalog.end());
  // From here on the recognizer uses the fake library, whose recorded configuration is read at the
  // end. The two errors above come without it.
  testing::FakeSherpaScope fake;
  // Not installed: the recognizer's own text.
  auto missing = make_file_transcriber(store, "sherpa", entry->id, "en");
  ASSERT_TRUE(error_of(missing).has_value());
  EXPECT_NE(missing.error().find(entry->id), std::string::npos) << missing.error();

  // The layout the store expects: a folder named after the package id under "sherpa-models" in the
  // data folder.
  const fs::path pkg = data.path() / "sherpa-models" / entry->id;
  fs::create_directories(pkg);
  for (auto name : kOfflineTransducerFiles) std::ofstream(pkg / name) << "x";
  auto made = make_file_transcriber(store, "sherpa", entry->id, "en");
  ASSERT_EQ(error_of(made), std::nullopt);
  // Checks that the factory hands on the count derived from this machine's processors, with 0
  // standing for a number that cannot be found out.
  EXPECT_EQ(fake.fake().config.num_threads, sherpa_thread_count(core::processors::available_or(0)));
}

}  // namespace
}  // namespace parlevo::ai::media_transcription
