// Where the memory of the ring buffer's large elements goes: memory given
// back leaves the process at once, without a heap-wide trim (this program
// replaces the C library's malloc_trim to count its calls: such a trim on
// the thread that carries the data walks the whole heap and leaves the
// next large block of anyone, the ORB's too, to fault in fresh pages), and
// a steady stream of frames of one size, read as a component reads them,
// reuses its elements' memory without faulting in fresh pages.

#include <vela/detail/RingBuffer.h>

#include <gtest/gtest.h>
#include <testkit/Memory.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <fstream>
#include <utility>
#include <vector>

namespace
{
  std::atomic<int> g_heapTrims{0};
}

// Takes the place of the C library's for the whole program (the runtime
// library's calls too, the program exporting it): counted, and nothing is
// trimmed.
extern "C" __attribute__((visibility("default"))) int malloc_trim(std::size_t)
{
  g_heapTrims.fetch_add(1);
  return 0;
}

namespace
{
  typedef RTC::RingBuffer<cdrMemoryStream> Buffer;
  typedef RTC::BufferStatus Status;
  constexpr std::size_t MiB = std::size_t(1) << 20;

  cdrMemoryStream octets(std::size_t size, unsigned char mark)
  {
    std::vector<CORBA::Octet> bytes(size, mark);
    cdrMemoryStream s(static_cast<CORBA::ULong>(size));
    s.put_octet_array(bytes.data(), static_cast<int>(size));
    return s;
  }

  long minorFaults()
  {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
  }

  //! Reads in place, as the typed input port does.
  struct Visit : Buffer::Visitor
  {
    unsigned char last = 0;
    void operator()(const cdrMemoryStream& element) override
    {
      last = static_cast<const unsigned char*>(element.bufPtr())[element.bufSize() - 1];
    }
  };

  //! A datum received as the transport receives it: an element reserved
  //! for its size, filled in place, stored and let go.
  void receive(Buffer& buffer, const cdrMemoryStream& datum, std::vector<const void*>* seen)
  {
    cdrMemoryStream* element = buffer.reserve(datum.bufSize());
    ASSERT_NE(nullptr, element);
    element->rewindPtrs();
    element->put_octet_array(static_cast<const CORBA::Octet*>(datum.bufPtr()),
                             static_cast<int>(datum.bufSize()));
    if (seen != nullptr && std::find(seen->begin(), seen->end(), element->bufPtr()) == seen->end())
      {
        seen->push_back(element->bufPtr());
      }
    ASSERT_EQ(Status::BUFFER_OK, buffer.commit(element));
    buffer.release(element);
  }

  // Eight large data, then all read: what the buffer gives back leaves the
  // process there and then, and nothing asks the heap to trim itself.
  TEST(RingBufferMemory, ABurstsMemoryLeavesTheProcessWithoutAHeapWideTrim)
  {
    const std::size_t size = 8 * MiB;
    Buffer buffer;
    const cdrMemoryStream first = octets(size, 0);
    receive(buffer, first, nullptr);
    Visit visit;
    ASSERT_EQ(Status::BUFFER_OK, buffer.read(visit));
    for (unsigned char i = 1; i <= 8; ++i)
      {
        receive(buffer, octets(size, i), nullptr);
      }
    const long long full = testkit::residentBytes();
    for (unsigned char i = 1; i <= 8; ++i)
      {
        ASSERT_EQ(Status::BUFFER_OK, buffer.read(visit));
        ASSERT_EQ(i, visit.last);
      }
    EXPECT_LE(buffer.memoryHeld(), 3 * size + MiB);
    EXPECT_EQ(0, g_heapTrims.load());
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // Five data's memory went: at least four of them left the process.
    const long long dropped = full - testkit::residentBytes();
    EXPECT_GE(dropped, static_cast<long long>(4 * size))
      << dropped / static_cast<long long>(MiB) << " MiB left";
#else
    (void)full;
#endif
    buffer.addUser();
    buffer.removeUser();
    EXPECT_LT(buffer.memoryHeld(), 64 * 1024u);
    EXPECT_EQ(0, g_heapTrims.load());
  }

  // Frames of one size, the reader a few frames behind now and then while
  // frames keep coming (as a component reading from its periodic context
  // on a busy machine is): the elements' memory is reused, so the frames
  // fault in no fresh pages once warm.
  TEST(RingBufferMemory, SteadyFramesOfOneSizeReuseTheirMemory)
  {
    const std::size_t size = 6220800;
    Buffer buffer;
    const cdrMemoryStream frame = octets(size, 7);
    Visit visit;
    // Frames received, then frames read, step after step: the reader
    // falls up to four frames behind and catches up, never reading more
    // in a row than it was behind.
    const std::pair<int, int> steps[] = {{1, 1}, {2, 1}, {2, 1}, {1, 2}, {1, 2}, {1, 1},
                                         {3, 1}, {1, 2}, {2, 1}, {1, 2}, {1, 2}, {1, 1}};
    std::vector<const void*> seen;
    long faults = 0;
    for (int round = 0; round < 4; ++round)
      {
        const long before = minorFaults();
        for (const auto& [received, read] : steps)
          {
            for (int i = 0; i < received; ++i)
              {
                ASSERT_NO_FATAL_FAILURE(receive(buffer, frame, round > 0 ? &seen : nullptr));
              }
            for (int i = 0; i < read; ++i)
              {
                ASSERT_EQ(Status::BUFFER_OK, buffer.read(visit));
                ASSERT_EQ(7, visit.last);
              }
          }
        if (round > 0)
          {
            faults += minorFaults() - before;
          }
      }
    // The readback datum's, the unread ones' and the one being filled.
    EXPECT_LE(seen.size(), 5u);
    // Fewer than one frame's pages over 51 frames (a frame in memory taken
    // anew faults in all of its pages).
    EXPECT_LT(faults, static_cast<long>(size / ::sysconf(_SC_PAGESIZE))) << faults;
    EXPECT_EQ(0, g_heapTrims.load());
  }

  // A reader slower than its writer, as a component that drains its
  // buffer at its context's rate while frames keep coming: the writer
  // fills the ring (overwriting the oldest frames), the reader empties it,
  // again and again. That is no burst: once the ring has filled twice, its
  // elements stay for the next fill, so the frames fault in no fresh pages
  // (giving them back after each drain made every frame's memory anew).
  TEST(RingBufferMemory, AReaderThatLetsTheRingFillAgainAndAgainKeepsItsElements)
  {
    const std::size_t size = 3 * MiB;
    Buffer buffer(4);
    const cdrMemoryStream frame = octets(size, 5);
    Visit visit;
    long faults = 0;
    for (int round = 0; round < 6; ++round)
      {
        const long before = minorFaults();
        for (int i = 0; i < 6; ++i)
          {
            ASSERT_NO_FATAL_FAILURE(receive(buffer, frame, nullptr));
          }
        while (buffer.readable() > 0)
          {
            ASSERT_EQ(Status::BUFFER_OK, buffer.read(visit));
            ASSERT_EQ(5, visit.last);
          }
        // The first fill is a burst (its memory goes); the second makes
        // the elements the reader keeps needing.
        if (round > 1)
          {
            faults += minorFaults() - before;
          }
      }
    // Fewer than one frame's pages over 24 frames.
    EXPECT_LT(faults, static_cast<long>(size / ::sysconf(_SC_PAGESIZE))) << faults;
    EXPECT_EQ(0, g_heapTrims.load());
  }
}
