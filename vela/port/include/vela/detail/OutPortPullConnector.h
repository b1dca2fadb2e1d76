#ifndef VELA_OUTPORTPULLCONNECTOR_H
#define VELA_OUTPORTPULLCONNECTOR_H

#include <vela/ConnectorListener.h>
#include <vela/Export.h>
#include <vela/detail/OutPortConnector.h>
#include <vela/detail/OutPortProvider.h>

namespace RTC
{
  /*!
   * The output side of a pull connection: every datum is stored in the
   * connector's buffer, from which the provider serves the receiver.
   *
   * The connector owns the provider (initialised and published by the
   * port before) and the buffer ("buffer_type", default "ring_buffer",
   * configured from the node "buffer"); disconnect gives back the provider,
   * then the buffer. A constructor that fails logs why, gives back the
   * provider and any buffer, and throws std::bad_alloc.
   */
  class VELA_API OutPortPullConnector : public OutPortConnector
  {
  public:
    OutPortPullConnector(ConnectorInfo info, OutPortProvider* provider,
                         ConnectorListeners& listeners,
                         BufferBase<cdrMemoryStream>* buffer = nullptr);
    ~OutPortPullConnector() override;

    //! Stores the datum under the buffer's own full policy and reports the
    //! buffer's answer (write side: BUFFER_FULL, BUFFER_TIMEOUT ...), so
    //! that a refused datum is not taken for sent. PRECONDITION_NOT_MET
    //! once disconnected.
    Enum write(const cdrMemoryStream& data) override;
    Enum disconnect() override;
    BufferBase<cdrMemoryStream>* getBuffer() override;
    //! Nothing to start or stop.
    void activate() override;
    void deactivate() override;

    BufferBase<cdrMemoryStream>* createBuffer(ConnectorInfo& info);
    void onConnect();
    void onDisconnect();

  protected:
    OutPortProvider* provider;
    ConnectorListeners* listeners;
    BufferBase<cdrMemoryStream>* buffer;

  private:
    void giveBack();
  };
}

#endif
