// Loading and unloading component modules through the manager.

#include <vela/Manager.h>
#include <vela/detail/ModuleManager.h>

#include <plinth/Guard.h>
#include <plinth/StringUtil.h>

#include <climits>
#include <cstdlib>
#include <exception>

#include <dlfcn.h>
#include <link.h>

namespace RTC
{
  namespace
  {
    //! The canonical path of a file, or the text itself when it cannot be
    //! resolved.
    std::string canonical(const char* path)
    {
      char resolved[PATH_MAX];
      if (path != nullptr && ::realpath(path, resolved) != nullptr)
        {
          return resolved;
        }
      return path != nullptr ? path : "";
    }

    //! Whether the factory's code lives in the module loaded from path:
    //! the loaded object that holds its create function is that file.
    bool codeIn(FactoryBase* factory, const std::string& path)
    {
      FactoryCXX* cxx = dynamic_cast<FactoryCXX*>(factory);
      if (cxx == nullptr || cxx->newFunc() == nullptr)
        {
          return false;
        }
      Dl_info info;
      link_map* object = nullptr;
      if (::dladdr1(reinterpret_cast<void*>(cxx->newFunc()), &info,
                    reinterpret_cast<void**>(&object), RTLD_DL_LINKMAP) == 0 ||
          object == nullptr || object->l_name == nullptr)
        {
          return false;
        }
      return path == object->l_name || canonical(path.c_str()) == canonical(object->l_name);
    }
  }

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
    std::string init = initfunc != nullptr ? initfunc : "";
    RTC_TRACE(m_logger, "Manager::load(fname = %s, initfunc = %s)", file.c_str(), init.c_str());
    // A module's init function may create components: loading is refused
    // once shutdown has begun, and shutdown waits for a load in progress.
    if (!enterCreation(file.c_str()))
      {
        return false;
      }
    struct Leave
    {
      Manager* manager;
      ~Leave() { manager->leaveCreation(); }
    } leave{this};
    try
      {
        if (init.empty())
          {
            // The file name without its directories, up to its first ".".
            const std::string base = file.substr(file.rfind('/') + 1);
            const std::vector<std::string> pieces = plinth::split(base, ".");
            init = (pieces.empty() ? std::string() : pieces[0]) + "Init";
          }
        const std::string path = remote ? m_moduleManager->loadFromRemote(file, init)
                                        : m_moduleManager->load(file, init);
        RTC_DEBUG(m_logger, "module path: %s", path.c_str());
        return true;
      }
    catch (const ModuleManager::Error& e)
      {
        RTC_ERROR(m_logger, "module load error.");
        RTC_DEBUG(m_logger, "%s: %s", file.c_str(), e.reason.c_str());
      }
    catch (const ModuleManager::NotFound& e)
      {
        RTC_ERROR(m_logger, "module load error.");
        RTC_DEBUG(m_logger, "%s: not found: %s", file.c_str(), e.name.c_str());
      }
    catch (const std::exception& e)
      {
        RTC_ERROR(m_logger, "module load error.");
        RTC_DEBUG(m_logger, "%s: %s", file.c_str(), e.what());
      }
    catch (...)
      {
        RTC_ERROR(m_logger, "module load error.");
      }
    return false;
  }

  void Manager::unload(const char* fname)
  {
    RTC_TRACE(m_logger, "Manager::unload()");
    unloadModule(fname != nullptr ? fname : "");
  }

  void Manager::unloadModule(const std::string& fname)
  {
    // The module's factories leave the registry before its code is
    // unmapped, and only when none of them has a live instance: nothing
    // registered and nothing alive points into unmapped code.
    std::vector<FactoryBase*> factories;
    {
      plinth::Guard<plinth::Mutex> guard(m_factoryUseMutex);
      for (FactoryBase* factory : m_factories.getObjects())
        {
          if (codeIn(factory, fname))
            {
              factories.push_back(factory);
            }
        }
      for (FactoryBase* factory : factories)
        {
          if (factory->number() >= 0)
            {
              const std::string type = factory->profile().getProperty("type_name");
              RTC_ERROR(m_logger, "Module %s is in use: components of %s are alive.",
                        fname.c_str(), type.c_str());
              throw ModuleManager::InvalidOperation("Module in use: " + fname);
            }
        }
      for (FactoryBase* factory : factories)
        {
          m_factories.removeObject(factory);
        }
    }
    try
      {
        m_moduleManager->unload(fname);
      }
    catch (...)
      {
        // Still loaded: the factories go back.
        for (FactoryBase* factory : factories)
          {
            if (!m_factories.registerObject(factory))
              {
                delete factory;
              }
          }
        throw;
      }
    for (FactoryBase* factory : factories)
      {
        RTC_DEBUG(m_logger, "Factory of %s unregistered with its module.",
                  factory->profile().getProperty("type_name").c_str());
        delete factory;
      }
  }

  void Manager::unloadAll()
  {
    RTC_TRACE(m_logger, "Manager::unloadAll()");
    for (const plinth::Properties& module : m_moduleManager->getLoadedModules())
      {
        const std::string path = module.getProperty("file_path");
        try
          {
            unloadModule(path);
          }
        catch (const ModuleManager::Error& e)
          {
            RTC_ERROR(m_logger, "%s stays loaded: %s", path.c_str(), e.reason.c_str());
          }
        catch (const ModuleManager::NotFound&)
          {
            // Unloaded meanwhile by another thread.
          }
      }
  }

  std::vector<plinth::Properties> Manager::getLoadedModules()
  {
    RTC_TRACE(m_logger, "Manager::getLoadedModules()");
    return m_moduleManager->getLoadedModules();
  }

  std::vector<plinth::Properties> Manager::getLoadableModules()
  {
    RTC_TRACE(m_logger, "Manager::getLoadableModules()");
    return m_moduleManager->getLoadableModules();
  }

  std::vector<std::string> Manager::getModulesFactories()
  {
    RTC_TRACE(m_logger, "Manager::getModulesFactories()");
    return m_factories.for_each(ModuleFactories()).modlist;
  }
}
