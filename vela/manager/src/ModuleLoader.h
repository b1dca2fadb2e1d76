// The manager's module loader: the module manager, the component factories
// that modules register, and the lock that keeps a factory in place while
// it creates or destroys a component. Internal to the manager.

#ifndef VELA_MANAGER_MODULE_LOADER_H
#define VELA_MANAGER_MODULE_LOADER_H

#include <vela/Factory.h>
#include <vela/Logger.h>
#include <vela/Manager.h>
#include <vela/detail/ObjectManager.h>

#include <plinth/Guard.h>
#include <plinth/Mutex.h>
#include <plinth/Properties.h>

#include <functional>
#include <string>
#include <vector>

namespace RTC
{
  class ModuleManager;

  /*!
   * Locks:
   * - m_useMutex (recursive): held while a factory creates or destroys a
   *   component and while unload looks for a module's live components and
   *   takes its factories out of the registry, so that a factory is never
   *   removed while in use and no instance appears after that look. Never
   *   held while a component initialises or exits, nor over the module
   *   manager's operations (whose init functions may create components).
   *   Taken before the factory registry's lock and a factory's own lock.
   * - the factory registry's own lock (ObjectManager): each operation alone.
   */
  class ModuleLoader
  {
  public:
    explicit ModuleLoader(Logger& logger);
    ModuleLoader(const ModuleLoader&) = delete;
    ModuleLoader& operator=(const ModuleLoader&) = delete;

    //! Makes the module manager over the configuration, with host as the
    //! argument of init functions and its live configuration as the
    //! listing's reader; a module whose init function fails leaves through
    //! unload. Kept until the process ends (shutdown unloads nothing).
    void open(plinth::Properties& config, Manager* host);
    ModuleManager& modules();

    void setInitProc(Manager::ModuleInitProc proc) { m_initProc = proc; }
    Manager::ModuleInitProc initProc() const { return m_initProc; }

    // ---- factories ------------------------------------------------------------
    bool registerFactory(plinth::Properties& profile, RtcNewFunc new_func,
                         RtcDeleteFunc delete_func);
    //! Whether a factory matches the identity now.
    bool hasFactory(const plinth::Properties& id);
    std::vector<plinth::Properties> factoryProfiles();
    std::vector<std::string> factoryIds();

    /*!
     * Runs use(factory) with the factory matching id, under the use lock,
     * so that no unload takes it away meanwhile; false, without calling
     * use, when none matches.
     */
    template <class Use>
    bool withFactory(const plinth::Properties& id, Use use)
    {
      plinth::Guard<plinth::Mutex> guard(m_useMutex);
      FactoryBase* factory = m_factories.find(id);
      if (factory == nullptr)
        {
          return false;
        }
      use(factory);
      return true;
    }
    //! Destroys comp through the registered factory that made it, once;
    //! false, logged, when none did or it was destroyed already.
    bool destroy(RTObject_impl* comp);

    // ---- modules ----------------------------------------------------------------
    //! Loads and runs the init function (derived from the file name when
    //! empty); failures are logged.
    bool load(const std::string& file, std::string init, bool remote);
    //! Refused (ModuleManager::InvalidOperation) while one of the module's
    //! factories has a live instance; otherwise its factories go with it.
    void unload(const std::string& path);
    void unloadAll();
    std::vector<plinth::Properties> loaded();
    std::vector<plinth::Properties> loadable();

  private:
    Logger& m_logger;
    //! Never deleted: a module's code may still run when the process ends.
    ModuleManager* m_moduleManager = nullptr;
    Manager::ModuleInitProc m_initProc = nullptr;
    //! Owned. A factory leaves only when the module that holds its code is
    //! unloaded.
    ObjectManager<const plinth::Properties, FactoryBase, Manager::FactoryPredicate> m_factories;
    plinth::Mutex m_useMutex;
  };
}

#endif
