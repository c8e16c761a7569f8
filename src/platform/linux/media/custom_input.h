// A demuxer that reads through the caller's own I/O callbacks instead of a URL.
// Header only, like av_handles.h; for code that has loaded FFmpeg.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/linux/media/av_handles.h"

namespace parlevo::platform::media {

using ReadPacket = int (*)(void* opaque, std::uint8_t* buf, int size);
using SeekPacket = std::int64_t (*)(void* opaque, std::int64_t offset, int whence);

// Nested opens are refused: a playlist, reference container or concatenation
// list would otherwise make the demuxer read other files or addresses named
// inside the media. Demuxers that open through the context's own hook meet this
// refusal; those that make a context of their own inherit the empty protocol
// list, which names no protocol they may use.
inline int refuse_nested_open(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) {
  return AVERROR(EPERM);
}

// A format context, not yet opened, whose input is `read` and `seek` called
// with `opaque` through a read-ahead buffer of `buffer_size` bytes; `io` is
// given the I/O context and must outlive the format context. Null when memory
// ran out. avformat_open_input takes the result (and frees it when it fails).
inline AVFormatContext* custom_input(void* opaque, int buffer_size, ReadPacket read, SeekPacket seek,
                                     std::unique_ptr<AVIOContext, IoDeleter>& io) {
  auto* buffer = static_cast<std::uint8_t*>(av().av_malloc(static_cast<std::size_t>(buffer_size)));
  if (!buffer) return nullptr;
  io.reset(av().avio_alloc_context(buffer, buffer_size, 0, opaque, read, nullptr, seek));
  if (!io) {
    av().av_free(buffer);
    return nullptr;
  }
  AVFormatContext* fmt = av().avformat_alloc_context();
  if (!fmt) return nullptr;
  fmt->pb = io.get();
  fmt->flags |= AVFMT_FLAG_CUSTOM_IO;
  fmt->io_open = refuse_nested_open;
  fmt->protocol_whitelist = av().av_strdup("");
  if (!fmt->protocol_whitelist) {
    av().avformat_free_context(fmt);
    return nullptr;
  }
  return fmt;
}

}  // namespace parlevo::platform::media
