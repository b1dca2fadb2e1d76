#include <capture/CaptureTypes.h>
#include <capture/PixelConvert.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

using capture::convertYuy2;
using capture::copyRows;

namespace
{
  using Group = std::array<std::uint8_t, 4>; // Y0 U Y1 V
  using Bgr = std::array<int, 3>;

  Bgr pixelAt(const std::vector<std::uint8_t>& buf, std::size_t offset)
  {
    return {buf[offset], buf[offset + 1], buf[offset + 2]};
  }

  constexpr std::uint8_t kGuard = 0xAB;
}

// Known colours through one group (two pixels) each: the output is blue,
// green, red; U moves blue and V moves red.
TEST(ConvertYuy2, KnownColoursGiveTheirBgrValues)
{
  struct Case
  {
    const char* name;
    Group group;
    std::uint32_t matrix;
    Bgr first;
    Bgr second;
  };
  const Case cases[] = {
    // Studio-range BT.601, the integer path (no matrix, or one it does not know).
    {"black", {16, 128, 16, 128}, 0, {0, 0, 0}, {0, 0, 0}},
    {"white", {235, 128, 235, 128}, 0, {255, 255, 255}, {255, 255, 255}},
    {"red", {81, 90, 81, 240}, 0, {0, 0, 255}, {0, 0, 255}},
    {"green", {145, 54, 145, 34}, 0, {1, 255, 0}, {1, 255, 0}},
    {"blue", {41, 240, 41, 110}, 0, {255, 0, 0}, {255, 0, 0}},
    {"black then white", {16, 128, 235, 128}, 0, {0, 0, 0}, {255, 255, 255}},
    {"unknown matrix", {81, 90, 81, 240}, 7, {0, 0, 255}, {0, 0, 255}},
    // Full range, Y taken as it is.
    {"601 red", {76, 85, 76, 255}, capture::YuvMatrixBt601, {0, 0, 254}, {0, 0, 254}},
    {"601 blue", {29, 255, 29, 107}, capture::YuvMatrixBt601, {254, 0, 0}, {254, 0, 0}},
    {"709 U only", {100, 228, 100, 128}, capture::YuvMatrixBt709, {255, 81, 100}, {255, 81, 100}},
    {"709 V only", {100, 128, 100, 228}, capture::YuvMatrixBt709, {100, 53, 255}, {100, 53, 255}},
    {"709 grey", {77, 128, 200, 128}, capture::YuvMatrixBt709, {77, 77, 77}, {200, 200, 200}},
    {"601 grey", {0, 128, 255, 128}, capture::YuvMatrixBt601, {0, 0, 0}, {255, 255, 255}},
    {"240M grey", {77, 128, 77, 128}, capture::YuvMatrixSmpte240M, {77, 77, 77}, {77, 77, 77}},
  };
  for (const Case& c : cases)
    {
      std::vector<std::uint8_t> out(6, kGuard);
      EXPECT_EQ(convertYuy2(c.group.data(), 4, out.data(), 6, 2, 1, 4, c.matrix), 6u) << c.name;
      EXPECT_EQ(pixelAt(out, 0), c.first) << c.name;
      EXPECT_EQ(pixelAt(out, 3), c.second) << c.name;
    }
}

// Rows are read and written at their strides: padding on either side is
// neither read as a pixel nor overwritten, and every row (an odd last one
// too) is converted.
TEST(ConvertYuy2, HonoursSourceAndImageStrides)
{
  const unsigned width = 4; // two groups per row
  const unsigned height = 3;
  const std::size_t srcStride = 2 * width + 4;
  const std::size_t dstStride = 3 * width + 5;
  const Group rowColour[height] = {{16, 128, 16, 128}, {235, 128, 235, 128}, {81, 90, 81, 240}};
  const Bgr expected[height] = {{0, 0, 0}, {255, 255, 255}, {0, 0, 255}};

  // Padding bytes (zeros) that would read as a green pixel.
  std::vector<std::uint8_t> src(srcStride * height, 0);
  for (unsigned r = 0; r < height; ++r)
    {
      for (unsigned g = 0; g < width / 2; ++g)
        {
          std::copy(rowColour[r].begin(), rowColour[r].end(), src.begin() + r * srcStride + 4 * g);
        }
    }
  std::vector<std::uint8_t> dst(dstStride * height, kGuard);

  EXPECT_EQ(convertYuy2(src.data(), srcStride, dst.data(), dstStride, width, height, src.size(), 0),
            3u * width * height);
  for (unsigned r = 0; r < height; ++r)
    {
      for (unsigned x = 0; x < width; ++x)
        {
          EXPECT_EQ(pixelAt(dst, r * dstStride + 3 * x), expected[r]) << "row " << r << " x " << x;
        }
      for (std::size_t i = 3 * width; i < dstStride; ++i)
        {
          EXPECT_EQ(dst[r * dstStride + i], kGuard) << "padding of row " << r;
        }
    }
}

TEST(CopyRows, HonoursSourceAndImageStrides)
{
  const std::size_t rowBytes = 6;
  const unsigned height = 2;
  const std::size_t srcStride = 8;
  const std::size_t dstStride = 9;
  const std::vector<std::uint8_t> src = {1, 2, 3, 4,  5,  6,  0xEE, 0xEE,
                                         7, 8, 9, 10, 11, 12, 0xEE, 0xEE};
  std::vector<std::uint8_t> dst(dstStride * height, kGuard);
  EXPECT_EQ(copyRows(src.data(), srcStride, dst.data(), dstStride, rowBytes, height, src.size()),
            12u);
  const std::vector<std::uint8_t> expected = {1, 2, 3, 4,  5,  6,  kGuard, kGuard, kGuard,
                                              7, 8, 9, 10, 11, 12, kGuard, kGuard, kGuard};
  EXPECT_EQ(dst, expected);
}

// The budget (the sample's length) bounds what is read: only whole groups
// that lie within it are converted, and nothing past it is touched.
TEST(ConvertYuy2, ReadsNoFurtherThanTheBudget)
{
  const unsigned width = 4;
  const unsigned height = 2;
  const std::size_t srcStride = 12; // 8 bytes of pixels, 4 of padding
  const std::vector<std::uint8_t> src(srcStride * height, 128);
  struct Case
  {
    std::size_t budget;
    std::size_t written;
  };
  const Case cases[] = {
    {0, 0}, {3, 0}, {4, 6}, {7, 6}, {8, 12}, {12, 12}, {15, 12}, {16, 18}, {20, 24}, {24, 24},
  };
  for (const Case& c : cases)
    {
      std::vector<std::uint8_t> dst(3 * width * height, kGuard);
      EXPECT_EQ(convertYuy2(src.data(), srcStride, dst.data(), 3 * width, width, height, c.budget,
                            0),
                c.written)
        << "budget " << c.budget;
      // The image rows are packed, so the converted bytes come first and
      // everything after them keeps its content.
      for (std::size_t i = c.written; i < dst.size(); ++i)
        {
          ASSERT_EQ(dst[i], kGuard) << "budget " << c.budget << " byte " << i;
        }
    }
}

TEST(CopyRows, ReadsNoFurtherThanTheBudget)
{
  const std::vector<std::uint8_t> src = {1, 2, 3, 4, 0xEE, 5, 6, 7, 8, 0xEE};
  struct Case
  {
    std::size_t budget;
    std::vector<std::uint8_t> dst;
  };
  const Case cases[] = {
    {0, {kGuard, kGuard, kGuard, kGuard, kGuard, kGuard, kGuard, kGuard}},
    {3, {1, 2, 3, kGuard, kGuard, kGuard, kGuard, kGuard}},
    {5, {1, 2, 3, 4, kGuard, kGuard, kGuard, kGuard}},
    {7, {1, 2, 3, 4, 5, 6, kGuard, kGuard}},
    {10, {1, 2, 3, 4, 5, 6, 7, 8}},
  };
  for (const Case& c : cases)
    {
      std::vector<std::uint8_t> dst(8, kGuard);
      copyRows(src.data(), 5, dst.data(), 4, 4, 2, c.budget);
      EXPECT_EQ(dst, c.dst) << "budget " << c.budget;
    }
}
