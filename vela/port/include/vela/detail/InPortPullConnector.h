#ifndef VELA_INPORTPULLCONNECTOR_H
#define VELA_INPORTPULLCONNECTOR_H

#include <vela/ConnectorListener.h>
#include <vela/Export.h>
#include <vela/detail/InPortConnector.h>
#include <vela/detail/OutPortConsumer.h>

namespace RTC
{
  /*!
   * The input side of a pull connection: each read asks the consumer to
   * fetch one datum from the sender.
   *
   * The connector owns the consumer (initialised and subscribed by the port
   * before) and a buffer it made itself; a buffer handed in is used as it
   * is, as by the push connector. A constructor that fails logs why, gives
   * back the consumer and a buffer it made, and throws std::bad_alloc.
   */
  class VELA_API InPortPullConnector : public InPortConnector
  {
  public:
    InPortPullConnector(ConnectorInfo info, OutPortConsumer* consumer,
                        ConnectorListeners& listeners,
                        BufferBase<cdrMemoryStream>* buffer = nullptr);
    ~InPortPullConnector() override;

    //! The consumer's answer; PORT_ERROR once disconnected.
    Enum read(cdrMemoryStream& data) override;
    Enum disconnect() override;
    void activate() override;
    void deactivate() override;

  protected:
    BufferBase<cdrMemoryStream>* createBuffer(ConnectorInfo& info);
    void onConnect();
    void onDisconnect();

    OutPortConsumer* consumer;
    ConnectorListeners* listeners;
    bool ownsBuffer;

  private:
    void giveBack();
  };
}

#endif
