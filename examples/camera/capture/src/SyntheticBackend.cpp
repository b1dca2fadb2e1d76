/*
 * Plays a camera by drawing: activate hands out a source that paints a test pattern into one
 * buffer and paces its reads by the steady clock. setFormat sizes the buffer and paints the bars
 * once; each readSample then waits until its frame is due, repaints the band below and returns a
 * pointer into the buffer. So setFormat must come before startStreaming, and startStreaming before
 * readSample. The bytes of a sample hold only until the next read or format change.
 */
#include "SyntheticBackend.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstring>
#include <numeric>
#include <thread>

namespace capture
{
  namespace
  {
    using Clock = std::chrono::steady_clock;

    // Blue comes first, so yellow, which is green plus red, is written {0, 255, 255}.
    struct Bgr
    {
      std::uint8_t b;
      std::uint8_t g;
      std::uint8_t r;
    };

    // Left to right: white, yellow, cyan, green, magenta, red, blue, black.
    const std::array<Bgr, 8> kBars = {{{255, 255, 255},
                                       {0, 255, 255},
                                       {255, 255, 0},
                                       {0, 255, 0},
                                       {255, 0, 255},
                                       {0, 0, 255},
                                       {255, 0, 0},
                                       {0, 0, 0}}};
    const Bgr kBlack{0, 0, 0};
    const Bgr kWhite{255, 255, 255};

    // Studio-range BT.601, what a camera sends when it names no matrix.
    struct Yuv
    {
      std::uint8_t y;
      std::uint8_t u;
      std::uint8_t v;
    };

    // Integer arithmetic with 8 fraction bits, rounded by the 128. White gives y = ((220 * 255 +
    // 128) >> 8) + 16 = 219 + 16 = 235; for greys the chroma factors cancel out and leave u = v =
    // 128.
    Yuv toYuv(Bgr c)
    {
      const int r = c.r;
      const int g = c.g;
      const int b = c.b;
      return {static_cast<std::uint8_t>(((66 * r + 129 * g + 25 * b + 128) >> 8) + 16),
              static_cast<std::uint8_t>(((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128),
              static_cast<std::uint8_t>(((112 * r - 94 * g - 18 * b + 128) >> 8) + 128)};
    }

    const std::array<std::pair<std::uint32_t, std::uint32_t>, 4> kSizes = {
      {{320, 240}, {640, 480}, {1280, 720}, {1920, 1080}}};

    class SyntheticSource : public VideoSource
    {
    public:
      explicit SyntheticSource(double fps) : m_fps(fps) {}

      HRESULT listFormats(std::vector<CaptureFormat>& formats) override
      {
        // The rate as a fraction in thousandths of a frame.
        std::uint32_t num = static_cast<std::uint32_t>(std::lround(m_fps * 1000.0));
        std::uint32_t den = 1000;
        // 30 frames per second become 30000/1000 and reduce to 30/1; 29.97 becomes 29970/1000 and
        // reduces to 2997/100.
        const std::uint32_t g = std::gcd(num, den);
        num /= g;
        den /= g;
        for (PixelFormat pf : {PixelFormat::Yuy2, PixelFormat::Bgr24})
          {
            for (const auto& size : kSizes)
              {
                CaptureFormat f;
                f.pixelFormat = pf;
                f.width = size.first;
                f.height = size.second;
                f.stride = f.width * bytesPerPixel(pf);
                f.sampleSize = f.stride * f.height;
                f.fpsNumerator = num;
                f.fpsDenominator = den;
                formats.push_back(f);
              }
          }
        return S_OK;
      }

      HRESULT setFormat(const CaptureFormat& format, CaptureFormat& actual) override
      {
        std::vector<CaptureFormat> known;
        listFormats(known);
        // The rate of the request is not compared, as the device has just one. An unknown layout
        // or size is refused before the current stream and frame are touched.
        auto it = std::find_if(known.begin(), known.end(), [&](const CaptureFormat& f) {
          return f.pixelFormat == format.pixelFormat && f.width == format.width &&
                 f.height == format.height;
        });
        if (it == known.end())
          {
            return E_INVALIDARG;
          }
        m_streaming = false;
        m_format = *it;
        m_frame.assign(m_format.sampleSize, 0);
        // Painting the bars once is enough: drawBand writes only to rows from bandTop() down.
        drawBars();
        actual = m_format;
        return S_OK;
      }

      HRESULT startStreaming() override
      {
        // An empty buffer means that no format has been set yet.
        if (m_frame.empty())
          {
            return E_FAIL;
          }
        m_streaming = true;
        // The square starts at the left again and the first frame is due at once.
        m_frameNumber = 0;
        m_due = Clock::now();
        return S_OK;
      }

      HRESULT readSample(Sample& sample) override
      {
        if (!m_streaming)
          {
            return E_FAIL;
          }
        // Frames come at the asked rate; a reader that falls behind by more
        // than a frame gets the next one at once and loses the rest, as from
        // a camera.
        const auto period =
          std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / m_fps));
        const auto now = Clock::now();
        // At 30 frames per second the period is about 33 ms: a reader 20 ms late gets its frame
        // and keeps the rhythm, one 50 ms late starts a new rhythm from now.
        if (now > m_due + period)
          {
            m_due = now;
          }
        std::this_thread::sleep_until(m_due);
        // Counted from the due time and not from the clock, so small delays do not add up.
        m_due += period;

        drawBand();
        ++m_frameNumber;
        // The sample points into m_frame itself, which the next drawBand changes and setFormat may
        // reallocate.
        sample.data = m_frame.data();
        sample.length = m_frame.size();
        return S_OK;
      }

      // The buffer stays with the source, so there is nothing to give back.
      void releaseSample() override {}

    private:
      // First row of the band: 180 for a height of 240.
      unsigned bandTop() const { return m_format.height * 3 / 4; }

      // Fills pixels [x0, x1) of rows [y0, y1) with one colour. YUY2 pairs
      // are whole: x0 and x1 are even there.
      void fill(unsigned x0, unsigned x1, unsigned y0, unsigned y1, Bgr c)
      {
        for (unsigned y = y0; y < y1; ++y)
          {
            std::uint8_t* row = m_frame.data() + static_cast<std::size_t>(y) * m_format.stride;
            if (m_format.pixelFormat == PixelFormat::Yuy2)
              {
                const Yuv p = toYuv(c);
                for (unsigned x = x0; x < x1; x += 2)
                  {
                    // Two bytes per pixel put the pair at 2 * x; both pixels get the same Y and
                    // share U and V.
                    std::uint8_t* q = row + 2 * x;
                    q[0] = p.y;
                    q[1] = p.u;
                    q[2] = p.y;
                    q[3] = p.v;
                  }
              }
            else
              {
                for (unsigned x = x0; x < x1; ++x)
                  {
                    std::uint8_t* q = row + 3 * x;
                    q[0] = c.b;
                    q[1] = c.g;
                    q[2] = c.r;
                  }
              }
          }
      }

      void drawBars()
      {
        const unsigned w = m_format.width;
        for (unsigned i = 0; i < kBars.size(); ++i)
          {
            // Each bar ends where the next begins, so no gap is left between them. Edges are
            // rounded down to even pixels for the YUY2 pairs; at a width of 320, bar 1 covers 40
            // to 80.
            const unsigned x0 = (w * i / kBars.size()) & ~1u;
            const unsigned x1 = (w * (i + 1) / kBars.size()) & ~1u;
            fill(x0, x1, 0, bandTop(), kBars[i]);
          }
      }

      // The band below the bars: black with a white square that moves a
      // step per frame and starts again at the left.
      void drawBand()
      {
        const unsigned w = m_format.width;
        const unsigned top = bandTop();
        const unsigned side = (m_format.height - top) & ~1u;
        const unsigned step = std::max(2u, (w / 64) & ~1u);
        const unsigned span = w - side + 1;
        // At 320x240 the side is 60, the step 4 and the span 261. Frame 65 puts the square at 260,
        // with its right edge at 320; frame 66 gives 264 % 261 = 3, rounded down to 2.
        const unsigned x = static_cast<unsigned>((m_frameNumber * step) % span) & ~1u;
        // Black over the whole band first wipes out the square of the frame before.
        fill(0, w, top, m_format.height, kBlack);
        fill(x, x + side, top, top + side, kWhite);
      }

      double m_fps;
      CaptureFormat m_format;
      std::vector<std::uint8_t> m_frame;
      bool m_streaming = false;
      std::uint64_t m_frameNumber = 0;
      Clock::time_point m_due;
    };
  }

  // The limits keep 1.0 / m_fps in readSample finite and the thousandths in listFormats at 100 or
  // more; a value that is not a number fails isfinite.
  SyntheticBackend::SyntheticBackend(double fps)
    : m_fps(std::isfinite(fps) && fps >= 0.1 && fps <= 1000.0 ? fps : 30.0)
  {
  }

  HRESULT SyntheticBackend::activate(std::uint32_t index, std::unique_ptr<VideoSource>& source)
  {
    if (index != 0)
      {
        return E_INVALIDARG;
      }
    // Each activation makes a separate source with its own buffer, format and clock.
    source = std::make_unique<SyntheticSource>(m_fps);
    return S_OK;
  }
}
