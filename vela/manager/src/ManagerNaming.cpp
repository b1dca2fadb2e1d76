// The manager's naming steps: the naming manager and its timer update, the
// manager servant, its names and the reference file.

#include <vela/Manager.h>
#include <vela/detail/NamingManager.h>
#include <vela/detail/RemoteManagerHooks.h>

#include "OrbHost.h"

#include <plinth/StringUtil.h>
#include <plinth/TimeValue.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace RTC
{
  // The naming manager lives below the manager and knows it only through
  // what this hands it: the ORB and the live configuration.
  NamingManager::NamingManager(Manager* manager)
    : NamingManager(*manager,
                    [manager](const std::string& key) { return manager->configValue(key); })
  {
  }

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
            m_namingUpdate.reset(
              m_listenerTimer->registerListenerObj(naming.get(), &NamingManager::update, period));
          }
      }
    return true;
  }


  void Manager::shutdownNaming()
  {
    RTC_TRACE(m_logger, "Manager::shutdownNaming()");
    // The manager's masters and slaves forget it, as the name servers do.
    if (m_managerServant != nullptr)
      {
        RemoteManagerHooks::process()->leaveGroup(m_managerServant);
      }
    if (m_namingUpdate != nullptr)
      {
        // The timer takes its listener lock for a whole walk: once this
        // returns, no update runs and none will.
        m_listenerTimer->unregisterListener(m_namingUpdate.get());
        m_namingUpdate.reset();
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
    RTC_TRACE(m_logger, "Manager::initManagerServant()");
    if (!plinth::toBool(m_managerConfig["manager.corba_servant"], "YES", "NO", true))
      {
        return true;
      }
    RemoteManagerHooks* remote = RemoteManagerHooks::process();
    if (remote == nullptr)
      {
        RTC_ERROR(m_logger, "No remote manager interface in this library.");
        return false;
      }
    m_managerServant = remote->make();

    plinth::Properties& prop = m_managerConfig.getNode("manager");
    if (plinth::toBool(prop["is_master"], "YES", "NO", false))
      {
        std::shared_ptr<NamingManager> naming = namingManager();
        for (const std::string& format : plinth::split(prop["naming_formats"], ","))
          {
            const std::string name = formatString(format.c_str(), prop);
            if (naming)
              {
                naming->bindObject(name.c_str(), m_managerServant);
              }
          }
      }

    writeReferenceFile();
    return true;
  }

  void Manager::writeReferenceFile()
  {
    const std::string path = m_managerConfig["manager.refstring_path"];
    Vela::Manager_ptr ref = m_managerServant != nullptr
                              ? RemoteManagerHooks::process()->reference(m_managerServant)
                              : Vela::Manager::_nil();
    if (path.empty() || CORBA::is_nil(ref))
      {
        return;
      }
    std::string ior;
    try
      {
        CORBA::String_var text = m_orbHost->orb()->object_to_string(ref);
        ior = text.in();
      }
    catch (const CORBA::Exception& e)
      {
        RTC_ERROR(m_logger, "Manager reference file %s not written: %s", path.c_str(), e._name());
        return;
      }
    // The rename below replaces whatever the path names: only a regular
    // file (or nothing) is the manager's to replace. A device, a FIFO, a
    // directory or a link stays as it is.
    struct stat existing;
    if (::lstat(path.c_str(), &existing) == 0 && !S_ISREG(existing.st_mode))
      {
        RTC_ERROR(m_logger, "Manager reference file %s not written: not a regular file",
                  path.c_str());
        return;
      }
    // Written aside and renamed into place: a reader sees the old reference
    // or the new one, never a part of it. The file always holds this
    // manager's reference, not one that an earlier manager left behind.
    std::string tmp = path + ".XXXXXX";
    const int fd = ::mkstemp(&tmp[0]);
    if (fd < 0)
      {
        RTC_ERROR(m_logger, "Manager reference file %s not written: %s", path.c_str(),
                  std::strerror(errno));
        return;
      }
    bool written = ::fchmod(fd, 0644) == 0;
    for (std::string::size_type done = 0; written && done < ior.size();)
      {
        const ssize_t n = ::write(fd, ior.data() + done, ior.size() - done);
        if (n < 0 && errno == EINTR)
          {
            continue;
          }
        written = n > 0;
        done += written ? static_cast<std::string::size_type>(n) : 0;
      }
    const int error = written ? 0 : errno;
    if (::close(fd) != 0 && written)
      {
        written = false;
      }
    if (!written || ::rename(tmp.c_str(), path.c_str()) != 0)
      {
        RTC_ERROR(m_logger, "Manager reference file %s not written: %s", path.c_str(),
                  std::strerror(error != 0 ? error : errno));
        ::unlink(tmp.c_str());
        return;
      }
    RTC_DEBUG(m_logger, "Manager reference written to %s", path.c_str());
  }
}
