#include <vela/OutPortBase.h>

#include <vela/detail/OutPortPullConnector.h>
#include <vela/detail/OutPortPushConnector.h>
#include <vela/detail/PublisherBase.h>

#include <plinth/StringUtil.h>

#include "DataPortSupport.h"

#include <algorithm>
#include <deque>
#include <new>
#include <thread>
#include <utility>

namespace RTC
{
  namespace
  {
    const char* const listenerErrors[4] = {
      "addConnectorDataListener(): Unknown Listener Type",
      "removeConnectorDataListener(): Unknown Listener Type",
      "addConnectorListener(): Unknown Listener Type",
      "removeConnectorListener(): Unknown Listener Type",
    };
  }

  class OutPortBase::Teardown
  {
  public:
    Teardown() = default;
    Teardown(const Teardown&) = delete;
    Teardown& operator=(const Teardown&) = delete;

    //! Waits until every connector handed over has gone.
    ~Teardown()
    {
      std::thread last;
      {
        std::lock_guard<std::mutex> guard(m_mutex);
        last = std::move(m_thread);
      }
      if (last.joinable())
        {
          last.join();
        }
    }

    //! Hands the connector over; starts the thread when none runs (the one
    //! that ran before has ended, and is joined here, with no lock held).
    //! From the thread itself (a listener of a connector going there) it
    //! only queues.
    void take(ConnectorRef connector)
    {
      std::thread ended;
      {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_queue.push_back(std::move(connector));
        if (m_running)
          {
            return;
          }
        m_running = true;
        ended = std::move(m_thread);
        m_thread = std::thread([this] { run(); });
      }
      if (ended.joinable())
        {
          ended.join();
        }
    }

  private:
    void run()
    {
      std::unique_lock<std::mutex> lock(m_mutex);
      while (!m_queue.empty())
        {
          ConnectorRef next = std::move(m_queue.front());
          m_queue.pop_front();
          lock.unlock();
          next.reset();
          lock.lock();
        }
      m_running = false;
    }

    //! Guards the queue, the flag and the thread object; never held while
    //! a connector goes or a thread is joined.
    std::mutex m_mutex;
    std::deque<ConnectorRef> m_queue;
    bool m_running = false;
    std::thread m_thread;
  };

  OutPortBase::OutPortBase(const char* name, const char* data_type)
    : DataPortBase<OutPortConnector>(name, listenerErrors),
      m_teardown(new Teardown)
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
    // No request of a peer may run in the port while its connectors go.
    withdraw();
    m_connectors.clear();
    m_teardown.reset();
  }

  void OutPortBase::retire(ConnectorRef connector)
  {
    const auto* push = dynamic_cast<const OutPortPushConnector*>(connector.get());
    if (push != nullptr && push->sendsOnAThread())
      {
        m_teardown->take(std::move(connector));
        return;
      }
    connector.reset();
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

  void OutPortBase::configure()
  {
  }

  void OutPortBase::initConsumers()
  {
    static const dataport::OfferTexts texts = {"initConsumers()",
                                               "consumer_types",
                                               "available InPortConsumer: %s",
                                               Logger::PARANOID,
                                               "allowed consumers: %s",
                                               "push",
                                               "dataflow_type push is supported",
                                               Logger::PARANOID};
    m_consumerTypes =
      dataport::offerTypes<InPortConsumerFactory>(m_logger, m_properties, texts,
                                                  [this](const char* key, const char* value) {
                                                    appendProperty(key, value);
                                                  });
  }

  void OutPortBase::initProviders()
  {
    static const dataport::OfferTexts texts = {"initProviders()",
                                               "provider_types",
                                               "available OutPortProviders: %s",
                                               Logger::PARANOID,
                                               "allowed providers: %s",
                                               "pull",
                                               "dataflow_type pull is supported",
                                               Logger::DEBUG};
    m_providerTypes =
      dataport::offerTypes<OutPortProviderFactory>(m_logger, m_properties, texts,
                                                   [this](const char* key, const char* value) {
                                                     appendProperty(key, value);
                                                   });
  }

  ReturnCode_t OutPortBase::connect(ConnectorProfile& connector_profile)
  {
    RTC_TRACE(m_logger, "OutPortBase::connect()");
    // The bounds hold for what the caller sent, before the offer is added.
    if (refusedAtConnect(connector_profile))
      {
        return BAD_PARAMETER;
      }
    dataport::offerByteOrders(m_logger, connector_profile);
    return startConnection(connector_profile);
  }

  ReturnCode_t OutPortBase::publishInterfaces(ConnectorProfile& cprof)
  {
    return publishConnection(cprof);
  }

  ReturnCode_t OutPortBase::subscribeInterfaces(const ConnectorProfile& cprof)
  {
    return subscribeConnection(cprof);
  }

  OutPortBase::ConnectionView OutPortBase::viewOf(const ConnectorProfile& cprof)
  {
    ConnectionView view;
    view.prop = dataport::connectionProperties(m_properties, cprof, "outport");
    view.flow = dataport::dataflowType(view.prop);
    view.littleEndian = true;
    view.byteOrderKnown = checkEndian(view.prop, view.littleEndian);
    return view;
  }

  const char* OutPortBase::publishingFlow() const
  {
    return "pull";
  }

  const char* OutPortBase::subscribingFlow() const
  {
    return "push";
  }

  ReturnCode_t OutPortBase::openPublished(ConnectorProfile& cprof, ConnectionView& view)
  {
    OutPortProvider* provider = createProvider(cprof, view.prop);
    if (provider == nullptr)
      {
        return BAD_PARAMETER;
      }
    if (!createConnector(cprof, view.prop, provider))
      {
        return RTC_ERROR;
      }
    RTC_DEBUG(m_logger, "publishInterface() successfully finished.");
    return RTC_OK;
  }

  ReturnCode_t OutPortBase::openSubscribed(const ConnectorProfile& cprof, ConnectionView& view)
  {
    InPortConsumer* consumer = createConsumer(cprof, view.prop);
    if (consumer == nullptr)
      {
        return BAD_PARAMETER;
      }
    if (!createConnector(cprof, view.prop, consumer, view.littleEndian))
      {
        return RTC_ERROR;
      }
    RTC_DEBUG(m_logger, "subscribeInterfaces() successfully finished.");
    return RTC_OK;
  }

  OutPortProvider* OutPortBase::createProvider(ConnectorProfile& cprof, plinth::Properties& prop)
  {
    static const dataport::PieceTexts texts = {"no provider found", "provider creation failed",
                                               "provider created", "provider",
                                               "publishing interface information error"};
    return dataport::makePiece<OutPortProviderFactory, OutPortProvider>(
      m_logger, prop, m_providerTypes, texts, getOrbAccess(),
      [&](OutPortProvider& provider) { return provider.publishInterface(cprof.properties); });
  }

  InPortConsumer* OutPortBase::createConsumer(const ConnectorProfile& cprof,
                                              plinth::Properties& prop)
  {
    static const dataport::PieceTexts texts = {"no consumer found", "consumer creation failed",
                                               "consumer created", "consumer",
                                               "interface subscription failed."};
    return dataport::makePiece<InPortConsumerFactory, InPortConsumer>(
      m_logger, prop, m_consumerTypes, texts, getOrbAccess(),
      [&](InPortConsumer& consumer) { return consumer.subscribeInterface(cprof.properties); });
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
    publishConnector(connector);
    return connector;
  }

  OutPortBase::ConnectorRef OutPortBase::createConnector(const ConnectorProfile& cprof,
                                                         plinth::Properties& prop,
                                                         OutPortProvider* provider)
  {
    RTC_VERBOSE(m_logger, "createConnector()");
    bool littleEndian = true;
    if (!checkEndian(prop, littleEndian))
      {
        OutPortProviderFactory::instance().deleteObject(provider);
        RTC_ERROR(m_logger, "unsupported endian");
        return nullptr;
      }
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
    // Writes store in the connection's byte order from the first on: set
    // before the writers reach the connector.
    connector->setEndian(littleEndian);
    provider->setConnector(connector.get());
    publishConnector(connector);
    return connector;
  }

  void OutPortBase::activateInterfaces()
  {
    RTC_TRACE(m_logger, "activateInterfaces()");
    m_connectors.forEach([](const ConnectorRef& c) { c->activate(); });
  }

  void OutPortBase::deactivateInterfaces()
  {
    RTC_TRACE(m_logger, "deactivateInterfaces()");
    m_connectors.forEach([](const ConnectorRef& c) { c->deactivate(); });
  }
}
