// The input push and pull connectors.

#include <vela/detail/InPortPullConnector.h>
#include <vela/detail/InPortPushConnector.h>

#include "ConnectorPieces.h"

#include <new>

namespace RTC
{
  // ---- push --------------------------------------------------------------

  InPortPushConnector::InPortPushConnector(ConnectorInfo info, InPortProvider* provider_,
                                           ConnectorListeners& listeners_,
                                           BufferBase<cdrMemoryStream>* buffer_)
    : InPortConnector(info, buffer_),
      provider(provider_),
      listeners(&listeners_),
      ownsBuffer(buffer_ == nullptr)
  {
    try
      {
        if (buffer == nullptr)
          {
            buffer = createBuffer(info);
          }
        if (buffer == nullptr || provider == nullptr)
          {
            throw std::bad_alloc();
          }
        if (ownsBuffer && !connector::configureBuffer(logger, *buffer, info))
          {
            throw std::bad_alloc();
          }
        provider->init(info.properties);
        provider->setBuffer(buffer);
        provider->setListener(info, listeners);
        onConnect();
      }
    catch (...)
      {
        giveBack();
        throw std::bad_alloc();
      }
  }

  InPortPushConnector::~InPortPushConnector()
  {
    onDisconnect();
    disconnect();
  }

  DataPortStatus::Enum InPortPushConnector::read(cdrMemoryStream& data)
  {
    RTC_TRACE(logger, "read()");
    if (buffer == nullptr)
      {
        return PRECONDITION_NOT_MET;
      }
    return fromBufferRead(buffer->read(data, -1, -1));
  }

  DataPortStatus::Enum InPortPushConnector::readInPlace(BufferBase<cdrMemoryStream>::Visitor& visit)
  {
    RTC_TRACE(logger, "readInPlace()");
    if (buffer == nullptr)
      {
        return PRECONDITION_NOT_MET;
      }
    return fromBufferRead(buffer->read(visit, -1, -1));
  }

  DataPortStatus::Enum InPortPushConnector::disconnect()
  {
    RTC_TRACE(logger, "disconnect()");
    giveBack();
    return PORT_OK;
  }

  void InPortPushConnector::giveBack()
  {
    // A put waiting in the buffer for room ends now, so that the provider
    // it runs in can be let go at once. The port's own buffer serves other
    // connections too and stays open: the provider lets go of it first, so
    // that a put arriving now is refused, and the puts already waiting are
    // woken (those of other connections with them: their senders hear
    // PORT_ERROR, and nothing is stored for them).
    if (buffer != nullptr)
      {
        if (ownsBuffer)
          {
            buffer->close();
          }
        else
          {
            if (provider != nullptr)
              {
                provider->setBuffer(nullptr);
              }
            buffer->interrupt();
          }
      }
    // A provider whose puts may outlive it frees the buffer it was given
    // when it goes; else it goes here, after the provider.
    BufferBase<cdrMemoryStream>* owned = ownsBuffer ? buffer : nullptr;
    if (owned != nullptr && provider != nullptr && provider->takeBufferEnd([owned]() mutable {
          connector::giveBack<CdrBufferFactory>(owned);
        }))
      {
        owned = nullptr;
      }
    connector::giveBack<InPortProviderFactory>(provider);
    connector::giveBack<CdrBufferFactory>(owned);
    buffer = nullptr;
  }

  void InPortPushConnector::activate()
  {
  }

  void InPortPushConnector::deactivate()
  {
  }

  BufferBase<cdrMemoryStream>* InPortPushConnector::createBuffer(ConnectorInfo& info)
  {
    return connector::createBuffer(logger, info);
  }

  void InPortPushConnector::onConnect()
  {
    listeners->eventListeners[ON_CONNECT].notify(connectorInfo);
  }

  void InPortPushConnector::onDisconnect()
  {
    connector::fireDisconnect(logger, *listeners, connectorInfo);
  }

  // ---- pull --------------------------------------------------------------

  InPortPullConnector::InPortPullConnector(ConnectorInfo info, OutPortConsumer* consumer_,
                                           ConnectorListeners& listeners_,
                                           BufferBase<cdrMemoryStream>* buffer_)
    : InPortConnector(info, buffer_),
      consumer(consumer_),
      listeners(&listeners_),
      ownsBuffer(buffer_ == nullptr)
  {
    try
      {
        if (buffer == nullptr)
          {
            buffer = createBuffer(connectorInfo);
          }
        if (buffer == nullptr || consumer == nullptr)
          {
            throw std::bad_alloc();
          }
        if (ownsBuffer && !connector::configureBuffer(logger, *buffer, info))
          {
            throw std::bad_alloc();
          }
        consumer->setBuffer(buffer);
        consumer->setListener(info, listeners);
        onConnect();
      }
    catch (...)
      {
        giveBack();
        throw std::bad_alloc();
      }
  }

  InPortPullConnector::~InPortPullConnector()
  {
    onDisconnect();
    disconnect();
  }

  DataPortStatus::Enum InPortPullConnector::read(cdrMemoryStream& data)
  {
    RTC_TRACE(logger, "InPortPullConnector::read()");
    if (consumer == nullptr)
      {
        return PORT_ERROR;
      }
    // The consumer appends the fetched octets: start from an empty stream
    // (its memory kept), so that the reader's stream holds this datum
    // alone, aligned from its start, and does not grow read by read.
    data.rewindPtrs();
    return consumer->get(data);
  }

  DataPortStatus::Enum InPortPullConnector::disconnect()
  {
    RTC_TRACE(logger, "disconnect()");
    giveBack();
    return PORT_OK;
  }

  void InPortPullConnector::giveBack()
  {
    connector::giveBack<OutPortConsumerFactory>(consumer);
    if (ownsBuffer)
      {
        connector::giveBack<CdrBufferFactory>(buffer);
        buffer = nullptr;
      }
  }

  void InPortPullConnector::activate()
  {
  }

  void InPortPullConnector::deactivate()
  {
  }

  BufferBase<cdrMemoryStream>* InPortPullConnector::createBuffer(ConnectorInfo& info)
  {
    return connector::createBuffer(logger, info);
  }

  void InPortPullConnector::onConnect()
  {
    listeners->eventListeners[ON_CONNECT].notify(connectorInfo);
  }

  void InPortPullConnector::onDisconnect()
  {
    connector::fireDisconnect(logger, *listeners, connectorInfo);
  }
}
