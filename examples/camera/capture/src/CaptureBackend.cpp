/*
 * Picks the device provider a capture object works on: the test pattern for Synthetic, the
 * kernel's devices for any other source value.
 */
#include <capture/CaptureBackend.h>

#include "SyntheticBackend.h"
#include "V4l2Backend.h"

namespace capture
{
  std::unique_ptr<CaptureBackend> makeBackend(const CaptureSettings& settings)
  {
    if (settings.source == CaptureSettings::Source::Synthetic)
      {
        return std::make_unique<SyntheticBackend>(settings.fps);
      }
    return std::make_unique<V4l2Backend>(settings.deviceDir);
  }
}
