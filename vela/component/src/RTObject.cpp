// The component servant: construction, the user callbacks and the action
// operations around them, the life cycle, bulk data-port access and the
// listener operations.

#include <vela/RTObject.h>

#include <vela/CORBA_SeqUtil.h>
#include <vela/InPortBase.h>
#include <vela/OrbAccess.h>
#include <vela/OutPortBase.h>
#include <vela/detail/ComponentHost.h>
#include <vela/detail/Configuration_impl.h>

#include "ListenerKinds.h"

#include <plinth/Guard.h>

#include <algorithm>
#include <exception>
#include <functional>
#include <string>

namespace RTC
{
  namespace
  {
    // The keys a component's properties start with, as defaults with empty
    // values.
    const char* const default_conf[] = {
      "implementation_id",
      "",
      "type_name",
      "",
      "description",
      "",
      "version",
      "",
      "vendor",
      "",
      "category",
      "",
      "activity_type",
      "",
      "max_instance",
      "",
      "language",
      "",
      "lang_type",
      "",
      "conf",
      "",
      "",
      "",
    };

    // A component without a host lives in the process's ORB.
    CORBA::ORB_ptr hostOrb(ComponentHost* host)
    {
      // The host comes first; only without one is the process's own ORB asked for, so a component
      // with a host does not touch OrbAccess here.
      return host != nullptr ? host->hostOrb() : OrbAccess::process().orb();
    }

    PortableServer::POA_ptr hostPoa(ComponentHost* host)
    {
      return host != nullptr ? host->hostPoa() : OrbAccess::process().rootPoa();
    }
  }

  // ---- construction ------------------------------------------------------------

  // RTObject_impl(Manager*) is defined with the manager, which hands itself
  // on as the host.

  RTObject_impl::RTObject_impl(ComponentHost& host) : RTObject_impl(Hosted{&host})
  {
  }

  // Members are initialized in the order the class declares them, so m_orb and m_poa must be
  // declared before m_portRegistry, and m_componentProperties before m_configAdmin, which works on
  // its "conf" node. The configuration administrator gets the property lock, so the sets and the
  // other properties are guarded by one mutex.
  RTObject_impl::RTObject_impl(Hosted hosted)
    : m_logger(""),
      m_host(hosted.host),
      m_manager(nullptr),
      m_orb(CORBA::ORB::_duplicate(hostOrb(hosted.host))),
      m_poa(PortableServer::POA::_duplicate(hostPoa(hosted.host))),
      m_sdoConfigServant(nullptr),
      m_portRegistry(m_orb, m_poa),
      m_isCreated(true),
      m_initializing(false),
      m_isExiting(false),
      m_finalized(false),
      m_componentProperties(default_conf),
      m_configAdmin(m_componentProperties.getNode("conf"), &m_propertiesMutex),
      m_sdoServiceAdmin(*this),
      m_autoReadAll(false),
      m_autoWriteAll(false),
      m_readAllToEnd(false),
      m_writeAllToEnd(false)
  {
    construct();
  }

  // The same set-up with no host: m_host stays null, so shutdown() has no one to report to, and
  // the ORB and POA are the caller's choice.
  RTObject_impl::RTObject_impl(CORBA::ORB_ptr orb, PortableServer::POA_ptr poa)
    : m_logger(""),
      m_host(nullptr),
      m_manager(nullptr),
      m_orb(CORBA::ORB::_duplicate(orb)),
      m_poa(PortableServer::POA::_duplicate(poa)),
      m_sdoConfigServant(nullptr),
      m_portRegistry(m_orb, m_poa),
      m_isCreated(true),
      m_initializing(false),
      m_isExiting(false),
      m_finalized(false),
      m_componentProperties(default_conf),
      m_configAdmin(m_componentProperties.getNode("conf"), &m_propertiesMutex),
      m_sdoServiceAdmin(*this),
      m_autoReadAll(false),
      m_autoWriteAll(false),
      m_readAllToEnd(false),
      m_writeAllToEnd(false)
  {
    construct();
  }

  void RTObject_impl::construct()
  {
    // Activates the servant in m_poa: from here on it is reachable.
    Corbel::DataFlowComponent_var self = _this();
    // The local variable releases its reference at the end of this method; the duplicate is the
    // one the component keeps for its lifetime.
    m_selfRef = ::RTC::RTObject::_duplicate(self.in());
    // Its SDO configuration servant, active from here on too; it shares the
    // property lock, under which the configuration sets live.
    m_sdoConfigServant =
      new SDOPackage::Configuration_impl(m_configAdmin, m_sdoServiceAdmin, &m_propertiesMutex);
    m_sdoConfigRef = SDOPackage::Configuration::_duplicate(m_sdoConfigServant->getObjRef());
    // Hands the configuration servant to the two-step ending: retire is called by shutdown(),
    // release by the last _remove_ref. Both lambdas use this component, which holds because it is
    // deleted only after the release has called next.
    endBeforeComponent([this] { m_sdoConfigServant->retire(); },
                       [this](std::function<void()> next) {
                         // The pointer is kept in a local, since the member is cleared before the
                         // release that may end in the deletion of the component.
                         SDOPackage::Configuration_impl* config = m_sdoConfigServant;
                         m_sdoConfigServant = nullptr; // the destructor is not to end it again
                         config->release(std::move(next));
                       });
  }

  RTObject_impl::~RTObject_impl()
  {
    RTC_TRACE(m_logger, "~RTObject_impl()");
    // A component destroyed without its shutdown: its contexts must not
    // outlive it, nor may the POA keep serving it.
    bool contextsLeft = false;
    {
      // Only the test is made under the lock; the release of the contexts follows once it is let
      // go.
      std::lock_guard<std::mutex> guard(m_contextsMutex);
      contextsLeft = !m_contextServants.empty();
    }
    if (contextsLeft)
      {
        // Not waited for: this may run inside the POA's destruction.
        releaseContexts(false);
      }
    endHostUse();
    try
      {
        if (!CORBA::is_nil(m_selfRef) && !CORBA::is_nil(m_poa))
          {
            PortableServer::ObjectId_var oid = m_poa->reference_to_id(m_selfRef);
            m_poa->deactivate_object(oid);
          }
      }
    catch (...)
      {
        // Deactivated by the shutdown already (the usual case).
      }
    // Deleted directly rather than by its last release: the configuration
    // servant ends here. A request in it past the bound is logged; the
    // admins it works in go with the component all the same.
    if (m_sdoConfigServant != nullptr)
      {
        // Reached when _remove_ref did not end the servant: its release clears the member first.
        // With nothing to follow, release gets no continuation.
        m_sdoConfigServant->retire();
        m_sdoConfigServant->release(nullptr);
      }
  }

  PortableServer::POA_ptr RTObject_impl::_default_POA()
  {
    // _this() activates the servant in the POA returned here, so it has to be the component's own.
    // By the C++ mapping the caller releases the result, hence the duplicate.
    return PortableServer::POA::_duplicate(m_poa);
  }

  // ---- servant reference count ------------------------------------------------------

  void RTObject_impl::_add_ref()
  {
    // Relaxed is enough: whoever adds a reference already holds one, so nothing has to be ordered
    // by the increment.
    m_refCount.fetch_add(1, std::memory_order_relaxed);
  }

  void RTObject_impl::_remove_ref()
  {
    // fetch_sub gives the count before the decrement: 3 means two are left and the method returns,
    // 1 means this was the last. The acquire-release order makes what other threads wrote before
    // letting go visible to the thread that deletes.
    if (m_refCount.fetch_sub(1, std::memory_order_acq_rel) != 1)
      {
        return;
      }
    // Taken out before the servant goes; run after its destructor, so that
    // the factory counts the instance live until none of its code runs.
    std::function<void()> released = std::move(m_released);
    // The last link of the chain. It holds its own copy of the callback, because after the delete
    // no member may be read.
    std::function<void()> end = [this, released] {
      delete this;
      if (released)
        {
          released();
        }
    };
    // The servants that work in this component's members go first, each
    // once the POA holds it no more, and the component after them. This
    // may run inside the POA's own destruction, which still holds them:
    // nothing waits here (the exit waited, see shutdown), a servant still
    // held keeps the rest until the POA lets go of it. Nothing of this
    // component may be touched once the chain has started, which may have
    // deleted it.
    std::vector<MemberServant> servants = std::move(m_endBefore);
    // Built from the back, each step wrapping the one after it, so the servants end in the order
    // they were registered. With A and B registered, the first pass gives "B, then delete" and the
    // second "A, then B, then delete".
    for (auto it = servants.rbegin(); it != servants.rend(); ++it)
      {
        end = [release = std::move(it->release), next = std::move(end)]() mutable {
          release(std::move(next));
        };
      }
    // The ports finalizePorts found still held go before them: each keeps
    // the rest until its last request has ended.
    std::vector<PortBase*> ports;
    {
      std::lock_guard<std::mutex> guard(m_portsToEndMutex);
      // Swapped out under the lock, so that the chain does not depend on a member of the component
      // it deletes.
      ports.swap(m_portsToEnd);
    }
    // Wrapped around the servants' chain, so the ports run before it: ports P and Q with servants
    // A and B end as P, Q, A, B and then the component.
    for (auto it = ports.rbegin(); it != ports.rend(); ++it)
      {
        end = [port = *it, next = std::move(end)]() mutable {
          port->releaseWhenIdle(std::move(next));
        };
      }
    // Starts the first link. It may finish the whole chain before it returns, or leave the rest to
    // whichever thread ends the last request.
    end();
  }

  void RTObject_impl::endBeforeComponent(std::function<void()> retire, ServantRelease release)
  {
    // The order of registration is the order of ending. Every release must call the continuation
    // it is given sooner or later, or the component is never deleted.
    m_endBefore.push_back(MemberServant{std::move(retire), std::move(release)});
  }

  void RTObject_impl::retireMemberServants()
  {
    // Deactivated, and the requests still in them waited for within their
    // bound, while the ORB still runs: the component's last release, which
    // may come from the POA's destruction, does not wait.
    for (const MemberServant& servant : m_endBefore)
      {
        // Only the first step of the ending; m_endBefore keeps its entries, since _remove_ref
        // still needs their release.
        servant.retire();
      }
  }

  CORBA::ULong RTObject_impl::_refcount_value()
  {
    return m_refCount.load(std::memory_order_relaxed);
  }

  void RTObject_impl::setOrigin(FactoryBase* factory, std::function<void()> released)
  {
    // Kept for the end of the component: _remove_ref calls the callback after the destructor has
    // run.
    m_origin = factory;
    m_released = std::move(released);
  }

  FactoryBase* RTObject_impl::getOrigin() const
  {
    return m_origin;
  }

  bool RTObject_impl::claimDestruction()
  {
    // exchange gives the old value, so of several callers, even at once, only the first gets true
    // and may go on to destroy the component.
    return !m_destructionClaimed.exchange(true);
  }

  // ---- user callbacks -------------------------------------------------------------

  namespace
  {
    //! Where an action or a callback is logged: "name(id)", or "name()"
    //! without a context; one that runs every cycle at the finest level.
    void logCall(Logger& logger, const char* name, int id, bool everyCycle)
    {
      if (everyCycle)
        {
          RTC_PARANOID(logger, "%s(%d)", name, id);
        }
      else if (id < 0)
        {
          RTC_TRACE(logger, "%s()", name);
        }
      else
        {
          RTC_TRACE(logger, "%s(%d)", name, id);
        }
    }

    // Falls into the "name()" form of logCall. Zero could not serve, as it is printed as a handle:
    // "on_startup(0)".
    const int kNoContext = -1;
    const bool kEveryCycle = true;
  }

  // Each default logs itself and succeeds.

  ReturnCode_t RTObject_impl::onInitialize()
  {
    logCall(m_logger, "onInitialize", kNoContext, false);
    return RTC_OK;
  }

  ReturnCode_t RTObject_impl::onFinalize()
  {
    logCall(m_logger, "onFinalize", kNoContext, false);
    return RTC_OK;
  }

  ReturnCode_t RTObject_impl::onStartup(ExecutionContextHandle_t exec_handle)
  {
    logCall(m_logger, "onStartup", static_cast<int>(exec_handle), false);
    return RTC_OK;
  }

  ReturnCode_t RTObject_impl::onShutdown(ExecutionContextHandle_t exec_handle)
  {
    logCall(m_logger, "onShutdown", static_cast<int>(exec_handle), false);
    return RTC_OK;
  }

  ReturnCode_t RTObject_impl::onActivated(ExecutionContextHandle_t exec_handle)
  {
    logCall(m_logger, "onActivated", static_cast<int>(exec_handle), false);
    return RTC_OK;
  }

  ReturnCode_t RTObject_impl::onDeactivated(ExecutionContextHandle_t exec_handle)
  {
    logCall(m_logger, "onDeactivated", static_cast<int>(exec_handle), false);
    return RTC_OK;
  }

  // Overridden by a component for its cyclic work; an RTC_ERROR returned or an exception thrown
  // here becomes the result of on_execute.
  ReturnCode_t RTObject_impl::onExecute(ExecutionContextHandle_t exec_handle)
  {
    logCall(m_logger, "onExecute", static_cast<int>(exec_handle), kEveryCycle);
    return RTC_OK;
  }

  ReturnCode_t RTObject_impl::onAborting(ExecutionContextHandle_t exec_handle)
  {
    logCall(m_logger, "onAborting", static_cast<int>(exec_handle), false);
    return RTC_OK;
  }

  ReturnCode_t RTObject_impl::onError(ExecutionContextHandle_t exec_handle)
  {
    logCall(m_logger, "onError", static_cast<int>(exec_handle), false);
    return RTC_OK;
  }

  ReturnCode_t RTObject_impl::onReset(ExecutionContextHandle_t exec_handle)
  {
    logCall(m_logger, "onReset", static_cast<int>(exec_handle), false);
    return RTC_OK;
  }

  ReturnCode_t RTObject_impl::onStateUpdate(ExecutionContextHandle_t exec_handle)
  {
    logCall(m_logger, "onStateUpdate", static_cast<int>(exec_handle), kEveryCycle);
    return RTC_OK;
  }

  ReturnCode_t RTObject_impl::onRateChanged(ExecutionContextHandle_t exec_handle)
  {
    logCall(m_logger, "onRatechanged", static_cast<int>(exec_handle), false);
    return RTC_OK;
  }

  // ---- action operations ------------------------------------------------------------
  //
  // Each runs, through runAction, the pre-action listeners, its steps and
  // the user's callback in one guarded block: an exception anywhere in it
  // makes the result RTC_ERROR. What follows the block (after) runs outside
  // it; the post-action listeners then get the result, and an exception from
  // one of them leaves the operation.

  namespace
  {
    // runAction turns a pre-action kind into the post-action kind by a cast, so both enumerations
    // must name the actions in the same order. The assertion compares their counts alone: whoever
    // adds an action has to put it at the same place in both, and in kActions.
    static_assert(static_cast<int>(PRE_COMPONENT_ACTION_LISTENER_NUM) ==
                    static_cast<int>(POST_COMPONENT_ACTION_LISTENER_NUM),
                  "each action has its listeners before and after it");

    //! The actions in the order of their listener kinds: the name logged,
    //! whether it concerns a context, and whether it runs every cycle.
    struct ActionEntry
    {
      const char* name;
      bool withContext;
      bool everyCycle;
    };
    // Indexed by the listener kind, so the order of the rows is part of their meaning. A row in
    // the wrong place would log an action under another's name and at the wrong level.
    const ActionEntry kActions[PRE_COMPONENT_ACTION_LISTENER_NUM] = {
      {"on_initialize", false, false}, {"on_finalize", false, false},
      {"on_startup", true, false},     {"on_shutdown", true, false},
      {"on_activated", true, false},   {"on_deactivated", true, false},
      {"on_aborting", true, false},    {"on_error", true, false},
      {"on_reset", true, false},       {"on_execute", true, true},
      {"on_state_update", true, true}, {"on_rate_changed", true, false},
    };

    //! Nothing after the guarded block.
    struct NothingAfter
    {
      // Stands in for the last step of the actions that need none, so that one runAction serves
      // both forms.
      void operator()() const {}
    };
  }

  // The steps decide the result; after can neither see nor change it. The post-action listeners
  // are told of failures too, with the result the caller will get.
  template <class Steps, class After>
  ReturnCode_t RTObject_impl::runAction(PreComponentActionListenerType action,
                                        ExecutionContextHandle_t exec_handle, Steps steps,
                                        After after)
  {
    const ActionEntry& entry = kActions[action];
    logCall(m_logger, entry.name, entry.withContext ? static_cast<int>(exec_handle) : kNoContext,
            entry.everyCycle);
    // Stands as the result until the steps have returned.
    ReturnCode_t ret = RTC_ERROR;
    // One bit for each action in m_throwingActions: on_execute is row 9 of the table, counted from
    // 0, so its bit is 1 << 9 = 512.
    const unsigned bit = 1u << static_cast<unsigned>(action);
    try
      {
        // Inside the guarded block, so a listener that throws here fails the action and the user's
        // callback is not called.
        m_componentActionListeners.preAction[action].notify(exec_handle);
        ret = steps();
        // The plain load comes first so that the usual cycle, with no earlier exception, costs no
        // atomic write. The bit is cleared once the steps return, whatever code they return, and
        // the next exception is logged again.
        if ((m_throwingActions.load(std::memory_order_relaxed) & bit) != 0)
          {
            m_throwingActions.fetch_and(~bit);
          }
      }
    catch (...)
      {
        // Must be called from within the handler, because it throws the current exception again to
        // learn its type.
        noteActionException(action);
        ret = RTC_ERROR;
      }
    // Runs after a failure as well, and an exception from it leaves the operation before the
    // post-action listeners are told.
    after();
    m_componentActionListeners.postAction[static_cast<PostComponentActionListenerType>(action)]
      .notify(exec_handle, ret);
    return ret;
  }

  void RTObject_impl::noteActionException(PreComponentActionListenerType action)
  {
    const unsigned bit = 1u << static_cast<unsigned>(action);
    // fetch_or gives the former bits, so only the call that sets the bit goes on to log. When
    // on_execute throws in cycles 1 to 3, returns in cycle 4 and throws in cycle 5, the log has
    // two entries, for cycles 1 and 5.
    if ((m_throwingActions.fetch_or(bit) & bit) != 0)
      {
        return;
      }
    std::string what;
    try
      {
        // Throws the exception being handled once more, so the catch clauses below can sort it by
        // type; without an active exception this would end the process.
        throw;
      }
    catch (const std::exception& e)
      {
        what = std::string("\"") + e.what() + "\"";
      }
    catch (const CORBA::Exception& e)
      {
        what = std::string("the CORBA exception ") + e._name();
      }
    catch (...)
      {
        what = "an exception that is no std::exception";
      }
    const std::string instance = getInstanceName();
    RTC_ERROR(m_logger,
              "%s of %s threw %s: the action fails (further exceptions of %s are logged "
              "once it has returned without one)",
              kActions[action].name, instance.c_str(), what.c_str(), kActions[action].name);
  }

  template <class Steps>
  ReturnCode_t RTObject_impl::runAction(PreComponentActionListenerType action,
                                        ExecutionContextHandle_t exec_handle, Steps steps)
  {
    return runAction(action, exec_handle, steps, NothingAfter());
  }

  // The configuration set is applied after onInitialize, when the parameters bound in it are there
  // to receive values, and also when it failed. No context takes part, so the listeners get 0 as
  // the handle.
  ReturnCode_t RTObject_impl::on_initialize()
  {
    return runAction(
      PRE_ON_INITIALIZE, 0, [this] { return onInitialize(); },
      [this] { applyActiveConfigurationSet(); });
  }

  // Called by finalize() after the contexts are gone, hence the handle 0 for the listeners.
  ReturnCode_t RTObject_impl::on_finalize()
  {
    return runAction(PRE_ON_FINALIZE, 0, [this] { return onFinalize(); });
  }

  ReturnCode_t RTObject_impl::on_startup(ExecutionContextHandle_t exec_handle)
  {
    return runAction(PRE_ON_STARTUP, exec_handle, [=] { return onStartup(exec_handle); });
  }

  ReturnCode_t RTObject_impl::on_shutdown(ExecutionContextHandle_t exec_handle)
  {
    return runAction(PRE_ON_SHUTDOWN, exec_handle, [=] { return onShutdown(exec_handle); });
  }

  ReturnCode_t RTObject_impl::on_activated(ExecutionContextHandle_t exec_handle)
  {
    return runAction(PRE_ON_ACTIVATED, exec_handle, [=] {
      // The pending configuration comes first, so that onActivated already works with the new
      // values.
      m_configAdmin.update();
      const ReturnCode_t result = onActivated(exec_handle);
      // Comes after the user's callback: if onActivated throws, the ports are not activated, while
      // an error code alone does not keep them from it.
      m_portRegistry.activatePorts();
      return result;
    });
  }

  ReturnCode_t RTObject_impl::on_deactivated(ExecutionContextHandle_t exec_handle)
  {
    return runAction(PRE_ON_DEACTIVATED, exec_handle, [=] {
      // The reverse of on_activated: the ports stop before the user's callback runs, so
      // onDeactivated finds them already deactivated.
      m_portRegistry.deactivatePorts();
      return onDeactivated(exec_handle);
    });
  }

  ReturnCode_t RTObject_impl::on_aborting(ExecutionContextHandle_t exec_handle)
  {
    return runAction(PRE_ON_ABORTING, exec_handle, [=] { return onAborting(exec_handle); });
  }

  ReturnCode_t RTObject_impl::on_error(ExecutionContextHandle_t exec_handle)
  {
    // The update stands outside the guarded block, so a newly activated set is taken up in the
    // error state even if onError throws.
    return runAction(
      PRE_ON_ERROR, exec_handle, [=] { return onError(exec_handle); },
      [this] { m_configAdmin.update(); });
  }

  ReturnCode_t RTObject_impl::on_reset(ExecutionContextHandle_t exec_handle)
  {
    return runAction(PRE_ON_RESET, exec_handle, [=] { return onReset(exec_handle); });
  }

  ReturnCode_t RTObject_impl::on_execute(ExecutionContextHandle_t exec_handle)
  {
    return runAction(PRE_ON_EXECUTE, exec_handle, [=] {
      // The automatic read comes before the user's code and the automatic write after it, so one
      // cycle reads, computes and writes. Their results are not part of the action's result, and
      // an exception from onExecute skips the write.
      if (m_autoReadAll)
        {
          readAll();
        }
      const ReturnCode_t result = onExecute(exec_handle);
      if (m_autoWriteAll)
        {
          writeAll();
        }
      return result;
    });
  }

  ReturnCode_t RTObject_impl::on_state_update(ExecutionContextHandle_t exec_handle)
  {
    return runAction(PRE_ON_STATE_UPDATE, exec_handle, [=] {
      const ReturnCode_t result = onStateUpdate(exec_handle);
      // A set activated during the cycle takes effect here, after the user's callback and not in
      // the middle of onExecute. If onStateUpdate throws, the update is left for a later call.
      m_configAdmin.update();
      return result;
    });
  }

  ReturnCode_t RTObject_impl::on_rate_changed(ExecutionContextHandle_t exec_handle)
  {
    return runAction(PRE_ON_RATE_CHANGED, exec_handle, [=] { return onRateChanged(exec_handle); });
  }

  // Chooses the set named by configuration.active_config and falls back to "default" when that
  // name is unknown or cannot be activated. With "fast" configured but no such set in the tree,
  // haveConfig is false and "default" is activated.
  void RTObject_impl::applyActiveConfigurationSet()
  {
    // The same mutex that m_configAdmin locks in its own methods, held here over the whole choice
    // so that no other thread changes the sets between the test and the activation.
    plinth::Guard<plinth::Mutex> guard(m_propertiesMutex);
    const std::string active =
      m_componentProperties.getProperty("configuration.active_config", "default");
    // Made the active set, so that what the component reports as active is
    // what its parameters hold; update() then applies it.
    if (m_configAdmin.haveConfig(active.c_str()) &&
        m_configAdmin.activateConfigurationSet(active.c_str()))
      {
        // The activation has just raised both flags, so this update does apply the set.
        m_configAdmin.update();
      }
    else if (m_configAdmin.activateConfigurationSet("default"))
      {
        m_configAdmin.update();
      }
    else
      {
        m_configAdmin.update("default");
      }
  }

  // ---- life cycle ---------------------------------------------------------------------

  ReturnCode_t RTObject_impl::finalize()
  {
    RTC_TRACE(m_logger, "finalize()");
    {
      std::lock_guard<std::mutex> guard(m_contextsMutex);
      if (m_isCreated || !m_isExiting || m_finalized)
        {
          return PRECONDITION_NOT_MET;
        }
      // Entries of contexts that were left are nil and do not count; a single live one refuses the
      // call and changes nothing.
      for (CORBA::ULong i = 0; i < m_participatingContexts.length(); ++i)
        {
          if (!CORBA::is_nil(m_participatingContexts[i]))
            {
              return PRECONDITION_NOT_MET;
            }
        }
      m_participatingContexts.length(0);
      // Set under the lock that also guards the test, so of two callers at once only one gets to
      // on_finalize.
      m_finalized = true;
    }
    // The lock is free by now, as user code and listeners run in here. shutdown() follows whatever
    // the result, which is passed on to the caller.
    const ReturnCode_t ret = on_finalize();
    shutdown();
    return ret;
  }

  // Leaves every context and then finalizes. A component still in its created state is refused,
  // and one already exiting gets RTC_OK with nothing done.
  ReturnCode_t RTObject_impl::exit()
  {
    RTC_TRACE(m_logger, "exit()");
    ExecutionContextServiceList owned;
    ExecutionContextServiceList participating;
    {
      std::lock_guard<std::mutex> guard(m_contextsMutex);
      if (m_isCreated)
        {
          return PRECONDITION_NOT_MET;
        }
      if (m_isExiting)
        {
          return RTC_OK;
        }
      // Copies taken under the lock: the contexts are called with it free, since they may be
      // remote and may call back into this component.
      owned = m_ownedContexts;
      participating = m_participatingContexts;
    }

    // Deactivated everywhere; only the contexts it owns are stopped. A
    // context that cannot be reached (its process has gone) is logged and
    // skipped, and a foreign one is forgotten: the component still exits.
    std::vector<ExecutionContextService_ptr> unreachable;
    // Calls f for each context of a list and notes those that raise. The noted pointers are
    // borrowed from the two local lists, which live until the end of this method, so they need no
    // release. A context that fails twice is noted twice, which does no harm to the search below.
    const auto eachContext =
      [this, &unreachable](ExecutionContextServiceList& list, const char* what,
                           const std::function<void(ExecutionContextService_ptr)>& f) {
        for (CORBA::ULong i = 0; i < list.length(); ++i)
          {
            try
              {
                f(list[i].in());
              }
            catch (const CORBA::Exception& e)
              {
                RTC_WARN(m_logger, "exit(): %s: a context could not be reached (%s); skipped.",
                         what, e._name());
                unreachable.push_back(list[i].in());
              }
            catch (...)
              {
                RTC_WARN(m_logger, "exit(): %s: a context raised; skipped.", what);
                unreachable.push_back(list[i].in());
              }
          }
      };
    // The flag tells the two lists apart: true for the contexts this component owns, which are
    // also stopped, false for those it merely takes part in.
    eachContext(owned, "deactivating", deactivate_comps(m_selfRef, true));
    eachContext(participating, "deactivating", deactivate_comps(m_selfRef, false));

    // Each foreign context calls detach_context back.
    Corbel::DataFlowComponent_var self = _this();
    // Only the foreign contexts are left here; the owned ones are released in shutdown() through
    // finalizeContexts().
    eachContext(participating, "leaving", [&self](ExecutionContextService_ptr ec) {
      if (!CORBA::is_nil(ec))
        {
          ec->remove_component(self.in());
        }
    });

    {
      std::lock_guard<std::mutex> guard(m_contextsMutex);
      // Has to be up before finalize(), which refuses a component that is not exiting.
      m_isExiting = true;
      for (CORBA::ULong i = 0; i < m_participatingContexts.length(); ++i)
        {
          // Compared by pointer, as the copied list holds the same reference objects. An
          // unreachable context cannot call detach_context, so its entry is set to nil here;
          // otherwise finalize() would refuse with PRECONDITION_NOT_MET.
          if (std::find(unreachable.begin(), unreachable.end(), m_participatingContexts[i].in()) !=
              unreachable.end())
            {
              m_participatingContexts[i] = ExecutionContextService::_nil();
            }
        }
    }
    return finalize();
  }

  // Takes the component down from the outside in: ports, contexts, member servants and last its
  // own servant. An exception skips the steps after it and is logged, but the report to the host
  // is made all the same.
  void RTObject_impl::shutdown()
  {
    RTC_TRACE(m_logger, "shutdown()");
    try
      {
        finalizePorts();
        finalizeContexts();
        // Needs a running ORB, so it is done here and not left to the last release.
        retireMemberServants();
        // From here on the POA takes no new requests for the component; its own reference to the
        // servant goes once the running ones have ended.
        PortableServer::ObjectId_var oid = m_poa->servant_to_id(this);
        m_poa->deactivate_object(oid);
      }
    catch (const PortableServer::POA::ServantNotActive& e)
      {
        RTC_ERROR(m_logger, "%s", e._name());
      }
    catch (const PortableServer::POA::WrongPolicy& e)
      {
        RTC_ERROR(m_logger, "%s", e._name());
      }
    catch (...)
      {
        RTC_ERROR(m_logger, "Unknown exception caught.");
      }
    // The host (the manager) deletes the component later, from its
    // clean-up timer: never from inside one of the component's own
    // operations.
    if (m_host != nullptr)
      {
        RTC_DEBUG(m_logger, "Cleanup on Manager");
        // The last statement on purpose: from now on the host may delete the component.
        m_host->componentFinished(this);
      }
  }

  // ---- bulk data-port access ----------------------------------------------------------

  bool RTObject_impl::readAll()
  {
    RTC_TRACE(m_logger, "readAll()");
    std::vector<InPortBase*> ports;
    {
      std::lock_guard<std::mutex> guard(m_portListsMutex);
      // Read from a copy, so the lock is not held while a port is read.
      ports = m_inPortList;
    }
    bool ret = true;
    for (InPortBase* port : ports)
      {
        if (!port->read())
          {
            RTC_DEBUG(m_logger, "The error occurred in readAll().");
            ret = false;
            // With ports A, B and C where B fails, C is read only if m_readAllToEnd is set; the
            // result is false in both cases.
            if (!m_readAllToEnd)
              {
                return false;
              }
          }
      }
    return ret;
  }

  bool RTObject_impl::writeAll()
  {
    RTC_TRACE(m_logger, "writeAll()");
    // The same scheme as readAll(), with m_writeAllToEnd deciding whether the ports after a failed
    // one are still written.
    std::vector<OutPortBase*> ports;
    {
      std::lock_guard<std::mutex> guard(m_portListsMutex);
      ports = m_outPortList;
    }
    bool ret = true;
    for (OutPortBase* port : ports)
      {
        if (!port->write())
          {
            RTC_DEBUG(m_logger, "The error occurred in writeAll().");
            ret = false;
            if (!m_writeAllToEnd)
              {
                return false;
              }
          }
      }
    return ret;
  }

  // read switches the automatic readAll() before onExecute on or off; completion also governs a
  // readAll() called directly, as it is the same flag.
  void RTObject_impl::setReadAll(bool read, bool completion)
  {
    m_autoReadAll = read;
    m_readAllToEnd = completion;
  }

  void RTObject_impl::setWriteAll(bool write, bool completion)
  {
    m_autoWriteAll = write;
    m_writeAllToEnd = completion;
  }

  void RTObject_impl::finalizePorts()
  {
    RTC_TRACE(m_logger, "finalizePorts()");
    // Taken before the registry is emptied, because the ports still have to be waited for
    // afterwards.
    const std::vector<PortBase*> ports = m_portRegistry.portObjects();
    m_portRegistry.finalizePorts();
    // The ports' memory goes with the component: the requests still in
    // them are waited for here, within their bound, before anyone can
    // delete it. A port still held past it keeps the component until its
    // last request ends (see _remove_ref); once one is, the ports after it
    // are not waited for (they were deactivated together, and the
    // component is kept anyway), only checked.
    std::vector<PortBase*> held;
    for (PortBase* port : ports)
      {
        // The argument is true until the first port is found held. For ports P, Q and R with a
        // request stuck in Q, P and Q are waited for and R is only checked.
        if (port->withdrawWithin(held.empty()))
          {
            continue;
          }
        held.push_back(port);
        RTC_ERROR(m_logger,
                  "component %s: a request still runs in its port %s past the bound; the "
                  "component is kept until it ends",
                  getInstanceName(), static_cast<const char*>(port->getProfile().name));
      }
    if (!held.empty())
      {
        // Handed over to _remove_ref, which puts these ports at the front of its chain.
        std::lock_guard<std::mutex> guard(m_portsToEndMutex);
        m_portsToEnd.insert(m_portsToEnd.end(), held.begin(), held.end());
      }
    std::lock_guard<std::mutex> guard(m_portListsMutex);
    // After this, readAll() and writeAll() find no port and return true.
    m_inPortList.clear();
    m_outPortList.clear();
  }

  // ---- listener notification ------------------------------------------------------------

  void RTObject_impl::preOnInitialize(ExecutionContextHandle_t ec_id)
  {
    m_componentActionListeners.preAction[PRE_ON_INITIALIZE].notify(ec_id);
  }
  void RTObject_impl::preOnFinalize(ExecutionContextHandle_t ec_id)
  {
    m_componentActionListeners.preAction[PRE_ON_FINALIZE].notify(ec_id);
  }
  void RTObject_impl::preOnStartup(ExecutionContextHandle_t ec_id)
  {
    m_componentActionListeners.preAction[PRE_ON_STARTUP].notify(ec_id);
  }
  void RTObject_impl::preOnShutdown(ExecutionContextHandle_t ec_id)
  {
    m_componentActionListeners.preAction[PRE_ON_SHUTDOWN].notify(ec_id);
  }
  void RTObject_impl::preOnActivated(ExecutionContextHandle_t ec_id)
  {
    m_componentActionListeners.preAction[PRE_ON_ACTIVATED].notify(ec_id);
  }
  void RTObject_impl::preOnDeactivated(ExecutionContextHandle_t ec_id)
  {
    m_componentActionListeners.preAction[PRE_ON_DEACTIVATED].notify(ec_id);
  }
  void RTObject_impl::preOnAborting(ExecutionContextHandle_t ec_id)
  {
    m_componentActionListeners.preAction[PRE_ON_ABORTING].notify(ec_id);
  }
  void RTObject_impl::preOnError(ExecutionContextHandle_t ec_id)
  {
    m_componentActionListeners.preAction[PRE_ON_ERROR].notify(ec_id);
  }
  void RTObject_impl::preOnReset(ExecutionContextHandle_t ec_id)
  {
    m_componentActionListeners.preAction[PRE_ON_RESET].notify(ec_id);
  }
  void RTObject_impl::preOnExecute(ExecutionContextHandle_t ec_id)
  {
    m_componentActionListeners.preAction[PRE_ON_EXECUTE].notify(ec_id);
  }
  void RTObject_impl::preOnStateUpdate(ExecutionContextHandle_t ec_id)
  {
    m_componentActionListeners.preAction[PRE_ON_STATE_UPDATE].notify(ec_id);
  }
  void RTObject_impl::preOnRateChanged(ExecutionContextHandle_t ec_id)
  {
    m_componentActionListeners.preAction[PRE_ON_RATE_CHANGED].notify(ec_id);
  }

  // The post-action kinds come from their own enumeration and carry the result along with the
  // handle.
  void RTObject_impl::postOnInitialize(ExecutionContextHandle_t ec_id, ReturnCode_t ret)
  {
    m_componentActionListeners.postAction[POST_ON_INITIALIZE].notify(ec_id, ret);
  }
  void RTObject_impl::postOnFinalize(ExecutionContextHandle_t ec_id, ReturnCode_t ret)
  {
    m_componentActionListeners.postAction[POST_ON_FINALIZE].notify(ec_id, ret);
  }
  void RTObject_impl::postOnStartup(ExecutionContextHandle_t ec_id, ReturnCode_t ret)
  {
    m_componentActionListeners.postAction[POST_ON_STARTUP].notify(ec_id, ret);
  }
  void RTObject_impl::postOnShutdown(ExecutionContextHandle_t ec_id, ReturnCode_t ret)
  {
    m_componentActionListeners.postAction[POST_ON_SHUTDOWN].notify(ec_id, ret);
  }
  void RTObject_impl::postOnActivated(ExecutionContextHandle_t ec_id, ReturnCode_t ret)
  {
    m_componentActionListeners.postAction[POST_ON_ACTIVATED].notify(ec_id, ret);
  }
  void RTObject_impl::postOnDeactivated(ExecutionContextHandle_t ec_id, ReturnCode_t ret)
  {
    m_componentActionListeners.postAction[POST_ON_DEACTIVATED].notify(ec_id, ret);
  }
  void RTObject_impl::postOnAborting(ExecutionContextHandle_t ec_id, ReturnCode_t ret)
  {
    m_componentActionListeners.postAction[POST_ON_ABORTING].notify(ec_id, ret);
  }
  void RTObject_impl::postOnError(ExecutionContextHandle_t ec_id, ReturnCode_t ret)
  {
    m_componentActionListeners.postAction[POST_ON_ERROR].notify(ec_id, ret);
  }
  void RTObject_impl::postOnReset(ExecutionContextHandle_t ec_id, ReturnCode_t ret)
  {
    m_componentActionListeners.postAction[POST_ON_RESET].notify(ec_id, ret);
  }
  void RTObject_impl::postOnExecute(ExecutionContextHandle_t ec_id, ReturnCode_t ret)
  {
    m_componentActionListeners.postAction[POST_ON_EXECUTE].notify(ec_id, ret);
  }
  void RTObject_impl::postOnStateUpdate(ExecutionContextHandle_t ec_id, ReturnCode_t ret)
  {
    m_componentActionListeners.postAction[POST_ON_STATE_UPDATE].notify(ec_id, ret);
  }
  void RTObject_impl::postOnRateChanged(ExecutionContextHandle_t ec_id, ReturnCode_t ret)
  {
    m_componentActionListeners.postAction[POST_ON_RATE_CHANGED].notify(ec_id, ret);
  }

  // Port listeners get the profile of the port, not the port object.
  void RTObject_impl::onAddPort(const PortProfile& pprof)
  {
    m_componentActionListeners.portAction[ADD_PORT].notify(pprof);
  }
  void RTObject_impl::onRemovePort(const PortProfile& pprof)
  {
    m_componentActionListeners.portAction[REMOVE_PORT].notify(pprof);
  }
  // The handle is the one under which the component knows the context.
  void RTObject_impl::onAttachExecutionContext(ExecutionContextHandle_t ec_id)
  {
    m_componentActionListeners.ecAction[EC_ATTACHED].notify(ec_id);
  }
  void RTObject_impl::onDetachExecutionContext(ExecutionContextHandle_t ec_id)
  {
    m_componentActionListeners.ecAction[EC_DETACHED].notify(ec_id);
  }

  // ---- listener registration ------------------------------------------------------------

  // Every pair goes through the one table of its holders, indexed by kind;
  // a kind outside the table is refused and logged.

  template <class Holder, std::size_t N, class Kind, class Listener>
  void RTObject_impl::addListenerOfKind(Holder (&holders)[N], Kind kind, Listener* listener,
                                        bool autoclean)
  {
    // After a refusal an auto-clean listener has already been deleted, so the message uses the
    // kind alone.
    if (!listener_kinds::add(holders, kind, listener, autoclean))
      {
        RTC_ERROR(m_logger, "Listener kind %d out of range: not added.", static_cast<int>(kind));
      }
  }

  template <class Holder, std::size_t N, class Kind, class Listener>
  void RTObject_impl::removeListenerOfKind(Holder (&holders)[N], Kind kind, Listener* listener)
  {
    // The listener is not deleted on a refusal, whatever it was registered with.
    if (!listener_kinds::remove(holders, kind, listener))
      {
        RTC_ERROR(m_logger, "Listener kind %d out of range: nothing removed.",
                  static_cast<int>(kind));
      }
  }

  void RTObject_impl::addPreComponentActionListener(PreComponentActionListenerType listener_type,
                                                    PreComponentActionListener* memfunc,
                                                    bool autoclean)
  {
    // With autoclean true the listener is handed over and the caller must not delete it.
    addListenerOfKind(m_componentActionListeners.preAction, listener_type, memfunc, autoclean);
  }
  void RTObject_impl::removePreComponentActionListener(PreComponentActionListenerType listener_type,
                                                       PreComponentActionListener* listener)
  {
    removeListenerOfKind(m_componentActionListeners.preAction, listener_type, listener);
  }
  void RTObject_impl::addPostComponentActionListener(PostComponentActionListenerType listener_type,
                                                     PostComponentActionListener* memfunc,
                                                     bool autoclean)
  {
    addListenerOfKind(m_componentActionListeners.postAction, listener_type, memfunc, autoclean);
  }
  void
  RTObject_impl::removePostComponentActionListener(PostComponentActionListenerType listener_type,
                                                   PostComponentActionListener* listener)
  {
    removeListenerOfKind(m_componentActionListeners.postAction, listener_type, listener);
  }
  void RTObject_impl::addPortActionListener(PortActionListenerType listener_type,
                                            PortActionListener* memfunc, bool autoclean)
  {
    addListenerOfKind(m_componentActionListeners.portAction, listener_type, memfunc, autoclean);
  }
  void RTObject_impl::removePortActionListener(PortActionListenerType listener_type,
                                               PortActionListener* listener)
  {
    removeListenerOfKind(m_componentActionListeners.portAction, listener_type, listener);
  }
  void
  RTObject_impl::addExecutionContextActionListener(ExecutionContextActionListenerType listener_type,
                                                   ExecutionContextActionListener* memfunc,
                                                   bool autoclean)
  {
    addListenerOfKind(m_componentActionListeners.ecAction, listener_type, memfunc, autoclean);
  }
  void RTObject_impl::removeExecutionContextActionListener(
    ExecutionContextActionListenerType listener_type, ExecutionContextActionListener* listener)
  {
    removeListenerOfKind(m_componentActionListeners.ecAction, listener_type, listener);
  }
  void RTObject_impl::addPortConnectListener(PortConnectListenerType listener_type,
                                             PortConnectListener* memfunc, bool autoclean)
  {
    // The connection listeners live in a structure of their own, m_portConnectListeners, apart
    // from those of the component's actions.
    addListenerOfKind(m_portConnectListeners.portConnect, listener_type, memfunc, autoclean);
  }
  void RTObject_impl::removePortConnectListener(PortConnectListenerType listener_type,
                                                PortConnectListener* listener)
  {
    removeListenerOfKind(m_portConnectListeners.portConnect, listener_type, listener);
  }
  void RTObject_impl::addPortConnectRetListener(PortConnectRetListenerType listener_type,
                                                PortConnectRetListener* memfunc, bool autoclean)
  {
    addListenerOfKind(m_portConnectListeners.portConnectRet, listener_type, memfunc, autoclean);
  }
  void RTObject_impl::removePortConnectRetListener(PortConnectRetListenerType listener_type,
                                                   PortConnectRetListener* listener)
  {
    removeListenerOfKind(m_portConnectListeners.portConnectRet, listener_type, listener);
  }
  void RTObject_impl::addConfigurationParamListener(ConfigurationParamListenerType type,
                                                    ConfigurationParamListener* listener,
                                                    bool autoclean)
  {
    // The configuration listeners are kept by m_configAdmin, so this pair and the two below do not
    // pass through addListenerOfKind, and a kind out of range is refused without a log entry.
    m_configAdmin.addConfigurationParamListener(type, listener, autoclean);
  }
  void RTObject_impl::removeConfigurationParamListener(ConfigurationParamListenerType type,
                                                       ConfigurationParamListener* listener)
  {
    m_configAdmin.removeConfigurationParamListener(type, listener);
  }
  void RTObject_impl::addConfigurationSetListener(ConfigurationSetListenerType type,
                                                  ConfigurationSetListener* listener,
                                                  bool autoclean)
  {
    m_configAdmin.addConfigurationSetListener(type, listener, autoclean);
  }
  void RTObject_impl::removeConfigurationSetListener(ConfigurationSetListenerType type,
                                                     ConfigurationSetListener* listener)
  {
    m_configAdmin.removeConfigurationSetListener(type, listener);
  }
  void RTObject_impl::addConfigurationSetNameListener(ConfigurationSetNameListenerType type,
                                                      ConfigurationSetNameListener* listener,
                                                      bool autoclean)
  {
    m_configAdmin.addConfigurationSetNameListener(type, listener, autoclean);
  }
  void RTObject_impl::removeConfigurationSetNameListener(ConfigurationSetNameListenerType type,
                                                         ConfigurationSetNameListener* listener)
  {
    m_configAdmin.removeConfigurationSetNameListener(type, listener);
  }
}
