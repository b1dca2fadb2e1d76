// Ports whose peers misbehave: a peer process killed outright, one that
// stops answering (the ORB's call time-out), one stopped and started again
// at the same address, two tools connecting the same two ports in opposite
// order at once, and malformed requests from a caller. Each ends in a
// result code within the call time-out, and the processes go on answering.
// A manager stopped while its ports wait on a peer that never answers
// exits cleanly and unbinds its names.

#include <chrono>
#include <csignal>
#include <future>
#include <set>
#include <string>
#include <vector>


#include <gtest/gtest.h>

#include <omniORB4/Naming.hh>


#include <testkit/ManagerProcess.h>
#include <testkit/NameServer.h>
#include <testkit/Network.h>
#include <testkit/TestOrb.h>
#include <testkit/WaitFor.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "PortProbeClient.h"

namespace
{
  using porttest::connection;
  using porttest::ids;
  using porttest::Probe;
  using std::chrono::milliseconds;
  using std::chrono::steady_clock;

  // The call time-out of the probes whose peers misbehave.
  const int callTimeoutMs = 1000;
  const std::vector<std::string> noPeerIds;

  // The object a private name server binds at its root under id.kind, or
  // nil when there is none or the server does not answer: read as a tool
  // reads it, through the naming service's own interface.
  CORBA::Object_ptr boundAt(const testkit::NameServer& names, const char* id, const char* kind)
  {
    try
      {
        CORBA::Object_var root = testkit::orb()->string_to_object(names.corbaloc().c_str());
        CosNaming::NamingContext_var context = CosNaming::NamingContext::_narrow(root);
        if (CORBA::is_nil(context))
          {
            return CORBA::Object::_nil();
          }
        CosNaming::Name name;
        name.length(1);
        name[0].id = id;
        name[0].kind = kind;
        return context->resolve(name);
      }
    catch (...)
      {
        return CORBA::Object::_nil();
      }
  }

  std::string connect(RTC::PortService_ptr via, const std::vector<RTC::PortService_ptr>& ports)
  {
    RTC::ConnectorProfile prof = connection(ports);
    EXPECT_EQ(via->connect(prof), RTC::RTC_OK);
    return std::string(prof.connector_id);
  }

  TEST(PortPeers, KilledAndStoppedPeersAreDroppedAndLogged)
  {
    Probe local("comp", "-", callTimeoutMs);
    Probe slow("slow"), killed("dead");
    RTC::PortService_var out = local.port("comp0.out");
    RTC::PortService_var slowIn = slow.port("slow0.in");
    RTC::PortService_var deadIn = killed.port("dead0.in");
    ASSERT_FALSE(CORBA::is_nil(out) || CORBA::is_nil(slowIn) || CORBA::is_nil(deadIn));

    const std::string toDead = connect(out, {out, deadIn});
    const std::string deadFirst = connect(out, {deadIn, out, slowIn});
    const std::string toSlow = connect(out, {out, slowIn});
    EXPECT_EQ(ids(slowIn), (std::vector<std::string>{deadFirst, toSlow}));

    killed.child().signal(SIGKILL);
    ASSERT_TRUE(killed.child().wait().has_value());

    // The first listed port is gone: the next one answers, and the
    // connection goes from the ports that are left.
    EXPECT_EQ(out->disconnect(deadFirst.c_str()), RTC::RTC_OK);
    EXPECT_EQ(ids(slowIn), std::vector<std::string>{toSlow});

    // The next query finds the dead peer and drops its connection.
    EXPECT_EQ(ids(out), std::vector<std::string>{toSlow});
    EXPECT_NE(local.log().find("Dead connection: " + toDead), std::string::npos) << local.log();

    // A peer that does not answer within the call time-out counts as gone
    // too: the query drops it after at most two time-outs (the liveness
    // question, then the disconnection it cannot answer either).
    ASSERT_TRUE(slow.child().stop());
    const auto start = steady_clock::now();
    EXPECT_EQ(ids(out), noPeerIds);
    const auto took = steady_clock::now() - start;
    slow.child().signal(SIGCONT);
    EXPECT_LT(took, testkit::scaled(milliseconds(6 * callTimeoutMs)));
    const std::string log = local.log();
    EXPECT_NE(log.find("Dead connection: " + toSlow), std::string::npos);
    EXPECT_NE(log.find("counted as gone"), std::string::npos);

    // Both go on answering; the resumed peer can drop its side even though
    // the other side no longer knows the connection.
    EXPECT_EQ(slowIn->disconnect_all(), RTC::RTC_OK);
    EXPECT_EQ(ids(slowIn), noPeerIds);
    const std::string again = connect(out, {out, slowIn});
    EXPECT_EQ(ids(slowIn), std::vector<std::string>{again});
    EXPECT_EQ(out->disconnect(again.c_str()), RTC::RTC_OK);
  }

  // A peer stopped and started again at the same address: the first
  // connects to the new process succeed. The connecting process still
  // holds the connections it had opened to the old one (several, for
  // connects made at once), which that one closed as it ended.
  TEST(PortPeers, APeerRestartedAtTheSameAddressIsConnectedAtOnce)
  {
    const std::string address = "127.0.0.1:" + std::to_string(testkit::freePort());
    const std::vector<std::string> sameAddress = {"-o", "corba.endpoints:" + address};
    Probe local("comp", "-", callTimeoutMs);
    RTC::PortService_var out = local.port("comp0.out");
    ASSERT_FALSE(CORBA::is_nil(out));
    RTC::PortService_var in;
    for (int run = 0; run < 3; ++run)
      {
        SCOPED_TRACE(run);
        Probe peer("peer", "-", callTimeoutMs, sameAddress);
        in = peer.port("peer0.in");
        ASSERT_FALSE(CORBA::is_nil(in)) << peer.output();
        std::vector<std::future<RTC::ReturnCode_t>> connects;
        for (int i = 0; i < 3; ++i)
          {
            connects.push_back(std::async(std::launch::async, [&] {
              RTC::ConnectorProfile prof = connection({out.in(), in.in()});
              return out->connect(prof);
            }));
          }
        for (auto& ret : connects)
          {
            EXPECT_EQ(ret.get(), RTC::RTC_OK) << local.log();
          }
        EXPECT_EQ(ids(in).size(), connects.size());
        peer.child().signal(SIGTERM);
        EXPECT_TRUE(peer.exitsCleanly()) << peer.output();
      }

    // Not started again: the connect fails, and one line says where the
    // peer was and why.
    RTC::ConnectorProfile prof = connection({out.in(), in.in()});
    EXPECT_EQ(out->connect(prof), RTC::RTC_ERROR);
    const std::string line = "Connection " + std::string(prof.connector_id) +
                             " failed: the next port, at " + address + ", cannot be reached";
    EXPECT_EQ(testkit::occurrences(local.log(), line), 1) << local.log();
  }

  TEST(PortPeers, ChainsInOppositeOrderEndWithinTheCallTimeout)
  {
    Probe left("comp", "-", callTimeoutMs), right("peer", "-", callTimeoutMs);
    RTC::PortService_var out = left.port("comp0.out");
    RTC::PortService_var in = right.port("peer0.in");
    ASSERT_FALSE(CORBA::is_nil(out) || CORBA::is_nil(in));

    // Two chains over the same ports in opposite orders, between processes:
    // no port holds a lock while it calls the other, so they pass each
    // other, and either way each ends within the bound.
    for (int round = 0; round < 2; ++round)
      {
        SCOPED_TRACE(round);
        auto run = [](RTC::PortService_ptr via, RTC::PortService_ptr other) {
          RTC::ConnectorProfile prof = connection({via, other});
          return via->connect(prof);
        };
        const auto start = steady_clock::now();
        auto one = std::async(std::launch::async, run, out.in(), in.in());
        auto two = std::async(std::launch::async, run, in.in(), out.in());
        // A port that held its lock across the call would make the chains,
        // and again their clean-ups, wait a call time-out each.
        const auto bound = testkit::scaled(milliseconds(5 * callTimeoutMs));
        ASSERT_EQ(one.wait_for(bound), std::future_status::ready);
        ASSERT_EQ(two.wait_for(bound - (steady_clock::now() - start)), std::future_status::ready);
        for (RTC::ReturnCode_t ret : {one.get(), two.get()})
          {
            EXPECT_TRUE(ret == RTC::RTC_OK || ret == RTC::RTC_ERROR) << ret;
          }
        // The calls that timed out still run in the peer once the lock
        // they wait for is free, and store or remove their connection
        // after the chains have ended; a disconnect_all meanwhile may find
        // a connection gone before it reaches it. The ports end with no
        // connection once those late calls have run.
        EXPECT_TRUE(testkit::waitFor([&] {
          out->disconnect_all();
          in->disconnect_all();
          return ids(out).empty() && ids(in).empty();
        }))
          << ids(out).size() << " connections left on one side, " << ids(in).size()
          << " on the other";
      }
  }

  // Several tools at once connect, query and disconnect the same two ports
  // (in the same order): every request succeeds and the sides agree.
  TEST(PortPeers, ConcurrentToolsLeaveBothSidesInAgreement)
  {
    Probe left("comp", "-", callTimeoutMs), right("peer", "-", callTimeoutMs);
    RTC::PortService_var out = left.port("comp0.out");
    RTC::PortService_var in = right.port("peer0.in");
    ASSERT_FALSE(CORBA::is_nil(out) || CORBA::is_nil(in));

    auto tool = [&] {
      int failures = 0;
      for (int i = 0; i < 15; ++i)
        {
          RTC::ConnectorProfile prof = connection({out.in(), in.in()});
          failures += out->connect(prof) != RTC::RTC_OK;
          RTC::ConnectorProfile_var seen = in->get_connector_profile(prof.connector_id);
          failures += std::string(seen->connector_id) != std::string(prof.connector_id);
          RTC::PortProfile_var profile = out->get_port_profile();
          failures += in->disconnect(prof.connector_id) != RTC::RTC_OK;
        }
      return failures;
    };
    std::vector<std::future<int>> tools;
    for (int t = 0; t < 4; ++t)
      {
        tools.push_back(std::async(std::launch::async, tool));
      }
    for (auto& t : tools)
      {
        EXPECT_EQ(t.get(), 0);
      }
    EXPECT_EQ(ids(out), noPeerIds);
    EXPECT_EQ(ids(in), noPeerIds);
    for (Probe* probe : {&left, &right})
      {
        probe->child().signal(SIGINT);
        EXPECT_TRUE(probe->exitsCleanly()) << probe->output();
      }
  }

  // A peer on 127.0.0.1 that accepts connections, reads what arrives and
  // never answers.
  class BlackHole
  {
  public:
    BlackHole()
    {
      m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      socklen_t length = sizeof address;
      if (m_listener < 0 ||
          ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
          ::listen(m_listener, 8) != 0 ||
          ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        {
          ADD_FAILURE() << "no listening socket";
          return;
        }
      m_port = ntohs(address.sin_port);
      m_thread = std::thread([this] { swallow(); });
    }
    ~BlackHole()
    {
      m_stop = true;
      if (m_thread.joinable())
        {
          m_thread.join();
        }
      for (int fd : m_open)
        {
          ::close(fd);
        }
      if (m_listener >= 0)
        {
          ::close(m_listener);
        }
    }
    BlackHole(const BlackHole&) = delete;
    BlackHole& operator=(const BlackHole&) = delete;

    //! A port reference that leads here.
    RTC::PortService_var port() const
    {
      const std::string loc = "corbaloc:iiop:127.0.0.1:" + std::to_string(m_port) + "/port";
      CORBA::Object_var obj = testkit::orb()->string_to_object(loc.c_str());
      return RTC::PortService::_unchecked_narrow(obj.in());
    }
    //! Some request has arrived.
    bool called() const { return m_callers > 0; }
    //! Where it listens, "127.0.0.1:<port>".
    std::string address() const { return "127.0.0.1:" + std::to_string(m_port); }
    //! How many of the accepted connections have sent something.
    int callers() const { return m_callers; }

  private:
    void swallow()
    {
      while (!m_stop)
        {
          std::vector<pollfd> fds{{m_listener, POLLIN, 0}};
          for (int fd : m_open)
            {
              fds.push_back({fd, POLLIN, 0});
            }
          if (::poll(fds.data(), fds.size(), 50) <= 0)
            {
              continue;
            }
          if ((fds[0].revents & POLLIN) != 0)
            {
              const int fd = ::accept(m_listener, nullptr, nullptr);
              if (fd >= 0)
                {
                  m_open.push_back(fd);
                }
            }
          for (std::size_t i = 1; i < fds.size(); ++i)
            {
              char bytes[4096];
              if ((fds[i].revents & POLLIN) != 0 && ::read(fds[i].fd, bytes, sizeof bytes) > 0 &&
                  m_spoke.insert(fds[i].fd).second)
                {
                  ++m_callers;
                }
            }
        }
    }

    int m_listener = -1;
    int m_port = 0;
    std::vector<int> m_open; //!< accepted connections; the swallowing thread's
    std::set<int> m_spoke;   //!< those that sent something; the swallowing thread's
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_callers{0};
    std::thread m_thread;
  };

  // Tools connect ports of one manager to a peer that never answers, and
  // the manager is stopped while the ports wait for it. Each failed
  // connection's clean-up ends at once and calls the silent peer no more
  // (it told itself again and again before, until the stack ran out; with
  // two pending, the second one's clean-up called the peer again, and the
  // components, retired one after another, waited for it); a connect that
  // comes once the stop has begun calls no peer; and the manager exits
  // cleanly, within its bound, with its names unbound.
  TEST(PortPeers, ShutdownDuringConnectsToASilentPeerEndsCleanly)
  {
    struct Case
    {
      int components;
      int pending; //!< connects on the first components before the stop
      bool late;   //!< then one on the last component once it began
    };
    for (const Case& c : {Case{1, 1, false}, Case{2, 2, false}, Case{2, 1, true}})
      {
        SCOPED_TRACE(std::to_string(c.pending) + " pending" + (c.late ? ", one late" : ""));
        testkit::NameServer names;
        ASSERT_TRUE(names.start());
        std::vector<std::string> naming = testkit::namingOptions({&names});
        naming.insert(naming.end(), {"-o", "naming.formats:%n.rtc"});
        // A call time-out of 8 s: one more call to the silent peer took
        // the shutdown past its bound of 15 s (the watchdog then ends the
        // process with an error, its names left bound).
        const std::string last = "comp" + std::to_string(c.components - 1);
        Probe local("comp", "test.instance=" + last, 8000, naming, true);
        ASSERT_FALSE(CORBA::is_nil(local.component()));

        BlackHole hole;
        RTC::PortService_var silent = hole.port();
        std::vector<std::string> instances;
        std::vector<RTC::PortService_var> outs;
        for (int i = 0; i < c.components; ++i)
          {
            instances.push_back("comp" + std::to_string(i));
            CORBA::Object_var object;
            ASSERT_TRUE(testkit::waitFor([&] {
              object = boundAt(names, instances.back().c_str(), "rtc");
              return !CORBA::is_nil(object);
            }))
              << instances.back() << " never bound";
            RTC::RTObject_var comp = RTC::RTObject::_narrow(object);
            RTC::PortServiceList_var ports = comp->get_ports();
            ASSERT_GT(ports->length(), 0u);
            // The first port is the output port "out".
            outs.push_back(RTC::PortService::_duplicate(ports[0]));
          }
        auto connectToSilent = [&silent](RTC::PortService_var out) {
          return std::async(std::launch::async, [out, &silent] {
            RTC::ConnectorProfile prof = connection({out.in(), silent.in()});
            try
              {
                return out->connect(prof);
              }
            catch (const CORBA::SystemException&)
              {
                return RTC::RTC_ERROR; // the manager went during the call
              }
          });
        };
        std::vector<std::future<RTC::ReturnCode_t>> connects;
        for (int i = 0; i < c.pending; ++i)
          {
            connects.push_back(connectToSilent(outs[i]));
          }
        ASSERT_TRUE(testkit::waitFor([&] { return hole.callers() >= c.pending; }))
          << local.output();
        local.child().signal(SIGINT);
        if (c.late)
          {
            // The first component's exit waits for its pending connect, so
            // the last one's port still takes requests.
            ASSERT_TRUE(testkit::waitFor(
              [&] { return local.log().find("Manager::shutdown()") != std::string::npos; }));
            EXPECT_EQ(connectToSilent(outs.back()).get(), RTC::RTC_ERROR);
            EXPECT_EQ(hole.callers(), c.pending);
          }
        EXPECT_TRUE(local.exitsCleanly()) << local.output();
        for (auto& connect : connects)
          {
            EXPECT_EQ(connect.wait_for(testkit::scaled(std::chrono::seconds(10))),
                      std::future_status::ready);
          }
        for (const std::string& instance : instances)
          {
            CORBA::Object_var left = boundAt(names, instance.c_str(), "rtc");
            EXPECT_TRUE(CORBA::is_nil(left)) << instance << ".rtc still bound";
          }
        // One line per connection says where the peer is and why it failed.
        EXPECT_EQ(testkit::occurrences(local.log(), "failed: the next port, at " + hole.address() +
                                                      ", did not answer within the call time-out"),
                  c.pending)
          << local.log();
      }
  }

  TEST(PortPeers, MalformedRequestsGetErrorCodes)
  {
    Probe local("comp"), peer("peer");
    RTC::RTObject_var comp = local.component();
    RTC::PortService_var out = local.port("comp0.out");
    RTC::PortService_var in = peer.port("peer0.in");
    ASSERT_FALSE(CORBA::is_nil(out) || CORBA::is_nil(in));
    // An object that is not a port, under a port's type.
    RTC::PortService_var stranger = RTC::PortService::_unchecked_narrow(comp.in());
    const RTC::PortService_ptr nil = RTC::PortService::_nil();
    const std::string huge(64 * 1024, 'x');
    // A profile over the two ports with count properties, all named below
    // "dataport." as the ports read them, and then the extra one.
    auto withProperties = [&](CORBA::ULong count, const std::string& name = "",
                              const std::string& value = "v") {
      RTC::ConnectorProfile prof = connection({out, in});
      prof.properties.length(count + (name.empty() ? 0 : 1));
      for (CORBA::ULong i = 0; i < count; ++i)
        {
          prof.properties[i].name = CORBA::string_dup(("dataport.k" + std::to_string(i)).c_str());
          prof.properties[i].value <<= "v";
        }
      if (!name.empty())
        {
          prof.properties[count].name = CORBA::string_dup(name.c_str());
          prof.properties[count].value <<= value.c_str();
        }
      return prof;
    };
    // About 60,000 dots, yet under every 64 KiB bound.
    const std::string deep = "dataport" + std::string(60000, '.') + "k";

    struct Case
    {
      const char* what;
      RTC::ConnectorProfile prof;
      // notify_connect of this port refuses it too (it cannot know that a
      // port listed before it is not one).
      bool refusedByChain = true;
    };
    std::vector<Case> cases = {
      {"nil ports", connection({nil, nil})},
      {"a nil port after this one", connection({out, nil})},
      {"not a port after this one", connection({out, stranger})},
      {"not a port first", connection({stranger, out}), false},
      {"1000 times this port", connection(std::vector<RTC::PortService_ptr>(1000, out.in()))},
      {"999 times the peer",
       [&] {
         std::vector<RTC::PortService_ptr> ports(1000, in.in());
         ports[0] = out.in();
         return connection(ports);
       }()},
      {"64 KiB connector id", connection({out, in}, huge)},
      {"64 KiB name",
       [&] {
         RTC::ConnectorProfile prof = connection({out, in});
         prof.name = CORBA::string_dup(huge.c_str());
         return prof;
       }()},
      {"64 KiB property name",
       [&] {
         RTC::ConnectorProfile prof = connection({out, in});
         prof.properties.length(1);
         prof.properties[0].name = CORBA::string_dup(huge.c_str());
         prof.properties[0].value <<= "v";
         return prof;
       }()},
      {"a property name of 60,001 parts", withProperties(0, deep)},
      {"a property value over 64 KiB", withProperties(1, "dataport.long", huge + "x")},
      // The next port accepts what the ports before it added.
      {"1,025 properties", withProperties(1025), false},
      {"2,049 properties", withProperties(2049)},
    };
    for (Case& c : cases)
      {
        SCOPED_TRACE(c.what);
        RTC::ConnectorProfile direct = c.prof;
        EXPECT_NE(out->connect(c.prof), RTC::RTC_OK);
        EXPECT_EQ(out->notify_connect(direct) != RTC::RTC_OK, c.refusedByChain);
        // Nothing stays behind on the ports a valid profile would name.
        out->disconnect_all();
        EXPECT_EQ(ids(out), noPeerIds);
        EXPECT_EQ(ids(in), noPeerIds);
      }
    EXPECT_EQ(out->disconnect(huge.c_str()), RTC::BAD_PARAMETER);
    EXPECT_EQ(out->notify_disconnect(huge.c_str()), RTC::BAD_PARAMETER);
    RTC::ConnectorProfile_var unknown = out->get_connector_profile(huge.c_str());
    EXPECT_STREQ(unknown->connector_id, "");

    // Both processes answer the next valid request, also one of as many
    // properties as may be, each of the largest size.
    const std::string id = connect(out, {out, in});
    EXPECT_EQ(ids(in), std::vector<std::string>{id});
    EXPECT_EQ(in->disconnect(id.c_str()), RTC::RTC_OK);
    EXPECT_EQ(ids(out), noPeerIds);
    RTC::ConnectorProfile largest = withProperties(1023, "dataport.long", huge);
    EXPECT_EQ(out->connect(largest), RTC::RTC_OK);
    EXPECT_EQ(ids(in), std::vector<std::string>{std::string(largest.connector_id)});
    EXPECT_EQ(out->disconnect(largest.connector_id), RTC::RTC_OK);
    EXPECT_EQ(ids(in), noPeerIds);
  }
}
