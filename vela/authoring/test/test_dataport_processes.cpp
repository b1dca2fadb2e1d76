// Data between processes over the "corba_cdr" push transport: typed ports
// of this test program and components of probe processes
// (dataport_probe), connected through RTC::PortService::connect over IIOP
// on 127.0.0.1. Values arrive in order in both byte orders, camera images
// arrive whole, a full receiver is reported by the writer, a reader killed
// mid-stream is detected and dropped while the writer runs on, two
// writing processes feed one input port without a loss, and an input port
// (or its component) taken down while writers push into it as fast as they
// can goes without touching memory it has given back. A stopped reader
// holds up no write beyond one call time-out, and once it runs again it
// forgets the connection its writer dropped.

#include "DataPortProbe.h"

#include <vela/InPort.h>
#include <vela/NVUtil.h>
#include <vela/OutPort.h>
#include <vela/detail/InPortProvider.h>

#include <testkit/TestManager.h>
#include <testkit/WaitFor.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{
  using porttest::Props;
  using RTC::DataPortStatus;
  typedef porttest::DataPortProbe Probe;
  using porttest::connectPorts;

  unsigned long checksum(const RTC::CameraImage& image)
  {
    unsigned long sum = 0;
    for (CORBA::ULong i = 0; i < image.pixels.length(); ++i)
      {
        sum += static_cast<unsigned long>(image.pixels[i]) * (i % 251 + 1);
      }
    return sum;
  }

  class DataPorts : public ::testing::Test
  {
  protected:
    void SetUp() override
    {
      if (!RTC::InPortProviderFactory::instance().hasFactory("corba_cdr"))
        {
          GTEST_SKIP() << "the corba_cdr transport is not registered";
        }
    }

    template <class Port>
    void init(Port& port, const Props& props = {})
    {
      porttest::initPort(port, props);
    }
  };

  TEST_F(DataPorts, ValuesArriveInOrderInBothByteOrders)
  {
    for (const char* endian : {"little", "big"})
      {
        SCOPED_TRACE(endian);
        Probe reader("Reader", "exec_cxt.periodic.rate=200");
        RTC::TimedLong value{};
        RTC::OutPort<RTC::TimedLong> out("out", value);
        init(out);
        RTC::PortService_var in = reader.port("in");
        ASSERT_FALSE(CORBA::is_nil(in));
        const std::string id = connectPorts(out.getPortRef(), in,
                                            {{"dataport.serializer.cdr.endian", endian},
                                             {"dataport.inport.buffer.length", "1024"},
                                             {"dataport.inport.buffer.write.full_policy", "block"},
                                             {"dataport.inport.buffer.write.timeout", "5"}});
        ASSERT_FALSE(id.empty());
        reader.activate();
        // Negative values and ones over 16 bits show a byte order mixed up.
        std::vector<std::string> expected;
        for (CORBA::Long i = 0; i < 1000; ++i)
          {
            value.tm.sec = static_cast<CORBA::ULong>(i);
            value.data = (i % 2 == 0 ? 1 : -1) * (i * 70001);
            ASSERT_TRUE(out.write()) << i << " " << DataPortStatus::toString(out.getStatus(0));
            expected.push_back(std::to_string(value.data));
          }
        ASSERT_TRUE(
          testkit::waitFor([&] { return reader.lines("value ").size() >= expected.size(); },
                           testkit::scaled(std::chrono::seconds(20))))
          << reader.lines("value ").size();
        EXPECT_EQ(reader.lines("value "), expected);
        EXPECT_EQ(out.disconnect(id.c_str()), RTC::RTC_OK);
      }
  }

  // A user type whose own marshalling puts a converted temporary: the
  // pixels it offers are wiped and freed as soon as its operator>>=
  // returns. On the wire it is a CameraImage.
  struct ConvertedImage : RTC::CameraImage
  {
    void operator>>=(cdrStream& stream) const
    {
      struct Wiped
      {
        RTC::CameraImage image;
        ~Wiped() { std::fill_n(image.pixels.get_buffer(), image.pixels.length(), 0); }
      } converted{*this};
      converted.image >>= stream;
    }
  };

  // Writes images of several sizes through an OutPort<Image> to the
  // reader's CameraImage port: each arrives with every pixel as written.
  template <class Image>
  void expectImagesArriveWhole()
  {
    Probe reader("Reader", "exec_cxt.periodic.rate=100");
    Image image;
    RTC::OutPort<Image> out("image", image);
    porttest::initPort(out, {});
    RTC::PortService_var in = reader.port("image");
    ASSERT_FALSE(CORBA::is_nil(in));
    ASSERT_FALSE(connectPorts(out.getPortRef(), in,
                              {{"dataport.inport.buffer.length", "4"},
                               {"dataport.inport.buffer.write.full_policy", "block"},
                               {"dataport.inport.buffer.write.timeout", "5"}})
                   .empty());
    reader.activate();
    std::vector<std::string> expected;
    // Formats of several lengths place the pixels at different alignments;
    // the writer sends them from the image itself.
    const struct
    {
      const char* format;
      CORBA::ULong size;
    } images[] = {{"rgb", 921600u}, {"bgr24", 6220800u}, {"yuyv422", 100003u}};
    for (const auto& [format, size] : images)
      {
        image.width = 640;
        image.height = static_cast<CORBA::UShort>(size / 640 / 3);
        image.bpp = 24;
        image.format = CORBA::string_dup(format);
        image.pixels.length(size);
        for (CORBA::ULong i = 0; i < size; ++i)
          {
            image.pixels[i] = static_cast<CORBA::Octet>((i * 7 + size) & 0xff);
          }
        ASSERT_TRUE(out.write()) << size << " " << DataPortStatus::toString(out.getStatus(0));
        expected.push_back(std::to_string(size) + " " + std::to_string(checksum(image)));
      }
    ASSERT_TRUE(testkit::waitFor([&] { return reader.lines("image ").size() >= std::size(images); },
                                 testkit::scaled(std::chrono::seconds(20))))
      << reader.output();
    EXPECT_EQ(reader.lines("image "), expected);
  }

  TEST_F(DataPorts, CameraImagesArriveWhole)
  {
    expectImagesArriveWhole<RTC::CameraImage>();
  }

  TEST_F(DataPorts, AnImageMarshallingATemporaryArrivesWhole)
  {
    expectImagesArriveWhole<ConvertedImage>();
  }

  // A caller puts another reader's provider reference into the profile
  // under the provider's own key: the data still goes to the reader the
  // profile lists.
  TEST_F(DataPorts, APreSeededProviderKeyDoesNotRedirectTheData)
  {
    Probe listed("Reader", "exec_cxt.periodic.rate=200");
    Probe other("Reader", "exec_cxt.periodic.rate=200");
    RTC::TimedLong value{};
    RTC::OutPort<RTC::TimedLong> out("out", value);
    RTC::OutPort<RTC::TimedLong> spare("spare", value);
    init(out);
    init(spare);
    RTC::PortService_var listedIn = listed.port("in");
    RTC::PortService_var otherIn = other.port("in");
    ASSERT_FALSE(CORBA::is_nil(listedIn));
    ASSERT_FALSE(CORBA::is_nil(otherIn));
    const std::string otherId = connectPorts(spare.getPortRef(), otherIn);
    ASSERT_FALSE(otherId.empty());
    RTC::ConnectorProfile_var otherProf = otherIn->get_connector_profile(otherId.c_str());
    const std::string otherIor =
      NVUtil::toString(otherProf->properties, "dataport.corba_cdr.inport_ior");
    ASSERT_EQ(otherIor.rfind("IOR:", 0), 0u) << otherIor;

    const std::string id =
      connectPorts(out.getPortRef(), listedIn, {{"dataport.corba_cdr.inport_ior", otherIor}});
    ASSERT_FALSE(id.empty());
    listed.activate();
    other.activate();
    value.data = 4711;
    ASSERT_TRUE(out.write());
    ASSERT_TRUE(testkit::waitFor([&] { return !listed.lines("value ").empty(); }));
    EXPECT_EQ(listed.lines("value "), std::vector<std::string>{"4711"});
    EXPECT_TRUE(other.lines("value ").empty());
    RTC::ConnectorProfile_var prof = out.get_connector_profile(id.c_str());
    EXPECT_NE(NVUtil::toString(prof->properties, "dataport.corba_cdr.inport_ior"), otherIor);
  }

  TEST_F(DataPorts, AFullReceiverIsReportedByTheWriter)
  {
    struct Case
    {
      Props props;
      DataPortStatus::Enum expected;
      double minSeconds;
    };
    const Case cases[] = {
      {{{"dataport.inport.buffer.write.full_policy", "do_nothing"}},
       DataPortStatus::SEND_FULL,
       0.0},
      {{{"dataport.inport.buffer.write.full_policy", "block"},
        {"dataport.inport.buffer.write.timeout", "0.5"}},
       DataPortStatus::SEND_TIMEOUT,
       0.4},
    };
    for (const Case& c : cases)
      {
        RTC::TimedLong value{};
        RTC::OutPort<RTC::TimedLong> out("out", value);
        init(out);
        Props props = c.props;
        props["dataport.inport.buffer.length"] = "1";
        // A reader that is never activated: its buffer of one place fills.
        // One per case, as a buffer holding data keeps its settings.
        Probe fresh("Reader", "-");
        RTC::PortService_var port = fresh.port("in");
        ASSERT_FALSE(CORBA::is_nil(port));
        const std::string id = connectPorts(out.getPortRef(), port, props);
        ASSERT_FALSE(id.empty());
        EXPECT_TRUE(out.write());
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(out.write());
        const double took =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_EQ(out.getStatus(0), c.expected) << DataPortStatus::toString(out.getStatus(0));
        EXPECT_GE(took, c.minSeconds);
        // Refused by the buffer's own time-out, not held up to the call's.
        EXPECT_LT(took, c.minSeconds + 4.0 * testkit::slowdown);
        EXPECT_EQ(out.disconnect(id.c_str()), RTC::RTC_OK);
      }
  }

  TEST_F(DataPorts, AKilledReaderIsDroppedAndTheWriterRunsOn)
  {
    Probe writer("Writer", "exec_cxt.periodic.rate=200");
    std::unique_ptr<Probe> reader = std::make_unique<Probe>("Reader", "exec_cxt.periodic.rate=200");
    RTC::PortService_var out = writer.port("out");
    RTC::PortService_var in = reader->port("in");
    ASSERT_FALSE(CORBA::is_nil(out));
    ASSERT_FALSE(CORBA::is_nil(in));
    const std::string id = connectPorts(out, in, {{"dataport.inport.buffer.length", "64"}});
    ASSERT_FALSE(id.empty());
    reader->activate();
    writer.activate();
    ASSERT_TRUE(testkit::waitFor([&] { return reader->lines("value ").size() >= 50; }));

    reader->child().signal(SIGKILL);
    reader->child().wait();
    const std::size_t ticksAtKill = writer.lines("tick ").size();
    ASSERT_TRUE(testkit::waitFor(
      [&] { return writer.log().find("connection_lost id: " + id) != std::string::npos; }))
      << writer.log();
    const std::string log = writer.log();
    const std::size_t at = log.find("connection_lost id: " + id);
    EXPECT_NE(log.rfind("WARN", at), std::string::npos);
    // The write that met the loss reported it.
    EXPECT_TRUE(testkit::waitFor([&] {
      for (const std::string& failed : writer.lines("failed "))
        {
          if (failed.find("CONNECTION_LOST") != std::string::npos)
            {
              return true;
            }
        }
      return false;
    }))
      << writer.output();
    ASSERT_TRUE(testkit::waitFor([&] {
      RTC::ConnectorProfileList_var list = out->get_connector_profiles();
      return list->length() == 0;
    }));

    // The writer's context goes on at its rate: 200 cycles take about a
    // second; allow a slow machine five.
    ASSERT_TRUE(testkit::waitFor([&] { return writer.lines("tick ").size() >= ticksAtKill + 3; },
                                 testkit::scaled(std::chrono::seconds(15))));
    const std::vector<std::string> ticks = writer.lines("tick ");
    const auto msOf = [](const std::string& tick) {
      return std::stoll(tick.substr(tick.find(' ') + 1));
    };
    const long long span = msOf(ticks[ticksAtKill + 2]) - msOf(ticks[ticksAtKill]);
    EXPECT_LT(span, testkit::scaled(std::chrono::seconds(5)).count())
      << "200 cycles took " << span << " ms";
    EXPECT_GT(span, 500) << "200 cycles took " << span << " ms";
  }

  TEST_F(DataPorts, AStoppedReaderIsReportedLostAfterTheDefaultCallTimeOut)
  {
    // No call time-out of their own: the manager's default (10 s) bounds
    // the wait of a "flush" write.
    testkit::ManagerOptions options = porttest::probeOptions();
    options.callTimeoutMs = 0;
    Probe writer("Writer", "exec_cxt.periodic.rate=200", options);
    Probe reader("Reader", "exec_cxt.periodic.rate=200", options);
    RTC::PortService_var out = writer.port("out");
    RTC::PortService_var in = reader.port("in");
    ASSERT_FALSE(CORBA::is_nil(out) || CORBA::is_nil(in));
    const std::string id = connectPorts(out, in);
    ASSERT_FALSE(id.empty());
    reader.activate();
    writer.activate();
    ASSERT_TRUE(testkit::waitFor([&] { return reader.lines("value ").size() >= 20; }));

    ASSERT_TRUE(reader.child().stop());
    // The write that waits on the stopped reader gives up and reports the
    // loss, as for a dead reader.
    EXPECT_TRUE(testkit::waitFor(
      [&] {
        for (const std::string& failed : writer.lines("failed "))
          {
            if (failed.find("CONNECTION_LOST") != std::string::npos)
              {
                return true;
              }
          }
        return false;
      },
      testkit::scaled(std::chrono::seconds(30))))
      << writer.output();
    EXPECT_NE(writer.log().find("connection_lost id: " + id), std::string::npos) << writer.log();
    reader.child().signal(SIGCONT);
  }

  // A writer pushes a 256 KiB image every millisecond to a reader that
  // then stops (SIGSTOP) and so stops reading its connection, with every
  // subscription type. A "new" or "periodic" write never waits for the
  // silent peer (the connection's own thread does); a "flush" write waits
  // one call time-out at most: telling the silent peer that the connection
  // is gone is not the writer's affair. The writer drops the connection,
  // and once the reader runs again its input port forgets it too.
  TEST_F(DataPorts, AStoppedReaderHoldsUpNoWriteBeyondOneCallAndIsForgottenOnBothSides)
  {
    constexpr int callMs = 2000;
    struct Case
    {
      const char* subscription;
      double callsPerWrite; //!< the longest a write may take, in call time-outs
    };
    const Case cases[] = {{"new", 0.5}, {"periodic", 0.5}, {"flush", 1.5}};
    testkit::ManagerOptions options = porttest::probeOptions();
    options.callTimeoutMs = callMs;
    for (const Case& c : cases)
      {
        SCOPED_TRACE(c.subscription);
        // Not activated: the reader's buffer takes the data (overwriting).
        Probe reader("Reader", "-", options);
        Probe writer("Writer", "exec_cxt.periodic.rate=1000&test.octets=262144", options);
        RTC::PortService_var out = writer.port("image");
        RTC::PortService_var in = reader.port("image");
        ASSERT_FALSE(CORBA::is_nil(out) || CORBA::is_nil(in));
        const std::string id = connectPorts(out, in,
                                            {{"dataport.subscription_type", c.subscription},
                                             {"dataport.publisher.push_rate", "1000"}});
        ASSERT_FALSE(id.empty());
        writer.activate();
        ASSERT_TRUE(testkit::waitFor([&] { return writer.lines("tick ").size() >= 3; }))
          << writer.output();
        EXPECT_TRUE(writer.lines("failed ").empty()) << writer.output();

        ASSERT_TRUE(reader.child().stop());
        EXPECT_TRUE(testkit::waitFor(
          [&] {
            RTC::ConnectorProfileList_var list = out->get_connector_profiles();
            return list->length() == 0;
          },
          testkit::scaled(std::chrono::seconds(30))))
          << writer.output();
        // Every write begun meanwhile has ended: the writer's context has
        // gone on since.
        const std::size_t ticks = writer.lines("tick ").size();
        EXPECT_TRUE(testkit::waitFor([&] { return writer.lines("tick ").size() >= ticks + 2; },
                                     testkit::scaled(std::chrono::seconds(30))))
          << writer.output();
        long long longest = 0;
        for (const std::string& took : writer.lines("took "))
          {
            longest = std::max(longest, std::stoll(took.substr(took.find(' ') + 1)));
          }
        EXPECT_LT(longest, testkit::scaled(std::chrono::milliseconds(
                                             static_cast<long long>(callMs * c.callsPerWrite)))
                             .count())
          << writer.output();

        reader.child().signal(SIGCONT);
        EXPECT_TRUE(testkit::waitFor(
          [&] {
            RTC::ConnectorProfileList_var list = in->get_connector_profiles();
            return list->length() == 0;
          },
          testkit::scaled(std::chrono::seconds(30))))
          << id << " still listed by the reader; the writer's log:\n"
          << writer.log();
      }
  }

  TEST_F(DataPorts, TwoWritingProcessesFeedOneInPortWithoutALoss)
  {
    constexpr long perWriter = 10000;
    RTC::TimedLong value{};
    RTC::InPort<RTC::TimedLong> in("in", value);
    init(in, {{"buffer.length", "4096"},
              {"buffer.write.full_policy", "block"},
              {"buffer.write.timeout", "5"},
              {"buffer.read.empty_policy", "do_nothing"}});
    EXPECT_FALSE(in.isNew());
    EXPECT_TRUE(in.isEmpty());
    EXPECT_FALSE(in.read());

    Probe first("Writer", "exec_cxt.periodic.rate=500&test.count=10000&test.batch=200&test.base=0");
    Probe second("Writer",
                 "exec_cxt.periodic.rate=500&test.count=10000&test.batch=200&test.base=1000000");
    for (Probe* probe : {&first, &second})
      {
        RTC::PortService_var out = probe->port("out");
        ASSERT_FALSE(CORBA::is_nil(out));
        ASSERT_FALSE(connectPorts(out, in.getPortRef()).empty());
      }
    EXPECT_TRUE(in.isEmpty());
    EXPECT_FALSE(in.read());
    first.activate();
    second.activate();

    std::vector<long> got;
    const auto deadline =
      std::chrono::steady_clock::now() + testkit::scaled(std::chrono::seconds(40));
    while (static_cast<long>(got.size()) < 2 * perWriter &&
           std::chrono::steady_clock::now() < deadline)
      {
        testkit::waitFor([&] { return in.isNew(); }, std::chrono::seconds(1),
                         std::chrono::milliseconds(1));
        while (in.isNew() && in.read())
          {
            got.push_back(value.data);
          }
      }
    ASSERT_EQ(static_cast<long>(got.size()), 2 * perWriter);
    long next[2] = {0, 1000000};
    for (long v : got)
      {
        long& expected = next[v >= 1000000 ? 1 : 0];
        ASSERT_EQ(v, expected);
        expected = v + 1;
      }
    EXPECT_TRUE(in.isEmpty());
    EXPECT_TRUE(first.lines("failed ").empty()) << first.output();
    EXPECT_TRUE(second.lines("failed ").empty()) << second.output();
    in.disconnect_all();
  }

  // The settings under which a put may be storing, refused or waiting for
  // room at the moment the receiving end goes: a small buffer, each full
  // policy, a short wait for room.
  Props fullBuffer(const std::string& prefix, const char* policy)
  {
    return {{prefix + "buffer.length", "8"},
            {prefix + "buffer.write.full_policy", policy},
            {prefix + "buffer.write.timeout", "0.3"}};
  }

  const char* const fullPolicies[] = {"block", "do_nothing", "overwrite"};

  //! Counts the data a port's providers received.
  class ReceivedCounter : public RTC::ConnectorDataListener
  {
  public:
    explicit ReceivedCounter(std::atomic<long>& count) : m_count(count) {}
    void operator()(const RTC::ConnectorInfo&, const cdrMemoryStream&) override { ++m_count; }

  private:
    std::atomic<long>& m_count;
  };

  // An input port deleted, with its connections or after disconnect_all,
  // while two writing processes push into it as fast as they can. Its
  // providers must be gone (every put in progress returned) before its
  // shared buffer and listeners go; a writer's own disconnect, sent when
  // its puts start to fail, may arrive at the port meanwhile.
  TEST_F(DataPorts, AnInPortDeletedWhileProcessesPushIntoIt)
  {
    Probe first("Writer", "exec_cxt.periodic.rate=1000&test.batch=20");
    Probe second("Writer", "exec_cxt.periodic.rate=1000&test.batch=20");
    std::vector<RTC::PortService_var> outs;
    for (Probe* probe : {&first, &second})
      {
        outs.push_back(probe->port("out"));
        ASSERT_FALSE(CORBA::is_nil(outs.back()));
      }
    for (const char* policy : fullPolicies)
      {
        // Deleted with its connections twice: a writer's disconnect must
        // meet the port while it is being taken down.
        for (const bool disconnectFirst : {false, false, true})
          {
            SCOPED_TRACE(std::string(policy) +
                         (disconnectFirst ? ", disconnect_all" : ", connected"));
            RTC::TimedLong value{};
            auto in = std::make_unique<RTC::InPort<RTC::TimedLong>>("in", value);
            init(*in, fullBuffer("", policy));
            std::atomic<long> received{0};
            in->addConnectorDataListener(RTC::ON_RECEIVED, new ReceivedCounter(received));
            for (RTC::PortService_var& out : outs)
              {
                ASSERT_FALSE(connectPorts(out, in->getPortRef()).empty());
              }
            first.activate();
            second.activate();
            // Past the buffer's length: puts are now refused, overwriting or
            // waiting for room, by the policy.
            ASSERT_TRUE(testkit::waitFor([&] { return received > 10; },
                                         testkit::scaled(std::chrono::seconds(20))))
              << received;

            if (disconnectFirst)
              {
                EXPECT_EQ(in->disconnect_all(), RTC::RTC_OK);
              }
            in.reset();

            // Each writer drops the connection and goes on.
            for (RTC::PortService_var& out : outs)
              {
                EXPECT_TRUE(testkit::waitFor(
                  [&] {
                    RTC::ConnectorProfileList_var list = out->get_connector_profiles();
                    return list->length() == 0;
                  },
                  testkit::scaled(std::chrono::seconds(20))));
              }
            first.deactivate();
            second.deactivate();
          }
      }
    for (Probe* probe : {&first, &second})
      {
        probe->child().signal(SIGTERM);
        EXPECT_TRUE(probe->exitsCleanly()) << probe->output();
      }
  }

  // The receiving component exits while three writers of this process
  // push into its input port as fast as they can: the port's removal
  // disconnects it while puts are arriving, and the component is deleted
  // after. Its process must stay sound and shut down cleanly.
  TEST_F(DataPorts, AReceivingComponentExitsWhileWritersPush)
  {
    constexpr int writers = 3;
    for (const char* policy : fullPolicies)
      {
        SCOPED_TRACE(policy);
        Probe reader("Reader", "exec_cxt.periodic.rate=1000");
        RTC::PortService_var in = reader.port("in");
        ASSERT_FALSE(CORBA::is_nil(in));
        std::vector<RTC::TimedLong> values(writers);
        std::vector<std::unique_ptr<RTC::OutPort<RTC::TimedLong>>> outs;
        for (int i = 0; i < writers; ++i)
          {
            outs.push_back(
              std::make_unique<RTC::OutPort<RTC::TimedLong>>(("out" + std::to_string(i)).c_str(),
                                                             values[i]));
            init(*outs.back());
            ASSERT_FALSE(
              connectPorts(outs.back()->getPortRef(), in, fullBuffer("dataport.inport.", policy))
                .empty());
          }
        reader.activate();

        std::atomic<bool> stop{false};
        std::vector<std::thread> threads;
        for (int i = 0; i < writers; ++i)
          {
            threads.emplace_back([&, i] {
              RTC::OutPort<RTC::TimedLong>& out = *outs[i];
              while (!stop && !out.connectors().empty())
                {
                  ++values[i].data;
                  out.write();
                }
            });
          }
        const bool flowing = testkit::waitFor([&] { return reader.lines("value ").size() >= 100; },
                                              testkit::scaled(std::chrono::seconds(20)));
        if (flowing)
          {
            RTC::RTObject_var comp = reader.component();
            EXPECT_EQ(comp->exit(), RTC::RTC_OK);
            for (auto& out : outs)
              {
                EXPECT_TRUE(testkit::waitFor([&] { return out->connectors().empty(); },
                                             testkit::scaled(std::chrono::seconds(20))));
              }
          }
        stop = true;
        for (std::thread& t : threads)
          {
            t.join();
          }
        ASSERT_TRUE(flowing) << reader.output();
        reader.child().signal(SIGTERM);
        EXPECT_TRUE(reader.exitsCleanly()) << reader.output();
      }
  }
}
