#ifndef CAPTURE_CAPTURETYPES_H
#define CAPTURE_CAPTURETYPES_H

#include <cstdint>
#include <string>

namespace capture
{
  //! Result of a capture operation. The values keep the 32-bit form of
  //! Windows HRESULTs, which the capture component was first written
  //! against: negative means failure.
  using HRESULT = std::int32_t;

  constexpr HRESULT S_OK = 0;
  constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
  constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
  //! The device has no media type at the asked index.
  constexpr HRESULT E_NO_MORE_TYPES = static_cast<HRESULT>(0xC00D36B9u);

  //! A failed system call as a result: 0x8007 followed by the errno value,
  //! the way Windows wraps its own error numbers.
  constexpr HRESULT resultFromErrno(int error)
  {
    return static_cast<HRESULT>(0x80070000u | (static_cast<std::uint32_t>(error) & 0xFFFFu));
  }

  constexpr bool failed(HRESULT result)
  {
    return result < 0;
  }

  constexpr std::uint32_t fourcc(char a, char b, char c, char d)
  {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(a)) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(b)) << 8) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(c)) << 16) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(d)) << 24);
  }

  //! Layout of the samples a device delivers, as the four-character codes
  //! of the kernel's video interface.
  enum class PixelFormat : std::uint32_t
  {
    Unknown = 0,
    //! Packed 4:2:2: each four bytes Y0 U Y1 V cover two pixels.
    Yuy2 = fourcc('Y', 'U', 'Y', 'V'),
    //! Three bytes per pixel, blue first (what Windows calls RGB24).
    Bgr24 = fourcc('B', 'G', 'R', '3'),
    //! Three bytes per pixel, red first.
    Rgb24 = fourcc('R', 'G', 'B', '3'),
  };

  //! "YUY2", "BGR24", "RGB24" or "unknown".
  const char* pixelFormatName(PixelFormat format);
  //! Bytes per pixel of a sample row (2 or 3), 0 for an unknown format.
  unsigned bytesPerPixel(PixelFormat format);

  //! The colour matrix of YUY2 samples. Unknown selects the integer
  //! conversion for studio-range BT.601, which is what cameras send when
  //! they say nothing.
  enum YuvMatrix : std::uint32_t
  {
    YuvMatrixUnknown = 0,
    YuvMatrixBt709 = 1,
    YuvMatrixBt601 = 2,
    YuvMatrixSmpte240M = 3,
  };

  //! One media type of a device: a pixel layout, a frame size and a rate.
  struct CaptureFormat
  {
    PixelFormat pixelFormat = PixelFormat::Unknown;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    //! Bytes from the start of one sample row to the next; at least
    //! width times the bytes per pixel, more when the device pads rows.
    std::uint32_t stride = 0;
    //! Bytes of one whole sample.
    std::uint32_t sampleSize = 0;
    std::uint32_t yuvMatrix = YuvMatrixUnknown;
    //! Frames per second as a fraction; 0 when the device does not say.
    std::uint32_t fpsNumerator = 0;
    std::uint32_t fpsDenominator = 1;

    double fps() const
    {
      return fpsDenominator == 0 ? 0.0 : static_cast<double>(fpsNumerator) / fpsDenominator;
    }
  };

  //! Byte order of the three-byte pixels of a captured image, as images
  //! name it to their receivers.
  inline constexpr char kImageFormatBgr8[] = "bgr8";
  inline constexpr char kImageFormatRgb8[] = "rgb8";

  //! Which devices a capture object sees.
  struct CaptureSettings
  {
    enum class Source
    {
      //! The kernel's video capture devices (video0, video1, ... in
      //! deviceDir).
      V4l2,
      //! One test-pattern device that needs no hardware.
      Synthetic,
    };
    Source source = Source::V4l2;
    std::string deviceDir = "/dev";
    //! Frame rate of the test-pattern device, frames per second.
    double fps = 30.0;
  };
}

#endif
