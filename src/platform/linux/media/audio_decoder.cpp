/*
 * Pulls a media container's bytes from a ByteSource, decodes one stream of it and turns frames
 * into interleaved samples. open() has to succeed before read_all(), which loops over the packets
 * and passes those of the chosen stream to decode(), whose frames go to the caller's on_frame.
 * FFmpeg calls back into read_packet and seek_packet with the reader itself as `opaque`, and
 * read_error_ carries a failure from the callback to the code that called FFmpeg. SampleConverter
 * is independent of the reader: append() takes frames and builds a converter on demand, and
 * flush() fetches what it still holds.
 */
#include "platform/linux/media/audio_decoder.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "platform/linux/media/custom_input.h"

namespace parlevo::platform::media {

using core::ok_status;
using core::Status;

std::int64_t MemorySource::read(std::uint8_t* buf, std::size_t size) {
  // seek() refuses targets past the end, so pos_ never exceeds the size and the subtraction cannot
  // wrap. With 10 bytes and pos_ at 8, a request for 4 gives 2, and the next gives 0, the end.
  const std::size_t n = std::min(size, bytes_.size() - pos_);
  std::memcpy(buf, bytes_.data() + pos_, n);
  pos_ += n;
  return static_cast<std::int64_t>(n);
}

std::int64_t MemorySource::seek(std::int64_t offset, int whence) {
  std::int64_t base = 0;
  switch (whence) {
    case SEEK_SET:
      break;
    case SEEK_CUR:
      base = static_cast<std::int64_t>(pos_);
      break;
    case SEEK_END:
      base = static_cast<std::int64_t>(bytes_.size());
      break;
    default:
      return -EINVAL;
  }
  const std::int64_t target = base + offset;
  // The end itself is a valid target. For 10 bytes, SEEK_END with -4 gives 6, while +1 gives 11
  // and is refused with pos_ unchanged.
  if (target < 0 || target > static_cast<std::int64_t>(bytes_.size())) return -EINVAL;
  pos_ = static_cast<std::size_t>(target);
  return target;
}

// A failed read is remembered, so that the end of input it leads to is not
// taken for the end of the data.
int TrackReader::read_packet(void* opaque, std::uint8_t* buf, int size) {
  auto* self = static_cast<TrackReader*>(opaque);
  if (self->read_error_ != 0) return self->read_error_;
  const std::int64_t n = self->source_.read(buf, static_cast<std::size_t>(size));
  if (n > 0) return static_cast<int>(n);
  if (n == 0) return AVERROR_EOF;
  self->read_error_ = AVERROR(static_cast<int>(-n));
  return self->read_error_;
}

std::int64_t TrackReader::seek_packet(void* opaque, std::int64_t offset, int whence) {
  auto* self = static_cast<TrackReader*>(opaque);
  // FFmpeg may OR this flag into `whence`; left in, neither the AVSEEK_SIZE test nor the source's
  // own cases would match.
  whence &= ~AVSEEK_FORCE;
  if (whence == AVSEEK_SIZE) return self->source_.size();
  const std::int64_t at = self->source_.seek(offset, whence);
  return at < 0 ? AVERROR(static_cast<int>(-at)) : at;
}

Status TrackReader::open(int buffer_size, const std::string& probe_name, bool read_stream_info) {
  AVFormatContext* fmt = custom_input(this, buffer_size, read_packet, seek_packet, io_);
  if (!fmt) return fail(Stage::Memory, AVERROR(ENOMEM));
  // avformat_open_input frees the context on failure.
  if (int rc = av().avformat_open_input(&fmt, probe_name.c_str(), nullptr, nullptr); rc < 0)
    return read_error_ != 0 ? fail(Stage::Read, read_error_) : fail(Stage::Open, rc);
  // fmt_ takes the context only after a successful open, since a failed one has already freed it.
  fmt_.reset(fmt);
  if (read_stream_info) {
    if (int rc = av().avformat_find_stream_info(fmt, nullptr); rc < 0) return fail(Stage::StreamInfo, rc);
  }
  return ok_status();
}

Status TrackReader::read_all(const Track& track) {
  // One frame and one packet serve the whole loop, which is why each is unreferenced after use.
  frame_.reset(av().av_frame_alloc());
  packet_.reset(av().av_packet_alloc());
  if (!frame_ || !packet_) return fail(Stage::Memory, AVERROR(ENOMEM));
  for (;;) {
    int rc = av().av_read_frame(fmt_.get(), packet_.get());
    // FFmpeg can report a plain end after a failed read; without this swap a cut-off input would
    // pass as complete.
    if (rc == AVERROR_EOF && read_error_ != 0) rc = read_error_;
    if (rc == AVERROR_EOF) break;
    if (rc < 0) return fail(Stage::Read, rc);
    Status step = ok_status();
    if (packet_->stream_index == track.stream) {
      if (track.before_send) step = track.before_send(*packet_);
      if (step) step = decode(track, packet_.get());
      if (step && track.after_packet) track.after_packet();
    }
    // Released before `step` is tested, so the error path drops the packet's data too.
    av().av_packet_unref(packet_.get());
    if (!step) return step;
  }
  // The null packet brings out frames the decoder was holding back; before_send and after_packet
  // are not called for it.
  return decode(track, nullptr);
}

// Sends one packet (null: the end, which drains the decoder) and takes every
// frame it completes.
Status TrackReader::decode(const Track& track, const AVPacket* pkt) {
  int rc = av().avcodec_send_packet(track.codec, pkt);
  // A damaged packet inside a stream is skipped, as players do.
  if (rc == AVERROR_INVALIDDATA) return ok_status();
  if (rc < 0 && rc != AVERROR(EAGAIN) && rc != AVERROR_EOF) return fail(Stage::Send, rc);
  for (;;) {
    rc = av().avcodec_receive_frame(track.codec, frame_.get());
    if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return ok_status();
    if (rc == AVERROR_INVALIDDATA) continue;  // keep draining, so the next send is taken
    if (rc < 0) return fail(Stage::Receive, rc);
    Status delivered = track.on_frame(*frame_);
    // The frame's data is released once on_frame returns, so the callback must copy or reference
    // what it keeps.
    av().av_frame_unref(frame_.get());
    if (!delivered) return delivered;
  }
}

namespace {
template <typename T>
constexpr AVSampleFormat kPacked = std::is_same_v<T, float> ? AV_SAMPLE_FMT_FLT : AV_SAMPLE_FMT_S16;
}  // namespace

template <typename T>
int SampleConverter<T>::append(const AVFrame& frame, std::vector<T>& out) {
  const int count = frame.nb_samples;
  if (count <= 0) return 0;
  // Planar formats differ from the packed one and go through the converter. A packed stereo frame
  // of 1024 samples appends 2048 values but returns 1024.
  if (frame.format == kPacked<T>) {
    const auto* src = reinterpret_cast<const T*>(frame.extended_data[0]);
    out.insert(
        out.end(), src,
        src + static_cast<std::size_t>(count) * static_cast<std::size_t>(std::max(1, frame.ch_layout.nb_channels)));
    return count;
  }
  if (int rc = prepare(frame); rc < 0) return rc;
  const int max_out = av().swr_get_out_samples(swr_.get(), count);
  if (max_out < 0) return max_out;
  return convert_into(const_cast<const std::uint8_t**>(frame.extended_data), count, max_out, out);
}

template <typename T>
int SampleConverter<T>::flush(std::vector<T>& out) {
  if (!swr_) return 0;
  const int max_out = av().swr_get_out_samples(swr_.get(), 0);
  if (max_out <= 0) return 0;
  return convert_into(nullptr, 0, max_out, out);
}

template <typename T>
int SampleConverter<T>::prepare(const AVFrame& frame) {
  if (swr_ && frame.format == format_ && frame.sample_rate == rate_ &&
      av().av_channel_layout_compare(&frame.ch_layout, &layout_) == 0)
    return 0;
  // The old state goes first, so that a failure below leaves no converter and the next frame tries
  // again.
  swr_.reset();
  av().av_channel_layout_uninit(&layout_);
  format_ = -1;
  const int channels = std::max(1, frame.ch_layout.nb_channels);
  AVChannelLayout layout{};
  int rc = 0;
  if (frame.ch_layout.nb_channels > 0 && frame.ch_layout.order != AV_CHANNEL_ORDER_UNSPEC)
    rc = av().av_channel_layout_copy(&layout, &frame.ch_layout);
  else
    av().av_channel_layout_default(&layout, channels);
  // The rate only labels the samples: nothing is resampled.
  const int rate = frame.sample_rate > 0 ? frame.sample_rate : 16000;
  SwrContext* swr = nullptr;
  if (rc >= 0)
    rc = av().swr_alloc_set_opts2(&swr, &layout, kPacked<T>, rate, &layout, static_cast<AVSampleFormat>(frame.format),
                                  rate, 0, nullptr);
  if (rc >= 0) rc = av().swr_init(swr);
  av().av_channel_layout_uninit(&layout);
  // Keeps the frame's own layout, not the default that may have replaced it: the test at the top
  // compares against the next frame's, and an unspecified layout would otherwise force a rebuild
  // every time.
  if (rc >= 0) rc = av().av_channel_layout_copy(&layout_, &frame.ch_layout);
  if (rc < 0) {
    av().swr_free(&swr);
    return rc;
  }
  swr_.reset(swr);
  format_ = frame.format;
  rate_ = frame.sample_rate;
  channels_ = channels;
  return 0;
}

template <typename T>
int SampleConverter<T>::convert_into(const std::uint8_t** in, int in_count, int max_out, std::vector<T>& out) {
  const auto ch = static_cast<std::size_t>(channels_);
  const std::size_t old = out.size();
  // Grows to the upper bound, then trims to what came. With 100 values held, stereo and max_out
  // 1024, the size goes to 2148; if 1000 arrive, it ends at 2100. An error restores the old size.
  out.resize(old + static_cast<std::size_t>(max_out) * ch);
  auto* dst = reinterpret_cast<std::uint8_t*>(out.data() + old);
  const int got = av().swr_convert(swr_.get(), &dst, max_out, in, in_count);
  out.resize(got < 0 ? old : old + static_cast<std::size_t>(got) * ch);
  return got;
}

template class SampleConverter<std::int16_t>;
template class SampleConverter<float>;

}  // namespace parlevo::platform::media
