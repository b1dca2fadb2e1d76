#ifndef VELA_OUTPORTBASE_H
#define VELA_OUTPORTBASE_H

#include <vela/ConnectorInfo.h>
#include <vela/ConnectorListener.h>
#include <vela/DataPortBase.h>
#include <vela/DataPortStatus.h>
#include <vela/Export.h>
#include <vela/PortBase.h>
#include <vela/detail/ConnectorSet.h>
#include <vela/detail/InPortConsumer.h>
#include <vela/detail/OutPortConnector.h>
#include <vela/detail/OutPortProvider.h>

#include <plinth/Properties.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace RTC
{
  /*!
   * The untyped base of every data output port. For each connection it
   * makes one output connector: a push connector with an in-port consumer
   * (in subscribeInterfaces) or a pull connector with an out-port provider
   * (in publishInterfaces), the transport chosen by the connection's
   * "interface_type" from the process-wide factories, and it fixes the
   * connection's byte order. The typed port supplies write(), which walks
   * the connectors.
   *
   * The connectors are a ConnectorSet: the chain swaps in a new list once a
   * connector is whole, and writers, lookups and activation walk a
   * snapshot with no lock held, so a write never waits for a connection
   * being made to a slow peer.
   */
  class VELA_API OutPortBase : public DataPortBase<OutPortConnector>
  {
  public:
    OutPortBase(const char* name, const char* data_type);
    //! Withdraws the servant (no request of a peer runs in the port any
    //! more), then deletes the connectors that remain.
    ~OutPortBase() override;

    /*!
     * Merges the node into the port's own properties, lists them in the
     * port profile, settles which consumer and provider types the port
     * offers ("consumer_types", "provider_types") and sets the connection
     * limit ("connection_limit", default -1: no limit). Called once.
     */
    void init(plinth::Properties& prop);
    //! Writes the bound variable to every connection; false when there is
    //! no connection or one of them failed.
    virtual bool write() = 0;

    void activateInterfaces() override;
    void deactivateInterfaces() override;

    //! Adds "dataport.serializer.cdr.endian" = "little,big" when the
    //! profile has no such entry, then connects.
    ReturnCode_t connect(ConnectorProfile& connector_profile) override;

  protected:
    //! A hook for derived ports; init calls it first. Does nothing here.
    virtual void configure();
    ReturnCode_t publishInterfaces(ConnectorProfile& connector_profile) override;
    ReturnCode_t subscribeInterfaces(const ConnectorProfile& connector_profile) override;
    void initProviders();
    void initConsumers();
    OutPortProvider* createProvider(ConnectorProfile& cprof, plinth::Properties& prop);
    InPortConsumer* createConsumer(const ConnectorProfile& cprof, plinth::Properties& prop);
    //! Makes the connector whole (its byte order set) and appends it to
    //! the list; null when it cannot be made (the consumer or provider has
    //! then been given back). No lock of the port is held while it is made.
    ConnectorRef createConnector(const ConnectorProfile& cprof, plinth::Properties& prop,
                                 InPortConsumer* consumer, bool littleEndian);
    ConnectorRef createConnector(const ConnectorProfile& cprof, plinth::Properties& prop,
                                 OutPortProvider* provider);

    ConnectionView viewOf(const ConnectorProfile& cprof) override;
    const char* publishingFlow() const override;
    const char* subscribingFlow() const override;
    ReturnCode_t openPublished(ConnectorProfile& cprof, ConnectionView& view) override;
    ReturnCode_t openSubscribed(const ConnectorProfile& cprof, ConnectionView& view) override;

    /*!
     * A connector whose publisher sends on a thread of its own goes on
     * the port's teardown thread, so that the request that took the
     * connection down returns at once: its teardown waits for the sending
     * thread, which may be inside a call to the peer (or waiting for one
     * of the ORB's connections to it) while that peer's requests wait for
     * this one. Any other connector goes at once.
     */
    void retire(ConnectorRef connector) override;

    /*!
     * A write found the connection lost (the first time): it is taken
     * down on the port's clean-up thread, here first, then its peers are
     * told, and a peer that did not answer is told again later (up to
     * LOST_NOTICE_ATTEMPTS times, 1 s to 60 s apart), so that a peer
     * that was stopped for a while does not list it for good. The writer
     * never waits for any of it.
     */
    void cleanUpLost(const std::string& id);
    static constexpr int LOST_NOTICE_ATTEMPTS = 12;

    /*!
     * A connection of which a listed port did not answer (the pruning of
     * the profile queries) is taken down here at once, as a lost one is,
     * and a peer that did not answer is told again later: a peer that was
     * only stopped would list it for good otherwise.
     */
    void disconnectDead(const std::string& id) override;

    /*!
     * Serialises typed writes: each connector's marshalling stream is
     * reused for every datum. Held across the connector's write (the
     * transport's call, and the data listeners a "flush" connection fires
     * during it), never while a callback of the port's own or a
     * connection's teardown runs. Nothing the port offers a listener
     * takes it (the last write's status has a lock of its own), and no
     * other lock of the port is taken under it.
     */
    std::mutex m_writeMutex;

  private:
    //! Whether the thread letting go of the connector could end it: not
    //! its own sending thread.
    static bool mayEndHere(OutPortConnector* connector);
    void tellAgainLater(const std::string& id, const PortServiceList& untold, int attempt);
  };
}

#endif
