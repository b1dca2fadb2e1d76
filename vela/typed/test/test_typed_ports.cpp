// Typed output and input ports of one process connected through the port
// interface over an in-process "loop" push transport (LoopTransport.h):
// what the ports advertise, the byte order a connection agrees on, refused
// connections, the results of writes and reads, the empty cases, lost
// connections, callbacks, a profile that tries to redirect the data, and
// the shared buffer of an input port fed by several connections.

#include "LoopTransport.h"
#include "PortTestSupport.h"

#include <vela/InPort.h>
#include <vela/NVUtil.h>
#include <vela/OutPort.h>
#include <vela/idl/BasicDataType.hh>
#include <vela/idl/InterfaceDataTypes.hh>

#include <testkit/NoManager.h>
#include <testkit/TransportFactories.h>
#include <testkit/WaitFor.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace
{
  using porttest::Props;
  using RTC::DataPortStatus;

  // Reads the profile afresh on every call. A missing key gives "<absent>", which a test can tell
  // from a key that is there with an empty value.
  std::string propertyOf(RTC::PortBase& port, const char* key)
  {
    RTC::PortProfile prof = port.getPortProfile();
    const CORBA::Long i = NVUtil::find_index(prof.properties, key);
    if (i < 0)
      {
        return "<absent>";
      }
    const char* value = "";
    // Extraction leaves the string owned by the Any inside prof, so the pointer is good only while
    // prof lives; the return copies it into a std::string before prof goes. A value that is not a
    // string leaves the empty default.
    prof.properties[i].value >>= value;
    return value;
  }

  // The two ports are built for every test but not initialised: each test calls init itself, with
  // the port properties it needs, before it connects. Ports bound to other variables are locals of
  // the test.
  class TypedPorts : public ::testing::Test
  {
  protected:
    // Runs once for the suite, before the first port is initialised, so that "loop" is there when
    // the ports announce their transports.
    static void SetUpTestSuite() { looptest::registerLoop(); }

    template <class Port>
    void init(Port& port, const Props& props = {})
    {
      porttest::initPort(port, props);
    }

    //! Connects out to in; the connection id, empty on failure.
    std::string connect(RTC::PortBase& out, RTC::PortBase& in, Props props = {},
                        RTC::ReturnCode_t* ret = nullptr)
    {
      // The two vars keep the references alive while in() lends them to profileOf.
      RTC::PortService_var outRef = out.getPortRef();
      RTC::PortService_var inRef = in.getPortRef();
      // The last argument gives the usual flow and transport. Tests that pass their own
      // "dataport.dataflow_type" or "dataport.interface_type" rely on theirs taking precedence
      // over these.
      RTC::ConnectorProfile prof = porttest::profileOf({outRef.in(), inRef.in()}, std::move(props),
                                                       {{"dataport.dataflow_type", "push"},
                                                        {"dataport.interface_type", "loop"}});
      // The profile goes in and comes back out: connector_id is read from it afterwards, as the id
      // that disconnect and get_connector_profile expect.
      const RTC::ReturnCode_t r = out.connect(prof);
      if (ret != nullptr)
        {
          *ret = r;
        }
      return r == RTC::RTC_OK ? std::string(prof.connector_id) : std::string();
    }

    //! The loop provider behind an input port's connection.
    looptest::LoopProvider* providerOf(RTC::PortBase& port, const std::string& id)
    {
      // Finds the provider through the id that the connection's profile carries on the input side,
      // so it is the one that serves this connection. The id string belongs to the profile, which
      // therefore has to outlive the lookup.
      RTC::ConnectorProfile_var prof = port.get_connector_profile(id.c_str());
      const CORBA::Long i = NVUtil::find_index(prof->properties, "dataport.loop.id");
      const char* pid = "";
      if (i >= 0)
        {
          prof->properties[i].value >>= pid;
        }
      return looptest::provider(pid);
    }

    //! Camera images from an output to an input port of their own, read
    //! with "do_nothing" on an empty buffer; provider is null when the
    //! connection failed.
    struct ImageLink
    {
      // The ports are already built when this body runs, since members are constructed first. A
      // failed connection is left for the test to notice: it checks provider against nullptr
      // before it uses the link.
      explicit ImageLink(TypedPorts& test)
      {
        test.init(sender);
        test.init(images, {{"buffer.read.empty_policy", "do_nothing"}});
        const std::string id = test.connect(sender, images);
        provider = id.empty() ? nullptr : test.providerOf(images, id);
      }
      // The body of a destructor runs before the members are destroyed, so the connection is taken
      // down while both ports still exist.
      ~ImageLink() { sender.disconnect_all(); }

      // Each variable is declared before the port bound to it: it exists when the port takes the
      // reference and is destroyed after the port.
      RTC::CameraImage image;
      RTC::InPort<RTC::CameraImage> images{"images", image};
      RTC::CameraImage sent;
      RTC::OutPort<RTC::CameraImage> sender{"sender", sent};
      looptest::LoopProvider* provider = nullptr;
    };

    // Same order as in ImageLink: the values come before the ports that refer to them, so they
    // outlive them.
    RTC::TimedLong outValue{};
    RTC::TimedLong inValue{};
    RTC::OutPort<RTC::TimedLong> out{"out", outValue};
    RTC::InPort<RTC::TimedLong> in{"in", inValue};
  };

  TEST_F(TypedPorts, AdvertiseTypesFlowsAndTransports)
  {
    init(out);
    init(in);
    EXPECT_EQ(propertyOf(out, "port.port_type"), "DataOutPort");
    EXPECT_EQ(propertyOf(in, "port.port_type"), "DataInPort");
    EXPECT_EQ(propertyOf(out, "dataport.data_type"), "IDL:RTC/TimedLong:1.0");
    EXPECT_EQ(propertyOf(in, "dataport.data_type"), "IDL:RTC/TimedLong:1.0");
    // The input side takes whatever subscription the output side chooses, so it announces "Any",
    // while the output port lists its publishers by name.
    EXPECT_EQ(propertyOf(in, "dataport.subscription_type"), "Any");
    const std::string subscription = propertyOf(out, "dataport.subscription_type");
    // The list has to come without blanks, including after its separators; the streamed text shows
    // the whole list when it does not.
    EXPECT_EQ(subscription.find(' '), std::string::npos) << subscription;
    EXPECT_NE(subscription.find("flush"), std::string::npos) << subscription;
    EXPECT_NE(propertyOf(out, "dataport.dataflow_type").find("push"), std::string::npos);
    EXPECT_NE(propertyOf(in, "dataport.interface_type").find("loop"), std::string::npos);
    EXPECT_STREQ(dataTypeId<RTC::CameraImage>(), "IDL:RTC/CameraImage:1.0");
    EXPECT_STREQ(in.name(), "in");
  }

  // One pair of ports is connected once per case. Each round writes twenty values, looks at the
  // octets the provider received last to see the byte order on the wire, then reads all twenty
  // back to see that the input port decodes with the same order.
  TEST_F(TypedPorts, ValuesArriveInOrderInTheAgreedByteOrder)
  {
    struct Case
    {
      const char* endian; // nullptr: the profile names none
      bool little;
    };
    // What the cases pin down: with no order named, little is used; upper and lower case and
    // surrounding blanks do not matter; and of a list the first entry wins, so " Big , little"
    // gives big.
    const Case cases[] = {{nullptr, true},
                          {"little", true},
                          {"big", false},
                          {" Big , little", false},
                          {" LITTLE ", true}};
    init(out);
    // All twenty values are written before the first is read, so the buffer needs at least twenty
    // places; 32 leaves room.
    init(in, {{"buffer.length", "32"}});
    for (const Case& c : cases)
      {
        SCOPED_TRACE(c.endian != nullptr ? c.endian : "(none)");
        Props props;
        if (c.endian != nullptr)
          {
            props["dataport.serializer.cdr.endian"] = c.endian;
          }
        const std::string id = connect(out, in, props);
        ASSERT_FALSE(id.empty());
        for (CORBA::Long i = 1; i <= 20; ++i)
          {
            outValue.tm.sec = 7;
            outValue.data = i;
            ASSERT_TRUE(out.write());
          }
        const std::vector<unsigned char> last = providerOf(in, id)->last();
        // A TimedLong takes 12 octets: four each for the seconds and nanoseconds of tm, then four
        // for data, which therefore starts at octet 8.
        ASSERT_EQ(last.size(), 12u);
        // The last value written is 20, so its four octets are 20 0 0 0 in little and 0 0 0 20 in
        // big byte order.
        const std::vector<unsigned char> twenty = c.little
                                                    ? std::vector<unsigned char>{20, 0, 0, 0}
                                                    : std::vector<unsigned char>{0, 0, 0, 20};
        EXPECT_EQ(std::vector<unsigned char>(last.begin() + 8, last.end()), twenty);
        for (CORBA::Long i = 1; i <= 20; ++i)
          {
            ASSERT_TRUE(in.isNew());
            ASSERT_TRUE(in.read());
            EXPECT_EQ(inValue.data, i);
            EXPECT_EQ(inValue.tm.sec, 7u);
          }
        // Nothing may be left over, as the next round reads from the same port and expects to
        // start at 1.
        EXPECT_TRUE(in.isEmpty());
        // The byte order is agreed when connecting, so the next case needs a new connection.
        EXPECT_EQ(out.disconnect(id.c_str()), RTC::RTC_OK);
      }
  }

  // Each case gets an input port of its own but shares the output port, so a connector left behind
  // on the output side by one refusal would also show in the cases after it.
  TEST_F(TypedPorts, RefusedConnectionsLeaveNoConnector)
  {
    struct Case
    {
      // Properties of the connection's profile, as a peer would send them; inPort below holds the
      // properties the input port itself is initialised with.
      Props props;
      Props inPort;
      RTC::ReturnCode_t expected;
    };
    // The expected code tells the kinds of refusal apart: UNSUPPORTED for a byte order that cannot
    // be agreed on, BAD_PARAMETER for a flow or transport the ports cannot provide, RTC_ERROR for
    // a connection limit reached or for settings of buffers, time-outs and rates that are out of
    // range.
    const Case cases[] = {
      {{{"dataport.serializer.cdr.endian", "middle"}}, {}, RTC::UNSUPPORTED},
      {{{"dataport.serializer.cdr.endian", ""}}, {}, RTC::UNSUPPORTED},
      {{{"dataport.dataflow_type", "both"}}, {}, RTC::BAD_PARAMETER},
      // Offered without regard to case, but made by the exact name.
      {{{"dataport.interface_type", "LOOP"}}, {}, RTC::BAD_PARAMETER},
      {{}, {{"provider_types", "none"}}, RTC::BAD_PARAMETER},
      {{}, {{"connection_limit", "0"}}, RTC::RTC_ERROR},
      {{}, {{"buffer.length", "1e12"}}, RTC::RTC_ERROR},
      // Time-outs and rates a peer's profile gives that no connection can keep.
      {{{"dataport.inport.buffer.read.empty_policy", "block"},
        {"dataport.inport.buffer.read.timeout", "1e12"}},
       {},
       RTC::RTC_ERROR},
      {{{"dataport.inport.buffer.write.full_policy", "block"},
        {"dataport.inport.buffer.write.timeout", "nan"}},
       {},
       RTC::RTC_ERROR},
      {{{"dataport.buffer.write.full_policy", "block"}, {"dataport.buffer.write.timeout", "-1"}},
       {},
       RTC::RTC_ERROR},
      {{{"dataport.buffer.read.empty_policy", "block"}, {"dataport.buffer.read.timeout", "inf"}},
       {},
       RTC::RTC_ERROR},
      {{{"dataport.subscription_type", "periodic"}, {"dataport.publisher.push_rate", "1e-30"}},
       {},
       RTC::RTC_ERROR},
      {{{"dataport.subscription_type", "periodic"}, {"dataport.publisher.push_rate", "1e12"}},
       {},
       RTC::RTC_ERROR},
      {{{"dataport.subscription_type", "periodic"}, {"dataport.push_rate", "nan"}},
       {},
       RTC::RTC_ERROR},
    };
    init(out);
    for (const Case& c : cases)
      {
        // Bound to the fixture's inValue, which is harmless to share here as no case gets as far
        // as carrying data.
        RTC::InPort<RTC::TimedLong> port("refusing", inValue);
        init(port, c.inPort);
        RTC::ReturnCode_t ret = RTC::RTC_OK;
        EXPECT_TRUE(connect(out, port, c.props, &ret).empty());
        EXPECT_EQ(ret, c.expected);
        // Both ends are checked, because a refusal can come after one side has already made its
        // connector; the profile list of the output port has to be empty as well.
        EXPECT_TRUE(out.connectors().empty());
        EXPECT_TRUE(port.connectors().empty());
        RTC::ConnectorProfileList_var profiles = out.get_connector_profiles();
        EXPECT_EQ(profiles->length(), 0u);
      }
    // What a refused connection asked for must not end up among the port's own properties, where
    // later connections would meet it.
    EXPECT_EQ(propertyOf(out, "dataport.serializer.cdr.endian"), "<absent>");
  }

  // Counts its calls, so that a test can tell a callback that ran on a failed write from one that
  // was skipped.
  struct CountingWrite : OnWrite<RTC::TimedLong>
  {
    void operator()(const RTC::TimedLong&) override { ++calls; }
    int calls = 0;
  };
  struct CountingRead : OnRead<RTC::TimedLong>
  {
    void operator()() override { ++calls; }
    int calls = 0;
  };

  TEST_F(TypedPorts, PortsWithoutConnectionsOrDataAnswerTheEmptyCases)
  {
    init(out);
    // With "do_nothing" a read of an empty buffer returns at once with BUFFER_EMPTY instead of
    // waiting for data.
    init(in, {{"buffer.read.empty_policy", "do_nothing"}});
    CountingWrite onWrite;
    CountingRead onRead;
    out.setOnWrite(&onWrite);
    in.setOnRead(&onRead);
    // Without a connection the write fails, yet the callback still runs: it belongs to the call of
    // write, not to a delivery. The same goes for read below.
    EXPECT_FALSE(out.write());
    EXPECT_EQ(onWrite.calls, 1);
    EXPECT_TRUE(out.getStatusList().empty());
    EXPECT_FALSE(in.isNew());
    EXPECT_TRUE(in.isEmpty());
    // A marker that no write in this test sends: if it is still there after the failed reads, they
    // did not touch the bound variable.
    inValue.data = 99;
    EXPECT_FALSE(in.read());
    EXPECT_EQ(onRead.calls, 1);

    // The same questions again with a connection but no data, where the failed read now has a
    // connector whose status can be asked for.
    const std::string id = connect(out, in);
    ASSERT_FALSE(id.empty());
    EXPECT_FALSE(in.isNew());
    EXPECT_TRUE(in.isEmpty());
    EXPECT_FALSE(in.read());
    EXPECT_EQ(in.getStatus(0), DataPortStatus::BUFFER_EMPTY);
    EXPECT_EQ(inValue.data, 99);
    EXPECT_TRUE(testkit::waitFor([] {
      return testkit::NoManagerEnvironment::log().find("buffer empty") != std::string::npos;
    }));
    // The callbacks are locals of the test while the ports belong to the fixture and live longer,
    // so they are detached before they go out of scope.
    out.setOnWrite(nullptr);
    in.setOnRead(nullptr);
    out.disconnect(id.c_str());
  }

  // One write goes to two connections. The first value fills the one place of the small port; the
  // second finds it full there but still has to reach the other port, while the write as a whole
  // reports failure.
  TEST_F(TypedPorts, AFullReceiverFailsOnlyItsOwnConnection)
  {
    RTC::TimedLong otherValue{};
    RTC::InPort<RTC::TimedLong> small("small", otherValue);
    init(out);
    // "do_nothing" on a full buffer refuses the new value at once, neither waiting for a reader
    // nor overwriting the value already there.
    init(small, {{"buffer.length", "1"}, {"buffer.write.full_policy", "do_nothing"}});
    init(in);
    const std::string first = connect(out, small);
    const std::string second = connect(out, in);
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(second.empty());
    outValue.data = 1;
    EXPECT_TRUE(out.write());
    outValue.data = 2;
    EXPECT_FALSE(out.write());
    // One status per connection, in the order they were made: the small port first, then the roomy
    // one.
    EXPECT_EQ(out.getStatusList(), (std::vector<DataPortStatus::Enum>{DataPortStatus::SEND_FULL,
                                                                      DataPortStatus::PORT_OK}));
    ASSERT_TRUE(in.read());
    ASSERT_TRUE(in.read());
    EXPECT_EQ(inValue.data, 2);
    // The value kept is 1, the older one: the refused 2 did not replace it.
    ASSERT_TRUE(small.read());
    EXPECT_EQ(otherValue.data, 1);
    out.disconnect_all();
  }

  struct LostRecorder : RTC::ConnectionCallback
  {
    void operator()(RTC::ConnectorProfile& prof) override { ids.emplace_back(prof.connector_id); }
    std::vector<std::string> ids;
  };

  TEST_F(TypedPorts, ALostConnectionIsReportedAndDropped)
  {
    init(out);
    init(in);
    LostRecorder lost;
    out.setOnConnectionLost(&lost);
    const std::string id = connect(out, in);
    ASSERT_FALSE(id.empty());
    // From here on the provider behaves as a receiver that has gone, without the output port being
    // told; it finds out through its next write.
    providerOf(in, id)->vanish();
    EXPECT_FALSE(out.write());
    // Checked without waiting: the callback has run by the time write returns, and exactly once
    // for the connection.
    EXPECT_EQ(lost.ids, std::vector<std::string>{id});
    // The lost connection is taken down after the write, on the port's
    // clean-up thread: gone on both sides soon, and so is its status.
    EXPECT_TRUE(
      testkit::waitFor([&] { return out.connectors().empty() && in.connectors().empty(); },
                       testkit::scaled(std::chrono::seconds(10))));
    EXPECT_TRUE(out.getStatusList().empty());
    // Asking for the status of a connector that no longer exists gives PORT_ERROR rather than an
    // access past the end of the list.
    EXPECT_EQ(out.getStatus(0), DataPortStatus::PORT_ERROR);
    EXPECT_TRUE(out.connectors().empty());
    RTC::ConnectorProfileList_var profiles = out.get_connector_profiles();
    EXPECT_EQ(profiles->length(), 0u);
    EXPECT_TRUE(in.connectors().empty());
    // The log is polled until the message with this connection's id is there; the search for the
    // level then goes backwards from it, as the level comes before the text.
    EXPECT_TRUE(testkit::waitFor([&] {
      const std::string log = testkit::NoManagerEnvironment::log();
      const std::size_t at = log.find("connection_lost id: " + id);
      return at != std::string::npos && log.rfind("WARN", at) != std::string::npos;
    }));
    // With its one connection gone the port fails the write as a port that was never connected
    // does.
    EXPECT_FALSE(out.write());
    out.setOnConnectionLost(nullptr);
  }

  //! Holds the request that calls it inside the port until released.
  struct Gate : RTC::ConnectionCallback
  {
    // Announces its arrival, then sleeps until release(). Waiting gives up the mutex, so release()
    // can get in. With the predicate, a release that came before the callback is not missed:
    // released is already true and the callback passes straight through.
    void operator()(RTC::ConnectorProfile&) override
    {
      std::unique_lock<std::mutex> lock(mutex);
      entered = true;
      changed.notify_all();
      changed.wait(lock, [this] { return released; });
    }
    void release()
    {
      // The flag changes under the mutex, so the change cannot fall between the callback's test of
      // it and its going to sleep.
      std::lock_guard<std::mutex> lock(mutex);
      released = true;
      changed.notify_all();
    }
    std::mutex mutex;
    // Used in both directions, for "entered" towards the test and for "released" towards the
    // callback; hence notify_all on each change.
    std::condition_variable changed;
    bool entered = false;
    bool released = false;
  };

  // A peer's request still at work in a port when its owner deletes it
  // (a writer's disconnect, sent because its puts began to fail) finishes
  // on a whole port: the deletion waits for it.
  TEST_F(TypedPorts, DeletingAPortWaitsForARequestRunningInIt)
  {
    init(out);
    // Held by pointer so that the test can delete the port at a moment, and on a thread, of its
    // choosing.
    auto port = std::make_unique<RTC::InPort<RTC::TimedLong>>("doomed", inValue);
    init(*port);
    const std::string id = connect(out, *port);
    ASSERT_FALSE(id.empty());
    Gate gate;
    port->setOnDisconnected(&gate);
    // Taken while the port is whole. The request then goes through the object reference, as a
    // peer's would, and not through the pointer that the owner thread resets.
    RTC::PortService_var ref = port->getPortRef();
    std::thread request([&] { ref->notify_disconnect(id.c_str()); });
    bool entered = false;
    {
      std::unique_lock<std::mutex> lock(gate.mutex);
      // The deletion may start only once the request is known to be inside the port; otherwise the
      // test could pass without the two ever overlapping.
      entered = gate.changed.wait_for(lock, testkit::scaled(std::chrono::seconds(10)),
                                      [&] { return gate.entered; });
    }
    if (!entered)
      {
        // The request thread is joined on every path.
        gate.release();
        // A std::thread destroyed while still joinable ends the program, and FAIL() returns from
        // the test, so the join has to come first. The release before it lets a late request
        // through the gate.
        request.join();
        FAIL() << "the request never reached the port's callback";
      }
    std::atomic<bool> deleted{false};
    std::thread owner([&] {
      port.reset();
      deleted = true;
    });
    // Expects the wait to run out: the deletion must not finish while the request is held. A slow
    // machine cannot make this fail by mistake, as it only delays the deletion further.
    EXPECT_FALSE(testkit::waitFor([&] { return deleted.load(); }, std::chrono::milliseconds(300)));
    // The order matters: the owner is waiting for the request and the request for the gate, so the
    // gate opens first. Both threads are joined before gate and deleted, which they refer to, go
    // out of scope.
    gate.release();
    request.join();
    owner.join();
    EXPECT_TRUE(deleted);
    out.disconnect_all();
  }

  struct Negate : OnWriteConvert<RTC::TimedLong>
  {
    // Works on a copy, so the value the writer handed over keeps its sign. The counter shows how
    // often a single write converts.
    RTC::TimedLong operator()(const RTC::TimedLong& v) override
    {
      ++calls;
      RTC::TimedLong r = v;
      r.data = -v.data;
      return r;
    }
    int calls = 0;
  };
  struct Double : OnReadConvert<RTC::TimedLong>
  {
    RTC::TimedLong operator()(const RTC::TimedLong& v) override
    {
      RTC::TimedLong r = v;
      r.data = 2 * v.data;
      return r;
    }
  };

  TEST_F(TypedPorts, ConvertersRunPerConnectorAndPerRead)
  {
    RTC::TimedLong v1{}, v2{};
    RTC::InPort<RTC::TimedLong> in1("in1", v1);
    RTC::InPort<RTC::TimedLong> in2("in2", v2);
    init(out);
    // The casts give the braced list a single element type, since the ports are different objects
    // seen here through their common base. The write below then has three connections to serve.
    for (RTC::InPortBase* port :
         {static_cast<RTC::InPortBase*>(&in), static_cast<RTC::InPortBase*>(&in1),
          static_cast<RTC::InPortBase*>(&in2)})
      {
        plinth::Properties none;
        port->init(none);
        ASSERT_FALSE(connect(out, *port).empty());
      }
    Negate negate;
    Double twice;
    out.setOnWriteConvert(&negate);
    in.setOnReadConvert(&twice);
    outValue.data = 5;
    EXPECT_TRUE(out.write());
    // One call of write, three connectors, three conversions: the converter runs for each
    // connection and not once for the value.
    EXPECT_EQ(negate.calls, 3);
    ASSERT_TRUE(in.read());
    // 5 is negated on the way out to -5 and doubled on reading to -10. in1 has no read converter
    // and below shows the plain -5.
    EXPECT_EQ(inValue.data, -10);
    ASSERT_TRUE(in1.read());
    EXPECT_EQ(v1.data, -5);
    out.setOnWriteConvert(nullptr);
    in.setOnReadConvert(nullptr);
    out.disconnect_all();
  }

  TEST_F(TypedPorts, AProfileNamingAnotherReceiverDoesNotRedirectTheData)
  {
    RTC::TimedLong otherValue{};
    RTC::InPort<RTC::TimedLong> other("other", otherValue);
    RTC::TimedLong spareValue{};
    RTC::OutPort<RTC::TimedLong> spare("spare", spareValue);
    init(out);
    init(in);
    init(other);
    init(spare);
    const std::string otherId = connect(spare, other);
    ASSERT_FALSE(otherId.empty());
    // The id of a provider that really exists and is in use, so that a connection following it
    // would deliver into the other port instead of just failing.
    const std::string stolen = providerOf(other, otherId)->id();

    // The profile arrives with that id already filled in, in the very property where the input
    // port's own provider publishes its id.
    const std::string id = connect(out, in, {{"dataport.loop.id", stolen}});
    ASSERT_FALSE(id.empty());
    outValue.data = 42;
    EXPECT_TRUE(out.write());
    ASSERT_TRUE(in.isNew());
    ASSERT_TRUE(in.read());
    EXPECT_EQ(inValue.data, 42);
    EXPECT_TRUE(other.isEmpty());
    RTC::ConnectorProfile_var prof = out.get_connector_profile(id.c_str());
    // The id in the finished profile, as the output port keeps it, is that of the input port's own
    // provider; the one sent along has been replaced.
    EXPECT_EQ(NVUtil::toString(prof->properties, "dataport.loop.id"), providerOf(in, id)->id());
    out.disconnect_all();
    spare.disconnect_all();
  }

  TEST_F(TypedPorts, ALaterConnectionLeavesWaitingDataAndBufferSettingsAlone)
  {
    RTC::TimedLong secondValue{};
    RTC::OutPort<RTC::TimedLong> second("second", secondValue);
    init(out);
    init(second);
    // Eight places hold the three waiting values and the fourth one written after the second
    // connection.
    init(in, {{"buffer.length", "8"}});
    ASSERT_FALSE(connect(out, in).empty());
    for (CORBA::Long i = 1; i <= 3; ++i)
      {
        outValue.data = i;
        ASSERT_TRUE(out.write());
      }
    // A length of 1, if it were applied to the shared buffer, could not hold the three values
    // waiting there plus the next. Reading 1 to 4 in order below shows that nothing was dropped,
    // overwritten or reordered.
    ASSERT_FALSE(connect(second, in, {{"dataport.buffer.length", "1"}}).empty());
    secondValue.data = 4;
    ASSERT_TRUE(second.write());
    for (CORBA::Long i = 1; i <= 4; ++i)
      {
        ASSERT_TRUE(in.read());
        EXPECT_EQ(inValue.data, i);
      }
    out.disconnect_all();
    second.disconnect_all();
  }

  // Octets that are no TimedLong reach the input port (a transport stores
  // what a peer sent): each read of one fails, and the next good value is
  // read.
  TEST_F(TypedPorts, MalformedDataAreDroppedAndTheNextValueRead)
  {
    struct Case
    {
      const char* what;
      std::vector<unsigned char> octets;
    };
    // Measured against the 12 octets of a TimedLong: none at all, 5 that stop inside the second
    // field, and 16 that leave four over after a complete value.
    const Case cases[] = {
      {"empty", {}},
      {"truncated", {1, 0, 0, 0, 2}},
      {"longer: another type", std::vector<unsigned char>(16, 7)},
    };
    init(out);
    init(in, {{"buffer.length", "8"}, {"buffer.read.empty_policy", "do_nothing"}});
    const std::string id = connect(out, in);
    ASSERT_FALSE(id.empty());
    for (const Case& c : cases)
      {
        SCOPED_TRACE(c.what);
        cdrMemoryStream bad;
        // data() of an empty vector may be a null pointer, so the empty case hands over an
        // untouched stream.
        if (!c.octets.empty())
          {
            bad.put_octet_array(c.octets.data(), static_cast<int>(c.octets.size()));
          }
        // Goes straight into the provider, past the output port and its serializer, and is
        // accepted: the octets are judged when they are read, not when they are stored. The good
        // value written next queues up behind it.
        ASSERT_EQ(providerOf(in, id)->put(bad), DataPortStatus::PORT_OK);
        outValue.data = 123;
        ASSERT_TRUE(out.write());
        EXPECT_FALSE(in.read());
        // PORT_ERROR tells a datum that did not decode from an empty buffer, which gives
        // BUFFER_EMPTY.
        EXPECT_EQ(in.getStatus(0), DataPortStatus::PORT_ERROR);
        ASSERT_TRUE(in.read());
        EXPECT_EQ(inValue.data, 123);
      }
    out.disconnect_all();
  }

  // A connection between ports of two data types: each datum is dropped.
  // The first drop on a connection is named with the port, the connection
  // and both types (the sent one as the connection names it); the further
  // ones are counted: in a line at most once per interval, and when the
  // connection has gone.
  TEST_F(TypedPorts, DataOfAnotherTypeAreNamedOncePerConnectionThenCounted)
  {
    // Counts the places where text starts within the log; its parameter "in" hides the fixture's
    // port of that name.
    auto occurrences = [](const std::string& text, const std::string& in) {
      int n = 0;
      for (auto at = in.find(text); at != std::string::npos; at = in.find(text, at + 1))
        {
          ++n;
        }
      return n;
    };
    RTC::TimedDoubleSeq seqValue;
    RTC::InPort<RTC::TimedDoubleSeq> seqIn("seqIn", seqValue);
    init(out);
    init(seqIn, {{"buffer.length", "8"}, {"buffer.read.empty_policy", "do_nothing"}});
    // The log is shared by the tests of the process, so only what is added from this point on is
    // counted.
    const std::size_t start = testkit::NoManagerEnvironment::log().size();
    auto logSince = [start] { return testkit::NoManagerEnvironment::log().substr(start); };
    // The line up to the type sent. Alone it matches the first-drop line of either connection;
    // with a case's "sends" appended it matches that of one case.
    const std::string first = "seqIn: malformed datum dropped from connection test: the port takes "
                              "IDL:RTC/TimedDoubleSeq:1.0, the connection sends ";

    struct Case
    {
      const char* what;
      Props props;
      std::string sends;
    };
    const std::vector<Case> cases = {
      {"the connection names the type",
       {{"dataport.data_type", "IDL:RTC/TimedLong:1.0"}},
       "IDL:RTC/TimedLong:1.0"},
      {"the connection names none", {}, "a type it does not name"},
    };
    for (std::size_t i = 0; i < cases.size(); ++i)
      {
        SCOPED_TRACE(cases[i].what);
        ASSERT_FALSE(connect(out, seqIn, cases[i].props).empty());
        // (A TimedLong of 0 reads as a TimedDoubleSeq without elements.)
        for (int n = 1; n <= 5; ++n)
          {
            // The octets of data are where a TimedDoubleSeq has its element count: a value of 3
            // announces three doubles with no octets behind it, so the decode fails.
            outValue.data = n;
            ASSERT_TRUE(out.write());
            EXPECT_FALSE(seqIn.read());
            EXPECT_EQ(seqIn.getStatus(0), DataPortStatus::PORT_ERROR);
          }
        const std::string log = logSince();
        EXPECT_EQ(occurrences(first + cases[i].sends, log), 1) << log;
        // The first-drop lines of all connections so far: one after the first case, two after the
        // second, so a new connection is named again even though the port has reported before.
        EXPECT_EQ(occurrences(first, log), static_cast<int>(i) + 1) << log;
        // The five drops follow each other well within the interval, so they are counted silently.
        EXPECT_EQ(occurrences("more malformed data dropped", log), 0) << log;
        out.disconnect_all();
      }
    // The first connection's end was told at the next drop, with its count.
    EXPECT_EQ(occurrences("seqIn: connection test ended; 5 malformed data dropped from it in all",
                          logSince()),
              1)
      << logSince();

    // The count line comes once the interval has passed since the last.
    ASSERT_FALSE(connect(out, seqIn).empty());
    RTC::Logger logger("report");
    // A report of its own, apart from the one inside the port. It is told the time with each drop,
    // so the passing of the interval can be tested without waiting for it.
    RTC::detail::MalformedDataReport report;
    const auto list = seqIn.connectorSnapshot();
    using Clock = RTC::detail::MalformedDataReport::Clock;
    const Clock::time_point t0 = Clock::now();
    // The first drop on the connection is named at once and starts the interval.
    report.dropped(logger, "probe", "T", list, t0);
    for (int n = 1; n <= 3; ++n)
      {
        // One, two and three seconds later, still inside the interval: these add to the count but
        // write no line, as the check below confirms.
        report.dropped(logger, "probe", "T", list, t0 + std::chrono::seconds(n));
      }
    EXPECT_EQ(occurrences("probe: ", logSince()), 1) << logSince();
    // Exactly one interval after the first line is enough for the next. It tells of the three
    // silent drops and this one, so 4 more, and with the named first one 5 in all.
    report.dropped(logger, "probe", "T", list, t0 + RTC::detail::MalformedDataReport::kInterval);
    EXPECT_EQ(occurrences("probe: 4 more malformed data dropped from connection test (5 in all)",
                          logSince()),
              1)
      << logSince();
    out.disconnect_all();
  }

  // Random octets decoded as a camera image (strings and sequences whose
  // lengths point anywhere): no read crashes or takes more than the datum
  // holds, and a good image is read afterwards.
  TEST_F(TypedPorts, RandomOctetsNeverBreakADecode)
  {
    ImageLink link(*this);
    ASSERT_NE(link.provider, nullptr);
    RTC::CameraImage& image = link.image;
    RTC::InPort<RTC::CameraImage>& images = link.images;
    RTC::CameraImage& sent = link.sent;
    RTC::OutPort<RTC::CameraImage>& sender = link.sender;
    looptest::LoopProvider* provider = link.provider;
    // A fixed seed repeats the same octets from run to run, so a failure can be reproduced.
    std::mt19937 random(20261217);
    std::uniform_int_distribution<int> octet(0, 255);
    // From empty up to 80 octets: enough for the fields to be cut off at many different places,
    // and for string and sequence lengths that reach beyond the datum.
    std::uniform_int_distribution<int> length(0, 80);
    std::vector<unsigned char> bytes;
    int decoded = 0;
    for (int i = 0; i < 10000; ++i)
      {
        bytes.resize(static_cast<std::size_t>(length(random)));
        for (unsigned char& b : bytes)
          {
            b = static_cast<unsigned char>(octet(random));
          }
        cdrMemoryStream datum;
        if (!bytes.empty())
          {
            datum.put_octet_array(bytes.data(), static_cast<int>(bytes.size()));
          }
        // Each datum is read before the next is put, so the buffer cannot fill up, and a failure
        // belongs to the octets of this round.
        ASSERT_EQ(provider->put(datum), DataPortStatus::PORT_OK);
        // Some random octets may happen to form an image, so a successful read is counted and not
        // treated as an error.
        decoded += images.read() ? 1 : 0;
      }
    EXPECT_LT(decoded, 10000);
    sent.width = 2;
    sent.format = CORBA::string_dup("rgb");
    sent.pixels.length(12);
    ASSERT_TRUE(sender.write());
    ASSERT_TRUE(images.read());
    EXPECT_EQ(image.width, 2);
    EXPECT_STREQ(image.format, "rgb");
    EXPECT_EQ(image.pixels.length(), 12u);
  }

  // A datum that does not decode leaves the bound variable as it was, also
  // when its first fields do decode and its arrays are large; a good datum
  // is read whole afterwards.
  TEST_F(TypedPorts, AFailedReadLeavesTheVariableAsItWas)
  {
    ImageLink link(*this);
    ASSERT_NE(link.provider, nullptr);
    // Seen here as const: whatever changes in it comes from the port's reads.
    const RTC::CameraImage& image = link.image;
    // A first good image gives the variable known contents; the failed reads below are measured
    // against them.
    link.sent.width = 2;
    link.sent.height = 1;
    link.sent.format = CORBA::string_dup("rgb");
    link.sent.pixels.length(6);
    std::fill(link.sent.pixels.get_buffer(), link.sent.pixels.get_buffer() + 6, CORBA::Octet(9));
    ASSERT_TRUE(link.sender.write());
    ASSERT_TRUE(link.images.read());

    // Another image, in the connection's (the host's) byte order.
    RTC::CameraImage other;
    // Every field checked later differs from the first image (width 640 against 2, 5000 pixels
    // against 6), so even a partly applied decode would show.
    other.width = 640;
    other.height = 480;
    const std::string format(100, 'x');
    other.format = CORBA::string_dup(format.c_str());
    other.pixels.length(5000);
    std::fill(other.pixels.get_buffer(), other.pixels.get_buffer() + 5000, CORBA::Octet(7));
    cdrMemoryStream whole;
    other >>= whole;
    const auto* begin = static_cast<const unsigned char*>(whole.bufPtr());
    const std::vector<unsigned char> good(begin, begin + whole.bufSize());
    // The index of the zero octet that ends the format string: where its hundred 'x' start, plus
    // 100. If they were not found the search would give the end, and the assertion below would
    // catch the index as too large.
    const std::size_t terminator =
      static_cast<std::size_t>(std::search(good.begin(), good.end(), format.begin(), format.end()) -
                               good.begin()) +
      format.size();
    ASSERT_LT(terminator, good.size());
    // The pixels come last: the final 5000 octets are their contents and the four before them
    // their count.
    const std::size_t pixelCount = good.size() - 5000 - 4;

    struct Case
    {
      const char* what;
      std::vector<unsigned char> octets;
    };
    std::vector<Case> cases = {
      {"truncated", std::vector<unsigned char>(good.begin(), good.end() - 1)},
      {"one octet left over", good},
      {"pixel count past the end", good},
      {"format without its end", good},
    };
    // The image is complete and one octet follows it, so a decoder that ignored what is left over
    // would wrongly accept it.
    cases[1].octets.push_back(0);
    // One more than the pixels that follow, in the host's byte order like the rest of the datum;
    // copied with memcpy because the target is a plain run of octets.
    const CORBA::ULong tooMany = 5001;
    std::memcpy(&cases[2].octets[pixelCount], &tooMany, sizeof tooMany);
    // The string keeps its announced length but no longer ends in a zero octet.
    cases[3].octets[terminator] = 'x';
    looptest::LoopProvider* provider = link.provider;
    for (const Case& c : cases)
      {
        SCOPED_TRACE(c.what);
        cdrMemoryStream bad;
        bad.put_octet_array(c.octets.data(), static_cast<int>(c.octets.size()));
        ASSERT_EQ(provider->put(bad), DataPortStatus::PORT_OK);
        EXPECT_FALSE(link.images.read());
        EXPECT_EQ(link.images.getStatus(0), DataPortStatus::PORT_ERROR);
        // The damage in several cases lies near the end, after width and height have decoded, so
        // these checks show that the fields are not written into the variable one by one as they
        // arrive.
        EXPECT_EQ(image.width, 2);
        EXPECT_EQ(image.height, 1);
        EXPECT_STREQ(image.format, "rgb");
        ASSERT_EQ(image.pixels.length(), 6u);
        EXPECT_EQ(image.pixels[5], 9);
      }
    cdrMemoryStream fine;
    fine.put_octet_array(good.data(), static_cast<int>(good.size()));
    // The undamaged octets the bad ones were made from: their acceptance shows that it was the
    // single change in each case that led to the refusal.
    ASSERT_EQ(provider->put(fine), DataPortStatus::PORT_OK);
    ASSERT_TRUE(link.images.read());
    EXPECT_EQ(image.width, 640);
    EXPECT_EQ(std::string(image.format), format);
    ASSERT_EQ(image.pixels.length(), 5000u);
    EXPECT_EQ(image.pixels[4999], 7);
  }

  // Two writers on two threads into one input port, read on a third: every
  // value is read once, each writer's values in their order.
  TEST_F(TypedPorts, FanInLosesNothing)
  {
    constexpr CORBA::Long perWriter = 2000;
    RTC::TimedLong secondValue{};
    RTC::OutPort<RTC::TimedLong> second("second", secondValue);
    init(out);
    init(second);
    // Sixteen places for 4000 values, so the writers keep running into a full buffer and have to
    // wait for the reader, up to ten seconds each time. The reader does not wait in read itself,
    // as it polls isNew.
    init(in, {{"buffer.length", "16"},
              {"buffer.write.full_policy", "block"},
              {"buffer.write.timeout", "10"},
              {"buffer.read.empty_policy", "do_nothing"}});
    ASSERT_FALSE(connect(out, in).empty());
    ASSERT_FALSE(connect(second, in).empty());
    // Writes a value of its own, not the port's bound variable, and stops at the first failed
    // write, leaving ok false for the check after the join.
    auto writer = [](RTC::OutPort<RTC::TimedLong>& port, CORBA::Long base, bool& ok) {
      RTC::TimedLong v{};
      for (CORBA::Long i = 0; i < perWriter && ok; ++i)
        {
          v.data = base + i;
          ok = port.write(v);
        }
    };
    bool ok1 = true, ok2 = true;
    // std::thread copies its arguments, so the port and the flag are passed by std::ref.
    std::thread w1(writer, std::ref(out), 0, std::ref(ok1));
    // The base marks the writer: 0 to 1999 come from the first, 1000000 to 1001999 from the
    // second.
    std::thread w2(writer, std::ref(second), 1000000, std::ref(ok2));
    std::vector<CORBA::Long> got;
    const auto deadline =
      std::chrono::steady_clock::now() + testkit::scaled(std::chrono::seconds(30));
    // The deadline turns a lost value into a failed count instead of an endless loop.
    while (got.size() < 2 * perWriter && std::chrono::steady_clock::now() < deadline)
      {
        testkit::waitFor([&] { return in.isNew(); }, std::chrono::seconds(1),
                         std::chrono::milliseconds(1));
        while (in.isNew() && in.read())
          {
            got.push_back(inValue.data);
          }
      }
    // Should the reader have given up at the deadline, a writer blocked on a full buffer still
    // returns once its write times out, so the joins come to an end. The flags are read after
    // them, when no thread writes them any more.
    w1.join();
    w2.join();
    EXPECT_TRUE(ok1);
    EXPECT_TRUE(ok2);
    ASSERT_EQ(got.size(), 2u * perWriter);
    // The next value due from each writer. How the two interleave is left open, but within each
    // one the values must follow without gap or repetition.
    CORBA::Long next[2] = {0, 1000000};
    for (CORBA::Long v : got)
      {
        CORBA::Long& expected = next[v >= 1000000 ? 1 : 0];
        EXPECT_EQ(v, expected);
        // Set from the value seen and not from the one expected, so a single gap is reported once
        // and not again for every value after it.
        expected = v + 1;
      }
    EXPECT_TRUE(in.isEmpty());
    out.disconnect_all();
    second.disconnect_all();
  }

  // Counts the calls into it; answers the test ORB and its POA.
  class CountingOrb : public RTC::OrbAccess
  {
  public:
    CORBA::ORB_ptr orb() override
    {
      ++calls;
      return testkit::orb();
    }
    PortableServer::POA_ptr rootPoa() override
    {
      ++calls;
      return testkit::poa();
    }
    // One count for both methods: the test asks whether a port's access was used, not for what.
    // Atomic, so that calls from several threads are all counted.
    std::atomic<int> calls{0};
  };

  // The "corba_cdr" pieces a port makes (provider and consumer, push and
  // pull) reach the ORB through the access their port was handed, never
  // through the process's.
  TEST_F(TypedPorts, TheTransportUsesTheOrbAccessOfItsPort)
  {
    init(out);
    init(in);
    auto outOrb = std::make_shared<CountingOrb>();
    auto inOrb = std::make_shared<CountingOrb>();
    // Set before connecting, because the providers and consumers that are to use the access are
    // made for each connection. Each port has its own, which shows which side called.
    out.setOrbAccess(outOrb);
    in.setOrbAccess(inOrb);
    for (const char* flow : {"push", "pull"})
      {
        SCOPED_TRACE(flow);
        // Set back for each flow, so that the calls made for "push" cannot stand in for missing
        // ones in "pull".
        outOrb->calls = 0;
        inOrb->calls = 0;
        const std::string id =
          connect(out, in,
                  {{"dataport.interface_type", "corba_cdr"}, {"dataport.dataflow_type", flow}});
        ASSERT_FALSE(id.empty());
        // One side publishes its reference, the other reads it.
        EXPECT_GT(outOrb->calls.load(), 0);
        EXPECT_GT(inOrb->calls.load(), 0);
        // A value has to come through as well, so that the connection is shown to work with this
        // access and not merely to have asked for it.
        outValue.data = 42;
        ASSERT_TRUE(out.write());
        ASSERT_TRUE(in.read());
        EXPECT_EQ(inValue.data, 42);
        EXPECT_EQ(out.disconnect(id.c_str()), RTC::RTC_OK);
      }
    // The port hands back the very object it was given.
    EXPECT_EQ(in.getOrbAccess(), inOrb);
  }
}
