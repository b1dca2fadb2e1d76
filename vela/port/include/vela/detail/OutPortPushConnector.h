#ifndef VELA_OUTPORTPUSHCONNECTOR_H
#define VELA_OUTPORTPUSHCONNECTOR_H

#include <vela/ConnectorListener.h>
#include <vela/Export.h>
#include <vela/detail/InPortConsumer.h>
#include <vela/detail/OutPortConnector.h>
#include <vela/detail/PublisherBase.h>

namespace RTC
{
  /*!
   * The output side of a push connection: every datum goes to the
   * publisher named by "subscription_type" (default "flush", blanks
   * trimmed, any case), which hands it to the consumer now or later.
   *
   * The connector owns the consumer from construction on, and the
   * publisher and buffer ("buffer_type", default "ring_buffer", exactly as
   * written, configured from the node "buffer"); disconnect gives them back
   * to their factories in the order publisher (a threaded publisher stops
   * first), consumer, buffer. A constructor that fails (a type nobody
   * registered, a publisher that refuses its properties, a refused buffer
   * setting) logs why, gives back everything it was handed or made, the
   * consumer included, and throws std::bad_alloc.
   *
   * No lock: the owning port serialises writes.
   */
  class VELA_API OutPortPushConnector : public OutPortConnector
  {
  public:
    OutPortPushConnector(ConnectorInfo info, InPortConsumer* consumer,
                         ConnectorListeners& listeners,
                         BufferBase<cdrMemoryStream>* buffer = nullptr);
    //! Fires ON_DISCONNECT (a listener's exception is logged and stops
    //! there), then disconnects.
    ~OutPortPushConnector() override;

    //! The publisher's answer for the datum; PRECONDITION_NOT_MET once
    //! disconnected.
    Enum write(const cdrMemoryStream& data) override;
    //! The publisher's answer for the gathered datum (its writeGathered).
    Enum writeGathered(CdrGatherStream& data) override;
    Enum disconnect() override;
    BufferBase<cdrMemoryStream>* getBuffer() override;
    void activate() override;
    void deactivate() override;
    //! Whether the publisher sends on a thread of its own ("new",
    //! "periodic"): the connector's teardown then waits for that thread,
    //! which may be inside a call to the peer.
    bool sendsOnAThread() const;
    //! Whether the caller is that sending thread (in one of its
    //! listeners, say).
    bool sendsOnThisThread() const;

  protected:
    virtual PublisherBase* createPublisher(ConnectorInfo& info);
    virtual BufferBase<cdrMemoryStream>* createBuffer(ConnectorInfo& info);
    void onConnect();
    void onDisconnect();

    InPortConsumer* consumer;
    PublisherBase* publisher;
    ConnectorListeners* listeners;
    BufferBase<cdrMemoryStream>* buffer;

  private:
    //! Returns what is held, without logging; for a failed construction.
    void giveBack();
  };
}

#endif
