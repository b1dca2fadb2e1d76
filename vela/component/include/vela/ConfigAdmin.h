#ifndef VELA_CONFIGADMIN_H
#define VELA_CONFIGADMIN_H

#include <vela/ConfigBase.h>
#include <vela/ConfigurationListener.h>
#include <vela/Export.h>

#include <plinth/Guard.h>
#include <plinth/Mutex.h>
#include <plinth/Properties.h>

#include <string>
#include <vector>

namespace RTC
{
  /*!
   * The configuration sets and bound parameters of one component.
   *
   * The sets are the direct children of the component's node "conf" (one
   * child per set, one key per parameter); "default" is the active set at
   * start and can never be removed, and only sets added here at run time
   * can be removed. Changing, adding or removing a set clears the active
   * flag; activating a set sets it and marks the configuration changed; the
   * component applies the active set to the bound variables with update()
   * from its execution context. Every change is told to the configuration
   * listeners, synchronously and in the calling thread.
   *
   * Every operation runs under one lock, which also guards the tree of
   * sets; the listeners run under it too. The owner of the tree may lend
   * its own lock so that its other readers and writers of the tree are
   * serialised with this object (see the constructor).
   */
  class VELA_API ConfigAdmin
  {
  public:
    /*!
     * An administration over the node of sets, which the caller owns and
     * keeps alive. treeLock, when given, is the lock of the tree that
     * holds the node: every operation here takes it (it must outlive this
     * object). Without it the administration uses a lock of its own.
     */
    explicit ConfigAdmin(plinth::Properties& configsets, plinth::Mutex* treeLock = nullptr);
    //! Deletes the bound parameters (never their variables), then the
    //! listener holders delete their auto-clean listeners.
    ~ConfigAdmin();
    ConfigAdmin(const ConfigAdmin&) = delete;
    ConfigAdmin& operator=(const ConfigAdmin&) = delete;

    /*!
     * Binds a variable to the parameter of that name: converts the default
     * text into it and keeps the binding. False, binding nothing, for a
     * null name or default, a name bound already, or a default that does
     * not convert. Name and default are kept as pointers.
     */
    template <typename VarType>
    bool bindParameter(const char* param_name, VarType& var, const char* def_val,
                       bool (*trans)(VarType&, const char*))
    {
      if (param_name == nullptr || def_val == nullptr)
        {
          return false;
        }
      plinth::Guard<plinth::Mutex> guard(m_mutex);
      if (isExist(param_name))
        {
          return false;
        }
      if (!trans(var, def_val))
        {
          return false;
        }
      m_boundParams.push_back(
        new Config<VarType, bool (*)(VarType&, const char*)>(param_name, var, def_val, trans));
      return true;
    }

    //! Applies the active set when it is both changed and active, then
    //! clears the changed flag.
    void update();
    /*!
     * Applies a set: every bound parameter whose name the set holds takes
     * its value (the default when it does not convert), and the
     * ON_UPDATE_CONFIG_SET listeners are told once per such parameter. An
     * unknown or null id does nothing. The flags are not touched.
     */
    void update(const char* config_set);
    /*!
     * Applies one parameter from a set: the value under "<set>.<name>"
     * (created empty when missing, so the parameter falls back to its
     * default), then ON_UPDATE_CONFIG_PARAM. Nothing for a null argument or
     * a parameter that is not bound.
     */
    void update(const char* config_set, const char* config_param);

    //! Whether a parameter of that name is bound.
    bool isExist(const char* name);
    //! Whether a set of that id exists.
    bool haveConfig(const char* config_id);
    //! Whether the active set is the one to apply (false after a set was
    //! changed, added or removed, until a set is activated).
    bool isActive();

    //! The sets, in their order.
    const std::vector<plinth::Properties*>& getConfigurationSets();
    //! The set of that id, or an empty set with an empty name.
    const plinth::Properties& getConfigurationSet(const char* config_id);
    /*!
     * Merges the values of a set (named by the root's name) into the set of
     * that id, creating it when missing; marks the configuration changed
     * and not active and tells ON_SET_CONFIG_SET. False for an empty name or
     * one holding "." (it would address a node inside another set).
     */
    bool setConfigurationSetValues(const plinth::Properties& config_set);
    //! The active set, created empty when missing.
    const plinth::Properties& getActiveConfigurationSet();
    /*!
     * Adds a new set (named by the root's name) that can later be removed;
     * marks changed and not active; tells ON_ADD_CONFIG_SET. False for an
     * empty name, one holding ".", or an existing set.
     */
    bool addConfigurationSet(const plinth::Properties& configuration_set);
    /*!
     * Removes a set added by addConfigurationSet; marks changed and not
     * active; tells ON_REMOVE_CONFIG_SET. False for "default", the active
     * set, any set that was not added at run time and an id that names no
     * set.
     */
    bool removeConfigurationSet(const char* config_id);
    /*!
     * Makes an existing set the active one and marks the configuration
     * changed, so that the next update() applies it; tells
     * ON_ACTIVATE_CONFIG_SET. False for a null id, an id beginning with "_"
     * or holding ".", and an unknown id.
     */
    bool activateConfigurationSet(const char* config_id);

    // ---- listeners (the kind must be below its count) -------------------
    void addConfigurationParamListener(ConfigurationParamListenerType type,
                                       ConfigurationParamListener* listener, bool autoclean);
    void removeConfigurationParamListener(ConfigurationParamListenerType type,
                                          ConfigurationParamListener* listener);
    void addConfigurationSetListener(ConfigurationSetListenerType type,
                                     ConfigurationSetListener* listener, bool autoclean);
    void removeConfigurationSetListener(ConfigurationSetListenerType type,
                                        ConfigurationSetListener* listener);
    void addConfigurationSetNameListener(ConfigurationSetNameListenerType type,
                                         ConfigurationSetNameListener* listener, bool autoclean);
    void removeConfigurationSetNameListener(ConfigurationSetNameListenerType type,
                                            ConfigurationSetNameListener* listener);

    // Obsolete: each writes a notice to standard error and adds the
    // listener without auto-clean for one fixed kind.
    void setOnUpdate(ConfigurationSetNameListener* listener);
    void setOnUpdateParam(ConfigurationParamListener* listener);
    void setOnSetConfigurationSet(ConfigurationSetListener* listener);
    void setOnAddConfigurationSet(ConfigurationSetListener* listener);
    void setOnRemoveConfigurationSet(ConfigurationSetNameListener* listener);
    void setOnActivateSet(ConfigurationSetNameListener* listener);

  protected:
    void onUpdate(const char* config_set);
    void onUpdateParam(const char* config_set, const char* config_param);
    void onSetConfigurationSet(const plinth::Properties& config_set);
    void onAddConfigurationSet(const plinth::Properties& config_set);
    void onRemoveConfigurationSet(const char* config_id);
    void onActivateSet(const char* config_id);

  private:
    //! Finds a bound parameter by name.
    struct find_conf
    {
      explicit find_conf(const char* name) : m_name(name) {}
      bool operator()(ConfigBase* conf) const;
      std::string m_name;
    };

    plinth::Properties& m_setsRoot;         //!< the node "conf"; one child per set
    plinth::Properties m_emptySet;          //!< what an unknown set id gives
    std::vector<ConfigBase*> m_boundParams; //!< in binding order; owned
    std::string m_activeSetId;
    bool m_activeFlag;
    bool m_changedFlag;
    std::vector<std::string> m_addedSetIds; //!< sets that may be removed
    ConfigurationListeners m_configListeners;
    plinth::Mutex m_ownLock; //!< the lock when the tree's owner lends none
    //! Guards the tree of sets and every member above; held while
    //! parameters convert and listeners run. Recursive, so a listener may
    //! call back into this object.
    plinth::Mutex& m_mutex;
  };
}

#endif
