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
        // Failures are logged by the creation itself.
        createComponent(request.c_str());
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
        try
          {
            m_loader->modules().load(file, initfunc);
          }
        catch (const ModuleManager::Error& e)
          {
            RTC_ERROR(m_logger, "Module load error: %s", e.reason.c_str());
          }
        catch (const ModuleManager::SymbolNotFound& e)
          {
            RTC_ERROR(m_logger, "Symbol not found: %s", e.name.c_str());
          }
        catch (const ModuleManager::ModuleNotFound& e)
          {
            RTC_ERROR(m_logger, "Module not found: %s", e.name.c_str());
          }
        catch (...)
          {
            RTC_ERROR(m_logger, "Unknown Exception");
          }
      }
  }

  void Manager::preactivateComponent(const std::string& name)
  {
    const ComponentRef comp = getHeldComponent(name.c_str());
    if (!comp)
      {
        RTC_ERROR(m_logger, "%s not found.", name.c_str());
        return;
      }
    try
      {
        ExecutionContextList_var contexts = comp->get_owned_contexts();
        if (contexts->length() == 0)
          {
            RTC_ERROR(m_logger, "%s has no execution context to activate it in.", name.c_str());
            return;
          }
        // The context applies the activation at its next cycle.
        contexts[0]->activate_component(comp->getObjRef());
      }
    catch (...)
      {
        // One component that cannot be reached does not keep the others
        // from being activated.
        RTC_ERROR(m_logger, "Activation of %s failed.", name.c_str());
      }
  }
}
