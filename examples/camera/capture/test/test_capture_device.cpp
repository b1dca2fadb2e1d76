#include <capture/CaptureDevice.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <opencv2/core.hpp>

#include <gtest/gtest.h>

#include <testkit/TempDir.h>
#include <testkit/WaitFor.h>

using namespace capture;

namespace
{
  // Runs f and gives back what it wrote to standard output and error.
  template <class F>
  std::pair<std::string, std::string> captureOutput(F f)
  {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    f();
    std::string out = testing::internal::GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr();
    return {out, err};
  }

  CaptureSettings synthetic(double fps)
  {
    CaptureSettings s;
    s.source = CaptureSettings::Source::Synthetic;
    s.fps = fps;
    return s;
  }

  cv::Vec3b at(const cv::Mat& image, int x, int y)
  {
    return image.at<cv::Vec3b>(y, x);
  }

  void expectNear(cv::Vec3b got, cv::Vec3b want, const std::string& what)
  {
    for (int i = 0; i < 3; ++i)
      {
        EXPECT_NEAR(got[i], want[i], 3) << what << " channel " << i;
      }
  }

  // A device whose every step answers as the script says, and whose samples
  // are the script's.
  struct Script
  {
    HRESULT activate = S_OK;
    HRESULT list = S_OK;
    HRESULT set = S_OK;
    HRESULT start = S_OK;
    CaptureFormat format;
    struct Read
    {
      HRESULT result;
      std::vector<std::uint8_t> bytes;
    };
    std::deque<Read> reads;
    int outstanding = 0; // samples handed out and not yet given back
  };

  class ScriptedSource : public VideoSource
  {
  public:
    explicit ScriptedSource(std::shared_ptr<Script> script) : m_script(std::move(script)) {}
    HRESULT listFormats(std::vector<CaptureFormat>& formats) override
    {
      if (!failed(m_script->list))
        {
          formats.push_back(m_script->format);
        }
      return m_script->list;
    }
    HRESULT setFormat(const CaptureFormat& format, CaptureFormat& actual) override
    {
      actual = format;
      return m_script->set;
    }
    HRESULT startStreaming() override { return m_script->start; }
    HRESULT readSample(Sample& sample) override
    {
      if (m_script->reads.empty())
        {
          return E_FAIL;
        }
      m_current = std::move(m_script->reads.front());
      m_script->reads.pop_front();
      if (failed(m_current.result))
        {
          return m_current.result;
        }
      ++m_script->outstanding;
      sample.data = m_current.bytes.empty() ? nullptr : m_current.bytes.data();
      sample.length = m_current.bytes.size();
      return S_OK;
    }
    void releaseSample() override { --m_script->outstanding; }

  private:
    std::shared_ptr<Script> m_script;
    Script::Read m_current;
  };

  class ScriptedBackend : public CaptureBackend
  {
  public:
    explicit ScriptedBackend(std::shared_ptr<Script> script) : m_script(std::move(script)) {}
    std::uint32_t deviceCount() const override { return 1; }
    HRESULT activate(std::uint32_t, std::unique_ptr<VideoSource>& source) override
    {
      if (!failed(m_script->activate))
        {
          source = std::make_unique<ScriptedSource>(m_script);
        }
      return m_script->activate;
    }

  private:
    std::shared_ptr<Script> m_script;
  };

  CaptureFormat scriptedFormat(PixelFormat pf, unsigned width, unsigned height, unsigned stride)
  {
    CaptureFormat f;
    f.pixelFormat = pf;
    f.width = width;
    f.height = height;
    f.stride = stride;
    f.sampleSize = stride * height;
    return f;
  }

  // A capture object on a scripted device of the given media type, its
  // stream started and its image made.
  std::unique_ptr<CaptureDevice> streaming(const std::shared_ptr<Script>& script,
                                           const CaptureFormat& format)
  {
    script->format = format;
    auto device = std::make_unique<CaptureDevice>(std::make_unique<ScriptedBackend>(script));
    EXPECT_EQ(device->selectDevice(0), S_OK);
    EXPECT_EQ(device->selectFormat(0), S_OK);
    device->allocateImage(8, 3);
    return device;
  }

  // A YUY2 sample of one neutral grey level per row, its padding filled with
  // bytes that would show as colour if read as pixels.
  std::vector<std::uint8_t> yuy2Rows(const std::vector<std::uint8_t>& levels, unsigned width,
                                     unsigned stride)
  {
    std::vector<std::uint8_t> bytes(stride * levels.size(), 0xF0);
    for (std::size_t r = 0; r < levels.size(); ++r)
      {
        for (unsigned x = 0; x < width; x += 2)
          {
            std::uint8_t* p = bytes.data() + r * stride + 2 * x;
            p[0] = levels[r];
            p[1] = 128;
            p[2] = levels[r];
            p[3] = 128;
          }
      }
    return bytes;
  }
}

TEST(SyntheticDevice, ListsItsFormatsAtTheAskedRate)
{
  CaptureDevice device(synthetic(25.0));
  ASSERT_EQ(device.deviceCount(), 1u);
  ASSERT_EQ(device.selectDevice(0), S_OK);

  struct Expected
  {
    PixelFormat pf;
    unsigned width;
    unsigned height;
  };
  const Expected expected[] = {
    {PixelFormat::Yuy2, 320, 240},   {PixelFormat::Yuy2, 640, 480},
    {PixelFormat::Yuy2, 1280, 720},  {PixelFormat::Yuy2, 1920, 1080},
    {PixelFormat::Bgr24, 320, 240},  {PixelFormat::Bgr24, 640, 480},
    {PixelFormat::Bgr24, 1280, 720}, {PixelFormat::Bgr24, 1920, 1080},
  };
  const std::vector<CaptureFormat>& formats = device.formats();
  ASSERT_EQ(formats.size(), std::size(expected));
  for (std::size_t i = 0; i < formats.size(); ++i)
    {
      const CaptureFormat& f = formats[i];
      EXPECT_EQ(f.pixelFormat, expected[i].pf) << i;
      EXPECT_EQ(f.width, expected[i].width) << i;
      EXPECT_EQ(f.height, expected[i].height) << i;
      EXPECT_EQ(f.sampleSize, f.height * f.width * bytesPerPixel(f.pixelFormat)) << i;
      EXPECT_DOUBLE_EQ(f.fps(), 25.0) << i;
    }
}

TEST(SyntheticDevice, ReadsFramesOfTheSelectedFormatAtAboutItsRate)
{
  const double fps = 100.0;
  CaptureDevice device(synthetic(fps));
  ASSERT_EQ(device.selectDevice(0), S_OK);
  for (unsigned index : {0u, 5u}) // YUY2 320x240, BGR24 640x480
    {
      const CaptureFormat& asked = device.formats()[index];
      SCOPED_TRACE(std::string(pixelFormatName(asked.pixelFormat)) + " " +
                   std::to_string(asked.width));
      ASSERT_EQ(device.selectFormat(index), S_OK);
      EXPECT_EQ(device.imageSize(), asked.sampleSize);
      device.allocateImage(8, 3);
      EXPECT_EQ(device.imageSize(), asked.width * asked.height * 3);

      const int frames = 12;
      const cv::Mat* image = nullptr;
      cv::Mat first;
      bool moved = false;
      const auto start = std::chrono::steady_clock::now();
      for (int i = 0; i < frames; ++i)
        {
          image = device.readFrame();
          ASSERT_NE(image, nullptr) << "frame " << i;
          if (i == 0)
            {
              first = image->clone();
            }
          else
            {
              moved = moved || cv::norm(first, *image, cv::NORM_INF) > 0;
            }
        }
      const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

      ASSERT_EQ(image, device.image());
      EXPECT_EQ(image->cols, static_cast<int>(asked.width));
      EXPECT_EQ(image->rows, static_cast<int>(asked.height));
      EXPECT_EQ(image->type(), CV_8UC3);
      EXPECT_TRUE(image->isContinuous());
      EXPECT_STREQ(device.imageFormat(), kImageFormatBgr8);

      // Colour bars on top: white, yellow, ..., red, blue, black; a moving
      // square in the band below.
      const int barWidth = image->cols / 8;
      const int y = image->rows / 4;
      expectNear(at(*image, barWidth / 2, y), {255, 255, 255}, "white bar");
      expectNear(at(*image, barWidth * 3 + barWidth / 2, y), {0, 255, 0}, "green bar");
      expectNear(at(*image, barWidth * 5 + barWidth / 2, y), {0, 0, 255}, "red bar");
      expectNear(at(*image, barWidth * 6 + barWidth / 2, y), {255, 0, 0}, "blue bar");
      EXPECT_TRUE(moved);

      // Paced at the asked rate: never faster; the upper bound only
      // guards against a stalled device.
      EXPECT_GE(elapsed, 0.9 * (frames - 1) / fps);
      EXPECT_LT(elapsed, 20.0 * testkit::slowdown);
    }
}

// No camera and no test-pattern device: no devices, and every operation
// fails quietly, touching nothing.
TEST(CaptureDevice, WithoutAnyDeviceHasNoneAndFailsQuietly)
{
  testkit::TempDir dir;
  dir.write("video0", "not a device");
  dir.write("video1x", "");
  ASSERT_EQ(::mkdir(dir.file("video2").c_str(), 0700), 0);
  // A character device that is no video device: it is opened and asked
  // for its capabilities, and refuses.
  ASSERT_EQ(::symlink("/dev/null", dir.file("video3").c_str()), 0);

  CaptureSettings settings;
  settings.deviceDir = dir.path();
  auto output = captureOutput([&] {
    CaptureDevice device(settings);
    EXPECT_EQ(device.deviceCount(), 0u);
    EXPECT_EQ(device.selectDevice(0), E_INVALIDARG);
    EXPECT_EQ(device.selectDevice(-1), E_INVALIDARG);
    EXPECT_EQ(device.lastResult(), E_INVALIDARG);
    EXPECT_TRUE(failed(device.selectFormat(0)));
    EXPECT_EQ(device.image(), nullptr);
    // The image exists, empty, and no frame comes into it: a component
    // whose device is gone goes on cycling without frames.
    device.allocateImage(8, 3);
    ASSERT_NE(device.image(), nullptr);
    EXPECT_TRUE(device.image()->empty());
    EXPECT_EQ(device.imageSize(), 0u);
    EXPECT_EQ(device.readFrame(), nullptr);

    CaptureDevice pattern(synthetic(30.0));
    EXPECT_EQ(pattern.selectDevice(1), E_INVALIDARG);
    EXPECT_EQ(pattern.selectDevice(-1), E_INVALIDARG);
  });
  EXPECT_EQ(output.first, "");
  EXPECT_EQ(output.second, "");
}

// Each failing step reports with its own lines on its own stream.
TEST(CaptureDevice, ReportsEachFailingStep)
{
  const HRESULT refused = resultFromErrno(16);
  struct Case
  {
    const char* step;
    HRESULT Script::*field;
    unsigned formatIndex;
    std::string out;
    std::string err;
  };
  const Case cases[] = {
    {"activation", &Script::activate, 0, "ERROR: Fail to ActivateObject. \n", ""},
    {"listing", &Script::list, 0, "ERROR: Fail to EnumerateCaptureForamt. \n",
     "Fail to GetMediaTypeCount\n"},
    {"format index", nullptr, 1, "", "Fail to GetMediaTypeByIndex \n"},
    // A negative index from the component arrives as a huge one.
    {"negative format index", nullptr, static_cast<unsigned>(-1), "",
     "Fail to GetMediaTypeByIndex \n"},
    {"setting the format", &Script::set, 0, "", "Fail to SetCurrentMediaType \n"},
    {"streaming", &Script::start, 0, "",
     "Fail to create IMFSourceReader object.\nFail to SetDeviceFormat \n"},
  };
  for (const Case& c : cases)
    {
      auto script = std::make_shared<Script>();
      script->format = scriptedFormat(PixelFormat::Yuy2, 4, 2, 8);
      if (c.field != nullptr)
        {
          (*script).*c.field = refused;
        }
      HRESULT result = S_OK;
      auto output = captureOutput([&] {
        CaptureDevice device(std::make_unique<ScriptedBackend>(script));
        result = device.selectDevice(0);
        if (!failed(result))
          {
            result = device.selectFormat(c.formatIndex);
          }
        EXPECT_EQ(device.lastResult(), result);
      });
      EXPECT_TRUE(failed(result)) << c.step;
      if (c.field != nullptr)
        {
          EXPECT_EQ(result, refused) << c.step;
        }
      EXPECT_EQ(output.first, c.out) << c.step;
      EXPECT_EQ(output.second, c.err) << c.step;
    }
}

// A read that fails or brings no bytes yields no frame: the image still
// holds the last frame, and it is not handed out again as new. Every
// sample taken is given back.
TEST(CaptureDevice, FailedReadIsNotANewFrame)
{
  auto script = std::make_shared<Script>();
  auto device = streaming(script, scriptedFormat(PixelFormat::Yuy2, 4, 2, 8));

  const HRESULT timedOut = resultFromErrno(110);
  script->reads.push_back({S_OK, yuy2Rows({235, 235}, 4, 8)});
  script->reads.push_back({timedOut, {}});
  script->reads.push_back({S_OK, {}});
  script->reads.push_back({S_OK, yuy2Rows({16, 16}, 4, 8)});

  const cv::Mat* frame = device->readFrame();
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(at(*frame, 3, 1), cv::Vec3b(255, 255, 255));

  EXPECT_EQ(device->readFrame(), nullptr);
  EXPECT_EQ(device->lastResult(), timedOut);
  EXPECT_EQ(device->readFrame(), nullptr);
  EXPECT_EQ(script->outstanding, 0);

  frame = device->readFrame();
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(at(*frame, 3, 1), cv::Vec3b(0, 0, 0));
  EXPECT_EQ(script->outstanding, 0);

  // Nothing more to read.
  EXPECT_EQ(device->readFrame(), nullptr);
}

// Samples whose rows are padded land in the image row by row, for YUY2 and
// for three-byte layouts alike; a red-first device's image says so.
TEST(CaptureDevice, ReadsPaddedRowsIntoThePackedImage)
{
  struct Case
  {
    PixelFormat pf;
    std::vector<std::uint8_t> sample; // 2 rows of 2 pixels, stride 8
    const char* imageFormat;
    std::vector<std::uint8_t> image;
  };
  const Case cases[] = {
    {PixelFormat::Yuy2,
     {16, 128, 16, 128, 0xF0, 0xF0, 0xF0, 0xF0, 235, 128, 235, 128, 0xF0, 0xF0, 0xF0, 0xF0},
     kImageFormatBgr8,
     {0, 0, 0, 0, 0, 0, 255, 255, 255, 255, 255, 255}},
    {PixelFormat::Bgr24,
     {1, 2, 3, 4, 5, 6, 0xF0, 0xF0, 7, 8, 9, 10, 11, 12, 0xF0, 0xF0},
     kImageFormatBgr8,
     {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
    {PixelFormat::Rgb24,
     {1, 2, 3, 4, 5, 6, 0xF0, 0xF0, 7, 8, 9, 10, 11, 12, 0xF0, 0xF0},
     kImageFormatRgb8,
     {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
  };
  for (const Case& c : cases)
    {
      SCOPED_TRACE(pixelFormatName(c.pf));
      auto script = std::make_shared<Script>();
      script->reads.push_back({S_OK, c.sample});
      auto device = streaming(script, scriptedFormat(c.pf, 2, 2, 8));
      ASSERT_EQ(device->imageSize(), 12u);
      const cv::Mat* frame = device->readFrame();
      ASSERT_NE(frame, nullptr);
      ASSERT_TRUE(frame->isContinuous());
      EXPECT_EQ(std::vector<std::uint8_t>(frame->data, frame->data + device->imageSize()), c.image);
      EXPECT_STREQ(device->imageFormat(), c.imageFormat);
    }
}

// A sample shorter than a frame fills what it covers; the rest of the
// image keeps the previous frame's content.
TEST(CaptureDevice, ShortSampleFillsWhatItCovers)
{
  auto script = std::make_shared<Script>();
  auto device = streaming(script, scriptedFormat(PixelFormat::Yuy2, 4, 2, 8));

  script->reads.push_back({S_OK, yuy2Rows({235, 235}, 4, 8)});
  std::vector<std::uint8_t> firstRowOnly = yuy2Rows({16}, 4, 8);
  script->reads.push_back({S_OK, firstRowOnly});
  ASSERT_NE(device->readFrame(), nullptr);
  const cv::Mat* frame = device->readFrame();
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(at(*frame, 0, 0), cv::Vec3b(0, 0, 0));
  EXPECT_EQ(at(*frame, 3, 0), cv::Vec3b(0, 0, 0));
  EXPECT_EQ(at(*frame, 0, 1), cv::Vec3b(255, 255, 255));
}
