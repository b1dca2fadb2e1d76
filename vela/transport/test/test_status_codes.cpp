// The names of every status, buffer status and listener type, and the two
// translations of buffer results into data-path results.

#include <vela/ConnectorListener.h>
#include <vela/DataPortStatus.h>
#include <vela/detail/BufferStatus.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
  using RTC::BufferStatus;
  using RTC::DataPortStatus;

  // Each list is written in the order of its enumeration, and the position is cast to the
  // enumerator, so a reordered or inserted enumerator fails here as well as a wrong name.
  TEST(StatusNames, EveryEnumeratorHasItsName)
  {
    const std::vector<std::string> port = {"PORT_OK",         "PORT_ERROR",
                                           "BUFFER_ERROR",    "BUFFER_FULL",
                                           "BUFFER_EMPTY",    "BUFFER_TIMEOUT",
                                           "SEND_FULL",       "SEND_TIMEOUT",
                                           "RECV_EMPTY",      "RECV_TIMEOUT",
                                           "INVALID_ARGS",    "PRECONDITION_NOT_MET",
                                           "CONNECTION_LOST", "UNKNOWN_ERROR"};
    for (std::size_t i = 0; i < port.size(); ++i)
      {
        EXPECT_EQ(port[i], DataPortStatus::toString(static_cast<DataPortStatus::Enum>(i)));
      }
    // The value 14 is one past the last name. It must still yield a string, as EXPECT_STREQ does
    // not accept null here, and an enumerator appended with a name of its own would fail this line
    // until the list grows.
    EXPECT_STREQ("", DataPortStatus::toString(static_cast<DataPortStatus::Enum>(port.size())));

    const std::vector<std::string> buffer = {"BUFFER_OK",           "BUFFER_ERROR",  "BUFFER_FULL",
                                             "BUFFER_EMPTY",        "NOT_SUPPORTED", "TIMEOUT",
                                             "PRECONDITION_NOT_MET"};
    for (std::size_t i = 0; i < buffer.size(); ++i)
      {
        EXPECT_EQ(buffer[i], BufferStatus::toString(static_cast<BufferStatus::Enum>(i)));
      }
    // Tries the other side of the range, a value below the first enumerator.
    EXPECT_STREQ("", BufferStatus::toString(static_cast<BufferStatus::Enum>(-1)));

    const std::vector<std::string> data = {
      "ON_BUFFER_WRITE",     "ON_BUFFER_FULL",   "ON_BUFFER_WRITE_TIMEOUT",
      "ON_BUFFER_OVERWRITE", "ON_BUFFER_READ",   "ON_SEND",
      "ON_RECEIVED",         "ON_RECEIVER_FULL", "ON_RECEIVER_TIMEOUT",
      "ON_RECEIVER_ERROR"};
    // Fatal on a mismatch, so the loop never casts a position that has no listener type; a type
    // added before the count enumerator stops the test here until its name is listed.
    ASSERT_EQ(data.size(), std::size_t(RTC::CONNECTOR_DATA_LISTENER_NUM));
    for (std::size_t i = 0; i < data.size(); ++i)
      {
        EXPECT_EQ(data[i], RTC::ConnectorDataListener::toString(
                             static_cast<RTC::ConnectorDataListenerType>(i)));
      }
    // The count enumerator marks the end and is not a listener type, so it has no name of its own.
    EXPECT_STREQ("", RTC::ConnectorDataListener::toString(RTC::CONNECTOR_DATA_LISTENER_NUM));

    const std::vector<std::string> events = {"ON_BUFFER_EMPTY", "ON_BUFFER_READ_TIMEOUT",
                                             "ON_SENDER_EMPTY", "ON_SENDER_TIMEOUT",
                                             "ON_SENDER_ERROR", "ON_CONNECT",
                                             "ON_DISCONNECT"};
    ASSERT_EQ(events.size(), std::size_t(RTC::CONNECTOR_LISTENER_NUM));
    for (std::size_t i = 0; i < events.size(); ++i)
      {
        EXPECT_EQ(events[i],
                  RTC::ConnectorListener::toString(static_cast<RTC::ConnectorListenerType>(i)));
      }
    EXPECT_STREQ("", RTC::ConnectorListener::toString(RTC::CONNECTOR_LISTENER_NUM));
  }

  // The two enumerations share names but not numbers: BUFFER_FULL is 2 as a buffer status and 3 as
  // a port status, so a plain cast would turn a full buffer into BUFFER_ERROR.
  TEST(StatusTranslation, BufferResultsMapByMeaningNotByNumber)
  {
    // One buffer result with the port status expected when it came from a write and when it came
    // from a read.
    struct Case
    {
      BufferStatus::Enum buffer;
      DataPortStatus::Enum write;
      DataPortStatus::Enum read;
    };
    // A result that does not belong to the direction becomes PORT_ERROR: empty for a write, full
    // for a read. BUFFER_ERROR keeps its name only for a write, while a timeout and an unmet
    // precondition translate alike both ways.
    const Case cases[] = {
      {BufferStatus::BUFFER_OK, DataPortStatus::PORT_OK, DataPortStatus::PORT_OK},
      {BufferStatus::BUFFER_ERROR, DataPortStatus::BUFFER_ERROR, DataPortStatus::PORT_ERROR},
      {BufferStatus::BUFFER_FULL, DataPortStatus::BUFFER_FULL, DataPortStatus::PORT_ERROR},
      {BufferStatus::BUFFER_EMPTY, DataPortStatus::PORT_ERROR, DataPortStatus::BUFFER_EMPTY},
      {BufferStatus::NOT_SUPPORTED, DataPortStatus::PORT_ERROR, DataPortStatus::PORT_ERROR},
      {BufferStatus::TIMEOUT, DataPortStatus::BUFFER_TIMEOUT, DataPortStatus::BUFFER_TIMEOUT},
      {BufferStatus::PRECONDITION_NOT_MET, DataPortStatus::PRECONDITION_NOT_MET,
       DataPortStatus::PRECONDITION_NOT_MET},
    };
    for (const Case& c : cases)
      {
        // Adds the buffer status's name to a failure message, since the expectations below are the
        // same two lines for every row.
        SCOPED_TRACE(BufferStatus::toString(c.buffer));
        EXPECT_EQ(c.write, DataPortStatus::fromBufferWrite(c.buffer));
        EXPECT_EQ(c.read, DataPortStatus::fromBufferRead(c.buffer));
      }
  }
}
