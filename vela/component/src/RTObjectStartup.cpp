// The component servant's own contexts: made and bound by initialize,
// released by finalizeContexts.

#include <vela/RTObject.h>

#include <vela/ExecutionContextBase.h>
#include <vela/PeriodicExecutionContext.h>
#include <vela/detail/ComponentHost.h>

#include <plinth/Guard.h>

#include <cstdlib>

namespace RTC
{
  // The context binds its owner through the owner's ContextOwner side: the
  // contexts sit below the component servant and see only that.
  ReturnCode_t PeriodicExecutionContext::bindComponent(RTObject_impl* rtc)
  {
    return bindOwner(rtc);
  }

  ReturnCode_t RTObject_impl::initialize()
  {
    RTC_TRACE(m_logger, "initialize()");
    {
      // Only a component in the created state initialises, once: a second
      // call (a remote one, say) would make a second context and run
      // on_initialize again.
      std::lock_guard<std::mutex> guard(m_contextsMutex);
      if (!m_isCreated || m_initializing)
        {
          RTC_ERROR(m_logger, "initialize(): the component is initialized already.");
          return PRECONDITION_NOT_MET;
        }
      m_initializing = true;
    }
    // The component's configuration is complete now: the SDO services it
    // enables take effect.
    m_sdoServiceAdmin.loadEnabledServices();

    std::string ec_args;
    std::string rate;
    {
      plinth::Guard<plinth::Mutex> guard(m_propertiesMutex);
      rate = m_componentProperties["exec_cxt.periodic.rate"];
      ec_args = m_componentProperties["exec_cxt.periodic.type"] + "?rate=" + rate;
    }

    // Made by the host, which releases it later where the component may
    // not (see releaseContexts). A component without one has no context
    // and so cannot run.
    if (m_host == nullptr)
      {
        RTC_ERROR(m_logger, "initialize(): the component has no host to make its execution "
                            "context (it was made without a manager).");
        return RTC_ERROR;
      }
    ExecutionContextBase* ec = m_host->makeContext(ec_args.c_str());
    if (ec == nullptr)
      {
        return RTC_ERROR;
      }
    ec->set_rate(std::atof(rate.c_str()));
    {
      std::lock_guard<std::mutex> guard(m_contextsMutex);
      m_contextServants.push_back(ec);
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
    {
      std::lock_guard<std::mutex> guard(m_contextsMutex);
      if (m_ownedContexts.length() == 0)
        {
          return PRECONDITION_NOT_MET;
        }
    }

    const ReturnCode_t ret = on_initialize();
    if (ret != RTC_OK)
      {
        return ret;
      }

    ExecutionContextServiceList owned;
    {
      std::lock_guard<std::mutex> guard(m_contextsMutex);
      m_isCreated = false;
      owned = m_ownedContexts;
    }
    for (CORBA::ULong i = 0; i < owned.length(); ++i)
      {
        RTC_DEBUG(m_logger, "EC[%d] starting.", static_cast<int>(i));
        if (!CORBA::is_nil(owned[i]))
          {
            owned[i]->start();
          }
      }
    return RTC_OK;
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
  }
}
