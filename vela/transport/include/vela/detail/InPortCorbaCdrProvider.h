#ifndef VELA_INPORTCORBACDRPROVIDER_H
#define VELA_INPORTCORBACDRPROVIDER_H

#include <vela/ConnectorInfo.h>
#include <vela/Export.h>
#include <vela/detail/BufferBase.h>
#include <vela/detail/InPortProvider.h>
#include <vela/detail/ServantLifetime.h>

#include <vela/idl/DataPort.hh>

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace RTC
{
  class InPortConnector;
  struct ConnectorListeners;

  /*!
   * The receiving end of a "corba_cdr" push connection: a servant of
   * Corbel::InPortCdr whose put stores the received octets in the
   * connector's buffer.
   *
   * It is active in the root POA from its construction on and publishes
   * its reference into the connector profile (the string made, when it is
   * first published, through the ORB access its port handed it) ("dataport.corba_cdr.inport_ior"
   * as a string, "dataport.corba_cdr.inport_ref" as a reference); those
   * pairs replace any of the same name a caller put into the profile.
   *
   * A remote put is taken over from the generated skeleton (_dispatch): the
   * octets go from the request straight into an element the buffer lends
   * for the datum's size (reserve; null when the datum would pass the
   * buffer's byte budget, answered BUFFER_FULL), with no sequence of the
   * ORB's in between. The element is marked with the connection's byte
   * order, shown to the listeners and stored (commit) under the buffer's
   * full policy; its memory is reused by later data. A put from this
   * process (put) copies the caller's sequence once into the element.
   *
   * put runs on the ORB's request threads, several at once. It takes no
   * lock: the buffer serialises its writers and each listener holder its
   * listeners. The buffer, connector and listeners are set while the
   * connection is set up, before the sender learns the reference; they are
   * published to the request threads through atomics, so that a put that
   * arrives earlier answers PORT_ERROR instead of reading half-set state.
   *
   * Giving it back to its factory (destroy) deactivates the servant and
   * deletes it once the POA has let go of it, which it does once the last
   * put in progress has returned; a put that outlives the bound (wait_bounds::kServant) of
   * that wait keeps it, and the POA's last release deletes it (see
   * ServantLifetime). Deleting it directly waits the same way.
   */
  class VELA_API InPortCorbaCdrProvider : public InPortProvider,
                                          public virtual POA_Corbel::InPortCdr
  {
  public:
    InPortCorbaCdrProvider();
    ~InPortCorbaCdrProvider() override;

    //! Reads nothing.
    void init(plinth::Properties& prop) override;
    //! As the base's, with this provider's reference pairs (see the class).
    void publishInterfaceProfile(SDOPackage::NVList& properties) override;
    bool publishInterface(SDOPackage::NVList& properties) override;
    void setBuffer(BufferBase<cdrMemoryStream>* buffer) override;
    void setListener(ConnectorInfo& info, ConnectorListeners* listeners) override;
    //! The connector gives the byte order of every datum stored.
    void setConnector(InPortConnector* connector) override;
    //! Taken: a put may outlive the provider's giving back (see destroy).
    bool takeBufferEnd(std::function<void()> freeBuffer) override;

    /*!
     * Stores one datum. PORT_OK once stored; BUFFER_FULL, BUFFER_TIMEOUT as
     * the buffer's policy decides, and BUFFER_FULL for a datum over the
     * buffer's byte budget; PORT_ERROR for an empty sequence and while the
     * connection is not set up (no buffer or no connector).
     */
    ::Corbel::PortStatus put(const ::Corbel::CdrData& data) override;

    //! Serves remote puts itself (see the class), other operations as
    //! generated.
    CORBA::Boolean _dispatch(omniCallHandle& handle) override;

    class Receipt;

    //! Counts the POA's hold on the servant (see ServantLifetime).
    void _add_ref() override;
    void _remove_ref() override;

    //! The factory's destructor: deactivates the provider and deletes it
    //! once no put runs in it (see above).
    static void destroy(InPortProvider*& provider);

  private:
    //! Adds the reference pairs once, the string form by orbAccess().
    void addReference();
    ::Corbel::PortStatus refuse(const cdrMemoryStream& data, const char* why);
    //! Stores a reserved element that holds a datum, with its events.
    ::Corbel::PortStatus store(BufferBase<cdrMemoryStream>& buffer, cdrMemoryStream& stream);
    //! Fires a data event; no-op without listeners.
    void onEvent(int type, const cdrMemoryStream& data);

    std::atomic<BufferBase<cdrMemoryStream>*> m_buffer{nullptr};
    ::Corbel::InPortCdr_var m_objectRef;
    std::atomic<ConnectorListeners*> m_listeners{nullptr};
    ConnectorInfo m_connectorInfo;
    std::atomic<InPortConnector*> m_connector{nullptr};

    PortableServer::POA_var m_poa;           //!< where it was activated
    PortableServer::ObjectId_var m_objectId; //!< its id there
    //! The POA's hold on the servant, and its end.
    ServantLifetime m_lifetime{wait_bounds::kServant};
    //! Frees the connector's buffer when the provider goes (takeBufferEnd).
    std::function<void()> m_bufferEnd;
  };
}

extern "C"
{
  //! "corba_cdr" in the in-port provider factory.
  VELA_API void InPortCorbaCdrProviderFactoryInit();
}

#endif
