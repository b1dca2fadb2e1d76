// The manager registered as the process's ORB access, log source, module
// host and default component host, and the remote manager's hooks, while it
// starts; cleared at the end of its shutdown. Nothing here runs when the library loads: a process with
// no manager has none of them, and asking for them makes no manager.

#include "ManagerProviders.h"

#include <vela/Manager.h>
#include <vela/detail/ComponentHost.h>
#include <vela/detail/ModuleManager.h>
#include <vela/detail/RemoteManagerHooks.h>

#include <atomic>

namespace RTC
{
  namespace providers
  {
    namespace
    {
      std::atomic<bool> g_cleared{false};
    }

    void registerEarly(Manager& manager)
    {
      LogSource::setProcess(&manager);
      ModuleManager::setProcessHost(&manager, [&manager](const std::string& key) {
        return manager.configValue(key);
      });
    }

    void registerRemote()
    {
      RemoteManagerHooks::setProcess(RemoteManagerHooks::servantHooks());
    }

    void registerOrb(Manager& manager)
    {
      OrbAccess::setProcess(&manager);
    }

    void registerHost(Manager& manager)
    {
      ComponentHost::setProcess(&manager);
    }

    void clear()
    {
      g_cleared.store(true, std::memory_order_release);
      ComponentHost::setProcess(nullptr);
      OrbAccess::setProcess(nullptr);
      RemoteManagerHooks::setProcess(nullptr);
      ModuleManager::setProcessHost(nullptr, SettingReader());
      LogSource::setProcess(nullptr);
    }

    bool cleared()
    {
      return g_cleared.load(std::memory_order_acquire);
    }
  }
}
