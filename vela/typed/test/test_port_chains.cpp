// Data ports of one process, where the calls of a chain are collocated and
// have no time-out: two threads connecting the same two ports in opposite
// orders at once pass each other, and a later connection to an input port
// has its buffer settings checked as strictly as the first.

#include <vela/CORBA_SeqUtil.h>
#include <vela/InPort.h>
#include <vela/NVUtil.h>
#include <vela/OutPort.h>

#include <testkit/NoManager.h>
#include <testkit/TransportFactories.h>
#include <testkit/WaitFor.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace
{
  // Hundreds of connections: no trace of each.
  [[maybe_unused]] const bool chainsQuietLog =
    (testkit::NoManagerEnvironment::setLogLevel(RTC::Logger::WARN), true);

  using ChainProps = std::vector<std::pair<const char*, const char*>>;

  // The "publish" callback of a port: at the first port of a chain it
  // holds the chain until the other thread's chain has come as far (at
  // most a bounded wait), so that the two chains overlap every round.
  class Meet : public RTC::ConnectionCallback
  {
  public:
    Meet(std::atomic<int>& arrived, RTC::PortBase& port)
      : m_arrived(arrived),
        m_self(port.getPortRef())
    {
    }
    void operator()(RTC::ConnectorProfile& prof) override
    {
      if (prof.ports.length() == 0 || !m_self->_is_equivalent(prof.ports[0]))
        {
          return;
        }
      const int round = (++m_arrived + 1) / 2;
      testkit::waitFor([&] { return m_arrived >= 2 * round; },
                       testkit::scaled(std::chrono::seconds(2)));
    }

  private:
    std::atomic<int>& m_arrived;
    RTC::PortService_var m_self;
  };

  class PortChains : public ::testing::Test
  {
  protected:
    void SetUp() override
    {
      plinth::Properties none;
      m_out.init(none);
      m_in.init(none);
    }

    //! A push connection over the ports in that order, with more properties.
    RTC::ConnectorProfile profile(RTC::PortBase& first, RTC::PortBase& second,
                                  const ChainProps& more = {})
    {
      RTC::ConnectorProfile prof;
      prof.name = CORBA::string_dup("chain");
      prof.connector_id = CORBA::string_dup("");
      prof.ports.length(2);
      prof.ports[0] = first.getPortRef()._retn();
      prof.ports[1] = second.getPortRef()._retn();
      const ChainProps common = {{"dataport.interface_type", "corba_cdr"},
                                 {"dataport.dataflow_type", "push"},
                                 {"dataport.subscription_type", "flush"}};
      for (const ChainProps* list : {&common, &more})
        {
          for (const auto& kv : *list)
            {
              CORBA_SeqUtil::push_back(prof.properties, NVUtil::newNV(kv.first, kv.second));
            }
        }
      return prof;
    }

    static std::size_t connections(RTC::PortBase& port)
    {
      RTC::ConnectorProfileList_var list = port.get_connector_profiles();
      return list->length();
    }

    RTC::TimedLong m_outValue{};
    RTC::TimedLong m_inValue{};
    RTC::OutPort<RTC::TimedLong> m_out{"out", m_outValue};
    RTC::InPort<RTC::TimedLong> m_in{"in", m_inValue};
  };

  TEST_F(PortChains, OppositeOrdersFromTwoThreadsPassEachOther)
  {
    const int rounds = 200;
    std::atomic<int> done{0};
    std::atomic<int> failures{0};
    std::atomic<int> arrived{0};
    Meet atOut(arrived, m_out), atIn(arrived, m_in);
    m_out.setOnPublishInterfaces(&atOut);
    m_in.setOnPublishInterfaces(&atIn);
    auto run = [&](RTC::PortBase& first, RTC::PortBase& second) {
      for (int i = 0; i < rounds; ++i)
        {
          RTC::ConnectorProfile prof = profile(first, second);
          if (first.connect(prof) != RTC::RTC_OK ||
              first.disconnect(prof.connector_id) != RTC::RTC_OK)
            {
              ++failures;
            }
          ++done;
        }
    };
    std::thread one(run, std::ref<RTC::PortBase>(m_out), std::ref<RTC::PortBase>(m_in));
    std::thread two(run, std::ref<RTC::PortBase>(m_in), std::ref<RTC::PortBase>(m_out));
    // Chains that held a port's lock across the call to the other port
    // would wait on each other for good: the threads could not be joined,
    // so the program ends with a failure instead of hanging.
    if (!testkit::waitFor([&] { return done == 2 * rounds; },
                          testkit::scaled(std::chrono::seconds(30))))
      {
        std::fprintf(stderr, "the chains in opposite orders are stuck after %d of %d connections\n",
                     done.load(), 2 * rounds);
        std::fflush(stderr);
        std::_Exit(1);
      }
    one.join();
    two.join();
    m_out.setOnPublishInterfaces(nullptr);
    m_in.setOnPublishInterfaces(nullptr);
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(connections(m_out), 0u);
    EXPECT_EQ(connections(m_in), 0u);
  }

  // Bad buffer settings of the input side refuse a connection whether it
  // is the input port's first or a later one (whose settings do not change
  // the port's shared buffer); a later connection's valid settings are
  // logged as not applied.
  TEST_F(PortChains, EveryConnectionsBufferSettingsAreChecked)
  {
    const ChainProps refused[] = {
      {{"dataport.inport.buffer.write.full_policy", "block"},
       {"dataport.inport.buffer.write.timeout", "60"}},
      {{"dataport.inport.buffer.read.empty_policy", "block"},
       {"dataport.inport.buffer.read.timeout", "-1"}},
      {{"dataport.inport.buffer.length", "-1"}},
      {{"dataport.inport.buffer.length", "65537"}},
      {{"dataport.inport.buffer.max_bytes", "1e12"}},
    };
    for (const bool later : {false, true})
      {
        SCOPED_TRACE(later ? "later connection" : "first connection");
        std::string first;
        if (later)
          {
            RTC::ConnectorProfile prof = profile(m_out, m_in);
            ASSERT_EQ(m_out.connect(prof), RTC::RTC_OK);
            first = std::string(prof.connector_id);
          }
        for (const ChainProps& bad : refused)
          {
            SCOPED_TRACE(std::string(bad.back().first) + "=" + bad.back().second);
            RTC::ConnectorProfile prof = profile(m_out, m_in, bad);
            EXPECT_NE(m_out.connect(prof), RTC::RTC_OK);
            EXPECT_EQ(connections(m_out), later ? 1u : 0u);
            EXPECT_EQ(connections(m_in), later ? 1u : 0u);
          }
        if (later)
          {
            RTC::ConnectorProfile prof =
              profile(m_out, m_in, {{"dataport.inport.buffer.length", "4"}});
            EXPECT_EQ(m_out.connect(prof), RTC::RTC_OK);
            EXPECT_EQ(connections(m_in), 2u);
            EXPECT_TRUE(testkit::waitFor([] {
              return testkit::NoManagerEnvironment::log().find(
                       "buffer settings of a later connection do not apply") != std::string::npos;
            }))
              << testkit::NoManagerEnvironment::log();
            // The connections still carry data.
            m_outValue.data = 7;
            m_out.write();
            ASSERT_TRUE(testkit::waitFor([&] { return m_in.isNew(); }));
            m_in.read();
            EXPECT_EQ(m_inValue.data, 7);
            EXPECT_EQ(m_out.disconnect_all(), RTC::RTC_OK);
          }
      }
  }
}
