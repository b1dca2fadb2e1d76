#ifndef VELA_BUFFERSTATUS_H
#define VELA_BUFFERSTATUS_H

#include <vela/Export.h>

namespace RTC
{
  /*!
   * Results of buffer operations. A base class without data, so that a
   * buffer names the enumerators without qualification. Four names are
   * shared with DataPortStatus but carry other values: code that sees both
   * qualifies them, and translates through DataPortStatus, never by number.
   */
  class VELA_API BufferStatus
  {
  public:
    enum Enum
    {
      BUFFER_OK = 0,
      BUFFER_ERROR,
      BUFFER_FULL,
      BUFFER_EMPTY,
      NOT_SUPPORTED,
      TIMEOUT,
      PRECONDITION_NOT_MET
    };

    //! The enumerator's name; the empty string for any other number.
    static const char* toString(Enum status);
  };
}

#endif
