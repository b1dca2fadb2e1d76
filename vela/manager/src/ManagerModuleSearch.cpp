// Creation of a type that no factory serves yet: the loadable-module
// listing names the module that carries it, and the manager loads it.

#include <vela/Manager.h>
#include <vela/detail/ModuleManager.h>

#include "ModuleLoader.h"

#include <algorithm>

namespace RTC
{
  bool Manager::loadModuleFor(plinth::Properties& comp_id)
  {
    const std::string implId = comp_id.getProperty("implementation_id");
    RTC_ERROR(m_logger, "Factory not found: %s", implId.c_str());

    // The listing runs a profiler per new module file; no lock of the
    // manager is held meanwhile.
    std::vector<plinth::Properties> modules = m_loader->loadable();
    RTC_INFO(m_logger, "%d loadable modules found", static_cast<int>(modules.size()));

    ModulePredicate matches(comp_id);
    auto module = std::find_if(modules.begin(), modules.end(), matches);
    if (module == modules.end())
      {
        RTC_ERROR(m_logger, "No module for %s in loadable modules list", implId.c_str());
        return false;
      }
    if (module->findNode("module_file_name") == nullptr)
      {
        RTC_ERROR(m_logger, "Hmm...module_file_name key not found.");
        return false;
      }
    const std::string file = module->getProperty("module_file_name");
    RTC_INFO(m_logger, "Loading module: %s", file.c_str());
    // A failure is logged by load; the factory lookup tells the outcome.
    load(file.c_str(), "");

    if (!m_loader->hasFactory(comp_id))
      {
        RTC_ERROR(m_logger, "Factory not found for loaded module: %s", implId.c_str());
        return false;
      }
    return true;
  }
}
