#include <vela/InPortBase.h>

#include "DataPortInit.h"

namespace RTC
{
  InPortBase::InPortBase(const char* name, const char* data_type)
    : PortBase(name)
  {
    dataport::describe(m_profile, "DataInPort", data_type);
  }

  InPortBase::~InPortBase()
  {
  }

  void InPortBase::init(plinth::Properties& prop)
  {
    RTC_TRACE(m_logger, "init()");
    int limit = -1;
    if (dataport::init(m_logger, m_profileMutex, m_profile, m_properties, prop, limit))
      {
        setConnectionLimit(limit);
      }
  }

  ReturnCode_t InPortBase::publishInterfaces(ConnectorProfile&)
  {
    return _publishInterfaces();
  }

  ReturnCode_t InPortBase::subscribeInterfaces(const ConnectorProfile&)
  {
    return RTC_OK;
  }

  void InPortBase::unsubscribeInterfaces(const ConnectorProfile&)
  {
  }

  plinth::Properties& InPortBase::properties()
  {
    return m_properties;
  }
}
