/*
 * Keeps the named configuration sets of one component, the children of a property node handed to
 * it, and applies the values of a set to the bound parameters. Editing and applying are separate
 * steps: setConfigurationSetValues, addConfigurationSet and removeConfigurationSet change the tree
 * and lower m_activeFlag, activateConfigurationSet picks a set and raises it, and update() applies
 * the picked set when both m_activeFlag and m_changedFlag are up. Listeners hear of these steps
 * with m_mutex held, so a listener that calls back in locks it a second time on the same thread.
 */
#include <vela/ConfigAdmin.h>

#include "ListenerKinds.h"

#include <algorithm>
#include <cstring>
#include <iostream>

namespace RTC
{
  namespace
  {
    const char* const defaultSetId = "default";

    // A set is a direct child of the sets' root: an id holding "." would
    // address a node inside another set.
    bool isSetId(const std::string& id)
    {
      // "fast" passes; "" and "fast.gain" do not, the latter because it would reach the node gain
      // inside the set fast.
      return !id.empty() && id.find('.') == std::string::npos;
    }
  }

  // Matches a bound parameter by its name; a null entry is no match.
  bool ConfigAdmin::find_conf::operator()(ConfigBase* conf) const
  {
    return conf != nullptr && m_name == conf->name;
  }

  // A lock handed in lets others who walk the same tree share it, and it must outlive this object,
  // whose destructor takes it. The flags start as active but unchanged, so update() applies
  // nothing until activateConfigurationSet has raised m_changedFlag.
  ConfigAdmin::ConfigAdmin(plinth::Properties& configsets, plinth::Mutex* treeLock)
    : m_setsRoot(configsets),
      m_emptySet(),
      m_activeSetId(defaultSetId),
      m_activeFlag(true),
      m_changedFlag(false),
      m_mutex(treeLock != nullptr ? *treeLock : m_ownLock)
  {
  }

  ConfigAdmin::~ConfigAdmin()
  {
    plinth::Guard<plinth::Mutex> guard(m_mutex);
    // The bound parameter objects are owned here and end with the administrator.
    for (ConfigBase* param : m_boundParams)
      {
        delete param;
      }
    m_boundParams.clear();
  }

  void ConfigAdmin::update()
  {
    plinth::Guard<plinth::Mutex> guard(m_mutex);
    // Both flags are needed: after an edit m_changedFlag is up but m_activeFlag is down, so the
    // edited values wait for the next activation.
    if (m_changedFlag && m_activeFlag)
      {
        // Locks m_mutex again inside this guard, so the lock must be one that its holder can take
        // repeatedly.
        update(m_activeSetId.c_str());
        m_changedFlag = false;
      }
  }

  // Applies one set whether or not it is the active one, and leaves both flags as they are.
  void ConfigAdmin::update(const char* config_set)
  {
    if (config_set == nullptr)
      {
        return;
      }
    plinth::Guard<plinth::Mutex> guard(m_mutex);
    // The id is copied, the set looked up again and the parameters walked
    // by index: a listener may change the sets or bind parameters.
    const std::string id(config_set);
    for (std::size_t i = 0; i < m_boundParams.size(); ++i)
      {
        // Looked up at each step because the listener told in the step before may have removed the
        // set; the walk then ends and the later parameters keep their values.
        const plinth::Properties* set = m_setsRoot.hasKey(id.c_str());
        if (set == nullptr)
          {
            return;
          }
        ConfigBase* param = m_boundParams[i];
        const plinth::Properties* value = set->hasKey(param->name);
        // A parameter the set has no value for keeps what it holds. With gain and limit bound and
        // a set that holds gain alone, gain is updated and limit is left as it was.
        if (value == nullptr)
          {
            continue;
          }
        const std::string text = value->getProperty("");
        param->update(text.c_str());
        // Sent once for each parameter updated, not once for the set: a set that gives values to
        // three parameters makes three calls.
        onUpdate(id.c_str());
      }
  }

  // Applies a single parameter from any set, without regard to the flags; a name that no bound
  // parameter has changes nothing and tells no listener.
  void ConfigAdmin::update(const char* config_set, const char* config_param)
  {
    if (config_set == nullptr || config_param == nullptr)
      {
        return;
      }
    plinth::Guard<plinth::Mutex> guard(m_mutex);
    auto it = std::find_if(m_boundParams.begin(), m_boundParams.end(), find_conf(config_param));
    if (it == m_boundParams.end())
      {
        return;
      }
    // For the set "fast" and the parameter "gain" the key is "fast.gain", the path from the sets'
    // root.
    const std::string key = std::string(config_set) + "." + config_param;
    const std::string value = m_setsRoot[key];
    (*it)->update(value.c_str());
    onUpdateParam(config_set, config_param);
  }

  // Asks about bound parameters; haveConfig is the question about sets.
  bool ConfigAdmin::isExist(const char* name)
  {
    if (name == nullptr)
      {
        return false;
      }
    plinth::Guard<plinth::Mutex> guard(m_mutex);
    return std::any_of(m_boundParams.begin(), m_boundParams.end(), find_conf(name));
  }

  bool ConfigAdmin::haveConfig(const char* config_id)
  {
    if (config_id == nullptr)
      {
        return false;
      }
    plinth::Guard<plinth::Mutex> guard(m_mutex);
    return m_setsRoot.hasKey(config_id) != nullptr;
  }

  // False from an edit of the sets until the next successful activateConfigurationSet.
  bool ConfigAdmin::isActive()
  {
    plinth::Guard<plinth::Mutex> guard(m_mutex);
    return m_activeFlag;
  }

  const std::vector<plinth::Properties*>& ConfigAdmin::getConfigurationSets()
  {
    plinth::Guard<plinth::Mutex> guard(m_mutex);
    return m_setsRoot.getLeaf();
  }

  // A null or unknown id yields the shared m_emptySet, so callers get a reference in either case
  // and cannot tell an unknown set from an empty one.
  const plinth::Properties& ConfigAdmin::getConfigurationSet(const char* config_id)
  {
    if (config_id == nullptr)
      {
        return m_emptySet;
      }
    plinth::Guard<plinth::Mutex> guard(m_mutex);
    const plinth::Properties* set = m_setsRoot.findNode(config_id);
    return set != nullptr ? *set : m_emptySet;
  }

  // Writes the given values into the set named by the argument's own name. The id is not noted in
  // m_addedSetIds, so a set brought in this way alone is refused by removeConfigurationSet.
  bool ConfigAdmin::setConfigurationSetValues(const plinth::Properties& config_set)
  {
    const std::string id(config_set.getName());
    if (!isSetId(id))
      {
        return false;
      }
    plinth::Guard<plinth::Mutex> guard(m_mutex);
    m_setsRoot.getNode(id) << config_set;
    m_changedFlag = true;
    // Holds update() back until a set is activated again, so a running component does not take up
    // the edit by itself.
    m_activeFlag = false;
    onSetConfigurationSet(config_set);
    return true;
  }

  const plinth::Properties& ConfigAdmin::getActiveConfigurationSet()
  {
    plinth::Guard<plinth::Mutex> guard(m_mutex);
    return m_setsRoot.getNode(m_activeSetId);
  }

  // Unlike setConfigurationSetValues, refuses an id that is already there instead of writing over
  // its values.
  bool ConfigAdmin::addConfigurationSet(const plinth::Properties& configuration_set)
  {
    const std::string id(configuration_set.getName());
    if (!isSetId(id))
      {
        return false;
      }
    plinth::Guard<plinth::Mutex> guard(m_mutex);
    if (m_setsRoot.hasKey(id.c_str()) != nullptr)
      {
        return false;
      }
    m_setsRoot.getNode(id) << configuration_set;
    // This record is what later allows the set to be removed.
    m_addedSetIds.push_back(id);
    m_changedFlag = true;
    m_activeFlag = false;
    onAddConfigurationSet(configuration_set);
    return true;
  }

  // Removes only a set that addConfigurationSet brought in, and neither the default set nor the
  // active one, so m_activeSetId does not lose its set here.
  bool ConfigAdmin::removeConfigurationSet(const char* config_id)
  {
    if (config_id == nullptr)
      {
        return false;
      }
    // A copy, since the caller's pointer may lead into the set deleted below, while the id is
    // still needed for the listeners.
    const std::string id(config_id);
    if (id == defaultSetId)
      {
        return false;
      }
    plinth::Guard<plinth::Mutex> guard(m_mutex);
    if (id == m_activeSetId)
      {
        return false;
      }
    auto added = std::find(m_addedSetIds.begin(), m_addedSetIds.end(), id);
    if (added == m_addedSetIds.end())
      {
        return false;
      }
    plinth::Properties* node = m_setsRoot.removeNode(id.c_str());
    m_addedSetIds.erase(added);
    if (node == nullptr)
      {
        return false;
      }
    // removeNode took the node out of the tree and left its deletion to the caller.
    delete node;
    m_changedFlag = true;
    m_activeFlag = false;
    onRemoveConfigurationSet(id.c_str());
    return true;
  }

  // Only chooses the set: the parameters change at the next update(). An id that starts with '_',
  // is empty, holds a '.' or names no set is refused and the former choice stays.
  bool ConfigAdmin::activateConfigurationSet(const char* config_id)
  {
    if (config_id == nullptr || config_id[0] == '_')
      {
        return false;
      }
    const std::string id(config_id);
    if (!isSetId(id))
      {
        return false;
      }
    plinth::Guard<plinth::Mutex> guard(m_mutex);
    if (m_setsRoot.hasKey(id.c_str()) == nullptr)
      {
        return false;
      }
    m_activeSetId = id;
    m_activeFlag = true;
    m_changedFlag = true;
    onActivateSet(id.c_str());
    return true;
  }

  // ---- listeners ------------------------------------------------------------

  void ConfigAdmin::addConfigurationParamListener(ConfigurationParamListenerType type,
                                                  ConfigurationParamListener* listener,
                                                  bool autoclean)
  {
    // The result is dropped: a kind outside the table adds nothing, and an auto-clean listener is
    // then deleted.
    listener_kinds::add(m_configListeners.configParam, type, listener, autoclean);
  }

  void ConfigAdmin::removeConfigurationParamListener(ConfigurationParamListenerType type,
                                                     ConfigurationParamListener* listener)
  {
    listener_kinds::remove(m_configListeners.configParam, type, listener);
  }

  void ConfigAdmin::addConfigurationSetListener(ConfigurationSetListenerType type,
                                                ConfigurationSetListener* listener, bool autoclean)
  {
    listener_kinds::add(m_configListeners.configSet, type, listener, autoclean);
  }

  void ConfigAdmin::removeConfigurationSetListener(ConfigurationSetListenerType type,
                                                   ConfigurationSetListener* listener)
  {
    listener_kinds::remove(m_configListeners.configSet, type, listener);
  }

  void ConfigAdmin::addConfigurationSetNameListener(ConfigurationSetNameListenerType type,
                                                    ConfigurationSetNameListener* listener,
                                                    bool autoclean)
  {
    listener_kinds::add(m_configListeners.configSetName, type, listener, autoclean);
  }

  void ConfigAdmin::removeConfigurationSetNameListener(ConfigurationSetNameListenerType type,
                                                       ConfigurationSetNameListener* listener)
  {
    listener_kinds::remove(m_configListeners.configSetName, type, listener);
  }

  namespace
  {
    // Tells the caller on the error stream which method to use; the setter then still does its
    // work.
    void obsolete(const char* setter, const char* replacement)
    {
      std::cerr << setter << " function is obsolete." << std::endl;
      std::cerr << "Use " << replacement << " instead." << std::endl;
    }
  }

  // This and the setters below register with autoclean false, so the listener stays the caller's
  // to delete.
  void ConfigAdmin::setOnUpdate(ConfigurationSetNameListener* listener)
  {
    obsolete("setOnUpdate", "addConfigurationSetNameListener");
    addConfigurationSetNameListener(ON_UPDATE_CONFIG_SET, listener, false);
  }

  void ConfigAdmin::setOnUpdateParam(ConfigurationParamListener* listener)
  {
    obsolete("setOnUpdateParam", "addConfigurationParamListener");
    addConfigurationParamListener(ON_UPDATE_CONFIG_PARAM, listener, false);
  }

  void ConfigAdmin::setOnSetConfigurationSet(ConfigurationSetListener* listener)
  {
    obsolete("setOnSetConfigurationSet", "addConfigurationSetListener");
    addConfigurationSetListener(ON_SET_CONFIG_SET, listener, false);
  }

  void ConfigAdmin::setOnAddConfigurationSet(ConfigurationSetListener* listener)
  {
    obsolete("setOnAddConfigurationSet", "addConfigurationSetListener");
    addConfigurationSetListener(ON_ADD_CONFIG_SET, listener, false);
  }

  void ConfigAdmin::setOnRemoveConfigurationSet(ConfigurationSetNameListener* listener)
  {
    obsolete("setOnRemoveConfigurationSet", "addConfigurationSetNameListener");
    addConfigurationSetNameListener(ON_REMOVE_CONFIG_SET, listener, false);
  }

  void ConfigAdmin::setOnActivateSet(ConfigurationSetNameListener* listener)
  {
    obsolete("setOnActivateSet", "addConfigurationSetNameListener");
    addConfigurationSetNameListener(ON_ACTIVATE_CONFIG_SET, listener, false);
  }

  // ---- events -----------------------------------------------------------------

  void ConfigAdmin::onUpdate(const char* config_set)
  {
    // Runs on the thread that made the change, inside its guard; a slow listener holds up the
    // others who need the lock.
    m_configListeners.configSetName[ON_UPDATE_CONFIG_SET].notify(config_set);
  }

  void ConfigAdmin::onUpdateParam(const char* config_set, const char* config_param)
  {
    m_configListeners.configParam[ON_UPDATE_CONFIG_PARAM].notify(config_set, config_param);
  }

  void ConfigAdmin::onSetConfigurationSet(const plinth::Properties& config_set)
  {
    m_configListeners.configSet[ON_SET_CONFIG_SET].notify(config_set);
  }

  void ConfigAdmin::onAddConfigurationSet(const plinth::Properties& config_set)
  {
    m_configListeners.configSet[ON_ADD_CONFIG_SET].notify(config_set);
  }

  void ConfigAdmin::onRemoveConfigurationSet(const char* config_id)
  {
    m_configListeners.configSetName[ON_REMOVE_CONFIG_SET].notify(config_id);
  }

  void ConfigAdmin::onActivateSet(const char* config_id)
  {
    m_configListeners.configSetName[ON_ACTIVATE_CONFIG_SET].notify(config_id);
  }
}
