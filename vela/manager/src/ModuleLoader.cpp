#include "ModuleLoader.h"

#include <vela/RTObject.h>
#include <vela/detail/ModuleManager.h>
#include <vela/detail/NumberingPolicy.h>

#include <plinth/StringUtil.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>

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
      // By the file, not by the loader's name for it: a module loaded for
      // a remote caller is opened through its descriptor's name.
      // (A descriptor's name may name another file by now.)
      const bool byDescriptor = std::strncmp(object->l_name, "/proc/", 6) == 0;
      return (!byDescriptor &&
              (path == object->l_name || canonical(path.c_str()) == canonical(object->l_name))) ||
             ModuleManager::addressInFile(reinterpret_cast<void*>(cxx->newFunc()), path);
    }
  }

  ModuleLoader::ModuleLoader(Logger& logger) : m_logger(logger)
  {
  }

  void ModuleLoader::open(plinth::Properties& config, Manager* host)
  {
    m_moduleManager = new ModuleManager(config, host, [host](const std::string& key) {
      return host->configValue(key);
    });
    // A module whose init function failed leaves with its factories.
    m_moduleManager->setUnloader([this](const std::string& path) { unload(path); });
  }

  ModuleManager& ModuleLoader::modules()
  {
    return *m_moduleManager;
  }

  // ---- factories -----------------------------------------------------------------

  bool ModuleLoader::registerFactory(plinth::Properties& profile, RtcNewFunc new_func,
                                     RtcDeleteFunc delete_func)
  {
    if (new_func == nullptr || delete_func == nullptr)
      {
        return false;
      }
    try
      {
        std::unique_ptr<NumberingPolicy> policy(new DefaultNumberingPolicy());
        std::unique_ptr<FactoryBase> factory(
          new FactoryCXX(profile, new_func, delete_func, policy.get()));
        policy.release();
        if (m_factories.registerObject(factory.get()))
          {
            factory.release();
            return true;
          }
      }
    catch (...)
      {
      }
    return false;
  }

  bool ModuleLoader::hasFactory(const plinth::Properties& id)
  {
    return m_factories.find(id) != nullptr;
  }

  std::vector<plinth::Properties> ModuleLoader::factoryProfiles()
  {
    std::vector<plinth::Properties> profiles;
    // Copied under the registry's lock: unload deletes factories only after
    // taking them out of it.
    m_factories.for_each(
      [&profiles](FactoryBase* factory) { profiles.push_back(factory->profile()); });
    return profiles;
  }

  std::vector<std::string> ModuleLoader::factoryIds()
  {
    return m_factories.for_each(Manager::ModuleFactories()).modlist;
  }

  bool ModuleLoader::destroy(RTObject_impl* comp)
  {
    plinth::Guard<plinth::Mutex> guard(m_useMutex);
    const std::string implId = comp->getProperties().getProperty("implementation_id");
    FactoryBase* factory = comp->getOrigin();
    if (factory == nullptr || !m_factories.hasObject(factory))
      {
        RTC_DEBUG(m_logger, "Factory not found: %s", implId.c_str());
        return false;
      }
    if (!comp->claimDestruction())
      {
        RTC_DEBUG(m_logger, "%s was destroyed already.", comp->getInstanceName());
        return false;
      }
    RTC_DEBUG(m_logger, "Factory found: %s", implId.c_str());
    factory->destroy(comp);
    return true;
  }

  // ---- modules ----------------------------------------------------------------------

  bool ModuleLoader::load(const std::string& file, std::string init, bool remote)
  {
    try
      {
        if (init.empty())
          {
            // The file name without its directories, up to its first ".".
            const std::string base = file.substr(file.rfind('/') + 1);
            const std::vector<std::string> pieces = plinth::split(base, ".");
            init = (pieces.empty() ? std::string() : pieces[0]) + "Init";
          }
        const std::string path =
          remote ? m_moduleManager->loadFromRemote(file, init) : m_moduleManager->load(file, init);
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

  void ModuleLoader::unload(const std::string& fname)
  {
    // The module's factories leave the registry before its code is
    // unmapped, and only when none of them has a live instance: nothing
    // registered and nothing alive points into unmapped code.
    std::vector<FactoryBase*> factories;
    {
      plinth::Guard<plinth::Mutex> guard(m_useMutex);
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
              RTC_ERROR(m_logger, "Module %s is in use: components of %s are alive.", fname.c_str(),
                        type.c_str());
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

  void ModuleLoader::unloadAll()
  {
    for (const plinth::Properties& module : m_moduleManager->getLoadedModules())
      {
        const std::string path = module.getProperty("file_path");
        try
          {
            unload(path);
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

  std::vector<plinth::Properties> ModuleLoader::loaded()
  {
    return m_moduleManager->getLoadedModules();
  }

  std::vector<plinth::Properties> ModuleLoader::loadable()
  {
    return m_moduleManager->getLoadableModules();
  }
}
