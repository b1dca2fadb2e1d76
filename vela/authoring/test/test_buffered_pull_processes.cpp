// Buffered ("new", "periodic") and pull connections between processes,
// through the typed ports: ports of this test program and components of
// probe processes (dataport_probe), connected through
// RTC::PortService::connect over IIOP on 127.0.0.1. What each push policy
// hands over is proved against the publishers themselves in
// vela/transport/test; here the connection's properties carry the policy
// to the publisher of a port's connection. A slow reader holds up a flush
// writer but not a buffered one; disconnecting a buffered connection while
// data flow is prompt and ends its thread; a pull connection reads oldest
// first in either byte order, does not keep an input port from its pushed
// data, and survives its writer's death.

#include "DataPortProbe.h"

#include <vela/ConnectorListener.h>
#include <vela/InPort.h>
#include <vela/OutPort.h>
#include <vela/idl/DataPort.hh>

#include <testkit/TestManager.h>
#include <testkit/Threads.h>
#include <testkit/WaitFor.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <limits>
#include <string>
#include <thread>
#include <vector>

namespace
{
  using porttest::connectPorts;
  using porttest::DataPortProbe;
  using porttest::Props;
  using RTC::DataPortStatus;
  using Clock = std::chrono::steady_clock;

  //! Counts the events it hears.
  class EventCount : public RTC::ConnectorListener
  {
  public:
    void operator()(const RTC::ConnectorInfo&) override { ++count; }
    std::atomic<int> count{0};
  };

  //! The first number of each line.
  std::vector<long long> numbers(const std::vector<std::string>& lines)
  {
    std::vector<long long> found;
    for (const std::string& l : lines)
      {
        found.push_back(std::stoll(l));
      }
    return found;
  }

  //! The second number of each line ("<value> <ms>", "<cycles> <ms>").
  std::vector<long long> seconds(const std::vector<std::string>& lines)
  {
    std::vector<long long> found;
    for (const std::string& l : lines)
      {
        found.push_back(std::stoll(l.substr(l.find(' ') + 1)));
      }
    return found;
  }

  // ---- buffered publishers -----------------------------------------------

  // A "periodic" connection of 4 passes a second from a port of this
  // process to a reading process: the data written between two passes
  // reach the reader as the connection's "publisher.push_policy" says.
  TEST(BufferedConnections, ThePushPolicyOfAConnectionDecidesWhatReachesTheReader)
  {
    struct Case
    {
      const char* policy;
      const char* skip;
      std::vector<long long> expected; //!< of the data 1 to 7
      bool prefix;                     //!< fifo: one a pass, the first passes shown
      const char* log;
    };
    const Case cases[] = {
      {"all", nullptr, {1, 2, 3, 4, 5, 6, 7}, false, nullptr},
      {" FIFO ", nullptr, {1, 2}, true, nullptr},
      {"Skip", "2", {3, 6}, false, nullptr},
      {"new", nullptr, {7}, false, nullptr},
      {"sometimes", nullptr, {7}, false, "invalid push_policy value: sometimes"},
    };
    DataPortProbe reader("Reader", "exec_cxt.periodic.rate=200");
    RTC::PortService_var in = reader.port("in");
    ASSERT_FALSE(CORBA::is_nil(in));
    reader.activate();
    long long base = 0;
    for (const Case& c : cases)
      {
        SCOPED_TRACE(c.policy);
        base += 100;
        EventCount empty; // outlives the port that calls it
        RTC::TimedLong value{};
        RTC::OutPort<RTC::TimedLong> out("out", value);
        porttest::initPort(out);
        out.addConnectorListener(RTC::ON_SENDER_EMPTY, &empty, false);
        Props props = {{"dataport.subscription_type", "periodic"},
                       {"dataport.publisher.push_rate", "4"},
                       {"dataport.publisher.push_policy", c.policy}};
        if (c.skip != nullptr)
          {
            props["dataport.publisher.skip_count"] = c.skip;
          }
        const std::string id = connectPorts(out.getPortRef(), in, props);
        ASSERT_FALSE(id.empty());
        // Active: a pass now, which finds nothing; the next in 250 ms.
        out.activateInterfaces();
        ASSERT_TRUE(testkit::waitFor([&] { return empty.count >= 1; }));
        for (long long v = 1; v <= 7; ++v)
          {
            value.data = static_cast<CORBA::Long>(base + v);
            ASSERT_TRUE(out.write());
          }
        const auto ofThisCase = [&] {
          std::vector<long long> got;
          for (long long v : numbers(reader.lines("value ")))
            {
              if (v > base && v < base + 100)
                {
                  got.push_back(v - base);
                }
            }
          return got;
        };
        ASSERT_TRUE(testkit::waitFor([&] { return ofThisCase().size() >= c.expected.size(); }))
          << reader.output();
        // A pass after the data arrived finds the buffer drained (or, for
        // fifo, goes on one datum a pass) and sends nothing again.
        const int emptyPasses = empty.count;
        EXPECT_TRUE(c.prefix || testkit::waitFor([&] { return empty.count > emptyPasses; }));
        std::vector<long long> got = ofThisCase();
        if (c.prefix)
          {
            got.resize(c.expected.size());
          }
        EXPECT_EQ(c.expected, got);
        if (c.log != nullptr)
          {
            EXPECT_NE(std::string::npos, testkit::ManagerEnvironment::log().find(c.log));
          }
        EXPECT_EQ(RTC::RTC_OK, out.disconnect(id.c_str()));
      }
  }

  // A writer at 1 kHz and a reader that takes 100 ms over each datum it
  // receives. Every value the writer writes is its write count, so the
  // values the reader receives tell how far the writer got meanwhile: with
  // a "new" publisher it keeps its own pace and the reader gets the newest
  // datum each time; with "flush" each write waits for the reader.
  TEST(BufferedConnections, ASlowReaderHoldsUpAFlushWriterOnly)
  {
    struct Case
    {
      const char* subscription;
      double minWritesPerDatum; //!< how far the writer gets per datum received
      double maxWritesPerDatum;
    };
    // "new": about a hundred writes per datum on a quiet machine; the bound
    // holds while the writer runs at a twentieth of its rate. "flush": one
    // write per datum whatever the load, as every write waits for its datum.
    const Case cases[] = {
      {"new", 5.0, std::numeric_limits<double>::infinity()},
      {"flush", 1.0, 1.5},
    };
    for (const Case& c : cases)
      {
        SCOPED_TRACE(c.subscription);
        DataPortProbe reader("Reader", "test.slow_ms=100");
        DataPortProbe writer("Writer", "exec_cxt.periodic.rate=1000");
        RTC::PortService_var in = reader.port("in");
        RTC::PortService_var out = writer.port("out");
        ASSERT_FALSE(CORBA::is_nil(in));
        ASSERT_FALSE(CORBA::is_nil(out));
        ASSERT_FALSE(connectPorts(out, in,
                                  {{"dataport.subscription_type", c.subscription},
                                   {"dataport.publisher.push_policy", "new"}})
                       .empty());
        writer.activate();
        ASSERT_TRUE(testkit::waitFor([&] { return reader.lines("received ").size() >= 12; },
                                     testkit::scaled(std::chrono::seconds(20))))
          << reader.output();
        const std::vector<std::string> received = reader.lines("received ");
        const std::vector<long long> values = numbers(received);
        const std::vector<long long> at = seconds(received);
        for (std::size_t i = 1; i < values.size(); ++i)
          {
            EXPECT_LT(values[i - 1], values[i]) << i;
          }
        // The first datum may have waited for the connection to warm up.
        const double perDatum =
          static_cast<double>(values.back() - values[1]) / static_cast<double>(values.size() - 2);
        EXPECT_GE(perDatum, c.minWritesPerDatum) << reader.output();
        EXPECT_LE(perDatum, c.maxWritesPerDatum) << reader.output();

        // Newest: the reader holds the delivering call for 100 ms after it
        // prints a datum, and the publisher picks the next one only after
        // that call, so each datum is at least as new as every write done
        // before the previous one arrived (the writer's ticks tell its write
        // count by time; a tick is printed after its cycle's write).
        const std::vector<std::string> ticks = writer.lines("tick ");
        const std::vector<long long> tickCycles = numbers(ticks);
        const std::vector<long long> tickAt = seconds(ticks);
        for (std::size_t i = 2; i < values.size(); ++i)
          {
            for (std::size_t t = 0; t < tickAt.size() && tickAt[t] <= at[i - 1]; ++t)
              {
                EXPECT_GE(values[i], tickCycles[t] - 1)
                  << "datum " << i << " arrived at " << at[i] << " after one at " << at[i - 1];
              }
          }
      }
  }

  // The writer keeps writing on a thread of its own while the connection
  // goes: disconnecting returns well within the call time-out, the
  // publisher's thread ends, and later writes find no connection.
  TEST(BufferedConnections, DisconnectingWhileDataFlowIsPromptAndEndsTheThread)
  {
    DataPortProbe reader("Reader", "test.slow_ms=20");
    RTC::PortService_var in = reader.port("in");
    ASSERT_FALSE(CORBA::is_nil(in));
    RTC::TimedLong value{};
    RTC::OutPort<RTC::TimedLong> out("out", value);
    porttest::initPort(out);

    const auto run = [&](const char* subscription) {
      const std::string id = connectPorts(out.getPortRef(), in,
                                          {{"dataport.subscription_type", subscription},
                                           {"dataport.publisher.push_policy", "all"},
                                           {"dataport.publisher.push_rate", "500"},
                                           {"dataport.outport.buffer.length", "1000"}});
      ASSERT_FALSE(id.empty());
      out.activateInterfaces();
      const std::size_t before = reader.lines("received ").size();
      std::atomic<bool> writing{true};
      std::thread writer([&] {
        for (CORBA::Long v = 0; writing; ++v)
          {
            value.data = v;
            out.write();
            std::this_thread::sleep_for(std::chrono::microseconds(200)); // the writer's pace
          }
      });
      EXPECT_TRUE(testkit::waitFor([&] { return reader.lines("received ").size() >= before + 3; }));
      const auto start = Clock::now();
      EXPECT_EQ(RTC::RTC_OK, out.disconnect(id.c_str()));
      EXPECT_LT(Clock::now() - start, testkit::scaled(std::chrono::seconds(5)));
      writing = false;
      writer.join();
      RTC::ConnectorProfileList_var left = out.get_connector_profiles();
      EXPECT_EQ(0u, left->length());
    };
    // The ORB's threads for this peer exist once a first connection ran.
    run("flush");
    const int threads = testkit::threadCount();
    for (const char* subscription : {"new", "periodic"})
      {
        SCOPED_TRACE(subscription);
        run(subscription);
      }
    EXPECT_TRUE(testkit::waitFor([&] { return testkit::threadCount() <= threads; }))
      << threads << " threads before, " << testkit::threadCount() << " after";
  }

  // ---- pull connections --------------------------------------------------

  Props pull(Props props = {})
  {
    props["dataport.dataflow_type"] = "pull";
    return props;
  }

  // A writer writes A, B and C in one cycle: reads take them oldest first,
  // and then C again (the sender's buffer reads its last datum back);
  // before the first write a read finds nothing. Negative values over 16
  // bits show a byte order mixed up.
  TEST(PullConnections, ReadsTakeTheDataOldestFirstInEitherByteOrder)
  {
    for (const char* endian : {"little", "big"})
      {
        SCOPED_TRACE(endian);
        constexpr long long a = -70001234;
        DataPortProbe writer("Writer",
                             "exec_cxt.periodic.rate=200&test.count=3&test.batch=3&test.base=" +
                               std::to_string(a));
        RTC::PortService_var out = writer.port("out");
        ASSERT_FALSE(CORBA::is_nil(out));
        RTC::TimedLong value{};
        RTC::InPort<RTC::TimedLong> in("in", value);
        porttest::initPort(in);
        const std::string id =
          connectPorts(out, in.getPortRef(), pull({{"dataport.serializer.cdr.endian", endian}}));
        ASSERT_FALSE(id.empty());
        EXPECT_FALSE(in.read());
        EXPECT_EQ(DataPortStatus::BUFFER_EMPTY, in.getStatus(0));

        writer.activate();
        ASSERT_TRUE(testkit::waitFor([&] { return !writer.lines("tick ").empty(); }));
        std::vector<long long> got;
        for (int i = 0; i < 4; ++i)
          {
            EXPECT_TRUE(in.read()) << DataPortStatus::toString(in.getStatus(0));
            got.push_back(value.data);
          }
        EXPECT_EQ((std::vector<long long>{a, a + 1, a + 2, a + 2}), got);
        EXPECT_EQ(RTC::RTC_OK, in.disconnect(id.c_str()));
      }
  }

  // Reads through a pull connection decode one datum each, whatever the
  // length of the one before (here both ports are in this process).
  TEST(PullConnections, EachReadDecodesOneDatumOfAnyLength)
  {
    RTC::TimedString written;
    RTC::TimedString read;
    RTC::OutPort<RTC::TimedString> out("text_out", written);
    RTC::InPort<RTC::TimedString> in("text_in", read);
    porttest::initPort(out);
    porttest::initPort(in);
    RTC::PortService_var outRef = out.getPortRef();
    RTC::PortService_var inRef = in.getPortRef();
    ASSERT_FALSE(connectPorts(outRef, inRef, pull()).empty());
    for (const char* text : {"a", "bcd", "ef", "ghijklm", "n"})
      {
        written.data = CORBA::string_dup(text);
        ASSERT_TRUE(out.write());
        ASSERT_TRUE(in.read()) << text;
        EXPECT_STREQ(text, read.data.in());
      }
    in.disconnect_all();
  }

  // One input port with a push connection from one writer and a pull
  // connection to another, made in either order: every pushed datum is
  // read, in order, and the reads in between fetch from the pull writer.
  TEST(PullConnections, APortWithPushAndPullConnectionsLosesNoPushedDatum)
  {
    constexpr long long pushedCount = 2000;
    constexpr long long pulledBase = 1000000;
    for (bool pullFirst : {true, false})
      {
        SCOPED_TRACE(pullFirst ? "pull connection first" : "push connection first");
        DataPortProbe pushing("Writer", "exec_cxt.periodic.rate=500&test.count=2000&test.batch=20");
        DataPortProbe pulled("Writer",
                             "exec_cxt.periodic.rate=500&test.base=" + std::to_string(pulledBase));
        RTC::PortService_var pushOut = pushing.port("out");
        RTC::PortService_var pullOut = pulled.port("out");
        ASSERT_FALSE(CORBA::is_nil(pushOut));
        ASSERT_FALSE(CORBA::is_nil(pullOut));
        RTC::TimedLong value{};
        RTC::InPort<RTC::TimedLong> in("in", value);
        porttest::initPort(in, {{"buffer.length", "4096"},
                                {"buffer.write.full_policy", "block"},
                                {"buffer.write.timeout", "5"}});
        const auto connectPull = [&] {
          return !connectPorts(pullOut, in.getPortRef(), pull()).empty();
        };
        const auto connectPush = [&] { return !connectPorts(pushOut, in.getPortRef()).empty(); };
        ASSERT_TRUE(pullFirst ? connectPull() && connectPush() : connectPush() && connectPull());
        pulled.activate();
        pushing.activate();

        std::vector<long long> pushed;
        std::vector<long long> fetched;
        const auto deadline = Clock::now() + testkit::scaled(std::chrono::seconds(15));
        while (static_cast<long long>(pushed.size()) < pushedCount && Clock::now() < deadline)
          {
            if (in.read())
              {
                (value.data >= pulledBase ? fetched : pushed).push_back(value.data);
              }
          }
        ASSERT_EQ(pushedCount, static_cast<long long>(pushed.size()));
        for (long long i = 0; i < pushedCount; ++i)
          {
            ASSERT_EQ(i, pushed[static_cast<std::size_t>(i)]);
          }
        EXPECT_FALSE(fetched.empty());
        for (std::size_t i = 1; i < fetched.size(); ++i)
          {
            EXPECT_LE(fetched[i - 1], fetched[i]);
          }
        EXPECT_TRUE(pushing.lines("failed ").empty()) << pushing.output();
        in.disconnect_all();
      }
  }

  // The writing process is killed: the reader's next read reports the lost
  // connection and logs it, and the reader's context goes on.
  TEST(PullConnections, AKilledWriterFailsTheNextPullAndTheReaderRunsOn)
  {
    DataPortProbe writer("Writer", "exec_cxt.periodic.rate=200");
    DataPortProbe reader("Reader", "exec_cxt.periodic.rate=200&test.pull=1");
    RTC::PortService_var out = writer.port("out");
    RTC::PortService_var in = reader.port("in");
    ASSERT_FALSE(CORBA::is_nil(out));
    ASSERT_FALSE(CORBA::is_nil(in));
    ASSERT_FALSE(connectPorts(out, in, pull()).empty());
    writer.activate();
    reader.activate();
    ASSERT_TRUE(testkit::waitFor([&] { return reader.lines("value ").size() >= 5; }))
      << reader.output();

    const std::size_t failuresAtKill = reader.lines("read ").size();
    writer.child().signal(SIGKILL);
    writer.child().wait();
    const std::size_t ticksAtKill = reader.lines("tick ").size();
    ASSERT_TRUE(testkit::waitFor([&] { return reader.lines("read ").size() > failuresAtKill; }))
      << reader.output();
    EXPECT_EQ("CONNECTION_LOST", reader.lines("read ")[failuresAtKill]);
    const std::string log = reader.log();
    const std::size_t warned = log.find("Exception caought from OutPort::get().");
    ASSERT_NE(std::string::npos, warned) << log;
    const std::size_t lineStart = log.rfind('\n', warned);
    EXPECT_NE(std::string::npos, log.substr(lineStart + 1, warned - lineStart).find("WARN"))
      << log.substr(lineStart + 1, warned - lineStart);
    EXPECT_TRUE(testkit::waitFor([&] { return reader.lines("tick ").size() >= ticksAtKill + 2; }))
      << reader.output();
  }
}

namespace
{
  // ---- teardown of a connection with a request waiting in its buffer -----

  //! The string value of a property of the profile; empty when absent.
  std::string propertyOf(const RTC::ConnectorProfile& prof, const char* name)
  {
    for (CORBA::ULong i = 0; i < prof.properties.length(); ++i)
      {
        const char* value = nullptr;
        if (std::string(prof.properties[i].name.in()) == name &&
            (prof.properties[i].value >>= value))
          {
            return value;
          }
      }
    return std::string();
  }

  // A peer's get (pull, empty buffer) or put (push, full buffer) waits in
  // the connection's buffer under the "block" policy with the longest
  // time-out a profile may give; the connection is disconnected
  // meanwhile. Taking it down ends the wait: the disconnect answers within
  // the call time-out (5 s), the request ends with an error, and the
  // process lives on and takes a new connection.
  TEST(Teardown, ADisconnectEndsARequestWaitingInTheBuffer)
  {
    for (const bool pull : {true, false})
      {
        SCOPED_TRACE(pull ? "get on an empty buffer" : "put on a full buffer");
        // Its log shows each request arrive.
        DataPortProbe probe(pull ? "Writer" : "Reader", "exec_cxt.periodic.rate=200",
                            std::vector<std::string>{"-o", "logger.log_level:PARANOID"});
        const std::string arrived =
          pull ? "OutPortCorbaCdrProvider::get()" : "InPortCorbaCdrProvider::put()";
        RTC::PortService_var port = probe.port(pull ? "out" : "in");
        ASSERT_FALSE(CORBA::is_nil(port));
        const Props props = pull ? Props{{"dataport.dataflow_type", "pull"},
                                         {"dataport.buffer.read.empty_policy", "block"},
                                         {"dataport.buffer.read.timeout", "10"}}
                                 : Props{{"dataport.buffer.length", "1"},
                                         {"dataport.buffer.write.full_policy", "block"},
                                         {"dataport.buffer.write.timeout", "10"}};
        RTC::ConnectorProfile prof = porttest::profileOf({port.in()}, props,
                                                         {{"dataport.dataflow_type", "push"},
                                                          {"dataport.interface_type", "corba_cdr"},
                                                          {"dataport.subscription_type", "flush"}});
        ASSERT_EQ(RTC::RTC_OK, port->connect(prof));
        const std::string ior = propertyOf(prof, pull ? "dataport.corba_cdr.outport_ior"
                                                      : "dataport.corba_cdr.inport_ior");
        ASSERT_FALSE(ior.empty());
        CORBA::ORB_ptr orb = testkit::ManagerEnvironment::manager().getORB(); // lent
        CORBA::Object_var obj = orb->string_to_object(ior.c_str());
        Corbel::OutPortCdr_var getter = Corbel::OutPortCdr::_narrow(obj);
        Corbel::InPortCdr_var putter = Corbel::InPortCdr::_narrow(obj);
        Corbel::CdrData datum;
        datum.length(8);
        for (CORBA::ULong i = 0; i < 8; ++i)
          {
            datum[i] = 0;
          }
        if (!pull)
          {
            ASSERT_EQ(Corbel::PORT_OK, putter->put(datum)); // fills the buffer
          }
        std::atomic<bool> ended{false};
        std::string answer;
        std::thread request([&] {
          try
            {
              if (pull)
                {
                  Corbel::CdrData_var data;
                  answer = std::to_string(getter->get(data.out()));
                }
              else
                {
                  answer = std::to_string(putter->put(datum));
                }
            }
          catch (const CORBA::Exception& e)
            {
              answer = e._name();
            }
          ended = true;
        });
        // The request is on its way (or waiting) before the disconnect: a
        // request that comes later finds no object, which proves nothing.
        ASSERT_TRUE(testkit::waitFor(
          [&] { return testkit::occurrences(probe.log(), arrived) == (pull ? 1 : 2); }))
          << probe.log();
        // Answered within the call time-out, or the call throws.
        RTC::ReturnCode_t result = RTC::RTC_ERROR;
        EXPECT_NO_THROW(result = port->disconnect(prof.connector_id));
        EXPECT_EQ(RTC::RTC_OK, result);
        ASSERT_TRUE(testkit::waitFor([&] { return ended.load(); }));
        request.join();
        EXPECT_EQ(std::to_string(Corbel::PORT_ERROR), answer);
        // The process lives on and takes a new connection.
        RTC::ConnectorProfile again =
          porttest::profileOf({port.in()}, props,
                              {{"dataport.dataflow_type", "push"},
                               {"dataport.interface_type", "corba_cdr"},
                               {"dataport.subscription_type", "flush"}});
        EXPECT_EQ(RTC::RTC_OK, port->connect(again));
        EXPECT_EQ(RTC::RTC_OK, port->disconnect(again.connector_id));
        EXPECT_TRUE(probe.child().running()) << probe.output();
      }
  }
}
