#ifndef VELA_INPORTPUSHCONNECTOR_H
#define VELA_INPORTPUSHCONNECTOR_H

#include <vela/ConnectorListener.h>
#include <vela/Export.h>
#include <vela/detail/InPortConnector.h>
#include <vela/detail/InPortProvider.h>

namespace RTC
{
  /*!
   * The input side of a push connection: the provider stores what arrives
   * in the buffer, and read takes it from there.
   *
   * The connector owns the provider. With no buffer handed in it makes one
   * ("buffer_type", default "ring_buffer"), configures it from the node
   * "buffer" and owns it. A buffer handed in (the input port's shared
   * buffer) stays its owner's and is used as it is: a new connection never
   * resets, resizes or reconfigures a buffer that other connections may be
   * filling. A constructor that fails logs why, gives back the provider and
   * a buffer it made, and throws std::bad_alloc.
   */
  class VELA_API InPortPushConnector : public InPortConnector
  {
  public:
    InPortPushConnector(ConnectorInfo info, InPortProvider* provider, ConnectorListeners& listeners,
                        BufferBase<cdrMemoryStream>* buffer = nullptr);
    ~InPortPushConnector() override;

    //! The buffer's answer under its own empty policy, translated;
    //! PRECONDITION_NOT_MET once disconnected.
    Enum read(cdrMemoryStream& data) override;
    //! The buffer's element itself, under the same policy as read.
    Enum readInPlace(BufferBase<cdrMemoryStream>::Visitor& visit) override;
    Enum disconnect() override;
    void activate() override;
    void deactivate() override;

  protected:
    virtual BufferBase<cdrMemoryStream>* createBuffer(ConnectorInfo& info);
    void onConnect();
    void onDisconnect();

    InPortProvider* provider;
    ConnectorListeners* listeners;
    bool ownsBuffer;

  private:
    void giveBack();
  };
}

#endif
