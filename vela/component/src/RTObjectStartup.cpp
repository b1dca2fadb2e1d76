// The component servant's own contexts: made and bound by initialize,
// released by finalizeContexts.

#include <vela/RTObject.h>

#include <vela/ExecutionContextBase.h>
#include <vela/PeriodicExecutionContext.h>
#include <vela/detail/ComponentHost.h>

#include <plinth/Guard.h>

#include <atomic>
#include <cstdlib>
#include <string>

namespace RTC
{
  // The context binds its owner through the owner's ContextOwner side: the
  // contexts sit below the component servant and see only that.
  ReturnCode_t PeriodicExecutionContext::bindComponent(RTObject_impl* rtc)
  {
    return bindOwner(rtc);
  }

  namespace
  {
    // The process's default host: set by the manager once it has started,
    // cleared at the end of its shutdown; read by every initialize of a
    // component made without a host.
    std::atomic<ComponentHost*> g_defaultHost{nullptr};

    // The keys a component takes from its host when it has no value of its
    // own: the ones its context request is made of.
    const char* const kContextKeys[] = {"exec_cxt.periodic.type", "exec_cxt.periodic.rate"};
  }

  // ComponentHost::process() is defined with the manager
  // (vela/manager/src/ComponentHosting.cpp): with no host registered it
  // brings the manager up.

  ComponentHost* ComponentHost::registered()
  {
    return g_defaultHost.load(std::memory_order_acquire);
  }

  void ComponentHost::setProcess(ComponentHost* host)
  {
    g_defaultHost.store(host, std::memory_order_release);
  }

  std::string ComponentHost::componentDefault(const std::string&)
  {
    return std::string();
  }

  void ComponentHost::beginOutsideUse()
  {
  }

  void ComponentHost::endOutsideUse()
  {
  }

  ReturnCode_t RTObject_impl::initialize()
  {
    RTC_TRACE(m_logger, "initialize()");
    {
      // Only a component in the created state initialises, one call at a
      // time: a second call after a success (a remote one, say) would make
      // a second context and run on_initialize again.
      std::lock_guard<std::mutex> guard(m_contextsMutex);
      if (!m_isCreated || m_initializing)
        {
          RTC_ERROR(m_logger, "initialize(): the component is initialized already.");
          return PRECONDITION_NOT_MET;
        }
      m_initializing = true;
    }
    const ReturnCode_t ret = initializeOnce();
    {
      // A failed attempt leaves the component created: it may try again
      // (with a context it could not get then, or a callback that failed).
      std::lock_guard<std::mutex> guard(m_contextsMutex);
      m_initializing = false;
    }
    return ret;
  }

  ReturnCode_t RTObject_impl::initializeOnce()
  {
    // The component's configuration is complete now: the SDO services it
    // enables take effect.
    m_sdoServiceAdmin.loadEnabledServices();

    // A context bound by an earlier attempt that failed afterwards (in
    // on_initialize) serves this one: the component owns one context.
    bool owned = false;
    {
      std::lock_guard<std::mutex> guard(m_contextsMutex);
      owned = m_ownedContexts.length() != 0;
    }
    if (!owned)
      {
        const ReturnCode_t made = makeOwnContext();
        if (made != RTC_OK)
          {
            return made;
          }
      }

    const ReturnCode_t ret = on_initialize();
    if (ret != RTC_OK)
      {
        return ret;
      }

    if (m_host == nullptr)
      {
        activateHeldPoa();
      }

    ExecutionContextServiceList contexts;
    {
      std::lock_guard<std::mutex> guard(m_contextsMutex);
      m_isCreated = false;
      contexts = m_ownedContexts;
    }
    for (CORBA::ULong i = 0; i < contexts.length(); ++i)
      {
        RTC_DEBUG(m_logger, "EC[%d] starting.", static_cast<int>(i));
        if (CORBA::is_nil(contexts[i]))
          {
            continue;
          }
        try
          {
            contexts[i]->start();
          }
        catch (const CORBA::SystemException& e)
          {
            // Its result is not examined either; a context that cannot be
            // reached (its ORB shut down) must not take the caller with it.
            RTC_ERROR(m_logger, "EC[%d] could not be started: %s", static_cast<int>(i), e._name());
          }
      }
    return RTC_OK;
  }

  void RTObject_impl::activateHeldPoa()
  {
    // A component made without a host is served in the POA its program
    // gave it, which the program may not have activated (a manager
    // activates its own before it creates components). Its contexts drive
    // it through that POA from their start on, and a call into a POA that
    // still holds its requests would wait until the POA is activated: the
    // start would never return.
    try
      {
        PortableServer::POAManager_var poaManager = m_poa->the_POAManager();
        if (poaManager->get_state() == PortableServer::POAManager::HOLDING)
          {
            RTC_INFO(m_logger, "initialize(): the component's POA was holding its requests: "
                               "activated, so that its contexts can drive it.");
            poaManager->activate();
          }
      }
    catch (const CORBA::Exception& e)
      {
        RTC_ERROR(m_logger, "initialize(): the component's POA cannot be activated: %s", e._name());
      }
  }

  ReturnCode_t RTObject_impl::makeOwnContext()
  {
    // A component made by a host asks it; one made without asks the
    // process's default host, the process's manager (made now when there
    // is none yet), as a component of the manager would.
    ComponentHost* host = m_host;
    if (host == nullptr)
      {
        host = ComponentHost::process();
        if (host == nullptr)
          {
            RTC_ERROR(m_logger, "initialize(): no manager to make the execution context: the "
                                "process's manager has shut down.");
            return RTC_ERROR;
          }
      }

    std::string ec_args;
    std::string rate;
    {
      plinth::Guard<plinth::Mutex> guard(m_propertiesMutex);
      if (m_host == nullptr)
        {
          // The manager's creation gives each component it makes the
          // manager's values of these keys; one made without it takes
          // them now, where it has none of its own.
          for (const char* key : kContextKeys)
            {
              if (m_componentProperties[key].empty())
                {
                  m_componentProperties[key] = host->componentDefault(key);
                }
            }
        }
      rate = m_componentProperties["exec_cxt.periodic.rate"];
      ec_args = m_componentProperties["exec_cxt.periodic.type"] + "?rate=" + rate;
    }

    // Made by the host, which releases it later where the component may
    // not (see releaseContexts).
    ExecutionContextBase* ec = host->makeContext(ec_args.c_str());
    if (ec == nullptr)
      {
        RTC_ERROR(m_logger, "initialize(): no execution context could be made for \"%s\".",
                  ec_args.c_str());
        return RTC_ERROR;
      }
    ec->set_rate(std::atof(rate.c_str()));
    bool beginsUse = false;
    {
      std::lock_guard<std::mutex> guard(m_contextsMutex);
      m_contextServants.push_back(ec);
      // A component the default host did not make uses it from now on,
      // once: the host must not end itself for want of components of its
      // own while this one runs in its context.
      if (m_host == nullptr && m_usedHost == nullptr)
        {
          m_usedHost = host;
          beginsUse = true;
        }
    }
    if (beginsUse)
      {
        host->beginOutsideUse();
      }
    ExecutionContextService_var ecv = ExecutionContextService::_duplicate(ec->getObjRef());
    if (CORBA::is_nil(ecv))
      {
        return RTC_ERROR;
      }

    // The context calls bindContext back; a refused binding fails the
    // initialisation.
    const ReturnCode_t bound = ec->bindComponent(this);
    if (bound != RTC_OK)
      {
        RTC_ERROR(m_logger, "The execution context refused the binding: %d",
                  static_cast<int>(bound));
        return bound;
      }
    std::lock_guard<std::mutex> guard(m_contextsMutex);
    return m_ownedContexts.length() == 0 ? PRECONDITION_NOT_MET : RTC_OK;
  }

  void RTObject_impl::finalizeContexts()
  {
    releaseContexts(true);
  }

  void RTObject_impl::releaseContexts(bool wait)
  {
    RTC_TRACE(m_logger, "finalizeContexts()");
    std::vector<ExecutionContextBase*> servants;
    {
      std::lock_guard<std::mutex> guard(m_contextsMutex);
      servants.swap(m_contextServants);
    }
    for (ExecutionContextBase* ec : servants)
      {
        if (ec == nullptr)
          {
            continue;
          }
        try
          {
            ec->stop();
          }
        catch (...)
          {
            RTC_ERROR(m_logger, "Unknown exception caught.");
          }
        // Deleted once no request runs in it (waited for within its bound
        // when wait; past it, or without wait, when the last request
        // ends). A context is never deleted on its own thread or inside
        // its own pass (a component that exits from its own callback): its
        // destructor could not join that thread, and the pass would go on
        // in freed memory. Its release-later callback (the host's) ends
        // it then.
        if (!ec->release(wait))
          {
            RTC_DEBUG(m_logger, "finalizeContexts(): a context is released later.");
          }
      }
    endHostUse();
  }

  void RTObject_impl::endHostUse()
  {
    ComponentHost* used = nullptr;
    {
      std::lock_guard<std::mutex> guard(m_contextsMutex);
      std::swap(used, m_usedHost);
    }
    if (used != nullptr)
      {
        used->endOutsideUse();
      }
  }
}
