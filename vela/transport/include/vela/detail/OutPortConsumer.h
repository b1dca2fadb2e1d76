#ifndef VELA_OUTPORTCONSUMER_H
#define VELA_OUTPORTCONSUMER_H

#include <vela/ConnectorInfo.h>
#include <vela/DataPortStatus.h>
#include <vela/Export.h>
#include <vela/Logger.h>
#include <vela/detail/BufferBase.h>
#include <vela/detail/OrbUser.h>

#include <plinth/Factory.h>
#include <plinth/Properties.h>

#include <vela/idl/SDOPackage.hh>

namespace RTC
{
  struct ConnectorListeners;

  /*!
   * The input port's end of a pull connection: get fetches one datum from
   * the remote output port. Made by the input port from
   * OutPortConsumerFactory by interface type; the input pull connector
   * hands it its buffer and listeners, owns it and gives it back.
   */
  class VELA_API OutPortConsumer : public DataPortStatus, public OrbUser
  {
  public:
    //! The logger is named by the derived class.
    OutPortConsumer();
    virtual ~OutPortConsumer();
    virtual void init(plinth::Properties& prop) = 0;
    virtual void setBuffer(BufferBase<cdrMemoryStream>* buffer) = 0;
    virtual void setListener(ConnectorInfo& info, ConnectorListeners* listeners) = 0;
    virtual Enum get(cdrMemoryStream& data) = 0;
    virtual bool subscribeInterface(const SDOPackage::NVList& properties) = 0;
    virtual void unsubscribeInterface(const SDOPackage::NVList& properties) = 0;

  protected:
    Logger m_logger;
  };

  typedef plinth::GlobalFactory<OutPortConsumer> OutPortConsumerFactory;
}

// Defined in the runtime library (see BufferBase.h).
namespace plinth
{
  template <>
  VELA_API RTC::OutPortConsumerFactory& Singleton<RTC::OutPortConsumerFactory>::instance();
}

#endif
