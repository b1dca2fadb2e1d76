/*
 * Manages the SDO service providers and consumers attached to one component. At construction it
 * creates the enabled providers from their factory and works out which consumer types are allowed;
 * consumers are added later, one profile at a time. Providers are servants, so ending one goes
 * through releaseProvider(), which deals with the POA and with requests still running. Consumers
 * are charged by the size of their profile, and the sum is reported to m_budget as one share. Each
 * list has its own mutex, and the consumer mutex also covers the charges and the allowed types.
 */
#include <vela/detail/SdoServiceAdmin.h>

#include <vela/NVUtil.h>
#include <vela/RTObject.h>
#include <vela/detail/ReplyBounds.h>

#include <plinth/Guard.h>
#include <plinth/StringUtil.h>
#include <plinth/UUID.h>

#include <memory>

namespace RTC
{
  namespace
  {
    // The enabled lists are read from the component's properties; the available lists are written
    // back there from what the factories report.
    const char* const providerEnabledKey = "sdo.service.provider.enabled_services";
    const char* const providerAvailableKey = "sdo.service.provider.available_services";
    const char* const consumerEnabledKey = "sdo.service.consumer.enabled_services";
    const char* const consumerAvailableKey = "sdo.service.consumer.available_services";

    // What remote callers may make a component keep of SDO service
    // consumers: their number, and the size of each one's profile.
    const std::size_t kMaxConsumers = 64;
    const std::size_t kMaxConsumerProfile = 64 * 1024;

    // Takes the word by value because toLower() changes it in place; "ALL" and "All" match too.
    bool isAll(std::string word)
    {
      plinth::toLower(word);
      return word == "all";
    }
  }

  SdoServiceAdmin::SdoServiceAdmin(RTObject_impl& rtobj)
    : m_component(rtobj),
      m_allConsumerTypesEnabled(true),
      m_logger("SdoServiceAdmin")
  {
    RTC_TRACE(m_logger, "SdoServiceAdmin::SdoServiceAdmin(%s)",
              m_component.getProperties().getProperty("instance_name").c_str());
    loadEnabledServices();
  }

  // Handles providers first, then consumer types. Providers are created right away, while for
  // consumers only the permitted types are noted.
  void SdoServiceAdmin::loadEnabledServices()
  {
    plinth::Properties& prop = m_component.getProperties();

    // Providers of the enabled types.
    const std::string providerEnabled = prop[providerEnabledKey];
    const std::vector<std::string> enabledProviderTypes = plinth::split(providerEnabled, ",", true);
    RTC_DEBUG(m_logger, "sdo.service.provider.enabled_services: %s", providerEnabled.c_str());

    const std::vector<std::string> availableProviderTypes =
      SdoServiceProviderFactory::instance().getIdentifiers();
    prop[providerAvailableKey] = plinth::flatten(availableProviderTypes);
    RTC_DEBUG(m_logger, "sdo.service.provider.available_services: %s",
              prop[providerAvailableKey].c_str());

    // Only types that the factory knows get in, so an enabled name without a match is dropped
    // without a message.
    std::vector<std::string> activeProviderTypes;
    for (const std::string& enabled : enabledProviderTypes)
      {
        if (isAll(enabled))
          {
            // Replaces whatever was collected so far, so types named ahead of "all" do not appear
            // twice.
            activeProviderTypes = availableProviderTypes;
            RTC_DEBUG(m_logger, "sdo.service.provider.enabled_services: ALL");
            break;
          }
        for (const std::string& available : availableProviderTypes)
          {
            if (available == enabled)
              {
                activeProviderTypes.push_back(available);
              }
          }
      }

    // A copy rather than a const reference, because ifrToKey() takes a non-const string.
    for (std::string ifr : activeProviderTypes)
      {
        // The interface name also serves as the profile id, which is how a type listed twice is
        // found here. hasProvider() locks m_providerMutex itself, so it is called before the guard
        // below is taken.
        if (hasProvider(ifr))
          {
            continue;
          }
        SdoServiceProviderBase* provider = SdoServiceProviderFactory::instance().createObject(ifr);
        if (provider == nullptr)
          {
            RTC_ERROR(m_logger, "SDO service provider could not be created: %s", ifr.c_str());
            continue;
          }
        SDOPackage::ServiceProfile profile;
        profile.id = ifr.c_str();
        profile.interface_type = ifr.c_str();
        // _this() yields a reference that the profile then owns. releaseProvider() later uses the
        // published reference to find the servant in its POA.
        profile.service = provider->_this();
        // An id without a key names no settings (the empty key would name
        // the whole tree).
        const std::string key = ifrToKey(ifr);
        if (!key.empty())
          {
            NVUtil::copyFromProperties(profile.properties, prop.getNode(key));
          }
        // Initialized before it enters the list, so that other threads going through m_providers
        // do not meet a provider that is still being set up.
        provider->init(m_component, profile);
        plinth::Guard<plinth::Mutex> guard(m_providerMutex);
        m_providers.push_back(provider);
      }

    // Consumer types.
    const std::string constypes = prop[consumerEnabledKey];
    std::vector<std::string> enabledConsumerTypes = plinth::split(constypes, ",", true);
    RTC_DEBUG(m_logger, "sdo.service.consumer.enabled_services: %s", constypes.c_str());

    prop[consumerAvailableKey] =
      plinth::flatten(SdoServiceConsumerFactory::instance().getIdentifiers());
    RTC_DEBUG(m_logger, "sdo.service.consumer.available_services: %s",
              prop[consumerAvailableKey].c_str());

    // A list that names types restricts the consumers to them; none
    // given leaves every type enabled.
    plinth::Guard<plinth::Mutex> guard(m_consumerMutex);
    m_enabledConsumerTypes = enabledConsumerTypes;
    // An empty list allows every type. A list "A,B" allows those two only, and "A,all" lifts the
    // restriction again in the loop below.
    m_allConsumerTypesEnabled = m_enabledConsumerTypes.empty();
    for (const std::string& enabled : m_enabledConsumerTypes)
      {
        if (isAll(enabled))
          {
            m_allConsumerTypesEnabled = true;
            RTC_DEBUG(m_logger, "sdo.service.consumer.enabled_services: ALL");
          }
      }
  }

  // Compares ids as text, case included, and takes m_providerMutex itself, so do not call it with
  // that mutex held.
  bool SdoServiceAdmin::hasProvider(const std::string& id)
  {
    plinth::Guard<plinth::Mutex> guard(m_providerMutex);
    for (SdoServiceProviderBase* provider : m_providers)
      {
        if (id == static_cast<const char*>(provider->getProfile().id))
          {
            return true;
          }
      }
    return false;
  }

  // Finds the POA and object id under which the provider is active and passes them to
  // releaseServant(), together with the function that frees the provider.
  // removeSdoServiceProvider() asks for waiting; the destructor does not.
  void SdoServiceAdmin::releaseProvider(SdoServiceProviderBase* provider, bool wait,
                                        std::function<void()> free)
  {
    // By the reference it published: asking the POA for the id of a
    // servant that is not active would activate it. Not active (its
    // finalize took it out) or not this POA's: only waited for.
    PortableServer::POA_var poa;
    PortableServer::ObjectId_var oid;
    try
      {
        // Borrowed from the profile and not duplicated, so it must not be released here.
        SDOPackage::SDOService_ptr ref = provider->getProfile().service;
        if (!CORBA::is_nil(ref))
          {
            PortableServer::POA_var own = provider->_default_POA();
            PortableServer::ObjectId_var id = own->reference_to_id(ref);
            PortableServer::ServantBase_var servant = own->id_to_servant(id);
            // The id is used only if it leads back to this very provider; another servant under
            // the same id is left alone.
            if (servant.in() == provider)
              {
                // Both values are moved out together after every check has passed. If a lookup
                // throws, poa stays nil and oid stays null.
                poa = own._retn();
                oid = id._retn();
              }
          }
      }
    catch (...)
      {
      }
    // With a nil POA and a null id there is nothing to deactivate. The free function is moved
    // along, so freeing the provider is left to releaseServant().
    provider->releaseServant(poa.in(), oid.operator->(), m_logger, wait, std::move(free));
  }

  SdoServiceAdmin::~SdoServiceAdmin()
  {
    for (SdoServiceProviderBase* provider : m_providers)
      {
        // finalize() comes before the release, while the provider object is certain to exist.
        provider->finalize();
        // With the component, possibly inside the POA's destruction: not
        // waited for; a provider the POA still holds goes when it lets go.
        releaseProvider(provider, false, [provider] { delete provider; });
      }
    m_providers.clear();
    // Consumers do not go through releaseProvider(): they are finalized and deleted on the spot.
    for (SdoServiceConsumerBase* consumer : m_consumers)
      {
        consumer->finalize();
        delete consumer;
      }
    m_consumers.clear();
  }

  // Returns a new list that the caller owns. The unique_ptr holds it while the profiles are
  // copied, so an exception on the way does not leak it.
  SDOPackage::ServiceProfileList* SdoServiceAdmin::getServiceProviderProfiles()
  {
    plinth::Guard<plinth::Mutex> guard(m_providerMutex);
    std::unique_ptr<SDOPackage::ServiceProfileList> profiles(new SDOPackage::ServiceProfileList());
    // The length is set first, because a sequence may only be indexed below its length.
    profiles->length(static_cast<CORBA::ULong>(m_providers.size()));
    for (std::size_t i = 0; i < m_providers.size(); ++i)
      {
        (*profiles)[static_cast<CORBA::ULong>(i)] = m_providers[i]->getProfile();
      }
    return profiles.release();
  }

  // Returns a copy made under the lock, which the caller owns and which stays valid if the
  // provider is removed afterwards. A null id is searched for as an empty one, and
  // InvalidParameter is thrown when nothing matches.
  SDOPackage::ServiceProfile* SdoServiceAdmin::getServiceProviderProfile(const char* id)
  {
    const std::string idstr(id != nullptr ? id : "");
    plinth::Guard<plinth::Mutex> guard(m_providerMutex);
    for (SdoServiceProviderBase* provider : m_providers)
      {
        if (idstr == static_cast<const char*>(provider->getProfile().id))
          {
            return new SDOPackage::ServiceProfile(provider->getProfile());
          }
      }
    throw SDOPackage::InvalidParameter();
  }

  SDOPackage::SDOService_ptr SdoServiceAdmin::getServiceProvider(const char* id)
  {
    SDOPackage::ServiceProfile_var prof = getServiceProviderProfile(id);
    // The profile copy is freed on return, and its reference with it, so the caller gets a
    // duplicate. An unknown id leaves through the exception thrown by the call above.
    return SDOPackage::SDOService::_duplicate(prof->service);
  }

  // Keeps ids unique in the list. On true the list holds the provider, and the destructor or a
  // removal will free it; on false it was not taken and stays with the caller. init() is not
  // called here.
  bool SdoServiceAdmin::addSdoServiceProvider(const SDOPackage::ServiceProfile& prof,
                                              SdoServiceProviderBase* provider)
  {
    RTC_TRACE(m_logger, "SdoServiceAdmin::addSdoServiceProvider(if=%s)",
              static_cast<const char*>(prof.interface_type));
    const std::string id(prof.id);
    plinth::Guard<plinth::Mutex> guard(m_providerMutex);
    for (SdoServiceProviderBase* existing : m_providers)
      {
        if (id == static_cast<const char*>(existing->getProfile().id))
          {
            RTC_ERROR(m_logger, "SDO service(id=%s, ifr=%s) already exists", id.c_str(),
                      static_cast<const char*>(prof.interface_type));
            return false;
          }
      }
    m_providers.push_back(provider);
    return true;
  }

  // Works in two steps: the provider is finalized and taken off the list under the lock, then
  // released outside it. After the first step no lookup by id can find it any more.
  bool SdoServiceAdmin::removeSdoServiceProvider(const char* id)
  {
    const std::string idstr(id != nullptr ? id : "");
    SdoServiceProviderBase* provider = nullptr;
    {
      plinth::Guard<plinth::Mutex> guard(m_providerMutex);
      for (auto it = m_providers.begin(); it != m_providers.end(); ++it)
        {
          if (idstr == static_cast<const char*>((*it)->getProfile().id))
            {
              provider = *it;
              provider->finalize();
              // Erasing invalidates the iterator, so the pointer was saved beforehand and the loop
              // ends at once.
              m_providers.erase(it);
              break;
            }
        }
    }
    if (provider == nullptr)
      {
        RTC_WARN(m_logger, "Specified SDO service provider not found: %s", idstr.c_str());
        return false;
      }
    // Outside the lock: a request still in the provider may read the
    // provider list while it is waited for.
    releaseProvider(provider, true, [provider]() mutable {
      SdoServiceProviderFactory::instance().deleteObject(provider);
    });
    RTC_INFO(m_logger, "SDO service provider has been deleted: %s", idstr.c_str());
    return true;
  }

  // Adds a consumer, or re-initializes the one that already has the same id. The tests for size,
  // type, id, number and budget come before anything is created, so a refused profile costs no
  // consumer object. The mutex is held throughout, which keeps the list, the charges and the
  // budget share in step.
  bool SdoServiceAdmin::addSdoServiceConsumer(const SDOPackage::ServiceProfile& sProfile)
  {
    plinth::Guard<plinth::Mutex> guard(m_consumerMutex);
    RTC_TRACE(m_logger, "addSdoServiceConsumer(IFR = %s)",
              static_cast<const char*>(sProfile.interface_type));
    // Measured as the profile would be marshalled, so strings and properties count at their real
    // length. The same figure is charged to the budget later.
    const std::size_t profileSize =
      RTC::reply_bounds::marshalledSize([&sProfile](cdrStream& stream) { sProfile >>= stream; });
    // A profile of exactly 65536 bytes still passes; 65537 is refused.
    if (profileSize > kMaxConsumerProfile)
      {
        RTC_WARN(m_logger, "SDO service consumer refused: a profile of %lu bytes, over %lu.",
                 static_cast<unsigned long>(profileSize),
                 static_cast<unsigned long>(kMaxConsumerProfile));
        return false;
      }

    // Two separate questions: whether the configuration allows the type, and then whether the
    // factory can make it. A type may pass the first and fail the second.
    if (!isEnabledConsumerType(sProfile))
      {
        return false;
      }
    if (!isExistingConsumerType(sProfile))
      {
        return false;
      }
    RTC_DEBUG(m_logger, "Valid SDO service required");

    const std::string id(sProfile.id);
    // The id is the key for charges, lookup and removal, and removeSdoServiceConsumer() refuses an
    // empty one.
    if (id.empty())
      {
        RTC_WARN(m_logger, "No id specified. It should be given by clients.");
        return false;
      }
    RTC_DEBUG(m_logger, "Valid ID specified");

    for (SdoServiceConsumerBase* consumer : m_consumers)
      {
        // A match is an update, not an addition, so it is handled before the limit on the number
        // of consumers and still works when 64 are kept.
        if (id == static_cast<const char*>(consumer->getProfile().id))
          {
            RTC_INFO(m_logger, "Existing consumer is reinitilized.");
            RTC_DEBUG(m_logger, "Propeteis are: %s", NVUtil::toString(sProfile.properties).c_str());
            // Its profile is replaced: the share is what the new one takes.
            const std::size_t others = consumersCharged() - m_consumerCharges[id];
            // With charges of 300 and 200, replacing the second by a profile of 500 asks for 300 +
            // 500 = 800. If that is refused, the old charge stays and the consumer is not touched.
            if (!m_budget.resize(RemoteBudget::ServiceConsumers, others + profileSize))
              {
                return refusedForBudget();
              }
            m_consumerCharges[id] = profileSize;
            return consumer->reinit(sProfile);
          }
      }
    RTC_DEBUG(m_logger, "SDO service properly initialized.");
    // With 63 consumers one more is accepted; with 64 the next new id is refused.
    if (m_consumers.size() >= kMaxConsumers)
      {
        RTC_WARN(m_logger,
                 "SDO service consumer refused: the component keeps 64 consumers, the most "
                 "there may be.");
        return false;
      }

    // resize() takes the whole share, not the increase, so the present sum goes in along with the
    // new profile.
    if (!m_budget.resize(RemoteBudget::ServiceConsumers, consumersCharged() + profileSize))
      {
        return refusedForBudget();
      }
    // Taken back below where the consumer is not kept after all.
    m_consumerCharges[id] = profileSize;
    // Undoes the charge on the failure paths below. The entry is erased first so that the sum
    // reported to the budget no longer contains it; record() cannot refuse, so the undo always
    // goes through.
    const auto uncharge = [this, &id] {
      m_consumerCharges.erase(id);
      m_budget.record(RemoteBudget::ServiceConsumers, consumersCharged());
    };

    const std::string ifr(sProfile.interface_type);
    SdoServiceConsumerBase* consumer = SdoServiceConsumerFactory::instance().createObject(ifr);
    // The factory can still return null here even though the type was found among its identifiers.
    if (consumer == nullptr)
      {
        RTC_ERROR(m_logger, "Hmm... consumer must be created.");
        uncharge();
        return false;
      }
    RTC_DEBUG(m_logger, "An SDO service consumer created.");

    const std::string properties = NVUtil::toString(sProfile.properties);
    // A consumer that fails to initialize never reaches the list, so it is given back to the
    // factory here and its charge is taken back.
    if (!consumer->init(m_component, sProfile))
      {
        RTC_WARN(m_logger, "SDO service initialization was failed.");
        RTC_DEBUG(m_logger, "id:         %s", id.c_str());
        RTC_DEBUG(m_logger, "IFR:        %s", ifr.c_str());
        RTC_DEBUG(m_logger, "properties: %s", properties.c_str());
        SdoServiceConsumerFactory::instance().deleteObject(consumer);
        RTC_INFO(m_logger, "SDO consumer was deleted by initialization failure");
        uncharge();
        return false;
      }
    RTC_DEBUG(m_logger, "An SDO service consumer initialized.");
    RTC_DEBUG(m_logger, "id:         %s", id.c_str());
    RTC_DEBUG(m_logger, "IFR:        %s", ifr.c_str());
    RTC_DEBUG(m_logger, "properties: %s", properties.c_str());
    // From here on the list holds the consumer, and its charge stays until
    // removeSdoServiceConsumer() erases it.
    m_consumers.push_back(consumer);
    return true;
  }

  // Adds the charges up anew on each call, for example 300 and 200 to 500. It takes no lock
  // itself: callers hold m_consumerMutex.
  std::size_t SdoServiceAdmin::consumersCharged() const
  {
    std::size_t total = 0;
    for (const auto& charge : m_consumerCharges)
      {
        total += charge.second;
      }
    return total;
  }

  // Logs the refusal and returns false, so that callers can return its result directly.
  bool SdoServiceAdmin::refusedForBudget()
  {
    RTC_WARN(m_logger,
             "SDO service consumer refused: the component would keep more than %lu bytes for "
             "remote callers.",
             static_cast<unsigned long>(RemoteBudget::kTotal));
    return false;
  }

  // Ends the consumer with this id and gives its bytes back to the budget. Returns false for a
  // null, empty or unknown id.
  bool SdoServiceAdmin::removeSdoServiceConsumer(const char* id)
  {
    plinth::Guard<plinth::Mutex> guard(m_consumerMutex);
    // Tested before the std::string is built, since making one from a null pointer is undefined.
    if (id == nullptr || id[0] == '\0')
      {
        RTC_ERROR(m_logger, "removeSdoServiceConsumer(): id is invalid.");
        return false;
      }
    RTC_TRACE(m_logger, "removeSdoServiceConsumer(id = %s)", id);

    const std::string idstr(id);
    for (auto it = m_consumers.begin(); it != m_consumers.end(); ++it)
      {
        if (idstr != static_cast<const char*>((*it)->getProfile().id))
          {
            continue;
          }
        SdoServiceConsumerBase* consumer = *it;
        consumer->finalize();
        // The iterator is invalid after this, so the consumer was saved above and the function
        // returns from inside the loop.
        m_consumers.erase(it);
        m_consumerCharges.erase(idstr);
        // The charge is already erased, so the new sum leaves this consumer out.
        m_budget.record(RemoteBudget::ServiceConsumers, consumersCharged());
        SdoServiceConsumerFactory::instance().deleteObject(consumer);
        RTC_INFO(m_logger, "SDO service has been deleted: %s", idstr.c_str());
        return true;
      }
    RTC_WARN(m_logger, "Specified SDO consumer not found: %s", idstr.c_str());
    return false;
  }

  // Types must match exactly, case included; only the word "all" is read without regard to case.
  // It reads the list set by loadEnabledServices() and relies on the caller holding
  // m_consumerMutex.
  bool SdoServiceAdmin::isEnabledConsumerType(const SDOPackage::ServiceProfile& sProfile)
  {
    if (m_allConsumerTypesEnabled)
      {
        return true;
      }
    const std::string ifr(sProfile.interface_type);
    for (const std::string& type : m_enabledConsumerTypes)
      {
        if (type == ifr)
          {
            RTC_DEBUG(m_logger, "%s is supported SDO service.", ifr.c_str());
            return true;
          }
      }
    RTC_WARN(m_logger, "Consumer type is not supported: %s", ifr.c_str());
    return false;
  }

  // Asks the factory afresh on each call, so a type registered after construction is found as
  // well.
  bool SdoServiceAdmin::isExistingConsumerType(const SDOPackage::ServiceProfile& sProfile)
  {
    const std::string ifr(sProfile.interface_type);
    const std::vector<std::string> ids = SdoServiceConsumerFactory::instance().getIdentifiers();
    for (const std::string& id : ids)
      {
        if (id == ifr)
          {
            RTC_DEBUG(m_logger, "%s exists in the SDO service factory.", ifr.c_str());
            RTC_PARANOID(m_logger, "Available SDO serices in the factory: %s",
                         plinth::flatten(ids).c_str());
            return true;
          }
      }
    RTC_WARN(m_logger, "No available SDO service in the factory: %s", ifr.c_str());
    return false;
  }

  const std::string SdoServiceAdmin::getUUID() const
  {
    plinth::UUID_Generator generator;
    generator.init();
    // The generator returns a raw pointer; the unique_ptr frees it once the text has been made.
    std::unique_ptr<plinth::UUID> uuid(generator.generateUUID(2, 0x01));
    return uuid->to_string();
  }

  // Turns an interface id into the property key that holds its settings. "IDL:My.Org/Foo:1.0"
  // gives the part "My.Org/Foo", then "my.org/foo", "my_org/foo" and at last "my_org.foo". The
  // string passed in is not changed.
  std::string SdoServiceAdmin::ifrToKey(std::string& ifr)
  {
    const std::vector<std::string> parts = plinth::split(ifr, ":");
    // Without a colon there is no second part; the empty key tells loadEnabledServices() to copy
    // no settings.
    if (parts.size() < 2)
      {
        return std::string();
      }
    std::string key = parts[1];
    plinth::toLower(key);
    // Dots have to go first: in the other order, the dots made from slashes would become
    // underscores too and the levels of the key would be lost.
    plinth::replaceString(key, ".", "_");
    plinth::replaceString(key, "/", ".");
    return key;
  }
}
