/*
 * Runs a composite component that gathers other components by name and passes its own activation,
 * deactivation and reset on to them through the first execution context it owns. construct() sets
 * up the organization that holds the members, and the configuration callbacks. onInitialize() then
 * applies a configuration, looks the named components up in the host and hands them to the
 * organization. The state callbacks reach the members through forEachMember(), and onFinalize()
 * lets them go while the organization still exists. The properties and the bound member names are
 * read here under m_propertiesMutex.
 */
#include <vela/detail/PeriodicECSharedComposite.h>

#include <vela/CORBA_SeqUtil.h>
#include <vela/detail/ComponentHost.h>

#include <plinth/Guard.h>
#include <plinth/StringUtil.h>

#include <algorithm>

namespace RTC
{
  namespace
  {
    // Keys and values alternate, so an entry takes two strings. The "members" parameter of the
    // default configuration set is the one that construct() binds to m_memberNames.
    const char* const periodicecsharedcomposite_spec[] = {
      "implementation_id",
      "PeriodicECSharedComposite",
      "type_name",
      "PeriodicECSharedComposite",
      "description",
      "PeriodicECSharedComposite",
      "version",
      "1.0",
      "vendor",
      "org.orvale",
      "category",
      "composite.PeriodicECShared",
      "activity_type",
      "DataFlowComponent",
      "max_instance",
      "0",
      "language",
      "C++",
      "lang_type",
      "compile",
      "exported_ports",
      "",
      "conf.default.members",
      "",
      "conf.default.exported_ports",
      "",
      "",
      "",
    };

    const char* const exportedPortsKey = "conf.default.exported_ports";
  }

  const char* const* periodicECSharedCompositeSpec()
  {
    return periodicecsharedcomposite_spec;
  }

  // Converter for the bound member list: "a,b" gives "a" and "b". The old content of v is
  // replaced, a null text counts as an empty one, and no text is rejected.
  bool stringToStrVec(std::vector<std::string>& v, const char* is)
  {
    v = plinth::split(is != nullptr ? is : "", ",");
    return true;
  }

  // The properties passed in are not used; the call only tells the organization to bring its
  // delegated ports up to date.
  void DelegatedPortsUpdate::operator()(const plinth::Properties&)
  {
    m_org->updateDelegatedPorts();
  }

  // ---- construction -----------------------------------------------------------------

  PeriodicECSharedComposite::PeriodicECSharedComposite(Manager* manager)
    : RTObject_impl(manager),
      m_organization(nullptr)
  {
    construct();
  }

  PeriodicECSharedComposite::PeriodicECSharedComposite(ComponentHost& host)
    : RTObject_impl(host),
      m_organization(nullptr)
  {
    construct();
  }

  // Shared by both constructors. The order matters: the composite's own reference is set before
  // the organization is built on it, and the organization exists before the callbacks that point
  // to it.
  void PeriodicECSharedComposite::construct()
  {
    m_selfDfcRef = _this();
    setObjRef(m_selfDfcRef.in());
    m_organization = new SDOPackage::PeriodicECOrganization(this);
    {
      plinth::Guard<plinth::Mutex> guard(m_propertiesMutex);
      CORBA_SeqUtil::push_back(m_ownedOrganizations,
                               SDOPackage::Organization::_duplicate(m_organization->getObjRef()));
    }
    // The name list follows the configuration from here on, so onInitialize() applies a
    // configuration set before it reads m_memberNames.
    bindParameter("members", m_memberNames, "", stringToStrVec);
    m_setCallback.reset(new setCallback(m_organization));
    m_addCallback.reset(new addCallback(m_organization));
    // The admin gets bare pointers while this object keeps ownership, which is why the destructor
    // takes both listeners out before they are freed.
    m_configAdmin.setOnSetConfigurationSet(m_setCallback.get());
    m_configAdmin.setOnAddConfigurationSet(m_addCallback.get());
    // No request may use the composite through its organization once it
    // is gone: the exit takes the organization out of the POA and waits
    // for its requests, and it goes before the composite.
    endBeforeComponent([this] { m_organization->retire(); },
                       [this](std::function<void()> next) {
                         // The local copy keeps the organization reachable for release() once the
                         // member is null. The next step is handed on to release() rather than run
                         // here.
                         SDOPackage::PeriodicECOrganization* organization = m_organization;
                         m_organization = nullptr; // the destructor is not to end it again
                         organization->release(std::move(next));
                       });
  }

  PeriodicECSharedComposite::~PeriodicECSharedComposite()
  {
    RTC_TRACE(m_logger, "~PeriodicECSharedComposite()");
    m_configAdmin.removeConfigurationSetListener(ON_SET_CONFIG_SET, m_setCallback.get());
    m_configAdmin.removeConfigurationSetListener(ON_ADD_CONFIG_SET, m_addCallback.get());
    // Deleted directly rather than by its last release: the organization
    // ends here. A request in it past the bound is logged; the composite
    // it works in goes all the same.
    if (m_organization != nullptr)
      {
        // Reached only if the exit step has not already cleared the pointer. The order is the same
        // as there, retire and then release, but with no next step to run.
        m_organization->retire();
        m_organization->release(nullptr);
      }
  }

  // Valid only while m_organization is set: the release step registered in construct() makes it
  // null.
  SDOPackage::PeriodicECOrganization& PeriodicECSharedComposite::organization()
  {
    return *m_organization;
  }

  std::string PeriodicECSharedComposite::exportedPorts()
  {
    plinth::Guard<plinth::Mutex> guard(m_propertiesMutex);
    return m_componentProperties.getProperty(exportedPortsKey);
  }

  // Only stores the text under the key that exportedPorts() reads; it does not itself ask the
  // organization to update its ports.
  void PeriodicECSharedComposite::setExportedPorts(const std::string& value)
  {
    plinth::Guard<plinth::Mutex> guard(m_propertiesMutex);
    m_componentProperties.setProperty(exportedPortsKey, value);
  }

  // ---- callbacks ---------------------------------------------------------------------------

  ReturnCode_t PeriodicECSharedComposite::onInitialize()
  {
    RTC_TRACE(m_logger, "onInitialize()");
    std::string active;
    {
      plinth::Guard<plinth::Mutex> guard(m_propertiesMutex);
      active = m_componentProperties.getProperty("configuration.active_config", "default");
    }
    // A configured set that does not exist falls back to "default". This has to come before the
    // names are copied below, or the members of the chosen set would be missed.
    m_configAdmin.update(m_configAdmin.haveConfig(active.c_str()) ? active.c_str() : "default");

    std::vector<std::string> names;
    {
      plinth::Guard<plinth::Mutex> guard(m_propertiesMutex);
      // Copied so that the lookups and set_members() below run without the lock.
      names = m_memberNames;
    }
    // The members are looked up where the composite was made: a composite
    // without a host has none.
    ComponentHost* const members = host();
    const std::string self = getInstanceName();
    SDOPackage::SDOList sdos;
    std::vector<std::string> taken;
    // For a composite "C" with the names A, B, A, C, the list ends up as A and B, provided both
    // are found. Names that are not found are passed over without a log entry.
    for (const std::string& name : names)
      {
        // Each named component once, never the composite itself.
        if (name == self || std::find(taken.begin(), taken.end(), name) != taken.end())
          {
            continue;
          }
        const ComponentRef comp =
          members != nullptr ? members->findComponent(name.c_str()) : ComponentRef();
        if (!comp || CORBA::is_nil(comp->getObjRef()))
          {
            continue;
          }
        taken.push_back(name);
        // The old length is the index of the new last element. The sequence releases its elements,
        // so it is given a duplicated reference of its own.
        const CORBA::ULong n = sdos.length();
        sdos.length(n + 1);
        sdos[n] = ::RTC::RTObject::_duplicate(comp->getObjRef());
      }
    try
      {
        m_organization->set_members(sdos);
      }
    catch (...)
      {
        // A failure to join is only logged: initialization still returns RTC_OK.
        RTC_ERROR(m_logger, "The members could not join.");
      }
    return RTC_OK;
  }

  // Calls the action with the first owned context and each member that narrows to an RTObject. The
  // result is the length of the member list, so it also counts members that threw or were skipped.
  // Without an owned context nothing is called and the result is 0.
  int PeriodicECSharedComposite::forEachMember(
    const std::function<void(ExecutionContext_ptr, RTObject_ptr)>& action)
  {
    ExecutionContextList_var ecs = get_owned_contexts();
    if (ecs->length() == 0)
      {
        return 0;
      }
    SDOPackage::SDOList_var sdos = m_organization->get_members();
    for (CORBA::ULong i = 0; i < sdos->length(); ++i)
      {
        try
          {
            RTObject_var member = ::RTC::RTObject::_narrow(sdos[i]);
            if (!CORBA::is_nil(member))
              {
                action(ecs[0], member);
              }
          }
        catch (const CORBA::Exception& e)
          {
            // A member that is gone does not hold the others back.
            RTC_WARN(m_logger, "A member did not answer: %s", e._name());
          }
      }
    return static_cast<int>(sdos->length());
  }

  ReturnCode_t PeriodicECSharedComposite::onActivated(ExecutionContextHandle_t exec_handle)
  {
    RTC_TRACE(m_logger, "onActivated(%d)", static_cast<int>(exec_handle));
    // The members' own return codes are not looked at, so the composite becomes active whatever
    // they answer. The same holds for deactivation and reset below.
    const int count = forEachMember(
      [](ExecutionContext_ptr ec, RTObject_ptr member) { ec->activate_component(member); });
    RTC_DEBUG(m_logger, "%d member RTC%s activated.", count, count == 1 ? " was" : "s were");
    return RTC_OK;
  }

  ReturnCode_t PeriodicECSharedComposite::onDeactivated(ExecutionContextHandle_t exec_handle)
  {
    RTC_TRACE(m_logger, "onDeactivated(%d)", static_cast<int>(exec_handle));
    forEachMember(
      [](ExecutionContext_ptr ec, RTObject_ptr member) { ec->deactivate_component(member); });
    return RTC_OK;
  }

  ReturnCode_t PeriodicECSharedComposite::onReset(ExecutionContextHandle_t exec_handle)
  {
    RTC_TRACE(m_logger, "onReset(%d)", static_cast<int>(exec_handle));
    forEachMember(
      [](ExecutionContext_ptr ec, RTObject_ptr member) { ec->reset_component(member); });
    return RTC_OK;
  }

  ReturnCode_t PeriodicECSharedComposite::onFinalize()
  {
    RTC_TRACE(m_logger, "onFinalize()");
    // Needs the organization, so it has to run before the exit step releases it.
    m_organization->removeAllMembers();
    RTC_PARANOID(m_logger, "onFinalize() done");
    return RTC_OK;
  }
}
