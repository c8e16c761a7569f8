#include "recording/clip_decoder.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "platform/linux/media/av_handles.h"
#include "platform/linux/media/custom_input.h"
#include "platform/linux/media/ffmpeg.h"

namespace parlevo::recording {

using core::err;
using core::ok_status;
using core::Result;
using core::Status;
using platform::media::av;
using platform::media::av_text;
using platform::media::CodecDeleter;
using platform::media::custom_input;
using platform::media::FormatDeleter;
using platform::media::FrameDeleter;
using platform::media::IoDeleter;
using platform::media::PacketDeleter;
using platform::media::SwrDeleter;
namespace {

constexpr int kIoBufferSize = 32 * 1024;

struct MemoryReader {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t pos = 0;
};

int read_packet(void* opaque, std::uint8_t* buf, int buf_size) {
  auto* r = static_cast<MemoryReader*>(opaque);
  if (r->pos >= r->size) return AVERROR_EOF;
  const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(buf_size), r->size - r->pos);
  std::memcpy(buf, r->data + r->pos, n);
  r->pos += n;
  return static_cast<int>(n);
}

std::int64_t seek_packet(void* opaque, std::int64_t offset, int whence) {
  auto* r = static_cast<MemoryReader*>(opaque);
  whence &= ~AVSEEK_FORCE;
  std::int64_t base;
  switch (whence) {
    case AVSEEK_SIZE:
      return static_cast<std::int64_t>(r->size);
    case SEEK_SET:
      base = 0;
      break;
    case SEEK_CUR:
      base = static_cast<std::int64_t>(r->pos);
      break;
    case SEEK_END:
      base = static_cast<std::int64_t>(r->size);
      break;
    default:
      return AVERROR(EINVAL);
  }
  const std::int64_t target = base + offset;
  if (target < 0 || target > static_cast<std::int64_t>(r->size)) return AVERROR(EINVAL);
  r->pos = static_cast<std::size_t>(target);
  return target;
}

class Decoder {
 public:
  Result<DecodedAudio> run(std::string_view bytes) {
    if (bytes.empty()) return err("empty audio data");
    reader_ = MemoryReader{reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()};

    AVFormatContext* fmt = custom_input(&reader_, kIoBufferSize, read_packet, seek_packet, io_);
    if (!fmt) return err("out of memory");
    if (int rc = av().avformat_open_input(&fmt, nullptr, nullptr, nullptr); rc < 0)
      return err("unrecognised audio format (" + av_text(rc) + ")");
    fmt_.reset(fmt);
    if (int rc = av().avformat_find_stream_info(fmt, nullptr); rc < 0)
      return err("could not read stream info (" + av_text(rc) + ")");

    const AVCodec* codec = nullptr;
    const int stream = av().av_find_best_stream(fmt, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
    if (stream < 0 || !codec) return err("no audio stream");
    AVStream* st = fmt->streams[stream];

    codec_.reset(av().avcodec_alloc_context3(codec));
    if (!codec_) return err("out of memory");
    if (int rc = av().avcodec_parameters_to_context(codec_.get(), st->codecpar); rc < 0) return err(av_text(rc));
    if (int rc = av().avcodec_open2(codec_.get(), codec, nullptr); rc < 0)
      return err("could not open the " + std::string(codec->name) + " decoder (" + av_text(rc) + ")");

    frame_.reset(av().av_frame_alloc());
    packet_.reset(av().av_packet_alloc());
    if (!frame_ || !packet_) return err("out of memory");

    while (true) {
      int rc = av().av_read_frame(fmt, packet_.get());
      if (rc == AVERROR_EOF) break;
      if (rc < 0) return err("read error (" + av_text(rc) + ")");
      if (packet_->stream_index == stream) {
        rc = av().avcodec_send_packet(codec_.get(), packet_.get());
        av().av_packet_unref(packet_.get());
        // A damaged packet inside a stream is skipped, as players do.
        if (rc < 0 && rc != AVERROR(EAGAIN) && rc != AVERROR_INVALIDDATA)
          return err("decode error (" + av_text(rc) + ")");
        PARLEVO_TRY(drain());
      } else {
        av().av_packet_unref(packet_.get());
      }
    }
    av().avcodec_send_packet(codec_.get(), nullptr);
    PARLEVO_TRY(drain());
    if (swr_) {
      PARLEVO_TRY(flush_resampler());
    }

    if (!have_format_) return err("no audio frames could be decoded");
    return std::move(out_);
  }

 private:
  Status drain() {
    while (true) {
      int rc = av().avcodec_receive_frame(codec_.get(), frame_.get());
      if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return ok_status();
      if (rc == AVERROR_INVALIDDATA) continue;
      if (rc < 0) return err("decode error (" + av_text(rc) + ")");
      Status st = convert(frame_.get());
      av().av_frame_unref(frame_.get());
      if (!st) return st;
    }
  }

  Status setup(const AVFrame* f) {
    const int channels = std::max(1, f->ch_layout.nb_channels);
    out_.channels = static_cast<std::uint32_t>(channels);
    out_.sample_rate = static_cast<std::uint32_t>(std::max(0, f->sample_rate));
    have_format_ = true;
    in_format_ = f->format;
    in_rate_ = f->sample_rate;
    in_channels_ = channels;
    if (f->format == AV_SAMPLE_FMT_S16) return ok_status();  // already what we keep

    AVChannelLayout layout;
    if (f->ch_layout.nb_channels > 0 && f->ch_layout.order != AV_CHANNEL_ORDER_UNSPEC)
      av().av_channel_layout_copy(&layout, &f->ch_layout);
    else
      av().av_channel_layout_default(&layout, channels);
    SwrContext* swr = nullptr;
    int rc = av().swr_alloc_set_opts2(&swr, &layout, AV_SAMPLE_FMT_S16, f->sample_rate, &layout,
                                      static_cast<AVSampleFormat>(f->format), f->sample_rate, 0, nullptr);
    av().av_channel_layout_uninit(&layout);
    if (rc < 0 || !swr) return err("could not convert samples (" + av_text(rc) + ")");
    swr_.reset(swr);
    if ((rc = av().swr_init(swr)) < 0) return err("could not convert samples (" + av_text(rc) + ")");
    return ok_status();
  }

  Status convert(const AVFrame* f) {
    if (f->nb_samples <= 0) return ok_status();
    if (!have_format_) {
      if (Status st = setup(f); !st) return st;
    }
    // A stream whose format changes midway is cut at the change.
    if (f->format != in_format_ || f->sample_rate != in_rate_ || std::max(1, f->ch_layout.nb_channels) != in_channels_)
      return ok_status();

    const std::size_t ch = static_cast<std::size_t>(in_channels_);
    if (!swr_) {
      const std::size_t n = static_cast<std::size_t>(f->nb_samples) * ch;
      const auto* src = reinterpret_cast<const std::int16_t*>(f->data[0]);
      out_.samples.insert(out_.samples.end(), src, src + n);
      return ok_status();
    }
    const int max_out = av().swr_get_out_samples(swr_.get(), f->nb_samples);
    if (max_out < 0) return err("could not convert samples (" + av_text(max_out) + ")");
    return convert_into(const_cast<const std::uint8_t**>(f->extended_data), f->nb_samples, max_out);
  }

  Status flush_resampler() {
    const int max_out = av().swr_get_out_samples(swr_.get(), 0);
    if (max_out <= 0) return ok_status();
    return convert_into(nullptr, 0, max_out);
  }

  Status convert_into(const std::uint8_t** in, int in_count, int max_out) {
    const std::size_t ch = static_cast<std::size_t>(in_channels_);
    const std::size_t old = out_.samples.size();
    out_.samples.resize(old + static_cast<std::size_t>(max_out) * ch);
    std::uint8_t* dst = reinterpret_cast<std::uint8_t*>(out_.samples.data() + old);
    const int got = av().swr_convert(swr_.get(), &dst, max_out, in, in_count);
    if (got < 0) {
      out_.samples.resize(old);
      return err("could not convert samples (" + av_text(got) + ")");
    }
    out_.samples.resize(old + static_cast<std::size_t>(got) * ch);
    return ok_status();
  }

  MemoryReader reader_{nullptr, 0};
  // Declared in this order so the format context goes before its I/O context.
  std::unique_ptr<AVIOContext, IoDeleter> io_;
  std::unique_ptr<AVFormatContext, FormatDeleter> fmt_;
  std::unique_ptr<AVCodecContext, CodecDeleter> codec_;
  std::unique_ptr<AVFrame, FrameDeleter> frame_;
  std::unique_ptr<AVPacket, PacketDeleter> packet_;
  std::unique_ptr<SwrContext, SwrDeleter> swr_;
  DecodedAudio out_;
  bool have_format_ = false;
  int in_format_ = -1;
  int in_rate_ = 0;
  int in_channels_ = 1;
};

}  // namespace

Result<DecodedAudio> decode_audio_bytes(std::string_view bytes) {
  PARLEVO_TRY(platform::media::load_ffmpeg());
  Decoder d;
  return d.run(bytes);
}

}  // namespace parlevo::recording
