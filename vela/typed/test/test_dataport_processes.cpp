// Data between processes over the "corba_cdr" push transport: typed ports
// of this test program and components of probe processes
// (dataport_probe), connected through RTC::PortService::connect over IIOP
// on 127.0.0.1. Values arrive in order in both byte orders, camera images
// arrive whole, a full receiver is reported by the writer, a reader killed
// mid-stream is detected and dropped while the writer runs on, and two
// writing processes feed one input port without a loss.

#include "DataPortProbe.h"

#include <vela/InPort.h>
#include <vela/InPortProvider.h>
#include <vela/NVUtil.h>
#include <vela/OutPort.h>

#include <testkit/TestManager.h>
#include <testkit/WaitFor.h>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <string>
#include <vector>

namespace
{
  // Runs typed ports in this process against components in child processes and judges the result
  // by the lines those children print. A test starts its probes, initialises its own ports,
  // connects the two through port references, and then activates the probes where data has to
  // flow. Local ports send or receive through a variable bound to them, so a test sets that
  // variable before a write and looks at it after a read. Printed lines arrive some time later, so
  // tests poll for them up to a time limit before comparing. The environment is registered during
  // static initialisation, ahead of the test run, and GoogleTest owns it from then on.
  inline ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new testkit::ManagerEnvironment(porttest::probeOptions()));

  using porttest::Props;
  using RTC::DataPortStatus;
  typedef porttest::DataPortProbe Probe;
  using porttest::connectPorts;

  unsigned long checksum(const RTC::CameraImage& image)
  {
    // The weight runs from 1 to 251 with the position, so bytes that change places change the sum:
    // 5, 9 gives 5*1 + 9*2 = 23, but 9, 5 gives 19. The reader's printed sum is compared with this
    // one, so the formula has to stay the same on both sides.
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
      // A skip in SetUp keeps the test body from running, so a build without this transport shows
      // skipped tests instead of failed connections.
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
        // A new reader for each byte order starts with no printed values, so the count and the
        // comparison below cover this round alone.
        Probe reader("Reader", "exec_cxt.periodic.rate=200");
        RTC::TimedLong value{};
        RTC::OutPort<RTC::TimedLong> out("out", value);
        init(out);
        RTC::PortService_var in = reader.port("in");
        ASSERT_FALSE(CORBA::is_nil(in));
        // The receiving buffer has room for all 1000 values, even if the reader takes none out
        // while they are written. Should it fill after all, a write waits up to five seconds
        // rather than losing a value.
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
            // The sign alternates while the size grows: 0, -70001, 140002 and so on to -69930999
            // for i = 999, which still fits in 32 bits.
            value.data = (i % 2 == 0 ? 1 : -1) * (i * 70001);
            ASSERT_TRUE(out.write()) << i << " " << DataPortStatus::toString(out.getStatus(0));
            expected.push_back(std::to_string(value.data));
          }
        // Waiting for the count comes first, then the whole list is compared, so a missing,
        // doubled or misplaced value shows up. More lines than expected also end the wait and then
        // fail the comparison.
        ASSERT_TRUE(testkit::waitFor([&] { return reader.lines("value ").size() >= expected.size(); },
                                     std::chrono::seconds(20)))
          << reader.lines("value ").size();
        EXPECT_EQ(reader.lines("value "), expected);
        EXPECT_EQ(out.disconnect(id.c_str()), RTC::RTC_OK);
      }
  }

  TEST_F(DataPorts, CameraImagesArriveWhole)
  {
    Probe reader("Reader", "exec_cxt.periodic.rate=100");
    RTC::CameraImage image;
    RTC::OutPort<RTC::CameraImage> out("image", image);
    init(out);
    RTC::PortService_var in = reader.port("image");
    ASSERT_FALSE(CORBA::is_nil(in));
    ASSERT_FALSE(connectPorts(out.getPortRef(), in,
                         {{"dataport.inport.buffer.length", "4"},
                          {"dataport.inport.buffer.write.full_policy", "block"},
                          {"dataport.inport.buffer.write.timeout", "5"}})
                   .empty());
    reader.activate();
    std::vector<std::string> expected;
    for (CORBA::ULong size : {921600u, 6220800u})
      {
        image.width = 640;
        // Three bytes per pixel at a width of 640: 921600 bytes give 480 rows and 6220800 give
        // 3240, both within an unsigned short.
        image.height = static_cast<CORBA::UShort>(size / 640 / 3);
        image.bpp = 24;
        // The string member takes over the copy and frees the one from the round before, so a
        // duplicate is needed here.
        image.format = CORBA::string_dup("rgb");
        image.pixels.length(size);
        for (CORBA::ULong i = 0; i < size; ++i)
          {
            // Both sizes are multiples of 256, so both images start 0, 7, 14; the printed size and
            // the sum tell them apart.
            image.pixels[i] = static_cast<CORBA::Octet>((i * 7 + size) & 0xff);
          }
        ASSERT_TRUE(out.write()) << size << " " << DataPortStatus::toString(out.getStatus(0));
        expected.push_back(std::to_string(size) + " " + std::to_string(checksum(image)));
      }
    ASSERT_TRUE(testkit::waitFor([&] { return reader.lines("image ").size() >= 2; },
                                 std::chrono::seconds(20)))
      << reader.output();
    EXPECT_EQ(reader.lines("image "), expected);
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
    // This connection serves to obtain a real provider reference of the other reader. The spare
    // port never writes, so a value printed by that reader could come only from the port under
    // test.
    const std::string otherId = connectPorts(spare.getPortRef(), otherIn);
    ASSERT_FALSE(otherId.empty());
    RTC::ConnectorProfile_var otherProf = otherIn->get_connector_profile(otherId.c_str());
    const std::string otherIor =
      NVUtil::toString(otherProf->properties, "dataport.corba_cdr.inport_ior");
    // Without a real reference to plant, the checks below would pass without testing anything.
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
    // Making the connection replaced the planted reference in the stored profile.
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
    // The lower bound of 0.4 seconds leaves some slack below the timeout of 0.5 seconds; refusing
    // at once has no lower bound.
    const Case cases[] = {
      {{{"dataport.inport.buffer.write.full_policy", "do_nothing"}}, DataPortStatus::SEND_FULL, 0.0},
      {{{"dataport.inport.buffer.write.full_policy", "block"},
        {"dataport.inport.buffer.write.timeout", "0.5"}},
       DataPortStatus::SEND_TIMEOUT, 0.4},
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
        // This write takes the single place in the buffer, so the timed one after it finds the
        // buffer full.
        EXPECT_TRUE(out.write());
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(out.write());
        const double took =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_EQ(out.getStatus(0), c.expected) << DataPortStatus::toString(out.getStatus(0));
        EXPECT_GE(took, c.minSeconds);
        EXPECT_LT(took, c.minSeconds + 4.0);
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
    // Values must already be flowing, so that the kill hits a connection in use.
    ASSERT_TRUE(testkit::waitFor([&] { return reader->lines("value ").size() >= 50; }));

    // SIGKILL cannot be caught, so the reader has no chance to disconnect. Waiting for the child
    // makes sure it has ended before the ticks are counted.
    reader->child().signal(SIGKILL);
    reader->child().wait();
    // Used as an index later: it names the first tick line printed after this count.
    const std::size_t ticksAtKill = writer.lines("tick ").size();
    ASSERT_TRUE(testkit::waitFor([&] {
      return writer.log().find("connection_lost id: " + id) != std::string::npos;
    })) << writer.log();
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
    })) << writer.output();
    // The profile list is asked of the writer's process, which must therefore still answer; it is
    // polled because the connection may go later than the log line.
    ASSERT_TRUE(testkit::waitFor([&] {
      RTC::ConnectorProfileList_var list = out->get_connector_profiles();
      return list->length() == 0;
    }));

    // The writer's context goes on at its rate: 200 cycles take about a
    // second; allow a slow machine five.
    ASSERT_TRUE(testkit::waitFor([&] { return writer.lines("tick ").size() >= ticksAtKill + 3; },
                                 std::chrono::seconds(15)));
    const std::vector<std::string> ticks = writer.lines("tick ");
    // Takes the number after the first space as milliseconds, so a line "300 1500" gives 1500.
    const auto msOf = [](const std::string& tick) { return std::stoll(tick.substr(tick.find(' ') + 1)); };
    const long long span = msOf(ticks[ticksAtKill + 2]) - msOf(ticks[ticksAtKill]);
    EXPECT_LT(span, 5000) << "200 cycles took " << span << " ms";
    EXPECT_GT(span, 500) << "200 cycles took " << span << " ms";
  }

  TEST_F(DataPorts, TwoWritingProcessesFeedOneInPortWithoutALoss)
  {
    // Has to match test.count in both option strings below.
    constexpr long perWriter = 10000;
    RTC::TimedLong value{};
    RTC::InPort<RTC::TimedLong> in("in", value);
    // The buffer holds 4096 of the 20000 values, so a writer that gets ahead waits for room
    // instead of dropping data. With do_nothing, a read of the empty buffer returns false at once.
    init(in, {{"buffer.length", "4096"},
              {"buffer.write.full_policy", "block"},
              {"buffer.write.timeout", "5"},
              {"buffer.read.empty_policy", "do_nothing"}});
    EXPECT_FALSE(in.isNew());
    EXPECT_TRUE(in.isEmpty());
    EXPECT_FALSE(in.read());

    // The bases keep the ranges apart, 0 to 9999 and 1000000 to 1009999, so a value tells which
    // writer sent it.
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
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(40);
    while (static_cast<long>(got.size()) < 2 * perWriter && std::chrono::steady_clock::now() < deadline)
      {
        // The result is not needed: after a second without data the outer loop checks the count
        // and the deadline again.
        testkit::waitFor([&] { return in.isNew(); }, std::chrono::seconds(1),
                         std::chrono::milliseconds(1));
        while (in.isNew() && in.read())
          {
            got.push_back(value.data);
          }
      }
    ASSERT_EQ(static_cast<long>(got.size()), 2 * perWriter);
    // The next value due from each writer. The two streams may mix freely, but each must be
    // complete and in order: 0, 1000000, 1, 1000001 passes, while 0, 2 stops at 2 because 1 was
    // due.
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
    // The probes are declared after the port and so are destroyed before it; disconnecting here
    // takes the connections down while both probes still exist.
    in.disconnect_all();
  }
}
