// The "new" and "periodic" publishers with a ring buffer and a test
// consumer: what reaches the consumer under each push policy, how the
// policy and the rate are read, the buffer's full policy on the writer's
// side, failed sends, the slow reader, and stopping the sending thread
// while data flow.

#include <vela/ConnectorListener.h>
#include <vela/detail/InPortConsumer.h>
#include <vela/detail/OutPortPushConnector.h>
#include <vela/detail/PublisherNew.h>
#include <vela/detail/PublisherPeriodic.h>
#include <vela/detail/RingBuffer.h>

#include "EventLog.h"

#include <testkit/NoManager.h>
#include <testkit/Threads.h>
#include <testkit/TransportFactories.h>
#include <testkit/WaitFor.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

namespace
{
  using RTC::DataPortStatus;
  using Clock = std::chrono::steady_clock;
  typedef std::vector<CORBA::ULong> Values;

  cdrMemoryStream datum(CORBA::ULong value)
  {
    cdrMemoryStream stream;
    value >>= stream;
    return stream;
  }

  CORBA::ULong valueOf(const cdrMemoryStream& stream)
  {
    CORBA::ULong value = 0;
    std::memcpy(&value, stream.bufPtr(), sizeof value);
    return value;
  }

  // Notes the value of every datum it is handed, answers from a script
  // (PORT_OK once the script is used up), and can hold each put at a gate
  // or make it take a while, as a slow reader does.
  class TestConsumer : public RTC::InPortConsumer
  {
  public:
    void init(plinth::Properties&) override {}
    void publishInterfaceProfile(SDOPackage::NVList&) override {}
    bool subscribeInterface(const SDOPackage::NVList&) override { return true; }
    void unsubscribeInterface(const SDOPackage::NVList&) override {}

    Enum put(const cdrMemoryStream& data) override
    {
      std::unique_lock<std::mutex> lock(m_mutex);
      m_tried.push_back(valueOf(data));
      Enum answer = PORT_OK;
      if (!m_answers.empty())
        {
          answer = m_answers.front();
          m_answers.pop_front();
        }
      m_changed.notify_all();
      m_changed.wait(lock, [this] { return m_open; });
      const auto delay = m_delay;
      lock.unlock();
      if (delay.count() > 0)
        {
          std::this_thread::sleep_for(delay); // the reader's own slowness
        }
      lock.lock();
      if (answer == PORT_OK)
        {
          m_received.push_back(valueOf(data));
        }
      return answer;
    }

    void script(std::initializer_list<Enum> answers)
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_answers.assign(answers);
    }
    void close()
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_open = false;
    }
    void open()
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_open = true;
      m_changed.notify_all();
    }
    void slow(std::chrono::milliseconds delay)
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_delay = delay;
    }
    // Values of the data that were accepted, and of every put.
    Values received()
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      return m_received;
    }
    Values tried()
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      return m_tried;
    }

  private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Enum> m_answers;
    bool m_open = true;
    std::chrono::milliseconds m_delay{0};
    Values m_received;
    Values m_tried;
  };

  enum Kind
  {
    NEW,
    PERIODIC
  };

  const char* nameOf(Kind kind)
  {
    return kind == NEW ? "new" : "periodic";
  }

  // One connection's publisher with its buffer, consumer and listeners, as
  // the output push connector sets them up.
  class Connection
  {
  public:
    Connection() : info("conn", "id-1", {}, plinth::Properties()), events(listeners) {}

    ~Connection() { publisher.reset(); }

    // The publisher's init result; the pieces are set when it succeeded.
    // A periodic publisher gets a rate of 200 unless told otherwise.
    DataPortStatus::Enum make(Kind kind, plinth::Properties prop, bool defaultRate = true)
    {
      if (kind == PERIODIC && defaultRate && prop.getProperty("publisher.push_rate").empty() &&
          prop.getProperty("push_rate").empty())
        {
          prop.setProperty("publisher.push_rate", "200");
        }
      if (kind == NEW)
        {
          publisher = std::make_unique<RTC::PublisherNew>();
        }
      else
        {
          publisher = std::make_unique<RTC::PublisherPeriodic>();
        }
      const DataPortStatus::Enum result = publisher->init(prop);
      if (result == DataPortStatus::PORT_OK)
        {
          buffer.init(prop.getNode("buffer"));
          publisher->setConsumer(&consumer);
          publisher->setBuffer(&buffer);
          publisher->setListener(info, &listeners);
        }
      return result;
    }

    DataPortStatus::Enum write(CORBA::ULong value) { return publisher->write(datum(value), 0, 0); }

    // Stores data as earlier writes would have, without waking the
    // sending thread.
    void store(CORBA::ULong from, CORBA::ULong to)
    {
      for (CORBA::ULong v = from; v <= to; ++v)
        {
          ASSERT_EQ(RTC::BufferStatus::BUFFER_OK, buffer.write(datum(v), -1, -1));
        }
    }

    bool receives(const Values& expected)
    {
      return testkit::waitFor([&] { return consumer.received().size() >= expected.size(); }) &&
             consumer.received() == expected;
    }

    RTC::ConnectorInfo info;
    RTC::ConnectorListeners listeners;
    transport_test::EventLog events;
    RTC::RingBuffer<cdrMemoryStream> buffer{16};
    TestConsumer consumer;
    std::unique_ptr<RTC::BufferedPublisher> publisher;
  };

  plinth::Properties withPolicy(const char* policy, const char* skip = nullptr)
  {
    plinth::Properties prop;
    prop.setProperty("publisher.push_policy", policy);
    if (skip != nullptr)
      {
        prop.setProperty("publisher.skip_count", skip);
      }
    return prop;
  }

  std::string logged()
  {
    return testkit::NoManagerEnvironment::log();
  }

}

TEST(BufferedPublisher, PushPolicyAndSkipCountAreReadAsWritten)
{
  struct Case
  {
    const char* policy;
    const char* skip;
    RTC::BufferedPublisher::PushPolicy expectedPolicy;
    int expectedSkip;
    const char* expectedLog;
  };
  const Case cases[] = {
    {"all", nullptr, RTC::BufferedPublisher::ALL, 0, nullptr},
    {"  FIFO ", "1", RTC::BufferedPublisher::FIFO, 1, nullptr},
    {"Skip", " 3", RTC::BufferedPublisher::SKIP, 3, nullptr},
    {"new", nullptr, RTC::BufferedPublisher::NEW, 0, nullptr},
    {nullptr, nullptr, RTC::BufferedPublisher::NEW, 0, nullptr},
    {" Sometimes", nullptr, RTC::BufferedPublisher::NEW, 0, "invalid push_policy value: sometimes"},
    {"skip", "-2", RTC::BufferedPublisher::SKIP, 0, "invalid skip_count value: -2"},
    {"skip", "many", RTC::BufferedPublisher::SKIP, 0, "invalid skip_count value: many"},
  };
  for (Kind kind : {NEW, PERIODIC})
    {
      for (const Case& c : cases)
        {
          SCOPED_TRACE(std::string(nameOf(kind)) + " policy " + (c.policy ? c.policy : "(none)") +
                       " skip " + (c.skip ? c.skip : "(none)"));
          plinth::Properties prop;
          if (c.policy != nullptr)
            {
              prop.setProperty("publisher.push_policy", c.policy);
            }
          if (c.skip != nullptr)
            {
              prop.setProperty("publisher.skip_count", c.skip);
            }
          Connection connection;
          ASSERT_EQ(DataPortStatus::PORT_OK, connection.make(kind, prop));
          EXPECT_EQ(c.expectedPolicy, connection.publisher->pushPolicy());
          EXPECT_EQ(c.expectedSkip, connection.publisher->skipCount());
          if (c.expectedLog != nullptr)
            {
              EXPECT_NE(std::string::npos, logged().find(c.expectedLog));
            }
        }
    }
}

// Six data are in the buffer when a seventh is written: what each policy
// hands to the reader.
TEST(BufferedPublisher, EachPolicySendsItsShareOfTheData)
{
  struct Case
  {
    const char* policy;
    const char* skip;
    Values expected;
  };
  const Case cases[] = {
    {"all", nullptr, {1, 2, 3, 4, 5, 6, 7}},
    {"fifo", nullptr, {1, 2, 3, 4, 5, 6, 7}},
    {"skip", "2", {3, 6}},
    {"skip", "0", {1, 2, 3, 4, 5, 6, 7}},
    {"new", nullptr, {7}},
  };
  for (Kind kind : {NEW, PERIODIC})
    {
      for (const Case& c : cases)
        {
          SCOPED_TRACE(std::string(nameOf(kind)) + " " + c.policy);
          Connection connection;
          ASSERT_EQ(DataPortStatus::PORT_OK, connection.make(kind, withPolicy(c.policy, c.skip)));
          connection.store(1, 6);
          EXPECT_EQ(DataPortStatus::PORT_OK, connection.write(7));
          EXPECT_TRUE(connection.receives(c.expected))
            << ::testing::PrintToString(connection.consumer.received());
          EXPECT_TRUE(testkit::waitFor([&] { return connection.buffer.empty(); }));
          if (kind == PERIODIC)
            {
              // Later passes find the buffer empty and send nothing again.
              EXPECT_TRUE(
                testkit::waitFor([&] { return connection.events.count("ON_SENDER_EMPTY") >= 3; }));
            }
          connection.publisher.reset();
          EXPECT_EQ(c.expected, connection.consumer.received());
        }
    }
}

// The skip policy counts across passes: after 3rd and 6th of seven, the
// next datum sent is the 9th.
TEST(BufferedPublisher, SkipCountsAcrossPasses)
{
  for (Kind kind : {NEW, PERIODIC})
    {
      SCOPED_TRACE(nameOf(kind));
      Connection connection;
      ASSERT_EQ(DataPortStatus::PORT_OK, connection.make(kind, withPolicy("skip", "2")));
      connection.store(1, 6);
      connection.write(7);
      ASSERT_TRUE(connection.receives({3, 6}));
      ASSERT_TRUE(testkit::waitFor([&] { return connection.buffer.empty(); }));
      connection.store(8, 9);
      connection.write(10);
      EXPECT_TRUE(connection.receives({3, 6, 9}))
        << ::testing::PrintToString(connection.consumer.received());
    }
}

// The new publisher delivers the datum written last also when it was
// written while a pass was sending, with no write after it; a slow reader
// does not hold the writer up and gets the newest datum.
TEST(BufferedPublisher, NewPublisherWithASlowReaderNeverBlocksTheWriter)
{
  Connection connection;
  ASSERT_EQ(DataPortStatus::PORT_OK, connection.make(NEW, withPolicy("new")));
  connection.consumer.close();
  EXPECT_EQ(DataPortStatus::PORT_OK, connection.write(1));
  ASSERT_TRUE(testkit::waitFor([&] { return connection.consumer.tried().size() == 1; }));
  // The reader holds datum 1; the writer goes on, overwriting the buffer.
  for (CORBA::ULong v = 2; v <= 200; ++v)
    {
      ASSERT_EQ(DataPortStatus::PORT_OK, connection.write(v));
    }
  connection.consumer.open();
  EXPECT_TRUE(connection.receives({1, 200}))
    << ::testing::PrintToString(connection.consumer.received());

  // The same with a reader that takes its time over each datum: each
  // datum it gets is newer than the one before, and the last is the last
  // written.
  connection.consumer.slow(std::chrono::milliseconds(20));
  for (CORBA::ULong v = 201; v <= 300; ++v)
    {
      ASSERT_EQ(DataPortStatus::PORT_OK, connection.write(v));
      std::this_thread::sleep_for(std::chrono::milliseconds(1)); // the writer's pace
    }
  ASSERT_TRUE(testkit::waitFor([&] { return connection.consumer.received().back() == 300; }));
  const Values got = connection.consumer.received();
  for (std::size_t i = 1; i < got.size(); ++i)
    {
      EXPECT_LT(got[i - 1], got[i]);
    }
  EXPECT_LE(got.size(), 50u); // newest only, not every datum
}

// The writer sees what the buffer did with its datum, under the buffer's
// own full policy.
TEST(BufferedPublisher, WriteHonoursTheBufferFullPolicy)
{
  struct Case
  {
    const char* fullPolicy;
    DataPortStatus::Enum lastWrite;
    const char* event;
  };
  const Case cases[] = {
    {"overwrite", DataPortStatus::PORT_OK, nullptr},
    {"do_nothing", DataPortStatus::BUFFER_FULL, "ON_BUFFER_FULL"},
    {"block", DataPortStatus::BUFFER_TIMEOUT, "ON_BUFFER_WRITE_TIMEOUT"},
  };
  for (const Case& c : cases)
    {
      SCOPED_TRACE(c.fullPolicy);
      Connection connection;
      plinth::Properties prop = withPolicy("fifo");
      prop.setProperty("buffer.length", "2");
      prop.setProperty("buffer.write.full_policy", c.fullPolicy);
      prop.setProperty("buffer.write.timeout", "0.05");
      ASSERT_EQ(DataPortStatus::PORT_OK, connection.make(NEW, prop));
      connection.consumer.close();
      connection.write(1);
      ASSERT_TRUE(testkit::waitFor([&] { return connection.consumer.tried().size() == 1; }));
      // The reader holds 1 (still in the buffer): 2 fills it, 3 meets it full.
      EXPECT_EQ(DataPortStatus::PORT_OK, connection.write(2));
      EXPECT_EQ(0, connection.events.count("ON_BUFFER_FULL"));
      EXPECT_EQ(c.lastWrite, connection.write(3));
      if (c.event != nullptr)
        {
          EXPECT_EQ(1, connection.events.count(c.event));
        }
      connection.consumer.open();
    }
}

// A failed send keeps its datum for the next pass; a datum stored while
// the receiver reports itself full is PORT_OK; a lost connection stores
// nothing more.
TEST(BufferedPublisher, FailedSendsAndTheirResults)
{
  Connection connection;
  ASSERT_EQ(DataPortStatus::PORT_OK, connection.make(NEW, withPolicy("all")));
  connection.consumer.script({DataPortStatus::SEND_FULL});
  connection.write(1);
  ASSERT_TRUE(testkit::waitFor([&] { return connection.events.count("ON_RECEIVER_FULL") == 1; }));

  EXPECT_EQ(DataPortStatus::PORT_OK, connection.write(2));
  EXPECT_TRUE(connection.receives({1, 2}));
  EXPECT_EQ((Values{1, 1, 2}), connection.consumer.tried());

  // The receiver is gone for good: every later send fails too.
  connection.consumer.script({DataPortStatus::CONNECTION_LOST, DataPortStatus::CONNECTION_LOST,
                              DataPortStatus::CONNECTION_LOST, DataPortStatus::CONNECTION_LOST});
  connection.write(3);
  ASSERT_TRUE(testkit::waitFor([&] { return connection.events.count("ON_RECEIVER_ERROR") >= 1; }));
  ASSERT_TRUE(
    testkit::waitFor([&] { return connection.write(4) == DataPortStatus::CONNECTION_LOST; }));
  const std::size_t held = connection.buffer.readable();
  EXPECT_EQ(DataPortStatus::CONNECTION_LOST, connection.write(5));
  EXPECT_EQ(held, connection.buffer.readable());
  EXPECT_NE(std::string::npos, logged().find("write(): connection lost."));
}

TEST(BufferedPublisher, PeriodicRateIsRequiredAndSetsThePace)
{
  struct Case
  {
    const char* key;
    const char* value;
    DataPortStatus::Enum result;
    const char* log;
  };
  const Case cases[] = {
    {"publisher.push_rate", "50", DataPortStatus::PORT_OK, nullptr},
    {"push_rate", "50", DataPortStatus::PORT_OK, nullptr},
    {"publisher.push_rate", "fast", DataPortStatus::INVALID_ARGS,
     "publisher.push_rate/push_rate were not found."},
    {"publisher.rate", "50", DataPortStatus::INVALID_ARGS,
     "publisher.push_rate/push_rate were not found."},
    {"publisher.push_rate", "0", DataPortStatus::INVALID_ARGS, "invalid period: 0.000000 [s]"},
    {"push_rate", "-5", DataPortStatus::INVALID_ARGS, "invalid period: -5.000000 [s]"},
    // Periods that cannot be kept: none once rounded, or a thread that
    // would spin.
    {"publisher.push_rate", "1e-30", DataPortStatus::INVALID_ARGS, "invalid push_rate: 1e-30 [Hz]"},
    {"publisher.push_rate", "1e12", DataPortStatus::INVALID_ARGS, "invalid push_rate: 1e+12 [Hz]"},
    {"publisher.push_rate", "nan", DataPortStatus::INVALID_ARGS, nullptr},
    {"publisher.push_rate", "inf", DataPortStatus::INVALID_ARGS, nullptr},
  };
  for (const Case& c : cases)
    {
      SCOPED_TRACE(std::string(c.key) + "=" + c.value);
      plinth::Properties prop;
      prop.setProperty(c.key, c.value);
      Connection connection;
      EXPECT_EQ(c.result, connection.make(PERIODIC, prop, false));
      if (c.log != nullptr)
        {
          EXPECT_NE(std::string::npos, logged().find(c.log));
        }
      if (c.result != DataPortStatus::PORT_OK)
        {
          continue;
        }
      // An empty buffer: each period fires both empty events, in order;
      // four periods of 1/50 s take their time (less a margin for when
      // each event is noted).
      EXPECT_EQ(DataPortStatus::PORT_OK, connection.publisher->activate());
      ASSERT_TRUE(
        testkit::waitFor([&] { return connection.events.count("ON_SENDER_EMPTY") >= 5; }));
      connection.publisher->deactivate();
      const std::vector<std::string> seen = connection.events.all();
      for (std::size_t i = 0; i + 1 < 10; i += 2)
        {
          EXPECT_EQ("ON_BUFFER_EMPTY", seen[i]);
          EXPECT_EQ("ON_SENDER_EMPTY", seen[i + 1]);
        }
      const auto at = connection.events.times("ON_SENDER_EMPTY");
      EXPECT_GE(at[4] - at[0], std::chrono::milliseconds(60));
    }
}

// A periodic publisher sends only while active, and a write resumes it.
TEST(BufferedPublisher, PeriodicSendsWhileActiveAndAfterAWrite)
{
  Connection connection;
  ASSERT_EQ(DataPortStatus::PORT_OK, connection.make(PERIODIC, withPolicy("fifo")));
  EXPECT_EQ(DataPortStatus::PORT_OK, connection.write(1));
  ASSERT_TRUE(connection.receives({1}));
  EXPECT_EQ(DataPortStatus::PORT_OK, connection.publisher->activate());
  EXPECT_TRUE(connection.publisher->isActive());
  EXPECT_EQ(DataPortStatus::PORT_OK, connection.publisher->deactivate());
  EXPECT_FALSE(connection.publisher->isActive());
  const int empties = connection.events.count("ON_SENDER_EMPTY");
  connection.store(2, 2);
  // Deactivated: datum 2 waits; a write starts the passes again.
  EXPECT_EQ(1u, connection.consumer.received().size());
  EXPECT_EQ(DataPortStatus::PORT_OK, connection.write(3));
  EXPECT_TRUE(connection.receives({1, 2, 3}));
  EXPECT_GE(connection.events.count("ON_SENDER_EMPTY"), empties);
}

// Deleting a publisher while data flow ends its thread at once (between
// two sends, and during a periodic publisher's wait) and leaves no thread.
TEST(BufferedPublisher, DeletionWhileDataFlowEndsTheThreadPromptly)
{
  const int before = testkit::threadCount();
  for (Kind kind : {NEW, PERIODIC})
    {
      SCOPED_TRACE(nameOf(kind));
      Connection connection;
      plinth::Properties prop = withPolicy("all");
      // A pass every 50 s: a deletion that waited for the next pass would
      // take far longer than the bound below on any machine.
      prop.setProperty("publisher.push_rate", "0.02");
      prop.setProperty("buffer.length", "1000");
      ASSERT_EQ(DataPortStatus::PORT_OK, connection.make(kind, prop));
      connection.consumer.slow(std::chrono::milliseconds(10));
      // Data behind the first write: a pass that the first write starts
      // finds more than one datum, however late the writer's thread runs
      // (the next pass would come 50 s later).
      connection.store(1, 20);
      std::atomic<bool> writing{true};
      std::thread writer([&] {
        for (CORBA::ULong v = 21; writing; ++v)
          {
            connection.write(v);
            std::this_thread::sleep_for(std::chrono::microseconds(100));
          }
      });
      // Sending under way with data behind it (how fast the writer fills
      // the buffer depends on the machine's load).
      const bool underWay = testkit::waitFor([&] {
        return connection.consumer.received().size() >= 2 && connection.buffer.readable() > 10;
      });
      // The writer stops on every path: a test that returned with it
      // running would end the process.
      writing = false;
      writer.join();
      ASSERT_TRUE(underWay);
      // The send under way ends; nothing is sent after it.
      const std::size_t sent = connection.consumer.tried().size();
      const auto start = Clock::now();
      connection.publisher.reset();
      EXPECT_LT(Clock::now() - start, testkit::scaled(std::chrono::seconds(2)));
      EXPECT_LE(connection.consumer.tried().size(), sent + 1);
    }
  EXPECT_TRUE(testkit::waitFor([&] { return testkit::threadCount() == before; }))
    << before << " threads before, " << testkit::threadCount() << " after";
}

TEST(BufferedPublisher, SettersAndWriteWithoutPieces)
{
  RTC::PublisherNew publisher;
  plinth::Properties prop;
  ASSERT_EQ(DataPortStatus::PORT_OK, publisher.init(prop));
  EXPECT_EQ(DataPortStatus::PRECONDITION_NOT_MET, publisher.write(datum(1), 0, 0));
  EXPECT_EQ(DataPortStatus::INVALID_ARGS, publisher.setConsumer(nullptr));
  EXPECT_EQ(DataPortStatus::INVALID_ARGS, publisher.setBuffer(nullptr));
  RTC::ConnectorInfo info;
  EXPECT_EQ(DataPortStatus::INVALID_ARGS, publisher.setListener(info, nullptr));
  const std::string log = logged();
  EXPECT_NE(std::string::npos, log.find("setConsumer(consumer = 0): invalid argument."));
  EXPECT_NE(std::string::npos, log.find("setBuffer(buffer == 0): invalid argument"));

  RTC::PublisherPeriodic periodic;
  EXPECT_EQ(DataPortStatus::PRECONDITION_NOT_MET, periodic.activate());
  EXPECT_EQ(DataPortStatus::PRECONDITION_NOT_MET, periodic.deactivate());

  plinth::Properties unknownThread;
  unknownThread.setProperty("thread_type", "fibre");
  RTC::PublisherNew noThread;
  EXPECT_EQ(DataPortStatus::INVALID_ARGS, noThread.init(unknownThread));
  EXPECT_NE(std::string::npos, logged().find("Task creation failed: fibre"));
}

// Through the output push connector: the publisher named by
// "subscription_type" (trimmed, any case) sends what the port writes; a
// periodic one without a rate refuses the connection.
TEST(BufferedPublisher, SelectedByTheOutputConnector)
{
  for (const char* type : {" New ", "PERIODIC"})
    {
      SCOPED_TRACE(type);
      plinth::Properties prop;
      prop.setProperty("subscription_type", type);
      prop.setProperty("publisher.push_policy", "all");
      prop.setProperty("publisher.push_rate", "100");
      RTC::ConnectorListeners listeners;
      transport_test::EventLog events(listeners);
      TestConsumer consumer; // not the factory's: the connector leaves it alone
      auto connector =
        std::make_unique<RTC::OutPortPushConnector>(RTC::ConnectorInfo("conn", "id", {}, prop),
                                                    &consumer, listeners, nullptr);
      connector->activate();
      RTC::OutPortConnector& port = *connector;
      for (CORBA::ULong v = 1; v <= 3; ++v)
        {
          EXPECT_EQ(DataPortStatus::PORT_OK, port.write(v));
        }
      EXPECT_TRUE(testkit::waitFor([&] { return consumer.received() == Values({1, 2, 3}); }));
      EXPECT_EQ(DataPortStatus::PORT_OK, connector->disconnect());
      EXPECT_EQ(3, events.count("ON_RECEIVED"));
    }

  plinth::Properties noRate;
  noRate.setProperty("subscription_type", "periodic");
  RTC::ConnectorListeners listeners;
  TestConsumer consumer;
  EXPECT_THROW(RTC::OutPortPushConnector(RTC::ConnectorInfo("conn", "id", {}, noRate), &consumer,
                                         listeners, nullptr),
               std::bad_alloc);
  EXPECT_NE(std::string::npos, logged().find("publisher.push_rate/push_rate were not found."));
}
