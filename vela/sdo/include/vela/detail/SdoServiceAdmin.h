#ifndef VELA_SDOSERVICEADMIN_H
#define VELA_SDOSERVICEADMIN_H

#include <vela/Export.h>
#include <vela/Logger.h>
#include <vela/SdoServiceConsumerBase.h>
#include <vela/SdoServiceProviderBase.h>
#include <vela/detail/RemoteBudget.h>
#include <vela/idl/SDOPackage.hh>

#include <plinth/Mutex.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace RTC
{
  class RTObject_impl;

  /*!
   * The SDO services of one component: the providers it offers (made at
   * construction for the enabled provider types, or handed in later) and
   * the consumers that tools attach. Provider and consumer types come from
   * the process-wide factories SdoServiceProviderFactory and
   * SdoServiceConsumerFactory, keyed by interface repository id.
   *
   * The component's properties "sdo.service.provider.enabled_services"
   * and "sdo.service.consumer.enabled_services" (repository ids separated
   * by ",", or "all" in any case) are read at construction and again by
   * loadEnabledServices, which the component runs once its configuration
   * is complete; the registered types are written to
   * "sdo.service.provider.available_services" and
   * "sdo.service.consumer.available_services". A consumer list that names
   * types accepts only those; an empty one accepts every type.
   *
   * The admin owns its providers and consumers; a provider still active in
   * its POA after its finalize is deactivated before it is deleted, and it
   * is deleted once no request runs in it (see ServantLifetime). Each
   * list has its own lock, held while the list's objects and the factory
   * are called; no operation holds both.
   */
  class VELA_API SdoServiceAdmin
  {
  public:
    //! What the component keeps for remote callers: the consumers' share
    //! is kept here, the configuration servant keeps the others'.
    RemoteBudget& budget() { return m_budget; }

    explicit SdoServiceAdmin(RTObject_impl& rtobj);
    //! Finalizes and deletes every provider, then every consumer.
    virtual ~SdoServiceAdmin();
    SdoServiceAdmin(const SdoServiceAdmin&) = delete;
    SdoServiceAdmin& operator=(const SdoServiceAdmin&) = delete;

    /*!
     * Reads the two enabled lists from the component's properties: makes a
     * provider of each enabled type that has none yet, and sets the
     * consumer types accepted from now on.
     */
    void loadEnabledServices();

    //! The profiles of all providers, in order; the caller owns the list.
    SDOPackage::ServiceProfileList* getServiceProviderProfiles();
    //! A copy of the profile of the provider with that id; raises
    //! SDOPackage::InvalidParameter (empty description) when there is none.
    SDOPackage::ServiceProfile* getServiceProviderProfile(const char* id);
    //! A duplicate of the service reference of the provider with that id;
    //! raises like getServiceProviderProfile.
    SDOPackage::SDOService_ptr getServiceProvider(const char* id);

    /*!
     * Keeps a provider prepared by the caller; the admin owns it from then
     * on. False, keeping nothing, when a provider reports the profile's id
     * already.
     */
    bool addSdoServiceProvider(const SDOPackage::ServiceProfile& prof,
                               SdoServiceProviderBase* provider);
    //! Finalizes and deletes the provider with that id; false when none.
    bool removeSdoServiceProvider(const char* id);

    /*!
     * Attaches a consumer: re-initialises the one with the profile's id,
     * or makes, initialises and keeps a new one of the profile's interface
     * type. False for a type that is not enabled or not registered, an
     * empty id, or a consumer that refuses its profile (which is deleted).
     */
    bool addSdoServiceConsumer(const SDOPackage::ServiceProfile& sProfile);
    //! Finalizes and deletes the consumer with that id; false for a null or
    //! empty id and for an id no consumer has.
    bool removeSdoServiceConsumer(const char* id);

  protected:
    bool isEnabledConsumerType(const SDOPackage::ServiceProfile& sProfile);
    bool isExistingConsumerType(const SDOPackage::ServiceProfile& sProfile);
    //! A new UUID in text form.
    const std::string getUUID() const;
    /*!
     * The property node that holds a provider type's settings: the part of
     * the repository id between its first and second ":", lower-cased,
     * "." replaced by "_" and "/" by "." ("IDL:org.omg/SDOPackage/
     * Monitoring:1.0" gives "org_omg.sdopackage.monitoring"). An id without
     * a second part gives the empty text.
     */
    std::string ifrToKey(std::string& ifr);

  private:
    //! What the kept consumers' profiles take (m_consumerMutex held).
    std::size_t consumersCharged() const;
    //! Logs a consumer refused for the component's budget; false.
    bool refusedForBudget();
    //! Whether a provider reports that id.
    bool hasProvider(const std::string& id);
    //! Ends the provider (finalized, out of the list): out of its POA if
    //! still active there, deleted by free once no request runs in it
    //! (waited for within its bound when wait).
    void releaseProvider(SdoServiceProviderBase* provider, bool wait, std::function<void()> free);

    RTObject_impl& m_component;
    // Guarded by m_consumerMutex.
    std::vector<std::string> m_enabledConsumerTypes;
    bool m_allConsumerTypesEnabled;
    std::vector<SdoServiceProviderBase*> m_providers; //!< in order of arrival; owned
    //! Guards m_providers; held while providers and the provider factory
    //! are called.
    plinth::Mutex m_providerMutex;
    std::vector<SdoServiceConsumerBase*> m_consumers; //!< in order of arrival; owned
    //! The bytes of each kept consumer's profile, by id, as charged to
    //! m_budget; guarded by m_consumerMutex.
    std::map<std::string, std::size_t> m_consumerCharges;
    RemoteBudget m_budget;
    //! Guards m_consumers and the consumer-type checks; held while
    //! consumers and the consumer factory are called.
    plinth::Mutex m_consumerMutex;
    Logger m_logger;
  };
}

#endif
