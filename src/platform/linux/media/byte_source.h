// The bytes a media file is read from, for the decoder (audio_decoder.h).
// Free of FFmpeg's headers, so that callers' own headers may name it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace parlevo::platform::media {

// Where the container's bytes come from.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Up to `size` bytes into `buf`: the count read, 0 at the end of the data, or a
  // negative errno value.
  virtual std::int64_t read(std::uint8_t* buf, std::size_t size) = 0;
  // Moves as lseek does (SEEK_SET, SEEK_CUR, SEEK_END): the new offset or a negative errno value.
  virtual std::int64_t seek(std::int64_t offset, int whence) = 0;
  // The length in bytes, or a negative errno value.
  virtual std::int64_t size() = 0;
};

// Bytes held in memory, which must outlive the source.
class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(std::string_view bytes) : bytes_(bytes) {}
  std::int64_t read(std::uint8_t* buf, std::size_t size) override;
  std::int64_t seek(std::int64_t offset, int whence) override;
  std::int64_t size() override { return static_cast<std::int64_t>(bytes_.size()); }

 private:
  std::string_view bytes_;
  std::size_t pos_ = 0;
};

}  // namespace parlevo::platform::media
