#ifndef CAPTURE_CAPTUREDEVICE_H
#define CAPTURE_CAPTUREDEVICE_H

#include <capture/CaptureBackend.h>
#include <capture/CaptureTypes.h>

#include <cstdint>
#include <memory>
#include <vector>

#include <opencv2/core/mat.hpp>

namespace capture
{
  //! Process start-up of the capture system for the component. The
  //! kernel's video interface needs none, so this only answers S_OK; the
  //! component keeps calling it so that a platform that does need one has
  //! its place.
  HRESULT startMediaFoundation();
  //! Process shut-down counterpart of startMediaFoundation; nothing to do.
  void stopMediaFoundation();

  /*!
   * The capture object of the camera component: one video capture device,
   * read one frame at a time into an 8-bit, three-channel OpenCV image.
   *
   * Construction lists the devices; selectDevice opens one and lists its
   * media types; selectFormat makes one of them current and starts the
   * stream; allocateImage makes the image at the current frame size;
   * readFrame waits for the next sample and converts (YUY2) or copies it
   * into the image, honouring the sample's and the image's row strides.
   *
   * Every operation keeps the result of its last device call in
   * lastResult(). Progress and errors are written as lines on standard
   * output and standard error, with the texts the component's users know.
   *
   * The object has no lock: one thread uses it at a time.
   */
  class CaptureDevice
  {
  public:
    //! Lists the devices of the source the settings select.
    explicit CaptureDevice(const CaptureSettings& settings = CaptureSettings());
    //! Uses the devices of the given backend.
    explicit CaptureDevice(std::unique_ptr<CaptureBackend> backend);
    ~CaptureDevice();
    CaptureDevice(const CaptureDevice&) = delete;
    CaptureDevice& operator=(const CaptureDevice&) = delete;

    //! Opens device number index and lists its media types. E_INVALIDARG,
    //! touching nothing, when index is negative or not below deviceCount().
    HRESULT selectDevice(int index);
    //! Makes media type number index of the opened device current and
    //! starts its stream.
    HRESULT selectFormat(unsigned index);
    //! (Re)creates the image at the current frame size with depth bits per
    //! channel (8) and the given channel count; imageSize() becomes its
    //! byte count. Without a current media type the image is 0 by 0: it
    //! exists, and no frame ever comes into it.
    void allocateImage(int depth, int channels);
    //! Waits for the next sample and puts it into the image. The image,
    //! or null when no new frame came (no stream, no image, a failed or
    //! empty read): a failed read never hands out the previous frame again.
    const cv::Mat* readFrame();

    std::uint32_t deviceCount() const { return m_deviceCount; }
    //! The image frames are read into; null until allocateImage made one.
    //! Its rows follow each other directly, three bytes per pixel.
    const cv::Mat* image() const { return m_imageMade ? &m_image : nullptr; }
    //! The sample size of the current media type; after allocateImage the
    //! image's byte count.
    std::uint32_t imageSize() const { return m_imageSize; }
    //! Byte order of the image's pixels: kImageFormatBgr8, or
    //! kImageFormatRgb8 for devices that send red first.
    const char* imageFormat() const;
    //! The media types of the opened device, in the device's order.
    const std::vector<CaptureFormat>& formats() const { return m_mediaTypes; }
    //! The current media type as the device set it.
    const CaptureFormat& currentFormat() const { return m_current; }
    HRESULT lastResult() const { return m_lastResult; }

  private:
    HRESULT enumerateCaptureFormats();
    void readFormatAttributes(const CaptureFormat& format);
    HRESULT createSourceReader();
    void releaseMediaTypes();
    // Puts one sample into the image; false when nothing could be.
    bool deliver(const Sample& sample);

    HRESULT m_lastResult = S_OK;
    std::unique_ptr<CaptureBackend> m_backend;
    std::uint32_t m_deviceCount = 0;
    std::unique_ptr<VideoSource> m_source;
    std::vector<CaptureFormat> m_mediaTypes;
    bool m_streaming = false;
    CaptureFormat m_current;
    std::uint32_t m_imageSize = 0;
    bool m_imageMade = false;
    cv::Mat m_image;
  };
}

#endif
