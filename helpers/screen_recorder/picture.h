// Captured pictures turned into the yuv420p frames the video encoder takes.
#pragma once

extern "C" {
#include <libavutil/buffer.h>
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <cstddef>
#include <cstdint>
#include <memory>

namespace parlevo::helpers::screen_recorder {

// 32-bit pixels in memory order blue, green, red, unused (the X server's
// picture on a 24- or 32-bit screen) into yuv420p with the BT.601 limited
// range matrix: luma per pixel, chroma from the mean of each 2×2 block (the
// last column or row of an odd size counts on its own).
void bgrx_to_yuv420p(const std::uint8_t* src, int src_stride, int width, int height, std::uint8_t* const dst[3],
                     const int dst_stride[3]);

// Converts pictures of one size and pixel format to yuv420p frames of the
// recording's size. Pictures in the blue-green-red order go through
// bgrx_to_yuv420p (and libswscale only when the size changes, on the planes);
// any other format through libswscale. Frames come from a pool, so a steady
// capture allocates nothing per picture. Used by one thread at a time.
class PictureConverter {
 public:
  static std::unique_ptr<PictureConverter> create(int src_width, int src_height, AVPixelFormat src_format,
                                                  int out_width, int out_height);
  ~PictureConverter();
  PictureConverter(const PictureConverter&) = delete;
  PictureConverter& operator=(const PictureConverter&) = delete;

  // A new frame holding the picture packed in `data` (rows without padding),
  // or null when `size` is short of one picture or memory runs out. The
  // caller frees it with av_frame_free.
  AVFrame* convert(const std::uint8_t* data, std::size_t size);

 private:
  PictureConverter() = default;
  AVFrame* pooled_frame(AVBufferPool* pool, int width, int height) const;

  int src_width_ = 0, src_height_ = 0;
  AVPixelFormat src_format_ = AV_PIX_FMT_NONE;
  int out_width_ = 0, out_height_ = 0;
  bool bgrx_ = false;
  SwsContext* scale_ = nullptr;       // null when the fast conversion alone gives the frame
  AVBufferPool* out_pool_ = nullptr;  // frames of the recording's size
  AVFrame* source_planes_ = nullptr;  // the picture at its own size, before scaling
};

}  // namespace parlevo::helpers::screen_recorder
