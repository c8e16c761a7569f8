// Decoding the audio track of a media file with FFmpeg into mono float buffers,
// packet by packet. Each buffer keeps its own sample rate; resampling and
// chunking are the caller's. Errors come back as "LOCAL_AI_" texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>

#include "core/result.h"
#include "platform/linux/media/byte_source.h"

struct AVCodecContext;
struct AVCodecParameters;

namespace parlevo::ai::media_decode {

using platform::media::ByteSource;

// The regular file at `path`, opened for reading. Anything else, or a failure,
// answers "LOCAL_AI_FILE_OPEN_FAILED: " and the reason.
core::Result<std::unique_ptr<ByteSource>> open_file_source(const std::filesystem::path& path);

struct CodecContextDeleter {
  void operator()(AVCodecContext* ctx) const;
};
using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextDeleter>;

// An opened decoder for a track's parameters, or the reason there is none.
core::Result<CodecContextPtr> open_decoder(const AVCodecParameters& params);

struct DecodeHooks {
  std::function<core::Result<std::unique_ptr<ByteSource>>(const std::filesystem::path&)> open_source = open_file_source;
  std::function<core::Result<CodecContextPtr>(const AVCodecParameters&)> make_decoder = open_decoder;
};

// How long the chosen track is expected to run.
struct ExpectedLength {
  double ms = 0;  // 0 while nothing tells
  // Worked out from the file's size and its bit rate (declared, or measured on
  // what was read so far) rather than read from the stream or the container:
  // it may be off either way.
  bool estimated = false;
  bool operator==(const ExpectedLength&) const = default;
};

struct DecodeSink {
  // Called once the track is chosen, and again whenever an estimate is refined
  // as reading goes on.
  std::function<void(const ExpectedLength& length)> on_length;
  // Each decoded buffer as mono samples (the mean of every frame's channels) and
  // its rate. An error stops decoding and becomes the answer.
  std::function<core::Status(std::span<const float> mono, std::uint32_t rate)> on_audio;
};

// The length a WAV (RIFF, RF64), AIFF or CAF header states for its audio, from the
// file's first bytes: the data chunk's size against the frame size and rate
// (a CAF packet table's frame count where it has one). Nothing when `head` is
// neither, or the header leaves the length open (a streamed WAV's or CAF's
// size placeholder) or breaks off before the data chunk.
std::optional<double> header_length_ms(std::span<const std::uint8_t> head);

// Reads the file to its end. Damaged packets are skipped; any other failure,
// including a read error, stops with its "LOCAL_AI_" text.
core::Status decode_mono(const std::filesystem::path& path, const DecodeHooks& hooks, const DecodeSink& sink);

}  // namespace parlevo::ai::media_decode
