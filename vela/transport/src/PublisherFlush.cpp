/*
 * Sends each datum to the consumer within the caller's own write call, with no queue or task in
 * between. Both write paths first ask sendable, which needs a consumer and listeners to have been
 * set and refuses once a send has reported a lost connection. write tells the listeners before and
 * after the send; writeGathered avoids building one flat stream when no listener would look at it.
 * The last send's result is the state that links one write to the next.
 */
#include <vela/ConnectorListener.h>
#include <vela/detail/InPortConsumer.h>
#include <vela/detail/PublisherFlush.h>

#include <plinth/Factory.h>

namespace RTC
{
  namespace
  {
    //! The event a send's answer fires.
    ConnectorDataListenerType eventOf(DataPortStatus::Enum result)
    {
      // A lost connection is reported to listeners as a receiver timeout, and a result not named
      // here as a receiver error.
      switch (result)
        {
        case DataPortStatus::PORT_OK:
          return ON_RECEIVED;
        case DataPortStatus::SEND_FULL:
          return ON_RECEIVER_FULL;
        case DataPortStatus::SEND_TIMEOUT:
        case DataPortStatus::CONNECTION_LOST:
          return ON_RECEIVER_TIMEOUT;
        default:
          return ON_RECEIVER_ERROR;
        }
    }
  }

  PublisherFlush::PublisherFlush()
    : logger("PublisherFlush"),
      consumer(nullptr),
      listeners(nullptr),
      lastResult(PORT_OK),
      active(false)
  {
  }

  PublisherFlush::~PublisherFlush()
  {
    RTC_TRACE(logger, "~PublisherFlush()");
    // The consumer is the connector's.
    consumer = nullptr;
  }

  DataPortStatus::Enum PublisherFlush::init(plinth::Properties& /*prop*/)
  {
    RTC_TRACE(logger, "init()");
    return PORT_OK;
  }

  DataPortStatus::Enum PublisherFlush::setConsumer(InPortConsumer* consumer_)
  {
    RTC_TRACE(logger, "setConsumer()");
    // A null consumer is refused and the one set earlier stays in use.
    if (consumer_ == nullptr)
      {
        return INVALID_ARGS;
      }
    consumer = consumer_;
    return PORT_OK;
  }

  // The buffer is ignored, since write passes the data straight on.
  DataPortStatus::Enum PublisherFlush::setBuffer(BufferBase<cdrMemoryStream>* /*buffer*/)
  {
    RTC_TRACE(logger, "setBuffer()");
    return PORT_OK;
  }

  DataPortStatus::Enum PublisherFlush::setListener(ConnectorInfo& info,
                                                   ConnectorListeners* listeners_)
  {
    RTC_TRACE(logger, "setListeners()");
    if (listeners_ == nullptr)
      {
        RTC_ERROR(logger, "setListeners(listeners == 0): invalid argument");
        return INVALID_ARGS;
      }
    connectorInfo = info;
    listeners = listeners_;
    return PORT_OK;
  }

  DataPortStatus::Enum PublisherFlush::sendable()
  {
    if (consumer == nullptr || listeners == nullptr)
      {
        return PRECONDITION_NOT_MET;
      }
    // This state lasts: both write paths return before lastResult could change, and neither
    // setConsumer nor activate resets it.
    if (lastResult == CONNECTION_LOST)
      {
        RTC_DEBUG(logger, "write(): connection lost.");
        return CONNECTION_LOST;
      }
    return PORT_OK;
  }

  DataPortStatus::Enum PublisherFlush::write(const cdrMemoryStream& data, unsigned long /*sec*/,
                                             unsigned long /*usec*/)
  {
    RTC_PARANOID(logger, "write()");
    const Enum refusal = sendable();
    if (refusal != PORT_OK)
      {
        return refusal;
      }
    listeners->dataListeners[ON_SEND].notify(connectorInfo, data);
    // Stored before the listeners are told, as the next call to sendable reads it.
    lastResult = consumer->put(data);
    listeners->dataListeners[eventOf(lastResult)].notify(connectorInfo, data);
    return lastResult;
  }

  DataPortStatus::Enum PublisherFlush::writeGathered(CdrGatherStream& data, unsigned long sec,
                                                     unsigned long usec)
  {
    RTC_PARANOID(logger, "writeGathered()");
    const Enum refusal = sendable();
    if (refusal != PORT_OK)
      {
        return refusal;
      }
    // The listeners of a write are shown the datum as one stream.
    for (ConnectorDataListenerType event :
         {ON_SEND, ON_RECEIVED, ON_RECEIVER_FULL, ON_RECEIVER_TIMEOUT, ON_RECEIVER_ERROR})
      {
        if (listeners->dataListeners[event].hasListeners())
          {
            return write(data.flat(), sec, usec);
          }
      }
    // No listener is registered for these events, so the pieces go out without being joined and
    // nobody needs notifying.
    lastResult = consumer->putGathered(data);
    return lastResult;
  }

  bool PublisherFlush::isActive()
  {
    return active;
  }

  DataPortStatus::Enum PublisherFlush::activate()
  {
    active = true;
    return PORT_OK;
  }

  DataPortStatus::Enum PublisherFlush::deactivate()
  {
    active = false;
    return PORT_OK;
  }
}

extern "C"
{
  void PublisherFlushInit()
  {
    RTC::PublisherFactory::instance().addFactory(
      "flush", plinth::Creator<RTC::PublisherBase, RTC::PublisherFlush>,
      plinth::Destructor<RTC::PublisherBase, RTC::PublisherFlush>);
  }
}
