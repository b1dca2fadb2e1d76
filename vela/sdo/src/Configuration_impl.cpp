#include <vela/detail/Configuration_impl.h>

#include <vela/CORBA_SeqUtil.h>
#include <vela/ConfigAdmin.h>
#include <vela/NVUtil.h>
#include <vela/detail/RemoteBudget.h>
#include <vela/detail/ReplyBounds.h>
#include <vela/detail/SdoServiceAdmin.h>

#include <plinth/Guard.h>
#include <plinth/StringUtil.h>
#include <plinth/UUID.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <set>
#include <vector>

namespace SDOPackage
{
  namespace
  {
    bool isEmpty(const char* text)
    {
      return text == nullptr || text[0] == '\0';
    }

    // What remote callers may make of a component's configuration sets:
    // the length of a set's id, the number of sets, the parameters of one
    // set and the cost of all sets together. Each set is kept for the
    // component's life and answered whole by get_configuration_sets.
    const std::size_t kMaxSetIdLength = 256;
    const std::size_t kMaxSets = 64;
    const std::size_t kMaxSetParameters = 1024;
    // The cost of a set is what its stored form takes: the bytes of its
    // names and values, and every node of its tree (one per
    // dot-separated part of a name, shared by the names that share that
    // part) at kNodeCost, about what a node takes in memory, its entry in
    // its parent included. So a name of many short parts costs what it
    // takes, not its few bytes; and since a parameter costs more than its
    // entry in an answer, sets within the bound fit one answer.
    const std::size_t kNodeCost = 320;
    const std::size_t kMaxSetsCost = 3u << 19; // 1.5 MiB
    static_assert(kMaxSetsCost + kMaxSets * 2 * kMaxSetIdLength + 4096 <=
                    RTC::reply_bounds::kMaxAnswer,
                  "the configuration sets must fit one answer");

    // The most organizations a component lists. Each reference is bounded
    // too (RTC::reply_bounds::kMaxReference), so get_organizations always
    // fits one answer.
    const CORBA::ULong kMaxOrganizations = 64;
    static_assert(kMaxOrganizations * RTC::reply_bounds::kMaxReference + 1024 <=
                    RTC::reply_bounds::kMaxAnswer,
                  "a full list of organizations must fit one answer");

    // A device profile is kept for the component's life and answered
    // whole by get_device_profile: at most so many properties and bytes,
    // marshalled.
    const CORBA::ULong kMaxDeviceProperties = 1024;
    const std::size_t kMaxDeviceProfile = 256u * 1024;
    static_assert(kMaxDeviceProfile + 1024 <= RTC::reply_bounds::kMaxAnswer,
                  "a device profile must fit one answer");

    // The refusal of what would pass the component's budget.
    const char* const kBudgetRefusal =
      "The component would keep more than 2097152 bytes for remote callers.";
    static_assert(RTC::RemoteBudget::kTotal == 2097152, "the refusal names the budget");

    // The nodes below node, node included.
    std::size_t nodesOf(const plinth::Properties& node)
    {
      std::size_t nodes = 1;
      for (const plinth::Properties* child : node.getLeaf())
        {
          nodes += nodesOf(*child);
        }
      return nodes;
    }

    // The cost of a set as stored: its names and values, and its nodes.
    std::size_t costOf(const plinth::Properties& set)
    {
      std::size_t bytes = 0;
      for (const std::string& name : set.propertyNames())
        {
          bytes += name.size() + set.getProperty(name).size();
        }
      return bytes + nodesOf(set) * kNodeCost;
    }

    // The nodes merging tree into target (none: a new set) would add.
    std::size_t newNodes(const plinth::Properties* target, const plinth::Properties& tree)
    {
      std::set<std::string> added;
      for (const std::string& name : tree.propertyNames())
        {
          for (std::string::size_type dot = name.find('.');; dot = name.find('.', dot + 1))
            {
              const std::string prefix = name.substr(0, dot);
              if (target == nullptr || target->findNode(prefix) == nullptr)
                {
                  added.insert(prefix);
                }
              if (dot == std::string::npos)
                {
                  break;
                }
            }
        }
      return added.size() + (target == nullptr ? 1 : 0);
    }

    // Why the sets, once tree is merged into the set of its id (a new set
    // when there is none), would pass a bound above; null when they would
    // not. Called under the admin's lock.
    const char* refusalOfSets(RTC::ConfigAdmin& admin, const plinth::Properties& tree,
                              std::size_t& after)
    {
      const std::string id = tree.getName();
      if (id.size() > kMaxSetIdLength)
        {
          return "The ID is longer than 256 bytes.";
        }
      const std::vector<plinth::Properties*>& sets = admin.getConfigurationSets();
      const plinth::Properties* target = nullptr;
      std::size_t cost = 0;
      for (const plinth::Properties* set : sets)
        {
          cost += costOf(*set);
          if (id == set->getName())
            {
              target = set;
            }
        }
      if (target == nullptr && sets.size() >= kMaxSets)
        {
          return "The component holds 64 configuration sets, the most there may be.";
        }
      std::size_t parameters = target != nullptr ? target->propertyNames().size() : 0;
      for (const std::string& name : tree.propertyNames())
        {
          const plinth::Properties* old = target != nullptr ? target->findNode(name) : nullptr;
          if (old == nullptr)
            {
              ++parameters;
              cost += name.size();
            }
          else
            {
              cost -= std::min(cost, old->getProperty("").size());
            }
          cost += tree.getProperty(name).size();
        }
      if (parameters > kMaxSetParameters)
        {
          return "The set would hold more than 1024 parameters.";
        }
      cost += newNodes(target, tree) * kNodeCost;
      if (cost > kMaxSetsCost)
        {
          return "The configuration sets would take more than 1.5 MiB.";
        }
      after = cost;
      return nullptr;
    }

    // What the sets take now.
    std::size_t costOfSets(RTC::ConfigAdmin& admin)
    {
      std::size_t cost = 0;
      for (const plinth::Properties* set : admin.getConfigurationSets())
        {
          cost += costOf(*set);
        }
      return cost;
    }

    // Why the sets, once tree is merged, would pass a bound of their own
    // or the component's budget; null when they would not, and the budget
    // then counts what they will take. Called under the admin's lock.
    const char* refusalOfSets(RTC::ConfigAdmin& admin, RTC::RemoteBudget& budget,
                              const plinth::Properties& tree)
    {
      std::size_t after = 0;
      if (const char* refusal = refusalOfSets(admin, tree, after))
        {
          return refusal;
        }
      if (!budget.resize(RTC::RemoteBudget::ConfigurationSets, after))
        {
          return kBudgetRefusal;
        }
      return nullptr;
    }

    //! The tree of a set as the admin takes it: named by the set's id,
    //! one key per string-valued entry. A set whose entries are too many,
    //! too long or too deep for a remote caller is refused.
    plinth::Properties treeOf(const ConfigurationSet& set)
    {
      plinth::Properties tree(static_cast<const char*>(set.id), "");
      if (const char* reason = NVUtil::copyToPropertiesChecked(tree, set.configuration_data))
        {
          throw InvalidParameter(reason);
        }
      return tree;
    }
  }

  // ---- conversions ------------------------------------------------------------

  void toProperties(plinth::Properties& prop, const ConfigurationSet& conf)
  {
    NVUtil::copyToProperties(prop, conf.configuration_data);
  }

  void toConfigurationSet(ConfigurationSet& conf, const plinth::Properties& prop)
  {
    const plinth::Properties* description = prop.findNode("description");
    conf.description = description != nullptr ? description->getProperty("").c_str() : "";
    conf.id = prop.getName();
    NVUtil::copyFromProperties(conf.configuration_data, prop);
  }

  std::string shortenExportedPorts(const std::string& value)
  {
    const std::vector<std::string> items = plinth::split(value, ",");
    std::string result;
    for (std::size_t i = 0; i < items.size(); ++i)
      {
        const std::vector<std::string> keyval = plinth::split(items[i], ".");
        result += keyval.size() > 2 ? keyval.front() + "." + keyval.back() : items[i];
        if (i + 1 < items.size())
          {
            result += ",";
          }
      }
    return result;
  }

  bool Configuration_impl::org_id::operator()(const Organization_ptr o) const
  {
    CORBA::String_var id = o->get_organization_id();
    return m_id == static_cast<const char*>(id);
  }

  bool Configuration_impl::retire()
  {
    return m_lifetime.retire(m_poa.in(), &m_objectId.in(), m_logger, "configuration servant");
  }

  bool Configuration_impl::release(std::function<void()> free)
  {
    return m_lifetime.drop(m_poa.in(), &m_objectId.in(), m_logger, "configuration servant",
                           [this, free = std::move(free)] {
                             delete this;
                             if (free)
                               {
                                 free();
                               }
                           });
  }

  void Configuration_impl::_add_ref()
  {
    m_lifetime.add();
  }

  void Configuration_impl::_remove_ref()
  {
    // The POA's references only delay the servant's end (see release).
    m_lifetime.remove();
  }

  template <class Work>
  auto Configuration_impl::inAdmins(const char* failure, bool locked, Work work) -> decltype(work())
  {
    try
      {
        if (!locked)
          {
            return work();
          }
        plinth::Guard<plinth::Mutex> guard(m_configMutex);
        return work();
      }
    catch (...)
      {
        throw InternalError(failure);
      }
  }

  // ---- construction -----------------------------------------------------------------

  Configuration_impl::Configuration_impl(RTC::ConfigAdmin& configAdmin,
                                         RTC::SdoServiceAdmin& sdoServiceAdmin,
                                         plinth::Mutex* configLock)
    : m_logger("sdo_config"),
      m_configAdmin(configAdmin),
      m_configMutex(configLock != nullptr ? *configLock : m_ownConfigMutex),
      m_serviceAdmin(sdoServiceAdmin)
  {
    m_objref = _this();
    // Deactivated later by the POA and id it was activated with: asking a
    // POA for the id of a servant no longer active would activate it again.
    m_poa = _default_POA();
    m_objectId = m_poa->reference_to_id(m_objref.in());
  }

  Configuration_impl::~Configuration_impl()
  {
    // Nothing more after release; deleted directly, it is retired here,
    // and its memory goes whatever the wait found.
    m_lifetime.retire(m_poa.in(), &m_objectId.in(), m_logger, "configuration servant");
  }

  // ---- device profile and service profiles --------------------------------------------

  CORBA::Boolean Configuration_impl::set_device_profile(const DeviceProfile& dProfile)
  {
    RTC_TRACE(m_logger, "set_device_profile()");
    const char* refusal = nullptr;
    try
      {
        // Measured before the lock: it is kept and answered whole.
        const std::size_t size =
          RTC::reply_bounds::marshalledSize([&dProfile](cdrStream& s) { dProfile >>= s; });
        if (dProfile.properties.length() > kMaxDeviceProperties)
          {
            refusal = "The device profile would hold more than 1024 properties.";
          }
        else if (size > kMaxDeviceProfile)
          {
            refusal = "The device profile would take more than 262144 bytes.";
          }
        else
          {
            plinth::Guard<plinth::Mutex> guard(m_deviceProfileMutex);
            if (!m_serviceAdmin.budget().resize(RTC::RemoteBudget::DeviceProfile, size))
              {
                refusal = kBudgetRefusal;
              }
            else
              {
                m_deviceProfile = dProfile;
                return true;
              }
          }
      }
    catch (...)
      {
        throw InternalError("Unknown Error");
      }
    RTC_WARN(m_logger, "set_device_profile() refused: %s", refusal);
    throw InvalidParameter(refusal);
  }

  CORBA::Boolean Configuration_impl::add_service_profile(const ServiceProfile& sProfile)
  {
    RTC_TRACE(m_logger, "add_service_profile()");
    return inAdmins("Configuration::set_service_profile", false,
                    [&] { return m_serviceAdmin.addSdoServiceConsumer(sProfile); });
  }

  CORBA::Boolean Configuration_impl::remove_service_profile(const char* id)
  {
    RTC_TRACE(m_logger, "remove_service_profile(%s)", id != nullptr ? id : "");
    return inAdmins("Configuration::remove_service_profile", false,
                    [&] { return m_serviceAdmin.removeSdoServiceConsumer(id); });
  }

  // ---- organizations ---------------------------------------------------------------------

  CORBA::Boolean Configuration_impl::add_organization(Organization_ptr org)
  {
    RTC_TRACE(m_logger, "add_organization()");
    if (CORBA::is_nil(org))
      {
        RTC_ERROR(m_logger, "add_organization(): nil reference refused.");
        return false;
      }
    const char* refusal = nullptr;
    try
      {
        // Measured before the lock: the list keeps and answers it.
        if (RTC::reply_bounds::referenceSize(org) > RTC::reply_bounds::kMaxReference)
          {
            refusal = "a reference over 4096 bytes";
          }
        else
          {
            plinth::Guard<plinth::Mutex> guard(m_organizationsMutex);
            // One entry per organization: the same one again changes
            // nothing (a local comparison of the references, no call).
            for (CORBA::ULong i = 0; i < m_organizations.length(); ++i)
              {
                if (m_organizations[i]->_is_equivalent(org))
                  {
                    return true;
                  }
              }
            if (m_organizations.length() >= kMaxOrganizations)
              {
                refusal = "the component lists 64 organizations, the most there may be";
              }
            else if (!m_serviceAdmin.budget().grow(RTC::RemoteBudget::Organizations,
                                                   RTC::reply_bounds::referenceSize(org)))
              {
                refusal = "the component would keep more than 2097152 bytes for remote callers";
              }
            else
              {
                CORBA_SeqUtil::push_back(m_organizations, Organization::_duplicate(org));
                return true;
              }
          }
      }
    catch (...)
      {
        throw InternalError("Configuration::add_organization");
      }
    RTC_WARN(m_logger, "add_organization() refused: %s.", refusal);
    throw InternalError("Configuration::add_organization");
  }

  CORBA::Boolean Configuration_impl::remove_organization(const char* organization_id)
  {
    RTC_TRACE(m_logger, "remove_organization(%s)",
              organization_id != nullptr ? organization_id : "");
    try
      {
        // The organizations are asked with no lock held; the entry found is
        // then taken out by identity, wherever it stands by then.
        const OrganizationList orgs = getOrganizations();
        const org_id matches(organization_id);
        for (CORBA::ULong i = 0; i < orgs.length(); ++i)
          {
            bool found = false;
            try
              {
                found = matches(orgs[i].in());
              }
            catch (const CORBA::SystemException& e)
              {
                // An organization that is gone does not hide the others.
                RTC_WARN(m_logger, "remove_organization(): an organization did not answer: %s",
                         e._name());
                continue;
              }
            if (!found)
              {
                continue;
              }
            plinth::Guard<plinth::Mutex> guard(m_organizationsMutex);
            for (CORBA::ULong j = 0; j < m_organizations.length(); ++j)
              {
                if (m_organizations[j].in() == orgs[i].in())
                  {
                    m_serviceAdmin.budget().shrink(RTC::RemoteBudget::Organizations,
                                                   RTC::reply_bounds::referenceSize(
                                                     m_organizations[j].in()));
                    CORBA_SeqUtil::erase(m_organizations, j);
                    return true;
                  }
              }
          }
        return false;
      }
    catch (...)
      {
        throw InternalError("Configuration::remove_organization");
      }
  }

  // ---- parameters (placeholders) -----------------------------------------------------------

  ParameterList* Configuration_impl::get_configuration_parameters()
  {
    RTC_TRACE(m_logger, "get_configuration_parameters()");
    try
      {
        plinth::Guard<plinth::Mutex> guard(m_parametersMutex);
        return new ParameterList(m_parameters);
      }
    catch (...)
      {
        throw InternalError("Configuration::get_configuration_parameters()");
      }
  }

  NVList* Configuration_impl::get_configuration_parameter_values()
  {
    RTC_TRACE(m_logger, "get_configuration_parameter_values()");
    return new NVList();
  }

  CORBA::Any* Configuration_impl::get_configuration_parameter_value(const char* name)
  {
    RTC_TRACE(m_logger, "get_configuration_parameter_value(%s)", name != nullptr ? name : "");
    if (isEmpty(name))
      {
        throw InvalidParameter("Name is empty.");
      }
    return new CORBA::Any();
  }

  CORBA::Boolean Configuration_impl::set_configuration_parameter(const char* name,
                                                                 const CORBA::Any&)
  {
    RTC_TRACE(m_logger, "set_configuration_parameter(%s, value)", name != nullptr ? name : "");
    return true;
  }

  // ---- configuration sets -----------------------------------------------------------------

  ConfigurationSetList* Configuration_impl::get_configuration_sets()
  {
    RTC_TRACE(m_logger, "get_configuration_sets()");
    try
      {
        plinth::Guard<plinth::Mutex> guard(m_configMutex);
        const std::vector<plinth::Properties*>& sets = m_configAdmin.getConfigurationSets();
        std::unique_ptr<ConfigurationSetList> list(new ConfigurationSetList());
        list->length(static_cast<CORBA::ULong>(sets.size()));
        for (std::size_t i = 0; i < sets.size(); ++i)
          {
            toConfigurationSet((*list)[static_cast<CORBA::ULong>(i)], *sets[i]);
          }
        return list.release();
      }
    catch (const CORBA::SystemException& e)
      {
        RTC_ERROR(m_logger, "CORBA::SystemException cought: %s", e._name());
        throw InternalError("Configuration::get_configuration_sets()");
      }
    catch (...)
      {
        RTC_ERROR(m_logger, "Unknown exception cought.");
        throw InternalError("Configuration::get_configuration_sets()");
      }
  }

  ConfigurationSet* Configuration_impl::get_configuration_set(const char* config_id)
  {
    RTC_TRACE(m_logger, "get_configuration_set(%s)", config_id != nullptr ? config_id : "");
    if (isEmpty(config_id))
      {
        throw InternalError("ID is empty");
      }
    plinth::Guard<plinth::Mutex> guard(m_configMutex);
    bool exists = false;
    try
      {
        exists = m_configAdmin.haveConfig(config_id);
      }
    catch (...)
      {
        RTC_ERROR(m_logger, "Unknown exception");
        throw InternalError("Unknown exception");
      }
    if (!exists)
      {
        RTC_ERROR(m_logger, "No such ConfigurationSet");
        RTC_ERROR(m_logger, "Unknown exception");
        throw InternalError("Unknown exception");
      }
    try
      {
        std::unique_ptr<ConfigurationSet> set(new ConfigurationSet());
        toConfigurationSet(*set, m_configAdmin.getConfigurationSet(config_id));
        return set.release();
      }
    catch (...)
      {
        throw InternalError("Configuration::get_configuration_set()");
      }
  }

  CORBA::Boolean
  Configuration_impl::set_configuration_set_values(const ConfigurationSet& configuration_set)
  {
    RTC_TRACE(m_logger, "set_configuration_set_values()");
    const char* id = configuration_set.id;
    if (isEmpty(id))
      {
        throw InvalidParameter("ID is empty.");
      }
    if (std::strchr(id, '.') != nullptr)
      {
        throw InvalidParameter("ID holds a \".\".");
      }
    plinth::Properties conf = treeOf(configuration_set);
    const char* refusal = nullptr;
    const bool set = inAdmins("Configuration::set_configuration_set_values()", true, [&] {
      if (conf.findNode("exported_ports") != nullptr)
        {
          conf.setProperty("exported_ports",
                           shortenExportedPorts(conf.getProperty("exported_ports")));
        }
      refusal = refusalOfSets(m_configAdmin, m_serviceAdmin.budget(), conf);
      if (refusal != nullptr)
        {
          return false;
        }
      const bool done = m_configAdmin.setConfigurationSetValues(conf);
      m_serviceAdmin.budget().record(RTC::RemoteBudget::ConfigurationSets,
                                     costOfSets(m_configAdmin));
      return done;
    });
    if (refusal != nullptr)
      {
        RTC_WARN(m_logger, "set_configuration_set_values() refused: %s", refusal);
        throw InvalidParameter(refusal);
      }
    return set;
  }

  ConfigurationSet* Configuration_impl::get_active_configuration_set()
  {
    RTC_TRACE(m_logger, "get_active_configuration_set()");
    if (!m_configAdmin.isActive())
      {
        throw NotAvailable();
      }
    try
      {
        plinth::Guard<plinth::Mutex> guard(m_configMutex);
        std::unique_ptr<ConfigurationSet> set(new ConfigurationSet());
        toConfigurationSet(*set, m_configAdmin.getActiveConfigurationSet());
        return set.release();
      }
    catch (...)
      {
        throw InternalError("Configuration::get_active_configuration_set()");
      }
  }

  CORBA::Boolean
  Configuration_impl::add_configuration_set(const ConfigurationSet& configuration_set)
  {
    RTC_TRACE(m_logger, "add_configuration_set()");
    const plinth::Properties tree = treeOf(configuration_set);
    const char* refusal = nullptr;
    const bool added = inAdmins("Configuration::add_configuration_set()", true, [&] {
      if (m_configAdmin.haveConfig(tree.getName()))
        {
          return false; // the admin refuses it, and changes nothing
        }
      refusal = refusalOfSets(m_configAdmin, m_serviceAdmin.budget(), tree);
      if (refusal != nullptr)
        {
          return false;
        }
      const bool done = m_configAdmin.addConfigurationSet(tree);
      m_serviceAdmin.budget().record(RTC::RemoteBudget::ConfigurationSets,
                                     costOfSets(m_configAdmin));
      return done;
    });
    if (refusal != nullptr)
      {
        RTC_WARN(m_logger, "add_configuration_set() refused: %s", refusal);
        throw InvalidParameter(refusal);
      }
    return added;
  }

  CORBA::Boolean Configuration_impl::remove_configuration_set(const char* config_id)
  {
    RTC_TRACE(m_logger, "remove_configuration_set(%s)", config_id != nullptr ? config_id : "");
    if (isEmpty(config_id))
      {
        throw InvalidParameter("ID is empty.");
      }
    // The memory of a removed set stays with the process, which reuses
    // it: handing it back to the system (malloc_trim) at a remote
    // caller's will would stall every thread that allocates meanwhile,
    // the data path among them.
    return inAdmins("Configuration::remove_configuration_set()", true, [&] {
      const bool removed = m_configAdmin.removeConfigurationSet(config_id);
      m_serviceAdmin.budget().record(RTC::RemoteBudget::ConfigurationSets,
                                     costOfSets(m_configAdmin));
      return removed;
    });
  }

  CORBA::Boolean Configuration_impl::activate_configuration_set(const char* config_id)
  {
    RTC_TRACE(m_logger, "activate_configuration_set(%s)", config_id != nullptr ? config_id : "");
    if (isEmpty(config_id))
      {
        throw InvalidParameter("ID is empty.");
      }
    plinth::Guard<plinth::Mutex> guard(m_configMutex);
    if (m_configAdmin.activateConfigurationSet(config_id))
      {
        return true;
      }
    throw InvalidParameter("Configuration::activate_configuration_set()");
  }

  // ---- local operations ----------------------------------------------------------------------

  Configuration_ptr Configuration_impl::getObjRef()
  {
    return m_objref;
  }

  const DeviceProfile Configuration_impl::getDeviceProfile()
  {
    plinth::Guard<plinth::Mutex> guard(m_deviceProfileMutex);
    return m_deviceProfile;
  }

  const OrganizationList Configuration_impl::getOrganizations()
  {
    plinth::Guard<plinth::Mutex> guard(m_organizationsMutex);
    return m_organizations;
  }

  const std::string Configuration_impl::getUUID() const
  {
    plinth::UUID_Generator generator;
    generator.init();
    std::unique_ptr<plinth::UUID> uuid(generator.generateUUID(2, 0x01));
    return uuid ? std::string(uuid->to_string()) : std::string();
  }
}
