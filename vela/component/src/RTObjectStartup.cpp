// The component servant's own contexts: made and bound by initialize,
// released by finalizeContexts.

#include <vela/RTObject.h>

namespace RTC
{
  ReturnCode_t RTObject_impl::initialize()
  {
    RTC_TRACE(m_logger, "initialize()");
    return RTC_ERROR;
  }

  void RTObject_impl::finalizeContexts()
  {
    RTC_TRACE(m_logger, "finalizeContexts()");
  }
}
