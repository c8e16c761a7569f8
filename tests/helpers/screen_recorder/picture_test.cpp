// Captured pictures into the encoder's yuv420p frames: the colours, the chroma
// blocks, odd sizes and the paths through libswscale.
#include "screen_recorder/picture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace parlevo::helpers::screen_recorder {
namespace {

// Builds small pictures of known colours in memory, converts them to yuv420p and compares the
// resulting samples with BT.601 values. The first two tests call bgrx_to_yuv420p directly:
// bgrx_picture makes the source, and Planes owns the destination and reads single samples back.
// The last test goes through PictureConverter, which returns AVFrames that the caller has to free,
// and samples the middle of each frame. A Colour serves as both input and expectation: r, g and b
// fill the picture, and y, u and v are what must come out.
struct Colour {
  const char* name;
  std::uint8_t r, g, b;
  int y, u, v;  // BT.601, limited range
};

// Solid colours and their values in the standard, to within one step of rounding.
constexpr Colour kRed{"red", 255, 0, 0, 81, 90, 240};
constexpr Colour kGreen{"green", 0, 255, 0, 145, 54, 34};
constexpr Colour kBlue{"blue", 0, 0, 255, 41, 240, 110};
constexpr Colour kWhite{"white", 255, 255, 255, 235, 128, 128};
constexpr Colour kBlack{"black", 0, 0, 0, 16, 128, 128};
constexpr Colour kGrey{"grey", 128, 128, 128, 126, 128, 128};

// A picture in memory order blue, green, red, unused; every pixel from `at`.
template <typename At>
std::vector<std::uint8_t> bgrx_picture(int width, int height, At at) {
  // Four bytes a pixel and no padding between rows, which is why Planes::convert passes width * 4
  // as the source stride.
  std::vector<std::uint8_t> p(static_cast<std::size_t>(width * height * 4));
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const Colour& c = at(x, y);
      std::uint8_t* px = &p[static_cast<std::size_t>((y * width + x) * 4)];
      px[0] = c.b;
      px[1] = c.g;
      px[2] = c.r;
      px[3] = 0x5A;  // the unused byte is not read as colour
    }
  }
  return p;
}

// Planes of exactly the picture's size, followed by guard bytes that must stay.
struct Planes {
  static constexpr std::uint8_t kGuard = 0xEE;
  int width, height, chroma_width, chroma_height;
  std::vector<std::uint8_t> bytes[3];

  // Chroma sizes round up, so an odd last column or row still has a sample of its own: 3×3 gives
  // 2×2 chroma samples, and 1×1 gives one.
  Planes(int w, int h) : width(w), height(h), chroma_width((w + 1) / 2), chroma_height((h + 1) / 2) {
    bytes[0].assign(static_cast<std::size_t>(w * h + 16), kGuard);
    for (int i : {1, 2}) bytes[i].assign(static_cast<std::size_t>(chroma_width * chroma_height + 16), kGuard);
  }
  // Each destination stride is exactly its plane's width. A row written too long therefore spoils
  // the start of the next row, or the guard bytes after the last one.
  void convert(const std::vector<std::uint8_t>& picture) {
    std::uint8_t* const dst[3] = {bytes[0].data(), bytes[1].data(), bytes[2].data()};
    const int stride[3] = {width, chroma_width, chroma_width};
    bgrx_to_yuv420p(picture.data(), width * 4, width, height, dst, stride);
  }
  int y(int x, int row) const { return bytes[0][static_cast<std::size_t>(row * width + x)]; }
  int u(int x, int row) const { return bytes[1][static_cast<std::size_t>(row * chroma_width + x)]; }
  int v(int x, int row) const { return bytes[2][static_cast<std::size_t>(row * chroma_width + x)]; }
  // Looks from the end of each plane's samples to the end of its buffer. For a 3×3 picture that is
  // luma bytes 9 to 24 and chroma bytes 4 to 19.
  bool guards_intact() const {
    const std::size_t sizes[3] = {static_cast<std::size_t>(width * height),
                                  static_cast<std::size_t>(chroma_width * chroma_height),
                                  static_cast<std::size_t>(chroma_width * chroma_height)};
    for (int i = 0; i < 3; ++i) {
      for (std::size_t k = sizes[i]; k < bytes[i].size(); ++k) {
        if (bytes[i][k] != kGuard) return false;
      }
    }
    return true;
  }
};

// One step either way is allowed because the constants are themselves rounded.
void expect_near(int got, int want, const char* what) { EXPECT_LE(std::abs(got - want), 1) << what << " " << got; }

TEST(Picture, SolidColoursHaveTheirStandardValues) {
  for (const Colour& c : {kRed, kGreen, kBlue, kWhite, kBlack, kGrey}) {
    SCOPED_TRACE(c.name);
    Planes planes(4, 2);
    // A 4×2 picture has a single chroma row of two samples, so U and V are read at row 0, while
    // luma is read at row 1 to cover the stride as well.
    planes.convert(bgrx_picture(4, 2, [&](int, int) -> const Colour& { return c; }));
    for (int x = 0; x < 4; ++x) expect_near(planes.y(x, 1), c.y, "luma");
    for (int x = 0; x < 2; ++x) {
      expect_near(planes.u(x, 0), c.u, "U");
      expect_near(planes.v(x, 0), c.v, "V");
    }
  }
}

TEST(Picture, ChromaComesFromItsOwnBlock) {
  struct Case {
    const char* name;
    int width, height;
    // The colour of each 2×2 block (or the part of one at an odd edge), by block.
    std::vector<std::vector<Colour>> blocks;
  };
  // In the 3×3 case the blue block is only the pixels (2,0) and (2,1), and the white one only
  // (2,2). Averaging in a neighbour or a missing pixel would move their chroma away from the solid
  // colour.
  const Case cases[] = {
      {"two blocks side by side", 4, 2, {{kRed, kBlue}}},
      {"two blocks one above the other", 2, 4, {{kGreen}, {kWhite}}},
      {"odd width and height: the last column and row count alone", 3, 3, {{kRed, kBlue}, {kGreen, kWhite}}},
      {"a single pixel", 1, 1, {{kBlue}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Planes planes(c.width, c.height);
    planes.convert(
        bgrx_picture(c.width, c.height, [&](int x, int y) -> const Colour& { return c.blocks[y / 2][x / 2]; }));
    for (int by = 0; by < planes.chroma_height; ++by) {
      for (int bx = 0; bx < planes.chroma_width; ++bx) {
        const Colour& want = c.blocks[by][bx];
        SCOPED_TRACE(want.name);
        expect_near(planes.u(bx, by), want.u, "U");
        expect_near(planes.v(bx, by), want.v, "V");
      }
    }
    // Luma is kept for each pixel, so it has to change exactly at the block edges, with no
    // blending across them.
    for (int y = 0; y < c.height; ++y) {
      for (int x = 0; x < c.width; ++x) expect_near(planes.y(x, y), c.blocks[y / 2][x / 2].y, "luma");
    }
    EXPECT_TRUE(planes.guards_intact());
  }
}

// The colour at the middle of a converted frame.
Colour middle_of(const AVFrame& f) {
  // Chroma has half the resolution, so both coordinates are halved again: in a 64×48 frame luma is
  // read at (32, 24) and chroma at (16, 12). Rows are found through linesize, since a frame's rows
  // may be longer than its width.
  const int x = f.width / 2, y = f.height / 2;
  return {"converted",
          0,
          0,
          0,
          f.data[0][y * f.linesize[0] + x],
          f.data[1][y / 2 * f.linesize[1] + x / 2],
          f.data[2][y / 2 * f.linesize[2] + x / 2]};
}

TEST(Picture, ConverterGivesFramesOfTheRecordingSize) {
  struct Case {
    const char* name;
    int src_width, src_height;
    AVPixelFormat format;
    int out_width, out_height;
    int tolerance;
  };
  const Case cases[] = {
      {"the screen's format at its size", 64, 48, AV_PIX_FMT_BGR0, 64, 48, 1},
      {"the screen's format, made smaller", 64, 48, AV_PIX_FMT_BGRA, 32, 24, 1},
      {"an odd window made even", 65, 47, AV_PIX_FMT_BGR0, 64, 46, 1},
      {"another format through libswscale", 64, 48, AV_PIX_FMT_RGB24, 64, 48, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto converter = PictureConverter::create(c.src_width, c.src_height, c.format, c.out_width, c.out_height);
    ASSERT_TRUE(converter);
    const auto picture = [&](const Colour& colour) {
      std::vector<std::uint8_t> p;
      for (int i = 0; i < c.src_width * c.src_height; ++i) {
        if (c.format == AV_PIX_FMT_RGB24) {
          p.insert(p.end(), {colour.r, colour.g, colour.b});
        } else {
          // The fourth byte is 0, which in the BGRA case is a zero alpha; the colour expected is
          // still the full one.
          p.insert(p.end(), {colour.b, colour.g, colour.r, 0});
        }
      }
      return p;
    };
    const auto red = picture(kRed);
    // One byte less than the rows need, 12287 instead of 12288 for 64×48 at four bytes a pixel,
    // must give no frame.
    EXPECT_EQ(converter->convert(red.data(), red.size() - 1), nullptr) << "a short picture";
    // Two frames held at once keep their own pictures.
    AVFrame* first = converter->convert(red.data(), red.size());
    const auto blue = picture(kBlue);
    AVFrame* second = converter->convert(blue.data(), blue.size());
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    // The first frame is examined only after the second conversion, so a converter that reused one
    // buffer would show blue here where red is wanted.
    for (auto [frame, want] : {std::pair{first, kRed}, std::pair{second, kBlue}}) {
      SCOPED_TRACE(want.name);
      EXPECT_EQ(frame->format, AV_PIX_FMT_YUV420P);
      EXPECT_EQ(frame->width, c.out_width);
      EXPECT_EQ(frame->height, c.out_height);
      const Colour got = middle_of(*frame);
      EXPECT_LE(std::abs(got.y - want.y), c.tolerance) << "luma " << got.y;
      EXPECT_LE(std::abs(got.u - want.u), c.tolerance) << "U " << got.u;
      EXPECT_LE(std::abs(got.v - want.v), c.tolerance) << "V " << got.v;
    }
    // The frames belong to the caller, and are released while the converter still exists.
    av_frame_free(&first);
    av_frame_free(&second);
  }
}

}  // namespace
}  // namespace parlevo::helpers::screen_recorder
