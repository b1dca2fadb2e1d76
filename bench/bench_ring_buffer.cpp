// The ring buffer on the data path: one write and one read of a datum per
// iteration, for a camera frame (921,600 bytes) and for an 8-byte value,
// from one thread and from four threads at once on one buffer. Reported:
// the time per datum and allocs_per_datum, the allocations made per datum
// once the buffer is warm (expected: 0).

#include <vela/detail/RingBuffer.h>

#include <atomic>
#include <cstdlib>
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
    // Warm: every element has taken a datum of this size once.
    for (int i = 0; i < 64; ++i)
      {
        buffer.write(in);
        buffer.read(out);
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

  BENCHMARK(BM_WriteRead)->Arg(921600)->Arg(8)->UseRealTime();
  BENCHMARK(BM_WriteRead)->Arg(921600)->Arg(8)->Threads(4)->UseRealTime();
}

BENCHMARK_MAIN();
