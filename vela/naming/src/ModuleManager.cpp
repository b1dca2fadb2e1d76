// Loading, recording and unloading component modules.

#include <vela/detail/ModuleManager.h>

#include <plinth/FileList.h>
#include <plinth/Guard.h>
#include <plinth/StringUtil.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <mutex>

#include <dlfcn.h>
#include <link.h>

namespace RTC
{
  namespace
  {
    // Windows' loader flag for "search the module's own directory for its
    // dependencies"; DynamicLib gives it the local meaning.
    const int kModuleOpenMode = 8;

    // A comma-separated list, each piece trimmed; an empty value gives an
    // empty list.
    std::vector<std::string> readList(plinth::Properties& prop, const char* key)
    {
      return plinth::split(prop[key], ",");
    }

    // A switch that is on only when its value is "yes" (any letter case).
    bool readSwitch(plinth::Properties& prop, const char* key)
    {
      return plinth::toBool(prop[key], "yes", "no", false);
    }

    // Whether a slash-separated relative path has a ".." component, the
    // only way for it to name a file outside the directory it is joined to.
    bool climbsUp(const std::string& path)
    {
      std::string::size_type start = 0;
      for (;;)
        {
          const std::string::size_type slash = path.find('/', start);
          const std::string part =
            path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
          if (part == "..")
            {
              return true;
            }
          if (slash == std::string::npos)
            {
              return false;
            }
          start = slash + 1;
        }
    }

    // Whether address is the start of a symbol of the given ELF type
    // (STT_FUNC, STT_OBJECT) that the module file at path defines itself.
    // dlsym searches a module and everything it links, so a name such as
    // "abort" or "system" resolves in the C library; the loaded object that
    // holds the address tells the two apart. Same object means the same
    // link map, whatever path text each was reached by.
    bool isOwnSymbol(const std::string& path, void* address, unsigned char type)
    {
      void* handle = ::dlopen(path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
      if (handle == nullptr)
        {
          return false;
        }
      link_map* module = nullptr;
      link_map* owner = nullptr;
      ElfW(Sym)* entry = nullptr;
      Dl_info info;
      const bool own =
        ::dlinfo(handle, RTLD_DI_LINKMAP, &module) == 0 && module != nullptr &&
        ::dladdr1(address, &info, reinterpret_cast<void**>(&owner), RTLD_DL_LINKMAP) != 0 &&
        owner == module &&
        ::dladdr1(address, &info, reinterpret_cast<void**>(&entry), RTLD_DL_SYMENT) != 0 &&
        entry != nullptr && info.dli_saddr == address && ELF64_ST_TYPE(entry->st_info) == type;
      ::dlclose(handle);
      return own;
    }
  }

  ModuleManager::ModuleManager(plinth::Properties& prop) : ModuleManager(prop, false, nullptr, {})
  {
  }

  ModuleManager::ModuleManager(plinth::Properties& prop, Manager* host, SettingReader setting)
    : ModuleManager(prop, true, host, std::move(setting))
  {
  }

  ModuleManager::ModuleManager(plinth::Properties& prop, bool hasHost, Manager* host,
                               SettingReader setting)
    : m_logger("ModuleManager"),
      m_properties(prop),
      m_downloadAllowed(false),
      m_absoluteAllowed(false),
      m_hasHost(hasHost),
      m_host(host),
      m_setting(std::move(setting))
  {
    m_configPath = readList(m_properties, "manager.modules.config_path");
    m_loadPath = readList(m_properties, "manager.modules.load_path");
    for (std::string& path : m_loadPath)
      {
        plinth::eraseHeadBlank(path);
      }
    m_absoluteAllowed = readSwitch(m_properties, "manager.modules.abs_path_allowed");
    m_downloadAllowed = readSwitch(m_properties, "manager.modules.download_allowed");
    m_initFuncSuffix = m_properties["manager.modules.init_func_suffix"];
    m_initFuncPrefix = m_properties["manager.modules.init_func_prefix"];
  }

  namespace
  {
    // The process's host, for module managers made without one: set by the
    // manager's start-up, cleared by its shutdown, read by their
    // operations on any thread.
    struct ProcessHost
    {
      // Guards host and setting; never held across a call of either.
      std::mutex mutex;
      Manager* host = nullptr;
      SettingReader setting;
    };

    ProcessHost& processHost()
    {
      // Never destroyed: a module manager may still read it at exit.
      static ProcessHost* const registered = new ProcessHost();
      return *registered;
    }
  }

  void ModuleManager::setProcessHost(Manager* host, SettingReader setting)
  {
    ProcessHost& registered = processHost();
    std::lock_guard<std::mutex> guard(registered.mutex);
    registered.host = host;
    registered.setting = std::move(setting);
  }

  Manager* ModuleManager::host() const
  {
    if (m_hasHost)
      {
        return m_host;
      }
    ProcessHost& registered = processHost();
    std::lock_guard<std::mutex> guard(registered.mutex);
    return registered.host;
  }

  std::string ModuleManager::setting(const std::string& key)
  {
    SettingReader reader = m_setting;
    if (!m_hasHost)
      {
        ProcessHost& registered = processHost();
        std::lock_guard<std::mutex> guard(registered.mutex);
        reader = registered.setting;
      }
    return reader ? reader(key) : m_properties.getProperty(key);
  }

  ModuleManager::~ModuleManager()
  {
    unloadAll();
  }

  std::string ModuleManager::load(const std::string& file_name)
  {
    plinth::Guard<plinth::Mutex> guard(m_operationMutex);
    RTC_TRACE(m_logger, "load(fname = %s)", file_name.c_str());
    const std::string file_path = modulePath(file_name);
    return openModule(file_path, file_path);
  }

  std::string ModuleManager::modulePath(const std::string& file_name)
  {
    if (file_name.empty())
      {
        throw InvalidArguments("Invalid file name.");
      }

    if (plinth::isURL(file_name))
      {
        if (m_downloadAllowed)
          {
            throw NotFound("Not implemented.");
          }
        RTC_ERROR(m_logger, "Downloading module is not allowed.");
        throw NotAllowedOperation("Downloading module is not allowed.");
      }

    std::string file_path;
    if (plinth::isAbsolutePath(file_name))
      {
        if (!m_absoluteAllowed)
          {
            RTC_ERROR(m_logger, "Absolute path is not allowed");
            throw NotAllowedOperation("Absolute path is not allowed");
          }
        file_path = file_name;
      }
    else
      {
        // A caller that may not name absolute paths must not reach the
        // same files by climbing out of the load paths either.
        if (!m_absoluteAllowed && climbsUp(file_name))
          {
            RTC_ERROR(m_logger, "Path outside the load paths is not allowed: %s",
                      file_name.c_str());
            throw NotAllowedOperation("Path outside the load paths is not allowed");
          }
        file_path = findFile(file_name, m_loadPath);
      }

    if (file_path.empty())
      {
        // Which module was asked for and where it was looked for: what a
        // mistyped name or a missing load path needs to be found.
        RTC_ERROR(m_logger,
                  "Invalid file name: Empty file name. No module %s in the load paths: %s",
                  file_name.c_str(),
                  m_loadPath.empty() ? "(none)" : plinth::flatten(m_loadPath).c_str());
        throw InvalidArguments("Invalid file name.");
      }

    if (!fileExist(file_path))
      {
        RTC_ERROR(m_logger, "Module file not found: %s", file_path.c_str());
        throw FileNotFound(file_path);
      }
    return file_path;
  }

  std::string ModuleManager::openModule(const std::string& file_path, const std::string& open_path)
  {
    std::unique_ptr<DLLEntity> entity(new DLLEntity());
    if (entity->dll.open(open_path.c_str(), kModuleOpenMode, 1) != 0)
      {
        const char* reason = entity->dll.error();
        RTC_ERROR(m_logger, "Module file %s load failed: %s", file_path.c_str(),
                  reason != nullptr ? reason : "");
        throw Error("DLL open failed.");
      }

    entity->properties["file_path"] = file_path;
    if (m_modules.registerObject(entity.get()))
      {
        entity.release(); // the table's now; unload releases it
      }
    else
      {
        // Recorded already: the module stays loaded under the first
        // record, and this entity's handle is released with it.
        RTC_ERROR(m_logger, "Module registration failed: %s", file_path.c_str());
      }
    return file_path;
  }

  std::string ModuleManager::load(const std::string& file_name, const std::string& init_func)
  {
    plinth::Guard<plinth::Mutex> guard(m_operationMutex);
    RTC_TRACE(m_logger, "load(fname = %s, init_func = %s)", file_name.c_str(), init_func.c_str());

    // The table grows only when this call is the one that loads the module
    // (the lock keeps other loads out); only then is it unloaded again when
    // its init function is missing or fails.
    const std::size_t recorded = m_modules.getObjects().size();
    const std::string file_path = load(file_name);
    if (file_path.empty())
      {
        throw InvalidOperation("Invalid file name");
      }
    runInit(file_path, init_func, m_modules.getObjects().size() > recorded);
    return file_path;
  }

  void ModuleManager::runInit(const std::string& file_path, const std::string& init_func,
                              bool loadedHere)
  {
    try
      {
        void* address = symbol(file_path, init_func);
        if (!isOwnSymbol(file_path, address, STT_FUNC))
          {
            RTC_ERROR(m_logger, "Init function %s is not a function of module %s.",
                      init_func.c_str(), file_path.c_str());
            throw SymbolNotFound(init_func);
          }
        ModuleInitFunc init = reinterpret_cast<ModuleInitFunc>(address);
        init(host());
      }
    catch (...)
      {
        if (loadedHere)
          {
            unloadAfterFailure(file_path);
          }
        throw;
      }
  }

  void ModuleManager::setUnloader(std::function<void(const std::string&)> unloader)
  {
    plinth::Guard<plinth::Mutex> guard(m_operationMutex);
    m_unloader = std::move(unloader);
  }

  void ModuleManager::unloadAfterFailure(const std::string& file_path)
  {
    RTC_ERROR(m_logger, "Module %s is unloaded again: its init function is missing or failed.",
              file_path.c_str());
    try
      {
        if (m_unloader)
          {
            m_unloader(file_path);
          }
        else
          {
            unload(file_path);
          }
      }
    catch (...)
      {
        // The unloader refused (something the init function made is still
        // alive): the module stays loaded rather than leave it dangling.
        RTC_ERROR(m_logger, "Module %s stays loaded.", file_path.c_str());
      }
  }

  void ModuleManager::unload(const std::string& file_name)
  {
    plinth::Guard<plinth::Mutex> guard(m_operationMutex);
    DLLEntity* entity = m_modules.find(file_name.c_str());
    if (entity == nullptr)
      {
        throw NotFound(file_name);
      }
    entity->dll.close();
    m_modules.unregisterObject(file_name.c_str());
    delete entity;
  }

  void ModuleManager::unloadAll()
  {
    plinth::Guard<plinth::Mutex> guard(m_operationMutex);
    RTC_TRACE(m_logger, "unloadAll()");
    const std::vector<DLLEntity*> entities = m_modules.getObjects();
    for (DLLEntity* entity : entities)
      {
        const std::string file_path = entity->properties["file_path"];
        m_modules.unregisterObject(file_path.c_str());
        entity->dll.close();
        delete entity;
      }
  }

  void* ModuleManager::symbol(const std::string& file_name, const std::string& func_name)
  {
    plinth::Guard<plinth::Mutex> guard(m_operationMutex);
    RTC_TRACE(m_logger, "symbol(%s, %s)", file_name.c_str(), func_name.c_str());

    DLLEntity* entity = m_modules.find(file_name.c_str());
    if (entity == nullptr)
      {
        RTC_ERROR(m_logger, "Module %s not found in module table.", file_name.c_str());
        throw ModuleNotFound(file_name);
      }

    RTC_DEBUG(m_logger, "Finding function symbol: %s in %s", func_name.c_str(), file_name.c_str());
    void* address = entity->dll.symbol(func_name.c_str());
    if (address == nullptr)
      {
        RTC_ERROR(m_logger, "Specified symbol %s not found.", func_name.c_str());
        throw SymbolNotFound(func_name);
      }
    return address;
  }

  void ModuleManager::setLoadpath(const std::vector<std::string>& load_path)
  {
    plinth::Guard<plinth::Mutex> guard(m_operationMutex);
    RTC_TRACE(m_logger, "setLoadpath(%s)", plinth::flatten(load_path).c_str());
    m_loadPath = load_path;
  }

  void ModuleManager::addLoadpath(const std::vector<std::string>& load_path)
  {
    plinth::Guard<plinth::Mutex> guard(m_operationMutex);
    RTC_TRACE(m_logger, "addLoadpath(%s)", plinth::flatten(load_path).c_str());
    m_loadPath.insert(m_loadPath.end(), load_path.begin(), load_path.end());
  }

  std::vector<plinth::Properties> ModuleManager::getLoadedModules()
  {
    plinth::Guard<plinth::Mutex> guard(m_operationMutex);
    RTC_TRACE(m_logger, "getLoadedModules()");
    std::vector<plinth::Properties> modules;
    for (const DLLEntity* entity : m_modules.getObjects())
      {
        modules.push_back(entity->properties);
      }
    return modules;
  }

  std::string ModuleManager::findFile(const std::string& fname,
                                      const std::vector<std::string>& load_path)
  {
    RTC_TRACE(m_logger, "findFile(%s, %s)", fname.c_str(), plinth::flatten(load_path).c_str());
    for (const std::string& dir : load_path)
      {
        const std::string candidate = dir + "/" + fname;
        if (fileExist(candidate))
          {
            return candidate;
          }
      }
    return std::string();
  }

  bool ModuleManager::fileExist(const std::string& filename)
  {
    RTC_TRACE(m_logger, "fileExist(%s)", filename.c_str());
    std::ifstream in(filename.c_str(), std::ios::in | std::ios::binary);
    return in.is_open();
  }

  std::string ModuleManager::getInitFuncName(const std::string& file_path)
  {
    RTC_TRACE(m_logger, "getInitFuncName(%s)", file_path.c_str());
    return m_initFuncPrefix + plinth::basename(file_path.c_str()) + m_initFuncSuffix;
  }
}
