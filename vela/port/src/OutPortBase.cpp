/*
 * Implements the sending side of a data port: it offers its transports, turns accepted connections
 * into push or pull connectors, and takes them down again. init() has to run before connections
 * are made, because it fills the consumer and provider type lists that createConsumer() and
 * createProvider() pass on. PortBase's connect chain then drives the work: a pull connector is
 * built around a provider, a push connector around a consumer, and both end in publishConnector().
 * Lost connections are removed locally first, and peers that did not take the notice are told
 * again from tasks on m_teardown.
 */
#include <vela/OutPortBase.h>

#include <vela/detail/OutPortPullConnector.h>
#include <vela/detail/OutPortPushConnector.h>
#include <vela/detail/PublisherBase.h>

#include <plinth/StringUtil.h>

#include "DataPortSupport.h"

#include <algorithm>
#include <chrono>
#include <new>
#include <utility>

namespace RTC
{
  namespace
  {
    // The base class receives a pointer to this array, so it has static storage and stays valid
    // after the constructor returns.
    const char* const listenerErrors[4] = {
      "addConnectorDataListener(): Unknown Listener Type",
      "removeConnectorDataListener(): Unknown Listener Type",
      "addConnectorListener(): Unknown Listener Type",
      "removeConnectorListener(): Unknown Listener Type",
    };
  }

  OutPortBase::OutPortBase(const char* name, const char* data_type)
    : DataPortBase<OutPortConnector>(name, listenerErrors)
  {
    RTC_DEBUG(m_logger, "Port name: %s", name);
    RTC_DEBUG(m_logger, "setting port.port_type: DataOutPort");
    RTC_DEBUG(m_logger, "setting dataport.data_type: %s", data_type);
    dataport::describe(m_profile, "DataOutPort", data_type);

    std::vector<std::string> publishers = PublisherFactory::instance().getIdentifiers();
    // Sorted so that the advertised value does not depend on the order in which the factory lists
    // its types.
    std::sort(publishers.begin(), publishers.end());
    std::string subscription = plinth::flatten(publishers);
    plinth::eraseBlank(subscription);
    RTC_DEBUG(m_logger, "available subscription_type: %s", subscription.c_str());
    addProperty("dataport.subscription_type", subscription.c_str());
  }

  // The order matters: requests are shut out first, then the connectors go, and the drain comes
  // last. Tasks posted to m_teardown capture this, so none may be left when the members are
  // destroyed.
  OutPortBase::~OutPortBase()
  {
    RTC_TRACE(m_logger, "~OutPortBase()");
    // No request of a peer may run in the port while its connectors go.
    withdraw();
    m_connectors.clear();
    // Every connector, and every clean-up of a lost connection, has gone
    // when this returns; a delayed notice to a peer is dropped.
    m_teardown->drain();
  }

  // Lets go of one connector in the way its publisher needs. A push connector with a buffered
  // publisher only loses this reference here; the others take the base class's way.
  void OutPortBase::retire(ConnectorRef connector)
  {
    // The cast yields null for a pull connector and for an empty reference, so both fall through
    // to the base class.
    const auto* push = dynamic_cast<const OutPortPushConnector*>(connector.get());
    if (push != nullptr && push->sendsOnAThread())
      {
        connector.reset(); // to the clean-up thread when it is the last
        return;
      }
    DataPortBase<OutPortConnector>::retire(std::move(connector));
  }

  // Handed to ownConnector() for push connectors to tell whether the calling thread may destroy
  // one. The answer is no when that thread is the connector's own sending thread, since the
  // teardown joins it and it would wait for itself.
  bool OutPortBase::mayEndHere(OutPortConnector* connector)
  {
    const auto* push = dynamic_cast<const OutPortPushConnector*>(connector);
    return push == nullptr || !push->sendsOnThisThread();
  }

  // Takes a lost connection down in the background. The task holds its own copy of the id, because
  // the caller's string may be gone when it runs.
  void OutPortBase::cleanUpLost(const std::string& id)
  {
    // The writer never runs this itself, not even when no thread can be
    // had: telling the peer may wait for one call time-out.
    m_teardown->post(
      [this, id] {
        PortServiceList untold;
        // True only for the call that really removed the connection, so when two threads report
        // the same loss, one of them tells the peers.
        if (disconnectLost(id, untold))
          {
            tellAgainLater(id, untold, 0);
          }
      },
      false);
  }

  // Replaces the base version, which goes through disconnect() and its chain. Here the connection
  // is removed locally before any peer is called, so a dead peer cannot keep it listed. The first
  // notices run on the calling thread; only repeats go to m_teardown.
  void OutPortBase::disconnectDead(const std::string& id)
  {
    PortServiceList untold;
    if (disconnectLost(id, untold))
      {
        tellAgainLater(id, untold, 0);
      }
  }

  // Schedules one more round of notices for the peers in untold, and each round calls this again
  // with those still unanswered. It ends when the list is empty or the attempts are used up.
  void OutPortBase::tellAgainLater(const std::string& id, const PortServiceList& untold,
                                   int attempt)
  {
    if (untold.length() == 0)
      {
        return;
      }
    // attempt starts at 0 after disconnectLost() has told the peers once, so attempt + 1 notices
    // have gone out by now. With a limit of 3, the calls with attempt 0 and 1 schedule a round and
    // the call with 2 gives up.
    if (attempt + 1 >= LOST_NOTICE_ATTEMPTS)
      {
        RTC_WARN(m_logger,
                 "Connection %s: a peer port did not answer its disconnection %d times; "
                 "it is no longer told",
                 id.c_str(), LOST_NOTICE_ATTEMPTS);
        return;
      }
    // A peer that stopped answering (stopped, or slow) is told again once
    // it may answer: 1 s, 2 s, 4 s ... at most 60 s apart.
    const int shift = attempt < 6 ? attempt : 6;
    // Attempt 5 waits 1 << 5 = 32 s; attempt 6 gives 64, cut to 60. Capping the shift at 6 also
    // keeps it from overflowing for high attempts.
    const std::chrono::seconds delay(std::min(60, 1 << shift));
    // The list is captured by value, which duplicates its references, so the peers stay callable
    // after the caller's list is gone.
    m_teardown->postAfter(delay, [this, id, untold, attempt] {
      RTC_DEBUG(m_logger, "Connection %s: telling its peers again", id.c_str());
      PortServiceList still;
      for (CORBA::ULong i = 0; i < untold.length(); ++i)
        {
          // Also true for a peer that no longer exists and once this port is withdrawn, so neither
          // is carried into the next round.
          if (!tellDisconnected(untold[i], id))
            {
              const CORBA::ULong n = still.length();
              still.length(n + 1);
              // The sequence releases its elements when it goes, so it needs a reference of its
              // own.
              still[n] = RTC::PortService::_duplicate(untold[i]);
            }
        }
      tellAgainLater(id, still, attempt + 1);
    });
  }

  // Merges the given properties first, since the later steps read m_properties: the transport
  // offers and the connection limit both come from the merged set.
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
    // A negative limit means no limit. With a limit of 2, _publishInterfaces() refuses a chain
    // that finds two other connections stored or being made.
    setConnectionLimit(dataport::connectionLimit(m_logger, m_properties));
  }

  // Does nothing in this class. init() calls it after the merge and before the transports are
  // offered.
  void OutPortBase::configure()
  {
  }

  // Fills m_consumerTypes with the push transports the properties allow and advertises them in the
  // port profile.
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
    // offerTypes() writes to the profile through the callback, so the change is made by
    // appendProperty() under m_profileMutex.
    m_consumerTypes =
      dataport::offerTypes<InPortConsumerFactory>(m_logger, m_properties, texts,
                                                  [this](const char* key, const char* value) {
                                                    appendProperty(key, value);
                                                  });
  }

  // The pull counterpart of initConsumers(): fills m_providerTypes, from which provider creation
  // is served.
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

  // PortBase::connect() with one step added between the check and the start: the byte orders must
  // be in the profile before startConnection() sends it to the first listed port.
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

  // First step of notify_connect(), run before the next port is called, so whatever a provider
  // adds to cprof travels on along the chain.
  ReturnCode_t OutPortBase::publishInterfaces(ConnectorProfile& cprof)
  {
    return publishConnection(cprof);
  }

  ReturnCode_t OutPortBase::subscribeInterfaces(const ConnectorProfile& cprof)
  {
    return subscribeConnection(cprof);
  }

  // Gathers what the connection steps need to know from the profile and the port's own properties.
  // An unusable byte order is recorded in byteOrderKnown and not reported here.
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

  // Push belongs to the subscribing step because by then the ports before and after this one have
  // published, so the consumer can find the in port's interface data in the profile.
  const char* OutPortBase::subscribingFlow() const
  {
    return "push";
  }

  // The provider changes hands here: createConnector() either passes it to the connector or gives
  // it back, so a failure needs no clean-up. BAD_PARAMETER means no provider could be made,
  // RTC_ERROR that the connector failed.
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
    // The byte order comes from the view here, while the provider overload reads it from the
    // properties itself.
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
    // Publishing is part of making the provider: the callback writes its interface data into
    // cprof.properties, which is why the profile is not const here.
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
        // The constructor takes over the consumer and gives it back when it fails, so the handler
        // below must not delete it. It reports refused properties as bad_alloc too, so that
        // handler covers more than lack of memory.
        connector = ownConnector(new OutPortPushConnector(dataport::connectorInfo(cprof, prop),
                                                          consumer, m_listeners),
                                 nullptr, &OutPortBase::mayEndHere);
      }
    catch (const std::bad_alloc&)
      {
        RTC_ERROR(m_logger, "OutPortPushConnector creation failed");
        return nullptr;
      }
    RTC_TRACE(m_logger, "OutPortPushConnector created");
    connector->setEndian(littleEndian);
    // Comes last, so writers meet a connector whose byte order is already set.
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
        // No connector owns the provider yet, so it has to go back to its factory here.
        OutPortProviderFactory::instance().deleteObject(provider);
        RTC_ERROR(m_logger, "unsupported endian");
        return nullptr;
      }
    ConnectorRef connector;
    try
      {
        // No mayEndHere() check is passed, since a pull connector has no publisher and so no
        // sending thread that could end it.
        connector = ownConnector(
          new OutPortPullConnector(dataport::connectorInfo(cprof, prop), provider, m_listeners));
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

  // Reaches the publishers of push connectors; for pull connectors activate() does nothing.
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
