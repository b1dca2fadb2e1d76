/*
 * Connects a port's CORBA providers and consumers by exchanging reference strings through a
 * connector profile. Registration records each servant or consumer; publishInterfaces then writes
 * the providers' strings into the profile, subscribeInterfaces looks up a string for each consumer
 * and binds it, and unsubscribeInterfaces repeats the lookup to release only what that connection
 * bound. m_connectorsMutex guards the records and the active flag, and keyPrefix takes
 * m_profileMutex while it is held, so the order must stay that way round. A provider's string is
 * made once, at registration, and does not change while its servant is switched on and off.
 */
#include <vela/CorbaPort.h>

#include <vela/CORBA_SeqUtil.h>
#include <vela/NVUtil.h>
#include <vela/OrbAccess.h>

#include <plinth/Guard.h>
#include <plinth/StringUtil.h>

#include <algorithm>
#include <sstream>

namespace RTC
{
  namespace
  {
    std::string text(const plinth::Properties& prop)
    {
      std::ostringstream out;
      out << prop;
      return out.str();
    }

    //! The string value of the pair at index; false when it holds no string.
    bool stringAt(const SDOPackage::NVList& nv, CORBA::Long index, std::string& value)
    {
      const char* str = nullptr;
      if (!(nv[static_cast<CORBA::ULong>(index)].value >>= str) || str == nullptr)
        {
          return false;
        }
      value = str;
      return true;
    }

    //! The reference string under the name; false when there is no such
    //! pair or (logged) its value is no string.
    bool iorUnder(Logger& logger, const SDOPackage::NVList& nv, const std::string& name,
                  std::string& ior)
    {
      const CORBA::Long at = NVUtil::find_index(nv, name.c_str());
      if (at < 0)
        {
          return false;
        }
      if (!stringAt(nv, at, ior))
        {
          RTC_WARN(logger, "Cannot extract Provider IOR string");
          return false;
        }
      return true;
    }

    /*!
     * Appends the port's own pairs after removing every pair of the same
     * name: a connector profile from a caller must not carry another
     * object's reference under a provider's key, which a consumer would
     * find first.
     */
    void replaceAll(SDOPackage::NVList& properties, const SDOPackage::NVList& own)
    {
      for (CORBA::ULong i = 0; i < own.length(); ++i)
        {
          CORBA::Long at;
          // One match is found at a time, so the search repeats: a profile carrying "port.X" twice
          // loses both pairs before the port's own is appended.
          while ((at = NVUtil::find_index(properties, own[i].name)) >= 0)
            {
              CORBA_SeqUtil::erase(properties, at);
            }
        }
      NVUtil::append(properties, own);
    }
  }

  // ------------------------------------------------------------ records

  //! A servant's place in the POA, shared by the copies of its record.
  class CorbaPort::CorbaProviderHolder::Registration
  {
  public:
    Registration(PortableServer::POA_ptr poa, PortableServer::ServantBase* servant)
      : m_poa(PortableServer::POA::_duplicate(poa)),
        m_servant(servant)
    {
      // On a POA with implicit activation, as the root POA has, servant_to_id activates the
      // servant and assigns its id. Keeping that id lets activate and deactivate switch the same
      // object on and off, so a reference given out earlier fits again after reactivation.
      m_oid = m_poa->servant_to_id(m_servant);
    }
    // Runs when the last copy of the record goes, so destroying one copy of a CorbaProviderHolder
    // does not switch off a servant that another still uses.
    ~Registration() { deactivate(); }
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;

    void activate()
    {
      try
        {
          m_poa->activate_object_with_id(m_oid.in(), m_servant);
        }
      catch (...)
        {
          // Active already, or the POA is gone.
        }
    }

    void deactivate()
    {
      try
        {
          m_poa->deactivate_object(m_oid.in());
        }
      catch (...)
        {
          // Inactive already, or the POA is gone.
        }
    }

    CORBA::Object_ptr reference() { return m_poa->id_to_reference(m_oid.in()); }

  private:
    PortableServer::POA_var m_poa;
    // Not owned: the servant must outlive its record, which hands this pointer to the POA at each
    // activation.
    PortableServer::ServantBase* m_servant;
    PortableServer::ObjectId_var m_oid;
  };

  CorbaPort::CorbaProviderHolder::CorbaProviderHolder(const char* type_name,
                                                      const char* instance_name,
                                                      PortableServer::ServantBase* servant,
                                                      OrbAccess& orb)
    : m_typeName(type_name),
      m_instanceName(instance_name)
  {
    m_registration = std::make_shared<Registration>(orb.rootPoa(), servant);
    // id_to_reference needs an active object, so the servant is switched on just long enough to
    // make the string. It is left inactive afterwards: the string can be published early, while
    // requests are served only once the port activates its interfaces.
    m_registration->activate();
    CORBA::Object_var obj = m_registration->reference();
    CORBA::String_var ior = orb.object_to_string(obj.in());
    m_ior = ior.in();
    m_registration->deactivate();
  }

  CorbaPort::CorbaProviderHolder::~CorbaProviderHolder() = default;

  void CorbaPort::CorbaProviderHolder::activate()
  {
    m_registration->activate();
  }

  void CorbaPort::CorbaProviderHolder::deactivate()
  {
    m_registration->deactivate();
  }

  CorbaPort::CorbaConsumerHolder::CorbaConsumerHolder(const char* type_name,
                                                      const char* instance_name,
                                                      CorbaConsumerBase* consumer)
    : m_typeName(type_name),
      m_instanceName(instance_name),
      m_consumer(consumer)
  {
  }

  bool CorbaPort::CorbaConsumerHolder::setObject(const std::string& ior,
                                                 const std::string& connector_id, OrbAccess& orb)
  {
    CORBA::Object_var obj = orb.string_to_object(ior.c_str());
    if (CORBA::is_nil(obj))
      {
        return false;
      }
    // A refused reference must not cost the binding of a live connection.
    CORBA::Object_var before = CORBA::Object::_duplicate(m_consumer->getObject());
    // The duplicate above keeps the old object alive even if the consumer drops its own reference
    // while it tries the new one. With no earlier object there is nothing to put back, and a
    // consumer that still holds the old one is left alone.
    const auto restore = [&] {
      if (!CORBA::is_nil(before) && m_consumer->getObject() != before.in())
        {
          m_consumer->setObject(before.in());
        }
    };
    bool bound = false;
    try
      {
        bound = m_consumer->setObject(obj.in());
      }
    catch (...)
      {
        restore();
        throw;
      }
    if (!bound)
      {
        restore();
        return false;
      }
    // Recorded only after success: after a refusal the old string and connector id stay, so the
    // earlier connection can still be released by them.
    m_ior = ior;
    m_connectorId = connector_id;
    return true;
  }

  void CorbaPort::CorbaConsumerHolder::releaseObject()
  {
    m_consumer->releaseObject();
    m_ior.clear();
    m_connectorId.clear();
  }

  // --------------------------------------------------------------- port

  CorbaPort::CorbaPort(const char* name) : PortBase(name), m_active(false)
  {
    addProperty("port.port_type", "CorbaPort");
  }

  CorbaPort::~CorbaPort()
  {
    // No request of a peer may run in the port while its records go.
    withdraw();
  }

  void CorbaPort::init(plinth::Properties& prop)
  {
    RTC_TRACE(m_logger, "init()");
    RTC_PARANOID(m_logger, "given properties:");
    RTC_DEBUG_STR(m_logger, text(prop));
    m_properties << prop;
    RTC_PARANOID(m_logger, "updated properties:");
    RTC_DEBUG_STR(m_logger, text(m_properties));

    // A value that is not a number leaves no limit (a failed conversion
    // would otherwise leave 0, which refuses every connection).
    int limit = -1;
    const std::string value = m_properties.getProperty("connection_limit", "-1");
    if (!plinth::stringTo(limit, value.c_str()))
      {
        RTC_ERROR(m_logger, "invalid connection_limit value: %s", value.c_str());
        limit = -1;
      }
    setConnectionLimit(limit);
  }

  // Makes the record first and the profile entry second, so either failure leaves neither: a
  // constructor that throws has added nothing, and a refused entry is undone by removing the
  // record, whose destructor deactivates the servant. Null names count as empty strings, and an
  // instance name can be used by one provider only.
  bool CorbaPort::registerProvider(const char* instance_name, const char* type_name,
                                   PortableServer::ServantBase& provider)
  {
    const std::string instance(instance_name != nullptr ? instance_name : "");
    const std::string type(type_name != nullptr ? type_name : "");
    RTC_TRACE(m_logger, "registerProvider(instance=%s, type_name=%s)", instance.c_str(),
              type.c_str());

    plinth::Guard<plinth::Mutex> guard(m_connectorsMutex);
    // Refused before the servant is touched: making a second record of a
    // servant that is published already would deactivate it.
    const bool known =
      std::any_of(m_providers.begin(), m_providers.end(),
                  [&](const CorbaProviderHolder& p) { return p.instanceName() == instance; });
    if (known)
      {
        RTC_ERROR(m_logger, "appending provider interface failed");
        return false;
      }
    try
      {
        const std::shared_ptr<OrbAccess> given = getOrbAccess();
        m_providers.emplace_back(type.c_str(), instance.c_str(), &provider,
                                 given ? *given : OrbAccess::process());
      }
    catch (...)
      {
        RTC_ERROR(m_logger, "appending provider interface failed");
        return false;
      }
    if (!appendInterface(instance.c_str(), type.c_str(), PROVIDED))
      {
        m_providers.pop_back();
        RTC_ERROR(m_logger, "appending provider interface failed");
        return false;
      }
    // Registered while the port's interfaces are up: up with them.
    if (m_active)
      {
        m_providers.back().activate();
      }
    return true;
  }

  // The entry comes first here, so a refusal leaves no record to undo. The consumer is kept by
  // pointer and must outlive its record.
  bool CorbaPort::registerConsumer(const char* instance_name, const char* type_name,
                                   CorbaConsumerBase& consumer)
  {
    RTC_TRACE(m_logger, "registerConsumer()");
    const char* instance = instance_name != nullptr ? instance_name : "";
    const char* type = type_name != nullptr ? type_name : "";
    plinth::Guard<plinth::Mutex> guard(m_connectorsMutex);
    if (!appendInterface(instance, type, REQUIRED))
      {
        return false;
      }
    m_consumers.emplace_back(type, instance, &consumer);
    return true;
  }

  void CorbaPort::activateInterfaces()
  {
    plinth::Guard<plinth::Mutex> guard(m_connectorsMutex);
    // Set under the lock that registerProvider takes, so a provider being registered meanwhile is
    // activated either by this loop or by registerProvider.
    m_active = true;
    for (CorbaProviderHolder& provider : m_providers)
      {
        provider.activate();
      }
  }

  void CorbaPort::deactivateInterfaces()
  {
    plinth::Guard<plinth::Mutex> guard(m_connectorsMutex);
    m_active = false;
    for (CorbaProviderHolder& provider : m_providers)
      {
        provider.deactivate();
      }
  }

  // Inserts ".port" behind the owner's instance name: owner "Robot0" and port "Robot0.arm" give
  // "Robot0.port.arm". std::min keeps the position inside a shorter name, where insert would
  // throw: "arm" under the same owner gives "arm.port".
  std::string CorbaPort::keyPrefix() const
  {
    plinth::Guard<plinth::Mutex> guard(m_profileMutex);
    std::string name(m_profile.name);
    name.insert(std::min(m_ownerInstanceName.size(), name.size()), ".port");
    return name;
  }

  // Each provider goes in under two keys with the same string. For the prefix "Robot0.port.arm"
  // and the descriptor "D.d" they are "Robot0.port.arm.provided.D.d", which findProvider reaches
  // through a mapping in the profile, and "port.D.d", which findProviderOld looks for. An error
  // from _publishInterfaces returns before the profile is changed here.
  ReturnCode_t CorbaPort::publishInterfaces(ConnectorProfile& connector_profile)
  {
    RTC_TRACE(m_logger, "publishInterfaces()");
    const ReturnCode_t ret = _publishInterfaces();
    if (ret != RTC_OK)
      {
        return ret;
      }

    // The records are guarded by the connection lock; the step calls no
    // other port and no listener.
    plinth::Guard<plinth::Mutex> guard(m_connectorsMutex);
    const std::string provided = keyPrefix() + ".provided.";
    SDOPackage::NVList properties;
    for (const CorbaProviderHolder& provider : m_providers)
      {
        const std::string descriptor = provider.descriptor();
        CORBA_SeqUtil::push_back(properties, NVUtil::newNV((provided + descriptor).c_str(),
                                                           provider.ior().c_str()));
        CORBA_SeqUtil::push_back(properties, NVUtil::newNV(("port." + descriptor).c_str(),
                                                           provider.ior().c_str()));
      }
    replaceAll(connector_profile.properties, properties);
    RTC_DEBUG(m_logger, "%s", NVUtil::toString(properties).c_str());
    return RTC_OK;
  }

  ReturnCode_t CorbaPort::subscribeInterfaces(const ConnectorProfile& connector_profile)
  {
    RTC_TRACE(m_logger, "subscribeInterfaces()");
    const SDOPackage::NVList& nv = connector_profile.properties;
    RTC_DEBUG(m_logger, "%s", NVUtil::toString(nv).c_str());

    bool strict = false;
    const CORBA::Long at = NVUtil::find_index(nv, "port.connection.strictness");
    std::string strictness;
    if (at >= 0 && stringAt(nv, at, strictness))
      {
        // Only the exact word "strict" counts; other text, a missing pair or a value that is no
        // string leaves best effort.
        strict = strictness == "strict";
        RTC_DEBUG(m_logger, "Connetion strictness is: %s", strict ? "strict" : "best_effort");
      }

    const std::string id(connector_profile.connector_id);
    plinth::Guard<plinth::Mutex> guard(m_connectorsMutex);
    for (CorbaConsumerHolder& consumer : m_consumers)
      {
        std::string ior;
        if (findProvider(nv, consumer, ior) || findProviderOld(nv, consumer, ior))
          {
            // The result does not affect the return value: strict fails on a missing provider, not
            // on a found reference that the consumer refuses.
            setObject(ior, id, consumer);
            continue;
          }
        if (strict)
          {
            RTC_ERROR(m_logger, "subscribeInterfaces() failed.");
            return RTC_ERROR;
          }
      }
    RTC_TRACE(m_logger, "subscribeInterfaces() successfully finished.");
    return RTC_OK;
  }

  void CorbaPort::unsubscribeInterfaces(const ConnectorProfile& connector_profile)
  {
    RTC_TRACE(m_logger, "unsubscribeInterfaces()");
    const SDOPackage::NVList& nv = connector_profile.properties;
    RTC_DEBUG(m_logger, "%s", NVUtil::toString(nv).c_str());

    const std::string id(connector_profile.connector_id);
    plinth::Guard<plinth::Mutex> guard(m_connectorsMutex);
    for (CorbaConsumerHolder& consumer : m_consumers)
      {
        std::string ior;
        // The lookup must give the string that was bound, so the profile has to carry the same
        // pairs as at subscribeInterfaces; otherwise the binding stays.
        if (findProvider(nv, consumer, ior) || findProviderOld(nv, consumer, ior))
          {
            RTC_DEBUG(m_logger, "Correspoinding consumer found.");
            releaseObject(ior, id, consumer);
          }
      }
  }

  // Follows two pairs: the consumer's ".required." key holds the name of a provider's key, and
  // that key holds the reference. For example "Robot0.port.arm.required.D.d" has the value
  // "Hand0.port.grip.provided.D.e", whose own value is the "IOR:" string, so the two descriptors
  // may differ. A break at either step gives false.
  bool CorbaPort::findProvider(const SDOPackage::NVList& nv, CorbaConsumerHolder& cons,
                               std::string& iorstr)
  {
    const std::string key = keyPrefix() + ".required." + cons.descriptor();
    const CORBA::Long at = NVUtil::find_index(nv, key.c_str());
    if (at < 0)
      {
        return false;
      }
    std::string provided;
    if (!stringAt(nv, at, provided))
      {
        RTC_WARN(m_logger, "Cannot extract Provider interface descriptor");
        return false;
      }
    if (!iorUnder(m_logger, nv, provided, iorstr))
      {
        return false;
      }
    RTC_DEBUG(m_logger, "interface matched with new descriptor: %s", key.c_str());
    return true;
  }

  // Takes one step: it matches the "port." key that publishInterfaces writes, so consumer and
  // provider must have equal descriptors, and the port's name plays no part.
  bool CorbaPort::findProviderOld(const SDOPackage::NVList& nv, CorbaConsumerHolder& cons,
                                  std::string& iorstr)
  {
    const std::string key = "port." + cons.descriptor();
    if (!iorUnder(m_logger, nv, key, iorstr))
      {
        return false;
      }
    RTC_INFO(m_logger, "interface matched with old descriptor: %s", key.c_str());
    return true;
  }

  bool CorbaPort::setObject(const std::string& ior, const std::string& connector_id,
                            CorbaConsumerHolder& cons)
  {
    // These words ask for no binding: the call succeeds, and the consumer's present object and its
    // record stay unchanged.
    if (ior == "null" || ior == "nil")
      {
        return true;
      }
    if (ior.compare(0, 4, "IOR:") != 0)
      {
        return false;
      }
    // An unreadable string, or an object that cannot be asked for its
    // type, is a reference the consumer cannot take, not a failed chain.
    bool bound = false;
    try
      {
        const std::shared_ptr<OrbAccess> given = getOrbAccess();
        bound = cons.setObject(ior, connector_id, given ? *given : OrbAccess::process());
      }
    catch (const CORBA::SystemException& e)
      {
        RTC_DEBUG(m_logger, "%s raised for %s", e._name(), cons.descriptor().c_str());
      }
    catch (...)
      {
        RTC_DEBUG(m_logger, "unknown exception raised for %s", cons.descriptor().c_str());
      }
    if (!bound)
      {
        RTC_ERROR(m_logger, "Cannot narrow reference");
        return false;
      }
    RTC_TRACE(m_logger, "setObject() done");
    return true;
  }

  bool CorbaPort::releaseObject(const std::string& ior, const std::string& connector_id,
                                CorbaConsumerHolder& cons)
  {
    // A consumer remembers only its latest binding. If connection c1 binds and then c2 rebinds the
    // same consumer, disconnecting c1 fails this test and leaves c2's object in place, while
    // disconnecting c2 releases it. The id is compared besides the string because two connections
    // may carry the same reference.
    if (ior != cons.getIor() || connector_id != cons.connectorId())
      {
        RTC_WARN(m_logger, "IORs between Consumer and Connector are different.");
        return false;
      }
    cons.releaseObject();
    RTC_DEBUG(m_logger, "Consumer %s released.", cons.descriptor().c_str());
    return true;
  }
}
