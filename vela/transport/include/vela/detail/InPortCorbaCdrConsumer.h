#ifndef VELA_INPORTCORBACDRCONSUMER_H
#define VELA_INPORTCORBACDRCONSUMER_H

#include <vela/CorbaConsumer.h>
#include <vela/Export.h>
#include <vela/Logger.h>
#include <vela/detail/InPortConsumer.h>

#include <plinth/Properties.h>

#include <vela/idl/DataPort.hh>

namespace RTC
{
  /*!
   * The sending end of a "corba_cdr" push connection: holds a reference to
   * the remote input port's provider (Corbel::InPortCdr), found in the
   * connector profile, and sends each datum with put.
   *
   * put hands the ORB the connector's own marshalled stream, wrapped in a
   * sequence that neither copies nor frees it; putGathered has the
   * writer's value marshalled straight into the request, its large arrays
   * sent from where the marshalling puts them, as the same request. A remote failure (the receiver gone, a
   * time-out, no reference) is CONNECTION_LOST, logged. No lock: the
   * publisher calls put from one thread at a time.
   */
  class VELA_API InPortCorbaCdrConsumer : public InPortConsumer,
                                          public CorbaConsumer<::Corbel::InPortCdr>
  {
  public:
    InPortCorbaCdrConsumer();
    ~InPortCorbaCdrConsumer() override;

    //! Keeps the node; nothing in it is read.
    void init(plinth::Properties& prop) override;
    //! Sends one datum: the receiver's answer translated (BUFFER_FULL is
    //! SEND_FULL, BUFFER_TIMEOUT is SEND_TIMEOUT ...); CONNECTION_LOST for
    //! any failure of the call.
    Enum put(const cdrMemoryStream& data) override;
    /*!
     * Sends one datum as put does, with the same request octets, without
     * copying the arrays data left out: the value is marshalled again into
     * the request (data.marshalInto), its large arrays sent during the put
     * that offers them. A receiver in this process gets the datum in one
     * piece (data.flat()).
     */
    Enum putGathered(CdrGatherStream& data) override;
    //! Publishes nothing.
    void publishInterfaceProfile(SDOPackage::NVList& properties) override;
    /*!
     * Takes the provider's reference from "dataport.corba_cdr.inport_ior"
     * (a string) or, when that fails, "dataport.corba_cdr.inport_ref" (a
     * reference). False when neither gives a Corbel::InPortCdr; a
     * malformed string or an unreachable object is such a failure, never
     * an exception.
     */
    bool subscribeInterface(const SDOPackage::NVList& properties) override;
    //! Lets go of the reference when the profile names the held object.
    void unsubscribeInterface(const SDOPackage::NVList& properties) override;

  private:
    //! Makes one remote put (send(receiver) answers its status) and
    //! translates the answer; CONNECTION_LOST, logged, for no receiver or
    //! any exception.
    template <class Send>
    Enum call(Send send);
    //! The string under "dataport.corba_cdr.inport_ior" (owned by the
    //! list); null, logged, when it is absent or no string.
    const char* iorString(const SDOPackage::NVList& properties, const char* notString);
    //! The reference in the string; nil, logged, for a malformed one.
    CORBA::Object_ptr fromString(const char* ior);
    //! Holds obj narrowed; false, logged at level, when it is no
    //! Corbel::InPortCdr or cannot be asked.
    bool hold(CORBA::Object_ptr obj, Logger::LogLevel level);
    //! Lets go of the held reference when obj designates the same object.
    bool releaseIfHeld(CORBA::Object_ptr obj);
    bool subscribeFromIor(const SDOPackage::NVList& properties);
    bool subscribeFromRef(const SDOPackage::NVList& properties);
    bool unsubscribeFromIor(const SDOPackage::NVList& properties);
    bool unsubscribeFromRef(const SDOPackage::NVList& properties);

    Logger m_logger;
    plinth::Properties m_properties;
  };
}

extern "C"
{
  //! "corba_cdr" in the in-port consumer factory.
  VELA_API void InPortCorbaCdrConsumerFactoryInit();
}

#endif
