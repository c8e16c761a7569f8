// H.264 video and AAC audio into a fragmented MP4 that only ever grows: every
// byte is written once, in order, so a reader may copy the file while it is
// being written.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "screen_recorder/arguments.h"

namespace parlevo::helpers::screen_recorder {

// Video frames carry their time in these units.
inline constexpr AVRational kVideoTimeBase{1, 90000};

class Mp4Writer {
 public:
  // Deletes any file at `args.output`, creates it anew and writes the header.
  // On failure returns null and sets `error`.
  static std::unique_ptr<Mp4Writer> open(const CaptureArgs& args, std::string* error);
  ~Mp4Writer();
  Mp4Writer(const Mp4Writer&) = delete;
  Mp4Writer& operator=(const Mp4Writer&) = delete;

  // One yuv420p frame of the capture size, `pts` set in kVideoTimeBase. False when
  // the encoder refused it.
  bool write_video(AVFrame* frame);

  // Signed 16-bit little-endian mono PCM; a trailing odd byte is ignored. Samples
  // are encoded in whole encoder frames as they fill up.
  void append_audio(const std::uint8_t* pcm, std::size_t bytes);

  // Drains both encoders and writes the trailer; an error text on failure. Call
  // once, after the last write_video and append_audio.
  std::string finish();

 private:
  Mp4Writer() = default;
  // The steps of open(), in order; each answers an error text on failure,
  // else an empty one.
  std::string open_file(const CaptureArgs& args);
  std::string open_video_encoder(const CaptureArgs& args);
  std::string open_audio_encoder(const CaptureArgs& args);
  std::string write_header();
  std::string allocate_frames();
  bool encode(AVCodecContext* enc, AVStream* st, const AVFrame* frame);
  bool encode_audio_frame(std::size_t samples);
  static int write_packet(void* opaque, std::uint8_t* buf, int size);

  int fd_ = -1;
  int write_errno_ = 0;  // first failed write to the file
  AVFormatContext* fmt_ = nullptr;
  AVIOContext* io_ = nullptr;
  AVCodecContext* video_ = nullptr;
  AVCodecContext* audio_ = nullptr;
  AVStream* video_stream_ = nullptr;
  AVStream* audio_stream_ = nullptr;
  AVPacket* packet_video_ = nullptr;
  AVPacket* packet_audio_ = nullptr;
  AVFrame* audio_frame_ = nullptr;
  std::vector<float> pending_audio_;
  std::int64_t audio_samples_ = 0;  // samples handed to the audio encoder
  std::mutex mux_mu_;               // the muxer and the file
};

// An FFmpeg error code as text.
std::string av_error_text(int code);

}  // namespace parlevo::helpers::screen_recorder
