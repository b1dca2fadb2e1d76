#ifndef CAPTURE_SYNTHETICBACKEND_H
#define CAPTURE_SYNTHETICBACKEND_H

#include <capture/CaptureBackend.h>

namespace capture
{
  /*!
   * One test-pattern device that needs no hardware. Its media types are
   * YUY2 and BGR24 at 320x240, 640x480, 1280x720 and 1920x1080 (YUY2
   * first), all at the frame rate asked for. Samples arrive at that rate:
   * colour bars over the top three quarters (white, yellow, cyan, green,
   * magenta, red, blue, black) and a white square that moves one step to
   * the right per frame over a black band below.
   */
  class SyntheticBackend : public CaptureBackend
  {
  public:
    //! fps: frames per second; a value outside 0.1..1000 gives 30.
    explicit SyntheticBackend(double fps);
    std::uint32_t deviceCount() const override { return 1; }
    HRESULT activate(std::uint32_t index, std::unique_ptr<VideoSource>& source) override;

  private:
    double m_fps;
  };
}

#endif
