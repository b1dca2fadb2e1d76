#include <vela/OutPortBase.h>

#include <vela/OutPortPullConnector.h>
#include <vela/OutPortPushConnector.h>
#include <vela/PublisherBase.h>

#include <plinth/StringUtil.h>

#include "DataPortSupport.h"

#include <algorithm>
#include <new>

namespace RTC
{
  OutPortBase::OutPortBase(const char* name, const char* data_type)
    : PortBase(name),
      m_littleEndian(true)
  {
    RTC_DEBUG(m_logger, "Port name: %s", name);
    RTC_DEBUG(m_logger, "setting port.port_type: DataOutPort");
    RTC_DEBUG(m_logger, "setting dataport.data_type: %s", data_type);
    dataport::describe(m_profile, "DataOutPort", data_type);

    std::vector<std::string> publishers = PublisherFactory::instance().getIdentifiers();
    std::sort(publishers.begin(), publishers.end());
    std::string subscription = plinth::flatten(publishers);
    plinth::eraseBlank(subscription);
    RTC_DEBUG(m_logger, "available subscription_type: %s", subscription.c_str());
    addProperty("dataport.subscription_type", subscription.c_str());
  }

  OutPortBase::~OutPortBase()
  {
    RTC_TRACE(m_logger, "~OutPortBase()");
    m_connectors.clear();
  }

  void OutPortBase::init(plinth::Properties& prop)
  {
    RTC_TRACE(m_logger, "init()");
    RTC_PARANOID(m_logger, "given properties:");
    RTC_DEBUG_STR(m_logger, prop);
    dataport::mergeProperties(m_profileMutex, m_profile, m_properties, prop);
    RTC_PARANOID(m_logger, "updated properties:");
    RTC_DEBUG_STR(m_logger, m_properties);
    configure();
    initConsumers();
    initProviders();
    setConnectionLimit(dataport::connectionLimit(m_logger, m_properties));
  }

  plinth::Properties& OutPortBase::properties()
  {
    RTC_TRACE(m_logger, "properties()");
    return m_properties;
  }

  void OutPortBase::configure()
  {
  }

  void OutPortBase::initConsumers()
  {
    RTC_TRACE(m_logger, "initConsumers()");
    const std::vector<std::string> available = InPortConsumerFactory::instance().getIdentifiers();
    RTC_PARANOID(m_logger, "available InPortConsumer: %s", plinth::flatten(available).c_str());
    m_consumerTypes = dataport::allowedTypes(m_logger, m_properties, "consumer_types", available,
                                             "allowed consumers: %s");
    if (!m_consumerTypes.empty())
      {
        RTC_PARANOID(m_logger, "dataflow_type push is supported");
        appendProperty("dataport.dataflow_type", "push");
        appendProperty("dataport.interface_type", plinth::flatten(m_consumerTypes).c_str());
      }
  }

  void OutPortBase::initProviders()
  {
    RTC_TRACE(m_logger, "initProviders()");
    const std::vector<std::string> available = OutPortProviderFactory::instance().getIdentifiers();
    RTC_PARANOID(m_logger, "available OutPortProviders: %s", plinth::flatten(available).c_str());
    m_providerTypes = dataport::allowedTypes(m_logger, m_properties, "provider_types", available,
                                             "allowed providers: %s");
    if (!m_providerTypes.empty())
      {
        RTC_DEBUG(m_logger, "dataflow_type pull is supported");
        appendProperty("dataport.dataflow_type", "pull");
        appendProperty("dataport.interface_type", plinth::flatten(m_providerTypes).c_str());
      }
  }

  ReturnCode_t OutPortBase::connect(ConnectorProfile& connector_profile)
  {
    RTC_TRACE(m_logger, "OutPortBase::connect()");
    dataport::offerByteOrders(m_logger, connector_profile);
    return PortBase::connect(connector_profile);
  }

  ReturnCode_t OutPortBase::publishInterfaces(ConnectorProfile& cprof)
  {
    RTC_TRACE(m_logger, "publishInterfaces()");
    const ReturnCode_t limit = _publishInterfaces();
    if (limit != RTC_OK)
      {
        return limit;
      }
    plinth::Properties prop = dataport::connectionProperties(m_properties, cprof, "outport");
    RTC_DEBUG(m_logger, "ConnectorProfile::properties are as follows.");
    RTC_PARANOID_STR(m_logger, prop);
    const std::string flow = dataport::dataflowType(prop);
    if (flow == "push")
      {
        RTC_PARANOID(m_logger, "dataflow_type = push .... do nothing");
        return RTC_OK;
      }
    if (flow == "pull")
      {
        RTC_PARANOID(m_logger, "dataflow_type = pull .... create PullConnector");
        OutPortProvider* provider = createProvider(cprof, prop);
        if (provider == nullptr)
          {
            return BAD_PARAMETER;
          }
        ConnectorRef connector = createConnector(cprof, prop, provider);
        if (!connector)
          {
            return RTC_ERROR;
          }
        provider->setConnector(connector.get());
        RTC_DEBUG(m_logger, "publishInterface() successfully finished.");
        return RTC_OK;
      }
    RTC_ERROR(m_logger, "unsupported dataflow_type");
    return BAD_PARAMETER;
  }

  ReturnCode_t OutPortBase::subscribeInterfaces(const ConnectorProfile& cprof)
  {
    RTC_TRACE(m_logger, "subscribeInterfaces()");
    plinth::Properties prop = dataport::connectionProperties(m_properties, cprof, "outport");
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
        RTC_PARANOID(m_logger, "dataflow_type is push.");
        InPortConsumer* consumer = createConsumer(cprof, prop);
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
    if (flow == "pull")
      {
        RTC_PARANOID(m_logger, "dataflow_type is pull.");
        ConnectorRef connector = getConnectorById(cprof.connector_id);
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
    RTC_ERROR(m_logger, "unsupported dataflow_type: %s", flow.c_str());
    return BAD_PARAMETER;
  }

  void OutPortBase::unsubscribeInterfaces(const ConnectorProfile& cprof)
  {
    RTC_TRACE(m_logger, "unsubscribeInterfaces()");
    const std::string id(cprof.connector_id);
    RTC_PARANOID(m_logger, "connector_id: %s", id.c_str());
    ConnectorRef removed = m_connectors.remove(id);
    if (!removed)
      {
        RTC_ERROR(m_logger, "specified connector not found: %s", id.c_str());
        return;
      }
    RTC_TRACE(m_logger, "delete connector: %s", id.c_str());
    // The connector goes with the last snapshot that holds it: here, or
    // when a write that is using it now has finished.
  }

  bool OutPortBase::checkEndian(const plinth::Properties& prop, bool& littleEndian)
  {
    return dataport::checkEndian(m_logger, prop, littleEndian);
  }

  OutPortProvider* OutPortBase::createProvider(ConnectorProfile& cprof, plinth::Properties& prop)
  {
    static const dataport::PieceTexts texts = {"no provider found", "provider creation failed",
                                               "provider created", "provider",
                                               "publishing interface information error"};
    return dataport::makePiece<OutPortProviderFactory, OutPortProvider>(
      m_logger, prop, m_providerTypes, texts, [&](OutPortProvider& provider) {
        return provider.publishInterface(cprof.properties);
      });
  }

  InPortConsumer* OutPortBase::createConsumer(const ConnectorProfile& cprof,
                                              plinth::Properties& prop)
  {
    static const dataport::PieceTexts texts = {"no consumer found", "consumer creation failed",
                                               "consumer created", "consumer",
                                               "interface subscription failed."};
    return dataport::makePiece<InPortConsumerFactory, InPortConsumer>(
      m_logger, prop, m_consumerTypes, texts, [&](InPortConsumer& consumer) {
        return consumer.subscribeInterface(cprof.properties);
      });
  }

  OutPortBase::ConnectorRef OutPortBase::createConnector(const ConnectorProfile& cprof,
                                                         plinth::Properties& prop,
                                                         InPortConsumer* consumer,
                                                         bool littleEndian)
  {
    ConnectorRef connector;
    try
      {
        connector = std::make_shared<OutPortPushConnector>(dataport::connectorInfo(cprof, prop),
                                                           consumer, m_listeners);
      }
    catch (const std::bad_alloc&)
      {
        RTC_ERROR(m_logger, "OutPortPushConnector creation failed");
        return nullptr;
      }
    RTC_TRACE(m_logger, "OutPortPushConnector created");
    connector->setEndian(littleEndian);
    const std::size_t size = m_connectors.add(connector);
    RTC_PARANOID(m_logger, "connector pushback done: size = %d", static_cast<int>(size));
    return connector;
  }

  OutPortBase::ConnectorRef OutPortBase::createConnector(const ConnectorProfile& cprof,
                                                         plinth::Properties& prop,
                                                         OutPortProvider* provider)
  {
    RTC_VERBOSE(m_logger, "createConnector()");
    ConnectorRef connector;
    try
      {
        connector = std::make_shared<OutPortPullConnector>(dataport::connectorInfo(cprof, prop),
                                                           provider, m_listeners);
      }
    catch (const std::bad_alloc&)
      {
        RTC_ERROR(m_logger, "OutPortPullConnector creation failed");
        return nullptr;
      }
    RTC_TRACE(m_logger, "OutPortPullConnector created");
    const std::size_t size = m_connectors.add(connector);
    RTC_PARANOID(m_logger, "connector pushback done: size = %d", static_cast<int>(size));
    return connector;
  }

  OutPortBase::ConnectorSnapshot OutPortBase::connectors() const
  {
    ConnectorSnapshot list = m_connectors.snapshot();
    RTC_TRACE(m_logger, "connectors(): size = %d", static_cast<int>(list->size()));
    return list;
  }

  std::vector<ConnectorInfo> OutPortBase::getConnectorProfiles() const
  {
    std::vector<ConnectorInfo> profiles = m_connectors.profiles();
    RTC_TRACE(m_logger, "getConnectorProfiles(): size = %d", static_cast<int>(profiles.size()));
    return profiles;
  }

  std::vector<std::string> OutPortBase::getConnectorIds() const
  {
    std::vector<std::string> ids = m_connectors.ids();
    RTC_TRACE(m_logger, "getConnectorIds(): %s", plinth::flatten(ids).c_str());
    return ids;
  }

  std::vector<std::string> OutPortBase::getConnectorNames() const
  {
    std::vector<std::string> names = m_connectors.names();
    RTC_TRACE(m_logger, "getConnectorNames(): %s", plinth::flatten(names).c_str());
    return names;
  }

  OutPortBase::ConnectorRef OutPortBase::getConnectorById(const char* id) const
  {
    RTC_TRACE(m_logger, "getConnectorById(id = %s)", id);
    return dataport::lookup(m_logger, m_connectors.findById(id != nullptr ? id : ""), "id", id);
  }

  OutPortBase::ConnectorRef OutPortBase::getConnectorByName(const char* name) const
  {
    RTC_TRACE(m_logger, "getConnectorByName(name = %s)", name);
    return dataport::lookup(m_logger, m_connectors.findByName(name != nullptr ? name : ""), "name",
                            name);
  }

  bool OutPortBase::getConnectorProfileById(const char* id, ConnectorInfo& prof) const
  {
    RTC_TRACE(m_logger, "getConnectorProfileById(id = %s)", id);
    return dataport::copyProfile(getConnectorById(id), prof);
  }

  bool OutPortBase::getConnectorProfileByName(const char* name, ConnectorInfo& prof) const
  {
    RTC_TRACE(m_logger, "getConnectorProfileByName(name = %s)", name);
    return dataport::copyProfile(getConnectorByName(name), prof);
  }

  void OutPortBase::activateInterfaces()
  {
    RTC_TRACE(m_logger, "activateInterfaces()");
    for (const ConnectorRef& c : *m_connectors.snapshot())
      {
        c->activate();
      }
  }

  void OutPortBase::deactivateInterfaces()
  {
    RTC_TRACE(m_logger, "deactivateInterfaces()");
    for (const ConnectorRef& c : *m_connectors.snapshot())
      {
        c->deactivate();
      }
  }

  void OutPortBase::addConnectorDataListener(ConnectorDataListenerType type,
                                             ConnectorDataListener* listener, bool autoclean)
  {
    dataport::addListener(m_logger, m_listeners, type, listener, autoclean,
                          "addConnectorDataListener(): Unknown Listener Type");
  }

  void OutPortBase::removeConnectorDataListener(ConnectorDataListenerType type,
                                                ConnectorDataListener* listener)
  {
    dataport::removeListener(m_logger, m_listeners, type, listener,
                             "removeConnectorDataListener(): Unknown Listener Type");
  }

  void OutPortBase::addConnectorListener(ConnectorListenerType type, ConnectorListener* listener,
                                         bool autoclean)
  {
    dataport::addListener(m_logger, m_listeners, type, listener, autoclean,
                          "addConnectorListener(): Unknown Listener Type");
  }

  void OutPortBase::removeConnectorListener(ConnectorListenerType type,
                                            ConnectorListener* listener)
  {
    dataport::removeListener(m_logger, m_listeners, type, listener,
                             "removeConnectorListener(): Unknown Listener Type");
  }

  bool OutPortBase::isLittleEndian() const
  {
    return m_littleEndian;
  }
}
