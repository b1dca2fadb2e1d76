// The four connectors built from connector profiles, with counting test
// pieces registered in the process-wide factories beside the built-in ones:
// which pieces a profile selects, the order of set-up and teardown, every
// piece given back once, failed constructions that leave nothing behind,
// the shared buffer of an input port left alone, and the connector
// listeners. Also: the built-in names after the manager's start-up, and a
// module that registers a publisher and a buffer of its own.

#include <vela/ConnectorListener.h>
#include <vela/NVUtil.h>
#include <vela/detail/BufferBase.h>
#include <vela/detail/FactoryInit.h>
#include <vela/detail/InPortPullConnector.h>
#include <vela/detail/InPortPushConnector.h>
#include <vela/detail/OutPortPullConnector.h>
#include <vela/detail/OutPortPushConnector.h>
#include <vela/detail/PublisherFlush.h>
#include <vela/detail/RingBuffer.h>

#include <plinth/PeriodicTaskBase.h>

#include <testkit/TestManager.h>

#include "InProcessManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{
  using RTC::DataPortStatus;
  typedef RTC::BufferBase<cdrMemoryStream> Buffer;

  // What the test pieces did, in order: calls into them and their deletion.
  std::vector<std::string>& events()
  {
    // Built on first use and shared by all test pieces. The ConnectorTest constructor empties it,
    // so that a test sees only its own events.
    static std::vector<std::string> log;
    return log;
  }

  void note(const std::string& event)
  {
    events().push_back(event);
  }

  // Counts the live objects of one test class.
  template <class Tag>
  struct Live
  {
    // Each Tag gets a count of its own. Only the default constructor counts up, while the implicit
    // copy constructor does not, so a tagged class must not be copied.
    Live() { ++count; }
    ~Live() { --count; }
    static inline int count = 0;
  };

  class TestConsumer : public RTC::InPortConsumer, Live<TestConsumer>
  {
  public:
    ~TestConsumer() override { note("~consumer"); }
    void init(plinth::Properties& prop) override
    {
      // The marker shows that the connection's properties reached the piece: a profile with marker
      // m1 gives the event consumer.init m1.
      note("consumer.init " + prop.getProperty("marker"));
    }
    Enum put(const cdrMemoryStream&) override
    {
      note("consumer.put");
      return PORT_OK;
    }
    void publishInterfaceProfile(SDOPackage::NVList&) override {}
    bool subscribeInterface(const SDOPackage::NVList&) override { return true; }
    void unsubscribeInterface(const SDOPackage::NVList&) override {}
  };

  // Refuses properties holding "refuse" (as a periodic publisher without a
  // usable rate does); every write answers SEND_TIMEOUT.
  class TestPublisher : public RTC::PublisherBase, Live<TestPublisher>
  {
  public:
    ~TestPublisher() override { note("~publisher"); }
    Enum init(plinth::Properties& prop) override
    {
      note("publisher.init");
      // INVALID_ARGS makes the connector's constructor fail, which lets a profile trigger that
      // path at will.
      return prop.getProperty("refuse").empty() ? PORT_OK : INVALID_ARGS;
    }
    Enum setConsumer(RTC::InPortConsumer*) override
    {
      note("publisher.setConsumer");
      return PORT_OK;
    }
    Enum setBuffer(Buffer*) override
    {
      note("publisher.setBuffer");
      return PORT_OK;
    }
    Enum setListener(RTC::ConnectorInfo& info, RTC::ConnectorListeners*) override
    {
      note("publisher.setListener " + info.id);
      return PORT_OK;
    }
    Enum write(const cdrMemoryStream&, unsigned long sec, unsigned long usec) override
    {
      note("publisher.write " + std::to_string(sec) + " " + std::to_string(usec));
      // An answer other than PORT_OK lets a test see that the connector passes the publisher's
      // status on. The times in the event show what the connector handed over, 0 0 for a plain
      // write.
      return SEND_TIMEOUT;
    }
    bool isActive() override { return active; }
    Enum activate() override
    {
      active = true;
      return PORT_OK;
    }
    Enum deactivate() override
    {
      active = false;
      return PORT_OK;
    }
    bool active = false;
  };

  // Keeps the real ring buffer's behaviour, so lengths and policies from a profile take effect;
  // only the counting and the deletion event are added.
  class CountingBuffer : public RTC::RingBuffer<cdrMemoryStream>, Live<CountingBuffer>
  {
  public:
    ~CountingBuffer() override { note("~buffer"); }
  };

  // A buffer whose reads answer a scripted status.
  class ScriptedBuffer : public RTC::RingBuffer<cdrMemoryStream>, Live<ScriptedBuffer>
  {
  public:
    // Ignores the stored data and both times. The answer is static, so a test can change it
    // without holding the object that the factory made; it also keeps its value from one test to
    // the next.
    Enum read(cdrMemoryStream&, long, long) override { return answer; }
    static inline Enum answer = BUFFER_OK;
  };

  class TestInProvider : public RTC::InPortProvider, Live<TestInProvider>
  {
  public:
    ~TestInProvider() override { note("~provider"); }
    void init(plinth::Properties& prop) override
    {
      note("provider.init " + prop.getProperty("marker"));
    }
    void setBuffer(Buffer*) override { note("provider.setBuffer"); }
    void setListener(RTC::ConnectorInfo& info, RTC::ConnectorListeners*) override
    {
      note("provider.setListener " + info.id);
    }
    void setConnector(RTC::InPortConnector*) override { note("provider.setConnector"); }
  };

  class TestOutProvider : public RTC::OutPortProvider, Live<TestOutProvider>
  {
  public:
    ~TestOutProvider() override { note("~provider"); }
    void setBuffer(Buffer*) override { note("provider.setBuffer"); }
    void setListener(RTC::ConnectorInfo& info, RTC::ConnectorListeners*) override
    {
      note("provider.setListener " + info.id);
    }
    void setConnector(RTC::OutPortConnector*) override { note("provider.setConnector"); }
  };

  class TestOutConsumer : public RTC::OutPortConsumer, Live<TestOutConsumer>
  {
  public:
    ~TestOutConsumer() override { note("~consumer"); }
    void init(plinth::Properties&) override {}
    void setBuffer(Buffer*) override { note("consumer.setBuffer"); }
    void setListener(RTC::ConnectorInfo& info, RTC::ConnectorListeners*) override
    {
      note("consumer.setListener " + info.id);
    }
    Enum get(cdrMemoryStream&) override { return SEND_TIMEOUT; }
    bool subscribeInterface(const SDOPackage::NVList&) override { return true; }
    void unsubscribeInterface(const SDOPackage::NVList&) override {}
  };

  // Records connect and disconnect, with the live pieces at that moment.
  class EventRecorder : public RTC::ConnectorListener
  {
  public:
    explicit EventRecorder(const char* name) : m_name(name) {}
    void operator()(const RTC::ConnectorInfo& info) override
    {
      // Writes the live counts as transport pieces + publishers + counting buffers. 1+1+1 means
      // that all three kinds exist at this moment; built-in and scripted buffers do not count, so
      // a connector with the default buffer and no publisher shows 1+0+0.
      note(m_name + " " + info.id + " live " +
           std::to_string(Live<TestConsumer>::count + Live<TestInProvider>::count +
                          Live<TestOutProvider>::count + Live<TestOutConsumer>::count) +
           "+" + std::to_string(Live<TestPublisher>::count) + "+" +
           std::to_string(Live<CountingBuffer>::count));
    }

  private:
    std::string m_name;
  };

  // Base decides which process-wide factory gets the name, so the same name can stand for a
  // different class in each factory, as test does in four of them.
  template <class Base, class Derived>
  void registerPiece(const char* name)
  {
    plinth::GlobalFactory<Base>::instance().addFactory(name, plinth::Creator<Base, Derived>,
                                                       plinth::Destructor<Base, Derived>);
  }

  int livePieces()
  {
    return Live<TestConsumer>::count + Live<TestPublisher>::count + Live<CountingBuffer>::count +
           Live<ScriptedBuffer>::count + Live<TestInProvider>::count +
           Live<TestOutProvider>::count + Live<TestOutConsumer>::count;
  }

  // The connection's properties as a data port takes them from a connector
  // profile: the keys below "dataport".
  RTC::ConnectorInfo infoFrom(const std::map<std::string, std::string>& dataport)
  {
    RTC::ConnectorProfile profile;
    profile.name = "conn0";
    profile.connector_id = "6f1c2f6e-0000-4000-8000-000000000001";
    profile.properties.length(0);
    for (const auto& kv : dataport)
      {
        const CORBA::ULong i = profile.properties.length();
        // A CORBA sequence made longer keeps its old elements, so the loop can grow it one entry
        // at a time.
        profile.properties.length(i + 1);
        profile.properties[i] = NVUtil::newNV(("dataport." + kv.first).c_str(), kv.second.c_str());
      }
    plinth::Properties all;
    NVUtil::copyToProperties(all, profile.properties);
    // Taking the node below dataport drops that prefix: the pair buffer.length and 2 travels as
    // dataport.buffer.length and is read back as buffer.length. The two port references are what
    // the profile check counts.
    return RTC::ConnectorInfo(profile.name, profile.connector_id, {"IOR:port0", "IOR:port1"},
                              all.getNode("dataport"));
  }

  class ConnectorTest : public ::testing::Test
  {
  protected:
    // Runs once before the first test of the suite, since the factories belong to the process. The
    // names stay registered afterwards, so tests in other suites may find them as well.
    static void SetUpTestSuite()
    {
      registerPiece<RTC::InPortConsumer, TestConsumer>("test");
      registerPiece<RTC::PublisherBase, TestPublisher>("test_publisher");
      registerPiece<Buffer, CountingBuffer>("counting_buffer");
      registerPiece<Buffer, ScriptedBuffer>("scripted_buffer");
      registerPiece<RTC::InPortProvider, TestInProvider>("test");
      registerPiece<RTC::OutPortProvider, TestOutProvider>("test");
      registerPiece<RTC::OutPortConsumer, TestOutConsumer>("test");
    }

    ConnectorTest()
    {
      events().clear();
      // Both recorders are added as auto-clean, so their holders delete them. They go in before
      // the test body starts and therefore stand ahead of a listener that a test adds later.
      listeners.eventListeners[RTC::ON_CONNECT].addListener(new EventRecorder("ON_CONNECT"), true);
      listeners.eventListeners[RTC::ON_DISCONNECT].addListener(new EventRecorder("ON_DISCONNECT"),
                                                               true);
    }

    // Runs after the locals of the test body are gone, so by now the connectors must have given
    // back all their pieces, also after a failed construction.
    ~ConnectorTest() override { EXPECT_EQ(0, livePieces()); }

    template <class Base>
    static Base* make(const char* name)
    {
      // The caller gets a raw pointer, and the connector it is passed to takes it over.
      return plinth::GlobalFactory<Base>::instance().createObject(name);
    }

    // The events from the first one that starts with prefix on.
    static std::vector<std::string> eventsFrom(const std::string& prefix)
    {
      auto& all = events();
      // Compares only the first characters of each event. If none matches, the result is empty,
      // which is how a test shows that an event never happened.
      auto it = std::find_if(all.begin(), all.end(), [&](const std::string& e) {
        return e.compare(0, prefix.size(), prefix) == 0;
      });
      return std::vector<std::string>(it, all.end());
    }

    static cdrMemoryStream datum(CORBA::ULong value)
    {
      cdrMemoryStream s;
      // Marshals the value as a CORBA unsigned long, so every datum holds 4 bytes.
      value >>= s;
      return s;
    }

    // Connectors notify these even from their destructors, so the listeners must outlive them; as
    // a fixture member they outlast each local connector.
    RTC::ConnectorListeners listeners;
    const std::string id = "6f1c2f6e-0000-4000-8000-000000000001";
  };

  TEST_F(ConnectorTest, PushConnectorIsSetUpAndTornDownInOrder)
  {
    {
      // The publisher type is trimmed and put in lower case before the lookup, so this text
      // selects test_publisher. The buffer type must match exactly.
      RTC::OutPortPushConnector connector(infoFrom({{"subscription_type", " Test_Publisher "},
                                                    {"buffer_type", "counting_buffer"},
                                                    {"marker", "m1"}}),
                                          make<RTC::InPortConsumer>("test"), listeners);
      // The publisher and then the consumer take their properties before the two are joined; the
      // buffer and the listeners follow. ON_CONNECT comes last, when all three pieces are in
      // place.
      EXPECT_EQ((std::vector<std::string>{"publisher.init", "consumer.init m1",
                                          "publisher.setConsumer", "publisher.setBuffer",
                                          "publisher.setListener " + id,
                                          "ON_CONNECT " + id + " live 1+1+1"}),
                events());
      EXPECT_EQ(id, connector.id());
      EXPECT_STREQ("conn0", connector.name());
      EXPECT_EQ(2u, connector.profile().ports.size());
      EXPECT_TRUE(connector.isLittleEndian());
      connector.setEndian(false);
      EXPECT_FALSE(connector.isLittleEndian());

      events().clear();
      EXPECT_EQ(DataPortStatus::SEND_TIMEOUT, connector.write(datum(1)));
      EXPECT_EQ((std::vector<std::string>{"publisher.write 0 0"}), events());

      // The typed write marshals into the connector's own stream.
      CORBA::Long value = 5;
      EXPECT_EQ(DataPortStatus::SEND_TIMEOUT, connector.write(value));
      events().clear();
    }
    // ON_DISCONNECT comes while all three pieces are alive. The publisher goes first because it
    // was handed pointers to the consumer and the buffer, and a publisher that outlived them could
    // still use them.
    EXPECT_EQ((std::vector<std::string>{"ON_DISCONNECT " + id + " live 1+1+1", "~publisher",
                                        "~consumer", "~buffer"}),
              events());
    EXPECT_NE(std::string::npos, testkit::ManagerEnvironment::log().find("setEndian() = big"));
  }

  class Throwing : public RTC::ConnectorListener
  {
  public:
    void operator()(const RTC::ConnectorInfo&) override { throw std::runtime_error("listener"); }
  };

  TEST_F(ConnectorTest, DisconnectBeforeDestructionGivesEachPieceBackOnce)
  {
    {
      RTC::OutPortPushConnector connector(infoFrom({{"subscription_type", "test_publisher"},
                                                    {"buffer_type", "counting_buffer"}}),
                                          make<RTC::InPortConsumer>("test"), listeners);
      events().clear();
      // An explicit disconnect() frees the pieces but does not notify; ON_DISCONNECT comes only
      // from the destructor, by then with 0+0+0 alive.
      EXPECT_EQ(DataPortStatus::PORT_OK, connector.disconnect());
      EXPECT_EQ(nullptr, connector.getBuffer());
      EXPECT_EQ((std::vector<std::string>{"~publisher", "~consumer", "~buffer"}), events());
      EXPECT_EQ(DataPortStatus::PRECONDITION_NOT_MET, connector.write(datum(1)));
      // With its publisher gone the connector must take this call without touching the freed
      // piece.
      connector.activate();
      events().clear();
    }
    EXPECT_EQ((std::vector<std::string>{"ON_DISCONNECT " + id + " live 0+0+0"}), events());
  }

  TEST_F(ConnectorTest, FailingDisconnectListenerStopsNoTeardown)
  {
    // An exception that leaves a destructor ends the process, so this one has to be caught on the
    // way and the pieces still freed. The recorder was added earlier and has made its note by
    // then.
    listeners.eventListeners[RTC::ON_DISCONNECT].addListener(new Throwing(), true);
    {
      RTC::OutPortPushConnector connector(infoFrom({{"subscription_type", "test_publisher"},
                                                    {"buffer_type", "counting_buffer"}}),
                                          make<RTC::InPortConsumer>("test"), listeners);
      events().clear();
    }
    EXPECT_EQ((std::vector<std::string>{"ON_DISCONNECT " + id + " live 1+1+1", "~publisher",
                                        "~consumer", "~buffer"}),
              events());
  }

  TEST_F(ConnectorTest, PushConnectorDefaultsToFlushAndRingBuffer)
  {
    RTC::OutPortPushConnector connector(infoFrom({}), make<RTC::InPortConsumer>("test"), listeners);
    // The profile is empty, so both the publisher and the buffer come from the defaults. The cast
    // gives null for a buffer that is not a ring buffer.
    EXPECT_NE(nullptr, dynamic_cast<RTC::RingBuffer<cdrMemoryStream>*>(connector.getBuffer()));
    events().clear();
    // The flush publisher hands the datum to the consumer at once, active
    // or not.
    EXPECT_EQ(DataPortStatus::PORT_OK, connector.write(datum(1)));
    connector.activate();
    connector.deactivate();
    EXPECT_EQ((std::vector<std::string>{"consumer.put"}), events());
  }

  TEST_F(ConnectorTest, FailedConstructionsGiveEverythingBack)
  {
    struct Case
    {
      const char* name;
      std::map<std::string, std::string> dataport;
      const char* logged;
    };
    // The rows fail at different points: the lookup of the publisher, the lookup of the buffer,
    // the publisher's init() and the checks of the buffer length. Counting_Buffer is not found
    // because the case of buffer names is not changed. The last row names no publisher and so uses
    // the default one.
    const std::vector<Case> cases = {
      {"unknown publisher", {{"subscription_type", "nope"}}, "publisher type not found: nope"},
      {"buffer type differing in case",
       {{"subscription_type", "test_publisher"}, {"buffer_type", "Counting_Buffer"}},
       "buffer type not found: Counting_Buffer"},
      {"publisher refusing its properties",
       {{"subscription_type", "test_publisher"},
        {"buffer_type", "counting_buffer"},
        {"refuse", "yes"}},
       "publisher refused"},
      {"negative buffer length",
       {{"subscription_type", "test_publisher"},
        {"buffer_type", "counting_buffer"},
        {"buffer.length", "-1"}},
       "\"length\": \"-1\""},
      {"buffer length over the bound",
       {{"buffer_type", "counting_buffer"}, {"buffer.length", "1e12"}},
       "\"length\": \"1e12\""},
    };
    for (const Case& c : cases)
      {
        SCOPED_TRACE(c.name);
        // The consumer exists before the constructor is entered, so a failed construction has to
        // free it along with whatever it made itself; the count of live pieces covers both.
        EXPECT_THROW(RTC::OutPortPushConnector(infoFrom(c.dataport),
                                               make<RTC::InPortConsumer>("test"), listeners),
                     std::bad_alloc);
        EXPECT_EQ(0, livePieces());
        EXPECT_NE(std::string::npos, testkit::ManagerEnvironment::log().find(c.logged));
      }
    // The other three connectors.
    EXPECT_THROW(RTC::OutPortPullConnector(infoFrom({{"buffer_type", "none"}}),
                                           make<RTC::OutPortProvider>("test"), listeners),
                 std::bad_alloc);
    EXPECT_THROW(RTC::InPortPushConnector(infoFrom({{"buffer_type", "counting_buffer"},
                                                    {"buffer.length", "65537"}}),
                                          make<RTC::InPortProvider>("test"), listeners),
                 std::bad_alloc);
    // Here the consumer is null, as a factory answers for an unknown name. The constructor must
    // refuse it and leave no buffer behind.
    EXPECT_THROW(RTC::InPortPullConnector(infoFrom({{"buffer_type", "counting_buffer"}}), nullptr,
                                          listeners),
                 std::bad_alloc);
    EXPECT_EQ(0, livePieces());
    // No ON_CONNECT for a connector that was never made.
    EXPECT_TRUE(eventsFrom("ON_CONNECT").empty());
  }

  TEST_F(ConnectorTest, PullConnectorReportsWhatTheBufferDid)
  {
    {
      RTC::OutPortPullConnector connector(infoFrom({{"buffer_type", "counting_buffer"},
                                                    {"buffer.length", "2"},
                                                    {"buffer.write.full_policy", "do_nothing"}}),
                                          make<RTC::OutPortProvider>("test"), listeners);
      EXPECT_EQ((std::vector<std::string>{"provider.setBuffer", "provider.setConnector",
                                          "provider.setListener " + id,
                                          "ON_CONNECT " + id + " live 1+0+1"}),
                events());
      EXPECT_EQ(DataPortStatus::PORT_OK, connector.write(datum(0)));
      EXPECT_EQ(DataPortStatus::PORT_OK, connector.write(datum(1)));
      // The length is 2 and do_nothing refuses to overwrite, so the third write fails and both
      // earlier data stay readable.
      EXPECT_EQ(DataPortStatus::BUFFER_FULL, connector.write(datum(2)));
      EXPECT_EQ(2u, connector.getBuffer()->readable());
      events().clear();
    }
    EXPECT_EQ((std::vector<std::string>{"ON_DISCONNECT " + id + " live 1+0+1", "~provider",
                                        "~buffer"}),
              events());
  }

  TEST_F(ConnectorTest, InPushConnectorReadsTranslatedBufferResults)
  {
    {
      RTC::InPortPushConnector connector(infoFrom({{"marker", "m2"}}),
                                         make<RTC::InPortProvider>("test"), listeners);
      // The profile names no buffer type, so the built-in ring buffer is used, which the recorder
      // does not count: 1+0+0.
      EXPECT_EQ((std::vector<std::string>{"provider.init m2", "provider.setBuffer",
                                          "provider.setListener " + id,
                                          "ON_CONNECT " + id + " live 1+0+0"}),
                events());
      cdrMemoryStream out;
      EXPECT_EQ(DataPortStatus::BUFFER_EMPTY, connector.read(out));
      // Writes straight into the buffer, in place of a provider that received data. The 4 bytes
      // read back are the one marshalled value.
      ASSERT_EQ(RTC::BufferStatus::BUFFER_OK, connector.getBuffer()->write(datum(9)));
      EXPECT_EQ(DataPortStatus::PORT_OK, connector.read(out));
      EXPECT_EQ(4u, out.bufSize());
      connector.disconnect();
      // The connector made this buffer itself, so disconnect() frees it and read() then has
      // nothing to read from.
      EXPECT_EQ(nullptr, connector.getBuffer());
      EXPECT_EQ(DataPortStatus::PRECONDITION_NOT_MET, connector.read(out));
    }

    struct Case
    {
      RTC::BufferStatus::Enum buffer;
      DataPortStatus::Enum read;
    };
    // BUFFER_FULL and NOT_SUPPORTED are no sensible results of a read and fold into PORT_ERROR; a
    // timeout turns into BUFFER_TIMEOUT, and an unmet precondition keeps its name.
    const Case cases[] = {
      {RTC::BufferStatus::TIMEOUT, DataPortStatus::BUFFER_TIMEOUT},
      {RTC::BufferStatus::BUFFER_FULL, DataPortStatus::PORT_ERROR},
      {RTC::BufferStatus::NOT_SUPPORTED, DataPortStatus::PORT_ERROR},
      {RTC::BufferStatus::PRECONDITION_NOT_MET, DataPortStatus::PRECONDITION_NOT_MET},
    };
    RTC::InPortPushConnector connector(infoFrom({{"buffer_type", "scripted_buffer"}}),
                                       make<RTC::InPortProvider>("test"), listeners);
    for (const Case& c : cases)
      {
        ScriptedBuffer::answer = c.buffer;
        cdrMemoryStream out;
        EXPECT_EQ(c.read, connector.read(out)) << RTC::BufferStatus::toString(c.buffer);
      }
  }

  TEST_F(ConnectorTest, SharedBufferIsNeitherReconfiguredNorGivenBack)
  {
    RTC::RingBuffer<cdrMemoryStream> shared;
    for (CORBA::ULong i = 0; i < 3; ++i)
      {
        shared.write(datum(i));
      }
    {
      // Length 4 and do_nothing would change the buffer if they were applied. They must not be:
      // another connector uses the same buffer, and it already holds data.
      RTC::InPortPushConnector push(infoFrom({{"buffer.length", "4"},
                                              {"buffer.read.empty_policy", "do_nothing"}}),
                                    make<RTC::InPortProvider>("test"), listeners, &shared);
      RTC::InPortPullConnector pull(infoFrom({{"buffer.length", "2"}}),
                                    make<RTC::OutPortConsumer>("test"), listeners, &shared);
      EXPECT_EQ(&shared, push.getBuffer());
      EXPECT_EQ(DataPortStatus::PORT_OK, push.disconnect());
      EXPECT_EQ(DataPortStatus::PORT_OK, pull.disconnect());
      // A shared buffer is not the connector's to free, so the pointer stays after disconnect(),
      // unlike the push connector's own buffer in the test above, which becomes null.
      EXPECT_EQ(&shared, pull.getBuffer());
    }
    EXPECT_EQ(8u, shared.length());
    EXPECT_EQ(3u, shared.readable());
    cdrMemoryStream out;
    for (int i = 0; i < 4; ++i)
      {
        // Three data are stored, so the fourth read finds nothing new and repeats the last one.
        // With do_nothing applied it would answer BUFFER_EMPTY.
        EXPECT_EQ(RTC::BufferStatus::BUFFER_OK, shared.read(out)); // the readback policy stays
      }
  }

  TEST_F(ConnectorTest, InPullConnectorReadsThroughItsConsumer)
  {
    {
      RTC::InPortPullConnector connector(infoFrom({{"buffer_type", "counting_buffer"}}),
                                         make<RTC::OutPortConsumer>("test"), listeners);
      EXPECT_EQ((std::vector<std::string>{"consumer.setBuffer", "consumer.setListener " + id,
                                          "ON_CONNECT " + id + " live 1+0+1"}),
                events());
      cdrMemoryStream out;
      EXPECT_EQ(DataPortStatus::SEND_TIMEOUT, connector.read(out));
      events().clear();
      connector.disconnect();
      // Without its consumer this connector answers PORT_ERROR, while the push connector above
      // answers PRECONDITION_NOT_MET.
      EXPECT_EQ(DataPortStatus::PORT_ERROR, connector.read(out));
      EXPECT_EQ((std::vector<std::string>{"~consumer", "~buffer"}), events());
    }
  }

  // ---- listener holders ----------------------------------------------------

  class CountingListener : public RTC::ConnectorDataListener
  {
  public:
    // calls is kept by reference and deleted by pointer, so both counters must outlive the
    // listener. A listener on the stack passes no deleted counter.
    explicit CountingListener(int& calls, int* deleted = nullptr)
      : m_calls(calls),
        m_deleted(deleted)
    {
    }
    ~CountingListener() override
    {
      if (m_deleted != nullptr)
        {
          ++*m_deleted;
        }
    }
    void operator()(const RTC::ConnectorInfo&, const cdrMemoryStream&) override { ++m_calls; }

  private:
    int& m_calls;
    int* m_deleted;
  };

  // Removes itself (auto-clean: so it is deleted) while it runs.
  class SelfRemover : public RTC::ConnectorDataListener
  {
  public:
    SelfRemover(RTC::ConnectorDataListenerHolder& holder, int& calls)
      : m_holder(holder),
        m_calls(calls)
    {
    }
    void operator()(const RTC::ConnectorInfo&, const cdrMemoryStream&) override
    {
      // Counted before the removal: removing an auto-clean listener deletes it, so no member may
      // be used after that call.
      ++m_calls;
      m_holder.removeListener(this);
    }

  private:
    RTC::ConnectorDataListenerHolder& m_holder;
    int& m_calls;
  };

  TEST(ConnectorListenerHolder, OwnershipAndRegistrationOrder)
  {
    int calls = 0;
    int deleted = 0;
    RTC::ConnectorInfo info;
    cdrMemoryStream data;
    // Lives on the stack and so is added with auto-clean off; the holder must never delete it.
    CountingListener mine(calls);
    {
      RTC::ConnectorDataListenerHolder holder;
      holder.notify(info, data); // none: nothing happens
      // A null listener is ignored, so it adds nothing to the calls counted below.
      holder.addListener(nullptr, true);
      holder.addListener(&mine, false);
      holder.addListener(&mine, false);
      holder.addListener(new CountingListener(calls, &deleted), true);
      holder.addListener(new SelfRemover(holder, calls), true);
      holder.notify(info, data);
      // Two calls from mine, which was added twice, one from the counting listener and one from
      // the remover make 4. The remover takes out its own entry during the round, which must not
      // upset the walk over the entries.
      EXPECT_EQ(4, calls);
      holder.removeListener(&mine);   // its first entry only
      holder.removeListener(nullptr); // never added
      calls = 0;
      holder.notify(info, data);
      EXPECT_EQ(2, calls); // mine once, the counting one; the remover is gone
      EXPECT_EQ(0, deleted);
    }
    EXPECT_EQ(1, deleted); // the auto-clean one, with the holder
  }

  // ---- factories -----------------------------------------------------------

  TEST(BuiltInFactories, ManagerStartUpRegistersTheBuiltInNames)
  {
    auto has = [](const std::vector<std::string>& ids, const char* name) {
      return std::find(ids.begin(), ids.end(), name) != ids.end();
    };
    EXPECT_TRUE(has(RTC::CdrBufferFactory::instance().getIdentifiers(), "ring_buffer"));
    EXPECT_TRUE(has(RTC::PublisherFactory::instance().getIdentifiers(), "flush"));
    EXPECT_TRUE(
      has(plinth::GlobalFactory<plinth::PeriodicTaskBase>::instance().getIdentifiers(), "default"));

    // Other tests add names to this process-wide factory, so the list is compared with its own
    // earlier state and not with fixed names. A second FactoryInit() must leave it as it is.
    const auto before = RTC::PublisherFactory::instance().getIdentifiers();
    FactoryInit();
    EXPECT_EQ(before, RTC::PublisherFactory::instance().getIdentifiers());

    Buffer* a = RTC::CdrBufferFactory::instance().createObject("ring_buffer");
    Buffer* b = RTC::CdrBufferFactory::instance().createObject("ring_buffer");
    ASSERT_NE(nullptr, a);
    EXPECT_NE(a, b);
    EXPECT_EQ(8u, a->length());
    // deleteObject() also sets the caller's pointer to null, which is checked for a below.
    RTC::CdrBufferFactory::instance().deleteObject(a);
    RTC::CdrBufferFactory::instance().deleteObject(b);
    EXPECT_EQ(nullptr, a);
    EXPECT_EQ(nullptr, RTC::CdrBufferFactory::instance().createObject("unregistered"));
  }

  TEST_F(ConnectorTest, ModuleRegistersPiecesThatAProfileSelects)
  {
    // The two names in the profile exist only once the module's init function has registered them,
    // so loading comes first.
    ASSERT_TRUE(
      testkit::ManagerEnvironment::manager().load(TRANSPORT_PLUGINS_PATH, "TransportPluginsInit"));
    RTC::OutPortPushConnector connector(infoFrom({{"subscription_type", "module_publisher"},
                                                  {"buffer_type", "module_buffer"}}),
                                        make<RTC::InPortConsumer>("test"), listeners);
    // RECV_TIMEOUT and a length of 3 tell the module's pieces from the others: the test publisher
    // answers SEND_TIMEOUT, and a plain ring buffer starts with length 8.
    EXPECT_EQ(DataPortStatus::RECV_TIMEOUT, connector.write(datum(1)));
    EXPECT_EQ(3u, connector.getBuffer()->length());
  }
}
