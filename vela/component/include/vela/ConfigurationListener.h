#ifndef VELA_CONFIGURATIONLISTENER_H
#define VELA_CONFIGURATIONLISTENER_H

// Observers of a component's configuration: a bound parameter took its
// value from a set; the values of a set were changed or a set was added;
// a set was applied, removed or made the active set. The holders belong to
// the component's ConfigAdmin, which fires them; see ListenerHolder for how
// holders call and own their listeners.

#include <vela/Export.h>
#include <vela/ListenerHolder.h>

#include <plinth/Properties.h>

namespace RTC
{
  enum ConfigurationParamListenerType
  {
    ON_UPDATE_CONFIG_PARAM, //!< a bound parameter took its value from a set
    CONFIG_PARAM_LISTENER_NUM
  };

  enum ConfigurationSetListenerType
  {
    ON_SET_CONFIG_SET, //!< the values of a set were changed
    ON_ADD_CONFIG_SET, //!< a set was added
    CONFIG_SET_LISTENER_NUM
  };

  enum ConfigurationSetNameListenerType
  {
    ON_UPDATE_CONFIG_SET,   //!< a set was applied to the bound parameters
    ON_REMOVE_CONFIG_SET,   //!< a set was removed
    ON_ACTIVATE_CONFIG_SET, //!< a set was made the active set
    CONFIG_SET_NAME_LISTENER_NUM
  };

  //! Called with the set id and the parameter name.
  class VELA_API ConfigurationParamListener
  {
  public:
    virtual ~ConfigurationParamListener() {}
    virtual void operator()(const char* config_set_name, const char* config_param_name) = 0;
  };

  //! Called with a set: the node's name is the set id, its keys are
  //! parameter names.
  class VELA_API ConfigurationSetListener
  {
  public:
    virtual ~ConfigurationSetListener() {}
    virtual void operator()(const plinth::Properties& config_set) = 0;
  };

  //! Called with a set id.
  class VELA_API ConfigurationSetNameListener
  {
  public:
    virtual ~ConfigurationSetNameListener() {}
    virtual void operator()(const char* config_set_name) = 0;
  };

  class VELA_API ConfigurationParamListenerHolder
    : public ListenerHolder<ConfigurationParamListener>
  {
  public:
    void notify(const char* config_set_name, const char* config_param_name)
    {
      notifyListeners(config_set_name, config_param_name);
    }
  };

  class VELA_API ConfigurationSetListenerHolder : public ListenerHolder<ConfigurationSetListener>
  {
  public:
    void notify(const plinth::Properties& config_set) { notifyListeners(config_set); }
  };

  class VELA_API ConfigurationSetNameListenerHolder
    : public ListenerHolder<ConfigurationSetNameListener>
  {
  public:
    void notify(const char* config_set_name) { notifyListeners(config_set_name); }
  };

  //! The configuration holders of one component, each array indexed by its
  //! kind.
  struct VELA_API ConfigurationListeners
  {
    ConfigurationParamListenerHolder configParam[CONFIG_PARAM_LISTENER_NUM];
    ConfigurationSetListenerHolder configSet[CONFIG_SET_LISTENER_NUM];
    ConfigurationSetNameListenerHolder configSetName[CONFIG_SET_NAME_LISTENER_NUM];
  };
}

#endif
