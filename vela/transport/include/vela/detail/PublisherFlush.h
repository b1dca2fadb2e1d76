#ifndef VELA_PUBLISHERFLUSH_H
#define VELA_PUBLISHERFLUSH_H

#include <vela/ConnectorInfo.h>
#include <vela/Export.h>
#include <vela/Logger.h>
#include <vela/detail/PublisherBase.h>

namespace RTC
{
  /*!
   * The "flush" publisher: each write goes to the consumer at once, in the
   * writer's thread, and its answer is the write's result. Once a send
   * reports CONNECTION_LOST every later write reports it without sending.
   * No thread, no lock: the output port serialises writes. The datum is
   * not copied: the listeners and the consumer get the writer's stream,
   * and a gathered datum goes out with its large arrays where the writer's
   * value holds them.
   */
  class VELA_API PublisherFlush : public PublisherBase
  {
  public:
    PublisherFlush();
    ~PublisherFlush() override;

    //! Reads nothing.
    Enum init(plinth::Properties& prop) override;
    Enum setConsumer(InPortConsumer* consumer) override;
    //! This publisher keeps no buffer.
    Enum setBuffer(BufferBase<cdrMemoryStream>* buffer) override;
    Enum setListener(ConnectorInfo& info, ConnectorListeners* listeners) override;
    //! sec and usec are not used.
    Enum write(const cdrMemoryStream& data, unsigned long sec, unsigned long usec) override;
    /*!
     * Sends a gathered datum as it is (consumer's putGathered): its large
     * arrays are not copied but marshalled straight into the send. While a listener of the events a write fires
     * is registered, the datum goes to write in one piece instead, so
     * listeners see the same stream as ever.
     */
    Enum writeGathered(CdrGatherStream& data, unsigned long sec, unsigned long usec) override;
    bool isActive() override;
    //! The flag alone: a flush publisher sends whether active or not.
    Enum activate() override;
    Enum deactivate() override;

  private:
    //! PORT_OK when a datum may be sent, or why not.
    Enum sendable();

    Logger logger;
    InPortConsumer* consumer;
    ConnectorInfo connectorInfo;
    ConnectorListeners* listeners;
    Enum lastResult;
    bool active;
  };
}

extern "C"
{
  //! Registers "flush" in the publisher factory.
  VELA_API void PublisherFlushInit();
}

#endif
