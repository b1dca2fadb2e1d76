// What putting one camera frame into the capture image costs: the YUY2
// conversion (integer studio-range path and the BT.709 path) and the copy of
// a three-byte frame, at 640x480 and 1920x1080. Reported as time per frame
// and source bytes per second.

#include <capture/CaptureTypes.h>
#include <capture/PixelConvert.h>

#include <cstdint>
#include <vector>

#include <benchmark/benchmark.h>

namespace
{
  // Gives each benchmark two rows; the bodies read width back as range(0) and height as range(1),
  // so the order within a pair matters.
  void frameArgs(benchmark::internal::Benchmark* b)
  {
    b->Args({640, 480})->Args({1920, 1080});
  }

  std::vector<std::uint8_t> yuy2Frame(unsigned width, unsigned height)
  {
    // YUY2 packs two bytes per pixel, so 640x480 takes 614,400 bytes.
    std::vector<std::uint8_t> frame(2u * width * height);
    for (std::size_t i = 0; i < frame.size(); ++i)
      {
        // The cast wraps modulo 256, and as 7 is odd the bytes run through all 256 values before
        // repeating; every run converts identical data.
        frame[i] = static_cast<std::uint8_t>(i * 7 + 13);
      }
    return frame;
  }

  void convert(benchmark::State& state, std::uint32_t matrix)
  {
    const auto width = static_cast<unsigned>(state.range(0));
    const auto height = static_cast<unsigned>(state.range(1));
    const std::vector<std::uint8_t> src = yuy2Frame(width, height);
    std::vector<std::uint8_t> dst(3u * width * height);
    for (auto _ : state)
      {
        capture::convertYuy2(src.data(), 2u * width, dst.data(), 3u * width, width, height,
                             src.size(), matrix);
        // Together with the clobber below, this makes the compiler treat the output as read, so
        // the conversion can't be dropped as dead work.
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
      }
    // Counts source bytes, not the larger output: 614,400 per 640x480 frame, against 921,600
    // written.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * src.size());
  }

  void BM_ConvertYuy2Studio601(benchmark::State& state)
  {
    convert(state, capture::YuvMatrixUnknown);
  }

  void BM_ConvertYuy2Bt709(benchmark::State& state)
  {
    convert(state, capture::YuvMatrixBt709);
  }

  void BM_CopyBgr24(benchmark::State& state)
  {
    const auto width = static_cast<unsigned>(state.range(0));
    const auto height = static_cast<unsigned>(state.range(1));
    const std::vector<std::uint8_t> src(3u * width * height, 77);
    std::vector<std::uint8_t> dst(src.size());
    for (auto _ : state)
      {
        // Both strides equal the row length, so the rows lie back to back without padding.
        capture::copyRows(src.data(), 3u * width, dst.data(), 3u * width, 3u * width, height,
                          src.size());
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
      }
    // Three bytes per pixel here against two in convert, so compare the copy with the conversions
    // by time per frame, not by byte rate.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * src.size());
  }
}

BENCHMARK(BM_ConvertYuy2Studio601)->Apply(frameArgs)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ConvertYuy2Bt709)->Apply(frameArgs)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CopyBgr24)->Apply(frameArgs)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
