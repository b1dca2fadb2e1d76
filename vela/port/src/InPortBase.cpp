#include <vela/InPortBase.h>

#include <vela/detail/InPortPullConnector.h>
#include <vela/detail/InPortPushConnector.h>

#include <plinth/StringUtil.h>

#include "DataPortSupport.h"

#include <functional>
#include <memory>
#include <new>
#include <stdexcept>
#include <utility>

namespace RTC
{
  namespace
  {
    const char* const listenerErrors[4] = {
      "addConnectorDataListener(): Invalid listener type.",
      "removeConnectorDataListener(): Invalid listener type.",
      "addConnectorListener(): Invalid listener type.",
      "removeConnectorListener(): Invalid listener type.",
    };

    /*!
     * A connector counted among the users of the port's shared buffer
     * from before it reaches the buffer until it has gone, and with it the
     * provider whose puts wrote into the buffer: when the last goes, the
     * buffer gives its memory back.
     */
    template <class Connector, class... Args>
    std::shared_ptr<Connector> sharingBuffer(BufferBase<cdrMemoryStream>* buffer, Args&&... args)
    {
      if (buffer == nullptr)
        {
          return std::make_shared<Connector>(std::forward<Args>(args)...);
        }
      buffer->addUser();
      Connector* made = nullptr;
      try
        {
          made = new Connector(std::forward<Args>(args)...);
        }
      catch (...)
        {
          buffer->removeUser();
          throw;
        }
      return std::shared_ptr<Connector>(made, [buffer](Connector* connector) {
        delete connector;
        buffer->removeUser();
      });
    }
  }

  InPortBase::InPortBase(const char* name, const char* data_type)
    : DataPortBase<InPortConnector>(name, listenerErrors),
      m_singlebuffer(true),
      m_sharedBuffer(nullptr)
  {
    RTC_DEBUG(m_logger, "Port name: %s", name);
    RTC_DEBUG(m_logger, "setting port.port_type: DataInPort");
    dataport::describe(m_profile, "DataInPort", data_type);
    RTC_DEBUG(m_logger, "setting dataport.data_type: %s", data_type);
    addProperty("dataport.subscription_type", "Any");
  }

  InPortBase::~InPortBase()
  {
    RTC_TRACE(m_logger, "~InPortBase()");
    // No request of a peer (a disconnect sent because its puts fail) may
    // run in the port while its connectors, buffer and listeners go.
    withdraw();
    ConnectorSet<InPortConnector>::List left = m_connectors.clear();
    if (!left.empty())
      {
        RTC_ERROR(m_logger, "connector.size should be 0 in InPortBase's dtor.");
        for (const ConnectorRef& c : left)
          {
            c->disconnect();
          }
      }
    left.clear();
    if (m_sharedBuffer != nullptr)
      {
        CdrBufferFactory::instance().deleteObject(m_sharedBuffer);
      }
  }

  void InPortBase::init(plinth::Properties& prop)
  {
    RTC_TRACE(m_logger, "init()");
    RTC_PARANOID(m_logger, "given properties:");
    RTC_DEBUG_STR(m_logger, prop);
    dataport::mergeProperties(m_profileMutex, m_profile, m_properties, prop);
    RTC_PARANOID(m_logger, "updated properties:");
    RTC_DEBUG_STR(m_logger, m_properties);
    if (m_singlebuffer && m_sharedBuffer == nullptr)
      {
        RTC_DEBUG(m_logger, "single buffer mode.");
        m_sharedBuffer = CdrBufferFactory::instance().createObject("ring_buffer");
        if (m_sharedBuffer == nullptr)
          {
            RTC_ERROR(m_logger, "default buffer creation failed");
          }
      }
    initProviders();
    initConsumers();
    setConnectionLimit(dataport::connectionLimit(m_logger, m_properties));
  }

  void InPortBase::initProviders()
  {
    static const dataport::OfferTexts texts = {
      "initProviders()",       "provider_types", "available providers: %s",         Logger::DEBUG,
      "allowed providers: %s", "push",           "dataflow_type push is supported", Logger::DEBUG};
    m_providerTypes =
      dataport::offerTypes<InPortProviderFactory>(m_logger, m_properties, texts,
                                                  [this](const char* key, const char* value) {
                                                    appendProperty(key, value);
                                                  });
  }

  void InPortBase::initConsumers()
  {
    static const dataport::OfferTexts texts = {"initConsumers()",
                                               "consumer_types",
                                               "available consumers: %s",
                                               Logger::DEBUG,
                                               "allowed consumers: %s",
                                               "pull",
                                               "dataflow_type pull is supported",
                                               Logger::PARANOID};
    m_consumerTypes =
      dataport::offerTypes<OutPortConsumerFactory>(m_logger, m_properties, texts,
                                                   [this](const char* key, const char* value) {
                                                     appendProperty(key, value);
                                                   });
  }

  ReturnCode_t InPortBase::connect(ConnectorProfile& connector_profile)
  {
    RTC_TRACE(m_logger, "InPortBase::connect()");
    // The bounds hold for what the caller sent, before the offer is added.
    if (refusedAtConnect(connector_profile))
      {
        return BAD_PARAMETER;
      }
    dataport::offerByteOrders(m_logger, connector_profile);
    return startConnection(connector_profile);
  }

  ReturnCode_t InPortBase::publishInterfaces(ConnectorProfile& cprof)
  {
    RTC_TRACE(m_logger, "publishInterfaces()");
    const ReturnCode_t limit = _publishInterfaces();
    if (limit != RTC_OK)
      {
        return limit;
      }
    plinth::Properties prop = dataport::connectionProperties(m_properties, cprof, "inport");
    RTC_DEBUG(m_logger, "ConnectorProfile::properties are as follows.");
    RTC_DEBUG_STR(m_logger, prop);
    const std::string flow = dataport::dataflowType(prop);
    if (flow == "push")
      {
        RTC_DEBUG(m_logger, "dataflow_type = push .... create PushConnector");
        InPortProvider* provider = createProvider(cprof, prop);
        if (provider == nullptr)
          {
            RTC_ERROR(m_logger, "InPort provider creation failed.");
            return BAD_PARAMETER;
          }
        ConnectorRef connector = createConnector(cprof, prop, provider);
        if (!connector)
          {
            RTC_ERROR(m_logger, "PushConnector creation failed.");
            return RTC_ERROR;
          }
        provider->setConnector(connector.get());
        RTC_DEBUG(m_logger, "publishInterface() successfully finished.");
        return RTC_OK;
      }
    if (flow == "pull")
      {
        RTC_DEBUG(m_logger, "dataflow_type = pull .... do nothing");
        return RTC_OK;
      }
    RTC_ERROR(m_logger, "unsupported dataflow_type: %s", flow.c_str());
    return BAD_PARAMETER;
  }

  ReturnCode_t InPortBase::subscribeInterfaces(const ConnectorProfile& cprof)
  {
    RTC_TRACE(m_logger, "subscribeInterfaces()");
    plinth::Properties prop = dataport::connectionProperties(m_properties, cprof, "inport");
    RTC_DEBUG(m_logger, "ConnectorProfile::properties are as follows.");
    RTC_DEBUG_STR(m_logger, prop);
    bool littleEndian = true;
    if (!checkEndian(prop, littleEndian))
      {
        RTC_ERROR(m_logger, "unsupported endian");
        return UNSUPPORTED;
      }
    RTC_TRACE(m_logger, "endian: %s", littleEndian ? "little" : "big");
    const std::string flow = dataport::dataflowType(prop);
    if (flow == "push")
      {
        RTC_DEBUG(m_logger, "dataflow_type is push.");
        ConnectorRef connector = getHeldConnectorById(cprof.connector_id);
        if (!connector)
          {
            RTC_ERROR(m_logger, "specified connector not found: %s",
                      static_cast<const char*>(cprof.connector_id));
            return RTC_ERROR;
          }
        connector->setEndian(littleEndian);
        RTC_DEBUG(m_logger, "subscribeInterfaces() successfully finished.");
        return RTC_OK;
      }
    if (flow == "pull")
      {
        RTC_DEBUG(m_logger, "dataflow_type is pull.");
        OutPortConsumer* consumer = createConsumer(cprof, prop);
        if (consumer == nullptr)
          {
            return BAD_PARAMETER;
          }
        if (!createConnector(cprof, prop, consumer, littleEndian))
          {
            return RTC_ERROR;
          }
        RTC_DEBUG(m_logger, "subscribeInterfaces() successfully finished.");
        return RTC_OK;
      }
    RTC_ERROR(m_logger, "unsupported dataflow_type: %s", flow.c_str());
    return BAD_PARAMETER;
  }

  InPortProvider* InPortBase::createProvider(ConnectorProfile& cprof, plinth::Properties& prop)
  {
    static const dataport::PieceTexts texts = {"no provider found", "provider creation failed",
                                               "provider created", "provider",
                                               "publishing interface information error"};
    return dataport::makePiece<InPortProviderFactory, InPortProvider>(
      m_logger, prop, m_providerTypes, texts, getOrbAccess(),
      [&](InPortProvider& provider) { return provider.publishInterface(cprof.properties); });
  }

  OutPortConsumer* InPortBase::createConsumer(const ConnectorProfile& cprof,
                                              plinth::Properties& prop)
  {
    static const dataport::PieceTexts texts = {"no consumer found", "consumer creation failed",
                                               "consumer created", "consumer",
                                               "interface subscription failed."};
    return dataport::makePiece<OutPortConsumerFactory, OutPortConsumer>(
      m_logger, prop, m_consumerTypes, texts, getOrbAccess(),
      [&](OutPortConsumer& consumer) { return consumer.subscribeInterface(cprof.properties); });
  }

  InPortBase::ConnectorRef InPortBase::createConnector(ConnectorProfile& cprof,
                                                       plinth::Properties& prop,
                                                       InPortProvider* provider)
  {
    if (!configureSharedBuffer(prop))
      {
        InPortProviderFactory::instance().deleteObject(provider);
        RTC_ERROR(m_logger, "InPortPushConnector creation failed");
        return nullptr;
      }
    ConnectorRef connector;
    try
      {
        connector =
          sharingBuffer<InPortPushConnector>(m_sharedBuffer, dataport::connectorInfo(cprof, prop),
                                             provider, m_listeners, m_sharedBuffer);
      }
    catch (const std::bad_alloc&)
      {
        RTC_ERROR(m_logger, "InPortPushConnector creation failed");
        return nullptr;
      }
    RTC_TRACE(m_logger, "InPortPushConnector created");
    const std::size_t size = m_connectors.add(connector);
    RTC_PARANOID(m_logger, "connector push backed: %d", static_cast<int>(size));
    return connector;
  }

  InPortBase::ConnectorRef InPortBase::createConnector(const ConnectorProfile& cprof,
                                                       plinth::Properties& prop,
                                                       OutPortConsumer* consumer, bool littleEndian)
  {
    if (!configureSharedBuffer(prop))
      {
        OutPortConsumerFactory::instance().deleteObject(consumer);
        RTC_ERROR(m_logger, "InPortPullConnector creation failed");
        return nullptr;
      }
    ConnectorRef connector;
    try
      {
        connector =
          sharingBuffer<InPortPullConnector>(m_sharedBuffer, dataport::connectorInfo(cprof, prop),
                                             consumer, m_listeners, m_sharedBuffer);
      }
    catch (const std::bad_alloc&)
      {
        RTC_ERROR(m_logger, "InPortPullConnector creation failed");
        return nullptr;
      }
    connector->setEndian(littleEndian);
    const std::size_t size = m_connectors.add(connector);
    RTC_PARANOID(m_logger, "connector push backed: %d", static_cast<int>(size));
    return connector;
  }

  bool InPortBase::configureSharedBuffer(plinth::Properties& prop)
  {
    if (m_sharedBuffer == nullptr)
      {
        return true;
      }
    plinth::Properties& settings = prop.getNode("buffer");
    if (m_connectors.snapshot()->empty() && m_sharedBuffer->readable() == 0)
      {
        try
          {
            m_sharedBuffer->init(settings);
            return true;
          }
        catch (const std::exception& e)
          {
            RTC_ERROR(m_logger, "invalid buffer settings: %s", e.what());
            return false;
          }
      }
    // The buffer serves other connections (or holds their data): a later
    // connection's settings cannot change it, but they are checked all the
    // same, on a buffer of the same kind that goes at once, and a bad one
    // is refused as for the first connection.
    if (settings.propertyNames().empty())
      {
        return true;
      }
    CdrBufferFactory& factory = CdrBufferFactory::instance();
    std::unique_ptr<BufferBase<cdrMemoryStream>, std::function<void(BufferBase<cdrMemoryStream>*)>>
      trial(factory.createObject("ring_buffer"),
            [&factory](BufferBase<cdrMemoryStream>* b) { factory.deleteObject(b); });
    if (trial == nullptr)
      {
        RTC_ERROR(m_logger, "buffer settings cannot be checked: no buffer could be made");
        return false;
      }
    try
      {
        trial->init(settings);
      }
    catch (const std::exception& e)
      {
        RTC_ERROR(m_logger, "invalid buffer settings: %s", e.what());
        return false;
      }
    RTC_WARN(m_logger, "buffer settings of a later connection do not apply: the port's buffer is "
                       "shared and already in use, and keeps the settings it has");
    return true;
  }

  InPortConnector* InPortBase::nextToRead(const ConnectorSnapshot& list)
  {
    // A pull connector never reads its buffer (the shared one): it fetches
    // from its sender. Data already waiting in a buffer are read first, by
    // a push connector, so that pulling never leaves them behind.
    InPortConnector* puller = nullptr;
    for (const ConnectorRef& c : *list)
      {
        if (dynamic_cast<InPortPullConnector*>(c.get()) != nullptr)
          {
            puller = puller != nullptr ? puller : c.get();
            continue;
          }
        const BufferBase<cdrMemoryStream>* buffer = c->getBuffer();
        if (buffer != nullptr && buffer->readable() > 0)
          {
            return c.get();
          }
      }
    return puller != nullptr ? puller : list->front().get();
  }

  DataPortStatus::Enum InPortBase::readNext(const ConnectorSnapshot& list, cdrMemoryStream& data)
  {
    return list->empty() ? PRECONDITION_NOT_MET : nextToRead(list)->read(data);
  }

  DataPortStatus::Enum InPortBase::readNext(const ConnectorSnapshot& list,
                                            BufferBase<cdrMemoryStream>::Visitor& visit)
  {
    return list->empty() ? PRECONDITION_NOT_MET : nextToRead(list)->readInPlace(visit);
  }

  std::size_t InPortBase::readableCount(const ConnectorSnapshot& list)
  {
    for (const ConnectorRef& c : *list)
      {
        const BufferBase<cdrMemoryStream>* buffer = c->getBuffer();
        const std::size_t count = buffer != nullptr ? buffer->readable() : 0;
        if (count > 0)
          {
            return count;
          }
      }
    return 0;
  }

  void InPortBase::activateInterfaces()
  {
    RTC_TRACE(m_logger, "activateInterfaces()");
    for (const ConnectorRef& c : *m_connectors.snapshot())
      {
        c->activate();
        RTC_DEBUG(m_logger, "activate connector: %s %s", c->name(), c->id());
      }
  }

  void InPortBase::deactivateInterfaces()
  {
    RTC_TRACE(m_logger, "deactivateInterfaces()");
    for (const ConnectorRef& c : *m_connectors.snapshot())
      {
        c->deactivate();
        RTC_DEBUG(m_logger, "deactivate connector: %s %s", c->name(), c->id());
      }
  }
}
