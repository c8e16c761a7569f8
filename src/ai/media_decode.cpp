#include "ai/media_decode.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <numeric>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/diag.h"
#include "core/text.h"
#include "platform/linux/media/audio_decoder.h"

namespace parlevo::ai::media_decode {

using core::err;
using core::ok_status;
using core::Result;
using core::Status;
namespace fs = std::filesystem;
namespace media = platform::media;
using media::av;
using media::av_text;
namespace {

constexpr int kReadAheadBytes = 64 * 1024;
// How much of the file's start is read for a header-stated length.
constexpr std::size_t kHeaderBytes = 64 * 1024;

std::uint64_t le(std::span<const std::uint8_t> b, std::size_t at, int n) {
  std::uint64_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = (v << 8) | b[at + static_cast<std::size_t>(i)];
  return v;
}

std::uint64_t be(std::span<const std::uint8_t> b, std::size_t at, int n) {
  std::uint64_t v = 0;
  for (int i = 0; i < n; ++i) v = (v << 8) | b[at + static_cast<std::size_t>(i)];
  return v;
}

bool tag_is(std::span<const std::uint8_t> b, std::size_t at, const char (&tag)[5]) {
  return at + 4 <= b.size() && std::memcmp(b.data() + at, tag, 4) == 0;
}

std::optional<double> wav_length_ms(std::span<const std::uint8_t> b) {
  const bool rf64 = tag_is(b, 0, "RF64");
  std::uint64_t ds64_data = 0;
  std::uint64_t rate = 0;
  std::uint64_t block = 0;
  for (std::size_t at = 12; at + 8 <= b.size();) {
    const std::uint64_t size = le(b, at + 4, 4);
    const std::size_t body = at + 8;
    if (tag_is(b, at, "ds64") && body + 16 <= b.size()) ds64_data = le(b, body + 8, 8);
    if (tag_is(b, at, "fmt ") && body + 16 <= b.size()) {
      rate = le(b, body + 4, 4);
      block = le(b, body + 12, 2);
    }
    if (tag_is(b, at, "data")) {
      const std::uint64_t bytes = rf64 && size == 0xFFFFFFFFu ? ds64_data : size;
      // 0 and the all-ones placeholder are what a writer that never came back leaves.
      if (rate == 0 || block == 0 || bytes == 0 || bytes == 0xFFFFFFFFu) return std::nullopt;
      return static_cast<double>(bytes / block) * 1000.0 / static_cast<double>(rate);
    }
    if (size > b.size()) return std::nullopt;
    at = body + static_cast<std::size_t>(size) + (size & 1);
  }
  return std::nullopt;
}

// AIFF states its frame count in the COMM chunk, with the rate as an 80-bit
// extended float.
std::optional<double> aiff_length_ms(std::span<const std::uint8_t> b) {
  for (std::size_t at = 12; at + 8 <= b.size();) {
    const std::uint64_t size = be(b, at + 4, 4);
    const std::size_t body = at + 8;
    if (tag_is(b, at, "COMM") && body + 18 <= b.size()) {
      const std::uint64_t frames = be(b, body + 2, 4);
      const int exponent = static_cast<int>(be(b, body + 8, 2) & 0x7FFF) - 16383 - 63;
      const double rate = std::ldexp(static_cast<double>(be(b, body + 10, 8)), exponent);
      if (frames == 0 || !(rate > 0)) return std::nullopt;
      return static_cast<double>(frames) * 1000.0 / rate;
    }
    if (size > b.size()) return std::nullopt;
    at = body + static_cast<std::size_t>(size) + (size & 1);
  }
  return std::nullopt;
}

std::optional<double> caf_length_ms(std::span<const std::uint8_t> b) {
  double rate = 0;
  std::uint64_t bytes_per_packet = 0;
  std::uint64_t frames_per_packet = 0;
  std::optional<std::uint64_t> valid_frames;
  for (std::size_t at = 8; at + 12 <= b.size();) {
    const std::uint64_t size = be(b, at + 4, 8);
    const std::size_t body = at + 12;
    if (tag_is(b, at, "desc") && body + 32 <= b.size()) {
      const std::uint64_t bits = be(b, body, 8);
      std::memcpy(&rate, &bits, sizeof rate);
      bytes_per_packet = be(b, body + 16, 4);
      frames_per_packet = be(b, body + 20, 4);
    }
    if (tag_is(b, at, "pakt") && body + 16 <= b.size()) valid_frames = be(b, body + 8, 8);
    if (tag_is(b, at, "data")) {
      if (!(rate > 0)) return std::nullopt;
      if (valid_frames && *valid_frames > 0) return static_cast<double>(*valid_frames) * 1000.0 / rate;
      // -1: the data runs to the end of the file, however long it is.
      if (size == UINT64_MAX || size < 4 || bytes_per_packet == 0 || frames_per_packet == 0) return std::nullopt;
      const std::uint64_t packets = (size - 4) / bytes_per_packet;  // the chunk starts with an edit count
      return static_cast<double>(packets * frames_per_packet) * 1000.0 / rate;
    }
    if (size > b.size()) return std::nullopt;
    at = body + static_cast<std::size_t>(size);
  }
  return std::nullopt;
}

std::string errno_text(int code) { return std::error_code(code, std::generic_category()).message(); }

constexpr std::string_view kFormatChanged = "LOCAL_AI_FORMAT_CHANGED";

// The "LOCAL_AI_" text of an FFmpeg failure.
std::string failure_text(const media::Failure& f) {
  switch (f.stage) {
    case media::Stage::Open:
      return "LOCAL_AI_FORMAT_UNSUPPORTED: " + av_text(f.code);
    case media::Stage::Read:
      return f.code == AVERROR_INPUT_CHANGED ? std::string(kFormatChanged)
                                             : "LOCAL_AI_FILE_UNREADABLE: " + av_text(f.code);
    case media::Stage::Memory:
    case media::Stage::StreamInfo:
    case media::Stage::Send:
    case media::Stage::Receive:
      break;
  }
  return f.code == AVERROR_INPUT_CHANGED ? std::string(kFormatChanged) : "LOCAL_AI_DECODE_FAILED: " + av_text(f.code);
}

class FileSource final : public ByteSource {
 public:
  explicit FileSource(int fd) : fd_(fd) {}
  ~FileSource() override { ::close(fd_); }
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;

  std::int64_t read(std::uint8_t* buf, std::size_t size) override {
    for (;;) {
      const ssize_t n = ::read(fd_, buf, size);
      if (n >= 0) return n;
      if (errno != EINTR) return -errno;
    }
  }
  std::int64_t seek(std::int64_t offset, int whence) override {
    const off_t at = ::lseek(fd_, offset, whence);
    return at < 0 ? -errno : at;
  }
  std::int64_t size() override {
    struct stat st {};
    return ::fstat(fd_, &st) == 0 ? st.st_size : -errno;
  }

 private:
  int fd_;
};

// The probe's hint: a name carrying the path's extension, when it is UTF-8 text.
std::string probe_name(const fs::path& path) {
  const std::string ext = path.extension().string();
  if (ext.size() < 2 || !core::text::is_valid_utf8(ext)) return {};
  return "media" + ext;
}

// Whether a packet announces parameters the open decoder was not made with.
bool announces_new_parameters(const AVPacket& pkt, const AVCodecContext& ctx) {
  std::size_t size = 0;
  if (av().av_packet_get_side_data(&pkt, AV_PKT_DATA_PARAM_CHANGE, &size)) return true;
  const std::uint8_t* extra = av().av_packet_get_side_data(&pkt, AV_PKT_DATA_NEW_EXTRADATA, &size);
  if (!extra || ctx.extradata_size <= 0) return false;
  return static_cast<std::size_t>(ctx.extradata_size) != size || std::memcmp(extra, ctx.extradata, size) != 0;
}

class Decoder {
 public:
  Decoder(const DecodeHooks& hooks, const DecodeSink& sink) : hooks_(hooks), sink_(sink) {}

  Status run(const fs::path& path) {
    auto opened = PARLEVO_TRY(hooks_.open_source(path));
    source_ = std::move(opened);
    file_size_ = source_->size();
    reader_.emplace(*source_, failure_text);
    PARLEVO_TRY(reader_->open(kReadAheadBytes, probe_name(path), false));
    fmt_ = &reader_->format();

    if (auto chosen = choose_track(); !chosen) return chosen;
    length_ = stated_length();
    // The demuxer clips a WAV's or CAF's length to the bytes on disk; the
    // header tells what the file was meant to hold.
    if (auto header = header_length(); header && (length_.estimated || *header > length_.ms))
      length_ = {*header, false};
    sink_.on_length(length_);

    media::TrackReader::Track track;
    track.stream = track_;
    track.codec = codec_.get();
    track.before_send = [this](const AVPacket& pkt) {
      return announces_new_parameters(pkt, *codec_) ? err(std::string(kFormatChanged)) : ok_status();
    };
    track.after_packet = [this] {
      if (length_.estimated) refine_estimate();
    };
    track.on_frame = [this](const AVFrame& frame) { return deliver(frame); };
    return reader_->read_all(track);
  }

 private:
  // The default track first, then the others in their order; the first audio
  // track whose decoder opens wins.
  Status choose_track() {
    std::vector<unsigned> order(fmt_->nb_streams);
    std::iota(order.begin(), order.end(), 0u);
    std::stable_partition(order.begin(), order.end(),
                          [&](unsigned i) { return (fmt_->streams[i]->disposition & AV_DISPOSITION_DEFAULT) != 0; });
    std::string last_error;
    for (unsigned i : order) {
      const AVCodecParameters& params = *fmt_->streams[i]->codecpar;
      if (params.codec_type != AVMEDIA_TYPE_AUDIO || params.codec_id == AV_CODEC_ID_NONE) continue;
      auto decoder = hooks_.make_decoder(params);
      if (!decoder) {
        last_error = decoder.error();
        continue;
      }
      codec_ = std::move(*decoder);
      codec_->pkt_timebase = fmt_->streams[i]->time_base;
      track_ = static_cast<int>(i);
      return ok_status();
    }
    if (!last_error.empty()) core::diag::eprintln("[media_transcription] no decodable audio stream: " + last_error);
    return err("LOCAL_AI_NO_AUDIO_TRACK");
  }

  // The first bytes of the file read for header_length_ms(), the source put
  // back where the demuxer left it.
  std::optional<double> header_length() {
    const std::int64_t at = source_->seek(0, SEEK_CUR);
    if (at < 0 || source_->seek(0, SEEK_SET) != 0) return std::nullopt;
    std::vector<std::uint8_t> head(kHeaderBytes);
    std::size_t got = 0;
    while (got < head.size()) {
      const std::int64_t n = source_->read(head.data() + got, head.size() - got);
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    (void)source_->seek(at, SEEK_SET);  // a failed seek shows up as the demuxer's read error
    head.resize(got);
    return header_length_ms(head);
  }

  // The track's own length, else the container's (many formats state only
  // one of them), else an estimate from the file's size and the declared bit
  // rate; without a declared rate the estimate waits for the first buffers.
  ExpectedLength stated_length() const {
    const AVStream& st = *fmt_->streams[track_];
    if (st.duration != AV_NOPTS_VALUE && st.duration > 0 && st.time_base.num > 0 && st.time_base.den > 0)
      return {static_cast<double>(st.duration) * av_q2d(st.time_base) * 1000.0, false};
    if (fmt_->duration != AV_NOPTS_VALUE && fmt_->duration > 0)
      return {static_cast<double>(fmt_->duration) * 1000.0 / AV_TIME_BASE, false};
    const std::int64_t bit_rate = st.codecpar->bit_rate > 0 ? st.codecpar->bit_rate : fmt_->bit_rate;
    if (bit_rate > 0 && file_size_ > 0) return {static_cast<double>(file_size_) * 8000.0 / bit_rate, true};
    return {0, true};
  }

  // An estimate follows the rate measured so far: the audio decoded against the
  // bytes read to get it (other tracks' packets included, as they fill the
  // file too).
  void refine_estimate() {
    const std::int64_t read = reader_->position();
    if (read <= 0 || file_size_ <= 0 || decoded_ms_ <= 0) return;
    const double ms = decoded_ms_ * static_cast<double>(file_size_) / static_cast<double>(read);
    if (ms == length_.ms) return;
    length_.ms = ms;
    sink_.on_length(length_);
  }

  Status deliver(const AVFrame& frame) {
    const int channels = std::max(frame.ch_layout.nb_channels, 1);
    const int count = frame.nb_samples;
    if (count <= 0) return ok_status();
    // A decoder that took new headers from the stream itself (a chained Ogg
    // stream) goes on at another rate: the stream has changed its format.
    if (first_rate_ < 0) first_rate_ = frame.sample_rate;
    if (frame.sample_rate != first_rate_) return err(std::string(kFormatChanged));
    floats_.clear();
    const int got = converter_.append(frame, floats_);
    if (got < 0) return err("LOCAL_AI_DECODE_FAILED: " + av_text(got));
    if (frame.sample_rate > 0) decoded_ms_ += count * 1000.0 / frame.sample_rate;
    mono_.resize(static_cast<std::size_t>(got));
    for (int i = 0; i < got; ++i) {
      const float* f = floats_.data() + static_cast<std::size_t>(i) * static_cast<std::size_t>(channels);
      float sum = 0;
      for (int c = 0; c < channels; ++c) sum += f[c];
      mono_[static_cast<std::size_t>(i)] = sum / static_cast<float>(channels);
    }
    return sink_.on_audio(mono_, static_cast<std::uint32_t>(std::max(frame.sample_rate, 0)));
  }

  const DecodeHooks& hooks_;
  const DecodeSink& sink_;
  std::unique_ptr<ByteSource> source_;
  // Members go in reverse order: the decoder before the container and the
  // container before its source.
  std::optional<media::TrackReader> reader_;
  AVFormatContext* fmt_ = nullptr;  // the reader's
  CodecContextPtr codec_;
  int track_ = -1;
  int first_rate_ = -1;  // of the first decoded buffer
  std::int64_t file_size_ = -1;
  ExpectedLength length_;
  double decoded_ms_ = 0;
  media::SampleConverter<float> converter_;
  std::vector<float> floats_;
  std::vector<float> mono_;
};

}  // namespace

void CodecContextDeleter::operator()(AVCodecContext* ctx) const { av().avcodec_free_context(&ctx); }

Result<std::unique_ptr<ByteSource>> open_file_source(const fs::path& path) {
  // Opened without waiting, so that a pipe put in the file's place cannot hold
  // the open; then the opened file itself must be a regular one.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return err("LOCAL_AI_FILE_OPEN_FAILED: " + errno_text(errno));
  struct stat st {};
  const int code = ::fstat(fd, &st) != 0 ? errno : (S_ISREG(st.st_mode) ? 0 : EINVAL);
  if (code != 0) {
    ::close(fd);
    return err("LOCAL_AI_FILE_OPEN_FAILED: " + errno_text(code));
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return std::unique_ptr<ByteSource>(std::make_unique<FileSource>(fd));
}

Result<CodecContextPtr> open_decoder(const AVCodecParameters& params) {
  PARLEVO_TRY(platform::media::load_ffmpeg());
  const AVCodec* codec = av().avcodec_find_decoder(params.codec_id);
  if (!codec) return err(std::string("no decoder for ") + av().avcodec_get_name(params.codec_id));
  CodecContextPtr ctx(av().avcodec_alloc_context3(codec));
  if (!ctx) return err(av_text(AVERROR(ENOMEM)));
  if (int rc = av().avcodec_parameters_to_context(ctx.get(), &params); rc < 0) return err(av_text(rc));
  if (int rc = av().avcodec_open2(ctx.get(), codec, nullptr); rc < 0)
    return err(std::string(codec->name) + ": " + av_text(rc));
  return ctx;
}

Status decode_mono(const fs::path& path, const DecodeHooks& hooks, const DecodeSink& sink) {
  if (auto loaded = platform::media::load_ffmpeg(); !loaded) return err("LOCAL_AI_DECODE_FAILED: " + loaded.error());
  Decoder decoder(hooks, sink);
  return decoder.run(path);
}

std::optional<double> header_length_ms(std::span<const std::uint8_t> head) {
  if (head.size() >= 12 && (tag_is(head, 0, "RIFF") || tag_is(head, 0, "RF64")) && tag_is(head, 8, "WAVE")) {
    return wav_length_ms(head);
  }
  if (tag_is(head, 0, "caff")) return caf_length_ms(head);
  if (head.size() >= 12 && tag_is(head, 0, "FORM") && (tag_is(head, 8, "AIFF") || tag_is(head, 8, "AIFC"))) {
    return aiff_length_ms(head);
  }
  return std::nullopt;
}

}  // namespace parlevo::ai::media_decode
