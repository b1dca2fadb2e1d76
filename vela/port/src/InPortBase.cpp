/*
 * Implements the receiving end of a data port: it offers transport types, opens a connector for a
 * connection and chooses which connector serves a read. init prepares the ring buffer the
 * connectors share and the type lists from which createProvider and createConsumer pick, so it
 * belongs before the first connection. viewOf gathers a connection's settings for openPublished
 * (push, through a provider) or openSubscribed (pull, through a consumer), and both paths meet in
 * makeConnector. There the shared buffer is configured and counted as used under one lock. Reads
 * work on a snapshot of the connectors.
 */
#include <vela/InPortBase.h>

#include <vela/detail/InPortPullConnector.h>
#include <vela/detail/InPortPushConnector.h>

#include <plinth/StringUtil.h>

#include "DataPortSupport.h"

#include <atomic>
#include <functional>
#include <memory>
#include <new>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace RTC
{
  namespace
  {
    // The base class receives a bare array, so the texts are told apart by position alone: keep
    // their order.
    const char* const listenerErrors[4] = {
      "addConnectorDataListener(): Invalid listener type.",
      "removeConnectorDataListener(): Invalid listener type.",
      "addConnectorListener(): Invalid listener type.",
      "removeConnectorListener(): Invalid listener type.",
    };
  }

  // The shared buffer stays null until init makes it. A connector made with a null buffer creates
  // and owns one itself.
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
    // Connectors still present here are taken out of the set first and then disconnected one by
    // one.
    ConnectorSet<InPortConnector>::List left = m_connectors.clear();
    if (!left.empty())
      {
        RTC_ERROR(m_logger, "connector.size should be 0 in InPortBase's dtor.");
        for (const ConnectorRef& c : left)
          {
            c->disconnect();
          }
      }
    // These references have to go before drain(): one still held here would keep its connector
    // alive.
    left.clear();
    // Every connector has gone (and counted itself off the shared buffer)
    // when this returns.
    m_teardown->drain();
    if (m_sharedBuffer != nullptr)
      {
        // Deleted last, because a connector's deleter still calls removeUser() on this buffer.
        CdrBufferFactory::instance().deleteObject(m_sharedBuffer);
      }
  }

  void InPortBase::init(plinth::Properties& prop)
  {
    RTC_TRACE(m_logger, "init()");
    RTC_PARANOID(m_logger, "given properties:");
    RTC_DEBUG_STR(m_logger, prop);
    // Merged first: the type lists and the connection limit below are read from m_properties, not
    // from prop.
    dataport::mergeProperties(m_profileMutex, m_profile, m_properties, prop);
    RTC_PARANOID(m_logger, "updated properties:");
    RTC_DEBUG_STR(m_logger, m_properties);
    // The null test lets a repeated init keep the buffer that connectors may already be using.
    if (m_singlebuffer && m_sharedBuffer == nullptr)
      {
        RTC_DEBUG(m_logger, "single buffer mode.");
        m_sharedBuffer = CdrBufferFactory::instance().createObject("ring_buffer");
        // Initialisation goes on without a shared buffer; each connector then makes its own.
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
    // The result is kept because createProvider later accepts just these types for a connection.
    m_providerTypes =
      dataport::offerTypes<InPortProviderFactory>(m_logger, m_properties, texts,
                                                  [this](const char* key, const char* value) {
                                                    // Called when at least one type is allowed, so a
                                                    // port without provider types does not list the push
                                                    // flow.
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
    // The counterpart for pull: here the port fetches from the sender, so it needs consumers of
    // out-ports. createConsumer picks from this list.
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
    // This may add an entry to the caller's own profile.
    dataport::offerByteOrders(m_logger, connector_profile);
    return startConnection(connector_profile);
  }

  ReturnCode_t InPortBase::publishInterfaces(ConnectorProfile& cprof)
  {
    return publishConnection(cprof);
  }

  ReturnCode_t InPortBase::subscribeInterfaces(const ConnectorProfile& cprof)
  {
    return subscribeConnection(cprof);
  }

  InPortBase::ConnectionView InPortBase::viewOf(const ConnectorProfile& cprof)
  {
    ConnectionView view;
    // Settings below "dataport.inport" override those below "dataport", which override the port's
    // own.
    view.prop = dataport::connectionProperties(m_properties, cprof, "inport");
    view.flow = dataport::dataflowType(view.prop);
    view.littleEndian = true;
    // A byte order that cannot be used does not fail here; the outcome is recorded in the view for
    // whoever opens the connection.
    view.byteOrderKnown = checkEndian(view.prop, view.littleEndian);
    return view;
  }

  const char* InPortBase::publishingFlow() const
  {
    // Lower case, as view.flow is normalised to lower case, and the same word that initProviders
    // offers.
    return "push";
  }

  const char* InPortBase::subscribingFlow() const
  {
    return "pull";
  }

  ReturnCode_t InPortBase::openPublished(ConnectorProfile& cprof, ConnectionView& view)
  {
    // Why a piece could not be made was logged where it failed, at ERROR.
    InPortProvider* provider = createProvider(cprof, view.prop);
    // BAD_PARAMETER stands for a provider that could not be made or bound, RTC_ERROR further down
    // for a failed connector.
    if (provider == nullptr)
      {
        RTC_DEBUG(m_logger, "InPort provider creation failed.");
        return BAD_PARAMETER;
      }
    // createConnector takes the provider over, also when it fails, so it must not be deleted here.
    if (!createConnector(cprof, view.prop, provider))
      {
        RTC_DEBUG(m_logger, "PushConnector creation failed.");
        // Without parentheses this is the return code, not the logging macro of the same name.
        return RTC_ERROR;
      }
    RTC_DEBUG(m_logger, "publishInterface() successfully finished.");
    return RTC_OK;
  }

  ReturnCode_t InPortBase::openSubscribed(const ConnectorProfile& cprof, ConnectionView& view)
  {
    OutPortConsumer* consumer = createConsumer(cprof, view.prop);
    if (consumer == nullptr)
      {
        return BAD_PARAMETER;
      }
    // The byte order comes from the view here, whereas the provider's createConnector checks it
    // itself. The consumer is taken over in the same way.
    if (!createConnector(cprof, view.prop, consumer, view.littleEndian))
      {
        return RTC_ERROR;
      }
    RTC_DEBUG(m_logger, "subscribeInterfaces() successfully finished.");
    return RTC_OK;
  }

  InPortProvider* InPortBase::createProvider(ConnectorProfile& cprof, plinth::Properties& prop)
  {
    static const dataport::PieceTexts texts = {"no provider found", "provider creation failed",
                                               "provider created", "provider",
                                               "publishing interface information error"};
    // The profile is not const, so the provider can publish its interface into the properties. If
    // publishInterface returns false, the provider goes back to its factory and the result is
    // null.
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
    // Here the profile is const: the consumer subscribes with the properties it is given. A
    // refusal again ends in null.
    return dataport::makePiece<OutPortConsumerFactory, OutPortConsumer>(
      m_logger, prop, m_consumerTypes, texts, getOrbAccess(),
      [&](OutPortConsumer& consumer) { return consumer.subscribeInterface(cprof.properties); });
  }

  InPortBase::ConnectorRef InPortBase::createConnector(ConnectorProfile& cprof,
                                                       plinth::Properties& prop,
                                                       InPortProvider* provider)
  {
    bool littleEndian = true;
    if (!checkEndian(prop, littleEndian))
      {
        // No connector owns the provider yet, so it is returned to its factory here.
        InPortProviderFactory::instance().deleteObject(provider);
        RTC_ERROR(m_logger, "unsupported endian");
        return nullptr;
      }
    // From this call on the provider belongs to makeConnector, which is why the failure branch
    // below does not delete it.
    ConnectorRef connector = makeConnector<InPortPushConnector>(cprof, prop, provider);
    if (!connector)
      {
        RTC_ERROR(m_logger, "InPortPushConnector creation failed");
        return nullptr;
      }
    RTC_TRACE(m_logger, "InPortPushConnector created");
    // The provider stores what arrives only once it knows its connector,
    // which gives the byte order: set before.
    connector->setEndian(littleEndian);
    // A plain pointer: the connector owns the provider, and the provider does not keep the
    // connector alive.
    provider->setConnector(connector.get());
    // Last, so that whoever reaches the connector through the port finds its byte order and
    // provider already set.
    publishConnector(connector);
    return connector;
  }

  InPortBase::ConnectorRef InPortBase::createConnector(const ConnectorProfile& cprof,
                                                       plinth::Properties& prop,
                                                       OutPortConsumer* consumer, bool littleEndian)
  {
    ConnectorRef connector = makeConnector<InPortPullConnector>(cprof, prop, consumer);
    if (!connector)
      {
        RTC_ERROR(m_logger, "InPortPullConnector creation failed");
        return nullptr;
      }
    // Set before the connector is published, so that no read through the port meets it without its
    // byte order.
    connector->setEndian(littleEndian);
    publishConnector(connector);
    return connector;
  }

  // Makes a connector around the piece and takes the piece over in either outcome: on success the
  // connector owns it, and when the buffer settings are refused it goes back to its factory. Null
  // means that no connector was made.
  template <class Connector, class Piece>
  InPortBase::ConnectorRef InPortBase::makeConnector(const ConnectorProfile& cprof,
                                                     plinth::Properties& prop, Piece* piece)
  {
    // A piece has to return to the factory it came from: InPortProviderFactory for a provider,
    // OutPortConsumerFactory for a consumer.
    typedef typename std::conditional<std::is_same<Piece, InPortProvider>::value,
                                      InPortProviderFactory, OutPortConsumerFactory>::type Factory;
    // The shared buffer is settled under the connection lock, and counted
    // as used from then on: a chain of another connection that settles it
    // meanwhile sees it taken. The connector is made with no lock held.
    {
      plinth::Guard<plinth::Mutex> guard(m_connectorsMutex);
      if (!configureSharedBuffer(prop))
        {
          Factory::instance().deleteObject(piece);
          return nullptr;
        }
      if (m_sharedBuffer != nullptr)
        {
          // Two counts rise together: m_sharedBufferUsers tells configureSharedBuffer whether
          // settings may still change, the buffer's own count when it can give memory back. Each
          // later path that ends a connector's use has to lower both.
          ++m_sharedBufferUsers;
          m_sharedBuffer->addUser();
        }
    }
    // A connector is counted among the users of the shared buffer until
    // it has gone, and with it the provider whose puts wrote into the
    // buffer: when the last goes, the buffer gives its memory back.
    BufferBase<cdrMemoryStream>* const buffer = m_sharedBuffer;
    // The deleter keeps this reference into the port, so it must run before the port is gone; the
    // destructor's drain() waits for that. The count is atomic because the deleter lowers it
    // without the connection lock.
    std::atomic<int>& users = m_sharedBufferUsers;
    Connector* made = nullptr;
    try
      {
        // The constructors of both connector kinds turn any failure into bad_alloc after giving
        // the piece back, so the handler just undoes the counting.
        made = new Connector(dataport::connectorInfo(cprof, prop), piece, m_listeners, buffer);
      }
    catch (const std::bad_alloc&)
      {
        if (buffer != nullptr)
          {
            buffer->removeUser();
            --users;
          }
        return nullptr;
      }
    if (buffer == nullptr)
      {
        // The connector has a buffer of its own, so there is no use to count off.
        return ownConnector(made);
      }
    // The connector goes first, since its disconnect may still touch the buffer. The port's count
    // falls last: at zero, a new connection may initialise the buffer again.
    return ownConnector(made, [buffer, &users](InPortConnector* connector) {
      delete connector;
      buffer->removeUser();
      --users;
    });
  }

  // Call with m_connectorsMutex held, so that the test for users and the counting in makeConnector
  // are one step. False refuses the connection.
  bool InPortBase::configureSharedBuffer(plinth::Properties& prop)
  {
    if (m_sharedBuffer == nullptr)
      {
        // Nothing to settle: the connector configures the buffer it makes for itself.
        return true;
      }
    plinth::Properties& settings = prop.getNode("buffer");
    // Both conditions are needed. After the last connector has gone, 2 unread data may remain, and
    // initialising then would put them at risk.
    if (m_sharedBufferUsers == 0 && m_sharedBuffer->readable() == 0)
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
        // Without settings there is nothing to check and no reason for the warning below.
        return true;
      }
    CdrBufferFactory& factory = CdrBufferFactory::instance();
    // The deleter hands the trial buffer back to its factory on each way out, including after an
    // exception from init.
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
    // The connection is accepted even though its valid settings have no effect.
    return true;
  }

  // The list must not be empty, because the last fallback takes its front; both readNext overloads
  // check this first. The returned pointer is valid while the caller holds the snapshot.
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
            // The first pull connector is remembered, but the search goes on for a push connector
            // with waiting data. For a pull and a push connector in that order, 2 waiting data
            // select the push one and an empty buffer the pull one.
            puller = puller != nullptr ? puller : c.get();
            continue;
          }
        const BufferBase<cdrMemoryStream>* buffer = c->getBuffer();
        if (buffer != nullptr && buffer->readable() > 0)
          {
            return c.get();
          }
      }
    // With no data and no pull connector, the first push connector's read answers for the empty
    // buffer.
    return puller != nullptr ? puller : list->front().get();
  }

  DataPortStatus::Enum InPortBase::readNext(const ConnectorSnapshot& list, cdrMemoryStream& data)
  {
    // An empty snapshot means no connection, reported without touching a buffer.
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
            // The first count above zero is returned, not a sum: connectors on the shared buffer
            // see the same data, so 3 data seen by two connectors are 3, not 6.
            return count;
          }
      }
    return 0;
  }

  void InPortBase::activateInterfaces()
  {
    RTC_TRACE(m_logger, "activateInterfaces()");
    // Both connector kinds made here have an empty activate(), so this call does not change how
    // they receive.
    m_connectors.forEach([this](const ConnectorRef& c) {
      c->activate();
      RTC_DEBUG(m_logger, "activate connector: %s %s", c->name(), c->id());
    });
  }

  void InPortBase::deactivateInterfaces()
  {
    RTC_TRACE(m_logger, "deactivateInterfaces()");
    // Likewise empty in both kinds: the connectors stay connected and keep their buffers.
    m_connectors.forEach([this](const ConnectorRef& c) {
      c->deactivate();
      RTC_DEBUG(m_logger, "deactivate connector: %s %s", c->name(), c->id());
    });
  }
}
