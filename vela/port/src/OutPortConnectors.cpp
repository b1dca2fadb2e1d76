// The output push and pull connectors.

#include <vela/detail/BufferedPublisher.h>
#include <vela/detail/OutPortPullConnector.h>
#include <vela/detail/OutPortPushConnector.h>

#include "ConnectorPieces.h"

#include <plinth/StringUtil.h>

#include <new>
#include <string>

namespace RTC
{
  // ---- push --------------------------------------------------------------

  OutPortPushConnector::OutPortPushConnector(ConnectorInfo info, InPortConsumer* consumer_,
                                             ConnectorListeners& listeners_,
                                             BufferBase<cdrMemoryStream>* buffer_)
    : OutPortConnector(info),
      consumer(consumer_),
      publisher(nullptr),
      listeners(&listeners_),
      buffer(buffer_)
  {
    // A destructor does not run for an object whose constructor throws, so the handler below gives
    // back the pieces. That includes the consumer and a buffer passed in, both owned from here on.
    try
      {
        publisher = createPublisher(info);
        if (buffer == nullptr)
          {
            buffer = createBuffer(info);
          }
        // Checked together after the creation steps, so whichever pieces do exist are released by
        // the one handler.
        if (publisher == nullptr || buffer == nullptr || consumer == nullptr)
          {
            throw std::bad_alloc();
          }
        if (publisher->init(info.properties) != PORT_OK)
          {
            RTC_ERROR(logger, "publisher refused the connection's properties");
            throw std::bad_alloc();
          }
        if (!connector::configureBuffer(logger, *buffer, info))
          {
            throw std::bad_alloc();
          }
        consumer->init(info.properties);
        // The publisher is wired only after it, the buffer and the consumer have been set up.
        // onConnect() follows last, so listeners hear of a connector that can already send.
        publisher->setConsumer(consumer);
        publisher->setBuffer(buffer);
        publisher->setListener(connectorInfo, listeners);
        onConnect();
      }
    catch (...)
      {
        giveBack();
        // Whatever went wrong, the caller sees bad_alloc, the one type createConnector() catches.
        throw std::bad_alloc();
      }
  }

  // Listeners are told while the publisher, consumer and buffer still exist; disconnect() then
  // releases them.
  OutPortPushConnector::~OutPortPushConnector()
  {
    onDisconnect();
    disconnect();
  }

  DataPortStatus::Enum OutPortPushConnector::write(const cdrMemoryStream& data)
  {
    RTC_TRACE(logger, "write()");
    RTC_PARANOID(logger, "data size = %d bytes", static_cast<int>(data.bufSize()));
    if (publisher == nullptr)
      {
        return PRECONDITION_NOT_MET; // disconnected
      }
    return publisher->write(data, 0, 0);
  }

  DataPortStatus::Enum OutPortPushConnector::writeGathered(CdrGatherStream& data)
  {
    RTC_TRACE(logger, "writeGathered()");
    RTC_PARANOID(logger, "data size = %u bytes", static_cast<unsigned>(data.length()));
    if (publisher == nullptr)
      {
        return PRECONDITION_NOT_MET; // disconnected
      }
    return publisher->writeGathered(data, 0, 0);
  }

  // The publisher was given pointers to the consumer and the buffer, so it has to go before both.
  // The null checks let the destructor call this after an earlier disconnect().
  DataPortStatus::Enum OutPortPushConnector::disconnect()
  {
    RTC_TRACE(logger, "disconnect()");
    // A write waiting for room ends before the publisher goes.
    if (buffer != nullptr)
      {
        buffer->close();
      }
    if (publisher != nullptr)
      {
        RTC_DEBUG(logger, "delete publisher");
        connector::giveBack<PublisherFactory>(publisher);
      }
    if (consumer != nullptr)
      {
        RTC_DEBUG(logger, "delete consumer");
        connector::giveBack<InPortConsumerFactory>(consumer);
      }
    if (buffer != nullptr)
      {
        RTC_DEBUG(logger, "delete buffer");
        connector::giveBack<CdrBufferFactory>(buffer);
      }
    RTC_TRACE(logger, "disconnect() done");
    return PORT_OK;
  }

  // Used when construction fails, possibly before all pieces exist. It fires no listener and keeps
  // the order of disconnect(): publisher first.
  void OutPortPushConnector::giveBack()
  {
    connector::giveBack<PublisherFactory>(publisher);
    connector::giveBack<InPortConsumerFactory>(consumer);
    connector::giveBack<CdrBufferFactory>(buffer);
  }

  // The connector keeps ownership, so the pointer must not be used after disconnect().
  BufferBase<cdrMemoryStream>* OutPortPushConnector::getBuffer()
  {
    return buffer;
  }

  void OutPortPushConnector::activate()
  {
    if (publisher != nullptr)
      {
        publisher->activate();
      }
  }

  void OutPortPushConnector::deactivate()
  {
    if (publisher != nullptr)
      {
        publisher->deactivate();
      }
  }

  // Decided by the publisher's type: true for a BufferedPublisher. Without a publisher the cast
  // gives null and the answer is false. OutPortBase::retire() chooses its way by this.
  bool OutPortPushConnector::sendsOnAThread() const
  {
    return dynamic_cast<const BufferedPublisher*>(publisher) != nullptr;
  }

  // Asks the buffered publisher whether the caller is its sending thread.
  // OutPortBase::mayEndHere() relies on it to keep that thread from ending its own connector.
  bool OutPortPushConnector::sendsOnThisThread() const
  {
    const auto* buffered = dynamic_cast<const BufferedPublisher*>(publisher);
    return buffered != nullptr && buffered->sendsOnThisThread();
  }

  // An unknown type is logged and returned as null; the constructor turns that into a failure.
  PublisherBase* OutPortPushConnector::createPublisher(ConnectorInfo& info)
  {
    // A connection that names no type gets "flush". The name is normalized before the lookup, and
    // the log below shows it in that form.
    std::string type = info.properties.getProperty("subscription_type", "flush");
    plinth::normalize(type);
    PublisherBase* made = PublisherFactory::instance().createObject(type);
    if (made == nullptr)
      {
        RTC_ERROR(logger, "publisher type not found: %s", type.c_str());
      }
    return made;
  }

  BufferBase<cdrMemoryStream>* OutPortPushConnector::createBuffer(ConnectorInfo& info)
  {
    return connector::createBuffer(logger, info);
  }

  void OutPortPushConnector::onConnect()
  {
    listeners->eventListeners[ON_CONNECT].notify(connectorInfo);
  }

  void OutPortPushConnector::onDisconnect()
  {
    connector::fireDisconnect(logger, *listeners, connectorInfo);
  }

  // ---- pull --------------------------------------------------------------

  OutPortPullConnector::OutPortPullConnector(ConnectorInfo info, OutPortProvider* provider_,
                                             ConnectorListeners& listeners_,
                                             BufferBase<cdrMemoryStream>* buffer_)
    : OutPortConnector(info),
      provider(provider_),
      listeners(&listeners_),
      buffer(buffer_)
  {
    // As in the push connector, the provider and any buffer passed in are owned from here on and
    // given back when a step throws.
    try
      {
        if (buffer == nullptr)
          {
            buffer = createBuffer(info);
          }
        if (provider == nullptr || buffer == nullptr)
          {
            throw std::bad_alloc();
          }
        if (!connector::configureBuffer(logger, *buffer, info))
          {
            throw std::bad_alloc();
          }
        // The provider serves its peer from the same buffer that write() fills, so it receives it
        // only after configureBuffer() has accepted the properties.
        provider->setBuffer(buffer);
        provider->setConnector(this);
        provider->setListener(info, listeners);
        onConnect();
      }
    catch (...)
      {
        giveBack();
        throw std::bad_alloc();
      }
  }

  // Tells the listeners first, then releases the pieces; disconnect() itself notifies nobody.
  OutPortPullConnector::~OutPortPullConnector()
  {
    onDisconnect();
    disconnect();
  }

  DataPortStatus::Enum OutPortPullConnector::write(const cdrMemoryStream& data)
  {
    if (buffer == nullptr)
      {
        return PRECONDITION_NOT_MET; // disconnected
      }
    // What the buffer did, under its own full policy: a datum it refused
    // is not reported as sent.
    return fromBufferWrite(buffer->write(data, -1, -1));
  }

  // Shares giveBack() with the failed constructor, so both paths close the buffer before the
  // provider goes.
  DataPortStatus::Enum OutPortPullConnector::disconnect()
  {
    RTC_TRACE(logger, "disconnect()");
    giveBack();
    return PORT_OK;
  }

  void OutPortPullConnector::giveBack()
  {
    // A get waiting in the buffer for data ends now, so that the provider
    // it runs in can be let go at once.
    if (buffer != nullptr)
      {
        buffer->close();
      }
    // The provider holds a pointer to the buffer, so it goes first.
    connector::giveBack<OutPortProviderFactory>(provider);
    connector::giveBack<CdrBufferFactory>(buffer);
  }

  BufferBase<cdrMemoryStream>* OutPortPullConnector::getBuffer()
  {
    return buffer;
  }

  // Nothing to start or stop: there is no publisher, and data leaves when the peer fetches it.
  // Writes are stored in the buffer whether or not the connector was activated.
  void OutPortPullConnector::activate()
  {
  }

  void OutPortPullConnector::deactivate()
  {
  }

  BufferBase<cdrMemoryStream>* OutPortPullConnector::createBuffer(ConnectorInfo& info)
  {
    return connector::createBuffer(logger, info);
  }

  void OutPortPullConnector::onConnect()
  {
    listeners->eventListeners[ON_CONNECT].notify(connectorInfo);
  }

  void OutPortPullConnector::onDisconnect()
  {
    connector::fireDisconnect(logger, *listeners, connectorInfo);
  }
}
