#ifndef CAPTURE_V4L2BACKEND_H
#define CAPTURE_V4L2BACKEND_H

#include <capture/CaptureBackend.h>

#include <string>
#include <vector>

namespace capture
{
  /*!
   * The kernel's video capture devices: the character devices video0,
   * video1, ... of a directory (/dev) that can capture and stream, in
   * number order. A device's media types are its YUY2, BGR24 and RGB24
   * formats at each frame size and frame interval it lists; samples come
   * through memory-mapped buffers.
   */
  class V4l2Backend : public CaptureBackend
  {
  public:
    explicit V4l2Backend(const std::string& deviceDir);
    std::uint32_t deviceCount() const override
    {
      return static_cast<std::uint32_t>(m_paths.size());
    }
    HRESULT activate(std::uint32_t index, std::unique_ptr<VideoSource>& source) override;

  private:
    std::vector<std::string> m_paths;
  };
}

#endif
