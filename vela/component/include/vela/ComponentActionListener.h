#ifndef VELA_COMPONENTACTIONLISTENER_H
#define VELA_COMPONENTACTIONLISTENER_H

// Observers of a component inside its own process: before and after each
// of its twelve action callbacks, when a port is added or removed, and when
// an execution context is attached or detached. A component keeps one
// holder per kind of event (ComponentActionListeners); see ListenerHolder
// for how holders call and own their listeners.

#include <vela/Export.h>
#include <vela/ListenerHolder.h>
#include <vela/idl/RTC.hh>

namespace RTC
{
  //! The action before which a PreComponentActionListener is called; the
  //! index of its holder.
  enum PreComponentActionListenerType
  {
    PRE_ON_INITIALIZE,
    PRE_ON_FINALIZE,
    PRE_ON_STARTUP,
    PRE_ON_SHUTDOWN,
    PRE_ON_ACTIVATED,
    PRE_ON_DEACTIVATED,
    PRE_ON_ABORTING,
    PRE_ON_ERROR,
    PRE_ON_RESET,
    PRE_ON_EXECUTE,
    PRE_ON_STATE_UPDATE,
    PRE_ON_RATE_CHANGED,
    PRE_COMPONENT_ACTION_LISTENER_NUM
  };

  //! The action after which a PostComponentActionListener is called.
  enum PostComponentActionListenerType
  {
    POST_ON_INITIALIZE,
    POST_ON_FINALIZE,
    POST_ON_STARTUP,
    POST_ON_SHUTDOWN,
    POST_ON_ACTIVATED,
    POST_ON_DEACTIVATED,
    POST_ON_ABORTING,
    POST_ON_ERROR,
    POST_ON_RESET,
    POST_ON_EXECUTE,
    POST_ON_STATE_UPDATE,
    POST_ON_RATE_CHANGED,
    POST_COMPONENT_ACTION_LISTENER_NUM
  };

  enum PortActionListenerType
  {
    ADD_PORT,    //!< a port is being added
    REMOVE_PORT, //!< a port is being removed
    PORT_ACTION_LISTENER_NUM
  };

  enum ExecutionContextActionListenerType
  {
    EC_ATTACHED, //!< a context was attached or bound
    EC_DETACHED, //!< a context was detached
    EC_ACTION_LISTENER_NUM
  };

  //! Called before an action with the id of the calling context (0 for
  //! on_initialize and on_finalize).
  class VELA_API PreComponentActionListener
  {
  public:
    virtual ~PreComponentActionListener() {}
    virtual void operator()(ExecutionContextHandle_t ec_id) = 0;
  };

  //! Called after an action with the context id and the action's result.
  class VELA_API PostComponentActionListener
  {
  public:
    virtual ~PostComponentActionListener() {}
    virtual void operator()(ExecutionContextHandle_t ec_id, ReturnCode_t ret) = 0;
  };

  //! Called with the profile of the port being added or removed.
  class VELA_API PortActionListener
  {
  public:
    virtual ~PortActionListener() {}
    virtual void operator()(const ::RTC::PortProfile& pprof) = 0;
  };

  //! Called with the id given to (or taken from) a context.
  class VELA_API ExecutionContextActionListener
  {
  public:
    virtual ~ExecutionContextActionListener() {}
    virtual void operator()(ExecutionContextHandle_t ec_id) = 0;
  };

  class VELA_API PreComponentActionListenerHolder
    : public ListenerHolder<PreComponentActionListener>
  {
  public:
    void notify(ExecutionContextHandle_t ec_id) { notifyListeners(ec_id); }
  };

  class VELA_API PostComponentActionListenerHolder
    : public ListenerHolder<PostComponentActionListener>
  {
  public:
    void notify(ExecutionContextHandle_t ec_id, ReturnCode_t ret) { notifyListeners(ec_id, ret); }
  };

  class VELA_API PortActionListenerHolder : public ListenerHolder<PortActionListener>
  {
  public:
    void notify(const ::RTC::PortProfile& pprof) { notifyListeners(pprof); }
  };

  class VELA_API ExecutionContextActionListenerHolder
    : public ListenerHolder<ExecutionContextActionListener>
  {
  public:
    void notify(ExecutionContextHandle_t ec_id) { notifyListeners(ec_id); }
  };

  //! The holders of one component, each array indexed by its kind.
  struct VELA_API ComponentActionListeners
  {
    PreComponentActionListenerHolder preAction[PRE_COMPONENT_ACTION_LISTENER_NUM];
    PostComponentActionListenerHolder postAction[POST_COMPONENT_ACTION_LISTENER_NUM];
    PortActionListenerHolder portAction[PORT_ACTION_LISTENER_NUM];
    ExecutionContextActionListenerHolder ecAction[EC_ACTION_LISTENER_NUM];
  };
}

#endif
