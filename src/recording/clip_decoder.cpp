/*
 * Decodes a whole encoded clip in memory to interleaved 16-bit samples through FFmpeg, which
 * load_ffmpeg must make available first. A Decoder serves one clip: run opens the container, picks
 * the best audio stream and its codec, and has the track reader hand each decoded frame to take.
 * The first frame with samples fixes the output format, and the sample converter appends to the
 * output buffer.
 */
#include "recording/clip_decoder.h"

#include <algorithm>
#include <memory>
#include <string>

#include "platform/linux/media/audio_decoder.h"

namespace parlevo::recording {

using core::err;
using core::ok_status;
using core::Result;
using core::Status;
namespace media = platform::media;
using media::av;
using media::av_text;
namespace {

constexpr int kIoBufferSize = 32 * 1024;

std::string failure_text(const media::Failure& f) {
  switch (f.stage) {
    case media::Stage::Memory:
      return "out of memory";
    case media::Stage::Open:
      return "unrecognised audio format (" + av_text(f.code) + ")";
    case media::Stage::StreamInfo:
      return "could not read stream info (" + av_text(f.code) + ")";
    case media::Stage::Read:
      return "read error (" + av_text(f.code) + ")";
    case media::Stage::Send:
    case media::Stage::Receive:
      break;
  }
  return "decode error (" + av_text(f.code) + ")";
}

class Decoder {
 public:
  explicit Decoder(std::string_view bytes) : source_(bytes), reader_(source_, failure_text) {}

  Result<DecodedAudio> run() {
    PARLEVO_TRY(reader_.open(kIoBufferSize, "", true));
    AVFormatContext& fmt = reader_.format();
    const AVCodec* codec = nullptr;
    const int stream = av().av_find_best_stream(&fmt, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
    if (stream < 0 || !codec) return err("no audio stream");

    codec_.reset(av().avcodec_alloc_context3(codec));
    if (!codec_) return err("out of memory");
    if (int rc = av().avcodec_parameters_to_context(codec_.get(), fmt.streams[stream]->codecpar); rc < 0)
      return err(av_text(rc));
    if (int rc = av().avcodec_open2(codec_.get(), codec, nullptr); rc < 0)
      return err("could not open the " + std::string(codec->name) + " decoder (" + av_text(rc) + ")");

    media::TrackReader::Track track;
    track.stream = stream;
    track.codec = codec_.get();
    track.on_frame = [this](const AVFrame& f) { return take(f); };
    PARLEVO_TRY(reader_.read_all(track));
    // The converter may still hold samples after the last frame, so it is flushed once reading is
    // over and before the buffer is given away.
    if (int got = converter_.flush(out_.samples); got < 0) return convert_failure(got);

    if (!have_format_) return err("no audio frames could be decoded");
    // Moving the member leaves out_ without its samples, so run is for one call per Decoder.
    return std::move(out_);
  }

 private:
  static core::Error<std::string> convert_failure(int code) {
    return err("could not convert samples (" + av_text(code) + ")");
  }

  // A frame without samples is passed over and does not fix the format. If the first frame is
  // stereo at 44100 Hz, a later mono one is skipped and still counts as success.
  Status take(const AVFrame& f) {
    if (f.nb_samples <= 0) return ok_status();
    const int channels = std::max(1, f.ch_layout.nb_channels);
    if (!have_format_) {
      out_.channels = static_cast<std::uint32_t>(channels);
      out_.sample_rate = static_cast<std::uint32_t>(std::max(0, f.sample_rate));
      have_format_ = true;
      in_format_ = f.format;
      in_rate_ = f.sample_rate;
      in_channels_ = channels;
    }
    // A stream whose format changes midway is cut at the change.
    if (f.format != in_format_ || f.sample_rate != in_rate_ || channels != in_channels_) return ok_status();
    if (int got = converter_.append(f, out_.samples); got < 0) return convert_failure(got);
    return ok_status();
  }

  // Must be declared before reader_, which is built from it and is therefore destroyed first.
  media::MemorySource source_;
  media::TrackReader reader_;
  std::unique_ptr<AVCodecContext, media::CodecDeleter> codec_;
  media::SampleConverter<std::int16_t> converter_;
  DecodedAudio out_;
  bool have_format_ = false;
  int in_format_ = -1;
  int in_rate_ = 0;
  int in_channels_ = 1;
};

}  // namespace

Result<DecodedAudio> decode_audio_bytes(std::string_view bytes) {
  PARLEVO_TRY(platform::media::load_ffmpeg());
  if (bytes.empty()) return err("empty audio data");
  Decoder d(bytes);
  return d.run();
}

}  // namespace parlevo::recording
