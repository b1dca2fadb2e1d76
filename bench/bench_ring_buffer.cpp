// The ring buffer on the data path: one write and one read of a datum per
// iteration, for a camera frame (921,600 bytes) and for an 8-byte value,
// from one thread and from four threads at once on one buffer, and a burst
// of large data between frames. Reported: the time per datum and
// allocs_per_datum, the allocations made per datum once the buffer is warm
// (expected: 0).

#include <vela/detail/RingBuffer.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <new>
#include <vector>

#include <benchmark/benchmark.h>

namespace
{
  // Allocations of the running thread; the benchmark loop reads its own.
  thread_local std::size_t allocations = 0;
}

// The replacement pair below allocates with malloc and frees with free; the
// compiler cannot see that they match.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size)
{
  ++allocations;
  if (void* p = std::malloc(size == 0 ? 1 : size))
    {
      return p;
    }
  throw std::bad_alloc();
}

void operator delete(void* p) noexcept
{
  std::free(p);
}

void operator delete(void* p, std::size_t) noexcept
{
  std::free(p);
}

namespace
{
  typedef RTC::RingBuffer<cdrMemoryStream> Buffer;

  cdrMemoryStream datum(std::size_t size)
  {
    cdrMemoryStream s;
    std::vector<CORBA::Octet> bytes(size, 0x5a);
    s.put_octet_array(bytes.data(), static_cast<int>(size));
    return s;
  }

  //! Returns once every thread of the run has come here.
  void meet(int threads)
  {
    static std::mutex mutex;
    static std::condition_variable met;
    static int arrived = 0;
    static long round = 0;
    std::unique_lock<std::mutex> lock(mutex);
    const long mine = round;
    if (++arrived == threads)
      {
        arrived = 0;
        ++round;
        met.notify_all();
        return;
      }
    met.wait(lock, [&] { return round != mine; });
  }

  Buffer& shared()
  {
    static Buffer buffer;
    return buffer;
  }

  void BM_WriteRead(benchmark::State& state)
  {
    const std::size_t size = static_cast<std::size_t>(state.range(0));
    Buffer local;
    Buffer& buffer = state.threads() > 1 ? shared() : local;
    const cdrMemoryStream in = datum(size);
    cdrMemoryStream out;
    // Warm: every element has taken a datum of this size once, and the
    // threads of a run have all written and read beside each other (a
    // buffer that the threads before left alone gave back what they did
    // not need).
    for (int round = 0; round < 2; ++round)
      {
        for (int i = 0; i < 64; ++i)
          {
            buffer.write(in);
            buffer.read(out);
          }
        meet(state.threads());
      }
    const std::size_t before = allocations;
    for (auto _ : state)
      {
        buffer.write(in);
        buffer.read(out);
        benchmark::DoNotOptimize(out.bufPtr());
      }
    state.counters["allocs_per_datum"] =
      benchmark::Counter(static_cast<double>(allocations - before),
                         benchmark::Counter::kAvgIterations);
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(size));
  }

  // Frames after a burst of larger data, all read: the frames allocate
  // nothing, and the buffer holds what they need, not what the burst left
  // (held_MiB: the elements' memory at the end; a frame is 0.88 MiB).
  void BM_FramesAfterABurst(benchmark::State& state)
  {
    Buffer buffer;
    cdrMemoryStream out;
    const cdrMemoryStream large = datum(6220800);
    for (int i = 0; i < 8; ++i)
      {
        buffer.write(large);
      }
    for (int i = 0; i < 8; ++i)
      {
        buffer.read(out);
      }
    out = cdrMemoryStream();
    const cdrMemoryStream frame = datum(921600);
    for (int i = 0; i < 64; ++i)
      {
        buffer.write(frame);
        buffer.read(out);
      }
    const std::size_t before = allocations;
    for (auto _ : state)
      {
        buffer.write(frame);
        buffer.read(out);
        benchmark::DoNotOptimize(out.bufPtr());
      }
    state.counters["allocs_per_datum"] =
      benchmark::Counter(static_cast<double>(allocations - before),
                         benchmark::Counter::kAvgIterations);
    state.counters["held_MiB"] = static_cast<double>(buffer.memoryHeld()) / (1 << 20);
    state.SetItemsProcessed(state.iterations());
  }

  BENCHMARK(BM_WriteRead)->Arg(921600)->Arg(8)->UseRealTime();
  BENCHMARK(BM_WriteRead)->Arg(921600)->Arg(8)->Threads(4)->UseRealTime();
  BENCHMARK(BM_FramesAfterABurst)->UseRealTime();
}

BENCHMARK_MAIN();
