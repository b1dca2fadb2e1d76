// The manager as the process's ORB access, log source and module host for
// the layers below it, which do not know it: registered when the runtime
// library loads, so that they reach the manager as Manager::instance()
// does (making it when there is none yet).

#include <vela/Manager.h>
#include <vela/detail/ModuleManager.h>

namespace RTC
{
  namespace
  {
    struct ProviderRegistration
    {
      ProviderRegistration()
      {
        OrbAccess::setProcessProvider([]() -> OrbAccess& { return Manager::instance(); });
        LogSource::setProcessProvider([]() -> LogSource& { return Manager::instance(); });
        ModuleManager::setProcessHost([]() { return &Manager::instance(); },
                                      [](const std::string& key) {
                                        return Manager::instance().configValue(key);
                                      });
      }
    };

    const ProviderRegistration g_providers;
  }
}
