// Reading one audio track with FFmpeg: the container read through a ByteSource,
// the track's packets sent through its decoder and every decoded frame handed
// on, and frames turned into interleaved samples of one format. Which track is
// read, what a failure is called and what becomes of the samples are the
// caller's. For code that has loaded FFmpeg (ffmpeg.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/result.h"
#include "platform/linux/media/av_handles.h"
#include "platform/linux/media/byte_source.h"

namespace parlevo::platform::media {

// The step an FFmpeg failure came from, with its AVERROR code.
enum class Stage { Memory, Open, StreamInfo, Read, Send, Receive };
struct Failure {
  Stage stage;
  int code;
};
// The caller's text for a failure.
using Describe = std::function<std::string(const Failure&)>;

class TrackReader {
 public:
  TrackReader(ByteSource& source, Describe describe) : source_(source), describe_(std::move(describe)) {}

  // Opens the container through a read-ahead buffer of `buffer_size` bytes;
  // `probe_name` (may be empty) hints the format to the probe. A read failure
  // of the source is told as such, not as an unknown format.
  core::Status open(int buffer_size, const std::string& probe_name, bool read_stream_info);
  AVFormatContext& format() { return *fmt_; }
  // How far the container has read into the source.
  std::int64_t position() { return av().avio_seek(fmt_->pb, 0, SEEK_CUR); }

  struct Track {
    int stream = -1;
    AVCodecContext* codec = nullptr;  // opened, the caller's
    // Each packet of the track before it is sent (may be empty): an error stops.
    std::function<core::Status(const AVPacket&)> before_send;
    // After each packet of the track was decoded (may be empty).
    std::function<void()> after_packet;
    // Each decoded frame: an error stops.
    std::function<core::Status(const AVFrame&)> on_frame;
  };
  // Reads to the end of the input and drains the decoder. Damaged packets and
  // frames are skipped; a failed read of the source is never the end of input.
  core::Status read_all(const Track& track);

 private:
  static int read_packet(void* opaque, std::uint8_t* buf, int size);
  static std::int64_t seek_packet(void* opaque, std::int64_t offset, int whence);
  core::Status fail(Stage stage, int code) const { return core::err(describe_(Failure{stage, code})); }
  core::Status decode(const Track& track, const AVPacket* pkt);

  ByteSource& source_;
  Describe describe_;
  int read_error_ = 0;  // the first failed read of the source, as an AVERROR
  // Declared in this order so the format context goes before its I/O context.
  std::unique_ptr<AVIOContext, IoDeleter> io_;
  std::unique_ptr<AVFormatContext, FormatDeleter> fmt_;
  std::unique_ptr<AVFrame, FrameDeleter> frame_;
  std::unique_ptr<AVPacket, PacketDeleter> packet_;
};

// Turns frames into interleaved samples of `T` (int16_t or float) with the
// frame's own channels and rate; frames already in that form are copied as
// they are. The converter is made again when the frames' shape changes.
template <typename T>
class SampleConverter {
 public:
  SampleConverter() = default;
  ~SampleConverter() { av().av_channel_layout_uninit(&layout_); }
  SampleConverter(const SampleConverter&) = delete;
  SampleConverter& operator=(const SampleConverter&) = delete;

  // Appends the frame's samples to `out`: the count of samples per channel
  // appended, or a negative AVERROR (out unchanged).
  int append(const AVFrame& frame, std::vector<T>& out);
  // Appends what the converter still holds.
  int flush(std::vector<T>& out);

 private:
  int prepare(const AVFrame& frame);
  int convert_into(const std::uint8_t** in, int in_count, int max_out, std::vector<T>& out);

  std::unique_ptr<SwrContext, SwrDeleter> swr_;
  AVChannelLayout layout_{};  // of the frames the converter was made for
  int format_ = -1;
  int rate_ = 0;
  int channels_ = 1;
};

extern template class SampleConverter<std::int16_t>;
extern template class SampleConverter<float>;

}  // namespace parlevo::platform::media
