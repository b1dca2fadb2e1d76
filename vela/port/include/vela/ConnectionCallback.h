#ifndef VELA_CONNECTIONCALLBACK_H
#define VELA_CONNECTIONCALLBACK_H

#include <vela/Export.h>
#include <vela/idl/RTC.hh>

namespace RTC
{
  /*!
   * A derived port's hook into one step of the connection chain of its
   * PortBase (publishing, subscribing, connected, unsubscribing,
   * disconnected, connection lost). The port calls it with the connector
   * profile of the connection and does not own it.
   */
  class VELA_API ConnectionCallback
  {
  public:
    virtual ~ConnectionCallback() {}
    virtual void operator()(ConnectorProfile& profile) = 0;
  };
}

#endif
