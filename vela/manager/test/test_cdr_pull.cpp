// Pull connections over "corba_cdr": the output side (out-port provider in
// an output pull connector) and the input side (out-port consumer in an
// input pull connector), first in one process, then with the output side
// in a second process on 127.0.0.1 (the program starts itself again with
// "--serve"), which is also killed to show how a reader meets a lost
// writer.

#include <vela/ConnectorListener.h>
#include <vela/Manager.h>
#include <vela/NVUtil.h>
#include <vela/detail/InPortPullConnector.h>
#include <vela/detail/OutPortConsumer.h>
#include <vela/detail/OutPortCorbaCdrConsumer.h>
#include <vela/detail/OutPortCorbaCdrProvider.h>
#include <vela/detail/OutPortProvider.h>
#include <vela/detail/OutPortPullConnector.h>
#include <vela/detail/PublisherBase.h>
#include <vela/detail/RingBuffer.h>

#include <testkit/ChildProcess.h>
#include <testkit/ManagerOptions.h>
#include <testkit/TempDir.h>
#include <testkit/TestManager.h>
#include <testkit/WaitFor.h>

#include <gtest/gtest.h>

#include "EventLog.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>
#include <pthread.h>
#include <sys/wait.h>

namespace
{
  using RTC::DataPortStatus;
  using transport_test::EventLog;

  const char* const IOR_KEY = "dataport.corba_cdr.outport_ior";

  SDOPackage::NVList pullProfile()
  {
    SDOPackage::NVList profile;
    profile.length(2);
    profile[0] = NVUtil::newNV("dataport.dataflow_type", "pull");
    profile[1] = NVUtil::newNV("dataport.interface_type", "corba_cdr");
    return profile;
  }

  plinth::Properties properties(std::initializer_list<std::pair<const char*, const char*>> pairs)
  {
    plinth::Properties prop;
    for (const auto& [key, value] : pairs)
      {
        prop.setProperty(key, value);
      }
    return prop;
  }

  // The writing side of one pull connection: the provider of the factory,
  // published into a profile, in an output pull connector.
  struct OutSide
  {
    explicit OutSide(const plinth::Properties& prop, bool littleEndian = true) : events(listeners)
    {
      RTC::OutPortProvider* provider =
        RTC::OutPortProviderFactory::instance().createObject("corba_cdr");
      provider->init(const_cast<plinth::Properties&>(prop).getNode("provider"));
      published = provider->publishInterface(profile);
      RTC::ConnectorInfo info("pull", "out-id", {}, prop);
      connector = std::make_unique<RTC::OutPortPullConnector>(info, provider, listeners, nullptr);
      connector->setEndian(littleEndian);
    }

    // Marshalled in the connection's byte order, as a typed port does (the
    // typed write is the base's).
    DataPortStatus::Enum write(CORBA::ULong value)
    {
      return static_cast<RTC::OutPortConnector&>(*connector).write(value);
    }

    std::string ior() const
    {
      const char* text = "";
      profile[NVUtil::find_index(profile, IOR_KEY)].value >>= text;
      return text;
    }

    SDOPackage::NVList profile = pullProfile();
    bool published = false;
    RTC::ConnectorListeners listeners;
    EventLog events;
    std::unique_ptr<RTC::OutPortPullConnector> connector;
  };

  // The reading side: the consumer of the factory, subscribed to the
  // profile, in an input pull connector (with a buffer of its own, or the
  // one handed in).
  struct InSide
  {
    InSide(const SDOPackage::NVList& profile, const plinth::Properties& prop,
           RTC::BufferBase<cdrMemoryStream>* buffer = nullptr)
      : events(listeners)
    {
      consumer = RTC::OutPortConsumerFactory::instance().createObject("corba_cdr");
      consumer->init(const_cast<plinth::Properties&>(prop).getNode("consumer"));
      subscribed = consumer->subscribeInterface(profile);
      RTC::ConnectorInfo info("pull", "in-id", {}, prop);
      connector = std::make_unique<RTC::InPortPullConnector>(info, consumer, listeners, buffer);
    }

    // The datum's value, unmarshalled in the stream's byte order, or the
    // failure.
    DataPortStatus::Enum pull(CORBA::ULong& value)
    {
      cdrMemoryStream stream;
      const DataPortStatus::Enum result = connector->read(stream);
      if (result == DataPortStatus::PORT_OK)
        {
          value <<= stream;
        }
      return result;
    }

    // "A<value>" for each datum, the status name for each failure.
    std::string pulls(int count)
    {
      std::string seen;
      for (int i = 0; i < count; ++i)
        {
          CORBA::ULong value = 0;
          const DataPortStatus::Enum result = pull(value);
          seen += (i ? " " : "") + (result == DataPortStatus::PORT_OK
                                      ? std::to_string(value)
                                      : std::string(DataPortStatus::toString(result)));
        }
      return seen;
    }

    RTC::ConnectorListeners listeners;
    EventLog events;
    RTC::OutPortConsumer* consumer = nullptr;
    bool subscribed = false;
    std::unique_ptr<RTC::InPortPullConnector> connector;
  };

  std::string names(const std::vector<std::string>& events)
  {
    std::string text;
    for (const std::string& name : events)
      {
        text += (text.empty() ? "" : " ") + name;
      }
    return text;
  }

  // ---- the server process --------------------------------------------

  // The output side in a process of its own: connections with data
  // written at start-up, announced as "<name> <IOR>" lines and "ready";
  // SIGUSR1 makes it shut its manager down and then take its connections
  // down.
  int serve()
  {
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr); // for every thread started from here
    testkit::TempDir dir;
    std::vector<std::string> args = {"pull-server"};
    const std::vector<std::string> options = testkit::managerOptions(dir.path());
    args.insert(args.end(), options.begin(), options.end());
    std::vector<char*> argv;
    for (std::string& arg : args)
      {
        argv.push_back(arg.data());
      }
    argv.push_back(nullptr);
    RTC::Manager* manager = RTC::Manager::init(static_cast<int>(argv.size() - 1), argv.data());
    manager->activateManager();

    std::map<std::string, std::unique_ptr<OutSide>> sides;
    sides["abc"] = std::make_unique<OutSide>(plinth::Properties());
    sides["abc"]->write(0xA);
    sides["abc"]->write(0xB);
    sides["abc"]->write(0xC);
    sides["big"] = std::make_unique<OutSide>(properties({{"serializer.cdr.endian", "big"}}), false);
    sides["big"]->write(0x01020304);
    sides["empty"] =
      std::make_unique<OutSide>(properties({{"buffer.read.empty_policy", "do_nothing"}}));
    for (const auto& [name, side] : sides)
      {
        std::printf("%s %s\n", name.c_str(), side->ior().c_str());
      }
    std::printf("ready\n");
    std::fflush(stdout);
    manager->runManager(true);
    int signal = 0;
    sigwait(&stop, &signal);
    // The connections outlive the ORB here (a program may delete its
    // ports late): their providers must still go at once.
    manager->shutdown();
    sides.clear();
    return 0;
  }

  // The server started for a test; the references it announced.
  class Server
  {
  public:
    Server() : m_process(std::vector<std::string>{testkit::selfExe(), "--serve"}) {}

    bool ready()
    {
      if (!m_process.waitForOutput("ready\n"))
        {
          return false;
        }
      std::istringstream lines(m_process.output());
      std::string name, ior;
      while (lines >> name >> ior)
        {
          m_iors[name] = ior;
        }
      return true;
    }

    SDOPackage::NVList profile(const std::string& name) const
    {
      SDOPackage::NVList profile = pullProfile();
      profile.length(3);
      profile[2] = NVUtil::newNV(IOR_KEY, m_iors.at(name).c_str());
      return profile;
    }

    testkit::ChildProcess& process() { return m_process; }

  private:
    testkit::ChildProcess m_process;
    std::map<std::string, std::string> m_iors;
  };

  // An object of the push interface, for a reference of the wrong kind.
  class PushTarget : public POA_Corbel::InPortCdr
  {
  public:
    Corbel::PortStatus put(const Corbel::CdrData&) override { return Corbel::PORT_OK; }
  };

  std::string logged()
  {
    return testkit::ManagerEnvironment::log();
  }

  void registerManager()
  {
    static ::testing::Environment* const environment =
      ::testing::AddGlobalTestEnvironment(new testkit::ManagerEnvironment());
    (void)environment;
  }
}

TEST(CdrPull, DataComeOneAPullOldestFirst)
{
  OutSide out{plinth::Properties()};
  ASSERT_TRUE(out.published);
  InSide in(out.profile, plinth::Properties());
  ASSERT_TRUE(in.subscribed);

  // Nothing written yet.
  EXPECT_EQ("BUFFER_EMPTY", in.pulls(1));
  EXPECT_EQ("ON_CONNECT ON_BUFFER_EMPTY ON_SENDER_EMPTY", names(out.events.all()));
  EXPECT_EQ("ON_CONNECT ON_SENDER_EMPTY", names(in.events.all()));

  out.events.clear();
  in.events.clear();
  out.write(1);
  out.write(2);
  out.write(3);
  EXPECT_EQ("1 2", in.pulls(2));
  EXPECT_EQ("ON_BUFFER_READ ON_SEND ON_BUFFER_READ ON_SEND", names(out.events.all()));
  EXPECT_EQ("ON_RECEIVED ON_BUFFER_WRITE ON_RECEIVED ON_BUFFER_WRITE", names(in.events.all()));
  // The pulled data count as read at once on the input side.
  EXPECT_EQ(0u, in.connector->getBuffer()->readable());
}

// What the output buffer's empty policy makes of pulls after one write,
// and the events on both sides.
TEST(CdrPull, EmptyPolicyOfTheOutputBufferDecides)
{
  struct Case
  {
    const char* emptyPolicy;
    int pulls;
    const char* results;
    const char* outEvents;
    const char* inEvents;
  };
  const Case cases[] = {
    {"readback", 3, "5 5 5",
     "ON_CONNECT ON_BUFFER_READ ON_SEND ON_BUFFER_READ ON_SEND ON_BUFFER_READ ON_SEND",
     "ON_CONNECT ON_RECEIVED ON_BUFFER_WRITE ON_RECEIVED ON_BUFFER_WRITE ON_RECEIVED "
     "ON_BUFFER_WRITE"},
    {"do_nothing", 3, "5 BUFFER_EMPTY BUFFER_EMPTY",
     "ON_CONNECT ON_BUFFER_READ ON_SEND ON_BUFFER_EMPTY ON_SENDER_EMPTY ON_BUFFER_EMPTY "
     "ON_SENDER_EMPTY",
     "ON_CONNECT ON_RECEIVED ON_BUFFER_WRITE ON_SENDER_EMPTY ON_SENDER_EMPTY"},
    {"block", 2, "5 BUFFER_TIMEOUT",
     "ON_CONNECT ON_BUFFER_READ ON_SEND ON_BUFFER_READ_TIMEOUT ON_SENDER_TIMEOUT",
     "ON_CONNECT ON_RECEIVED ON_BUFFER_WRITE ON_SENDER_TIMEOUT"},
  };
  for (const Case& c : cases)
    {
      SCOPED_TRACE(c.emptyPolicy);
      OutSide out(
        properties({{"buffer.read.empty_policy", c.emptyPolicy}, {"buffer.read.timeout", "0.1"}}));
      InSide in(out.profile, plinth::Properties());
      out.write(5);
      EXPECT_EQ(c.results, in.pulls(c.pulls));
      EXPECT_EQ(c.outEvents, names(out.events.all()));
      EXPECT_EQ(c.inEvents, names(in.events.all()));
    }
}

TEST(CdrPull, ProviderWithoutBufferAnswersUnknownError)
{
  RTC::OutPortProvider* provider =
    RTC::OutPortProviderFactory::instance().createObject("corba_cdr");
  SDOPackage::NVList profile = pullProfile();
  ASSERT_TRUE(provider->publishInterface(profile));
  InSide in(profile, plinth::Properties());
  EXPECT_EQ("UNKNOWN_ERROR", in.pulls(1));
  EXPECT_EQ("ON_CONNECT ON_SENDER_ERROR", names(in.events.all()));
  RTC::OutPortProviderFactory::instance().deleteObject(provider);
  EXPECT_EQ(nullptr, provider);
}

// The pulled datum is marked with the connection's byte order, so it
// reads as written whatever order the connection agreed.
TEST(CdrPull, ConnectionByteOrderReadsAsWritten)
{
  for (const char* endian : std::vector<const char*>{"big", " Big,little", "little", nullptr})
    {
      SCOPED_TRACE(endian ? endian : "(none)");
      plinth::Properties prop;
      if (endian != nullptr)
        {
          prop.setProperty("serializer.cdr.endian", endian);
        }
      const bool little = endian == nullptr || std::string(endian) == "little";
      OutSide out(prop, little);
      InSide in(out.profile, prop);
      out.write(0x01020304);
      CORBA::ULong value = 0;
      ASSERT_EQ(DataPortStatus::PORT_OK, in.pull(value));
      EXPECT_EQ(0x01020304u, value);
    }
}

// In single-buffer mode the input buffer holds what push connections
// delivered: pulling through a connection of the same port takes none of
// it and adds nothing to it.
TEST(CdrPull, PullingLeavesPushedDataAlone)
{
  RTC::RingBuffer<cdrMemoryStream> shared(4);
  for (CORBA::ULong pushed : {101u, 102u, 103u, 104u})
    {
      cdrMemoryStream stream;
      pushed >>= stream;
      ASSERT_EQ(RTC::BufferStatus::BUFFER_OK, shared.write(stream, -1, -1));
    }
  OutSide out{plinth::Properties()};
  InSide in(out.profile, plinth::Properties(), &shared);
  for (CORBA::ULong v = 1; v <= 6; ++v)
    {
      out.write(v);
    }
  EXPECT_EQ("1 2 3 4 5 6", in.pulls(6));
  // The buffer is full: the consumer says so, and still leaves it alone.
  EXPECT_EQ(6, in.events.count("ON_BUFFER_FULL"));
  EXPECT_EQ(6, in.events.count("ON_RECEIVER_FULL"));
  EXPECT_NE(std::string::npos, logged().find("InPort buffer is full."));
  ASSERT_EQ(4u, shared.readable());
  for (CORBA::ULong pushed : {101u, 102u, 103u, 104u})
    {
      cdrMemoryStream stream;
      ASSERT_EQ(RTC::BufferStatus::BUFFER_OK, shared.read(stream, -1, -1));
      CORBA::ULong value = 0;
      value <<= stream;
      EXPECT_EQ(pushed, value);
    }
}

TEST(CdrPull, SubscriptionNeedsTheProvidersStringReference)
{
  OutSide out{plinth::Properties()};
  const CORBA::Long refAt = NVUtil::find_index(out.profile, "dataport.corba_cdr.outport_ref");
  ASSERT_GE(refAt, 0);

  struct Case
  {
    const char* what;
    SDOPackage::NVList profile;
    const char* log;
  };
  SDOPackage::NVList refOnly = pullProfile();
  refOnly.length(3);
  refOnly[2] = out.profile[refAt];
  SDOPackage::NVList number = pullProfile();
  number.length(3);
  number[2].name = CORBA::string_dup(IOR_KEY);
  number[2].value <<= CORBA::Long(42);
  // A reference to an object of another interface.
  PushTarget target;
  Corbel::InPortCdr_var targetRef = target._this();
  CORBA::String_var targetIor = RTC::Manager::instance().getORB()->object_to_string(targetRef.in());
  SDOPackage::NVList otherInterface = pullProfile();
  otherInterface.length(3);
  otherInterface[2] = NVUtil::newNV(IOR_KEY, targetIor.in());
  const Case cases[] = {
    {"only the reference", refOnly, "dataport.corba_cdr.outport_ior not found."},
    {"a number", number, nullptr},
    {"another interface", otherInterface, "Invalid object reference."},
  };
  for (const Case& c : cases)
    {
      SCOPED_TRACE(c.what);
      RTC::OutPortCorbaCdrConsumer consumer;
      EXPECT_FALSE(consumer.subscribeInterface(c.profile));
      if (c.log != nullptr)
        {
          EXPECT_NE(std::string::npos, logged().find(c.log));
        }
    }
  PortableServer::POA_var poa = target._default_POA();
  PortableServer::ObjectId_var id = poa->servant_to_id(&target);
  poa->deactivate_object(id.in());
}

// A caller's profile that already names an output object cannot send the
// reader elsewhere: the provider's own reference replaces it.
TEST(CdrPull, ProfileCannotRedirectTheReader)
{
  OutSide decoy{plinth::Properties()};
  decoy.write(666);

  SDOPackage::NVList profile = pullProfile();
  const CORBA::ULong n = profile.length();
  profile.length(n + 1);
  profile[n] = NVUtil::newNV(IOR_KEY, decoy.ior().c_str());
  RTC::OutPortProvider* provider =
    RTC::OutPortProviderFactory::instance().createObject("corba_cdr");
  ASSERT_TRUE(provider->publishInterface(profile));
  EXPECT_EQ(1, [&] {
    int count = 0;
    for (CORBA::ULong i = 0; i < profile.length(); ++i)
      {
        count += std::string(profile[i].name.in()) == IOR_KEY;
      }
    return count;
  }());
  RTC::ConnectorListeners listeners;
  RTC::ConnectorInfo info("pull", "real", {}, plinth::Properties());
  RTC::OutPortPullConnector real(info, provider, listeners, nullptr);
  static_cast<RTC::OutPortConnector&>(real).write(CORBA::ULong(7));

  InSide in(profile, plinth::Properties());
  EXPECT_EQ("7", in.pulls(1));
}

TEST(CdrPull, BuiltInNamesAreRegistered)
{
  auto has = [](const std::vector<std::string>& ids, const char* id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
  };
  EXPECT_TRUE(has(RTC::OutPortProviderFactory::instance().getIdentifiers(), "corba_cdr"));
  EXPECT_TRUE(has(RTC::OutPortConsumerFactory::instance().getIdentifiers(), "corba_cdr"));
  EXPECT_TRUE(has(RTC::PublisherFactory::instance().getIdentifiers(), "new"));
  EXPECT_TRUE(has(RTC::PublisherFactory::instance().getIdentifiers(), "periodic"));
}

// ---- two processes -------------------------------------------------------

TEST(CdrPullRemote, PullsFromAnotherProcess)
{
  Server server;
  ASSERT_TRUE(server.ready()) << server.process().output();

  InSide abc(server.profile("abc"), plinth::Properties());
  ASSERT_TRUE(abc.subscribed);
  EXPECT_EQ("10 11", abc.pulls(2));

  InSide big(server.profile("big"), properties({{"serializer.cdr.endian", "big"}}));
  CORBA::ULong value = 0;
  ASSERT_EQ(DataPortStatus::PORT_OK, big.pull(value));
  EXPECT_EQ(0x01020304u, value);

  InSide empty(server.profile("empty"), plinth::Properties());
  EXPECT_EQ("BUFFER_EMPTY", empty.pulls(1));
  EXPECT_EQ(1, empty.events.count("ON_SENDER_EMPTY"));

  // The writer's process ends without warning: each later pull reports
  // the lost connection and the reader goes on.
  server.process().signal(SIGKILL);
  ASSERT_TRUE(server.process().wait().has_value());
  EXPECT_EQ("CONNECTION_LOST CONNECTION_LOST", abc.pulls(2));
  EXPECT_NE(std::string::npos, logged().find("Exception caought from OutPort::get()."));
}

// The server ends cleanly, its connections deleted after its ORB.
TEST(CdrPullRemote, ServerEndsCleanly)
{
  Server server;
  ASSERT_TRUE(server.ready()) << server.process().output();
  InSide abc(server.profile("abc"), plinth::Properties());
  EXPECT_EQ("10", abc.pulls(1));
  server.process().signal(SIGUSR1);
  const auto status = server.process().wait();
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << server.process().output();
}

int main(int argc, char** argv)
{
  if (argc > 1 && std::strcmp(argv[1], "--serve") == 0)
    {
      return serve();
    }
  registerManager();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
