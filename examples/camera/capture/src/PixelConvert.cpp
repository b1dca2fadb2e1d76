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
      return static_cast<std::uint8_t>(v);  // truncates toward zero
    }

    std::uint8_t clampInt(int v)
    {
      return static_cast<std::uint8_t>(std::clamp(v, 0, 255));
    }

    // One pixel of the floating-point paths.
    inline void pixelDouble(std::uint8_t* out, int y, int u, int v, const Coefficients& k)
    {
      out[0] = clampDouble(y + k.ub * u);
      out[1] = clampDouble(y - k.ug * u - k.vg * v);
      out[2] = clampDouble(y + k.vr * v);
    }

    // One pixel of the integer path (studio-range BT.601, 8 fraction bits).
    inline void pixelInt(std::uint8_t* out, int y, int u, int v)
    {
      const int c = 298 * (y - 16) + 128;
      out[0] = clampInt((c + 516 * u) >> 8);
      out[1] = clampInt((c - 100 * u - 208 * v) >> 8);
      out[2] = clampInt((c + 409 * v) >> 8);
    }
  }

  std::size_t convertYuy2(const std::uint8_t* src, std::size_t srcStride,
                          std::uint8_t* dst, std::size_t dstStride,
                          unsigned width, unsigned height,
                          std::size_t budget, std::uint32_t matrix)
  {
    const Coefficients* k = coefficientsFor(matrix);
    const unsigned groups = width / 2;
    std::size_t written = 0;
    for (unsigned row = 0; row < height; ++row)
      {
        const std::size_t rowStart = row * srcStride;
        if (rowStart >= budget)
          {
            break;
          }
        // Whole groups of this row that lie within the budget.
        const std::size_t available = (budget - rowStart) / 4;
        const unsigned count = static_cast<unsigned>(std::min<std::size_t>(groups, available));
        const std::uint8_t* in = src + rowStart;
        std::uint8_t* out = dst + row * dstStride;
        for (unsigned g = 0; g < count; ++g, in += 4, out += 6)
          {
            const int u = in[1] - 128;
            const int v = in[3] - 128;
            if (k != nullptr)
              {
                pixelDouble(out, in[0], u, v, *k);
                pixelDouble(out + 3, in[2], u, v, *k);
              }
            else
              {
                pixelInt(out, in[0], u, v);
                pixelInt(out + 3, in[2], u, v);
              }
          }
        written += 6u * count;
        if (count < groups)
          {
            break;
          }
      }
    return written;
  }

  std::size_t copyRows(const std::uint8_t* src, std::size_t srcStride,
                       std::uint8_t* dst, std::size_t dstStride,
                       std::size_t rowBytes, unsigned height, std::size_t budget)
  {
    std::size_t written = 0;
    for (unsigned row = 0; row < height; ++row)
      {
        const std::size_t rowStart = row * srcStride;
        if (rowStart >= budget)
          {
            break;
          }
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
