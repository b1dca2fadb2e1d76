#include <vela/OutPortBase.h>

#include "DataPortInit.h"

namespace RTC
{
  OutPortBase::OutPortBase(const char* name, const char* data_type)
    : PortBase(name)
  {
    dataport::describe(m_profile, "DataOutPort", data_type);
  }

  OutPortBase::~OutPortBase()
  {
  }

  void OutPortBase::init(plinth::Properties& prop)
  {
    RTC_TRACE(m_logger, "init()");
    int limit = -1;
    if (dataport::init(m_logger, m_profileMutex, m_profile, m_properties, prop, limit))
      {
        setConnectionLimit(limit);
      }
  }

  ReturnCode_t OutPortBase::publishInterfaces(ConnectorProfile&)
  {
    return _publishInterfaces();
  }

  ReturnCode_t OutPortBase::subscribeInterfaces(const ConnectorProfile&)
  {
    return RTC_OK;
  }

  void OutPortBase::unsubscribeInterfaces(const ConnectorProfile&)
  {
  }

  plinth::Properties& OutPortBase::properties()
  {
    return m_properties;
  }
}
