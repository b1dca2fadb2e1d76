#ifndef VELA_INPORTBASE_H
#define VELA_INPORTBASE_H

#include <vela/ConnectorInfo.h>
#include <vela/ConnectorListener.h>
#include <vela/DataPortBase.h>
#include <vela/DataPortStatus.h>
#include <vela/Export.h>
#include <vela/PortBase.h>
#include <vela/detail/BufferBase.h>
#include <vela/detail/ConnectorSet.h>
#include <vela/detail/InPortConnector.h>
#include <vela/detail/InPortProvider.h>
#include <vela/detail/OutPortConsumer.h>

#include <plinth/Properties.h>

#include <atomic>
#include <string>
#include <vector>

namespace RTC
{
  /*!
   * The untyped base of every data input port, the receiving twin of
   * OutPortBase. For a push connection it makes an in-port provider and an
   * input push connector when it publishes; for a pull connection an
   * out-port consumer and an input pull connector when it subscribes. It
   * owns one "ring_buffer" (made by init) that every connector shares, so
   * that all connections feed one queue; a connector never resets or
   * resizes it. The typed port supplies read().
   *
   * The connectors are a ConnectorSet, as in OutPortBase.
   */
  class VELA_API InPortBase : public DataPortBase<InPortConnector>
  {
  public:
    InPortBase(const char* name, const char* data_type);
    //! Withdraws the servant (no request of a peer runs in the port any
    //! more), disconnects and deletes the connectors that remain (logged),
    //! and only then gives the shared buffer back.
    ~InPortBase() override;

    /*!
     * Merges the node into the port's own properties, lists them in the
     * port profile, makes the shared buffer, settles which provider and
     * consumer types the port offers and sets the connection limit. Called
     * once.
     */
    void init(plinth::Properties& prop);
    //! Reads the next value into the bound variable; false when none was
    //! read.
    virtual bool read() = 0;

    void activateInterfaces() override;
    void deactivateInterfaces() override;

    //! As OutPortBase::connect.
    ReturnCode_t connect(ConnectorProfile& connector_profile) override;

  protected:
    ReturnCode_t publishInterfaces(ConnectorProfile& connector_profile) override;
    ReturnCode_t subscribeInterfaces(const ConnectorProfile& connector_profile) override;
    void initProviders();
    void initConsumers();
    InPortProvider* createProvider(ConnectorProfile& cprof, plinth::Properties& prop);
    OutPortConsumer* createConsumer(const ConnectorProfile& cprof, plinth::Properties& prop);
    /*!
     * Makes the connector whole (the provider told its connector once its
     * byte order is set) and puts it into the set; null when it cannot be
     * made (the provider or consumer has then been given back). No lock of
     * the port is held while it is made: the ON_CONNECT listeners its
     * constructor fires may call any port.
     */
    ConnectorRef createConnector(ConnectorProfile& cprof, plinth::Properties& prop,
                                 InPortProvider* provider);
    ConnectorRef createConnector(const ConnectorProfile& cprof, plinth::Properties& prop,
                                 OutPortConsumer* consumer, bool littleEndian);

    ConnectionView viewOf(const ConnectorProfile& cprof) override;
    const char* publishingFlow() const override;
    const char* subscribingFlow() const override;
    ReturnCode_t openPublished(ConnectorProfile& cprof, ConnectionView& view) override;
    ReturnCode_t openSubscribed(const ConnectorProfile& cprof, ConnectionView& view) override;

    /*!
     * Gives the shared buffer the connection's "buffer" settings when no
     * connection uses it yet (none is being made either) and it holds no
     * data; called under m_connectorsMutex, so that a later
     * connection never resets or resizes a buffer that others fill; false,
     * logged, for a setting the buffer refuses. A later connection's
     * settings are checked as strictly (on a buffer of the same kind made
     * for the check), and a valid one is logged as not applied.
     */
    bool configureSharedBuffer(plinth::Properties& prop);
    /*!
     * Reads the next datum of the port into data. Every push connection
     * stores into the shared buffer, so the first push connector reads
     * what any of them received; one that had to make a buffer of its own
     * is read when the ones before it have nothing waiting. Only when no
     * datum waits does the first pull connector fetch one from its sender,
     * so that no datum that arrived is left behind; without a pull
     * connector, the first connector answers under its buffer's empty
     * policy. PRECONDITION_NOT_MET with no connector.
     */
    Enum readNext(const ConnectorSnapshot& list, cdrMemoryStream& data);
    //! readNext, showing the datum to the visitor where the connector
    //! keeps it (InPortConnector::readInPlace).
    Enum readNext(const ConnectorSnapshot& list, BufferBase<cdrMemoryStream>::Visitor& visit);
    //! The values waiting on the first connector that has any; 0 when none
    //! has.
    std::size_t readableCount(const ConnectorSnapshot& list);

    bool m_singlebuffer;
    BufferBase<cdrMemoryStream>* m_sharedBuffer;

  private:
    //! Settles the shared buffer for a new connection and makes its
    //! connector (not yet in the set) from the provider or consumer.
    template <class Connector, class Piece>
    ConnectorRef makeConnector(const ConnectorProfile& cprof, plinth::Properties& prop,
                               Piece* piece);

    //! The connectors counted among the shared buffer's users, from before
    //! they are made until they have gone; the buffer takes a connection's
    //! settings only while it has none. Raised under m_connectorsMutex.
    std::atomic<int> m_sharedBufferUsers{0};

    //! The connector readNext reads from (the list is not empty).
    static InPortConnector* nextToRead(const ConnectorSnapshot& list);
  };
}

#endif
