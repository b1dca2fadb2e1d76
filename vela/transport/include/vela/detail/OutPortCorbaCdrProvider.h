#ifndef VELA_OUTPORTCORBACDRPROVIDER_H
#define VELA_OUTPORTCORBACDRPROVIDER_H

#include <vela/ConnectorInfo.h>
#include <vela/Export.h>
#include <vela/detail/BufferBase.h>
#include <vela/detail/OutPortProvider.h>
#include <vela/idl/DataPort.hh>

#include <vela/detail/ServantLifetime.h>

#include <memory>
#include <mutex>
#include <vector>

namespace RTC
{
  /*!
   * The output port's end of a "corba_cdr" pull connection: a servant of
   * Corbel::OutPortCdr whose get answers each request with the next datum
   * of the output pull connector's buffer, read under the buffer's own
   * empty policy (by default the datum read last once more, BUFFER_EMPTY
   * before the first write). The octets go out as the output port
   * marshalled them, in the connection's byte order.
   *
   * It is active in the root POA from construction on and publishes its
   * reference (the string made, when it is first published, through the
   * ORB access its port handed it) as "dataport.corba_cdr.outport_ior" (string) and
   * "dataport.corba_cdr.outport_ref"; publishing replaces pairs of those
   * names that the connector profile already holds, so that a profile
   * cannot send a reader elsewhere.
   *
   * Threads: get runs on ORB request threads, several at once, while the
   * output port writes the buffer; the buffer serialises them. Giving it
   * back to its factory (destroy) deactivates the servant and deletes it
   * once the POA has let it go (no request is in it any more); a request
   * that outlives the bound (wait_bounds::kServant) of that wait keeps it, and the POA's
   * last release deletes it (see ServantLifetime).
   */
  class VELA_API OutPortCorbaCdrProvider : public OutPortProvider, public POA_Corbel::OutPortCdr
  {
  public:
    OutPortCorbaCdrProvider();
    ~OutPortCorbaCdrProvider() override;

    //! Does nothing.
    void init(plinth::Properties& prop) override;
    void setBuffer(BufferBase<cdrMemoryStream>* buffer) override;
    void setListener(ConnectorInfo& info, ConnectorListeners* listeners) override;
    //! Kept, not used by get.
    void setConnector(OutPortConnector* connector) override;
    //! As the base's, with this provider's reference pairs (see the class).
    void publishInterfaceProfile(SDOPackage::NVList& properties) override;
    //! As the base's, but the pairs of this provider replace same-named
    //! pairs of the profile instead of following them.
    bool publishInterface(SDOPackage::NVList& properties) override;

    //! Always fills data (empty when there is no datum to give).
    ::Corbel::PortStatus get(::Corbel::CdrData_out data) override;

    //! Count the POA's hold on the servant (see ServantLifetime).
    void _add_ref() override;
    void _remove_ref() override;

    //! The factory's destructor: deactivates the provider and deletes it
    //! once no get runs in it (see above).
    static void destroy(OutPortProvider*& provider);

  private:
    //! Adds the reference pairs once, the string form by orbAccess().
    void addReference();
    //! A stream to read a datum into, reused from call to call.
    std::unique_ptr<cdrMemoryStream> takeStream();
    void returnStream(std::unique_ptr<cdrMemoryStream> stream);
    ::Corbel::PortStatus convertReturn(BufferStatus::Enum status, const cdrMemoryStream& data);
    void onConnectorEvent(int type);

    BufferBase<cdrMemoryStream>* m_buffer;
    ::Corbel::OutPortCdr_var m_objectRef;
    PortableServer::POA_var m_poa;           //!< where it was activated
    PortableServer::ObjectId_var m_objectId; //!< its id there
    ConnectorListeners* m_listeners;
    ConnectorInfo m_connectorInfo;
    OutPortConnector* m_connector;

    //! Guards m_streams.
    std::mutex m_streamsMutex;
    std::vector<std::unique_ptr<cdrMemoryStream>> m_streams;

    //! The POA's hold on the servant, and its end.
    ServantLifetime m_lifetime{wait_bounds::kServant};
  };
}

extern "C"
{
  //! Registers "corba_cdr" in the out-port provider factory.
  VELA_API void OutPortCorbaCdrProviderFactoryInit();
}

#endif
