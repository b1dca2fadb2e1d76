#ifndef VELA_PERIODICECSHAREDCOMPOSITE_H
#define VELA_PERIODICECSHAREDCOMPOSITE_H

#include <vela/ConfigurationListener.h>
#include <vela/Export.h>
#include <vela/RTObject.h>
#include <vela/detail/PeriodicECOrganization.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace RTC
{
  class Manager;

  /*!
   * The shared-context composite component ("PeriodicECSharedComposite"):
   * its members, components of this process named by the parameter
   * "members", run in the composite's own periodic context instead of
   * their own, and their ports named in "conf.default.exported_ports" are
   * listed as ports of the composite. Activating, deactivating or
   * resetting the composite does the same to every member in that
   * context; finalising it releases the members and starts their own
   * contexts again.
   *
   * The joining and leaving is the work of its organization
   * (SDOPackage::PeriodicECOrganization), which tools may also drive
   * through the SDO organization interface. The organization lives as
   * long as the composite and is deactivated with it.
   *
   * Threads: onInitialize runs on the creating thread, onActivated,
   * onDeactivated and onReset on the shared context's thread, the
   * listeners (which delegate changed exported ports) on the thread that
   * changes the configuration sets, under the component's property lock.
   */
  class VELA_API PeriodicECSharedComposite : public RTObject_impl
  {
  public:
    explicit PeriodicECSharedComposite(Manager* manager);
    //! A composite of another host than the manager: its members are
    //! looked up through that host.
    explicit PeriodicECSharedComposite(ComponentHost& host);
    ~PeriodicECSharedComposite() override;

    //! The organization (as held; it lives as long as the composite).
    SDOPackage::PeriodicECOrganization& organization();
    //! The value of "conf.default.exported_ports", read under the
    //! property lock.
    std::string exportedPorts();
    //! Stores the value of "conf.default.exported_ports" under the
    //! property lock.
    void setExportedPorts(const std::string& value);

  protected:
    //! Applies the active set and joins the components named by "members".
    ReturnCode_t onInitialize() override;
    //! Releases every member and deactivates the organization.
    ReturnCode_t onFinalize() override;
    //! Activates every member in the shared context.
    ReturnCode_t onActivated(ExecutionContextHandle_t exec_handle) override;
    //! Asks for the deactivation of every member in the shared context;
    //! the members leave the active state later in the same pass.
    ReturnCode_t onDeactivated(ExecutionContextHandle_t exec_handle) override;
    //! Resets every member in the shared context.
    ReturnCode_t onReset(ExecutionContextHandle_t exec_handle) override;

  private:
    //! What both constructors do once the servant is built.
    void construct();
    //! Runs action with the first owned context on each member of the
    //! organization; the number of members (0 without an owned context).
    int forEachMember(const std::function<void(ExecutionContext_ptr, RTObject_ptr)>& action);

    std::vector<std::string> m_memberNames;
    ::Corbel::DataFlowComponent_var m_selfDfcRef;
    SDOPackage::PeriodicECOrganization* m_organization; //!< one servant reference held
    std::unique_ptr<ConfigurationSetListener> m_setCallback;
    std::unique_ptr<ConfigurationSetListener> m_addCallback;
  };

  //! Applies a change of the configuration sets to the delegated ports.
  class VELA_API DelegatedPortsUpdate : public ConfigurationSetListener
  {
  public:
    explicit DelegatedPortsUpdate(SDOPackage::PeriodicECOrganization* org) : m_org(org) {}
    void operator()(const plinth::Properties& config_set) override;

  private:
    SDOPackage::PeriodicECOrganization* m_org;
  };

  //! Listens to changed values of a configuration set.
  class VELA_API setCallback : public DelegatedPortsUpdate
  {
  public:
    using DelegatedPortsUpdate::DelegatedPortsUpdate;
  };

  //! Listens to added configuration sets.
  class VELA_API addCallback : public DelegatedPortsUpdate
  {
  public:
    using DelegatedPortsUpdate::DelegatedPortsUpdate;
  };

  /*!
   * The "members" parameter's conversion: the text split at "," into
   * blank-trimmed names (empty ones kept; an empty text gives no names).
   * Never fails.
   */
  VELA_API bool stringToStrVec(std::vector<std::string>& v, const char* is);

  //! The composite's profile (key, value, ..., "", ""), which its factory
  //! is registered with.
  VELA_API const char* const* periodicECSharedCompositeSpec();
}

extern "C"
{
  //! Registers the factory of "PeriodicECSharedComposite" with the manager
  //! (defined with the manager).
  VELA_API void PeriodicECSharedCompositeInit(RTC::Manager* manager);
}

#endif
