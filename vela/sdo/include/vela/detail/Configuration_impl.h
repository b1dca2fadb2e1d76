#ifndef VELA_CONFIGURATION_IMPL_H
#define VELA_CONFIGURATION_IMPL_H

#include <vela/Export.h>
#include <vela/Logger.h>
#include <vela/detail/ServantLifetime.h>
#include <vela/idl/SDOPackage.hh>

#include <plinth/Mutex.h>
#include <plinth/Properties.h>

#include <functional>
#include <string>

namespace RTC
{
  class ConfigAdmin;
  class SdoServiceAdmin;
}

namespace SDOPackage
{
  //! Copies every string-valued entry of the set's data into the tree
  //! (dotted names make nested nodes); other values are skipped.
  VELA_API void toProperties(plinth::Properties& prop, const ConfigurationSet& conf);
  //! The set of a node: its "description" key as description, its name as
  //! id, and one string entry per leaf key as data.
  VELA_API void toConfigurationSet(ConfigurationSet& conf, const plinth::Properties& prop);
  /*!
   * The rule for "exported_ports" values: the items (split at ",",
   * trimmed, empty ones kept) of three or more "."-separated parts keep
   * only their first and last part ("comp0.rtc.out" gives "comp0.out");
   * the items are joined with "," again.
   */
  VELA_API std::string shortenExportedPorts(const std::string& value);

  /*!
   * The SDO Configuration servant of one component: its device profile,
   * its SDO service consumers (passed on to the component's
   * SdoServiceAdmin), the organizations it belongs to, and its
   * configuration sets (those of the component's ConfigAdmin, converted
   * between property trees and SDO sets). Failures reach the caller as
   * the SDO exceptions.
   *
   * The component makes it in its constructor (it is active in the root
   * POA from then on), retires it in its exit (deactivated, its requests
   * waited for within a bound) and ends it before its admins go
   * (release): the servant is freed once no request runs in it; a request
   * that outlives the bound keeps it, and the component with it (see
   * ServantLifetime).
   *
   * Locks: m_deviceProfileMutex, m_parametersMutex and
   * m_organizationsMutex each guard their member; m_configMutex
   * serialises the configuration-set operations and is held while the
   * configuration listeners run (recursive, so a listener may call back on
   * the same thread). The component lends its property lock as
   * m_configMutex, so that the sets and the conversions of this servant
   * are serialised with every other reader of the component's tree. No
   * lock is held while an organization is asked for its id.
   */
  class VELA_API Configuration_impl : public virtual POA_SDOPackage::Configuration
  {
  public:
    /*!
     * A servant over the component's admins, active in the root POA when
     * the constructor returns. configLock, when given, serialises the
     * configuration-set operations (the lock of the tree the sets live
     * in); it must outlive the servant.
     */
    Configuration_impl(RTC::ConfigAdmin& configAdmin, RTC::SdoServiceAdmin& sdoServiceAdmin,
                       plinth::Mutex* configLock = nullptr);
    ~Configuration_impl() override;
    Configuration_impl(const Configuration_impl&) = delete;
    Configuration_impl& operator=(const Configuration_impl&) = delete;

    CORBA::Boolean set_device_profile(const DeviceProfile& dProfile) override;
    CORBA::Boolean add_service_profile(const ServiceProfile& sProfile) override;
    //! False for a nil reference.
    CORBA::Boolean add_organization(Organization_ptr org) override;
    CORBA::Boolean remove_service_profile(const char* id) override;
    /*!
     * Removes the first listed organization that answers that id; one
     * that cannot be reached is passed over. False when none answered it.
     */
    CORBA::Boolean remove_organization(const char* organization_id) override;
    ParameterList* get_configuration_parameters() override;
    NVList* get_configuration_parameter_values() override;
    CORBA::Any* get_configuration_parameter_value(const char* name) override;
    CORBA::Boolean set_configuration_parameter(const char* name, const CORBA::Any& value) override;
    ConfigurationSetList* get_configuration_sets() override;
    ConfigurationSet* get_configuration_set(const char* config_id) override;
    CORBA::Boolean set_configuration_set_values(const ConfigurationSet& configuration_set) override;
    ConfigurationSet* get_active_configuration_set() override;
    CORBA::Boolean add_configuration_set(const ConfigurationSet& configuration_set) override;
    CORBA::Boolean remove_configuration_set(const char* config_id) override;
    CORBA::Boolean activate_configuration_set(const char* config_id) override;

    //! The servant's reference as held (not duplicated).
    Configuration_ptr getObjRef();
    const DeviceProfile getDeviceProfile();
    const OrganizationList getOrganizations();
    /*!
     * Deactivates the servant and waits, within a bound (wait_bounds::kServant), until no
     * request runs in it: true then; false, logged at ERROR, when one
     * outlives the bound. The component's exit calls it, while the ORB still
     * runs, never from a request of this servant; a second call only
     * answers again.
     */
    bool retire();
    /*!
     * The end of the servant (after retire, or deactivated now without a
     * wait: this may run inside the POA's destruction): deleted, and free
     * run, once the POA holds it no more, at once or at its last
     * _remove_ref, when the last request in it ends. True when at once.
     */
    bool release(std::function<void()> free);

    //! Count the POA's hold on the servant (see ServantLifetime).
    void _add_ref() override;
    void _remove_ref() override;

    //! Accepts an organization that answers the held id.
    struct VELA_API org_id
    {
      explicit org_id(const char* id) : m_id(id != nullptr ? id : "") {}
      bool operator()(const Organization_ptr o) const;
      std::string m_id;
    };

  protected:
    //! A new UUID in text form.
    const std::string getUUID() const;

  private:
    /*!
     * Runs work in the admins (under m_configMutex when locked):
     * InternalError with the failure text for anything work raises.
     */
    template <class Work>
    auto inAdmins(const char* failure, bool locked, Work work) -> decltype(work());

    RTC::Logger m_logger;
    Configuration_var m_objref;
    DeviceProfile m_deviceProfile;
    plinth::Mutex m_deviceProfileMutex;
    ParameterList m_parameters; //!< stays empty
    plinth::Mutex m_parametersMutex;
    RTC::ConfigAdmin& m_configAdmin;
    plinth::Mutex m_ownConfigMutex; //!< m_configMutex when no lock is lent
    plinth::Mutex& m_configMutex;
    RTC::SdoServiceAdmin& m_serviceAdmin;
    OrganizationList m_organizations; //!< in the order added
    plinth::Mutex m_organizationsMutex;
    //! Where it was activated: it is deactivated by these.
    PortableServer::POA_var m_poa;
    PortableServer::ObjectId_var m_objectId;
    //! The requests in the servant, which release waits for.
    RTC::ServantLifetime m_lifetime{RTC::wait_bounds::kServant};
  };
}

#endif
