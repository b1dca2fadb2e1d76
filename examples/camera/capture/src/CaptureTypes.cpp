/*
 * Looks up the printable name and the bytes per pixel of a layout; unknown values get "unknown"
 * and 0.
 */
#include <capture/CaptureTypes.h>

namespace capture
{
  const char* pixelFormatName(PixelFormat format)
  {
    switch (format)
      {
      case PixelFormat::Yuy2:
        return "YUY2";
      case PixelFormat::Bgr24:
        return "BGR24";
      case PixelFormat::Rgb24:
        return "RGB24";
      default:
        return "unknown";
      }
  }

  unsigned bytesPerPixel(PixelFormat format)
  {
    switch (format)
      {
      case PixelFormat::Yuy2:
        // Four bytes cover two pixels, so each pixel takes two on average.
        return 2;
      case PixelFormat::Bgr24:
      case PixelFormat::Rgb24:
        return 3;
      default:
        return 0;
      }
  }
}
