/*
 * Turns grabbed pictures into yuv420p frames of the recording's size. create() settles the path
 * and convert() follows it: 32-bit BGR of the right size goes through the loops here straight into
 * the output, at another size it passes through source_planes_ and is then scaled, and other
 * formats are left to swscale in one step. Output buffers come from a pool and return to it when
 * the frame is freed. source_planes_ is reused by each call, so one converter must not run on two
 * threads at once.
 */
#include "screen_recorder/picture.h"

extern "C" {
#include <libavutil/imgutils.h>
}

namespace parlevo::helpers::screen_recorder {
namespace {

// Row alignment of the frames handed to the encoder.
constexpr int kAlign = 64;

// Luma of one pixel, BT.601 limited range in 8-bit fixed point.
inline std::uint8_t luma(const std::uint8_t* p) {
  // The bytes lie as B, G, R and one unused. The weights add up to 220, so white gives (56100 +
  // 128) >> 8 = 219, plus 16 is 235, and black gives 16.
  return static_cast<std::uint8_t>(((66 * p[2] + 129 * p[1] + 25 * p[0] + 128) >> 8) + 16);
}

// Chroma from the sums of four samples of each colour.
inline std::uint8_t chroma_u(int r, int g, int b) {
  // A sum of four is four times one sample, hence a shift of 10 where luma has 8. The weights
  // cancel out, so grey gives 128; pure blue, with b = 1020, gives 112 + 128 = 240.
  return static_cast<std::uint8_t>(((-38 * r - 74 * g + 112 * b + 512) >> 10) + 128);
}
inline std::uint8_t chroma_v(int r, int g, int b) {
  return static_cast<std::uint8_t>(((112 * r - 94 * g - 18 * b + 512) >> 10) + 128);
}

}  // namespace

// Plain loops over whole rows that the compiler turns into vector code; built
// for AVX2 beside the baseline, the processor picks at load time.
__attribute__((target_clones("avx2", "default"))) void bgrx_to_yuv420p(const std::uint8_t* src, int src_stride,
                                                                       int width, int height,
                                                                       std::uint8_t* const dst[3],
                                                                       const int dst_stride[3]) {
  const auto at = [](auto* base, int stride, int row) { return base + static_cast<std::ptrdiff_t>(stride) * row; };
  const int pairs = width / 2;
  for (int row = 0; row < height; row += 2) {
    // The last row of an odd height has no partner and is paired with itself, so the chroma sums
    // still hold four samples.
    const bool two = row + 1 < height;
    const std::uint8_t* __restrict s0 = at(src, src_stride, row);
    const std::uint8_t* __restrict s1 = two ? s0 + src_stride : s0;
    // __restrict promises that the planes overlap neither each other nor the source; the caller
    // has to keep to that.
    std::uint8_t* __restrict y0 = at(dst[0], dst_stride[0], row);
    std::uint8_t* __restrict u = at(dst[1], dst_stride[1], row / 2);
    std::uint8_t* __restrict v = at(dst[2], dst_stride[2], row / 2);
    for (int x = 0; x < width; ++x) y0[x] = luma(s0 + 4 * x);
    if (two) {
      std::uint8_t* __restrict y1 = y0 + dst_stride[0];
      for (int x = 0; x < width; ++x) y1[x] = luma(s1 + 4 * x);
    }
    for (int x = 0; x < pairs; ++x) {
      const std::uint8_t* a = s0 + 8 * x;
      const std::uint8_t* b = s1 + 8 * x;
      const int blue = a[0] + a[4] + b[0] + b[4];
      const int green = a[1] + a[5] + b[1] + b[5];
      const int red = a[2] + a[6] + b[2] + b[6];
      u[x] = chroma_u(red, green, blue);
      v[x] = chroma_v(red, green, blue);
    }
    // The last column of an odd width counts twice for want of a neighbour. A width of 5 thus
    // writes chroma 0 to 2, so a chroma row needs (width + 1) / 2 bytes.
    if (width % 2 != 0) {
      const std::uint8_t* a = s0 + 4 * (width - 1);
      const std::uint8_t* b = s1 + 4 * (width - 1);
      const int blue = 2 * (a[0] + b[0]);
      const int green = 2 * (a[1] + b[1]);
      const int red = 2 * (a[2] + b[2]);
      u[pairs] = chroma_u(red, green, blue);
      v[pairs] = chroma_v(red, green, blue);
    }
  }
}

std::unique_ptr<PictureConverter> PictureConverter::create(int src_width, int src_height, AVPixelFormat src_format,
                                                           int out_width, int out_height) {
  if (src_width <= 0 || src_height <= 0 || out_width <= 0 || out_height <= 0) return nullptr;
  std::unique_ptr<PictureConverter> c(new PictureConverter());
  c->src_width_ = src_width;
  c->src_height_ = src_height;
  c->src_format_ = src_format;
  c->out_width_ = out_width;
  c->out_height_ = out_height;
  c->bgrx_ = src_format == AV_PIX_FMT_BGR0 || src_format == AV_PIX_FMT_BGRA;
  const bool same_size = src_width == out_width && src_height == out_height;
  if (c->bgrx_ && !same_size) {
    c->source_planes_ = av_frame_alloc();
    if (c->source_planes_ == nullptr) return nullptr;
    c->source_planes_->format = AV_PIX_FMT_YUV420P;
    c->source_planes_->width = src_width;
    c->source_planes_->height = src_height;
    if (av_frame_get_buffer(c->source_planes_, kAlign) < 0) return nullptr;
  }
  // scale_ stays null only for 32-bit BGR of the right size, and convert() takes that null as the
  // sign to skip scaling.
  if (!c->bgrx_ || !same_size) {
    c->scale_ = sws_getContext(src_width, src_height, c->bgrx_ ? AV_PIX_FMT_YUV420P : src_format, out_width, out_height,
                               AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (c->scale_ == nullptr) return nullptr;
  }
  // The size must be computed with the same alignment that pooled_frame() uses to lay out the
  // planes, or they would run past the buffer.
  const int frame_bytes = av_image_get_buffer_size(AV_PIX_FMT_YUV420P, out_width, out_height, kAlign);
  if (frame_bytes <= 0) return nullptr;
  c->out_pool_ = av_buffer_pool_init(static_cast<std::size_t>(frame_bytes), nullptr);
  if (c->out_pool_ == nullptr) return nullptr;
  return c;
}

PictureConverter::~PictureConverter() {
  av_frame_free(&source_planes_);
  sws_freeContext(scale_);
  // Frames still out keep the pool's memory until they are freed.
  av_buffer_pool_uninit(&out_pool_);
}

AVFrame* PictureConverter::pooled_frame(AVBufferPool* pool, int width, int height) const {
  AVFrame* f = av_frame_alloc();
  if (f == nullptr) return nullptr;
  // The frame holds the only reference to its buffer, so freeing the frame hands the memory back
  // to the pool.
  f->buf[0] = av_buffer_pool_get(pool);
  if (f->buf[0] == nullptr) {
    av_frame_free(&f);
    return nullptr;
  }
  f->format = AV_PIX_FMT_YUV420P;
  f->width = width;
  f->height = height;
  av_image_fill_arrays(f->data, f->linesize, f->buf[0]->data, AV_PIX_FMT_YUV420P, width, height, kAlign);
  return f;
}

// The caller owns the returned frame and frees it; null means a short picture or no memory.
AVFrame* PictureConverter::convert(const std::uint8_t* data, std::size_t size) {
  // Source rows are taken as packed without padding: 1280x720 at 4 bytes a pixel needs 3686400
  // bytes. Less than that is refused, since the loops would read past its end.
  const int need = av_image_get_buffer_size(src_format_, src_width_, src_height_, 1);
  if (need <= 0 || size < static_cast<std::size_t>(need)) return nullptr;
  AVFrame* out = pooled_frame(out_pool_, out_width_, out_height_);
  if (out == nullptr) return nullptr;
  if (bgrx_) {
    AVFrame* planes = scale_ != nullptr ? source_planes_ : out;
    bgrx_to_yuv420p(data, 4 * src_width_, src_width_, src_height_, planes->data, planes->linesize);
    if (scale_ != nullptr) {
      sws_scale(scale_, source_planes_->data, source_planes_->linesize, 0, src_height_, out->data, out->linesize);
    }
    return out;
  }
  std::uint8_t* src[4] = {};
  int src_stride[4] = {};
  av_image_fill_arrays(src, src_stride, data, src_format_, src_width_, src_height_, 1);
  sws_scale(scale_, src, src_stride, 0, src_height_, out->data, out->linesize);
  return out;
}

}  // namespace parlevo::helpers::screen_recorder
