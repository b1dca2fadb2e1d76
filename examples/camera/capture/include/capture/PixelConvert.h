#ifndef CAPTURE_PIXELCONVERT_H
#define CAPTURE_PIXELCONVERT_H

#include <cstddef>
#include <cstdint>

namespace capture
{
  /*!
   * Converts packed YUY2 rows into rows of three-byte pixels, blue, green,
   * red, the order OpenCV shows.
   *
   * Each four source bytes (Y0, U, Y1, V) give two pixels; U drives blue
   * and V drives red. The matrix (YuvMatrix) picks the coefficients: BT.709,
   * BT.601 and SMPTE 240M take Y as it is, in double precision, with results
   * truncated and clamped to 0..255; any other value takes the integer
   * conversion for studio-range BT.601 (Y from 16, chroma around 128).
   *
   * Source row r starts at src + r * srcStride, destination row r at
   * dst + r * dstStride. width / 2 groups are converted per row (YUY2 rows
   * hold whole pairs). Only the first budget source bytes are read: the
   * conversion stops before the first group that does not lie within them.
   * Returns the number of bytes written.
   */
  std::size_t convertYuy2(const std::uint8_t* src, std::size_t srcStride, std::uint8_t* dst,
                          std::size_t dstStride, unsigned width, unsigned height,
                          std::size_t budget, std::uint32_t matrix);

  /*!
   * Copies rowBytes from each of height source rows to the destination
   * rows, reading only the first budget source bytes (a row cut by the
   * budget is copied as far as it goes). Returns the number of bytes
   * written.
   */
  std::size_t copyRows(const std::uint8_t* src, std::size_t srcStride, std::uint8_t* dst,
                       std::size_t dstStride, std::size_t rowBytes, unsigned height,
                       std::size_t budget);
}

#endif
