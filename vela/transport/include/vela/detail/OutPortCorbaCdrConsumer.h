#ifndef VELA_OUTPORTCORBACDRCONSUMER_H
#define VELA_OUTPORTCORBACDRCONSUMER_H

#include <vela/ConnectorInfo.h>
#include <vela/CorbaConsumer.h>
#include <vela/Export.h>
#include <vela/detail/BufferBase.h>
#include <vela/detail/OutPortConsumer.h>
#include <vela/idl/DataPort.hh>

namespace RTC
{
  /*!
   * The input port's end of a "corba_cdr" pull connection: get fetches one
   * datum from the remote Corbel::OutPortCdr named by the profile's
   * "dataport.corba_cdr.outport_ior" and appends its octets to the
   * caller's stream, marked with the connection's byte order
   * ("serializer.cdr.endian" of the connection's properties, little
   * unless its first word is "big"), so that the reader unmarshals the
   * bytes as the writer marshalled them.
   *
   * The datum goes to the reader only: the input buffer, which in
   * single-buffer mode holds data that push connections delivered, is
   * left as it is. Any exception of the remote call (the output process
   * gone, a time-out) is CONNECTION_LOST, logged at WARN.
   *
   * Runs on the reading thread; locks nothing.
   */
  class VELA_API OutPortCorbaCdrConsumer : public OutPortConsumer,
                                           public CorbaConsumer<::Corbel::OutPortCdr>
  {
  public:
    OutPortCorbaCdrConsumer();
    ~OutPortCorbaCdrConsumer() override;

    void init(plinth::Properties& prop) override;
    void setBuffer(BufferBase<cdrMemoryStream>* buffer) override;
    //! Also takes the connection's byte order from info.
    void setListener(ConnectorInfo& info, ConnectorListeners* listeners) override;
    Enum get(cdrMemoryStream& data) override;
    bool subscribeInterface(const SDOPackage::NVList& properties) override;
    void unsubscribeInterface(const SDOPackage::NVList& properties) override;

  private:
    Enum convertReturn(::Corbel::PortStatus status);
    void onConnectorEvent(int type);
    void onDataEvent(int type, const cdrMemoryStream& data);

    BufferBase<cdrMemoryStream>* m_buffer;
    ConnectorListeners* m_listeners;
    ConnectorInfo m_connectorInfo;
    bool m_littleEndian;
  };
}

extern "C"
{
  //! Registers "corba_cdr" in the out-port consumer factory.
  VELA_API void OutPortCorbaCdrConsumerFactoryInit();
}

#endif
