// The flush publisher with a test consumer: what each answer of the
// consumer gives (listener events and the write's result), the lost
// connection that sticks, and the preconditions.

#include <vela/ConnectorListener.h>
#include <vela/detail/InPortConsumer.h>
#include <vela/detail/PublisherFlush.h>

#include <testkit/NoManager.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
  using RTC::DataPortStatus;

  // Answers every put with the scripted status; counts the puts.
  class ScriptedConsumer : public RTC::InPortConsumer
  {
  public:
    void init(plinth::Properties&) override {}
    Enum put(const cdrMemoryStream& data) override
    {
      // Counted whatever the answer is, so puts shows whether a write reached the consumer at all,
      // even one that then fails.
      ++puts;
      lastSize = data.bufSize();
      return answer;
    }
    void publishInterfaceProfile(SDOPackage::NVList&) override {}
    bool subscribeInterface(const SDOPackage::NVList&) override { return true; }
    void unsubscribeInterface(const SDOPackage::NVList&) override {}

    Enum answer = PORT_OK;
    int puts = 0;
    CORBA::ULong lastSize = 0;
  };

  // Records "<event> <connector id> <datum size>".
  class Recorder : public RTC::ConnectorDataListener
  {
  public:
    Recorder(std::vector<std::string>& log, RTC::ConnectorDataListenerType type)
      : m_log(log),
        m_type(type)
    {
    }
    void operator()(const RTC::ConnectorInfo& info, const cdrMemoryStream& data) override
    {
      // Gives for example "ON_SEND id-1 4"; the tests compare whole lines, so a change of this
      // format breaks their expectations.
      m_log.push_back(std::string(toString(m_type)) + " " + info.id + " " +
                      std::to_string(data.bufSize()));
    }

  private:
    std::vector<std::string>& m_log;
    RTC::ConnectorDataListenerType m_type;
  };

  class PublisherFlushTest : public ::testing::Test
  {
  protected:
    // The second argument is the id that shows up in each recorded line.
    PublisherFlushTest() : info("conn", "id-1", {}, plinth::Properties())
    {
      for (int t = 0; t < RTC::CONNECTOR_DATA_LISTENER_NUM; ++t)
        {
          const auto type = static_cast<RTC::ConnectorDataListenerType>(t);
          listeners.dataListeners[t].addListener(new Recorder(log, type), true);
        }
      // A CORBA::ULong takes four octets in the stream, hence the 4 at the end of the expected
      // lines and in lastSize.
      CORBA::ULong value = 7;
      value >>= datum;
    }

    // Brings the publisher to the state in which write() reaches the consumer. A failed ASSERT
    // here leaves only this helper, not the test that called it.
    void connect()
    {
      plinth::Properties prop;
      ASSERT_EQ(DataPortStatus::PORT_OK, publisher.init(prop));
      ASSERT_EQ(DataPortStatus::PORT_OK, publisher.setConsumer(&consumer));
      // A null buffer is accepted: this publisher hands the datum straight to the consumer.
      ASSERT_EQ(DataPortStatus::PORT_OK, publisher.setBuffer(nullptr));
      ASSERT_EQ(DataPortStatus::PORT_OK, publisher.setListener(info, &listeners));
    }

    RTC::ConnectorInfo info;
    RTC::ConnectorListeners listeners;
    std::vector<std::string> log;
    ScriptedConsumer consumer;
    // Declared after the consumer, the listeners and the log, so it is destroyed before the
    // objects it was given pointers to.
    RTC::PublisherFlush publisher;
    cdrMemoryStream datum;
  };

  // Full and time-out have events of their own, while the other failures listed share
  // ON_RECEIVER_ERROR. The result is not merged that way: BUFFER_FULL from the consumer comes back
  // from write() as BUFFER_FULL. All cases run on one connection, so this also shows that none of
  // these answers stops later writes; CONNECTION_LOST does, and has its own test.
  TEST_F(PublisherFlushTest, EachConsumerAnswerGivesItsEventAndResult)
  {
    struct Case
    {
      DataPortStatus::Enum answer;
      const char* event;
    };
    const Case cases[] = {
      {DataPortStatus::PORT_OK, "ON_RECEIVED"},
      {DataPortStatus::SEND_FULL, "ON_RECEIVER_FULL"},
      {DataPortStatus::SEND_TIMEOUT, "ON_RECEIVER_TIMEOUT"},
      {DataPortStatus::PORT_ERROR, "ON_RECEIVER_ERROR"},
      {DataPortStatus::UNKNOWN_ERROR, "ON_RECEIVER_ERROR"},
      {DataPortStatus::BUFFER_FULL, "ON_RECEIVER_ERROR"},
    };
    connect();
    for (const Case& c : cases)
      {
        SCOPED_TRACE(DataPortStatus::toString(c.answer));
        // Without this, the lines of earlier cases would stay in the log and the exact comparison
        // below would fail.
        log.clear();
        consumer.answer = c.answer;
        EXPECT_EQ(c.answer, publisher.write(datum, 0, 0));
        // The order counts too: ON_SEND precedes the event for the consumer's answer.
        EXPECT_EQ((std::vector<std::string>{"ON_SEND id-1 4", std::string(c.event) + " id-1 4"}),
                  log);
        EXPECT_EQ(4u, consumer.lastSize);
      }
  }

  TEST_F(PublisherFlushTest, LostConnectionSticks)
  {
    connect();
    consumer.answer = DataPortStatus::CONNECTION_LOST;
    EXPECT_EQ(DataPortStatus::CONNECTION_LOST, publisher.write(datum, 0, 0));
    // A lost connection is reported to listeners as a receiver time-out, although write() returns
    // CONNECTION_LOST.
    EXPECT_EQ((std::vector<std::string>{"ON_SEND id-1 4", "ON_RECEIVER_TIMEOUT id-1 4"}), log);

    log.clear();
    // The consumer would now accept data, so a second CONNECTION_LOST can only come from the state
    // the publisher kept. The empty log and the count of 1 confirm that the write ended before any
    // event or put.
    consumer.answer = DataPortStatus::PORT_OK;
    EXPECT_EQ(DataPortStatus::CONNECTION_LOST, publisher.write(datum, 0, 0));
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(1, consumer.puts);
  }

  TEST_F(PublisherFlushTest, WriteNeedsConsumerAndListeners)
  {
    plinth::Properties prop;
    publisher.init(prop);
    // Neither consumer nor listeners are set here; two lines down only the listeners are lacking,
    // so each stage gives the same refusal.
    EXPECT_EQ(DataPortStatus::PRECONDITION_NOT_MET, publisher.write(datum, 0, 0));
    publisher.setConsumer(&consumer);
    EXPECT_EQ(DataPortStatus::PRECONDITION_NOT_MET, publisher.write(datum, 0, 0));
    EXPECT_EQ(0, consumer.puts);
    EXPECT_TRUE(log.empty());

    // Null pointers are refused with INVALID_ARGS, and the refused listener call does not count as
    // setting one: the next write still fails its precondition.
    EXPECT_EQ(DataPortStatus::INVALID_ARGS, publisher.setConsumer(nullptr));
    EXPECT_EQ(DataPortStatus::INVALID_ARGS, publisher.setListener(info, nullptr));
    EXPECT_EQ(DataPortStatus::PRECONDITION_NOT_MET, publisher.write(datum, 0, 0));
    EXPECT_NE(std::string::npos, testkit::NoManagerEnvironment::log().find(
                                   "setListeners(listeners == 0): invalid argument"));
  }

  TEST_F(PublisherFlushTest, SendsWhetherActiveOrNot)
  {
    // Both writes below run while isActive() is false, one before activate() and one after
    // deactivate(), and both reach the consumer, so puts ends at 2.
    connect();
    EXPECT_FALSE(publisher.isActive());
    EXPECT_EQ(DataPortStatus::PORT_OK, publisher.write(datum, 0, 0));
    EXPECT_EQ(DataPortStatus::PORT_OK, publisher.activate());
    EXPECT_TRUE(publisher.isActive());
    EXPECT_EQ(DataPortStatus::PORT_OK, publisher.deactivate());
    EXPECT_FALSE(publisher.isActive());
    EXPECT_EQ(DataPortStatus::PORT_OK, publisher.write(datum, 0, 0));
    EXPECT_EQ(2, consumer.puts);
  }
}
