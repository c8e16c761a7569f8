// The FFmpeg functions this program calls, from FFmpeg's libraries loaded on
// first use rather than with the program: they and what they pull in are a
// quarter of the program's libraries, whose loading every start would wait
// for, and nothing needs them before a media file is read. Every call goes
// through one table of function pointers, resolved with dlsym.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/mem.h>
#include <libswresample/swresample.h>
}

#include "core/result.h"

namespace parlevo::platform::media {

// Each function with the library that has it.
#define PARLEVO_FFMPEG_FUNCTIONS(X)         \
  X(avutil, av_channel_layout_compare)      \
  X(avutil, av_channel_layout_copy)         \
  X(avutil, av_channel_layout_default)      \
  X(avutil, av_channel_layout_uninit)       \
  X(avutil, av_frame_alloc)                 \
  X(avutil, av_frame_free)                  \
  X(avutil, av_frame_unref)                 \
  X(avutil, av_free)                        \
  X(avutil, av_freep)                       \
  X(avutil, av_malloc)                      \
  X(avutil, av_strdup)                      \
  X(avutil, av_strerror)                    \
  X(avcodec, av_packet_alloc)               \
  X(avcodec, av_packet_free)                \
  X(avcodec, av_packet_get_side_data)       \
  X(avcodec, av_packet_unref)               \
  X(avcodec, avcodec_alloc_context3)        \
  X(avcodec, avcodec_find_decoder)          \
  X(avcodec, avcodec_free_context)          \
  X(avcodec, avcodec_get_name)              \
  X(avcodec, avcodec_open2)                 \
  X(avcodec, avcodec_parameters_to_context) \
  X(avcodec, avcodec_receive_frame)         \
  X(avcodec, avcodec_send_packet)           \
  X(avformat, av_find_best_stream)          \
  X(avformat, av_read_frame)                \
  X(avformat, avformat_alloc_context)       \
  X(avformat, avformat_close_input)         \
  X(avformat, avformat_find_stream_info)    \
  X(avformat, avformat_free_context)        \
  X(avformat, avformat_open_input)          \
  X(avformat, avio_alloc_context)           \
  X(avformat, avio_context_free)            \
  X(avformat, avio_seek)                    \
  X(swresample, swr_alloc_set_opts2)        \
  X(swresample, swr_convert)                \
  X(swresample, swr_free)                   \
  X(swresample, swr_get_out_samples)        \
  X(swresample, swr_init)

struct Ffmpeg {
#define PARLEVO_FFMPEG_SLOT(library, name) decltype(&::name) name = nullptr;
  PARLEVO_FFMPEG_FUNCTIONS(PARLEVO_FFMPEG_SLOT)
#undef PARLEVO_FFMPEG_SLOT
};

// Loads the libraries of the FFmpeg release the program was built with, once:
// the table, or why they could not be loaded (the outcome is kept for the
// process). Any thread.
core::Result<const Ffmpeg*> load_ffmpeg();

// The table, once load_ffmpeg() has succeeded: what holds an FFmpeg object
// calls through this (there is no such object before).
const Ffmpeg& av();

}  // namespace parlevo::platform::media
