// Four writers (two copying their data in, two filling reserved elements in
// place) and two readers on one ring buffer, under each full policy:
// no value is delivered twice or torn, each reader sees each writer's
// values in the order written, and every value is accounted for: delivered,
// refused to its writer, or dropped by the overwrite policy.

#include <vela/detail/RingBuffer.h>

#include <plinth/Properties.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace
{
  typedef RTC::RingBuffer<cdrMemoryStream> Buffer;
  typedef RTC::BufferStatus Status;

  constexpr int WRITERS = 4;
  constexpr int READERS = 2;
  // Kept below 2 to the power 24, so that a sequence number never reaches the top octet, where the
  // check word puts the writer.
  constexpr CORBA::ULong VALUES = 100000;

  struct WriterResult
  {
    std::size_t stored = 0;
    std::size_t refused = 0;
  };

  struct ReaderResult
  {
    std::vector<std::uint64_t> values; // writer << 32 | sequence
    std::size_t torn = 0;
    std::size_t outOfOrder = 0;
  };

  // Carries no state of its own: the parameter is the full policy's text, which the test hands
  // unchanged to the buffer's settings.
  class RingBufferStress : public ::testing::TestWithParam<const char*>
  {
  };

  TEST_P(RingBufferStress, EveryValueIsDeliveredOnceOrReportedLost)
  {
    Buffer buffer;
    plinth::Properties settings;
    settings["write.full_policy"] = GetParam();
    settings["write.timeout"] = "0.05";
    settings["read.empty_policy"] = "block";
    // The finite wait brings a reader back from an empty buffer, so that it can look at the
    // writing counter again and finish.
    settings["read.timeout"] = "0.05";
    buffer.init(settings);

    std::atomic<int> writing{WRITERS};
    // Sized before any thread starts, and each thread touches only its own slot, so the results
    // need no lock; they are read after the joins.
    std::vector<WriterResult> written(WRITERS);
    std::vector<ReaderResult> read(READERS);
    std::vector<std::thread> threads;
    for (int w = 0; w < WRITERS; ++w)
      {
        threads.emplace_back([&, w] {
          // Half the writers copy their datum in, the others fill a
          // reserved element in place.
          const bool inPlace = w % 2 == 1;
          cdrMemoryStream own;
          for (CORBA::ULong seq = 0; seq < VALUES; ++seq)
            {
              cdrMemoryStream& s = inPlace ? *buffer.reserve() : own;
              // The stream is used again for each value: without the rewind the new octets would
              // follow the old ones and the datum would outgrow its 12 octets.
              s.rewindPtrs();
              CORBA::ULong writer = w;
              writer >>= s;
              seq >>= s;
              // Ties both numbers together, so a datum mixed from two writes fails the test:
              // writer 1 with sequence 2 gives ~0x01000002, which is 0xfefffffd.
              CORBA::ULong check = ~(seq ^ (writer << 24));
              check >>= s;
              const Status::Enum result = inPlace ? buffer.commit(&s) : buffer.write(s);
              if (inPlace)
                {
                  // Released whatever commit returned; the stream must not be touched after this.
                  buffer.release(&s);
                }
              if (result == Status::BUFFER_OK)
                {
                  ++written[w].stored;
                }
              else
                {
                  // Any result but BUFFER_OK counts as refused, and the value is not tried again,
                  // so readers may see gaps in a writer's sequence.
                  ++written[w].refused;
                }
            }
          --writing;
        });
      }
    for (int r = 0; r < READERS; ++r)
      {
        threads.emplace_back([&, r] {
          ReaderResult& mine = read[r];
          mine.values.reserve(WRITERS * VALUES);
          std::vector<long> last(WRITERS, -1);
          cdrMemoryStream s;
          for (;;)
            {
              // Loaded before the read, not after: otherwise the last writer could store a value
              // and finish between an empty read and the load, and that value would stay behind.
              const bool done = writing.load() == 0;
              if (buffer.read(s) != Status::BUFFER_OK)
                {
                  if (done)
                    {
                      return; // writers finished before an empty read
                    }
                  continue;
                }
              CORBA::ULong writer, seq, check;
              s.rewindInputPtr();
              writer <<= s;
              seq <<= s;
              check <<= s;
              // The writer's range is checked here because it indexes last below and seen later.
              if (s.bufSize() != 12 || writer >= WRITERS || check != ~(seq ^ (writer << 24)))
                {
                  ++mine.torn;
                  continue;
                }
              // Gaps pass, repeats do not: after 7, a 9 is fine, while 7 or 5 counts as out of
              // order.
              if (static_cast<long>(seq) <= last[writer])
                {
                  ++mine.outOfOrder;
                }
              last[writer] = seq;
              mine.values.push_back(std::uint64_t(writer) << 32 | seq);
            }
        });
      }
    for (std::thread& t : threads)
      {
        t.join();
      }

    std::vector<std::vector<bool>> seen(WRITERS, std::vector<bool>(VALUES, false));
    std::size_t delivered = 0;
    std::size_t twice = 0;
    for (const ReaderResult& r : read)
      {
        EXPECT_EQ(0u, r.torn);
        EXPECT_EQ(0u, r.outOfOrder);
        for (std::uint64_t v : r.values)
          {
            // A vector<bool> element is a proxy, so assigning to slot sets the bit in seen
            // although slot is declared by value.
            auto slot = seen[v >> 32][v & 0xffffffffu];
            twice += slot ? 1 : 0;
            slot = true;
            ++delivered;
          }
      }
    EXPECT_EQ(0u, twice);

    std::size_t stored = 0;
    std::size_t refused = 0;
    for (const WriterResult& w : written)
      {
        EXPECT_EQ(VALUES, w.stored + w.refused);
        stored += w.stored;
        refused += w.refused;
      }
    EXPECT_EQ(0u, buffer.readable());
    // If all 400000 values are stored and 1000 are overwritten, 399000 must have been delivered; a
    // torn datum is not in values and would break this sum too.
    EXPECT_EQ(stored, delivered + buffer.overwriteCount());
    const std::string policy = GetParam();
    if (policy == "overwrite")
      {
        EXPECT_EQ(0u, refused);
      }
    else
      {
        EXPECT_EQ(0u, buffer.overwriteCount());
      }
  }

  INSTANTIATE_TEST_SUITE_P(FullPolicies, RingBufferStress,
                           ::testing::Values("overwrite", "do_nothing", "block"));
}
