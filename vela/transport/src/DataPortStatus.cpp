/*
 * Names the status codes of buffers and data ports, and translates a buffer's status into a
 * port's. Both toString methods look their value up through one bounds-checked helper, so their
 * tables must stay in enum order. The two translations differ because a write and a read expect
 * different outcomes, and what they don't list becomes PORT_ERROR.
 */
#include <vela/DataPortStatus.h>
#include <vela/detail/BufferStatus.h>

#include <cstddef>

namespace RTC
{
  namespace
  {
    // N is deduced from the table, so the bound follows its length: with the seven buffer names, 6
    // gives the last one and 7 or -1 gives an empty string.
    template <std::size_t N>
    const char* nameOf(const char* const (&names)[N], int value)
    {
      if (value < 0 || static_cast<std::size_t>(value) >= N)
        {
          return "";
        }
      return names[value];
    }
  }

  const char* BufferStatus::toString(Enum status)
  {
    static const char* const names[] = {"BUFFER_OK",           "BUFFER_ERROR",  "BUFFER_FULL",
                                        "BUFFER_EMPTY",        "NOT_SUPPORTED", "TIMEOUT",
                                        "PRECONDITION_NOT_MET"};
    return nameOf(names, status);
  }

  const char* DataPortStatus::toString(Enum status)
  {
    static const char* const names[] = {"PORT_OK",         "PORT_ERROR",   "BUFFER_ERROR",
                                        "BUFFER_FULL",     "BUFFER_EMPTY", "BUFFER_TIMEOUT",
                                        "SEND_FULL",       "SEND_TIMEOUT", "RECV_EMPTY",
                                        "RECV_TIMEOUT",    "INVALID_ARGS", "PRECONDITION_NOT_MET",
                                        "CONNECTION_LOST", "UNKNOWN_ERROR"};
    return nameOf(names, status);
  }

  DataPortStatus::Enum DataPortStatus::fromBufferWrite(BufferStatus::Enum status)
  {
    switch (status)
      {
      case BufferStatus::BUFFER_OK:
        return PORT_OK;
      case BufferStatus::BUFFER_ERROR:
        return BUFFER_ERROR;
      case BufferStatus::BUFFER_FULL:
        return BUFFER_FULL;
      case BufferStatus::TIMEOUT:
        return BUFFER_TIMEOUT;
      case BufferStatus::PRECONDITION_NOT_MET:
        return PRECONDITION_NOT_MET;
      // BUFFER_EMPTY and NOT_SUPPORTED end here.
      default:
        return PORT_ERROR;
      }
  }

  DataPortStatus::Enum DataPortStatus::fromBufferRead(BufferStatus::Enum status)
  {
    switch (status)
      {
      case BufferStatus::BUFFER_OK:
        return PORT_OK;
      case BufferStatus::BUFFER_EMPTY:
        return BUFFER_EMPTY;
      case BufferStatus::TIMEOUT:
        return BUFFER_TIMEOUT;
      case BufferStatus::PRECONDITION_NOT_MET:
        return PRECONDITION_NOT_MET;
      // BUFFER_FULL ends here, and so does BUFFER_ERROR, which a write reports as BUFFER_ERROR.
      default:
        return PORT_ERROR;
      }
  }
}
