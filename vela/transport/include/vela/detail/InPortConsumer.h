#ifndef VELA_INPORTCONSUMER_H
#define VELA_INPORTCONSUMER_H

#include <vela/DataPortStatus.h>
#include <vela/Export.h>
#include <vela/detail/CdrGatherStream.h>
#include <vela/detail/OrbUser.h>

#include <plinth/Factory.h>
#include <plinth/Properties.h>

#include <vela/idl/SDOPackage.hh>

namespace RTC
{
  /*!
   * The output port's end of a push connection: put sends one datum to the
   * remote input port. Made by the output port from InPortConsumerFactory
   * by interface type, initialised and subscribed to the connector profile;
   * the output push connector then owns it and gives it back to the factory.
   */
  class VELA_API InPortConsumer : public DataPortStatus, public OrbUser
  {
  public:
    virtual ~InPortConsumer();
    virtual void init(plinth::Properties& prop) = 0;
    virtual Enum put(const cdrMemoryStream& data) = 0;
    /*!
     * Sends one datum marshalled into a gathering stream, which may leave
     * the value's large arrays out until the send (the value lives during
     * this call only). By default the datum goes to put in one piece
     * (data.flat()); a consumer that can marshal the value straight into
     * its request (data.marshalInto) overrides it.
     */
    virtual Enum putGathered(CdrGatherStream& data);
    virtual void publishInterfaceProfile(SDOPackage::NVList& properties) = 0;
    virtual bool subscribeInterface(const SDOPackage::NVList& properties) = 0;
    virtual void unsubscribeInterface(const SDOPackage::NVList& properties) = 0;
  };

  typedef plinth::GlobalFactory<InPortConsumer> InPortConsumerFactory;
}

// Defined in the runtime library (see BufferBase.h).
namespace plinth
{
  template <>
  VELA_API RTC::InPortConsumerFactory& Singleton<RTC::InPortConsumerFactory>::instance();
}

#endif
