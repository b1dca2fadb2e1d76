/*
 * Passes a manager or host on to RTObject_impl, and adds an init() that does nothing.
 */
#include <vela/DataFlowComponentBase.h>

namespace RTC
{
  DataFlowComponentBase::DataFlowComponentBase(Manager* manager) : RTObject_impl(manager)
  {
  }

  DataFlowComponentBase::DataFlowComponentBase(ComponentHost& host) : RTObject_impl(host)
  {
  }

  DataFlowComponentBase::~DataFlowComponentBase()
  {
  }

  void DataFlowComponentBase::init()
  {
  }
}
