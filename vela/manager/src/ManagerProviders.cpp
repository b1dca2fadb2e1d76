// The manager registered as the process's ORB access, log source and module
// host, and the remote manager's hooks, while it starts; cleared at the end
// of its shutdown. Nothing here runs when the library loads: a process with
// no manager has none of them, and asking for them makes no manager.

#include "ManagerProviders.h"

#include <vela/Manager.h>
#include <vela/detail/ModuleManager.h>
#include <vela/detail/RemoteManagerHooks.h>

namespace RTC
{
  namespace providers
  {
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

    void clear()
    {
      OrbAccess::setProcess(nullptr);
      RemoteManagerHooks::setProcess(nullptr);
      ModuleManager::setProcessHost(nullptr, SettingReader());
      LogSource::setProcess(nullptr);
    }
  }
}
