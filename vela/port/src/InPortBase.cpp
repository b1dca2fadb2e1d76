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

  plinth::Properties& InPortBase::properties()
  {
    return m_properties;
  }
}
