#include <vela/detail/PublisherFlush.h>
#include <vela/ConnectorListener.h>
#include <vela/detail/InPortConsumer.h>

#include <plinth/Factory.h>

namespace RTC
{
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
    if (consumer_ == nullptr)
      {
        return INVALID_ARGS;
      }
    consumer = consumer_;
    return PORT_OK;
  }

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

  DataPortStatus::Enum PublisherFlush::write(const cdrMemoryStream& data,
                                             unsigned long /*sec*/, unsigned long /*usec*/)
  {
    RTC_PARANOID(logger, "write()");
    if (consumer == nullptr || listeners == nullptr)
      {
        return PRECONDITION_NOT_MET;
      }
    if (lastResult == CONNECTION_LOST)
      {
        RTC_DEBUG(logger, "write(): connection lost.");
        return lastResult;
      }

    listeners->dataListeners[ON_SEND].notify(connectorInfo, data);
    lastResult = consumer->put(data);

    ConnectorDataListenerType event;
    switch (lastResult)
      {
      case PORT_OK:
        event = ON_RECEIVED;
        break;
      case SEND_FULL:
        event = ON_RECEIVER_FULL;
        break;
      case SEND_TIMEOUT:
      case CONNECTION_LOST:
        event = ON_RECEIVER_TIMEOUT;
        break;
      default:
        event = ON_RECEIVER_ERROR;
        break;
      }
    listeners->dataListeners[event].notify(connectorInfo, data);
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
      "flush",
      plinth::Creator<RTC::PublisherBase, RTC::PublisherFlush>,
      plinth::Destructor<RTC::PublisherBase, RTC::PublisherFlush>);
  }
}
