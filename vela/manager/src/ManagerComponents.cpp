// The manager's component side: component factories, creation from a
// textual request, the component registry, deletion and the clean-up of
// finalized components.

#include <vela/ExecutionContextBase.h>
#include <vela/Manager.h>
#include <vela/detail/Configuration_impl.h>
#include <vela/detail/NameFormat.h>
#include <vela/detail/NamingManager.h>

#include <vela/detail/RemoteBounds.h>

#include "ComponentRegistry.h"
#include "ComponentTeardown.h"
#include "ModuleLoader.h"
#include "ShutdownSequence.h"

#include <plinth/StringUtil.h>

#include <fstream>
#include <memory>

namespace RTC
{
  namespace
  {
    //! The manager keys every new component inherits, in this order.
    const char* const inheritedKeys[] = {
      "config.version",
      "corbel.name",
      "corbel.version",
      "os.name",
      "os.release",
      "os.version",
      "os.arch",
      "os.hostname",
      "corba.endpoint",
      "corba.id",
      "exec_cxt.periodic.type",
      "exec_cxt.periodic.rate",
      "exec_cxt.evdriven.type",
      "logger.enable",
      "logger.log_level",
      "naming.enable",
      "naming.type",
      "naming.formats",
      // The SDO services a component enables may be set for all of them.
      "sdo.service.provider.enabled_services",
      "sdo.service.consumer.enabled_services",
    };

    //! Keys of a creation request that would change the component's
    //! identity; the factory's profile gives them.
    const char* const identityKeys[] = {
      "implementation_id", "type_name", "version", "vendor", "category", "language",
    };
  }

  // ---- predicates ---------------------------------------------------------------------

  Manager::FactoryPredicate::FactoryPredicate(const plinth::Properties& prop)
    : m_vendor(prop.getProperty("vendor")),
      m_category(prop.getProperty("category")),
      m_implementationId(prop.getProperty("implementation_id")),
      m_version(prop.getProperty("version"))
  {
  }

  Manager::FactoryPredicate::FactoryPredicate(FactoryBase* factory)
    : FactoryPredicate(factory->profile())
  {
  }

  bool Manager::FactoryPredicate::operator()(FactoryBase* factory)
  {
    // An empty implementation id matches nothing; the other three match
    // anything when they are empty.
    if (m_implementationId.empty())
      {
        return false;
      }
    const plinth::Properties& prop = factory->profile();
    return m_implementationId == prop.getProperty("implementation_id") &&
           (m_vendor.empty() || m_vendor == prop.getProperty("vendor")) &&
           (m_category.empty() || m_category == prop.getProperty("category")) &&
           (m_version.empty() || m_version == prop.getProperty("version"));
  }

  bool Manager::ModulePredicate::operator()(plinth::Properties& prop)
  {
    const std::string vendor = m_prop.getProperty("vendor");
    const std::string category = m_prop.getProperty("category");
    const std::string version = m_prop.getProperty("version");
    return m_prop.getProperty("implementation_id") == prop.getProperty("implementation_id") &&
           (vendor.empty() || vendor == prop.getProperty("vendor")) &&
           (category.empty() || category == prop.getProperty("category")) &&
           (version.empty() || version == prop.getProperty("version"));
  }

  void Manager::ModuleFactories::operator()(FactoryBase* factory)
  {
    modlist.push_back(factory->profile().getProperty("implementation_id"));
  }

  Manager::InstanceName::InstanceName(RTObject_impl* comp) : m_name(comp->getInstanceName())
  {
  }

  Manager::InstanceName::InstanceName(const char* name) : m_name(name != nullptr ? name : "")
  {
  }

  Manager::InstanceName::InstanceName(const std::string& name) : m_name(name)
  {
  }

  bool Manager::InstanceName::operator()(RTObject_impl* comp)
  {
    return m_name == comp->getInstanceName();
  }

  // ---- component factories ---------------------------------------------------------------

  bool Manager::registerFactory(plinth::Properties& profile, RtcNewFunc new_func,
                                RtcDeleteFunc delete_func)
  {
    RTC_TRACE(m_logger, "Manager::registerFactory(%s)", profile.getProperty("type_name").c_str());
    return m_loader->registerFactory(profile, new_func, delete_func);
  }

  std::vector<plinth::Properties> Manager::getFactoryProfiles()
  {
    RTC_TRACE(m_logger, "Manager::getFactoryProfiles()");
    return m_loader->factoryProfiles();
  }

  // ---- creation ------------------------------------------------------------------------------

  RTObject_impl* Manager::createComponent(const char* comp_args)
  {
    // The registry and the creator hold a registered component until it
    // is deleted.
    return createHeldComponent(comp_args).get();
  }

  ComponentRef Manager::createHeldComponent(const char* comp_args, bool remote)
  {
    const std::string args = comp_args != nullptr ? comp_args : "";
    RTC_TRACE(m_logger, "Manager::createComponent(%s)", args.c_str());
    const ComponentRegistry::Pass pass(*m_registry, args.c_str());
    if (!pass)
      {
        return ComponentRef();
      }
    // Each component costs a thread and its memory: the manager holds a
    // bounded number, counting those being made.
    const ComponentRegistry::Place place(*m_registry, m_maxComponents);
    if (!place)
      {
        RTC_ERROR(m_logger,
                  "Component creation refused: the manager holds %lu components, the most it may "
                  "(manager.components.max).",
                  static_cast<unsigned long>(m_maxComponents));
        return ComponentRef();
      }
    return createComponentSteps(args, remote);
  }

  ComponentRef Manager::createComponentSteps(const std::string& args, bool remote)
  {
    plinth::Properties comp_id("", "");
    plinth::Properties comp_prop("", "");
    if (!procComponentArgs(args.c_str(), comp_id, comp_prop))
      {
        return ComponentRef();
      }
    if (comp_prop.findNode("exported_ports") != nullptr)
      {
        const std::string exported =
          SDOPackage::shortenExportedPorts(comp_prop.getProperty("exported_ports"));
        comp_prop.setProperty("exported_ports", exported);
        comp_prop.setProperty("conf.default.exported_ports", exported);
      }
    // The identity is the factory's: a request that renamed the type or
    // its vendor would make the component unknown to the factory that made
    // it and to the module that holds its code.
    for (const char* key : identityKeys)
      {
        if (comp_prop.findNode(key) != nullptr)
          {
            RTC_WARN(m_logger, "Creation parameter %s ignored: the identity is the factory's.",
                     key);
            delete comp_prop.removeNode(key);
          }
      }
    const std::string implId = comp_id.getProperty("implementation_id");
    // One consistent view of the configuration for the whole creation.
    const plinth::Properties config = configSnapshot();

    // A type with no factory yet: the module that carries it is looked
    // for among the loadable modules and loaded.
    if (!m_loader->hasFactory(comp_id) && !loadModuleFor(comp_id))
      {
        return ComponentRef();
      }

    ComponentRef comp;
    plinth::Properties prop("", "");
    // The factory cannot be taken away by an unload while it creates;
    // once the component exists, the unload sees it alive.
    const bool found = m_loader->withFactory(comp_id, [&](FactoryBase* factory) {
      prop = factory->profile();
      for (const char* key : inheritedKeys)
        {
          if (config.findNode(key) != nullptr)
            {
              prop.setProperty(key, config.getProperty(key));
            }
        }
      comp = ComponentRef(factory->create(this));
      if (comp)
        {
          // create handed over the creator's hold; comp keeps one of its
          // own while this creation uses the component.
          comp->_remove_ref();
        }
    });
    if (!found)
      {
        // Unloaded again since the lookup above.
        RTC_ERROR(m_logger, "Factory not found: %s", implId.c_str());
        return ComponentRef();
      }
    if (!comp)
      {
        RTC_ERROR(m_logger, "RTC creation failed: %s", implId.c_str());
        return ComponentRef();
      }
    // The creator's hold stays with the component until its factory
    // destroys it.
    comp->_add_ref();
    RTC_TRACE(m_logger, "RTC created: %s", implId.c_str());

    prop << comp_prop;
    // Environment references are expanded in naming formats from this
    // process's own configuration, never in those a remote peer sent.
    const bool expandEnvironment = !(remote && comp_prop.findNode("naming.formats") != nullptr);
    configureComponent(comp.get(), prop, config, expandEnvironment);

    // The instance name becomes a component of its names: a "/" in it
    // would make naming contexts of its own, and an empty one no name.
    const std::string instanceName = comp->getInstanceName();
    const bool nameUsable = !instanceName.empty() && instanceName.find('/') == std::string::npos;
    if (!nameUsable)
      {
        RTC_ERROR(m_logger, "Invalid instance name \"%s\" (empty or holding '/'): %s not created.",
                  instanceName.c_str(), implId.c_str());
      }

    ReturnCode_t ret = RTC_ERROR;
    try
      {
        ret = nameUsable ? comp->initialize() : RTC_ERROR;
      }
    catch (...)
      {
        ret = RTC_ERROR;
      }
    const char* failure = nullptr;
    if (ret != RTC_OK)
      {
        RTC_TRACE(m_logger, "RTC initialization failed: %s", implId.c_str());
        RTC_TRACE(m_logger, "%s was finalized", implId.c_str());
        failure = nameUsable ? "initialization" : "naming";
      }
    else
      {
        RTC_TRACE(m_logger, "RTC initialization succeeded: %s", implId.c_str());
        if (registerComponent(comp.get()))
          {
            return comp;
          }
        RTC_ERROR(m_logger, "Instance name %s is in use: %s not registered.",
                  comp->getInstanceName(), implId.c_str());
        failure = "registration";
      }

    // Never registered: the component goes again, and its name and number
    // are free for the next instance.
    ReturnCode_t exited = RTC_ERROR;
    try
      {
        exited = comp->exit();
      }
    catch (...)
      {
      }
    if (exited != RTC_OK)
      {
        RTC_DEBUG(m_logger, "%s finalization was failed.", implId.c_str());
      }
    takeDownComponent(comp.get());
    m_loader->destroy(comp.get());
    RTC_DEBUG(m_logger, "%s destroyed after its failed %s.", implId.c_str(), failure);
    return ComponentRef();
  }

  bool Manager::procComponentArgs(const char* comp_arg, plinth::Properties& comp_id,
                                  plinth::Properties& comp_conf)
  {
    const std::string arg = comp_arg != nullptr ? comp_arg : "";
    // Requests come from remote callers: one pass over a bounded text, and
    // few enough keys that the tree, which searches its children one by
    // one, stays cheap to fill.
    if (arg.size() > remote_bounds::kMaxText)
      {
        RTC_ERROR(m_logger,
                  "Invalid arguments. A request of %lu bytes is over the bound of %lu bytes.",
                  static_cast<unsigned long>(arg.size()),
                  static_cast<unsigned long>(remote_bounds::kMaxText));
        return false;
      }
    const std::vector<std::string> id_and_conf = plinth::split(arg, "?");
    if (id_and_conf.size() != 1 && id_and_conf.size() != 2)
      {
        RTC_ERROR(m_logger, "Invalid arguments. Two or more '?' in arg : %s", arg.c_str());
        return false;
      }
    std::string id = id_and_conf[0];
    if (id.find(':') == std::string::npos)
      {
        id = "RTC:::" + id + ":";
      }
    const std::vector<std::string> fields = plinth::split(id, ":");
    if (fields.size() != 5)
      {
        RTC_ERROR(m_logger, "Invalid RTC id format.: %s", id.c_str());
        return false;
      }
    if (fields[0] != "RTC")
      {
        RTC_ERROR(m_logger, "Invalid id type: %s", fields[0].c_str());
        return false;
      }
    const char* const keys[] = {"vendor", "category", "implementation_id", "version"};
    for (int i = 0; i < 4; ++i)
      {
        comp_id.setProperty(keys[i], fields[static_cast<std::size_t>(i) + 1]);
        RTC_TRACE(m_logger, "RTC basic propfile %s: %s", keys[i],
                  fields[static_cast<std::size_t>(i) + 1].c_str());
      }
    if (id_and_conf.size() == 2)
      {
        std::vector<std::pair<std::string, std::string>> pairs;
        for (const std::string& pair : plinth::split(id_and_conf[1], "&"))
          {
            if (pair.empty())
              {
                continue;
              }
            std::vector<std::string> kv = plinth::split(pair, "=");
            if (kv.size() != 2)
              {
                continue;
              }
            if (pairs.size() == remote_bounds::kMaxParameters ||
                !remote_bounds::keyDepthWithinBound(kv[0]))
              {
                RTC_ERROR(m_logger,
                          "Invalid arguments. More than %lu parameters, or a key of "
                          "more than %lu parts.",
                          static_cast<unsigned long>(remote_bounds::kMaxParameters),
                          static_cast<unsigned long>(remote_bounds::kMaxKeyParts));
                return false;
              }
            pairs.emplace_back(std::move(kv[0]), std::move(kv[1]));
          }
        for (const auto& kv : pairs)
          {
            comp_conf.setProperty(kv.first, kv.second);
            RTC_TRACE(m_logger, "RTC property %s: %s", kv.first.c_str(), kv.second.c_str());
          }
      }
    return true;
  }

  void Manager::configureComponent(RTObject_impl* comp, const plinth::Properties& prop)
  {
    configureComponent(comp, prop, configSnapshot(), true);
  }

  void Manager::configureComponent(RTObject_impl* comp, const plinth::Properties& prop,
                                   const plinth::Properties& config, bool expandEnvironment)
  {
    // Looked up under the name the factory gave, whatever the creation
    // parameters say.
    const std::string category = comp->getCategory();
    const std::string type_name = comp->getTypeName();
    const std::string inst_name = comp->getInstanceName();
    const std::string type_node = category + "." + type_name;
    const std::string inst_node = category + "." + inst_name;

    std::vector<std::string> config_fname;
    plinth::Properties type_prop("", "");
    plinth::Properties name_prop("", "");

    // A configuration file named by "<node>.config_file", loaded into
    // settings.
    const auto loadFile = [&](const std::string& node, plinth::Properties& settings,
                              const char* message) {
      const std::string file = config.getProperty(node + ".config_file");
      if (file.empty())
        {
          return;
        }
      std::ifstream in(file.c_str());
      if (!in.is_open())
        {
          return;
        }
      settings.load(in);
      RTC_INFO(m_logger, message, file.c_str());
      RTC_DEBUG_STR(m_logger, settings);
      config_fname.push_back(file);
    };
    // The node of the manager configuration itself, unless it holds only
    // "config_file".
    const auto mergeNode = [&](const std::string& node, plinth::Properties& settings) {
      const plinth::Properties* found = config.findNode(node);
      if (found == nullptr)
        {
          return;
        }
      const std::vector<std::string> keys = found->propertyNames();
      if (keys.size() == 1 && keys[0] == "config_file")
        {
          return;
        }
      settings << *found;
      RTC_INFO(m_logger, "Component type conf exists in rtc.conf. Merged.");
      RTC_DEBUG_STR(m_logger, settings);
      if (config.findNode("config_file") != nullptr)
        {
          config_fname.push_back(config.getProperty("config_file"));
        }
    };

    loadFile(inst_node, name_prop, "Component instance conf file: %s loaded.");
    mergeNode(inst_node, name_prop);
    loadFile(type_node, type_prop, "Component type conf file: %s loaded.");
    mergeNode(type_node, type_prop);

    comp->setProperties(prop);
    type_prop << name_prop;
    type_prop.setProperty("config_file", plinth::flatten(plinth::unique_sv(config_fname)));
    comp->setProperties(type_prop);

    // The component's names: its "naming.formats" (the manager's when it
    // has none), each format once.
    plinth::Properties& comp_prop = comp->getProperties();
    std::string naming_formats = config.getProperty("naming.formats");
    if (comp_prop.findNode("naming.formats") != nullptr)
      {
        naming_formats = comp_prop.getProperty("naming.formats");
      }
    naming_formats = plinth::flatten(plinth::unique_sv(plinth::split(naming_formats, ",")));
    // Expanded over a copy of the snapshot: reading a missing key creates
    // it in the tree read.
    plinth::Properties formatConfig(config);
    const std::string naming_names =
      formatName(naming_formats.c_str(), comp_prop, formatConfig, expandEnvironment);

    plinth::Properties naming("", "");
    naming.setProperty("naming.formats", naming_formats);
    naming.setProperty("naming.names", naming_names);
    comp->setProperties(naming);
  }

  bool Manager::mergeProperty(plinth::Properties& prop, const char* file_name)
  {
    if (file_name == nullptr)
      {
        RTC_ERROR(m_logger, "Invalid configuration file name.");
        return false;
      }
    if (file_name[0] == '\0')
      {
        return false;
      }
    std::ifstream in(file_name);
    if (!in.is_open())
      {
        return false;
      }
    prop.load(in);
    return true;
  }

  // ---- registry ---------------------------------------------------------------------------------

  bool Manager::registerComponent(RTObject_impl* comp)
  {
    RTC_TRACE(m_logger, "Manager::registerComponent(%s)", comp->getInstanceName());
    if (!m_registry->add(comp))
      {
        return false;
      }
    // The caller holds comp; from here on another thread may delete it.
    const std::vector<std::string> names = comp->getNamingNames();
    std::shared_ptr<NamingManager> naming = namingManager();
    for (const std::string& name : names)
      {
        RTC_TRACE(m_logger, "Bind name: %s", name.c_str());
        if (naming)
          {
            naming->bindObject(name.c_str(), comp);
          }
      }
    // A deletion that ran while the names were being bound unbound them
    // before they were all there: the last one to finish unbinds.
    if (!m_registry->contains(comp))
      {
        RTC_DEBUG(m_logger, "%s was deleted while its names were bound; unbinding them.",
                  comp->getInstanceName());
        unbindNames(comp, names);
      }
    return true;
  }

  bool Manager::unregisterComponent(RTObject_impl* comp)
  {
    ComponentRef keep(comp);
    RTC_TRACE(m_logger, "Manager::unregisterComponent(%s)", comp->getInstanceName());
    // Exactly this component: another one of the same instance name stays.
    m_registry->remove(comp);
    unbindNames(comp, comp->getNamingNames());
    return true;
  }

  void Manager::unbindNames(const RTObject_impl* comp, const std::vector<std::string>& names)
  {
    // After shutdownNaming there is nothing left to unbind.
    std::shared_ptr<NamingManager> naming = namingManager();
    for (const std::string& name : names)
      {
        RTC_TRACE(m_logger, "Unbind name: %s", name.c_str());
        if (naming)
          {
            naming->unbindObject(name.c_str(), comp);
          }
      }
  }

  RTObject_impl* Manager::getComponent(const char* instance_name)
  {
    return getHeldComponent(instance_name).get();
  }

  std::vector<RTObject_impl*> Manager::getComponents()
  {
    RTC_TRACE(m_logger, "Manager::getComponents()");
    return m_registry->list();
  }

  ComponentRef Manager::getHeldComponent(const char* instance_name)
  {
    const std::string name = instance_name != nullptr ? instance_name : "";
    RTC_TRACE(m_logger, "Manager::getComponent(%s)", name.c_str());
    return m_registry->find(name);
  }

  std::vector<ComponentRef> Manager::getHeldComponents()
  {
    RTC_TRACE(m_logger, "Manager::getComponents()");
    return m_registry->held();
  }

  std::vector<RTObject_var> Manager::getComponentRefs()
  {
    RTC_TRACE(m_logger, "Manager::getComponentRefs()");
    return m_registry->references();
  }

  void Manager::cleanupComponent(RTObject_impl* comp)
  {
    RTC_TRACE(m_logger, "Manager::cleanupComponent()");
    unregisterComponent(comp);
  }

  // ---- deletion -----------------------------------------------------------------------------------

  void Manager::deleteComponent(const char* instance_name)
  {
    const std::string name = instance_name != nullptr ? instance_name : "";
    RTC_TRACE(m_logger, "deleteComponent(%s)", name.c_str());
    const ComponentRef comp = getHeldComponent(name.c_str());
    if (!comp)
      {
        RTC_WARN(m_logger, "RTC %s was not found in manager.", name.c_str());
        return;
      }
    deleteComponent(comp.get());
  }

  void Manager::deleteComponent(RTObject_impl* comp)
  {
    RTC_TRACE(m_logger, "deleteComponent(RTObject*)");
    if (comp == nullptr)
      {
        return;
      }
    // No lock is held here: on the thread that made the manager, shutdown
    // waits for the terminator, which deletes the remaining components.
    if (deleteComponentSteps(comp))
      {
        m_shutdown->markNoComponent();
        shutdown();
      }
  }

  bool Manager::deleteComponentSteps(RTObject_impl* comp)
  {
    // Held for the whole deletion: another thread deleting the same
    // component (the timer's clean-up, a request, the shutdown) may give
    // back the creator's hold meanwhile.
    ComponentRef keep(comp);
    try
      {
        RTC_PARANOID_STR(m_logger, comp->getProperties());
        unregisterComponent(comp);
        // It exits before its factory destroys it.
        comp->exit();
      }
    catch (...)
      {
        RTC_DEBUG(m_logger, "Exception caught while the component exited.");
      }
    // An exit that stopped half-way leaves ports, contexts or the servant
    // behind; a complete one leaves nothing to do here.
    takeDownComponent(comp);
    // A report made while it exited is dropped with its hold.
    m_registry->dropFinished(keep);
    // The shutdown check follows a destruction only.
    return m_loader->destroy(comp) && shutdownOnLastComponent();
  }

  bool Manager::shutdownOnLastComponent()
  {
    return plinth::toBool(configValue("manager.shutdown_on_nortcs"), "YES", "NO", true) &&
           !plinth::toBool(configValue("manager.is_master"), "YES", "NO", false) &&
           noComponentLeft();
  }

  // ---- finalized components --------------------------------------------------------------------------

  void Manager::notifyFinalized(RTObject_impl* comp)
  {
    RTC_TRACE(m_logger, "Manager::notifyFinalized()");
    // Only registered components are queued; the queue holds each.
    m_registry->queueFinished(comp);
  }

  void Manager::cleanupComponents()
  {
    RTC_VERBOSE(m_logger, "Manager::cleanupComponents()");
    releaseRetiredContexts();
    RTC_VERBOSE(m_logger, "%d components are marked as finalized.",
                static_cast<int>(m_registry->finishedCount()));
    // One at a time, the queue's lock released for each deletion: a
    // component that reports itself meanwhile joins this pass, and a
    // reporting thread never waits for a deletion (or the shutdown one may
    // start).
    for (ComponentRef comp = m_registry->takeFinished(); comp; comp = m_registry->takeFinished())
      {
        deleteComponent(comp.get());
      }
  }

  void Manager::shutdownComponents()
  {
    RTC_TRACE(m_logger, "Manager::shutdownComponents()");
    // Every registered component exits and is deleted here, while the ORB
    // still runs, whether or not it has names. The registry is read again
    // after each pass: deleting takes a component out of it.
    for (std::vector<ComponentRef> comps = getHeldComponents(); !comps.empty();
         comps = getHeldComponents())
      {
        for (const ComponentRef& comp : comps)
          {
            deleteComponentSteps(comp.get());
          }
      }
    // What components reported on their way out goes with them.
    m_registry->clearFinished();
  }

  // ---- retired execution contexts and the creation gate -------------------------------------------

  void Manager::releaseContextLater(ExecutionContextBase* ec)
  {
    m_registry->retire(ec);
  }

  void Manager::releaseRetiredContexts()
  {
    m_registry->releaseRetired();
  }

  bool Manager::enterCreation(const char* what)
  {
    return m_registry->enter(what);
  }

  void Manager::leaveCreation()
  {
    m_registry->leave();
  }

  void Manager::closeCreation()
  {
    m_registry->close();
  }
}
