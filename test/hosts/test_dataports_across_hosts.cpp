// Data ports across hosts: a writing component on host a pushes TimedLong
// over "corba_cdr" to a reading component on host b (each a dataport_probe
// process inside its host). Values arrive in order over "flush" and "new",
// also with delay on the way (netem on the link, or a delay relay in front
// of the reader where the kernel has no netem); a cut link is reported by
// the writer within the call time-out while its context keeps its rate,
// and a new connection carries data once the link heals; with b's
// processes gone the writer goes on and shuts down in bounded time.

#include "AcrossHosts.h"
#include "SkipWithoutHosts.h"

#include <vela/CORBA_SeqUtil.h>
#include <vela/NVUtil.h>

#include <testkit/DelayRelay.h>
#include <testkit/ManagerOptions.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace
{
  using namespace hosts_test;

  // Both components run their contexts at this rate; the writer writes one
  // value per cycle and prints a tick every 100 cycles.
  const int kRate = 200;
  // 200 cycles take a second at that rate; a loaded machine may take this
  // long, a writer held up by its sends (a flush over a slow link, or call
  // time-outs) much longer.
  constexpr auto kTwoHundredCycles = testkit::scaled(5000ms);

  // A dataport_probe ("Writer" or "Reader") inside a host, listening at the
  // host's address, with the same call time-out as every manager here;
  // options given come last and so win.
  class HostProbe
  {
  public:
    HostProbe(const Hosts& hosts, const Host& host, const std::string& type,
              const std::vector<std::string>& options = {})
    {
      testkit::ManagerOptions manager;
      manager.callTimeoutMs = static_cast<int>(kCallTimeout.count());
      manager.logLevel = "INFO";
      manager.timer = false;
      std::vector<std::string> argv = {DATAPORT_PROBE_PATH, type,
                                       "exec_cxt.periodic.rate=" + std::to_string(kRate),
                                       m_dir.path()};
      const std::vector<std::string> common = testkit::managerOptions(m_dir.path(), manager);
      argv.insert(argv.end(), common.begin(), common.end());
      argv.insert(argv.end(), {"-o", "corba.endpoints:" + host.address + ":"});
      argv.insert(argv.end(), options.begin(), options.end());
      m_child = hosts.start(host, argv);
    }

    // The component (call inside a host).
    RTC::RTObject_ptr component()
    {
      if (CORBA::is_nil(m_comp))
        {
          if (!m_child->waitForOutput("probe: ready"))
            {
              ADD_FAILURE() << "probe not ready:\n" << m_child->output();
              return RTC::RTObject::_nil();
            }
          const std::vector<std::string> ior = lines("ior: ");
          CORBA::Object_var obj = testkit::orb()->string_to_object(ior.at(0).c_str());
          m_comp = RTC::RTObject::_narrow(obj.in());
        }
      return m_comp.in();
    }

    // Its port "<instance>.<name>".
    RTC::PortService_ptr port(const std::string& name)
    {
      RTC::PortServiceList_var ports = component()->get_ports();
      for (CORBA::ULong i = 0; i < ports->length(); ++i)
        {
          RTC::PortProfile_var prof = ports[i]->get_port_profile();
          const std::string full(prof->name.in());
          if (full.size() > name.size() &&
              full.compare(full.size() - name.size() - 1, std::string::npos, "." + name) == 0)
            {
              return RTC::PortService::_duplicate(ports[i]);
            }
        }
      ADD_FAILURE() << "no port " << name;
      return RTC::PortService::_nil();
    }

    void activate()
    {
      RTC::ExecutionContext_var ec = ownedContext(component());
      ASSERT_FALSE(CORBA::is_nil(ec));
      ASSERT_EQ(ec->activate_component(component()), RTC::RTC_OK);
    }

    // The rest of every output line that starts with prefix.
    std::vector<std::string> lines(const std::string& prefix) const
    {
      std::vector<std::string> found;
      std::istringstream in(m_child->output());
      for (std::string line; std::getline(in, line);)
        {
          if (line.compare(0, prefix.size(), prefix) == 0)
            {
              found.push_back(line.substr(prefix.size()));
            }
        }
      return found;
    }

    std::vector<long> values() const
    {
      std::vector<long> found;
      for (const std::string& v : lines("value "))
        {
          found.push_back(std::stol(v));
        }
      return found;
    }

    // The monotonic milliseconds of every tick (one per 100 cycles).
    std::vector<long long> ticks() const
    {
      std::vector<long long> found;
      for (const std::string& t : lines("tick "))
        {
          found.push_back(std::stoll(t.substr(t.find(' ') + 1)));
        }
      return found;
    }

    std::string log() const { return testkit::readFile(m_dir.file("rtc.log")); }
    std::string output() const { return m_child->output(); }
    testkit::ChildProcess& child() { return *m_child; }

  private:
    testkit::TempDir m_dir;
    std::unique_ptr<testkit::ChildProcess> m_child;
    RTC::RTObject_var m_comp;
  };

  // Connects the writer's port to the reader's (push over corba_cdr with
  // the given subscription); the connection id, empty on failure.
  std::string connect(HostProbe& writer, HostProbe& reader, const std::string& subscription)
  {
    RTC::PortService_var out = writer.port("out");
    RTC::PortService_var in = reader.port("in");
    RTC::ConnectorProfile prof;
    prof.name = CORBA::string_dup("across");
    prof.connector_id = CORBA::string_dup("");
    prof.ports.length(2);
    prof.ports[0] = RTC::PortService::_duplicate(out.in());
    prof.ports[1] = RTC::PortService::_duplicate(in.in());
    const std::map<std::string, std::string> props = {
      {"dataport.dataflow_type", "push"},
      {"dataport.interface_type", "corba_cdr"},
      {"dataport.subscription_type", subscription},
      {"dataport.inport.buffer.length", "1024"},
    };
    for (const auto& kv : props)
      {
        CORBA_SeqUtil::push_back(prof.properties,
                                 NVUtil::newNV(kv.first.c_str(), kv.second.c_str()));
      }
    if (out->connect(prof) != RTC::RTC_OK)
      {
        return std::string();
      }
    return std::string(prof.connector_id);
  }

  // Every value once and in order from the first the reader got: over
  // "flush" each write is sent before the next; "new" sends the latest.
  ::testing::AssertionResult inOrder(const std::vector<long>& values, bool gapless)
  {
    for (std::size_t i = 1; i < values.size(); ++i)
      {
        if (values[i] <= values[i - 1] || (gapless && values[i] != values[i - 1] + 1))
          {
            return ::testing::AssertionFailure()
                   << "value " << values[i] << " after " << values[i - 1] << " (at " << i << ")";
          }
      }
    return ::testing::AssertionSuccess();
  }

  // The time the writer took for 200 cycles from its tick at index from.
  ::testing::AssertionResult keepsItsRate(HostProbe& writer, std::size_t from)
  {
    if (!testkit::waitFor([&] { return writer.ticks().size() >= from + 3; },
                          kTwoHundredCycles + kSlack))
      {
        return ::testing::AssertionFailure() << "no 200 cycles after tick " << from << "\n"
                                             << writer.output();
      }
    const std::vector<long long> ticks = writer.ticks();
    const long long span = ticks[from + 2] - ticks[from];
    if (span > kTwoHundredCycles.count())
      {
        return ::testing::AssertionFailure() << "200 cycles took " << span << " ms";
      }
    return ::testing::AssertionSuccess() << "200 cycles took " << span << " ms";
  }

  struct Subscription
  {
    const char* type;
    // Every value arrives ("flush"), or the latest at each send ("new").
    bool gapless;
  };
  const Subscription kSubscriptions[] = {{"flush", true}, {"new", false}};

  // The writer on a and the reader on b, both active and connected.
  struct Flow
  {
    HostProbe writer;
    HostProbe reader;
    std::string id;

    Flow(const Hosts& hosts, const char* subscription,
         const std::vector<std::string>& readerOptions = {})
      : writer(hosts, hosts[0], "Writer"),
        reader(hosts, hosts[1], "Reader", readerOptions)
    {
      id = connect(writer, reader, subscription);
      EXPECT_FALSE(id.empty()) << writer.log() << reader.log();
      reader.activate();
      writer.activate();
    }

    bool received(std::size_t count, std::chrono::milliseconds timeout = testkit::scaled(10s))
    {
      return testkit::waitFor([&] { return reader.values().size() >= count; }, timeout);
    }
  };

  // For each subscription, a writer on a and a reader on b: count values
  // arrive in order and no write fails; over "new" the writer keeps its
  // rate, as its sends run on the publisher's thread. With delay on the
  // way, "flush" shows it: each write waits for its answer, a round trip.
  void expectInOrder(const Hosts& hosts, std::size_t count, std::chrono::milliseconds timeout,
                     const std::vector<std::string>& readerOptions = {},
                     std::chrono::milliseconds roundTrip = 0ms)
  {
    for (const Subscription& s : kSubscriptions)
      {
        SCOPED_TRACE(s.type);
        Flow flow(hosts, s.type, readerOptions);
        const auto started = Clock::now();
        ASSERT_TRUE(flow.received(count, timeout)) << flow.reader.output() << flow.writer.log();
        if (s.gapless)
          {
            EXPECT_GE(Clock::now() - started, roundTrip * static_cast<int>(count - 1));
          }
        EXPECT_TRUE(inOrder(flow.reader.values(), s.gapless));
        EXPECT_TRUE(flow.writer.lines("failed ").empty()) << flow.writer.output();
        if (!s.gapless)
          {
            EXPECT_TRUE(keepsItsRate(flow.writer, flow.writer.ticks().size()));
          }
      }
  }

  TEST(DataPortsAcrossHosts, ValuesArriveInOrderOverFlushAndNew)
  {
    SKIP_WITHOUT_HOSTS();
    Hosts hosts(2);
    InsideHost inside(hosts[0]);
    expectInOrder(hosts, 300, 10s);
  }

  TEST(DataPortsAcrossHosts, WithDelayOnTheLinkValuesStillArriveInOrderAndNewKeepsTheWritersRate)
  {
    SKIP_WITHOUT_HOSTS();
    Hosts hosts(2);
    const Host& b = hosts[1];
    // 50 ms each way: a flush waits 100 ms per value.
    constexpr auto delay = 50ms;
    std::optional<testkit::DelayRelay> relay;
    std::vector<std::string> readerOptions;
    if (hosts.netemAvailable())
      {
        // On b's link, for every packet.
        hosts.impair(b, delay);
      }
    else
      {
        // Without netem, a relay on b delays what reaches the reader: the
        // reader listens at a port of its own and its references name the
        // relay's, so the writer's connection runs through it.
        const int readerPort = 2811;
        relay.emplace(b, 2812, readerPort, delay);
        readerOptions = {
          "-o",
          "corba.endpoints:" + b.address + ":" + std::to_string(readerPort),
          "-o",
          "corba.args:-ORBclientCallTimeOutPeriod " + std::to_string(kCallTimeout.count()) +
            " -ORBendPointPublish giop:tcp:" + relay->address(),
        };
      }
    InsideHost inside(hosts[0]);
    expectInOrder(hosts, 30, 20s, readerOptions, 2 * delay);
  }

  TEST(DataPortsAcrossHosts,
       ACutLinkIsReportedWithinTheTimeOutAndANewConnectionCarriesDataWhenItHeals)
  {
    SKIP_WITHOUT_HOSTS();
    Hosts hosts(2);
    InsideHost inside(hosts[0]);
    for (const Subscription& s : kSubscriptions)
      {
        SCOPED_TRACE(s.type);
        Flow flow(hosts, s.type);
        ASSERT_TRUE(flow.received(50)) << flow.reader.output() << flow.writer.log();
        const std::string lost = "connection_lost id: " + flow.id;
        {
          Hosts::Partition cut = hosts.partition(hosts[1]);
          const auto cutAt = Clock::now();
          // A send waits out the call time-out; the writer logs the loss
          // and drops the connection.
          ASSERT_TRUE(
            testkit::waitFor([&] { return flow.writer.log().find(lost) != std::string::npos; },
                             kCallTimeout + kSlack))
            << flow.writer.log();
          EXPECT_LT(Clock::now() - cutAt, kCallTimeout + kSlack);
          EXPECT_TRUE(testkit::waitFor(
            [&] { return flow.writer.output().find("CONNECTION_LOST") != std::string::npos; },
            kCallTimeout + kSlack))
            << flow.writer.output();
          RTC::PortService_var out = flow.writer.port("out");
          // Dropping it tells b too, which costs one more call time-out.
          EXPECT_TRUE(testkit::waitFor(
            [&] {
              RTC::ConnectorProfileList_var list = out->get_connector_profiles();
              return list->length() == 0;
            },
            kCallTimeout + kSlack));
          EXPECT_TRUE(keepsItsRate(flow.writer, flow.writer.ticks().size()));
        }

        // Healed: a new connection carries data again. Every value the
        // writer writes from now on is at least this (one per cycle, a tick
        // every 100 cycles).
        const long fresh = static_cast<long>(flow.writer.ticks().size()) * 100;
        const std::size_t before = flow.reader.values().size();
        const long last = flow.reader.values().back();
        const std::string again = connect(flow.writer, flow.reader, s.type);
        ASSERT_FALSE(again.empty()) << flow.writer.log();
        ASSERT_TRUE(testkit::waitFor(
          [&] {
            const std::vector<long> values = flow.reader.values();
            return std::count_if(values.begin(), values.end(),
                                 [&](long v) { return v >= fresh; }) >= 50;
          },
          testkit::scaled(10s)))
          << flow.reader.output();

        // The new connection's values in order. A send that timed out in
        // the cut may still reach b once the link heals (TCP delivers what
        // the ORB gave up on) through the connection b still holds: such a
        // value was written before the cut was noticed, comes once, and is
        // never one b had already.
        const std::vector<long> values = flow.reader.values();
        std::vector<long> late;
        std::vector<long> carried;
        for (std::size_t i = before; i < values.size(); ++i)
          {
            (values[i] >= fresh ? carried : late).push_back(values[i]);
          }
        EXPECT_TRUE(inOrder(carried, s.gapless));
        EXPECT_TRUE(inOrder(late, false));
        if (!late.empty())
          {
            EXPECT_GT(late.front(), last);
          }
      }
  }

  TEST(DataPortsAcrossHosts, WithHostBGoneTheWriterGoesOnAndShutsDown)
  {
    SKIP_WITHOUT_HOSTS();
    struct Case
    {
      const char* what;
      bool linkCut;
    };
    const Case cases[] = {
      {"b's processes killed", false},
      {"b switched off: processes killed and link cut", true},
    };
    for (const Case& c : cases)
      {
        SCOPED_TRACE(c.what);
        Hosts hosts(2);
        InsideHost inside(hosts[0]);
        Flow flow(hosts, "flush");
        ASSERT_TRUE(flow.received(50)) << flow.reader.output() << flow.writer.log();

        std::unique_ptr<Hosts::Partition> cut;
        if (c.linkCut)
          {
            cut = std::make_unique<Hosts::Partition>(hosts.partition(hosts[1]));
          }
        hosts.killAll(hosts[1]);
        EXPECT_TRUE(flow.reader.child().wait(testkit::scaled(5s)).has_value());
        EXPECT_TRUE(testkit::waitFor(
          [&] {
            return flow.writer.log().find("connection_lost id: " + flow.id) != std::string::npos;
          },
          kCallTimeout + kSlack))
          << flow.writer.log();
        EXPECT_TRUE(keepsItsRate(flow.writer, flow.writer.ticks().size()));

        // The interrupt shuts the writer's manager down, in bounded time.
        flow.writer.child().signal(SIGINT);
        EXPECT_TRUE(flow.writer.child().exitsCleanly(kCallTimeout + kSlack))
          << flow.writer.output();
      }
  }
}
