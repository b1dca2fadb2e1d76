// Connections of one process made and taken down while something else
// happens at the same time: activation walking the connectors, data
// written while a connection is made, and listeners and callbacks that
// call their own port (its status, a write, a new connection) while
// another thread writes, connects or takes a connection down. A program
// whose threads wait on each other for good ends with a failure instead of
// hanging.

#include "LoopTransport.h"
#include "PortTestSupport.h"

#include <vela/ConnectionCallback.h>
#include <vela/ConnectorListener.h>
#include <vela/InPort.h>
#include <vela/OutPort.h>
#include <vela/detail/ConnectorTeardown.h>

#include <testkit/NoManager.h>
#include <testkit/TransportFactories.h>
#include <testkit/WaitFor.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace
{
  // Hundreds of connections: no trace of each.
  [[maybe_unused]] const bool racesQuietLog =
    (testkit::NoManagerEnvironment::setLogLevel(RTC::Logger::WARN), true);

  using porttest::Props;
  using Out = RTC::OutPort<RTC::TimedLong>;
  using In = RTC::InPort<RTC::TimedLong>;

  //! Runs body on a thread of its own. One that has not ended within the
  //! bound is stuck for good (threads waiting on each other's locks): the
  //! program ends with a failure, since the thread could never be joined.
  void endsWithin(const char* what, std::chrono::seconds bound, const std::function<void()>& body)
  {
    std::atomic<bool> done{false};
    std::thread runner([&] {
      body();
      done = true;
    });
    if (!testkit::waitFor([&] { return done.load(); }, testkit::scaled(bound)))
      {
        std::fprintf(stderr, "%s: stuck\n", what);
        std::fflush(stderr);
        std::_Exit(1);
      }
    runner.join();
  }

  //! Waits (bounded) until the flag is set; false when it never was.
  bool awaitFlag(const std::atomic<bool>& flag)
  {
    return testkit::waitFor([&] { return flag.load(); }, testkit::scaled(std::chrono::seconds(5)));
  }

  //! Connects the ports through the first ("push" over the in-process
  //! "loop" transport unless props say otherwise); the id, empty on
  //! failure.
  std::string connect(RTC::PortBase& first, RTC::PortBase& second, Props props = {})
  {
    RTC::PortService_var a = first.getPortRef();
    RTC::PortService_var b = second.getPortRef();
    RTC::ConnectorProfile prof = porttest::profileOf({a.in(), b.in()}, std::move(props),
                                                     {{"dataport.dataflow_type", "push"},
                                                      {"dataport.interface_type", "loop"},
                                                      {"dataport.subscription_type", "flush"}});
    if (first.connect(prof) != RTC::RTC_OK)
      {
        return std::string();
      }
    return std::string(prof.connector_id);
  }

  std::size_t connections(RTC::PortBase& port)
  {
    RTC::ConnectorProfileList_var list = port.get_connector_profiles();
    return list->length();
  }

  //! The "loop" provider of the input port's first connection, or null.
  looptest::LoopProvider* loopProvider(RTC::PortBase& in)
  {
    RTC::ConnectorProfileList_var list = in.get_connector_profiles();
    if (list->length() == 0)
      {
        return nullptr;
      }
    const CORBA::Long at = NVUtil::find_index(list[0].properties, "dataport.loop.id");
    const char* key = "";
    if (at >= 0)
      {
        list[0].properties[at].value >>= key;
      }
    return looptest::provider(key != nullptr ? key : "");
  }

  //! Counts the calls of a listener still running: a listener object of
  //! a test must outlive its calls on other threads (a sending thread, the
  //! port's teardown thread).
  class Running
  {
  public:
    //! Waits (bounded) until no call runs any more.
    bool settle() const
    {
      return testkit::waitFor([this] { return m_calls.load() == 0; },
                              testkit::scaled(std::chrono::seconds(10)));
    }

  protected:
    struct Call
    {
      explicit Call(std::atomic<int>& calls) : m_calls(calls) { ++m_calls; }
      ~Call() { --m_calls; }
      std::atomic<int>& m_calls;
    };
    std::atomic<int> m_calls{0};
  };

  //! A connector listener that runs a function.
  class OnEvent : public RTC::ConnectorListener, public Running
  {
  public:
    explicit OnEvent(std::function<void(const RTC::ConnectorInfo&)> run) : m_run(std::move(run)) {}
    void operator()(const RTC::ConnectorInfo& info) override
    {
      Call call(m_calls);
      m_run(info);
    }

  private:
    std::function<void(const RTC::ConnectorInfo&)> m_run;
  };

  //! A connector data listener that runs a function.
  class OnData : public RTC::ConnectorDataListener, public Running
  {
  public:
    explicit OnData(std::function<void()> run) : m_run(std::move(run)) {}
    void operator()(const RTC::ConnectorInfo&, const cdrMemoryStream&) override
    {
      Call call(m_calls);
      m_run();
    }

  private:
    std::function<void()> m_run;
  };

  class ConnectionRaces : public ::testing::Test
  {
  protected:
    static void SetUpTestSuite() { looptest::registerLoop(); }

    void SetUp() override
    {
      for (RTC::OutPortBase* port : {&m_out, &m_spare})
        {
          porttest::initPort(*port);
        }
      for (RTC::InPortBase* port : {&m_in, &m_other})
        {
          porttest::initPort(*port);
        }
    }

    void TearDown() override
    {
      for (RTC::PortBase* port : std::vector<RTC::PortBase*>{&m_out, &m_spare, &m_in, &m_other})
        {
          port->disconnect_all();
        }
    }

    RTC::TimedLong m_outValue{};
    RTC::TimedLong m_spareValue{};
    RTC::TimedLong m_inValue{};
    RTC::TimedLong m_otherValue{};
    // The output ports go first: their destructors wait for their
    // clean-up threads, which may still tell an input port of a lost
    // connection.
    In m_in{"in", m_inValue};
    In m_other{"other", m_otherValue};
    Out m_out{"out", m_outValue};
    Out m_spare{"spare", m_spareValue};
  };

  // The component's activation walks the connectors of its ports while
  // connections come and go: each walk holds the list it walks (under the
  // thread sanitizer, a list freed under the walk is reported).
  TEST_F(ConnectionRaces, ActivationAndLookupsWalkAListThatStaysWhileConnectionsComeAndGo)
  {
    const int rounds = 300;
    std::atomic<bool> stop{false};
    std::atomic<int> failures{0};
    endsWithin("activation against connections", std::chrono::seconds(60), [&] {
      std::thread walker([&] {
        while (!stop)
          {
            for (RTC::PortBase* port : std::vector<RTC::PortBase*>{&m_out, &m_in})
              {
                port->activateInterfaces();
                port->deactivateInterfaces();
              }
            m_out.getConnectorIds();
            m_in.getConnectorNames();
            m_out.getConnectorProfiles();
          }
      });
      for (int i = 0; i < rounds; ++i)
        {
          const std::string id =
            connect(m_out, m_in, {{"dataport.subscription_type", i % 2 == 0 ? "flush" : "new"}});
          if (id.empty() || m_out.disconnect(id.c_str()) != RTC::RTC_OK)
            {
              ++failures;
            }
        }
      stop = true;
      walker.join();
    });
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(connections(m_out), 0u);
    EXPECT_EQ(connections(m_in), 0u);
  }

  // A value written without pause while a connection whose byte order is
  // big is made arrives as written: no datum goes through the connection
  // before its byte order is set, on either side, in either chain order.
  TEST_F(ConnectionRaces, DataWrittenWhileAConnectionIsMadeArriveInItsByteOrder)
  {
    struct Case
    {
      const char* flow;
      Props more;
    };
    const Case cases[] = {
      {"push", {}},
      {"pull", {{"dataport.buffer.write.full_policy", "do_nothing"}}},
    };
    const CORBA::Long written = 0x01020304;
    const int rounds = 40;
    for (const Case& c : cases)
      {
        SCOPED_TRACE(c.flow);
        std::atomic<bool> stop{false};
        int read = 0;
        std::vector<CORBA::Long> wrong;
        endsWithin("writing while connecting", std::chrono::seconds(120), [&] {
          std::thread writer([&] {
            RTC::TimedLong value{};
            value.data = written;
            while (!stop)
              {
                m_out.write(value);
                std::this_thread::yield();
              }
          });
          for (int i = 0; i < rounds; ++i)
            {
              Props props = c.more;
              props["dataport.dataflow_type"] = c.flow;
              props["dataport.interface_type"] = "corba_cdr";
              props["dataport.serializer.cdr.endian"] = "big";
              const bool inFirst = i % 2 == 0;
              const std::string id =
                inFirst ? connect(m_in, m_out, props) : connect(m_out, m_in, props);
              EXPECT_FALSE(id.empty());
              if (id.empty())
                {
                  break;
                }
              // A few values of this connection.
              int got = 0;
              testkit::waitFor([&] {
                if (m_in.read())
                  {
                    ++got;
                    if (m_inValue.data != written)
                      {
                        wrong.push_back(m_inValue.data);
                      }
                  }
                return got >= 3;
              });
              read += got;
              EXPECT_EQ(m_out.disconnect(id.c_str()), RTC::RTC_OK);
            }
          stop = true;
          writer.join();
        });
        EXPECT_GT(read, 0);
        EXPECT_TRUE(wrong.empty())
          << wrong.size() << " of " << read << " values arrived in the wrong byte order, the first "
          << std::hex << (wrong.empty() ? 0 : wrong.front());
      }
  }

  // The connection-lost callback runs after the write that lost the
  // connection, with no lock of the port held (it may ask the port's
  // status and write again), and before the connection is taken down: it
  // still finds the connection's profile.
  TEST_F(ConnectionRaces, TheConnectionLostCallbackMayUseItsPortAndComesBeforeTheDisconnect)
  {
    struct Lost : RTC::ConnectionCallback
    {
      explicit Lost(Out& port) : out(port) {}
      void operator()(RTC::ConnectorProfile& prof) override
      {
        ids.emplace_back(prof.connector_id);
        out.getStatusList();
        // The connection is still there: a write finds it lost again.
        if (!wrote)
          {
            wrote = true;
            out.write();
          }
      }
      Out& out;
      bool wrote = false;
      std::vector<std::string> ids;
    } lost(m_out);
    m_out.setOnConnectionLost(&lost);
    const std::string id = connect(m_out, m_in);
    ASSERT_FALSE(id.empty());
    looptest::LoopProvider* provider = loopProvider(m_in);
    ASSERT_NE(provider, nullptr);
    provider->vanish();
    endsWithin("the connection-lost callback", std::chrono::seconds(20),
               [&] { EXPECT_FALSE(m_out.write()); });
    m_out.setOnConnectionLost(nullptr);
    // Its own profile, not an empty one, each time: the connection was
    // still there (the callback's own write lost it again).
    EXPECT_EQ(lost.ids, (std::vector<std::string>{id, id}));
    // Taken down on the port's clean-up thread, after the write.
    EXPECT_TRUE(testkit::waitFor([&] { return connections(m_out) == 0; },
                                 testkit::scaled(std::chrono::seconds(10))));
  }

  // A connection taken down while a write still uses it goes when that
  // write has let go of it, on the port's clean-up thread (never under the
  // write lock): its ON_DISCONNECT listener may ask the port's status.
  TEST_F(ConnectionRaces, AConnectionAWriteHeldLastGoesAfterTheWriteLockIsReleased)
  {
    std::atomic<bool> sending{false}, removed{false}, disconnected{false};
    OnData onSend([&] {
      if (sending.exchange(true))
        {
          return;
        }
      awaitFlag(removed);
    });
    OnEvent onDisconnect([&](const RTC::ConnectorInfo&) {
      m_out.getStatusList();
      disconnected = true;
    });
    const std::string id = connect(m_out, m_in);
    ASSERT_FALSE(id.empty());
    m_out.addConnectorDataListener(RTC::ON_SEND, &onSend, false);
    m_out.addConnectorListener(RTC::ON_DISCONNECT, &onDisconnect, false);
    endsWithin("a connection that a write held last", std::chrono::seconds(30), [&] {
      std::thread writer([&] { m_out.write(); });
      EXPECT_TRUE(awaitFlag(sending));
      // Out of the set; the write still holds the connector.
      EXPECT_EQ(m_out.disconnect(id.c_str()), RTC::RTC_OK);
      removed = true;
      writer.join();
    });
    // It goes on the port's clean-up thread once the write let go.
    EXPECT_TRUE(awaitFlag(disconnected));
    m_out.removeConnectorDataListener(RTC::ON_SEND, &onSend);
    m_out.removeConnectorListener(RTC::ON_DISCONNECT, &onDisconnect);
    EXPECT_TRUE(onSend.settle() && onDisconnect.settle());
    EXPECT_EQ(connections(m_out), 0u);
  }

  // An ON_CONNECT listener asks its port's status while a write on another
  // thread loses a connection of the same port: neither waits for the
  // other's lock.
  TEST_F(ConnectionRaces, AnOnConnectListenerMayUseItsPortWhileAWriteLosesAConnection)
  {
    std::atomic<bool> armed{false}, listening{false}, writing{false};
    OnEvent onConnect([&](const RTC::ConnectorInfo&) {
      if (!armed.exchange(false))
        {
          return;
        }
      listening = true;
      awaitFlag(writing);
      m_out.getStatusList();
      m_out.write();
    });
    OnData onSend([&] {
      if (writing.exchange(true))
        {
          return;
        }
      awaitFlag(listening);
    });
    m_out.addConnectorListener(RTC::ON_CONNECT, &onConnect, false);
    const std::string lostId = connect(m_out, m_in);
    ASSERT_FALSE(lostId.empty());
    looptest::LoopProvider* provider = loopProvider(m_in);
    ASSERT_NE(provider, nullptr);
    provider->vanish();
    m_out.addConnectorDataListener(RTC::ON_SEND, &onSend, false);
    armed = true;
    endsWithin("an ON_CONNECT listener against a lost write", std::chrono::seconds(30), [&] {
      std::thread writer([&] { m_out.write(); });
      EXPECT_FALSE(connect(m_out, m_other).empty());
      writer.join();
    });
    m_out.removeConnectorDataListener(RTC::ON_SEND, &onSend);
    m_out.removeConnectorListener(RTC::ON_CONNECT, &onConnect);
    EXPECT_TRUE(onSend.settle() && onConnect.settle());
    EXPECT_TRUE(listening);
    // The lost one goes on the port's clean-up thread.
    EXPECT_TRUE(testkit::waitFor([&] { return connections(m_out) == 1; },
                                 testkit::scaled(std::chrono::seconds(10))));
  }

  // Two output ports whose ON_CONNECT listeners each connect the other
  // port, connected from two threads at once: the listeners run with no
  // lock of their port held, so neither waits for the other.
  TEST_F(ConnectionRaces, OnConnectListenersThatConnectEachOthersPortPassEachOther)
  {
    std::atomic<bool> inA{false}, inB{false};
    thread_local bool nested = false;
    auto connectOther = [&](std::atomic<bool>& mine, std::atomic<bool>& theirs, Out& other,
                            In& to) {
      return [&, other = &other, to = &to](const RTC::ConnectorInfo&) {
        if (nested)
          {
            return;
          }
        nested = true;
        mine = true;
        awaitFlag(theirs);
        EXPECT_FALSE(connect(*other, *to).empty());
        nested = false;
      };
    };
    OnEvent onA(connectOther(inA, inB, m_spare, m_other));
    OnEvent onB(connectOther(inB, inA, m_out, m_in));
    m_out.addConnectorListener(RTC::ON_CONNECT, &onA, false);
    m_spare.addConnectorListener(RTC::ON_CONNECT, &onB, false);
    endsWithin("ON_CONNECT listeners connecting each other's port", std::chrono::seconds(30), [&] {
      std::thread one([&] { EXPECT_FALSE(connect(m_out, m_in).empty()); });
      std::thread two([&] { EXPECT_FALSE(connect(m_spare, m_other).empty()); });
      one.join();
      two.join();
    });
    m_out.removeConnectorListener(RTC::ON_CONNECT, &onA);
    m_spare.removeConnectorListener(RTC::ON_CONNECT, &onB);
    EXPECT_TRUE(onA.settle() && onB.settle());
    EXPECT_TRUE(inA && inB);
    EXPECT_EQ(connections(m_out), 2u);
    EXPECT_EQ(connections(m_spare), 2u);
  }

  // A "new" connection is taken down while its sending thread is in an
  // ON_SEND listener that connects the port again: the teardown joins
  // that thread with no lock of the port held.
  TEST_F(ConnectionRaces, ASendingThreadMayConnectItsPortWhileItsConnectionIsTakenDown)
  {
    std::atomic<bool> sending{false}, goingDown{false}, reconnected{false};
    OnData onSend([&] {
      if (sending.exchange(true))
        {
          return;
        }
      awaitFlag(goingDown);
      reconnected = !connect(m_out, m_other).empty();
    });
    OnEvent onDisconnect([&](const RTC::ConnectorInfo&) { goingDown = true; });
    const std::string id = connect(m_out, m_in, {{"dataport.subscription_type", "new"}});
    ASSERT_FALSE(id.empty());
    m_out.addConnectorDataListener(RTC::ON_SEND, &onSend, false);
    m_out.addConnectorListener(RTC::ON_DISCONNECT, &onDisconnect, false);
    m_out.activateInterfaces();
    endsWithin("a sending thread connecting during its teardown", std::chrono::seconds(30), [&] {
      EXPECT_TRUE(m_out.write());
      ASSERT_TRUE(awaitFlag(sending));
      EXPECT_EQ(m_out.disconnect(id.c_str()), RTC::RTC_OK);
      // The connection goes on the port's teardown thread.
      EXPECT_TRUE(awaitFlag(reconnected));
    });
    m_out.deactivateInterfaces();
    m_out.removeConnectorDataListener(RTC::ON_SEND, &onSend);
    m_out.removeConnectorListener(RTC::ON_DISCONNECT, &onDisconnect);
    EXPECT_TRUE(onSend.settle() && onDisconnect.settle());
    EXPECT_EQ(connections(m_out), 1u);
  }

  // An ON_SEND listener of a "new" connection holds its connector while
  // another thread takes the connection down, and lets go only after
  // every other holder has: the connector still ends on the port's
  // clean-up thread, never on its own sending thread (which would delete
  // the publisher it is running in).
  TEST_F(ConnectionRaces, AConnectorHeldLastByItsOwnSendingThreadEndsElsewhere)
  {
    struct Case
    {
      const char* name;
      bool byPeer; // the disconnect comes to the in port
    };
    const Case cases[] = {{"by the writer's side", false}, {"by the peer", true}};
    for (const Case& c : cases)
      {
        SCOPED_TRACE(c.name);
        std::atomic<bool> holding{false}, removed{false}, released{false};
        std::atomic<bool> endedOnSender{false};
        std::atomic<std::thread::id> sender{};
        OnData onSend([&] {
          if (holding.load() || released.load())
            {
              return;
            }
          const std::vector<std::string> ids = m_out.getConnectorIds();
          if (ids.empty())
            {
              return;
            }
          RTC::OutPortBase::ConnectorRef held = m_out.getHeldConnectorById(ids.front().c_str());
          if (!held)
            {
              return;
            }
          sender = std::this_thread::get_id();
          holding = true;
          awaitFlag(removed);
          // Every other holder has let go.
          testkit::waitFor([&] { return held.use_count() == 1; },
                           testkit::scaled(std::chrono::seconds(5)));
          held.reset();
          released = true;
        });
        OnEvent onDisconnect([&](const RTC::ConnectorInfo&) {
          if (std::this_thread::get_id() == sender.load())
            {
              endedOnSender = true;
            }
        });
        const std::string id = connect(m_out, m_in, {{"dataport.subscription_type", "new"}});
        ASSERT_FALSE(id.empty());
        m_out.addConnectorDataListener(RTC::ON_SEND, &onSend, false);
        m_out.addConnectorListener(RTC::ON_DISCONNECT, &onDisconnect, false);
        m_out.activateInterfaces();
        endsWithin("a connector its sending thread held last", std::chrono::seconds(30), [&] {
          EXPECT_TRUE(m_out.write());
          ASSERT_TRUE(awaitFlag(holding));
          RTC::PortBase& from = c.byPeer ? static_cast<RTC::PortBase&>(m_in) : m_out;
          EXPECT_EQ(from.disconnect(id.c_str()), RTC::RTC_OK);
          removed = true;
          EXPECT_TRUE(awaitFlag(released));
        });
        m_out.deactivateInterfaces();
        EXPECT_TRUE(testkit::waitFor([&] { return onDisconnect.settle() && onSend.settle(); }));
        m_out.removeConnectorDataListener(RTC::ON_SEND, &onSend);
        m_out.removeConnectorListener(RTC::ON_DISCONNECT, &onDisconnect);
        EXPECT_FALSE(endedOnSender);
        EXPECT_EQ(connections(m_out), 0u);
      }
  }

  // A clean-up thread that cannot be started (a thread limit): the failure
  // is logged, the connection still goes (on the thread that let go of it
  // when that is not its own sending thread), and later connections go
  // on a thread that does start.
  TEST_F(ConnectionRaces, AConnectionGoesWhenNoCleanUpThreadCanStart)
  {
    for (int round = 0; round < 3; ++round)
      {
        SCOPED_TRACE(round);
        std::atomic<int> disconnected{0};
        OnEvent onDisconnect([&](const RTC::ConnectorInfo&) { ++disconnected; });
        m_out.addConnectorListener(RTC::ON_DISCONNECT, &onDisconnect, false);
        const std::string id = connect(m_out, m_in, {{"dataport.subscription_type", "new"}});
        ASSERT_FALSE(id.empty());
        // Rounds 0 and 1: every start fails; round 2: they work again.
        RTC::ConnectorTeardown::failThreadStartsForTesting(round < 2 ? 1000 : 0);
        endsWithin("a teardown with no thread", std::chrono::seconds(30),
                   [&] { EXPECT_EQ(m_out.disconnect(id.c_str()), RTC::RTC_OK); });
        RTC::ConnectorTeardown::failThreadStartsForTesting(0);
        EXPECT_TRUE(testkit::waitFor([&] { return disconnected.load() == 1; },
                                     testkit::scaled(std::chrono::seconds(10))));
        EXPECT_TRUE(onDisconnect.settle());
        m_out.removeConnectorListener(RTC::ON_DISCONNECT, &onDisconnect);
      }
    EXPECT_EQ(connections(m_out), 0u);
  }

  // Data listeners of a "flush" connection run inside the write: one that
  // asks its port for the status does not wait for the write's lock.
  TEST_F(ConnectionRaces, ADataListenerOfAFlushWriteMayAskItsPortsStatus)
  {
    const RTC::ConnectorDataListenerType types[] = {RTC::ON_SEND, RTC::ON_RECEIVED};
    const std::string id = connect(m_out, m_in);
    ASSERT_FALSE(id.empty());
    EXPECT_TRUE(m_out.write()); // a status to read
    for (RTC::ConnectorDataListenerType type : types)
      {
        SCOPED_TRACE(RTC::ConnectorDataListener::toString(type));
        std::atomic<int> asked{0};
        std::vector<RTC::DataPortStatus::Enum> seen;
        OnData onData([&] {
          seen = m_out.getStatusList();
          m_out.getStatus(0);
          ++asked;
        });
        m_out.addConnectorDataListener(type, &onData, false);
        endsWithin("a listener asking for the status", std::chrono::seconds(20),
                   [&] { EXPECT_TRUE(m_out.write()); });
        m_out.removeConnectorDataListener(type, &onData);
        EXPECT_TRUE(onData.settle());
        EXPECT_GE(asked.load(), 1);
        EXPECT_EQ(seen, std::vector<RTC::DataPortStatus::Enum>{RTC::DataPortStatus::PORT_OK});
      }
  }
}

namespace
{
  //! A connection callback that runs a function.
  class OnStep : public RTC::ConnectionCallback
  {
  public:
    explicit OnStep(std::function<void()> run) : m_run(std::move(run)) {}
    void operator()(RTC::ConnectorProfile&) override { m_run(); }

  private:
    std::function<void()> m_run;
  };

  // An input port that begins to go (its component's exit or its removal:
  // closing, then the last disconnect_all) refuses every connection from
  // then on, also one whose chain was running in it at that moment: the
  // caller hears an error and neither port keeps a connection or a
  // connector. Before, a chain that stored its connection after the last
  // disconnect_all was reported made, and the connection stayed until the
  // port's destructor.
  TEST_F(ConnectionRaces, AConnectionToAPortThatBeganToGoIsRefusedAndLeavesNothing)
  {
    struct Case
    {
      const char* what;
      bool inFirst;     //!< the input port is listed (and connected) first
      bool duringChain; //!< the port begins to go while the chain runs in it
    };
    const Case cases[] = {
      {"going while the chain runs, output port first", false, true},
      {"going while the chain runs, input port first", true, true},
      {"gone before, connected from the output port", false, false},
      {"gone before, connected from the input port", true, false},
    };
    for (const Case& c : cases)
      {
        SCOPED_TRACE(c.what);
        RTC::TimedLong value{};
        In in("closing", value);
        porttest::initPort(in);
        auto close = [&in] {
          in.beginClosing();
          EXPECT_EQ(in.disconnect_all(), RTC::RTC_OK);
        };
        // Called once the chain has published in the port (the connector
        // of a push connection is made) and called the next port.
        OnStep closeNow(close);
        if (c.duringChain)
          {
            in.setOnSubscribeInterfaces(&closeNow);
          }
        else
          {
            close();
          }
        endsWithin("a connection to a port that goes", std::chrono::seconds(30), [&] {
          EXPECT_TRUE(c.inFirst ? connect(in, m_out).empty() : connect(m_out, in).empty());
        });
        in.setOnSubscribeInterfaces(nullptr);
        EXPECT_EQ(connections(in), 0u);
        EXPECT_TRUE(in.connectors().empty());
        EXPECT_EQ(connections(m_out), 0u);
        EXPECT_TRUE(m_out.connectors().empty());
        EXPECT_FALSE(m_out.write());
      }
    // The output port connects on as before.
    EXPECT_FALSE(connect(m_out, m_in).empty());
  }

  //! Lines of log at ERROR that hold text.
  int errorsWith(const std::string& log, const std::string& text)
  {
    int n = 0;
    std::size_t at = 0;
    while (at < log.size())
      {
        std::size_t end = log.find('\n', at);
        end = end == std::string::npos ? log.size() : end;
        const std::string line = log.substr(at, end - at);
        if (line.find(" ERROR: ") != std::string::npos && line.find(text) != std::string::npos)
          {
            ++n;
          }
        at = end + 1;
      }
    return n;
  }

  // Races that end well are no errors: a write that loses a connection
  // that another thread has just disconnected (its clean-up finds the
  // connection gone), and the clean-up of a failed connection (which finds
  // no connector to take down). The cause of a failed connection is logged
  // at ERROR where it arises, and each port names the first step of its
  // chain that failed, once.
  TEST_F(ConnectionRaces, ConnectionsAlreadyGoneAreNoErrors)
  {
    const std::size_t start = testkit::NoManagerEnvironment::log().size();
    auto logSince = [start] { return testkit::NoManagerEnvironment::log().substr(start); };

    // The connection-lost callback stands for the disconnect from
    // elsewhere that comes just before the write's own.
    struct Lost : RTC::ConnectionCallback
    {
      explicit Lost(Out& port) : out(port) {}
      void operator()(RTC::ConnectorProfile& prof) override
      {
        result = out.disconnect(prof.connector_id);
      }
      Out& out;
      RTC::ReturnCode_t result = RTC::RTC_ERROR;
    } lost(m_out);
    const std::string id = connect(m_out, m_in);
    ASSERT_FALSE(id.empty());
    looptest::LoopProvider* provider = loopProvider(m_in);
    ASSERT_NE(provider, nullptr);
    provider->vanish();
    m_out.setOnConnectionLost(&lost);
    endsWithin("a write losing a connection gone meanwhile", std::chrono::seconds(20),
               [&] { EXPECT_FALSE(m_out.write()); });
    m_out.setOnConnectionLost(nullptr);
    EXPECT_EQ(lost.result, RTC::RTC_OK);
    EXPECT_EQ(connections(m_out), 0u);

    // No transport of that name: neither side can make its piece.
    EXPECT_TRUE(connect(m_out, m_in, {{"dataport.interface_type", "none_such"}}).empty());
    EXPECT_EQ(connections(m_out), 0u);
    EXPECT_EQ(connections(m_in), 0u);

    const std::string log = logSince();
    EXPECT_EQ(errorsWith(log, "Invalid connector id"), 0) << log;
    EXPECT_EQ(errorsWith(log, "specified connector not found"), 0) << log;
    EXPECT_EQ(errorsWith(log, "no provider found"), 1) << log;
    EXPECT_EQ(errorsWith(log, "provider creation failed"), 0) << log;
    EXPECT_EQ(errorsWith(log, "in notify_connect() failed"), 2) << log;
  }
}
