#ifndef CAMERA_IMAGESIZE_H
#define CAMERA_IMAGESIZE_H

#include <cstddef>

namespace camera
{
  //! The largest width or height of a received image that is shown.
  constexpr unsigned kMaxImageSide = 8192;

  /*!
   * Whether a received three-byte-per-pixel image can be shown: its size
   * is within kMaxImageSide both ways and its pixel bytes are exactly
   * width x height x 3. The size comes from the sender, so nothing may be
   * allocated from it before this holds.
   */
  inline bool usableImage(unsigned width, unsigned height, std::size_t pixelBytes)
  {
    return width <= kMaxImageSide && height <= kMaxImageSide &&
           static_cast<std::size_t>(width) * height * 3 == pixelBytes;
  }
}

#endif
