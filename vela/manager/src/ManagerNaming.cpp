// The manager's naming steps: the naming manager and its timer update, the
// manager servant, its names and the reference file.

#include <vela/Manager.h>
#include <vela/NamingManager.h>

#include <plinth/StringUtil.h>
#include <plinth/TimeValue.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace RTC
{
  bool Manager::initNaming()
  {
    RTC_TRACE(m_logger, "Manager::initNaming()");
    // Made in every case: registration binds through it even when no
    // name server is configured.
    std::shared_ptr<NamingManager> naming = std::make_shared<NamingManager>(this);
    {
      std::lock_guard<std::mutex> lock(m_namingMutex);
      m_naming = naming;
    }
    if (!plinth::toBool(m_managerConfig["naming.enable"], "YES", "NO", true))
      {
        return true;
      }
    for (const std::string& method : plinth::split(m_managerConfig["naming.type"], ","))
      {
        const std::string key = method + ".nameservers";
        for (const std::string& server : plinth::split(m_managerConfig[key], ","))
          {
            RTC_TRACE(m_logger, "Register Naming Server: %s/%s", method.c_str(), server.c_str());
            naming->registerNameServer(method.c_str(), server.c_str());
          }
      }
    if (plinth::toBool(m_managerConfig["naming.update.enable"], "YES", "NO", true))
      {
        plinth::TimeValue period(10, 0);
        const std::string& interval = m_managerConfig["naming.update.interval"];
        if (!interval.empty())
          {
            period = std::atof(interval.c_str());
          }
        if (m_listenerTimer != nullptr)
          {
            m_namingUpdate =
              m_listenerTimer->registerListenerObj(naming.get(), &NamingManager::update, period);
          }
      }
    return true;
  }


  void Manager::shutdownNaming()
  {
    RTC_TRACE(m_logger, "Manager::shutdownNaming()");
    if (m_namingUpdate != nullptr)
      {
        // The timer takes its listener lock for a whole walk: once this
        // returns, no update runs and none will.
        m_listenerTimer->unregisterListener(m_namingUpdate);
        delete m_namingUpdate;
        m_namingUpdate = nullptr;
      }
    std::shared_ptr<NamingManager> naming;
    {
      std::lock_guard<std::mutex> lock(m_namingMutex);
      naming.swap(m_naming);
    }
    if (naming)
      {
        naming->unbindAll();
      }
    // The naming manager goes here, or when a binding still running on
    // another thread drops its copy.
  }

  std::shared_ptr<NamingManager> Manager::namingManager()
  {
    std::lock_guard<std::mutex> lock(m_namingMutex);
    return m_naming;
  }

  bool Manager::initManagerServant()
  {
    // The manager servant, the manager's names and the reference file come
    // with the remote manager.
    return true;
  }
}
