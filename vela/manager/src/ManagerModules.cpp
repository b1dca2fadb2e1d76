// Loading and unloading component modules through the manager: the
// creation gate in front of the module loader.

#include <vela/Manager.h>

#include "ComponentRegistry.h"
#include "ModuleLoader.h"

namespace RTC
{
  bool Manager::load(const char* fname, const char* initfunc)
  {
    return loadModule(fname, initfunc, false);
  }

  bool Manager::loadFromRemote(const char* fname, const char* initfunc)
  {
    return loadModule(fname, initfunc, true);
  }

  bool Manager::loadModule(const char* fname, const char* initfunc, bool remote)
  {
    const std::string file = fname != nullptr ? fname : "";
    const std::string init = initfunc != nullptr ? initfunc : "";
    RTC_TRACE(m_logger, "Manager::load(fname = %s, initfunc = %s)", file.c_str(), init.c_str());
    // A module's init function may create components: loading is refused
    // once shutdown has begun, and shutdown waits for a load in progress.
    const ComponentRegistry::Pass pass(*m_registry, file.c_str());
    return pass && m_loader->load(file, init, remote);
  }

  void Manager::unload(const char* fname)
  {
    RTC_TRACE(m_logger, "Manager::unload()");
    m_loader->unload(fname != nullptr ? fname : "");
  }

  void Manager::unloadAll()
  {
    RTC_TRACE(m_logger, "Manager::unloadAll()");
    m_loader->unloadAll();
  }

  std::vector<plinth::Properties> Manager::getLoadedModules()
  {
    RTC_TRACE(m_logger, "Manager::getLoadedModules()");
    return m_loader->loaded();
  }

  std::vector<plinth::Properties> Manager::getLoadableModules()
  {
    RTC_TRACE(m_logger, "Manager::getLoadableModules()");
    return m_loader->loadable();
  }

  std::vector<std::string> Manager::getModulesFactories()
  {
    RTC_TRACE(m_logger, "Manager::getModulesFactories()");
    return m_loader->factoryIds();
  }
}
