// The manager as the host of the components, contexts and composites it
// makes: the ComponentHost side of the manager, the component constructor
// that takes the manager, and the registration functions that take the
// manager. The layers below see only the host and the context registry.

#include <vela/Manager.h>

#include <vela/Factory.h>
#include <vela/RTObject.h>
#include <vela/detail/ExecutionContextInit.h>
#include <vela/detail/PeriodicECSharedComposite.h>

#include "ComponentRegistry.h"
#include "ManagerProviders.h"

namespace RTC
{
  // The manager hands itself on as the host; a null manager gives a
  // component without one.
  RTObject_impl::RTObject_impl(Manager* manager) : RTObject_impl(Hosted{manager})
  {
    m_manager = manager;
  }

  // The default host of the process, declared with the component: with none
  // registered (the manager registers itself once it has started) it
  // reaches the manager through Manager::instance(), which creates and
  // starts it when there is none yet, as a component made without a host
  // expects. A manager that has shut down makes no more contexts.
  ComponentHost* ComponentHost::process()
  {
    if (ComponentHost* host = ComponentHost::registered())
      {
        return host;
      }
    // A member of the manager being built on this thread: a second manager
    // must not be started from inside the first.
    if (providers::buildingOnThisThread() || providers::cleared())
      {
        return nullptr;
      }
    return &Manager::instance();
  }

  CORBA::ORB_ptr Manager::hostOrb()
  {
    return getORB();
  }

  PortableServer::POA_ptr Manager::hostPoa()
  {
    return getPOA();
  }

  ExecutionContextBase* Manager::makeContext(const char* ec_args)
  {
    return createContext(ec_args);
  }

  void Manager::componentFinished(RTObject_impl* comp)
  {
    notifyFinalized(comp);
  }

  ComponentRef Manager::findComponent(const char* instance_name)
  {
    return getHeldComponent(instance_name);
  }

  std::string Manager::componentDefault(const std::string& key)
  {
    return configValue(key);
  }

  void Manager::beginOutsideUse()
  {
    m_outsideUses.fetch_add(1, std::memory_order_acq_rel);
  }

  void Manager::endOutsideUse()
  {
    m_outsideUses.fetch_sub(1, std::memory_order_acq_rel);
  }

  bool Manager::noComponentLeft() const
  {
    return m_registry->empty() && m_outsideUses.load(std::memory_order_acquire) == 0;
  }

  bool Manager::addECFactory(const char* name, ECNewFunc new_func, ECDeleteFunc delete_func)
  {
    return registerECFactory(name, new_func, delete_func);
  }
}

extern "C"
{
  void PeriodicExecutionContextInit(RTC::Manager* manager)
  {
    if (manager != nullptr)
      {
        RTC::PeriodicExecutionContextRegister(*manager);
      }
  }

  void ExtTrigExecutionContextInit(RTC::Manager* manager)
  {
    if (manager != nullptr)
      {
        RTC::ExtTrigExecutionContextRegister(*manager);
      }
  }

  void LockstepExecutionContextInit(RTC::Manager* manager)
  {
    if (manager != nullptr)
      {
        RTC::LockstepExecutionContextRegister(*manager);
      }
  }

  void PeriodicECSharedCompositeInit(RTC::Manager* manager)
  {
    if (manager != nullptr)
      {
        plinth::Properties profile(RTC::periodicECSharedCompositeSpec());
        manager->registerFactory(profile, RTC::Create<RTC::PeriodicECSharedComposite>,
                                 RTC::Delete<RTC::PeriodicECSharedComposite>);
      }
  }
}
