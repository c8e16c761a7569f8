// Owning handles for FFmpeg's objects, and the text of an FFmpeg error code,
// for code that has loaded FFmpeg (ffmpeg.h).
#pragma once

#include <string>

#include "platform/linux/media/ffmpeg.h"

namespace parlevo::platform::media {

inline std::string av_text(int code) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {};
  av().av_strerror(code, buf, sizeof buf);
  return buf;
}

// A custom I/O context owns its buffer (FFmpeg may have replaced it).
struct IoDeleter {
  void operator()(AVIOContext* io) const {
    if (!io) return;
    av().av_freep(&io->buffer);
    av().avio_context_free(&io);
  }
};
struct FormatDeleter {
  void operator()(AVFormatContext* f) const { av().avformat_close_input(&f); }
};
struct CodecDeleter {
  void operator()(AVCodecContext* c) const { av().avcodec_free_context(&c); }
};
struct FrameDeleter {
  void operator()(AVFrame* f) const { av().av_frame_free(&f); }
};
struct PacketDeleter {
  void operator()(AVPacket* p) const { av().av_packet_free(&p); }
};
struct SwrDeleter {
  void operator()(SwrContext* s) const { av().swr_free(&s); }
};

}  // namespace parlevo::platform::media
