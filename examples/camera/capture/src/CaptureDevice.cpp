/*
 * Drives one capture device in steps: selectDevice opens a source and lists its media types,
 * selectFormat applies one and starts the stream, allocateImage sizes the image, and readFrame
 * fills it. The format the source reported back, m_current, steers both the image size and the
 * conversion, so allocateImage belongs after selectFormat. Samples are borrowed from the source
 * only while they are converted into the one image that readers get.
 */
#include <capture/CaptureDevice.h>

#include <capture/PixelConvert.h>

#include <algorithm>
#include <iostream>

namespace capture
{
  namespace
  {
    // The capture object reports as plain lines, each flushed at once.
    void outLine(const char* text)
    {
      std::cout << text << std::endl;
    }

    void errLine(const char* text)
    {
      std::cerr << text << std::endl;
    }
  }

  HRESULT startMediaFoundation()
  {
    return S_OK;
  }

  void stopMediaFoundation()
  {
  }

  CaptureDevice::CaptureDevice(const CaptureSettings& settings)
    : CaptureDevice(makeBackend(settings))
  {
  }

  CaptureDevice::CaptureDevice(std::unique_ptr<CaptureBackend> backend)
    : m_backend(std::move(backend))
  {
    // A null backend counts as no devices, so selectDevice refuses each index before it would
    // touch the backend.
    m_deviceCount = m_backend ? m_backend->deviceCount() : 0;
  }

  CaptureDevice::~CaptureDevice()
  {
    // The source stops its stream and gives its buffers back before the
    // backend that made it goes.
    m_source.reset();
  }

  HRESULT CaptureDevice::selectDevice(int index)
  {
    // A refused index leaves the open device and its stream as they were; only m_lastResult
    // changes.
    if (index < 0 || static_cast<std::uint32_t>(index) >= m_deviceCount)
      {
        m_lastResult = E_INVALIDARG;
        return m_lastResult;
      }
    // A device opened before goes with its stream and media types.
    m_streaming = false;
    // The old source goes before the new one is opened, so selecting the same index again does not
    // compete with its own open stream. If activation then fails, no device is open.
    m_source.reset();
    releaseMediaTypes();

    std::unique_ptr<VideoSource> source;
    m_lastResult = m_backend->activate(static_cast<std::uint32_t>(index), source);
    // Success without a source is turned into a failure, so m_source is set whenever this step is
    // passed.
    if (!failed(m_lastResult) && !source)
      {
        m_lastResult = E_FAIL;
      }
    if (failed(m_lastResult))
      {
        outLine("ERROR: Fail to ActivateObject. ");
        return m_lastResult;
      }
    m_source = std::move(source);

    m_lastResult = enumerateCaptureFormats();
    if (failed(m_lastResult))
      {
        outLine("ERROR: Fail to EnumerateCaptureForamt. ");
      }
    return m_lastResult;
  }

  HRESULT CaptureDevice::enumerateCaptureFormats()
  {
    if (!m_source)
      {
        return E_FAIL;
      }
    // Both kinds of source append to the list, so without this a second call would list each type
    // twice.
    releaseMediaTypes();
    HRESULT result = m_source->listFormats(m_mediaTypes);
    if (failed(result))
      {
        errLine("Fail to GetMediaTypeCount");
      }
    return result;
  }

  HRESULT CaptureDevice::selectFormat(unsigned index)
  {
    if (!m_source)
      {
        // No device is open: there is nothing to ask, and nothing is said.
        m_lastResult = E_FAIL;
        return m_lastResult;
      }
    if (index >= m_mediaTypes.size())
      {
        m_lastResult = E_NO_MORE_TYPES;
        errLine("Fail to GetMediaTypeByIndex ");
        return m_lastResult;
      }
    // Cleared before the source is asked, because setting a format can end the running stream.
    // After a failure readFrame gives null until a later selectFormat succeeds.
    m_streaming = false;
    CaptureFormat actual;
    m_lastResult = m_source->setFormat(m_mediaTypes[index], actual);
    if (failed(m_lastResult))
      {
        errLine("Fail to SetCurrentMediaType ");
        return m_lastResult;
      }
    // The format the source settled on counts, not the listed one: a driver may change the size or
    // pad the rows.
    readFormatAttributes(actual);
    m_lastResult = createSourceReader();
    if (failed(m_lastResult))
      {
        errLine("Fail to SetDeviceFormat ");
      }
    return m_lastResult;
  }

  void CaptureDevice::readFormatAttributes(const CaptureFormat& format)
  {
    m_current = format;
    // A source that names no stride is taken to pack its rows: YUY2 at 640 pixels gives 640 * 2 =
    // 1280 bytes.
    if (m_current.stride == 0)
      {
        m_current.stride = m_current.width * bytesPerPixel(m_current.pixelFormat);
      }
    m_imageSize = m_current.sampleSize;
  }

  HRESULT CaptureDevice::createSourceReader()
  {
    HRESULT result = m_source->startStreaming();
    if (failed(result))
      {
        errLine("Fail to create IMFSourceReader object.");
        return result;
      }
    m_streaming = true;
    return result;
  }

  void CaptureDevice::releaseMediaTypes()
  {
    m_mediaTypes.clear();
  }

  // With a depth other than 8, or before a format has given a width and height, the image stays
  // empty and readFrame gives null.
  void CaptureDevice::allocateImage(int depth, int channels)
  {
    m_image.release();
    m_imageSize = 0;
    // Frames are 8 bits per channel; other depths make no image.
    m_imageMade = depth == 8 && channels >= 1 && channels <= CV_CN_MAX;
    if (!m_imageMade || m_current.width == 0 || m_current.height == 0)
      {
        return;
      }
    m_image.create(static_cast<int>(m_current.height), static_cast<int>(m_current.width),
                   CV_8UC(channels));
    // A 640x480 image with three channels takes 480 * 3 * 640 = 921600 bytes.
    m_imageSize = m_current.height * static_cast<std::uint32_t>(channels) * m_current.width;
  }

  const cv::Mat* CaptureDevice::readFrame()
  {
    // This way out leaves m_lastResult alone, so null does not imply a fresh error code.
    if (!m_streaming || m_image.empty())
      {
        return nullptr;
      }
    Sample sample;
    m_lastResult = m_source->readSample(sample);
    if (failed(m_lastResult))
      {
        return nullptr;
      }
    const bool delivered = deliver(sample);
    // The pixels have been copied by now, so the sample goes back whether or not it gave a frame.
    m_source->releaseSample();
    // Each successful read overwrites the same image; a caller that wants to keep a frame must
    // copy it.
    return delivered ? &m_image : nullptr;
  }

  bool CaptureDevice::deliver(const Sample& sample)
  {
    // An empty sample carries no frame; the image still holds the last
    // one, which must not go out as new.
    if (sample.data == nullptr || sample.length == 0)
      {
        return false;
      }
    // Both conversions write three bytes per pixel, so an image with any other layout is refused.
    if (m_image.depth() != CV_8U || m_image.channels() != 3)
      {
        return false;
      }
    // A format selected after allocateImage can differ in size from the image; the smaller of the
    // two keeps the writes inside it.
    const unsigned width = std::min(m_current.width, static_cast<std::uint32_t>(m_image.cols));
    const unsigned height = std::min(m_current.height, static_cast<std::uint32_t>(m_image.rows));
    switch (m_current.pixelFormat)
      {
      case PixelFormat::Yuy2:
        convertYuy2(sample.data, m_current.stride, m_image.data, m_image.step, width, height,
                    sample.length, m_current.yuvMatrix);
        return true;
      case PixelFormat::Bgr24:
      case PixelFormat::Rgb24:
        // Neither byte order is swapped here; imageFormat tells the receiver which one it got.
        copyRows(sample.data, m_current.stride, m_image.data, m_image.step, 3u * width, height,
                 sample.length);
        return true;
      default:
        return false;
      }
  }

  const char* CaptureDevice::imageFormat() const
  {
    // Converted YUY2 comes out blue first, so Rgb24 is the one layout that is red first.
    return m_current.pixelFormat == PixelFormat::Rgb24 ? kImageFormatRgb8 : kImageFormatBgr8;
  }
}
