#ifndef VELA_CONNECTORBASE_H
#define VELA_CONNECTORBASE_H

#include <vela/ConnectorInfo.h>
#include <vela/DataPortStatus.h>
#include <vela/Export.h>
#include <vela/detail/BufferBase.h>

#include <omniORB4/CORBA.h>

namespace RTC
{
  /*!
   * One connection of a data port: what ties the port's side of the
   * connection to its publisher, consumer or provider and buffer. A data
   * port creates one per connection with new and deletes it when the
   * connection ends; the destructor of a concrete connector disconnects it.
   */
  class VELA_API ConnectorBase : public DataPortStatus
  {
  public:
    virtual ~ConnectorBase() {}

    virtual const ConnectorInfo& profile() = 0;
    virtual const char* id() = 0;
    virtual const char* name() = 0;
    //! Gives every piece back to the factory that made it.
    virtual Enum disconnect() = 0;
    virtual BufferBase<cdrMemoryStream>* getBuffer() = 0;
    virtual void activate() = 0;
    virtual void deactivate() = 0;
  };
}

#endif
