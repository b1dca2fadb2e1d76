/*
 * Captures from Linux video devices through V4L2 with memory-mapped buffers. The backend scans a
 * directory once for nodes that can capture and stream; activate opens one and hands its
 * descriptor to a source, which closes it in the end. The source sets a format, maps and queues
 * the buffers, then lends the reader one filled buffer at a time until releaseSample or the next
 * readSample takes it back. Buffers, stream state and the lent index belong together, so
 * stopStreaming resets them before a format change, a restart or the closing.
 */
#include "V4l2Backend.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace capture
{
  namespace
  {
    // How long a read waits for the next sample before it reports failure,
    // so that an unplugged or stalled camera never hangs the reader.
    constexpr int kReadTimeoutMs = 2000;
    // The number asked for; the driver may grant another, and startStreaming goes by what was
    // granted.
    constexpr unsigned kBufferCount = 4;

    // Repeats a call that a signal broke off, so EINTR does not reach the callers as a failure.
    // Other errors come back as -1 with errno set.
    int xioctl(int fd, unsigned long request, void* arg)
    {
      int r;
      do
        {
          r = ::ioctl(fd, request, arg);
        }
      while (r == -1 && errno == EINTR);
      return r;
    }

    // The values of PixelFormat are the kernel's own codes, so a code that passes can be cast to a
    // named PixelFormat, as listFormats does.
    bool supported(std::uint32_t pixelformat)
    {
      return pixelformat == static_cast<std::uint32_t>(PixelFormat::Yuy2) ||
             pixelformat == static_cast<std::uint32_t>(PixelFormat::Bgr24) ||
             pixelformat == static_cast<std::uint32_t>(PixelFormat::Rgb24);
    }

    // The capabilities of the opened node itself when the driver says them.
    bool canCaptureAndStream(int fd)
    {
      v4l2_capability cap{};
      if (xioctl(fd, VIDIOC_QUERYCAP, &cap) == -1)
        {
          return false;
        }
      // The capabilities field covers the whole physical device, which may own several nodes.
      // Without the choice of device_caps, a camera's metadata node could pass for one that
      // delivers video.
      const std::uint32_t caps =
        (cap.capabilities & V4L2_CAP_DEVICE_CAPS) != 0 ? cap.device_caps : cap.capabilities;
      return (caps & V4L2_CAP_VIDEO_CAPTURE) != 0 && (caps & V4L2_CAP_STREAMING) != 0;
    }

    // Opens path if it is a character device; -1 otherwise, errno set.
    int openDevice(const std::string& path)
    {
      struct stat st
      {
      };
      if (::stat(path.c_str(), &st) == -1)
        {
          return -1;
        }
      if (!S_ISCHR(st.st_mode))
        {
          // The stat call succeeded and left no error, yet activate builds its result from errno.
          errno = ENODEV;
          return -1;
        }
      // O_NONBLOCK makes VIDIOC_DQBUF answer EAGAIN instead of waiting, which the time limit in
      // readSample rests on. O_CLOEXEC keeps the descriptor out of programs started by exec.
      return ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    }

    // The colour matrix of a format, as the conversion knows them. Cameras
    // mostly send studio-range BT.601, which the integer conversion serves.
    std::uint32_t matrixOf(const v4l2_pix_format& pix)
    {
      std::uint32_t enc = pix.ycbcr_enc;
      // The driver leaves the encoding to the colour space; the kernel's macro maps Rec. 709 to
      // the 709 encoding, for instance, and sRGB to 601.
      if (enc == V4L2_YCBCR_ENC_DEFAULT)
        {
          enc = V4L2_MAP_YCBCR_ENC_DEFAULT(pix.colorspace);
        }
      switch (enc)
        {
        case V4L2_YCBCR_ENC_709:
          return YuvMatrixBt709;
        case V4L2_YCBCR_ENC_SMPTE240M:
          return YuvMatrixSmpte240M;
        case V4L2_YCBCR_ENC_601:
          // The floating-point BT.601 path takes Y as it is, so it fits only full-range samples;
          // limited or unstated range goes to the integer path.
          return pix.quantization == V4L2_QUANTIZATION_FULL_RANGE ? YuvMatrixBt601
                                                                  : YuvMatrixUnknown;
        default:
          return YuvMatrixUnknown;
        }
    }

    class V4l2Source : public VideoSource
    {
    public:
      // Takes over the descriptor, which the destructor closes.
      explicit V4l2Source(int fd) : m_fd(fd) {}

      ~V4l2Source() override
      {
        // Stopping the stream and freeing the driver's buffers go through the descriptor, so they
        // come before the close.
        stopStreaming();
        ::close(m_fd);
      }

      HRESULT listFormats(std::vector<CaptureFormat>& formats) override
      {
        // The list may already hold entries, so success is judged by what this call adds.
        const std::size_t before = formats.size();
        v4l2_fmtdesc desc{};
        desc.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        // The driver reports the end of the list by failing with EINVAL, so a failing call is the
        // normal way out.
        for (desc.index = 0; xioctl(m_fd, VIDIOC_ENUM_FMT, &desc) == 0; ++desc.index)
          {
            if (supported(desc.pixelformat))
              {
                listSizes(static_cast<PixelFormat>(desc.pixelformat), formats);
              }
          }
        // At index 0 nothing was listed and listSizes has not run, so errno still belongs to the
        // enumeration.
        if (desc.index == 0 && errno != EINVAL)
          {
            return resultFromErrno(errno);
          }
        return formats.size() > before ? S_OK : E_FAIL;
      }

      HRESULT setFormat(const CaptureFormat& format, CaptureFormat& actual) override
      {
        // Drivers may refuse a new format as busy while buffers are allocated.
        stopStreaming();
        v4l2_format f{};
        f.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        f.fmt.pix.width = format.width;
        f.fmt.pix.height = format.height;
        f.fmt.pix.pixelformat = static_cast<std::uint32_t>(format.pixelFormat);
        f.fmt.pix.field = V4L2_FIELD_ANY;
        if (xioctl(m_fd, VIDIOC_S_FMT, &f) == -1)
          {
            return resultFromErrno(errno);
          }
        // A driver that answers with another layout did not take the type.
        if (f.fmt.pix.pixelformat != static_cast<std::uint32_t>(format.pixelFormat))
          {
            return E_INVALIDARG;
          }
        // VIDIOC_S_FMT writes back what the driver really set, which may be another size than the
        // one asked for, so the values are read from here.
        const v4l2_pix_format& pix = f.fmt.pix;
        actual = format;
        actual.width = pix.width;
        actual.height = pix.height;
        const std::uint32_t rowBytes = pix.width * bytesPerPixel(format.pixelFormat);
        // A bytesperline smaller than a packed row, zero included, is raised to it: at least 1280
        // for YUY2 at 640 pixels. The sample size below is held to at least stride times height in
        // the same way.
        actual.stride = std::max(pix.bytesperline, rowBytes);
        actual.sampleSize = std::max(pix.sizeimage, actual.stride * pix.height);
        actual.yuvMatrix =
          format.pixelFormat == PixelFormat::Yuy2 ? matrixOf(pix) : YuvMatrixUnknown;

        // A numerator of 0 marks a type listed without a rate; the driver then keeps its own.
        if (format.fpsNumerator != 0)
          {
            v4l2_streamparm parm{};
            parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            // V4L2 counts seconds per frame, so the fraction is turned over: 30/1 frames per
            // second go out as 1/30. The answer is turned back below.
            parm.parm.capture.timeperframe.numerator = format.fpsDenominator;
            parm.parm.capture.timeperframe.denominator = format.fpsNumerator;
            // Not every driver lets the rate be set; it then keeps its own.
            if (xioctl(m_fd, VIDIOC_S_PARM, &parm) == 0)
              {
                const v4l2_fract& t = parm.parm.capture.timeperframe;
                actual.fpsNumerator = t.denominator;
                actual.fpsDenominator = t.numerator;
              }
          }
        return S_OK;
      }

      HRESULT startStreaming() override
      {
        stopStreaming();
        v4l2_requestbuffers req{};
        req.count = kBufferCount;
        req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        req.memory = V4L2_MEMORY_MMAP;
        if (xioctl(m_fd, VIDIOC_REQBUFS, &req) == -1)
          {
            return resultFromErrno(errno);
          }
        // Set before the count is checked, so that stopStreaming frees the request on each later
        // way out.
        m_requested = true;
        if (req.count == 0)
          {
            stopStreaming();
            return resultFromErrno(ENOMEM);
          }
        for (unsigned i = 0; i < req.count; ++i)
          {
            v4l2_buffer buf{};
            buf.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            buf.memory = V4L2_MEMORY_MMAP;
            buf.index = i;
            if (xioctl(m_fd, VIDIOC_QUERYBUF, &buf) == -1)
              {
                return failStart();
              }
            // VIDIOC_QUERYBUF filled in the length and the offset; the offset only tells mmap
            // which buffer is meant.
            void* start =
              ::mmap(nullptr, buf.length, PROT_READ | PROT_WRITE, MAP_SHARED, m_fd, buf.m.offset);
            if (start == MAP_FAILED)
              {
                return failStart();
              }
            // Recorded before the buffer is queued, so failStart unmaps it too if queuing fails.
            // The position in m_buffers equals the driver's index, which readSample relies on.
            m_buffers.push_back({start, buf.length});
            if (xioctl(m_fd, VIDIOC_QBUF, &buf) == -1)
              {
                return failStart();
              }
          }
        v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        // The buffers are queued by now, so the driver has somewhere to put the first frames.
        if (xioctl(m_fd, VIDIOC_STREAMON, &type) == -1)
          {
            return failStart();
          }
        m_streaming = true;
        return S_OK;
      }

      HRESULT readSample(Sample& sample) override
      {
        if (!m_streaming)
          {
            return E_FAIL;
          }
        // Takes back a buffer the caller has not released, so at most one is lent out. The data of
        // the previous sample must not be used after this.
        releaseSample();
        // One deadline covers the whole wait: signals and wake-ups without a frame use up the time
        // instead of starting it afresh.
        const auto deadline =
          std::chrono::steady_clock::now() + std::chrono::milliseconds(kReadTimeoutMs);
        for (;;)
          {
            v4l2_buffer buf{};
            buf.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            buf.memory = V4L2_MEMORY_MMAP;
            if (xioctl(m_fd, VIDIOC_DQBUF, &buf) == 0)
              {
                // A flagged buffer holds damaged data. It is queued again here, as the driver
                // would otherwise have one buffer fewer to fill, and m_held stays -1 so that it is
                // not queued twice.
                if ((buf.flags & V4L2_BUF_FLAG_ERROR) != 0 || buf.index >= m_buffers.size())
                  {
                    xioctl(m_fd, VIDIOC_QBUF, &buf);
                    return E_FAIL;
                  }
                m_held = static_cast<int>(buf.index);
                const Mapping& m = m_buffers[buf.index];
                sample.data = static_cast<const std::uint8_t*>(m.start);
                // The length is held to the mapping, so a reader that keeps to it cannot run past
                // the mapped memory.
                sample.length = std::min<std::size_t>(buf.bytesused, m.length);
                return S_OK;
              }
            // EAGAIN only means that no buffer is filled yet; any other error ends the read at
            // once.
            if (errno != EAGAIN)
              {
                return resultFromErrno(errno);
              }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
              deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
              {
                return resultFromErrno(ETIMEDOUT);
              }
            pollfd p{m_fd, POLLIN, 0};
            // A poll that runs out or is broken off by a signal goes round the loop, where
            // dequeuing is tried once more before the deadline is checked.
            if (::poll(&p, 1, static_cast<int>(left.count())) == -1 && errno != EINTR)
              {
                return resultFromErrno(errno);
              }
          }
      }

      void releaseSample() override
      {
        // With nothing lent out there is nothing to queue, so a second release has no effect.
        if (m_held < 0)
          {
            return;
          }
        v4l2_buffer buf{};
        buf.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buf.memory = V4L2_MEMORY_MMAP;
        buf.index = static_cast<std::uint32_t>(m_held);
        xioctl(m_fd, VIDIOC_QBUF, &buf);
        m_held = -1;
      }

    private:
      // One mapped buffer; the length is needed again for munmap.
      struct Mapping
      {
        void* start;
        std::size_t length;
      };

      // Appends the media types of one pixel format at every listed size.
      void listSizes(PixelFormat pf, std::vector<CaptureFormat>& formats)
      {
        v4l2_frmsizeenum size{};
        size.pixel_format = static_cast<std::uint32_t>(pf);
        // A driver that lists no sizes adds no media type for this layout.
        for (size.index = 0; xioctl(m_fd, VIDIOC_ENUM_FRAMESIZES, &size) == 0; ++size.index)
          {
            if (size.type == V4L2_FRMSIZE_TYPE_DISCRETE)
              {
                listRates(pf, size.discrete.width, size.discrete.height, formats);
                continue;
              }
            // A range of sizes: its largest.
            listRates(pf, size.stepwise.max_width, size.stepwise.max_height, formats);
            // A range is reported at index 0 alone, so there is no next entry to ask for.
            break;
          }
      }

      // Appends one media type per listed frame interval (the fastest of a
      // range), or one without a rate when the driver lists none.
      void listRates(PixelFormat pf, std::uint32_t width, std::uint32_t height,
                     std::vector<CaptureFormat>& formats)
      {
        CaptureFormat f;
        f.pixelFormat = pf;
        f.width = width;
        f.height = height;
        // Assumes packed rows; setFormat replaces this with the driver's own figures.
        f.stride = width * bytesPerPixel(pf);
        f.sampleSize = f.stride * height;
        v4l2_frmivalenum ival{};
        ival.pixel_format = static_cast<std::uint32_t>(pf);
        ival.width = width;
        ival.height = height;
        bool any = false;
        for (ival.index = 0; xioctl(m_fd, VIDIOC_ENUM_FRAMEINTERVALS, &ival) == 0; ++ival.index)
          {
            // The shortest interval is the highest rate, hence the minimum of a range; 1/30 of a
            // second becomes 30/1 frames per second.
            const v4l2_fract& t =
              ival.type == V4L2_FRMIVAL_TYPE_DISCRETE ? ival.discrete : ival.stepwise.min;
            f.fpsNumerator = t.denominator;
            f.fpsDenominator = t.numerator;
            formats.push_back(f);
            any = true;
            if (ival.type != V4L2_FRMIVAL_TYPE_DISCRETE)
              {
                break;
              }
          }
        if (!any)
          {
            f.fpsNumerator = 0;
            f.fpsDenominator = 1;
            formats.push_back(f);
          }
      }

      // Reads errno before stopStreaming, whose own system calls may overwrite it, so it must be
      // called right after the call that failed.
      HRESULT failStart()
      {
        const HRESULT r = resultFromErrno(errno);
        stopStreaming();
        return r;
      }

      // Undoes startStreaming from whatever point it reached, and does nothing if it never ran.
      // The order counts: the driver stops writing, then the mappings go, then the driver is asked
      // to free its buffers.
      void stopStreaming()
      {
        if (m_streaming)
          {
            v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            xioctl(m_fd, VIDIOC_STREAMOFF, &type);
            m_streaming = false;
          }
        // The index is void once its buffers go; if it were kept, a later releaseSample would
        // queue a buffer of the next stream.
        m_held = -1;
        for (const Mapping& m : m_buffers)
          {
            ::munmap(m.start, m.length);
          }
        m_buffers.clear();
        if (m_requested)
          {
            v4l2_requestbuffers req{};
            // A count of zero frees the buffers; some drivers refuse this while they are still
            // mapped.
            req.count = 0;
            req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            req.memory = V4L2_MEMORY_MMAP;
            xioctl(m_fd, VIDIOC_REQBUFS, &req);
            m_requested = false;
          }
      }

      int m_fd;
      std::vector<Mapping> m_buffers;
      // True while the driver holds a buffer request, even if the stream has not started.
      bool m_requested = false;
      bool m_streaming = false;
      // Index of the buffer lent to the reader, -1 when there is none.
      int m_held = -1;
    };

    // "video" followed by a decimal number, the number; -1 for other names.
    long videoNumber(const char* name)
    {
      if (std::strncmp(name, "video", 5) != 0 || name[5] == '\0')
        {
          return -1;
        }
      char* end = nullptr;
      // strtol reports overflow through errno but does not clear it on success.
      errno = 0;
      const long n = std::strtol(name + 5, &end, 10);
      // strtol alone would accept a sign or spaces, as in "video+1", hence the test for a leading
      // digit. "video10" gives 10, while "video1a" is refused because parsing stops at the letter.
      if (errno != 0 || *end != '\0' || n < 0 || name[5] < '0' || name[5] > '9')
        {
          return -1;
        }
      return n;
    }
  }

  V4l2Backend::V4l2Backend(const std::string& deviceDir)
  {
    std::vector<std::pair<long, std::string>> found;
    // A directory that cannot be opened leaves the list empty, which means no devices.
    if (DIR* dir = ::opendir(deviceDir.c_str()))
      {
        while (const dirent* entry = ::readdir(dir))
          {
            const long n = videoNumber(entry->d_name);
            if (n >= 0)
              {
                found.emplace_back(n, deviceDir + "/" + entry->d_name);
              }
          }
        ::closedir(dir);
      }
    // readdir promises no order. Sorting by number puts video2 before video10, which sorting by
    // name would reverse, and this order decides the index that activate takes.
    std::sort(found.begin(), found.end());
    for (const auto& f : found)
      {
        // A node that cannot be opened during the scan gets no index.
        const int fd = openDevice(f.second);
        if (fd == -1)
          {
            continue;
          }
        // The descriptor serves this probe only; activate opens the path again.
        if (canCaptureAndStream(fd))
          {
            m_paths.push_back(f.second);
          }
        ::close(fd);
      }
  }

  HRESULT V4l2Backend::activate(std::uint32_t index, std::unique_ptr<VideoSource>& source)
  {
    if (index >= m_paths.size())
      {
        return E_INVALIDARG;
      }
    const int fd = openDevice(m_paths[index]);
    if (fd == -1)
      {
        return resultFromErrno(errno);
      }
    // Asked again because the name may belong to another device since the scan, for instance after
    // replugging.
    if (!canCaptureAndStream(fd))
      {
        ::close(fd);
        return resultFromErrno(ENODEV);
      }
    // From here on the source owns the descriptor.
    source = std::make_unique<V4l2Source>(fd);
    return S_OK;
  }
}
