// The "corba_cdr" push transport between two processes on 127.0.0.1: the
// consumer here, the provider in a receiving process (this program started
// again with kReceiverRole) that sets up an input push connection as an
// input port does and shows what its buffer holds. Values in order in both
// byte orders, camera-sized data, the receiver's full buffer, several
// senders at once, a receiver that dies, bad and random payloads sent
// straight to the provider, and a profile that tries to redirect the data.
// In this process: the consumer's translation of every answer, its
// subscription from a profile, and a provider taken down while a put is in
// progress.

#include <vela/ConnectorListener.h>
#include <vela/Manager.h>
#include <vela/NVUtil.h>
#include <vela/detail/InPortConsumer.h>
#include <vela/detail/InPortCorbaCdrConsumer.h>
#include <vela/detail/InPortCorbaCdrProvider.h>
#include <vela/detail/InPortProvider.h>
#include <vela/detail/InPortPushConnector.h>
#include <vela/detail/OutPortPushConnector.h>
#include <vela/detail/RingBuffer.h>
#include <vela/detail/ServantLifetime.h>
#include <vela/idl/BasicDataType.hh>
#include <vela/idl/DataPort.hh>
#include <vela/idl/InterfaceDataTypes.hh>
#include <vela/manager/test/CdrReceiver.hh>

#include <testkit/ChildProcess.h>
#include <testkit/ManagerOptions.h>
#include <testkit/TempDir.h>
#include <testkit/TestManager.h>
#include <testkit/WaitFor.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <csignal>

namespace
{
  const char* const kReceiverRole = "--cdr-receiver";

  using RTC::DataPortStatus;
  typedef std::vector<CORBA::Octet> Bytes;

  CORBA::ORB_ptr orb()
  {
    return RTC::Manager::instance().getORB();
  }

  // ---- the receiving process ----------------------------------------------

  // Records every data event as "<event> <size>".
  class EventRecorder : public RTC::ConnectorDataListener
  {
  public:
    EventRecorder(std::mutex& mutex, std::vector<std::string>& log,
                  RTC::ConnectorDataListenerType type)
      : m_mutex(mutex),
        m_log(log),
        m_type(type)
    {
    }
    void operator()(const RTC::ConnectorInfo&, const cdrMemoryStream& data) override
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_log.push_back(std::string(toString(m_type)) + " " + std::to_string(data.bufSize()));
    }

  private:
    std::mutex& m_mutex;
    std::vector<std::string>& m_log;
    RTC::ConnectorDataListenerType m_type;
  };

  class Receiver : public POA_CdrPushTest::Receiver
  {
  public:
    Receiver()
    {
      for (int t = 0; t < RTC::CONNECTOR_DATA_LISTENER_NUM; ++t)
        {
          m_listeners.dataListeners[t].addListener(
            new EventRecorder(m_eventMutex, m_events,
                              static_cast<RTC::ConnectorDataListenerType>(t)),
            true);
        }
    }

    ~Receiver() override { drop(); }

    CORBA::Boolean connect(const SDOPackage::NVList& properties,
                           SDOPackage::NVList& profile) override
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      dropLocked();
      plinth::Properties prop = NVUtil::toProperties(properties);
      // As an input port does: provider by interface type, its published
      // pairs into the profile, then the connector, then its byte order.
      RTC::InPortProvider* provider =
        RTC::InPortProviderFactory::instance().createObject("corba_cdr");
      if (provider == nullptr)
        {
          return false;
        }
      provider->init(prop.getNode("provider"));
      if (!provider->publishInterface(profile))
        {
          RTC::InPortProviderFactory::instance().deleteObject(provider);
          return false;
        }
      RTC::ConnectorInfo info("conn", "conn-id", {}, prop);
      m_connector.reset(new RTC::InPortPushConnector(info, provider, m_listeners));
      m_connector->setEndian(prop.getProperty("serializer.cdr.endian") != "big");
      provider->setConnector(m_connector.get());
      return true;
    }

    CdrPushTest::DataList* drain(CORBA::Boolean& littleEndian) override
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      auto* list = new CdrPushTest::DataList;
      littleEndian = true;
      if (!m_connector)
        {
          return list;
        }
      const std::size_t count = m_connector->getBuffer()->readable();
      list->length(static_cast<CORBA::ULong>(count));
      for (std::size_t i = 0; i < count; ++i)
        {
          cdrMemoryStream stream;
          if (m_connector->read(stream) != DataPortStatus::PORT_OK)
            {
              list->length(static_cast<CORBA::ULong>(i));
              break;
            }
          const bool hostLittle = omni::myByteOrder != 0;
          littleEndian = hostLittle != static_cast<bool>(stream.unmarshal_byte_swap());
          Corbel::CdrData& datum = (*list)[static_cast<CORBA::ULong>(i)];
          datum.length(stream.bufSize());
          if (stream.bufSize() > 0)
            {
              stream.get_octet_array(datum.get_buffer(), static_cast<int>(stream.bufSize()));
            }
        }
      return list;
    }

    CdrPushTest::EventList* events() override
    {
      std::lock_guard<std::mutex> lock(m_eventMutex);
      auto* list = new CdrPushTest::EventList;
      list->length(static_cast<CORBA::ULong>(m_events.size()));
      for (std::size_t i = 0; i < m_events.size(); ++i)
        {
          (*list)[static_cast<CORBA::ULong>(i)] = m_events[i].c_str();
        }
      m_events.clear();
      return list;
    }

    void shutdown() override
    {
      drop();
      RTC::Manager::instance().terminate();
    }

  private:
    void drop()
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      dropLocked();
    }
    void dropLocked() { m_connector.reset(); }

    std::mutex m_mutex; //!< guards m_connector
    std::unique_ptr<RTC::InPortPushConnector> m_connector;
    std::mutex m_eventMutex; //!< guards m_events
    std::vector<std::string> m_events;
    RTC::ConnectorListeners m_listeners;
  };

  int serveReceiver()
  {
    testkit::TempDir dir;
    std::vector<std::string> args = {"cdr-receiver"};
    for (const std::string& option : testkit::managerOptions(dir.path()))
      {
        args.push_back(option);
      }
    std::vector<char*> argv;
    for (std::string& arg : args)
      {
        argv.push_back(arg.data());
      }
    argv.push_back(nullptr);
    RTC::Manager* manager = RTC::Manager::init(static_cast<int>(args.size()), argv.data());
    manager->getPOAManager()->activate();
    manager->runManager(true);
    {
      auto* receiver = new Receiver;
      PortableServer::ObjectId_var id = manager->getPOA()->activate_object(receiver);
      receiver->_remove_ref();
      CORBA::Object_var ref = manager->getPOA()->id_to_reference(id.in());
      CORBA::String_var ior = manager->getORB()->object_to_string(ref.in());
      std::printf("receiver %s\nready\n", ior.in());
      std::fflush(stdout);
    }
    manager->join();
    return 0;
  }

  // ---- the sending side -----------------------------------------------------

  // A receiving process and its control object.
  class ReceiverProcess
  {
  public:
    ReceiverProcess() : m_process({testkit::selfExe(), kReceiverRole}) {}

    ~ReceiverProcess()
    {
      if (!CORBA::is_nil(m_receiver.in()) && m_process.running())
        {
          try
            {
              m_receiver->shutdown();
              m_process.wait();
            }
          catch (const CORBA::Exception&)
            {
            }
        }
    }

    bool start()
    {
      if (!m_process.waitForOutput("ready\n"))
        {
          return false;
        }
      std::istringstream lines(m_process.output());
      std::string name, ior;
      while (lines >> name >> ior)
        {
          if (name == "receiver")
            {
              CORBA::Object_var obj = orb()->string_to_object(ior.c_str());
              m_receiver = CdrPushTest::Receiver::_narrow(obj.in());
            }
        }
      return !CORBA::is_nil(m_receiver.in());
    }

    CdrPushTest::Receiver_ptr operator->() { return m_receiver.in(); }
    testkit::ChildProcess& process() { return m_process; }

  private:
    testkit::ChildProcess m_process;
    CdrPushTest::Receiver_var m_receiver;
  };

  SDOPackage::NVList nvList(std::initializer_list<std::pair<const char*, const char*>> pairs)
  {
    SDOPackage::NVList list;
    for (const auto& [name, value] : pairs)
      {
        const CORBA::ULong at = list.length();
        list.length(at + 1);
        list[at] = NVUtil::newNV(name, value);
      }
    return list;
  }

  SDOPackage::NVList cdrProfile()
  {
    return nvList({{"dataport.interface_type", "corba_cdr"}, {"dataport.dataflow_type", "push"}});
  }

  cdrMemoryStream streamOf(const Bytes& bytes)
  {
    cdrMemoryStream stream;
    if (!bytes.empty())
      {
        stream.put_octet_array(bytes.data(), static_cast<int>(bytes.size()));
      }
    return stream;
  }

  Bytes bytesOf(const Corbel::CdrData& data)
  {
    return Bytes(data.get_buffer(), data.get_buffer() + data.length());
  }

  cdrMemoryStream marshal(const RTC::TimedLong& value, bool littleEndian)
  {
    cdrMemoryStream stream;
    stream.setByteSwapFlag(littleEndian);
    value >>= stream;
    return stream;
  }

  RTC::TimedLong timedLong(CORBA::Long data)
  {
    RTC::TimedLong value;
    value.tm.sec = static_cast<CORBA::ULong>(data / 7);
    value.tm.nsec = 0x01020304;
    value.data = data * 65537;
    return value;
  }

  // Unmarshals a datum the receiver stored, in the byte order it carried.
  RTC::TimedLong unmarshal(const Bytes& data, bool littleEndian)
  {
    cdrMemoryStream stream;
    stream.setByteSwapFlag(littleEndian);
    stream.put_octet_array(data.data(), static_cast<int>(data.size()));
    RTC::TimedLong value;
    value <<= stream;
    return value;
  }

  std::vector<std::string> eventsOf(ReceiverProcess& receiver)
  {
    CdrPushTest::EventList_var list = receiver->events();
    std::vector<std::string> events;
    for (CORBA::ULong i = 0; i < list->length(); ++i)
      {
        events.emplace_back(list[i].in());
      }
    return events;
  }

  // One receiving process for the whole program; the tests that kill a
  // receiver start their own.
  class CdrPush : public ::testing::Test
  {
  protected:
    static void SetUpTestSuite()
    {
      s_receiver = new ReceiverProcess;
      ASSERT_TRUE(s_receiver->start()) << s_receiver->process().output();
    }

    static void TearDownTestSuite()
    {
      delete s_receiver;
      s_receiver = nullptr;
    }

    void TearDown() override
    {
      if (m_consumer != nullptr)
        {
          RTC::InPortConsumerFactory::instance().deleteObject(m_consumer);
        }
    }

    // A new connection in the receiver from these connection properties,
    // and a consumer here subscribed to the profile it published.
    void connect(const SDOPackage::NVList& properties, ReceiverProcess& receiver = *s_receiver)
    {
      SDOPackage::NVList profile = cdrProfile();
      ASSERT_TRUE(receiver->connect(properties, profile));
      m_profile = profile;
      if (m_consumer != nullptr)
        {
          RTC::InPortConsumerFactory::instance().deleteObject(m_consumer);
        }
      m_consumer = RTC::InPortConsumerFactory::instance().createObject("corba_cdr");
      ASSERT_NE(nullptr, m_consumer);
      plinth::Properties none;
      m_consumer->init(none);
      ASSERT_TRUE(m_consumer->subscribeInterface(m_profile));
      eventsOf(receiver); // from here on
    }

    // The provider's reference, to send it what no consumer would.
    Corbel::InPortCdr_ptr provider()
    {
      const CORBA::Long at = NVUtil::find_index(m_profile, "dataport.corba_cdr.inport_ref");
      CORBA::Object_var obj;
      EXPECT_TRUE(m_profile[static_cast<CORBA::ULong>(at)].value >>=
                  CORBA::Any::to_object(obj.out()));
      m_provider = Corbel::InPortCdr::_narrow(obj.in());
      return m_provider.in();
    }

    std::vector<Bytes> drain(bool* littleEndian = nullptr, ReceiverProcess& receiver = *s_receiver)
    {
      CORBA::Boolean little = true;
      CdrPushTest::DataList_var list = receiver->drain(little);
      if (littleEndian != nullptr)
        {
          *littleEndian = little;
        }
      std::vector<Bytes> data;
      for (CORBA::ULong i = 0; i < list->length(); ++i)
        {
          data.push_back(bytesOf(list[i]));
        }
      return data;
    }

    static inline ReceiverProcess* s_receiver = nullptr;
    RTC::InPortConsumer* m_consumer = nullptr;
    SDOPackage::NVList m_profile;
    Corbel::InPortCdr_var m_provider;
  };

  TEST_F(CdrPush, ValuesArriveInOrderInTheAgreedByteOrder)
  {
    for (const char* endian : {"little", "big"})
      {
        SCOPED_TRACE(endian);
        const bool little = std::string(endian) == "little";
        connect(nvList({{"serializer.cdr.endian", endian}, {"buffer.length", "1000"}}));
        const int count = 1000;
        for (CORBA::Long i = 0; i < count; ++i)
          {
            ASSERT_EQ(DataPortStatus::PORT_OK, m_consumer->put(marshal(timedLong(i), little)));
          }
        bool marked = !little;
        const std::vector<Bytes> stored = drain(&marked);
        EXPECT_EQ(little, marked);
        ASSERT_EQ(std::size_t(count), stored.size());
        for (std::size_t i = 0; i < stored.size(); ++i)
          {
            const RTC::TimedLong expected = timedLong(static_cast<CORBA::Long>(i));
            const RTC::TimedLong got = unmarshal(stored[i], marked);
            ASSERT_EQ(expected.data, got.data) << "datum " << i;
            ASSERT_EQ(expected.tm.sec, got.tm.sec) << "datum " << i;
            ASSERT_EQ(expected.tm.nsec, got.tm.nsec) << "datum " << i;
          }
      }
  }

  TEST_F(CdrPush, CameraFramesArriveWhole)
  {
    connect(nvList({}));
    for (std::size_t size : {std::size_t(921600), std::size_t(6220800)})
      {
        SCOPED_TRACE(size);
        Bytes frame(size);
        for (std::size_t i = 0; i < size; ++i)
          {
            frame[i] = static_cast<CORBA::Octet>((i * 31 + i / 4096) & 0xff);
          }
        ASSERT_EQ(DataPortStatus::PORT_OK, m_consumer->put(streamOf(frame)));
        const std::vector<Bytes> stored = drain();
        ASSERT_EQ(1u, stored.size());
        EXPECT_TRUE(stored[0] == frame) << "the frame changed on the way";
        const std::string n = std::to_string(size);
        EXPECT_EQ((std::vector<std::string>{"ON_RECEIVED " + n, "ON_BUFFER_WRITE " + n}),
                  eventsOf(*s_receiver));
      }
  }

  TEST_F(CdrPush, FullReceiverBufferIsReportedToTheSender)
  {
    struct Case
    {
      const char* policy;
      DataPortStatus::Enum second;
      std::vector<std::string> events; // of the second put
      int stored;
    };
    const Case cases[] = {
      {"do_nothing",
       DataPortStatus::SEND_FULL,
       {"ON_RECEIVED 4", "ON_BUFFER_FULL 4", "ON_RECEIVER_FULL 4"},
       1},
      {"block",
       DataPortStatus::SEND_TIMEOUT,
       {"ON_RECEIVED 4", "ON_BUFFER_WRITE_TIMEOUT 4", "ON_RECEIVER_TIMEOUT 4"},
       1},
      {"overwrite", DataPortStatus::PORT_OK, {"ON_RECEIVED 4", "ON_BUFFER_WRITE 4"}, 1},
    };
    for (const Case& c : cases)
      {
        SCOPED_TRACE(c.policy);
        connect(nvList({{"buffer.length", "1"},
                        {"buffer.write.full_policy", c.policy},
                        {"buffer.write.timeout", "0.5"}}));
        ASSERT_EQ(DataPortStatus::PORT_OK, m_consumer->put(streamOf({1, 2, 3, 4})));
        eventsOf(*s_receiver);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(c.second, m_consumer->put(streamOf({5, 6, 7, 8})));
        const double waited =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (c.second == DataPortStatus::SEND_TIMEOUT)
          {
            EXPECT_GT(waited, 0.4);
            EXPECT_LT(waited, 5.0);
          }
        EXPECT_EQ(c.events, eventsOf(*s_receiver));
        const std::vector<Bytes> stored = drain();
        ASSERT_EQ(std::size_t(c.stored), stored.size());
        // A refused datum leaves the stored one; overwrite keeps the newer.
        EXPECT_EQ(c.second == DataPortStatus::PORT_OK ? Bytes({5, 6, 7, 8}) : Bytes({1, 2, 3, 4}),
                  stored[0]);
      }
  }

  // A datum that would take the receiver's buffer over its byte budget is
  // refused as full before its octets are kept (the listeners see none);
  // smaller data still fit.
  TEST_F(CdrPush, ADatumOverTheReceiversByteBudgetIsReportedFull)
  {
    connect(nvList({{"buffer.max_bytes", "3000"}}));
    ASSERT_EQ(DataPortStatus::PORT_OK, m_consumer->put(streamOf(Bytes(2000, 1))));
    eventsOf(*s_receiver);
    EXPECT_EQ(DataPortStatus::SEND_FULL, m_consumer->put(streamOf(Bytes(2000, 2))));
    EXPECT_EQ((std::vector<std::string>{"ON_BUFFER_FULL 0", "ON_RECEIVER_FULL 0"}),
              eventsOf(*s_receiver));
    ASSERT_EQ(DataPortStatus::PORT_OK, m_consumer->put(streamOf(Bytes(500, 3))));
    EXPECT_EQ((std::vector<Bytes>{Bytes(2000, 1), Bytes(500, 3)}), drain());
  }

  // Several senders at once into one provider (the ORB runs their puts on
  // several threads): every datum is stored once, each sender's in order.
  TEST_F(CdrPush, ConcurrentSendersAreAllStored)
  {
    const int senders = 4;
    const int each = 300;
    connect(nvList({{"buffer.length", std::to_string(senders * each).c_str()}}));
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int s = 0; s < senders; ++s)
      {
        threads.emplace_back([&, s] {
          RTC::InPortConsumer* consumer =
            RTC::InPortConsumerFactory::instance().createObject("corba_cdr");
          if (!consumer->subscribeInterface(m_profile))
            {
              ++failures;
            }
          for (int i = 0; i < each; ++i)
            {
              cdrMemoryStream datum;
              CORBA::Long tag = s * 100000 + i;
              tag >>= datum;
              if (consumer->put(datum) != DataPortStatus::PORT_OK)
                {
                  ++failures;
                }
            }
          RTC::InPortConsumerFactory::instance().deleteObject(consumer);
        });
      }
    for (std::thread& t : threads)
      {
        t.join();
      }
    ASSERT_EQ(0, failures.load());
    bool little = true;
    const std::vector<Bytes> stored = drain(&little);
    ASSERT_EQ(std::size_t(senders * each), stored.size());
    std::vector<int> next(senders, 0);
    for (const Bytes& bytes : stored)
      {
        cdrMemoryStream stream;
        stream.setByteSwapFlag(little);
        stream.put_octet_array(bytes.data(), static_cast<int>(bytes.size()));
        CORBA::Long tag;
        tag <<= stream;
        const int sender = tag / 100000;
        ASSERT_TRUE(sender >= 0 && sender < senders) << tag;
        EXPECT_EQ(next[sender]++, tag % 100000) << "sender " << sender;
      }
  }

  // Straight to the provider over CORBA, as any peer can: what no consumer
  // would send. Nothing crashes, the answer follows the table, what the
  // provider accepts is stored as it came, and the next datum still is.
  TEST_F(CdrPush, BadPayloadsAreAnsweredAndTheNextDatumIsStored)
  {
    connect(nvList({{"buffer.length", "16"}}));
    cdrMemoryStream text;
    text.marshalString("not a TimedLong");
    const Bytes wrongType(static_cast<const CORBA::Octet*>(text.bufPtr()),
                          static_cast<const CORBA::Octet*>(text.bufPtr()) + text.bufSize());
    const cdrMemoryStream good = marshal(timedLong(42), true);
    const Bytes goodBytes(static_cast<const CORBA::Octet*>(good.bufPtr()),
                          static_cast<const CORBA::Octet*>(good.bufPtr()) + good.bufSize());
    struct Case
    {
      const char* name;
      Bytes payload;
      Corbel::PortStatus status;
      std::vector<std::string> events;
    };
    const Case cases[] = {
      {"empty", {}, Corbel::PORT_ERROR, {"ON_RECEIVER_ERROR 0"}},
      {"one octet", {0xff}, Corbel::PORT_OK, {"ON_RECEIVED 1", "ON_BUFFER_WRITE 1"}},
      {"truncated",
       Bytes(goodBytes.begin(), goodBytes.begin() + 5),
       Corbel::PORT_OK,
       {"ON_RECEIVED 5", "ON_BUFFER_WRITE 5"}},
      {"garbage", Bytes(37, 0xa5), Corbel::PORT_OK, {"ON_RECEIVED 37", "ON_BUFFER_WRITE 37"}},
      {"another type",
       wrongType,
       Corbel::PORT_OK,
       {"ON_RECEIVED " + std::to_string(wrongType.size()),
        "ON_BUFFER_WRITE " + std::to_string(wrongType.size())}},
    };
    Corbel::InPortCdr_ptr target = provider();
    for (const Case& c : cases)
      {
        SCOPED_TRACE(c.name);
        Corbel::CdrData data(static_cast<CORBA::ULong>(c.payload.size()));
        data.length(static_cast<CORBA::ULong>(c.payload.size()));
        std::copy(c.payload.begin(), c.payload.end(), data.get_buffer());
        EXPECT_EQ(c.status, target->put(data));
        EXPECT_EQ(c.events, eventsOf(*s_receiver));
        ASSERT_EQ(DataPortStatus::PORT_OK, m_consumer->put(good));
        bool little = false;
        const std::vector<Bytes> stored = drain(&little);
        std::vector<Bytes> expected;
        if (c.status == Corbel::PORT_OK)
          {
            expected.push_back(c.payload);
          }
        expected.push_back(goodBytes);
        EXPECT_EQ(expected, stored);
        EXPECT_EQ(42 * 65537, unmarshal(stored.back(), little).data);
        eventsOf(*s_receiver);
      }
  }

  // Random payloads (empty ones among them) in batches, each batch read
  // back and compared: the provider stores exactly what it accepts.
  TEST_F(CdrPush, RandomPayloadsAreStoredAsSent)
  {
    connect(nvList({{"buffer.length", "64"}}));
    Corbel::InPortCdr_ptr target = provider();
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> sizes(0, 300);
    std::uniform_int_distribution<int> octets(0, 255);
    const int cases = 10000;
    const int batch = 50;
    for (int done = 0; done < cases; done += batch)
      {
        std::vector<Bytes> accepted;
        for (int i = 0; i < batch; ++i)
          {
            Bytes payload(static_cast<std::size_t>(sizes(random) < 10 ? 0 : sizes(random)));
            for (CORBA::Octet& o : payload)
              {
                o = static_cast<CORBA::Octet>(octets(random));
              }
            Corbel::CdrData data(static_cast<CORBA::ULong>(payload.size()));
            data.length(static_cast<CORBA::ULong>(payload.size()));
            std::copy(payload.begin(), payload.end(), data.get_buffer());
            const Corbel::PortStatus status = target->put(data);
            ASSERT_EQ(payload.empty() ? Corbel::PORT_ERROR : Corbel::PORT_OK, status)
              << "case " << done + i << ", " << payload.size() << " octets";
            if (!payload.empty())
              {
                accepted.push_back(std::move(payload));
              }
          }
        ASSERT_EQ(accepted, drain()) << "batch from case " << done;
        eventsOf(*s_receiver);
      }
  }

  // A decoy that counts what reaches it.
  class Decoy : public POA_Corbel::InPortCdr
  {
  public:
    Corbel::PortStatus put(const Corbel::CdrData&) override
    {
      ++puts;
      return Corbel::PORT_OK;
    }
    std::atomic<int> puts{0};
  };

  // Activates a servant in the root POA for the length of a test.
  template <class Servant>
  class Active
  {
  public:
    Active() : m_servant(new Servant)
    {
      PortableServer::POA_ptr poa = RTC::Manager::instance().getPOA();
      m_id = poa->activate_object(m_servant.in());
      m_ref = poa->id_to_reference(m_id.in());
    }
    ~Active() { RTC::Manager::instance().getPOA()->deactivate_object(m_id.in()); }
    Servant& operator*() { return *m_servant.in(); }
    Servant* operator->() { return m_servant.in(); }
    CORBA::Object_ptr ref() { return m_ref.in(); }

  private:
    PortableServer::Servant_var<Servant> m_servant;
    PortableServer::ObjectId_var m_id;
    CORBA::Object_var m_ref;
  };

  TEST_F(CdrPush, APreSeededProfileDoesNotRedirectTheData)
  {
    Active<Decoy> decoy;
    CORBA::String_var decoyIor = orb()->object_to_string(decoy.ref());
    SDOPackage::NVList profile = cdrProfile();
    const CORBA::ULong at = profile.length();
    profile.length(at + 2);
    profile[at] = NVUtil::newNV("dataport.corba_cdr.inport_ior", decoyIor.in());
    profile[at + 1] = NVUtil::newNV("dataport.corba_cdr.inport_ref", decoy.ref());

    ASSERT_TRUE((*s_receiver)->connect(nvList({}), profile));
    for (const char* key : {"dataport.corba_cdr.inport_ior", "dataport.corba_cdr.inport_ref"})
      {
        int found = 0;
        for (CORBA::ULong i = 0; i < profile.length(); ++i)
          {
            found += std::string(profile[i].name.in()) == key ? 1 : 0;
          }
        EXPECT_EQ(1, found) << key;
      }
    m_consumer = RTC::InPortConsumerFactory::instance().createObject("corba_cdr");
    ASSERT_TRUE(m_consumer->subscribeInterface(profile));
    EXPECT_EQ(DataPortStatus::PORT_OK, m_consumer->put(streamOf({9, 9, 9})));
    EXPECT_EQ(0, decoy->puts.load());
    EXPECT_EQ(std::vector<Bytes>{Bytes({9, 9, 9})}, drain());
  }

  TEST_F(CdrPush, ADeadReceiverIsAConnectionLost)
  {
    ReceiverProcess doomed;
    ASSERT_TRUE(doomed.start()) << doomed.process().output();
    connect(nvList({}), doomed);
    ASSERT_EQ(DataPortStatus::PORT_OK, m_consumer->put(streamOf({1})));
    doomed.process().signal(SIGKILL);
    doomed.process().wait();
    EXPECT_EQ(DataPortStatus::CONNECTION_LOST, m_consumer->put(streamOf({2})));
    EXPECT_NE(std::string::npos, testkit::ManagerEnvironment::log().find("connection lost"));
  }

  // ---- written values: the octets on the wire -------------------------------

  Bytes octetsOf(const cdrMemoryStream& stream)
  {
    const CORBA::Octet* at = static_cast<const CORBA::Octet*>(stream.bufPtr());
    return Bytes(at, at + stream.bufSize());
  }

  // The value's plain CDR, marshalled in one memory stream. Its memory is
  // cleared, as a new connector's is, so that the padding compares too.
  template <class T>
  Bytes plainCdr(const T& value, bool littleEndian)
  {
    cdrMemoryStream stream(0, true);
    stream.setByteSwapFlag(littleEndian);
    value >>= stream;
    return octetsOf(stream);
  }

  void fill(CORBA::Octet* octets, CORBA::ULong length, CORBA::ULong seed)
  {
    for (CORBA::ULong i = 0; i < length; ++i)
      {
        octets[i] = static_cast<CORBA::Octet>((i * 31 + i / 4096 + seed) & 0xff);
      }
  }

  RTC::CameraImage cameraImage(const char* format, CORBA::ULong pixels, CORBA::ULong seed)
  {
    RTC::CameraImage image{};
    image.tm.sec = seed;
    image.tm.nsec = 0x01020304;
    image.width = 641;
    image.height = 3;
    image.bpp = 24;
    image.format = CORBA::string_dup(format);
    image.fDiv = -1.5;
    image.pixels.length(pixels);
    fill(image.pixels.get_buffer(), pixels, seed);
    return image;
  }

  // A value a port writes, and whether octets are its plain CDR.
  struct Written
  {
    std::string name;
    std::function<DataPortStatus::Enum(RTC::OutPortConnector&)> write;
    std::function<bool(const Bytes& octets, bool littleEndian)> isPlainCdr;
  };

  template <class T>
  Written written(const std::string& name, T value)
  {
    auto held = std::make_shared<const T>(std::move(value));
    return {name, [held](RTC::OutPortConnector& connector) { return connector.write(*held); },
            [held](const Bytes& octets, bool littleEndian) {
              return octets == plainCdr(*held, littleEndian);
            }};
  }

  // A value the ORB marshals from a buffer of its own: the encapsulation of
  // a type code of over 16 KiB. That buffer's padding is not cleared, so
  // the octets are compared by what they decode to.
  struct LargeTypeCode
  {
    CORBA::TypeCode_var typeCode;
    void operator>>=(cdrStream& stream) const
    {
      CORBA::TypeCode::marshalTypeCode(typeCode.in(), stream);
    }
  };

  Written largeTypeCode()
  {
    CORBA::StructMemberSeq members;
    members.length(1000);
    for (CORBA::ULong i = 0; i < members.length(); ++i)
      {
        members[i].name =
          CORBA::string_dup(("a_member_of_a_long_name_" + std::to_string(i)).c_str());
        members[i].type = CORBA::TypeCode::_duplicate(CORBA::_tc_long);
      }
    Written value =
      written("type code",
              LargeTypeCode{orb()->create_struct_tc("IDL:test/Large:1.0", "Large", members)});
    CORBA::TypeCode_var expected = orb()->create_struct_tc("IDL:test/Large:1.0", "Large", members);
    value.isPlainCdr = [expected](const Bytes& octets, bool littleEndian) {
      cdrMemoryStream stream(const_cast<CORBA::Octet*>(octets.data()), octets.size());
      stream.setByteSwapFlag(littleEndian);
      CORBA::TypeCode_var got = CORBA::TypeCode::unmarshalTypeCode(stream);
      return stream.checkInputOverrun(1, 1) == 0 && got->equal(expected.in());
    };
    return value;
  }

  // A user type whose own marshalling puts a converted temporary: the
  // arrays it offers are wiped and freed as soon as its operator>>=
  // returns.
  struct ConvertedFrame
  {
    RTC::TimedOctetSeq frame;
    void operator>>=(cdrStream& stream) const
    {
      struct Wiped
      {
        RTC::TimedOctetSeq value;
        ~Wiped() { std::fill_n(value.data.get_buffer(), value.data.length(), 0); }
      } converted{frame};
      converted.value >>= stream;
    }
  };

  // Large arrays of every alignment, at odd places and of odd lengths,
  // with data after them; strings and a type code the ORB marshals from
  // buffers of its own; a value that marshals a temporary; a small value.
  std::vector<Written> writtenValues()
  {
    RTC::TimedOctetSeq frame{};
    frame.data.length(921600);
    fill(frame.data.get_buffer(), frame.data.length(), 1);

    RTC::MultiCameraImages rig{};
    rig.images.length(3);
    rig.images[0] = cameraImage("rgb", 100003, 2);
    rig.images[1] = cameraImage("yuyv422", 20001, 3);
    rig.images[2] = cameraImage("", 16384, 4);

    RTC::TimedDoubleSeq samples{};
    samples.data.length(5001);
    for (CORBA::ULong i = 0; i < samples.data.length(); ++i)
      {
        samples.data[i] = i * 0.25 - 100.0;
      }

    RTC::TimedString text{};
    text.data = CORBA::string_alloc(20001);
    std::memset(text.data.inout(), 'x', 20001);
    text.data.inout()[20001] = '\0';

    RTC::TimedWString wide{};
    wide.data = CORBA::wstring_alloc(9001);
    std::fill(wide.data.inout(), wide.data.inout() + 9001, L'\x263a');
    wide.data.inout()[9001] = L'\0';

    RTC::TimedLong small = timedLong(-7);

    return {written("camera frame", frame),
            written("camera image", cameraImage("bgr", 921601, 5)),
            written("several images", rig),
            written("doubles", samples),
            written("long string", text),
            written("long wide string", wide),
            largeTypeCode(),
            written("converted temporary", ConvertedFrame{frame}),
            written("small value", small)};
  }

  // Keeps the octets of the last datum it is shown.
  class Shown : public RTC::ConnectorDataListener
  {
  public:
    explicit Shown(Bytes& octets) : m_octets(octets) {}
    void operator()(const RTC::ConnectorInfo&, const cdrMemoryStream& data) override
    {
      m_octets = octetsOf(data);
    }

  private:
    Bytes& m_octets;
  };

  // Written through the output push connector, as a typed port writes: the
  // receiver stores exactly the value's plain CDR in the connection's byte
  // order, whether the flush publisher sent the large arrays from the
  // value, made the datum whole for a listener of the send, or the "new"
  // publisher buffered it; a listener is shown those same octets.
  TEST_F(CdrPush, WrittenValuesArriveAsTheirPlainCdr)
  {
    struct Mode
    {
      const char* name;
      const char* subscription;
      bool listened;
      RTC::ConnectorDataListenerType event;
    };
    const Mode modes[] = {{"flush", "flush", false, RTC::ON_SEND},
                          {"flush, ON_SEND listener", "flush", true, RTC::ON_SEND},
                          {"new, ON_BUFFER_WRITE listener", "new", true, RTC::ON_BUFFER_WRITE}};
    const std::vector<Written> values = writtenValues();
    for (const char* endian : {"little", "big"})
      {
        const bool little = std::string(endian) == "little";
        for (const Mode& mode : modes)
          {
            for (const Written& value : values)
              {
                SCOPED_TRACE(std::string(endian) + ", " + mode.name + ": " + value.name);
                connect(nvList({{"serializer.cdr.endian", endian}}));
                plinth::Properties prop;
                prop.setProperty("subscription_type", mode.subscription);
                RTC::ConnectorListeners listeners;
                Bytes shown;
                if (mode.listened)
                  {
                    listeners.dataListeners[mode.event].addListener(new Shown(shown), true);
                  }
                RTC::InPortConsumer* consumer = m_consumer;
                m_consumer = nullptr; // the connector's now
                RTC::OutPortPushConnector connector(RTC::ConnectorInfo("conn", "id", {}, prop),
                                                    consumer, listeners);
                connector.setEndian(little);
                connector.activate();
                ASSERT_EQ(DataPortStatus::PORT_OK, value.write(connector));
                std::vector<Bytes> stored;
                ASSERT_TRUE(testkit::waitFor([&] {
                  stored = drain();
                  return !stored.empty();
                }));
                ASSERT_EQ(1u, stored.size());
                EXPECT_TRUE(value.isPlainCdr(stored[0], little)) << "the octets changed on the way";
                if (mode.listened)
                  {
                    EXPECT_TRUE(value.isPlainCdr(shown, little)) << "the listener saw other octets";
                  }
              }
          }
      }
  }

  // ---- in this process ------------------------------------------------------

  // Answers every put with the scripted status.
  class Scripted : public POA_Corbel::InPortCdr
  {
  public:
    Corbel::PortStatus put(const Corbel::CdrData&) override { return answer; }
    std::atomic<Corbel::PortStatus> answer{Corbel::PORT_OK};
  };

  TEST(CdrConsumer, TranslatesEveryAnswer)
  {
    Active<Scripted> receiver;
    RTC::InPortCorbaCdrConsumer consumer;
    const cdrMemoryStream datum = streamOf({1, 2});
    EXPECT_EQ(DataPortStatus::CONNECTION_LOST, consumer.put(datum)) << "no reference";
    ASSERT_TRUE(consumer.setObject(receiver.ref()));
    const std::pair<Corbel::PortStatus, DataPortStatus::Enum> table[] = {
      {Corbel::PORT_OK, DataPortStatus::PORT_OK},
      {Corbel::PORT_ERROR, DataPortStatus::PORT_ERROR},
      {Corbel::BUFFER_FULL, DataPortStatus::SEND_FULL},
      {Corbel::BUFFER_EMPTY, DataPortStatus::UNKNOWN_ERROR},
      {Corbel::BUFFER_TIMEOUT, DataPortStatus::SEND_TIMEOUT},
      {Corbel::UNKNOWN_ERROR, DataPortStatus::UNKNOWN_ERROR},
    };
    for (const auto& [answer, expected] : table)
      {
        receiver->answer = answer;
        EXPECT_EQ(expected, consumer.put(datum)) << answer;
      }
  }

  // Keeps the octets of the last put.
  class Keeper : public POA_Corbel::InPortCdr
  {
  public:
    Corbel::PortStatus put(const Corbel::CdrData& data) override
    {
      last = bytesOf(data);
      return Corbel::PORT_OK;
    }
    Bytes last;
  };

  // An output connector that sends what a port writes straight to the
  // consumer and notes whether the stream left large arrays to the send.
  class GatherProbe : public RTC::OutPortConnector
  {
  public:
    explicit GatherProbe(RTC::InPortConsumer& consumer)
      : OutPortConnector(noInfo()),
        m_consumer(consumer)
    {
    }
    Enum write(const cdrMemoryStream&) override { return PORT_ERROR; }
    Enum writeGathered(RTC::CdrGatherStream& data) override
    {
      leftOut = !data.isComplete();
      return m_consumer.putGathered(data);
    }
    Enum disconnect() override { return PORT_OK; }
    RTC::BufferBase<cdrMemoryStream>* getBuffer() override { return nullptr; }
    void activate() override {}
    void deactivate() override {}
    bool leftOut = false;

  private:
    static RTC::ConnectorInfo& noInfo()
    {
      static RTC::ConnectorInfo info;
      return info;
    }
    RTC::InPortConsumer& m_consumer;
  };

  // A servant of this process gets a gathered datum whole (the ORB calls it
  // directly); every large array is left to the send, whoever puts it.
  TEST(CdrConsumer, LeavesLargeArraysToTheSendAndPutsWholeInThisProcess)
  {
    Active<Keeper> receiver;
    RTC::InPortCorbaCdrConsumer consumer;
    ASSERT_TRUE(consumer.setObject(receiver.ref()));
    const struct
    {
      const char* name;
      bool leftOut;
    } expected[] = {{"camera frame", true},   {"camera image", true},
                    {"several images", true}, {"doubles", true},
                    {"long string", true},    {"long wide string", true},
                    {"type code", true},      {"converted temporary", true},
                    {"small value", false}};
    const std::vector<Written> values = writtenValues();
    ASSERT_EQ(std::size(expected), values.size());
    for (std::size_t i = 0; i < values.size(); ++i)
      {
        SCOPED_TRACE(values[i].name);
        ASSERT_EQ(std::string(expected[i].name), values[i].name);
        GatherProbe connector(consumer);
        EXPECT_EQ(DataPortStatus::PORT_OK, values[i].write(connector));
        EXPECT_EQ(expected[i].leftOut, connector.leftOut);
        EXPECT_TRUE(values[i].isPlainCdr(receiver->last, true));
      }
  }

  // A value whose marshalling changes its length from one call to the next
  // (it is not a function of the value's state): the send marshals it
  // again, finds the length other than counted and fails before any octet
  // beyond the datum goes out; the receiver stores nothing of it, and the
  // next datum arrives as sent.
  struct Unsteady
  {
    CORBA::Long step; //!< octets added at every marshalling
    mutable CORBA::ULong calls = 0;
    void operator>>=(cdrStream& stream) const
    {
      RTC::TimedOctetSeq value{};
      value.data.length(
        static_cast<CORBA::ULong>(40000 + step * static_cast<CORBA::Long>(calls++)));
      value >>= stream;
    }
  };

  TEST_F(CdrPush, AValueMarshallingToAnotherLengthAtTheSendIsNotSent)
  {
    for (CORBA::Long step : {8, -8})
      {
        SCOPED_TRACE(step);
        connect(nvList({}));
        GatherProbe probe(*m_consumer);
        RTC::OutPortConnector& connector = probe;
        EXPECT_EQ(DataPortStatus::CONNECTION_LOST, connector.write(Unsteady{step}));
        const RTC::TimedLong after = timedLong(5);
        EXPECT_EQ(DataPortStatus::PORT_OK, connector.write(after));
        std::vector<Bytes> stored;
        ASSERT_TRUE(testkit::waitFor([&] {
          std::vector<Bytes> more = drain();
          stored.insert(stored.end(), more.begin(), more.end());
          return !stored.empty();
        }));
        ASSERT_EQ(1u, stored.size());
        EXPECT_EQ(plainCdr(after, true), stored[0]);
      }
  }

  TEST(CdrConsumer, SubscribesFromTheProfile)
  {
    Active<Scripted> receiver;
    Active<Decoy> other;
    CORBA::String_var ior = orb()->object_to_string(receiver.ref());
    // Of another interface: narrowing it fails.
    Active<Receiver> wrongType;
    CORBA::String_var wrongIor = orb()->object_to_string(wrongType.ref());
    CORBA::Any number;
    number <<= CORBA::Long(7);

    struct Case
    {
      const char* name;
      SDOPackage::NVList profile;
      bool subscribed;
    };
    std::vector<Case> cases;
    cases.push_back({"by string", nvList({{"dataport.corba_cdr.inport_ior", ior.in()}}), true});
    cases.push_back({"by reference", {}, true});
    cases.back().profile.length(1);
    cases.back().profile[0] = NVUtil::newNV("dataport.corba_cdr.inport_ref", receiver.ref());
    cases.push_back({"number as reference", {}, false});
    cases.back().profile.length(1);
    cases.back().profile[0].name = CORBA::string_dup("dataport.corba_cdr.inport_ref");
    cases.back().profile[0].value = number;
    cases.push_back(
      {"malformed string", nvList({{"dataport.corba_cdr.inport_ior", "IOR:zz"}}), false});
    cases.push_back(
      {"another interface", nvList({{"dataport.corba_cdr.inport_ior", wrongIor.in()}}), false});
    cases.push_back({"nothing", nvList({{"dataport.interface_type", "corba_cdr"}}), false});

    for (const Case& c : cases)
      {
        SCOPED_TRACE(c.name);
        RTC::InPortCorbaCdrConsumer consumer;
        // A reference held before is dropped by a failed narrowing too.
        if (std::string(c.name) == "another interface")
          {
            ASSERT_TRUE(consumer.setObject(other.ref()));
          }
        EXPECT_EQ(c.subscribed, consumer.subscribeInterface(c.profile));
        if (c.subscribed)
          {
            EXPECT_TRUE(consumer.getObject()->_is_equivalent(receiver.ref()));
            EXPECT_EQ(DataPortStatus::PORT_OK, consumer.put(streamOf({1})));
          }
        else
          {
            EXPECT_TRUE(CORBA::is_nil(consumer._ptr()));
          }
      }
  }

  // Answers nothing until told; tells when a put has come.
  class Gate : public RTC::ConnectorDataListener
  {
  public:
    void operator()(const RTC::ConnectorInfo&, const cdrMemoryStream&) override { ++arrived; }
    std::atomic<int> arrived{0};
  };

  TEST(CdrProvider, AnswersPortErrorUntilItsConnectionIsSetUp)
  {
    RTC::InPortCorbaCdrProvider provider;
    RTC::ConnectorListeners listeners;
    auto* errors = new Gate;
    listeners.dataListeners[RTC::ON_RECEIVER_ERROR].addListener(errors, true);
    plinth::Properties prop;
    RTC::ConnectorInfo info("c", "id", {}, prop);
    provider.setListener(info, &listeners);
    Corbel::CdrData data(1);
    data.length(1);
    data[0] = 1;
    EXPECT_EQ(Corbel::PORT_ERROR, provider.put(data)) << "no buffer";
    RTC::InPortPushConnector connector(
      info, RTC::InPortProviderFactory::instance().createObject("corba_cdr"), listeners);
    provider.setBuffer(connector.getBuffer());
    EXPECT_EQ(Corbel::PORT_ERROR, provider.put(data)) << "no connector";
    EXPECT_EQ(2, errors->arrived.load());
    EXPECT_EQ(0u, connector.getBuffer()->readable());
  }

  // Disconnecting while a put waits for room: taking the connection down
  // ends the wait (the put answers PORT_ERROR long before its time-out),
  // the provider goes only once the put has returned (the sanitizer builds
  // see any use after free), and a later put through the old reference
  // finds no object.
  TEST(CdrProvider, IsDeletedOnlyAfterThePutInProgress)
  {
    RTC::ConnectorListeners listeners;
    auto* received = new Gate;
    listeners.dataListeners[RTC::ON_RECEIVED].addListener(received, true);
    plinth::Properties prop;
    prop.setProperty("buffer.length", "1");
    prop.setProperty("buffer.write.full_policy", "block");
    prop.setProperty("buffer.write.timeout", "10");
    RTC::ConnectorInfo info("c", "id", {}, prop);
    RTC::InPortProvider* provider =
      RTC::InPortProviderFactory::instance().createObject("corba_cdr");
    SDOPackage::NVList profile = cdrProfile();
    ASSERT_TRUE(provider->publishInterface(profile));
    auto connector = std::make_unique<RTC::InPortPushConnector>(info, provider, listeners);
    provider->setConnector(connector.get());

    RTC::InPortCorbaCdrConsumer consumer;
    ASSERT_TRUE(consumer.subscribeInterface(profile));
    ASSERT_EQ(DataPortStatus::PORT_OK, consumer.put(streamOf({1})));
    std::atomic<int> second{-1};
    std::thread sender([&] { second = consumer.put(streamOf({2})); });
    ASSERT_TRUE(testkit::waitFor([&] { return received->arrived.load() == 2; }));
    const auto start = std::chrono::steady_clock::now();
    connector.reset(); // the provider, then the buffer
    sender.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, testkit::scaled(std::chrono::seconds(5)));
    EXPECT_EQ(DataPortStatus::PORT_ERROR, second.load());
    EXPECT_EQ(DataPortStatus::CONNECTION_LOST, consumer.put(streamOf({3})));
  }
}

namespace
{
  //! Holds every put it hears until it is opened.
  class Holding : public RTC::ConnectorDataListener
  {
  public:
    void operator()(const RTC::ConnectorInfo&, const cdrMemoryStream&) override
    {
      ++arrived;
      std::unique_lock<std::mutex> lock(m_mutex);
      m_opened.wait(lock, [this] { return m_open; });
    }
    void open()
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_open = true;
      m_opened.notify_all();
    }
    std::atomic<int> arrived{0};

  private:
    std::mutex m_mutex; //!< guards m_open
    std::condition_variable m_opened;
    bool m_open = false;
  };

  std::size_t occurrences(const std::string& text, const std::string& what)
  {
    std::size_t count = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
      {
        ++count;
      }
    return count;
  }

  // A put held (by a listener) past the bounded wait of its provider's
  // end: the connection is taken down all the same, the provider is left to
  // the POA (logged), not freed under the put, which ends normally once
  // let go; the POA's last release frees the provider then, and with it
  // the connector's own buffer, which the late put still writes into (the
  // sanitizer builds see a use after free or a leak). Into the port's
  // buffer (which outlives the connection) or the connector's own.
  TEST(CdrProvider, APutOutlivingTheBoundKeepsItsProviderAndBuffer)
  {
    for (const bool portsBuffer : {true, false})
      {
        SCOPED_TRACE(portsBuffer ? "the port's buffer" : "the connector's buffer");
        RTC::ServantLifetime::overrideBounds(std::chrono::milliseconds(50),
                                             std::chrono::milliseconds(200));
        RTC::ConnectorListeners listeners;
        auto* holding = new Holding;
        listeners.dataListeners[RTC::ON_RECEIVED].addListener(holding, true);
        RTC::RingBuffer<cdrMemoryStream> portBuffer; // the port's: outlives the connection
        plinth::Properties prop;
        RTC::ConnectorInfo info("c", "id", {}, prop);
        RTC::InPortProvider* provider =
          RTC::InPortProviderFactory::instance().createObject("corba_cdr");
        SDOPackage::NVList profile = cdrProfile();
        ASSERT_TRUE(provider->publishInterface(profile));
        auto connector =
          std::make_unique<RTC::InPortPushConnector>(info, provider, listeners,
                                                     portsBuffer ? &portBuffer : nullptr);
        provider->setConnector(connector.get());

        RTC::InPortCorbaCdrConsumer consumer;
        ASSERT_TRUE(consumer.subscribeInterface(profile));
        std::atomic<int> sent{-1};
        std::thread sender([&] { sent = consumer.put(streamOf({1})); });
        ASSERT_TRUE(testkit::waitFor([&] { return holding->arrived.load() == 1; }));
        const char* const left =
          "in-port provider: a request still runs in it; it is left to the POA";
        const std::size_t leftBefore = occurrences(testkit::ManagerEnvironment::log(), left);
        connector.reset();
        EXPECT_EQ(leftBefore + 1, occurrences(testkit::ManagerEnvironment::log(), left));
        EXPECT_EQ(-1, sent.load());
        holding->open();
        sender.join();
        if (portsBuffer)
          {
            EXPECT_EQ(DataPortStatus::PORT_OK, sent.load());
            EXPECT_EQ(1u, portBuffer.readable());
          }
        else
          {
            EXPECT_NE(-1, sent.load()); // stored or refused: the buffer was closed
          }
        EXPECT_EQ(DataPortStatus::CONNECTION_LOST, consumer.put(streamOf({2})));
        RTC::ServantLifetime::overrideBounds(std::chrono::milliseconds(0),
                                             std::chrono::milliseconds(0));
      }
  }
}

int main(int argc, char** argv)
{
  if (argc > 1 && std::string(argv[1]) == kReceiverRole)
    {
      return serveReceiver();
    }
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new testkit::ManagerEnvironment());
  return RUN_ALL_TESTS();
}
