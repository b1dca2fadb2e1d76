// Activation of a manager that init has set up: the POA manager, the
// modules to preload, the program's own module init procedure, and the
// components to create and activate at start.

#include <vela/Manager.h>
#include <vela/detail/ModuleManager.h>

#include "ModuleLoader.h"
#include <vela/RTObject.h>
#include <vela/SdoServiceConsumerBase.h>
#include <vela/detail/ModuleManager.h>

#include <plinth/StringUtil.h>

#include <string>
#include <vector>

#include <sys/stat.h>

namespace RTC
{
  namespace
  {
    // The entries of a comma-separated activation key; an absent key and
    // empty entries (as a trailing comma leaves) give nothing to do.
    std::vector<std::string> entries(const std::string& value)
    {
      std::vector<std::string> out;
      for (const std::string& piece : plinth::split(value, ","))
        {
          if (!piece.empty())
            {
              out.push_back(piece);
            }
        }
      return out;
    }

    bool isDirectory(const std::string& path)
    {
      struct stat info;
      return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
    }

    // The load paths as the module manager reads them.
    std::vector<std::string> loadPaths(const plinth::Properties& config)
    {
      std::vector<std::string> paths;
      for (std::string path : plinth::split(config.getProperty("manager.modules.load_path"), ","))
        {
          plinth::eraseBothEndsBlank(path);
          if (!path.empty())
            {
              paths.push_back(path);
            }
        }
      return paths;
    }

    // "./, /opt/modules (which does not exist)": where a module was
    // looked for.
    std::string describePaths(const std::vector<std::string>& paths)
    {
      if (paths.empty())
        {
          return "(no load path is set)";
        }
      std::string text;
      for (const std::string& path : paths)
        {
          text += (text.empty() ? "" : ", ") + path;
          if (!isDirectory(path))
            {
              text += " (which does not exist)";
            }
        }
      return text;
    }

    // The module's file name without its directories.
    std::string baseName(const std::string& path)
    {
      const std::string::size_type slash = path.find_last_of('/');
      return slash == std::string::npos ? path : path.substr(slash + 1);
    }
  }

  bool Manager::activateManager()
  {
    RTC_TRACE(m_logger, "Manager::activateManager()");
    try
      {
        PortableServer::POAManager_ptr poaManager = getPOAManager();
        if (CORBA::is_nil(poaManager))
          {
            RTC_ERROR(m_logger, "Could not get POA manager.");
            return false;
          }
        poaManager->activate();
        RTC_TRACE(m_logger, "POA Manager activated.");
      }
    catch (...)
      {
        RTC_ERROR(m_logger, "POA Manager activatatin failed.");
        return false;
      }

    {
      std::lock_guard<std::mutex> lock(m_startupMutex);
      m_startupFailures.clear();
    }
    for (const std::string& path : loadPaths(configSnapshot()))
      {
        if (!isDirectory(path))
          {
            startupFailed("load path " + path + " does not exist");
          }
      }

    preloadModules();

    // For the SDO service administration of every component.
    setConfigValue("sdo.service.consumer.available_services",
                   plinth::flatten(SdoServiceConsumerFactory::instance().getIdentifiers()));

    if (ModuleInitProc proc = m_loader->initProc())
      {
        proc(this);
      }

    const std::string precreate = configValue("manager.components.precreate");
    RTC_TRACE(m_logger, "Components pre-creation: %s", precreate.c_str());
    for (const std::string& request : entries(precreate))
      {
        // The creation logs the steps of a failure; the line kept here
        // says which request failed and, when no factory serves its type,
        // which types there are.
        if (createComponent(request.c_str()) == nullptr)
          {
            plinth::Properties id("", "");
            plinth::Properties unused("", "");
            if (procComponentArgs(request.c_str(), id, unused) && !m_loader->hasFactory(id))
              {
                const std::vector<std::string> known = m_loader->factoryIds();
                startupFailed("precreate " + request +
                              ": no factory and no loadable module provides the component type " +
                              id.getProperty("implementation_id") + " (factories: " +
                              (known.empty() ? "none" : plinth::flatten(known)) + ")");
              }
            else
              {
                startupFailed("precreate " + request +
                              ": the component was not created (see the log)");
              }
          }
      }

    const std::string preconnect = configValue("manager.components.preconnect");
    RTC_TRACE(m_logger, "Connection pre-creation: %s", preconnect.c_str());
    for (const std::string& entry : entries(preconnect))
      {
        preconnectPorts(entry);
      }

    const std::string preactivation = configValue("manager.components.preactivation");
    RTC_TRACE(m_logger, "Components pre-activation: %s", preactivation.c_str());
    for (const std::string& name : entries(preactivation))
      {
        preactivateComponent(name);
      }
    return true;
  }

  void Manager::preloadModules()
  {
    const std::string suffixKey = "manager.modules.C++.suffixes";
    const plinth::Properties config = configSnapshot();
    for (const std::string& entry : entries(config.getProperty("manager.modules.preload")))
      {
        std::string file = entry;
        std::string initfunc;
        const std::string::size_type open = entry.find('(');
        const std::string::size_type close =
          open == std::string::npos ? std::string::npos : entry.find(')', open + 1);
        if (close != std::string::npos)
          {
            // "file(initfunc)"
            file = entry.substr(0, open);
            initfunc = entry.substr(open + 1, close - open - 1);
            plinth::eraseBothEndsBlank(file);
            plinth::eraseBothEndsBlank(initfunc);
          }
        else
          {
            // The init function is named after the file, up to its first dot.
            const std::vector<std::string> parts = plinth::split(baseName(entry), ".");
            initfunc = (parts.empty() ? std::string() : parts.front()) + "Init";
          }
        if (file.find('.') == std::string::npos && config.findNode(suffixKey) != nullptr)
          {
            file += "." + config.getProperty(suffixKey);
          }
        // A relative name that no load path holds is named with where it
        // was looked for; the module manager, which has the last word,
        // only says that the name is invalid.
        const bool nowhere = !plinth::isAbsolutePath(file) && !plinth::isURL(file) &&
                             m_loader->modules().findFile(file, loadPaths(config)).empty();
        try
          {
            m_loader->modules().load(file, initfunc);
          }
        catch (const ModuleManager::InvalidArguments& e)
          {
            startupFailed(
              "preload " + file + ": " +
              (nowhere ? "no such module in the load paths " + describePaths(loadPaths(config))
                       : e.reason));
          }
        catch (const ModuleManager::Error& e)
          {
            startupFailed("preload " + file + ": " + e.reason);
          }
        catch (const ModuleManager::SymbolNotFound& e)
          {
            startupFailed("preload " + file + ": the module has no init function " + e.name);
          }
        catch (const ModuleManager::NotFound& e)
          {
            startupFailed("preload " + file + ": not found: " + e.name);
          }
        catch (const std::exception& e)
          {
            startupFailed("preload " + file + ": its init function " + initfunc +
                          " threw: " + e.what());
          }
        catch (...)
          {
            startupFailed("preload " + file + ": its init function " + initfunc +
                          " threw an exception");
          }
      }
  }

  void Manager::preactivateComponent(const std::string& name)
  {
    const ComponentRef comp = getHeldComponent(name.c_str());
    if (!comp)
      {
        startupFailed("preactivation " + name +
                      ": no component of that name (components: " + heldComponentNames() + ")");
        return;
      }
    try
      {
        ExecutionContextList_var contexts = comp->get_owned_contexts();
        if (contexts->length() == 0)
          {
            startupFailed("preactivation " + name +
                          ": it has no execution context to activate it in");
            return;
          }
        // The context applies the activation at its next cycle.
        contexts[0]->activate_component(comp->getObjRef());
      }
    catch (...)
      {
        // One component that cannot be reached does not keep the others
        // from being activated.
        startupFailed("preactivation " + name + ": the activation failed");
      }
  }

  void Manager::startupFailed(const std::string& line)
  {
    RTC_ERROR(m_logger, "Start-up request failed: %s", line.c_str());
    std::lock_guard<std::mutex> lock(m_startupMutex);
    m_startupFailures.push_back(line);
  }

  std::string Manager::heldComponentNames()
  {
    std::string names;
    for (const ComponentRef& comp : getHeldComponents())
      {
        names += (names.empty() ? "" : ", ") + std::string(comp->getInstanceName());
      }
    return names.empty() ? "none" : names;
  }

  std::vector<std::string> Manager::startupFailures() const
  {
    std::lock_guard<std::mutex> lock(m_startupMutex);
    return m_startupFailures;
  }
}
