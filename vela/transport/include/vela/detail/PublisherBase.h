#ifndef VELA_PUBLISHERBASE_H
#define VELA_PUBLISHERBASE_H

#include <vela/ConnectorInfo.h>
#include <vela/DataPortStatus.h>
#include <vela/Export.h>
#include <vela/detail/BufferBase.h>
#include <vela/detail/CdrGatherStream.h>

#include <plinth/Factory.h>
#include <plinth/Properties.h>

#include <omniORB4/CORBA.h>

namespace RTC
{
  class InPortConsumer;
  struct ConnectorListeners;

  /*!
   * Decides when a datum written into an output push connection goes to
   * the consumer that delivers it. Made and given back only through
   * PublisherFactory, by the connection's "subscription_type". A publisher
   * owns neither its consumer and buffer (the connector does) nor the
   * listeners (the port does).
   */
  class VELA_API PublisherBase : public DataPortStatus
  {
  public:
    virtual ~PublisherBase();

    virtual Enum init(plinth::Properties& prop) = 0;
    virtual Enum setConsumer(InPortConsumer* consumer) = 0;
    virtual Enum setBuffer(BufferBase<cdrMemoryStream>* buffer) = 0;
    virtual Enum setListener(ConnectorInfo& info, ConnectorListeners* listeners) = 0;
    virtual Enum write(const cdrMemoryStream& data, unsigned long sec, unsigned long usec) = 0;
    /*!
     * Writes one datum marshalled into a gathering stream, which may leave
     * the value's large arrays out until the send (the value lives during
     * this call only). By
     * default the datum goes to write in one piece (data.flat()): a
     * publisher that keeps data (in its buffer) needs them so.
     */
    virtual Enum writeGathered(CdrGatherStream& data, unsigned long sec, unsigned long usec);
    virtual bool isActive() = 0;
    virtual Enum activate() = 0;
    virtual Enum deactivate() = 0;
    //! Does nothing here.
    virtual void release();
  };

  typedef plinth::GlobalFactory<PublisherBase> PublisherFactory;
}

// Defined in the runtime library (see BufferBase.h).
namespace plinth
{
  template <>
  VELA_API RTC::PublisherFactory& Singleton<RTC::PublisherFactory>::instance();
}

#endif
