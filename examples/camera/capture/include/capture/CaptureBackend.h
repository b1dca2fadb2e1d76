#ifndef CAPTURE_CAPTUREBACKEND_H
#define CAPTURE_CAPTUREBACKEND_H

#include <capture/CaptureTypes.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace capture
{
  //! One sample that a source hands out, valid until its releaseSample.
  struct Sample
  {
    const std::uint8_t* data = nullptr;
    //! Bytes that hold picture data, starting at data.
    std::size_t length = 0;
  };

  /*!
   * One opened device: it lists its media types, takes one and streams
   * samples in it. One thread uses a source at a time.
   */
  class VideoSource
  {
  public:
    virtual ~VideoSource() = default;
    //! Appends the device's media types in its own order. Negative when
    //! the device lists none; a list cut short by a failure keeps what it
    //! has.
    virtual HRESULT listFormats(std::vector<CaptureFormat>& formats) = 0;
    //! Makes the media type current (stopping a running stream first). On
    //! success actual holds what the device really set: size, stride,
    //! sample size, colour matrix and rate.
    virtual HRESULT setFormat(const CaptureFormat& format, CaptureFormat& actual) = 0;
    //! Starts delivering samples in the current media type.
    virtual HRESULT startStreaming() = 0;
    //! Waits for the next sample, for a bounded time. Negative when none
    //! came or the device flagged it as broken; then sample is untouched.
    virtual HRESULT readSample(Sample& sample) = 0;
    //! Gives the memory of the last sample back to the device.
    virtual void releaseSample() = 0;
  };

  //! The devices of one kind on this machine.
  class CaptureBackend
  {
  public:
    virtual ~CaptureBackend() = default;
    virtual std::uint32_t deviceCount() const = 0;
    //! Opens device number index (below deviceCount()).
    virtual HRESULT activate(std::uint32_t index, std::unique_ptr<VideoSource>& source) = 0;
  };

  //! The backend the settings select, with its devices enumerated.
  std::unique_ptr<CaptureBackend> makeBackend(const CaptureSettings& settings);
}

#endif
