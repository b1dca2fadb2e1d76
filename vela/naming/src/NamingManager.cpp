// The name servers of the process, the names published in them and the
// periodic update that keeps them in step.

#include <vela/NamingManager.h>

#include <vela/Manager.h>
#include <vela/NamingOnCorba.h>

#include "CurrentException.h"

#include <plinth/Guard.h>
#include <plinth/StringUtil.h>

#include <omniORB4/CORBA.h>

#include <algorithm>
#include <string>
#include <vector>

namespace RTC
{
  namespace
  {
    typedef plinth::Guard<plinth::Mutex> Guard;

    // Runs bind on the binding object of every connected server. A server
    // that raises is dropped until the update connects it again, which
    // publishes every remembered name there.
    template <class Servers, class Bind>
    void bindOnEach(Servers& servers, Bind bind)
    {
      for (auto* names : servers)
        {
          if (names->naming == nullptr)
            {
              continue;
            }
          try
            {
              bind(*names->naming);
            }
          catch (...)
            {
              delete names->naming;
              names->naming = nullptr;
            }
        }
    }

    // Points the entry of name at object, or appends a new entry.
    template <class Entry, class Object>
    void remember(std::vector<Entry*>& list, const char* name, Object object)
    {
      for (Entry* entry : list)
        {
          if (entry->name == name)
            {
              *entry = Entry(name, object);
              return;
            }
        }
      list.push_back(new Entry(name, object));
    }

    // Deletes the entry of name, if there is one.
    template <class Entry>
    void forget(std::vector<Entry*>& list, const char* name)
    {
      const auto it = std::find_if(list.begin(), list.end(),
                                   [name](const Entry* entry) { return entry->name == name; });
      if (it != list.end())
        {
          delete *it;
          list.erase(it);
        }
    }

    // The names of the entries, copied under their lock.
    template <class Entry>
    std::vector<std::string> namesOf(const std::vector<Entry*>& list, plinth::Mutex& mutex)
    {
      Guard guard(mutex);
      std::vector<std::string> names;
      for (const Entry* entry : list)
        {
          names.push_back(entry->name);
        }
      return names;
    }
  }

  NamingManager::NamingManager(Manager* manager)
    : m_manager(manager),
      m_logger("NamingManager")
  {
  }

  NamingManager::~NamingManager()
  {
    for (Names* names : m_names)
      {
        delete names;
      }
    for (Comps* comp : m_compNames)
      {
        delete comp;
      }
    for (Mgr* mgr : m_mgrNames)
      {
        delete mgr;
      }
  }

  void NamingManager::registerNameServer(const char* method, const char* name_server)
  {
    RTC_TRACE(m_logger, "NamingManager::registerNameServer(%s, %s)", method, name_server);
    // Connecting is a remote call: made before the lock is taken.
    NamingBase* name = createNamingObj(method, name_server);
    Guard guard(m_namesMutex);
    m_names.push_back(new Names(method, name_server, name));
  }

  NamingBase* NamingManager::createNamingObj(const char* method, const char* name_server)
  {
    RTC_TRACE(m_logger, "createNamingObj(method = %s, nameserver = %s", method, name_server);
    if (std::string(method) != "corba")
      {
        return nullptr;
      }
    try
      {
        CORBA::ORB_var orb = CORBA::ORB::_duplicate(m_manager->getORB());
        NamingBase* name = new NamingOnCorba(orb.in(), name_server);
        RTC_INFO(m_logger, "NameServer connection succeeded: %s/%s", method, name_server);
        return name;
      }
    catch (...)
      {
        RTC_INFO(m_logger, "NameServer connection failed: %s/%s", method, name_server);
        return nullptr;
      }
  }

  void NamingManager::bindObject(const char* name, const RTObject_impl* rtobj)
  {
    RTC_TRACE(m_logger, "NamingManager::bindObject(%s)", name);
    Guard guard(m_namesMutex);
    bindOnEach(m_names, [&](NamingBase& naming) { naming.bindObject(name, rtobj); });
    registerCompName(name, rtobj);
  }

  void NamingManager::bindObject(const char* name, const Vela::ManagerServant* mgr)
  {
    RTC_TRACE(m_logger, "NamingManager::bindObject(%s)", name);
    Guard guard(m_namesMutex);
    bindOnEach(m_names, [&](NamingBase& naming) { naming.bindObject(name, mgr); });
    registerMgrName(name, mgr);
  }

  void NamingManager::update()
  {
    RTC_TRACE(m_logger, "NamingManager::update()");
    Guard guard(m_namesMutex);
    // Read afresh every time, without creating the key in a tree that
    // request threads read.
    const bool rebind =
      plinth::toBool(m_manager->configValue("naming.update.rebind"), "YES", "NO", false);
    for (Names* names : m_names)
      {
        if (names->naming == nullptr)
          {
            RTC_DEBUG(m_logger, "Retrying connection to %s/%s",
                      names->method.c_str(), names->nameserver.c_str());
            retryConnection(names);
            continue;
          }
        bool alive = false;
        try
          {
            if (rebind)
              {
                bindCompsTo(names->naming);
              }
            alive = names->naming->isAlive();
          }
        catch (...)
          {
            alive = false;
          }
        if (!alive)
          {
            RTC_INFO(m_logger, "Name server: %s (%s) disappeared.",
                     names->nameserver.c_str(), names->method.c_str());
            delete names->naming;
            names->naming = nullptr;
          }
      }
  }

  void NamingManager::retryConnection(Names* ns)
  {
    NamingBase* naming = createNamingObj(ns->method.c_str(), ns->nameserver.c_str());
    if (naming == nullptr)
      {
        RTC_DEBUG(m_logger, "Name service: %s/%s still not available.",
                  ns->method.c_str(), ns->nameserver.c_str());
        return;
      }
    RTC_INFO(m_logger, "Connected to a name server: %s/%s",
             ns->method.c_str(), ns->nameserver.c_str());
    ns->naming = naming;
    try
      {
        // A server that comes back (a restarted one has lost its bindings)
        // gets every name again, the manager's too.
        bindCompsTo(naming);
        bindMgrsTo(naming);
      }
    catch (...)
      {
        RTC_DEBUG(m_logger, "Name server: %s/%s disappeared again.",
                  ns->method.c_str(), ns->nameserver.c_str());
        delete naming;
        ns->naming = nullptr;
      }
  }

  void NamingManager::bindCompsTo(NamingBase* ns)
  {
    // The list changes only under m_namesMutex, which the caller holds.
    for (Comps* comp : m_compNames)
      {
        ns->bindObject(comp->name.c_str(), comp->rtobj);
      }
  }

  void NamingManager::bindMgrsTo(NamingBase* ns)
  {
    for (Mgr* mgr : m_mgrNames)
      {
        ns->bindObject(mgr->name.c_str(), mgr->mgr);
      }
  }

  void NamingManager::unbindObject(const char* name)
  {
    RTC_TRACE(m_logger, "NamingManager::unbindObject(%s)", name);
    Guard guard(m_namesMutex);
    for (Names* names : m_names)
      {
        if (names->naming == nullptr)
          {
            continue;
          }
        try
          {
            names->naming->unbindObject(name);
          }
        catch (...)
          {
            // A server that fails here must not keep the name bound on the
            // others, nor stop a deletion or the shutdown; a server that
            // stopped answering is dropped by the next update.
            const std::string what = naming::describeCurrentException();
            RTC_WARN(m_logger, "Unbinding %s failed on name server %s/%s: %s", name,
                     names->method.c_str(), names->nameserver.c_str(), what.c_str());
          }
      }
    unregisterCompName(name);
    unregisterMgrName(name);
  }

  void NamingManager::unbindAll()
  {
    const std::vector<std::string> comps = namesOf(m_compNames, m_compNamesMutex);
    RTC_TRACE(m_logger, "NamingManager::unbindAll(): %d names.", static_cast<int>(comps.size()));
    // Copies: unbinding removes the entries, and the list locks are never
    // held while the servers are called.
    for (const std::string& name : comps)
      {
        unbindObject(name.c_str());
      }
    for (const std::string& name : namesOf(m_mgrNames, m_mgrNamesMutex))
      {
        unbindObject(name.c_str());
      }
  }

  std::vector<RTObject_impl*> NamingManager::getObjects()
  {
    Guard guard(m_compNamesMutex);
    std::vector<RTObject_impl*> objects;
    for (Comps* comp : m_compNames)
      {
        // Listed as bound (const), handed out to be made to exit.
        objects.push_back(const_cast<RTObject_impl*>(comp->rtobj));
      }
    return objects;
  }

  void NamingManager::registerCompName(const char* name, const RTObject_impl* rtobj)
  {
    Guard guard(m_compNamesMutex);
    remember(m_compNames, name, rtobj);
  }

  void NamingManager::registerMgrName(const char* name, const Vela::ManagerServant* mgr)
  {
    Guard guard(m_mgrNamesMutex);
    remember(m_mgrNames, name, mgr);
  }

  void NamingManager::unregisterCompName(const char* name)
  {
    Guard guard(m_compNamesMutex);
    forget(m_compNames, name);
  }

  void NamingManager::unregisterMgrName(const char* name)
  {
    Guard guard(m_mgrNamesMutex);
    forget(m_mgrNames, name);
  }
}
