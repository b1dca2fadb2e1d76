/*
 * Turns camera samples into rows of three-byte pixels, by converting YUY2 or by plain copying.
 * convertYuy2 picks the arithmetic from the matrix and convertRows runs it over the rows; copyRows
 * follows the same row and budget scheme with memcpy. Nothing is kept between calls. Only reads
 * are bounded by the budget, so the caller must provide a destination with room for the rows asked
 * for.
 */
#include <capture/PixelConvert.h>

#include <capture/CaptureTypes.h>

#include <algorithm>
#include <cstring>

namespace capture
{
  namespace
  {
    // Coefficients of the floating-point conversions:
    // red = Y + vr*V, green = Y - ug*U - vg*V, blue = Y + ub*U.
    struct Coefficients
    {
      double vr;
      double ug;
      double vg;
      double ub;
    };

    // Null stands for each value without floating-point coefficients, YuvMatrixUnknown included,
    // and sends convertYuy2 to the integer path. The sets are static, so the pointer stays valid
    // after the return.
    const Coefficients* coefficientsFor(std::uint32_t matrix)
    {
      static const Coefficients bt709{1.5748, 0.187324, 0.468124, 1.8556};
      static const Coefficients bt601{1.402, 0.344136, 0.714136, 1.772};
      static const Coefficients smpte240m{1.576, 0.227, 0.477, 1.826};
      switch (matrix)
        {
        case YuvMatrixBt709:
          return &bt709;
        case YuvMatrixBt601:
          return &bt601;
        case YuvMatrixSmpte240M:
          return &smpte240m;
        default:
          return nullptr;
        }
    }

    // The limits are tested before the cast because converting a double outside the target's range
    // is undefined. 254.9 becomes 254.
    std::uint8_t clampDouble(double v)
    {
      if (v > 255.0)
        {
          return 255;
        }
      if (v < 0.0)
        {
          return 0;
        }
      return static_cast<std::uint8_t>(v); // truncates toward zero
    }

    std::uint8_t clampInt(int v)
    {
      return static_cast<std::uint8_t>(std::clamp(v, 0, 255));
    }

    // The two pixels of one group share their chroma, so its terms are
    // worked out once per group.

    // The floating-point paths: full range, Y taken as it is.
    struct DoubleGroup
    {
      Coefficients k;
      void operator()(std::uint8_t* out, int y0, int y1, int u, int v) const
      {
        // u and v arrive already centred, from -128 to 127. With BT.601, y0 = 100 and u = 50, blue
        // is 100 + 1.772 * 50 = 188.6, stored as 188.
        const double b = k.ub * u;
        const double g = k.ug * u + k.vg * v;
        const double r = k.vr * v;
        out[0] = clampDouble(y0 + b);
        out[1] = clampDouble(y0 - g);
        out[2] = clampDouble(y0 + r);
        out[3] = clampDouble(y1 + b);
        out[4] = clampDouble(y1 - g);
        out[5] = clampDouble(y1 + r);
      }
    };

    // The integer path: studio-range BT.601 with 8 fraction bits.
    struct IntGroup
    {
      void operator()(std::uint8_t* out, int y0, int y1, int u, int v) const
      {
        // The 128 is half of 256, so the shift by 8 below rounds to the nearest value.
        const int b = 516 * u + 128;
        const int g = -100 * u - 208 * v + 128;
        const int r = 409 * v + 128;
        // With neutral chroma, Y = 16 gives 0 and Y = 235 gives (298 * 219 + 128) >> 8 = 255.
        // Results beyond these ends are left to clampInt.
        const int c0 = 298 * (y0 - 16);
        const int c1 = 298 * (y1 - 16);
        out[0] = clampInt((c0 + b) >> 8);
        out[1] = clampInt((c0 + g) >> 8);
        out[2] = clampInt((c0 + r) >> 8);
        out[3] = clampInt((c1 + b) >> 8);
        out[4] = clampInt((c1 + g) >> 8);
        out[5] = clampInt((c1 + r) >> 8);
      }
    };

    // The row loop, once per kind of group so that the per-pixel work has
    // no branch on the matrix.
    template <class Group>
    std::size_t convertRows(const std::uint8_t* src, std::size_t srcStride, std::uint8_t* dst,
                            std::size_t dstStride, unsigned width, unsigned height,
                            std::size_t budget, const Group& group)
    {
      // An odd width loses its last pixel: 5 gives two groups, and the fifth pixel is not written.
      const unsigned groups = width / 2;
      std::size_t written = 0;
      for (unsigned row = 0; row < height; ++row)
        {
          const std::size_t rowStart = row * srcStride;
          // Both values are unsigned, so this test also keeps the subtraction below from wrapping.
          if (rowStart >= budget)
            {
              break;
            }
          // Whole groups of this row that lie within the budget.
          const std::size_t available = (budget - rowStart) / 4;
          // With 10 bytes left, 10 / 4 allows 2 groups; the remaining 2 bytes are not read.
          const unsigned count = static_cast<unsigned>(std::min<std::size_t>(groups, available));
          const std::uint8_t* in = src + rowStart;
          std::uint8_t* out = dst + row * dstStride;
          for (unsigned i = 0; i < count; ++i, in += 4, out += 6)
            {
              // The bytes lie as Y0 U Y1 V; taking 128 from the chroma makes grey zero.
              group(out, in[0], in[2], in[1] - 128, in[3] - 128);
            }
          written += 6u * count;
          // The budget ended within this row; with a stride of at least a full row, later rows lie
          // past it.
          if (count < groups)
            {
              break;
            }
        }
      return written;
    }
  }

  std::size_t convertYuy2(const std::uint8_t* src, std::size_t srcStride, std::uint8_t* dst,
                          std::size_t dstStride, unsigned width, unsigned height,
                          std::size_t budget, std::uint32_t matrix)
  {
    if (const Coefficients* k = coefficientsFor(matrix))
      {
        return convertRows(src, srcStride, dst, dstStride, width, height, budget, DoubleGroup{*k});
      }
    return convertRows(src, srcStride, dst, dstStride, width, height, budget, IntGroup{});
  }

  std::size_t copyRows(const std::uint8_t* src, std::size_t srcStride, std::uint8_t* dst,
                       std::size_t dstStride, std::size_t rowBytes, unsigned height,
                       std::size_t budget)
  {
    std::size_t written = 0;
    for (unsigned row = 0; row < height; ++row)
      {
        const std::size_t rowStart = row * srcStride;
        if (rowStart >= budget)
          {
            break;
          }
        // With 1920 bytes per row and 500 left in the budget, 500 are copied and the loop ends.
        const std::size_t n = std::min(rowBytes, budget - rowStart);
        std::memcpy(dst + row * dstStride, src + rowStart, n);
        written += n;
        if (n < rowBytes)
          {
            break;
          }
      }
    return written;
  }
}
