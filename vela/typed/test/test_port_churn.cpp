// Data ports of this process connected and disconnected over "corba_cdr"
// thousands of times ("flush" and "new" pushes, pulls), each connection
// carrying one datum of 64 KiB: afterwards the process has the threads it
// had after a warm-up, and its resident memory has grown by little. A
// connection that left a thread (a "new" publisher's) or a buffer (every
// one holds the datum) behind would fail it.
//
// A burst of large data into an input port: once read, the port's buffer
// keeps about two of them in memory, and none once the connection is gone;
// the process's resident memory shows it.

#include <vela/CORBA_SeqUtil.h>
#include <vela/InPort.h>
#include <vela/NVUtil.h>
#include <vela/OutPort.h>
#include <vela/detail/RingBuffer.h>

#include <testkit/Memory.h>
#include <testkit/NoManager.h>
#include <testkit/Threads.h>
#include <testkit/TransportFactories.h>
#include <testkit/WaitFor.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace
{
  // Thousands of connections: no trace of each.
  [[maybe_unused]] const bool churnQuietLog =
    (testkit::NoManagerEnvironment::setLogLevel(RTC::Logger::WARN), true);

  using ChurnProps = std::vector<std::pair<const char*, const char*>>;

  class PortChurn : public ::testing::Test
  {
  protected:
    void SetUp() override
    {
      plinth::Properties none;
      m_out.init(none);
      m_in.init(none);
      m_outValue.data.length(64 * 1024);
    }

    //! One connection of each kind: connected, one datum through it,
    //! disconnected.
    void cycle()
    {
      const ChurnProps kinds[] = {
        {{"dataport.dataflow_type", "push"}, {"dataport.subscription_type", "flush"}},
        {{"dataport.dataflow_type", "push"}, {"dataport.subscription_type", "new"}},
        {{"dataport.dataflow_type", "pull"}},
      };
      for (const ChurnProps& kind : kinds)
        {
          RTC::ConnectorProfile prof;
          prof.name = CORBA::string_dup("churn");
          prof.connector_id = CORBA::string_dup("");
          prof.ports.length(2);
          prof.ports[0] = m_out.getPortRef()._retn();
          prof.ports[1] = m_in.getPortRef()._retn();
          CORBA_SeqUtil::push_back(prof.properties,
                                   NVUtil::newNV("dataport.interface_type", "corba_cdr"));
          for (const auto& kv : kind)
            {
              CORBA_SeqUtil::push_back(prof.properties, NVUtil::newNV(kv.first, kv.second));
            }
          ASSERT_EQ(RTC::RTC_OK, m_out.connect(prof));
          ++m_outValue.tm.sec;
          m_out.write();
          if (std::string(kind[0].second) == "pull")
            {
              ASSERT_TRUE(m_in.read());
              ASSERT_EQ(m_outValue.tm.sec, m_inValue.tm.sec);
            }
          ASSERT_EQ(RTC::RTC_OK, m_out.disconnect(prof.connector_id));
        }
    }

    RTC::TimedOctetSeq m_outValue{};
    RTC::TimedOctetSeq m_inValue{};
    RTC::OutPort<RTC::TimedOctetSeq> m_out{"out", m_outValue};
    RTC::InPort<RTC::TimedOctetSeq> m_in{"in", m_inValue};
  };

  TEST_F(PortChurn, ConnectionsLeaveNoThreadAndLittleMemoryBehind)
  {
    // The ORB's threads and the allocator's pools settle in a warm-up.
    for (int i = 0; i < 50; ++i)
      {
        ASSERT_NO_FATAL_FAILURE(cycle());
      }
    const int threads = testkit::threadCount();
    const long long resident = testkit::residentBytes();
    // 3,000 connections (fewer under the slower sanitizers); a buffer of
    // 64 KiB left by each would be 190 MiB.
    const int cycles = 1000 / testkit::slowdown;
    for (int i = 0; i < cycles; ++i)
      {
        ASSERT_NO_FATAL_FAILURE(cycle());
      }
    EXPECT_TRUE(testkit::waitFor([&] { return testkit::threadCount() <= threads; }))
      << threads << " threads after the warm-up, " << testkit::threadCount() << " after the churn";
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // The sanitizers keep freed memory in quarantine or shadow: their
    // resident size says nothing about leaks (ASan reports those itself).
    const long long grown = testkit::residentBytes() - resident;
    EXPECT_LT(grown, 32LL * 1024 * 1024) << grown / 1024 << " KiB more resident memory";
#else
    (void)resident;
#endif
  }

  //! An input port whose shared buffer a test can look at.
  class InPortProbe : public RTC::InPort<RTC::TimedOctetSeq>
  {
  public:
    using RTC::InPort<RTC::TimedOctetSeq>::InPort;
    std::size_t bufferMemory() const
    {
      auto* ring = dynamic_cast<RTC::RingBuffer<cdrMemoryStream>*>(m_sharedBuffer);
      return ring != nullptr ? ring->memoryHeld() : 0;
    }
  };

  TEST(PortBurst, ReadDataAndAGoneConnectionGiveTheBuffersMemoryBack)
  {
    const CORBA::ULong size = (testkit::slowdown > 1 ? 4u : 24u) << 20;
    const long long mib = 1 << 20;
    RTC::TimedOctetSeq outValue{};
    RTC::TimedOctetSeq inValue{};
    RTC::OutPort<RTC::TimedOctetSeq> out("burstOut", outValue);
    InPortProbe in("burstIn", inValue);
    plinth::Properties none;
    out.init(none);
    in.init(none);
    RTC::ConnectorProfile prof;
    prof.name = CORBA::string_dup("burst");
    prof.connector_id = CORBA::string_dup("");
    prof.ports.length(2);
    prof.ports[0] = out.getPortRef()._retn();
    prof.ports[1] = in.getPortRef()._retn();
    CORBA_SeqUtil::push_back(prof.properties,
                             NVUtil::newNV("dataport.interface_type", "corba_cdr"));
    CORBA_SeqUtil::push_back(prof.properties, NVUtil::newNV("dataport.dataflow_type", "push"));
    CORBA_SeqUtil::push_back(prof.properties, NVUtil::newNV("dataport.subscription_type", "flush"));
    ASSERT_EQ(RTC::RTC_OK, out.connect(prof));

    // One datum first: what the writer, the reader's variable and the
    // buffer's readback datum hold in any case is resident from here on.
    outValue.data.length(size);
    out.write();
    ASSERT_TRUE(in.read());
    const long long warm = testkit::residentBytes();

    // The burst fills the buffer's eight places; every datum is read.
    for (CORBA::ULong i = 1; i <= 8; ++i)
      {
        outValue.data[size - 1] = static_cast<CORBA::Octet>(i);
        ASSERT_TRUE(out.write()) << i;
      }
    EXPECT_GE(in.bufferMemory(), 8ull * size);
    for (CORBA::ULong i = 1; i <= 8; ++i)
      {
        ASSERT_TRUE(in.read()) << i;
        ASSERT_EQ(i, inValue.data[size - 1]);
      }
    // The readback datum and about two more stay; eight stayed before.
    EXPECT_LE(in.bufferMemory(), 3ull * size + mib);
    const long long read = testkit::residentBytes();

    ASSERT_EQ(RTC::RTC_OK, out.disconnect(prof.connector_id));
    EXPECT_LT(in.bufferMemory(), 64u * 1024);
    const long long gone = testkit::residentBytes();
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // The sanitizers keep freed memory in quarantine or shadow.
    EXPECT_LT(read - warm, 4 * size) << (read - warm) / mib << " MiB more after the burst";
    // What the buffer held at the start (the readback datum) goes too.
    EXPECT_LT(gone - warm, size / 2) << (gone - warm) / mib << " MiB more once disconnected";
#else
    (void)warm;
    (void)read;
    (void)gone;
#endif
  }
}
