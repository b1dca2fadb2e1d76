#ifndef VELA_DATAPORTSTATUS_H
#define VELA_DATAPORTSTATUS_H

#include <vela/Export.h>
#include <vela/detail/BufferStatus.h>

namespace RTC
{
  /*!
   * Results of the data path: connectors, publishers, providers, consumers
   * and the data ports. PORT_OK is the only success. The values are fixed:
   * callers keep them in integers and compare them as numbers.
   *
   * A base class without data, so that the classes of the data path name
   * the enumerators without qualification.
   */
  class VELA_API DataPortStatus
  {
  public:
    enum Enum
    {
      PORT_OK = 0,
      PORT_ERROR,
      BUFFER_ERROR,
      BUFFER_FULL,
      BUFFER_EMPTY,
      BUFFER_TIMEOUT,
      SEND_FULL,
      SEND_TIMEOUT,
      RECV_EMPTY,
      RECV_TIMEOUT,
      INVALID_ARGS,
      PRECONDITION_NOT_MET,
      CONNECTION_LOST,
      UNKNOWN_ERROR
    };

    //! The enumerator's name; the empty string for any other number.
    static const char* toString(Enum status);

    /*!
     * A datum written into a local buffer: OK, BUFFER_ERROR, BUFFER_FULL,
     * PRECONDITION_NOT_MET keep their meaning, TIMEOUT becomes
     * BUFFER_TIMEOUT, anything else PORT_ERROR.
     */
    static Enum fromBufferWrite(BufferStatus::Enum status);
    /*!
     * A datum read from a local buffer: OK, BUFFER_EMPTY and
     * PRECONDITION_NOT_MET keep their meaning, TIMEOUT becomes
     * BUFFER_TIMEOUT, anything else PORT_ERROR.
     */
    static Enum fromBufferRead(BufferStatus::Enum status);
  };
}

#endif
