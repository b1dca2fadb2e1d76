// The ring buffer on its own: defaults, the full and empty policies with
// their time-outs, its settings, the position operations, and a blocked
// read ended by a write from another thread.

#include <vela/detail/RingBuffer.h>

#include <plinth/Properties.h>

#include <testkit/WaitFor.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace
{
  typedef RTC::RingBuffer<cdrMemoryStream> Buffer;
  typedef RTC::BufferStatus Status;
  using Clock = std::chrono::steady_clock;

  cdrMemoryStream datum(CORBA::ULong value)
  {
    cdrMemoryStream s;
    value >>= s;
    return s;
  }

  CORBA::ULong valueOf(cdrMemoryStream& s)
  {
    s.rewindInputPtr();
    CORBA::ULong value = 0;
    value <<= s;
    return value;
  }

  plinth::Properties props(const std::map<std::string, std::string>& values)
  {
    plinth::Properties p;
    for (const auto& kv : values)
      {
        p[kv.first] = kv.second;
      }
    return p;
  }

  void fill(Buffer& buffer, CORBA::ULong count)
  {
    for (CORBA::ULong i = 1; i <= count; ++i)
      {
        ASSERT_EQ(Status::BUFFER_OK, buffer.write(datum(i)));
      }
  }

  std::vector<CORBA::ULong> drain(Buffer& buffer)
  {
    std::vector<CORBA::ULong> values;
    cdrMemoryStream out;
    while (buffer.readable() > 0)
      {
        EXPECT_EQ(Status::BUFFER_OK, buffer.read(out));
        values.push_back(valueOf(out));
      }
    return values;
  }

  double secondsSince(Clock::time_point start)
  {
    return std::chrono::duration<double>(Clock::now() - start).count();
  }

  TEST(RingBuffer, NewBufferHasTheDefaults)
  {
    Buffer buffer;
    EXPECT_EQ(8u, buffer.length());
    EXPECT_EQ(0u, buffer.readable());
    EXPECT_EQ(8u, buffer.writable());
    EXPECT_TRUE(buffer.empty());
    EXPECT_FALSE(buffer.full());
    cdrMemoryStream out;
    EXPECT_EQ(Status::BUFFER_EMPTY, buffer.read(out));
  }

  TEST(RingBuffer, DefaultPoliciesOverwriteTheOldestAndReadBack)
  {
    Buffer buffer;
    fill(buffer, 9);
    EXPECT_TRUE(buffer.full());
    EXPECT_EQ(1u, buffer.overwriteCount());
    EXPECT_EQ((std::vector<CORBA::ULong>{2, 3, 4, 5, 6, 7, 8, 9}), drain(buffer));

    cdrMemoryStream out;
    EXPECT_EQ(Status::BUFFER_OK, buffer.read(out));
    EXPECT_EQ(9u, valueOf(out));
    EXPECT_EQ(0u, buffer.readable());
  }

  // One operation on a buffer in a given state, under given settings.
  struct PolicyCase
  {
    const char* name;
    std::map<std::string, std::string> settings;
    CORBA::ULong prefill; // data written before
    CORBA::ULong preread; // of them, read before
    bool write;           // the operation: write 100, or read
    long sec;
    long nsec;
    Status::Enum expected;
    double minSeconds;               // the operation waits at least this long
    std::vector<CORBA::ULong> after; // what the buffer then holds
    CORBA::ULong readValue;          // the value a successful read gives
  };

  TEST(RingBuffer, FullAndEmptyPoliciesWithTheirTimeOuts)
  {
    const std::vector<PolicyCase> cases = {
      {"overwrite on full",
       {},
       8,
       0,
       true,
       -1,
       0,
       Status::BUFFER_OK,
       0,
       {2, 3, 4, 5, 6, 7, 8, 100},
       0},
      {"do_nothing on full",
       {{"write.full_policy", "do_nothing"}},
       8,
       0,
       true,
       -1,
       0,
       Status::BUFFER_FULL,
       0,
       {1, 2, 3, 4, 5, 6, 7, 8},
       0},
      {"block on full times out",
       {{"write.full_policy", " BLOCK "}, {"write.timeout", "0.2"}},
       8,
       0,
       true,
       -1,
       0,
       Status::TIMEOUT,
       0.2,
       {1, 2, 3, 4, 5, 6, 7, 8},
       0},
      {"caller's zero time-out on full",
       {},
       8,
       0,
       true,
       0,
       0,
       Status::TIMEOUT,
       0,
       {1, 2, 3, 4, 5, 6, 7, 8},
       0},
      {"caller's zero time-out with room", {}, 1, 0, true, 0, 0, Status::BUFFER_OK, 0, {1, 100}, 0},
      {"unknown full policy keeps overwrite",
       {{"write.full_policy", "drop"}},
       8,
       0,
       true,
       -1,
       0,
       Status::BUFFER_OK,
       0,
       {2, 3, 4, 5, 6, 7, 8, 100},
       0},
      {"readback before any write", {}, 0, 0, false, -1, 0, Status::BUFFER_EMPTY, 0, {}, 0},
      {"readback gives the last value", {}, 2, 2, false, -1, 0, Status::BUFFER_OK, 0, {}, 2},
      {"do_nothing on empty",
       {{"read.empty_policy", "do_nothing"}},
       2,
       2,
       false,
       -1,
       0,
       Status::BUFFER_EMPTY,
       0,
       {},
       0},
      {"block on empty times out",
       {{"read.empty_policy", "block"}, {"read.timeout", "0.2"}},
       0,
       0,
       false,
       -1,
       0,
       Status::TIMEOUT,
       0.2,
       {},
       0},
      {"caller's zero time-out on empty beats readback",
       {},
       1,
       1,
       false,
       0,
       0,
       Status::TIMEOUT,
       0,
       {},
       0},
      {"read policy is case-sensitive",
       {{"read.empty_policy", "Block"}},
       1,
       1,
       false,
       -1,
       0,
       Status::BUFFER_OK,
       0,
       {},
       1},
      {"blank time-out keeps one second",
       {{"read.empty_policy", "block"}, {"read.timeout", " "}},
       0,
       0,
       false,
       -1,
       0,
       Status::TIMEOUT,
       1.0,
       {},
       0},
      {"read with data",
       {{"read.empty_policy", "do_nothing"}},
       3,
       1,
       false,
       -1,
       0,
       Status::BUFFER_OK,
       0,
       {3},
       2},
    };
    for (const PolicyCase& c : cases)
      {
        SCOPED_TRACE(c.name);
        Buffer buffer;
        buffer.init(props(c.settings));
        fill(buffer, c.prefill);
        cdrMemoryStream out;
        for (CORBA::ULong i = 0; i < c.preread; ++i)
          {
            ASSERT_EQ(Status::BUFFER_OK, buffer.read(out));
          }
        const auto start = Clock::now();
        const Status::Enum result =
          c.write ? buffer.write(datum(100), c.sec, c.nsec) : buffer.read(out, c.sec, c.nsec);
        const double waited = secondsSince(start);
        EXPECT_EQ(c.expected, result) << Status::toString(result);
        EXPECT_GE(waited, c.minSeconds - 0.01);
        EXPECT_LT(waited, c.minSeconds + 5.0 * testkit::slowdown);
        if (!c.write && result == Status::BUFFER_OK)
          {
            EXPECT_EQ(c.readValue, valueOf(out));
          }
        if (c.write || c.after.size() > 0)
          {
            EXPECT_EQ(c.after, drain(buffer));
          }
      }
  }

  TEST(RingBuffer, BlockedReadIsEndedByAWriteFromAnotherThread)
  {
    Buffer buffer;
    buffer.init(props({{"read.empty_policy", "block"}, {"read.timeout", "10"}}));
    auto reader = std::async(std::launch::async, [&buffer] {
      cdrMemoryStream out;
      const Status::Enum result = buffer.read(out);
      return std::make_pair(result, result == Status::BUFFER_OK ? valueOf(out) : 0);
    });
    std::thread writer([&buffer] { buffer.write(datum(42)); });
    const std::future_status ended = reader.wait_for(testkit::scaled(std::chrono::seconds(20)));
    writer.join(); // on every path
    ASSERT_EQ(std::future_status::ready, ended);
    const auto got = reader.get();
    EXPECT_EQ(Status::BUFFER_OK, got.first);
    EXPECT_EQ(42u, got.second);
  }

  TEST(RingBuffer, BlockedWriteIsEndedByAReadFromAnotherThread)
  {
    Buffer buffer;
    buffer.init(props({{"write.full_policy", "block"}, {"write.timeout", "10"}}));
    fill(buffer, 8);
    auto writer = std::async(std::launch::async, [&buffer] { return buffer.write(datum(9)); });
    cdrMemoryStream out;
    EXPECT_EQ(Status::BUFFER_OK, buffer.read(out));
    EXPECT_EQ(1u, valueOf(out));
    ASSERT_EQ(std::future_status::ready,
              writer.wait_for(testkit::scaled(std::chrono::seconds(20))));
    EXPECT_EQ(Status::BUFFER_OK, writer.get());
    EXPECT_EQ((std::vector<CORBA::ULong>{2, 3, 4, 5, 6, 7, 8, 9}), drain(buffer));
  }

  // Closing wakes the waiters of every kind at once with an error, long
  // before their time-outs, and refuses later waits; what needs no wait
  // goes on.
  TEST(RingBuffer, CloseEndsEveryWaitWithAnError)
  {
    Buffer buffer;
    buffer.init(props({{"length", "1"}, {"write.full_policy", "block"}, {"write.timeout", "10"}}));
    Buffer empty;
    empty.init(props({{"read.empty_policy", "block"}, {"read.timeout", "10"}}));
    fill(buffer, 1);
    cdrMemoryStream* reserved = buffer.reserve();
    *reserved = datum(3);
    const auto start = Clock::now();
    auto writer = std::async(std::launch::async, [&buffer] { return buffer.write(datum(2)); });
    auto committer =
      std::async(std::launch::async, [&buffer, reserved] { return buffer.commit(reserved); });
    auto reader = std::async(std::launch::async, [&empty] {
      cdrMemoryStream out;
      return empty.read(out);
    });
    // Whether each has begun to wait or not, none waits out its time-out:
    // all are done in less time than one time-out, which a wait that missed
    // the close would take in full, however loaded the machine.
    buffer.close();
    empty.close();
    for (auto* waiter : {&writer, &committer, &reader})
      {
        ASSERT_EQ(std::future_status::ready,
                  waiter->wait_for(testkit::scaled(std::chrono::seconds(20))));
        EXPECT_EQ(Status::BUFFER_ERROR, waiter->get());
      }
    EXPECT_LT(secondsSince(start), 10.0);
    buffer.release(reserved);
    // Later waits are refused at once; reads of data and waits that are
    // not needed still work.
    EXPECT_EQ(Status::BUFFER_ERROR, buffer.write(datum(4)));
    cdrMemoryStream out;
    EXPECT_EQ(Status::BUFFER_ERROR, empty.read(out));
    EXPECT_EQ(Status::BUFFER_OK, buffer.read(out));
    EXPECT_EQ(1u, valueOf(out));
    EXPECT_EQ(Status::BUFFER_OK, buffer.write(datum(5)));
  }

  // An interrupt ends the waits in progress only: a shared buffer stays
  // in use.
  TEST(RingBuffer, InterruptEndsTheWaitsInProgressOnly)
  {
    Buffer buffer;
    buffer.init(props({{"read.empty_policy", "block"}, {"read.timeout", "10"}}));
    auto reader = std::async(std::launch::async, [&buffer] {
      cdrMemoryStream out;
      return buffer.read(out);
    });
    // Interrupted until it ends: once it waits, the next interrupt wakes it.
    ASSERT_TRUE(testkit::waitFor([&] {
      buffer.interrupt();
      return reader.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    }));
    EXPECT_EQ(Status::BUFFER_ERROR, reader.get());
    cdrMemoryStream out;
    EXPECT_EQ(Status::TIMEOUT, buffer.read(out, 0, 1000000));
    fill(buffer, 1);
    EXPECT_EQ(Status::BUFFER_OK, buffer.read(out));
  }

  TEST(RingBuffer, LengthSettingsAreKeptOrRefusedByName)
  {
    struct Case
    {
      const char* text;
      std::size_t length; // 0: refused
    };
    const Case cases[] = {
      {"0", 8},
      {"", 8},
      {"x", 8},
      {"4", 4},
      {" 16 ", 16},
      {"65536", 65536},
      {"-1", 0},
      {"1e12", 0},
      {"65537", 0},
      {"8x", 0},
      {"99999999999999999999999", 0},
    };
    for (const Case& c : cases)
      {
        SCOPED_TRACE(std::string("length \"") + c.text + "\"");
        Buffer buffer;
        // A refused setting changes nothing else either.
        const plinth::Properties settings =
          props({{"length", c.text}, {"write.full_policy", "do_nothing"}});
        if (c.length != 0)
          {
            buffer.init(settings);
            EXPECT_EQ(c.length, buffer.length());
            continue;
          }
        try
          {
            buffer.init(settings);
            ADD_FAILURE() << "accepted";
          }
        catch (const std::invalid_argument& e)
          {
            EXPECT_NE(std::string::npos, std::string(e.what()).find("\"length\"")) << e.what();
          }
        EXPECT_EQ(8u, buffer.length());
        fill(buffer, 9);
        EXPECT_EQ(1u, buffer.overwriteCount());
      }
  }

  TEST(RingBuffer, TimeOutsOutOfTheirRangeAreRefusedByName)
  {
    const char* const refused[] = {"-1",   "nan",   "inf",  "-inf", "1e12",
                                   "10.5", "1e400", "0.5s", "x"};
    for (const char* key : {"write.timeout", "read.timeout"})
      {
        const bool write = std::string(key) == "write.timeout";
        for (const char* text : refused)
          {
            SCOPED_TRACE(std::string(key) + " \"" + text + "\"");
            Buffer buffer;
            // Block both ways with the other time-out good: a refusal
            // changes none of it.
            try
              {
                buffer.init(props({{"length", "2"},
                                   {"write.full_policy", "block"},
                                   {"read.empty_policy", "block"},
                                   {write ? "read.timeout" : "write.timeout", "0"},
                                   {key, text}}));
                ADD_FAILURE() << "accepted";
              }
            catch (const std::invalid_argument& e)
              {
                EXPECT_NE(std::string::npos,
                          std::string(e.what()).find(std::string("\"") + key + "\""))
                  << e.what();
              }
            EXPECT_EQ(8u, buffer.length());
            fill(buffer, 9);
            EXPECT_EQ(1u, buffer.overwriteCount());
          }
      }
    // The bounds themselves are taken.
    for (const char* text : {"0", "1e-30", " 10 "})
      {
        SCOPED_TRACE(text);
        Buffer buffer;
        buffer.init(props({{"read.empty_policy", "block"}, {"read.timeout", text}}));
        cdrMemoryStream out;
        if (std::string(text) != " 10 ")
          {
            EXPECT_EQ(Status::TIMEOUT, buffer.read(out));
          }
      }
  }

  TEST(RingBuffer, LengthChangeEmptiesTheBuffer)
  {
    Buffer buffer;
    fill(buffer, 3);
    buffer.init(props({{"length", "4"}}));
    EXPECT_EQ(4u, buffer.length());
    EXPECT_EQ(0u, buffer.readable());
    EXPECT_EQ(4u, buffer.writable());
    EXPECT_EQ(Status::PRECONDITION_NOT_MET, buffer.length(0));
    EXPECT_EQ(Status::PRECONDITION_NOT_MET, buffer.length(Buffer::MAX_LENGTH + 1));
    EXPECT_EQ(4u, buffer.length());
    fill(buffer, 5);
    EXPECT_EQ((std::vector<CORBA::ULong>{2, 3, 4, 5}), drain(buffer));
  }

  TEST(RingBuffer, PositionOperations)
  {
    Buffer buffer;
    EXPECT_EQ(buffer.wptr(0), buffer.rptr(0));
    EXPECT_EQ(Status::PRECONDITION_NOT_MET, buffer.advanceWptr(-1));
    EXPECT_EQ(Status::BUFFER_OK, buffer.advanceRptr(0));

    EXPECT_EQ(Status::BUFFER_OK, buffer.put(datum(7)));
    EXPECT_EQ(0u, buffer.readable());
    EXPECT_EQ(Status::BUFFER_OK, buffer.advanceWptr(1));
    EXPECT_EQ(buffer.rptr(0), buffer.wptr(-1));
    EXPECT_EQ(7u, valueOf(*buffer.rptr(0)));

    fill(buffer, 1);
    EXPECT_EQ(2u, buffer.readable());
    EXPECT_EQ(Status::PRECONDITION_NOT_MET, buffer.advanceRptr(3));
    EXPECT_EQ(2u, buffer.readable());
    EXPECT_EQ(7u, valueOf(buffer.get()));
    cdrMemoryStream copy;
    EXPECT_EQ(Status::BUFFER_OK, buffer.get(copy));
    EXPECT_EQ(7u, valueOf(copy));
    EXPECT_EQ(Status::BUFFER_OK, buffer.advanceRptr(1));
    EXPECT_EQ(1u, valueOf(buffer.get()));
    EXPECT_EQ(Status::BUFFER_OK, buffer.advanceRptr(-1));
    EXPECT_EQ(2u, buffer.readable());

    EXPECT_EQ(Status::BUFFER_OK, buffer.reset());
    EXPECT_TRUE(buffer.empty());
    cdrMemoryStream out;
    EXPECT_EQ(Status::BUFFER_EMPTY, buffer.read(out)); // nothing written since the reset
  }

  TEST(RingBuffer, ElementLentByGetSurvivesOverwrites)
  {
    // A sender that sends the element at the read position in place while
    // the writer keeps overwriting.
    Buffer buffer(2);
    fill(buffer, 2);
    const cdrMemoryStream& sending = buffer.get();
    for (CORBA::ULong i = 50; i < 54; ++i)
      {
        ASSERT_EQ(Status::BUFFER_OK, buffer.write(datum(i)));
      }
    EXPECT_EQ(1u, valueOf(const_cast<cdrMemoryStream&>(sending)));
  }

  TEST(RingBuffer, ReservedElementsAreFilledInPlace)
  {
    Buffer buffer(2);
    buffer.init(props({{"write.full_policy", "do_nothing"}}));

    // Released without a commit: nothing is stored.
    cdrMemoryStream* dropped = buffer.reserve();
    buffer.release(dropped);
    EXPECT_TRUE(buffer.empty());

    cdrMemoryStream* first = buffer.reserve();
    CORBA::ULong value = 5;
    value >>= *first;
    EXPECT_EQ(Status::BUFFER_OK, buffer.commit(first));
    EXPECT_EQ(Status::PRECONDITION_NOT_MET, buffer.commit(first)); // once only
    EXPECT_EQ(5u, valueOf(*first));                                // still readable by its writer
    buffer.release(first);

    fill(buffer, 1);
    cdrMemoryStream* refused = buffer.reserve();
    EXPECT_EQ(Status::BUFFER_FULL, buffer.commit(refused));
    buffer.release(refused);
    EXPECT_EQ((std::vector<CORBA::ULong>{5, 1}), drain(buffer));

    cdrMemoryStream other;
    EXPECT_EQ(Status::PRECONDITION_NOT_MET, buffer.commit(&other));
  }

  TEST(RingBuffer, CommittedElementIsNotReusedBeforeItsRelease)
  {
    Buffer buffer(1);
    cdrMemoryStream* mine = buffer.reserve();
    CORBA::ULong value = 77;
    value >>= *mine;
    ASSERT_EQ(Status::BUFFER_OK, buffer.commit(mine));
    // Overwritten and read many times over while its writer still holds it.
    for (CORBA::ULong i = 0; i < 5; ++i)
      {
        ASSERT_EQ(Status::BUFFER_OK, buffer.write(datum(i)));
        cdrMemoryStream out;
        ASSERT_EQ(Status::BUFFER_OK, buffer.read(out));
      }
    EXPECT_EQ(77u, valueOf(*mine));
    buffer.release(mine);
    // A reservation the buffer outlives is not leaked (ASan).
    value >>= *buffer.reserve();
  }

  TEST(RingBuffer, ByteOrderTravelsWithTheDatum)
  {
    Buffer buffer;
    cdrMemoryStream big;
    big.setByteSwapFlag(false);
    CORBA::ULong value = 0x01020304;
    value >>= big;
    ASSERT_EQ(Status::BUFFER_OK, buffer.write(big));
    cdrMemoryStream out;
    ASSERT_EQ(Status::BUFFER_OK, buffer.read(out));
    ASSERT_EQ(4u, out.bufSize());
    EXPECT_EQ(0x01, static_cast<const unsigned char*>(out.bufPtr())[0]);
    EXPECT_EQ(0x01020304u, valueOf(out));
  }

  //! A datum of that many octets, each its value.
  cdrMemoryStream octets(std::size_t size, unsigned char value)
  {
    cdrMemoryStream s;
    const std::vector<unsigned char> bytes(size, value);
    s.put_octet_array(bytes.data(), static_cast<int>(size));
    return s;
  }

  constexpr std::size_t MiB = std::size_t(1) << 20;

  TEST(RingBuffer, MaxBytesSettingsAreKeptOrRefusedByName)
  {
    struct Case
    {
      const char* text;
      bool kept; // false: refused
    };
    const Case cases[] = {{"0", true},         {"", true},           {"x", true},
                          {" 3145728 ", true}, {"4294967296", true}, {"4294967297", false},
                          {"-1", false},       {"1e9", false}};
    for (const Case& c : cases)
      {
        SCOPED_TRACE(std::string("max_bytes \"") + c.text + "\"");
        Buffer buffer;
        const plinth::Properties settings = props({{"max_bytes", c.text}, {"length", "4"}});
        if (c.kept)
          {
            buffer.init(settings);
            EXPECT_EQ(4u, buffer.length());
            continue;
          }
        try
          {
            buffer.init(settings);
            ADD_FAILURE() << "accepted";
          }
        catch (const std::invalid_argument& e)
          {
            EXPECT_NE(std::string::npos, std::string(e.what()).find("\"max_bytes\"")) << e.what();
          }
        EXPECT_EQ(8u, buffer.length()); // nothing changed
      }
  }

  // The elements' memory together stays within "max_bytes": a datum that
  // would pass it is refused as full, whatever the full policy, and is not
  // stored; data that fit are, and an element that does not grow is never
  // refused.
  TEST(RingBuffer, ADatumOverTheByteBudgetIsRefusedAsFull)
  {
    Buffer buffer;
    buffer.init(props({{"max_bytes", std::to_string(3 * MiB + MiB / 2)}}));
    for (unsigned char i = 1; i <= 3; ++i)
      {
        ASSERT_EQ(Status::BUFFER_OK, buffer.write(octets(MiB, i)));
      }
    EXPECT_EQ(Status::BUFFER_FULL, buffer.write(octets(MiB, 4)));
    EXPECT_EQ(nullptr, buffer.reserve(MiB));
    EXPECT_EQ(3u, buffer.readable());
    EXPECT_EQ(Status::BUFFER_OK, buffer.write(octets(10, 5)));
    for (unsigned char i = 1; i <= 3; ++i)
      {
        cdrMemoryStream out;
        ASSERT_EQ(Status::BUFFER_OK, buffer.read(out));
        ASSERT_EQ(MiB, out.bufSize());
        EXPECT_EQ(i, static_cast<const unsigned char*>(out.bufPtr())[MiB - 1]);
      }
    cdrMemoryStream last;
    ASSERT_EQ(Status::BUFFER_OK, buffer.read(last));
    EXPECT_EQ(10u, last.bufSize());

    // Once read, the data's memory serves the next ones: a writer whose
    // reader keeps up is never refused.
    for (unsigned char i = 6; i < 30; ++i)
      {
        ASSERT_EQ(Status::BUFFER_OK, buffer.write(octets(MiB, i))) << int(i);
        cdrMemoryStream out;
        ASSERT_EQ(Status::BUFFER_OK, buffer.read(out));
        EXPECT_EQ(i, static_cast<const unsigned char*>(out.bufPtr())[0]);
      }
  }

  // An element that held a large datum gives its memory back when it takes
  // a far smaller one, so the budget has room for the next large datum;
  // without that, the large datum read long ago would still count.
  TEST(RingBuffer, AnElementFarLargerThanItsDatumGivesItsMemoryBack)
  {
    Buffer buffer(1);
    buffer.init(props({{"max_bytes", std::to_string(5 * MiB)}}));
    ASSERT_EQ(Status::BUFFER_OK, buffer.write(octets(3 * MiB, 1)));
    cdrMemoryStream out;
    ASSERT_EQ(Status::BUFFER_OK, buffer.read(out));
    // Small data go round every element once.
    for (int i = 0; i < 4; ++i)
      {
        ASSERT_EQ(Status::BUFFER_OK, buffer.write(octets(100, 2)));
        ASSERT_EQ(Status::BUFFER_OK, buffer.read(out));
      }
    EXPECT_EQ(Status::BUFFER_OK, buffer.write(octets(3 * MiB, 3)));
    ASSERT_EQ(Status::BUFFER_OK, buffer.read(out));
    EXPECT_EQ(3u, static_cast<const unsigned char*>(out.bufPtr())[0]);

    // Data of one size keep reusing the same memory (once the large
    // datum is no longer among the recent ones, its element gives back
    // what the smaller data do not need).
    std::vector<const void*> seen;
    for (int i = 0; i < 40; ++i)
      {
        ASSERT_EQ(Status::BUFFER_OK, buffer.write(octets(MiB, 4)));
        const void* memory = buffer.get().bufPtr();
        if (i >= 20 && std::find(seen.begin(), seen.end(), memory) == seen.end())
          {
            seen.push_back(memory);
          }
        ASSERT_EQ(Status::BUFFER_OK, buffer.read(out));
      }
    EXPECT_LE(seen.size(), 2u);
  }

  // Once data are read, the memory their elements kept shrinks to the
  // readback datum and about two of the largest recent data, which steady
  // data of that size keep reusing; after smaller data it shrinks further.
  TEST(RingBuffer, ReadDataKeepAboutTwoOfTheLargestRecentDataInMemory)
  {
    Buffer buffer;
    const std::size_t size = 4 * MiB;
    for (unsigned char i = 1; i <= 8; ++i)
      {
        ASSERT_EQ(Status::BUFFER_OK, buffer.write(octets(size, i)));
      }
    EXPECT_GE(buffer.memoryHeld(), 8 * size);
    cdrMemoryStream out;
    for (unsigned char i = 1; i <= 8; ++i)
      {
        ASSERT_EQ(Status::BUFFER_OK, buffer.read(out));
        ASSERT_EQ(i, static_cast<const unsigned char*>(out.bufPtr())[size - 1]);
      }
    EXPECT_LE(buffer.memoryHeld(), 3 * size + MiB);
    ASSERT_EQ(Status::BUFFER_OK, buffer.read(out)); // the readback datum is kept
    EXPECT_EQ(8, static_cast<const unsigned char*>(out.bufPtr())[size - 1]);

    // Steady data of that size, read in place or copied out, reuse it.
    struct Visit : Buffer::Visitor
    {
      unsigned char last = 0;
      void operator()(const cdrMemoryStream& element) override
      {
        last = static_cast<const unsigned char*>(element.bufPtr())[0];
      }
    } visit;
    std::vector<const void*> seen;
    for (unsigned char i = 10; i < 40; ++i)
      {
        ASSERT_EQ(Status::BUFFER_OK, buffer.write(octets(size, i)));
        const void* memory = buffer.get().bufPtr();
        if (std::find(seen.begin(), seen.end(), memory) == seen.end())
          {
            seen.push_back(memory);
          }
        ASSERT_EQ(Status::BUFFER_OK, i % 2 == 0 ? buffer.read(visit) : buffer.read(out));
        EXPECT_EQ(i, i % 2 == 0 ? visit.last : static_cast<const unsigned char*>(out.bufPtr())[0]);
        EXPECT_LE(buffer.memoryHeld(), 3 * size + MiB);
      }
    EXPECT_LE(seen.size(), 3u);
    ASSERT_EQ(Status::BUFFER_OK, buffer.advanceRptr(0)); // ends the loan of get()

    // Once small data are all the recent ones, the large memory goes.
    for (unsigned char i = 0; i < 20; ++i)
      {
        ASSERT_EQ(Status::BUFFER_OK, buffer.write(octets(100, i)));
        ASSERT_EQ(Status::BUFFER_OK, buffer.read(out));
      }
    EXPECT_LT(buffer.memoryHeld(), MiB);
  }

  // When the last user of a shared buffer goes, its data go, unread or
  // readback, and so does every element's memory: also that of a reserved
  // element, which is then never stored, and that of an element being read
  // in place, once the read is over. Until then, nothing changes.
  TEST(RingBuffer, TheLastUserGoingTakesTheDataAndTheirMemory)
  {
    const std::size_t size = 2 * MiB;
    Buffer buffer;
    buffer.addUser();
    buffer.addUser();
    for (unsigned char i = 1; i <= 3; ++i)
      {
        ASSERT_EQ(Status::BUFFER_OK, buffer.write(octets(size, i)));
      }
    cdrMemoryStream out;
    ASSERT_EQ(Status::BUFFER_OK, buffer.read(out));
    cdrMemoryStream* reserved = buffer.reserve(size);
    ASSERT_NE(nullptr, reserved);
    const std::vector<unsigned char> bytes(size, 9);
    reserved->put_octet_array(bytes.data(), static_cast<int>(size));
    buffer.removeUser();
    EXPECT_EQ(2u, buffer.readable());
    EXPECT_GE(buffer.memoryHeld(), 4 * size);

    buffer.removeUser();
    EXPECT_EQ(0u, buffer.readable());
    EXPECT_EQ(Status::BUFFER_EMPTY, buffer.read(out)); // no readback either
    EXPECT_EQ(Status::BUFFER_ERROR, buffer.commit(reserved));
    buffer.release(reserved);
    EXPECT_LT(buffer.memoryHeld(), 64 * 1024u);

    // Still usable; the users are counted anew.
    struct Visit : Buffer::Visitor
    {
      Buffer* buffer = nullptr;
      unsigned char seen = 0;
      void operator()(const cdrMemoryStream& element) override
      {
        buffer->removeUser();
        seen = static_cast<const unsigned char*>(element.bufPtr())[size - 1];
      }
      std::size_t size = 0;
    } visit;
    visit.buffer = &buffer;
    visit.size = size;
    buffer.addUser();
    ASSERT_EQ(Status::BUFFER_OK, buffer.write(octets(size, 7)));
    ASSERT_EQ(Status::BUFFER_OK, buffer.read(visit));
    EXPECT_EQ(7, visit.seen);
    EXPECT_LT(buffer.memoryHeld(), 64 * 1024u);
    EXPECT_EQ(Status::BUFFER_EMPTY, buffer.read(out));
  }

  //! Whether the next datum read holds size octets, each the value (those
  //! of a read-only stream run from its start to its input end).
  ::testing::AssertionResult readsAs(Buffer& buffer, std::size_t size, unsigned char value)
  {
    typedef RTC::buffer_detail::ExternalOctets External;
    cdrMemoryStream out;
    const Status::Enum status = buffer.read(out);
    if (status != Status::BUFFER_OK)
      {
        return ::testing::AssertionFailure() << "read: " << status;
      }
    const unsigned char* begin = static_cast<const unsigned char*>(out.bufPtr());
    const unsigned char* end = begin + out.bufSize();
    if (out.readOnly())
      {
        begin = External::begin(out);
        end = External::end(out);
      }
    if (static_cast<std::size_t>(end - begin) != size ||
        !std::all_of(begin, end, [value](unsigned char c) { return c == value; }))
      {
        return ::testing::AssertionFailure()
               << end - begin << " octets, the first " << (begin == end ? -1 : int(*begin))
               << "; expected " << size << " of " << int(value);
      }
    return ::testing::AssertionSuccess();
  }

  // Every element reference the buffer hands out is a cdrMemoryStream, to
  // which a plug-in may assign (the stream's assignment is not virtual):
  // whatever the element's memory (a heap block, or a mapping from 2 MiB
  // on) and whatever is assigned (a larger stream, a smaller one, a
  // read-only one over memory of the caller's), the assignment copies the
  // octets (a read-only stream is taken over where it lies, as the stream
  // does) and frees nothing of the element's; the buffer then keeps
  // storing and reading data of both sizes, and gives its memory back.
  TEST(RingBuffer, AssigningToAnElementItHandsOutLeavesItsMemoryWhole)
  {
    enum Ref
    {
      WPTR,
      RPTR,
      GET,
      RESERVE
    };
    enum Source
    {
      LARGER,
      SMALLER,
      READ_ONLY
    };
    const char* const refNames[] = {"wptr", "rptr", "get", "reserve"};
    const char* const sourceNames[] = {"larger", "smaller", "read-only"};
    for (const std::size_t size : {std::size_t(100), 3 * MiB})
      {
        for (const Ref ref : {WPTR, RPTR, GET, RESERVE})
          {
            for (const Source source : {LARGER, SMALLER, READ_ONLY})
              {
                SCOPED_TRACE(std::string(refNames[ref]) + " of " + std::to_string(size) +
                             " octets, assigned a " + sourceNames[source] + " stream");
                const std::size_t sourceSize = source == LARGER    ? 2 * size
                                               : source == SMALLER ? size / 2
                                                                   : size;
                std::vector<unsigned char> external(sourceSize, 9);
                const cdrMemoryStream readOnly(external.data(), external.size());
                const cdrMemoryStream assigned =
                  source == READ_ONLY ? readOnly : octets(sourceSize, 9);

                Buffer buffer(2);
                buffer.addUser();
                // Both places hold unread data of the size: the write and
                // the read position are the first one.
                ASSERT_EQ(Status::BUFFER_OK, buffer.write(octets(size, 1)));
                ASSERT_EQ(Status::BUFFER_OK, buffer.write(octets(size, 2)));
                cdrMemoryStream* element = nullptr;
                switch (ref)
                  {
                  case WPTR:
                    element = buffer.wptr(0);
                    break;
                  case RPTR:
                    element = buffer.rptr(0);
                    break;
                  case GET:
                    element = &buffer.get();
                    break;
                  case RESERVE:
                    element = buffer.reserve(size);
                    break;
                  }
                ASSERT_NE(nullptr, element);
                *element = assigned;
                if (ref == RESERVE)
                  {
                    // Stored over the oldest datum.
                    ASSERT_EQ(Status::BUFFER_OK, buffer.commit(element));
                    buffer.release(element);
                    EXPECT_TRUE(readsAs(buffer, size, 2));
                    EXPECT_TRUE(readsAs(buffer, sourceSize, 9));
                  }
                else
                  {
                    EXPECT_TRUE(readsAs(buffer, sourceSize, 9));
                    EXPECT_TRUE(readsAs(buffer, size, 2));
                  }

                // The buffer keeps working: every element goes round with
                // data of both sizes, written, reserved and filled, read.
                for (unsigned char i = 10; i < 16; ++i)
                  {
                    const std::size_t n = i % 2 == 0 ? size : 3 * MiB + 100 - size;
                    if (i % 3 == 0)
                      {
                        cdrMemoryStream* filled = buffer.reserve(n);
                        ASSERT_NE(nullptr, filled);
                        filled->rewindPtrs();
                        const std::vector<unsigned char> bytes(n, i);
                        filled->put_octet_array(bytes.data(), static_cast<int>(n));
                        ASSERT_EQ(Status::BUFFER_OK, buffer.commit(filled));
                        buffer.release(filled);
                      }
                    else
                      {
                        ASSERT_EQ(Status::BUFFER_OK, buffer.write(octets(n, i)));
                      }
                    ASSERT_TRUE(readsAs(buffer, n, i)) << int(i);
                  }
                ASSERT_EQ(Status::BUFFER_OK, buffer.advanceRptr(0)); // ends get()'s loan
                buffer.removeUser();
                EXPECT_LT(buffer.memoryHeld(), 64 * 1024u);
              }
          }
      }
  }

  // A read in place shows the element itself, pinned: writes meanwhile do
  // not reuse it; the policies answer as for a read into a value.
  TEST(RingBuffer, AReadInPlaceShowsTheElementWhileWritesGoOn)
  {
    struct Visit : Buffer::Visitor
    {
      Buffer* buffer = nullptr;
      std::vector<CORBA::ULong> values;
      void operator()(const cdrMemoryStream& element) override
      {
        for (CORBA::ULong i = 100; i < 110; ++i)
          {
            ASSERT_EQ(Status::BUFFER_OK, buffer->write(datum(i)));
          }
        values.push_back(valueOf(const_cast<cdrMemoryStream&>(element)));
      }
    } visit;
    Buffer buffer(2);
    visit.buffer = &buffer;
    buffer.init(props({{"read.empty_policy", "do_nothing"}}));
    EXPECT_EQ(Status::BUFFER_EMPTY, buffer.read(visit));
    EXPECT_TRUE(visit.values.empty());
    fill(buffer, 1);
    ASSERT_EQ(Status::BUFFER_OK, buffer.read(visit));
    EXPECT_EQ((std::vector<CORBA::ULong>{1}), visit.values);
    EXPECT_EQ((std::vector<CORBA::ULong>{108, 109}), drain(buffer));
  }
}
