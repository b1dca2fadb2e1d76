// The name servers of the process, the names published in them and the
// periodic update that keeps them in step.

#include <vela/detail/NamingManager.h>

#include <vela/RTObject.h>
#include <vela/detail/CorbaNaming.h>
#include <vela/detail/CurrentException.h>
#include <vela/detail/NamingOnCorba.h>
#include <vela/detail/RemoteManagerHooks.h>
#include <vela/detail/WaitBounds.h>

#include <plinth/Guard.h>
#include <plinth/StringUtil.h>

#include <omniORB4/CORBA.h>
#include <omnithread.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace RTC
{
  namespace
  {
    typedef plinth::Guard<plinth::Mutex> Guard;

    // How long one call to a name server may take. A server that does not
    // answer in time (stopped, or a host that is gone) is dropped like one
    // that failed, so that neither a creation nor the shutdown waits for it.
    const CORBA::ULong kCallTimeoutMs = static_cast<CORBA::ULong>(wait_bounds::kPeerCall.count());

    // The call time-out for every call to a name server made on this thread
    // while an instance lives. Only the outermost instance of a thread sets
    // and clears it. Threads that are not the ORB's get a stand-in
    // omni_thread for the time, which the ORB keeps the time-out in.
    class CallTimeout
    {
    public:
      CallTimeout()
      {
        if (s_depth++ == 0)
          {
            omniORB::setClientThreadCallTimeout(kCallTimeoutMs);
          }
      }
      ~CallTimeout()
      {
        if (--s_depth == 0)
          {
            omniORB::setClientThreadCallTimeout(0);
          }
      }
      CallTimeout(const CallTimeout&) = delete;
      CallTimeout& operator=(const CallTimeout&) = delete;

    private:
      omni_thread::ensure_self m_self;
      static thread_local int s_depth;
    };
    thread_local int CallTimeout::s_depth = 0;

    // Whether the last component of a name in string form has the kind
    // "rtc", as every component name must.
    bool endsInRtc(CORBA::ORB_ptr orb, const char* name)
    {
      try
        {
          CorbaNaming reader(CORBA::ORB::_duplicate(orb));
          const CosNaming::Name parsed = reader.toName(name);
          return parsed.length() > 0 && std::string(parsed[parsed.length() - 1].kind.in()) == "rtc";
        }
      catch (...)
        {
          return false;
        }
    }

    template <class Object>
    CORBA::Object_ptr referenceOf(const Object* object)
    {
      return object != nullptr ? CORBA::Object::_duplicate(object->getObjRef())
                               : CORBA::Object::_nil();
    }

    // The remote manager servant lives above the naming.
    CORBA::Object_ptr referenceOf(const Vela::ManagerServant* servant)
    {
      RemoteManagerHooks* hooks = RemoteManagerHooks::process();
      return servant != nullptr && hooks != nullptr
               ? CORBA::Object::_duplicate(hooks->reference(servant))
               : CORBA::Object::_nil();
    }

    // Points the entry of name at object, or appends a new entry.
    template <class Entry, class Object>
    void remember(std::vector<std::unique_ptr<Entry>>& list, const char* name, Object object)
    {
      for (const std::unique_ptr<Entry>& entry : list)
        {
          if (entry->name == name)
            {
              *entry = Entry(name, object);
              return;
            }
        }
      list.push_back(std::make_unique<Entry>(name, object));
    }

    // Deletes the entry of name, if there is one.
    template <class Entry>
    void forget(std::vector<std::unique_ptr<Entry>>& list, const char* name)
    {
      const auto it =
        std::find_if(list.begin(), list.end(),
                     [name](const std::unique_ptr<Entry>& entry) { return entry->name == name; });
      if (it != list.end())
        {
          list.erase(it);
        }
    }

    // The names of the entries, copied under their lock.
    template <class Entry>
    std::vector<std::string> namesOf(const std::vector<std::unique_ptr<Entry>>& list,
                                     plinth::Mutex& mutex)
    {
      Guard guard(mutex);
      std::vector<std::string> names;
      for (const std::unique_ptr<Entry>& entry : list)
        {
          names.push_back(entry->name);
        }
      return names;
    }
  }

  NamingManager::NamingManager(OrbAccess& orb, SettingReader setting)
    : m_orb(orb),
      m_setting(std::move(setting)),
      m_logger("NamingManager")
  {
  }

  NamingManager::~NamingManager() = default;

  void NamingManager::registerNameServer(const char* method, const char* name_server)
  {
    RTC_TRACE(m_logger, "NamingManager::registerNameServer(%s, %s)", method, name_server);
    // Connecting is a remote call: made before the lock is taken.
    NamingBase* name = nullptr;
    {
      CallTimeout timeout;
      name = createNamingObj(method, name_server);
    }
    Guard guard(m_namesMutex);
    m_names.push_back(std::make_unique<Names>(method, name_server, name));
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
        CORBA::ORB_var orb = CORBA::ORB::_duplicate(m_orb.orb());
        const bool replaceEndpoint =
          plinth::toBool(m_setting("corba.nameservice.replace_endpoint"), "YES", "NO", true);
        NamingBase* name = new NamingOnCorba(orb.in(), name_server, replaceEndpoint);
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
    if (!endsInRtc(m_orb.orb(), name))
      {
        RTC_ERROR(m_logger, "Name %s refused: the name of a component ends in \".rtc\".", name);
        return;
      }
    CORBA::Object_var ref = referenceOf(rtobj);
    if (!hasReference(name, ref.in()))
      {
        return;
      }
    CallTimeout timeout;
    Guard guard(m_namesMutex);
    if (takenByAnother(name, rtobj))
      {
        return;
      }
    bindOnEach(name, ref.in(), [&](NamingBase& naming) { naming.bindObject(name, rtobj); });
    registerCompName(name, rtobj);
  }

  void NamingManager::bindObject(const char* name, const Vela::ManagerServant* mgr)
  {
    RTC_TRACE(m_logger, "NamingManager::bindObject(%s)", name);
    CORBA::Object_var ref = referenceOf(mgr);
    if (!hasReference(name, ref.in()))
      {
        return;
      }
    CallTimeout timeout;
    Guard guard(m_namesMutex);
    if (takenByAnother(name, mgr))
      {
        return;
      }
    bindOnEach(name, ref.in(), [&](NamingBase& naming) { naming.bindObject(name, mgr); });
    registerMgrName(name, mgr);
  }

  bool NamingManager::takenByAnother(const char* name, const void* object)
  {
    bool taken = false;
    {
      Guard guard(m_compNamesMutex);
      for (const std::unique_ptr<Comps>& comp : m_compNames)
        {
          taken = taken || (comp->name == name && comp->rtobj != object);
        }
    }
    {
      Guard guard(m_mgrNamesMutex);
      for (const std::unique_ptr<Mgr>& mgr : m_mgrNames)
        {
          taken = taken || (mgr->name == name && mgr->mgr != object);
        }
    }
    if (taken)
      {
        RTC_ERROR(m_logger, "Name %s refused: it is the name of another object of this process.",
                  name);
      }
    return taken;
  }

  bool NamingManager::hasReference(const char* name, CORBA::Object_ptr ref)
  {
    if (CORBA::is_nil(ref))
      {
        // A servant that was never activated: nothing to publish, and
        // nothing of another object's may be replaced by it.
        RTC_WARN(m_logger, "Name %s not bound: the object has no reference.", name);
        return false;
      }
    return true;
  }

  void NamingManager::bindOnEach(const char* name, CORBA::Object_ptr ref,
                                 const std::function<void(NamingBase&)>& bind)
  {
    for (const std::unique_ptr<Names>& names : m_names)
      {
        if (names->naming == nullptr)
          {
            continue;
          }
        try
          {
            bindOn(*names, name, ref, bind);
          }
        catch (...)
          {
            // Dropped until the update connects it again, which publishes
            // every remembered name there.
            dropServer(*names);
          }
      }
  }

  void NamingManager::bindOn(Names& names, const std::string& name, CORBA::Object_ptr ref,
                             const std::function<void(NamingBase&)>& bind)
  {
    try
      {
        bind(*names.naming);
        names.bound[name] = CORBA::Object::_duplicate(ref);
        names.unbindLater.erase(name);
      }
    catch (const NamingBase::Refused& refused)
      {
        RTC_WARN(m_logger, "Name %s not bound on %s/%s: %s", name.c_str(), names.method.c_str(),
                 names.nameserver.c_str(), refused.reason.c_str());
      }
  }

  void NamingManager::dropServer(Names& names)
  {
    names.naming.reset();
  }

  void NamingManager::update()
  {
    RTC_TRACE(m_logger, "NamingManager::update()");
    CallTimeout timeout;
    Guard guard(m_namesMutex);
    // Read afresh every time, without creating the key in a tree that
    // request threads read.
    const bool rebind = plinth::toBool(m_setting("naming.update.rebind"), "YES", "NO", false);
    for (const std::unique_ptr<Names>& names : m_names)
      {
        if (names->naming == nullptr)
          {
            RTC_DEBUG(m_logger, "Retrying connection to %s/%s", names->method.c_str(),
                      names->nameserver.c_str());
            retryConnection(names.get());
            continue;
          }
        bool alive = false;
        try
          {
            if (rebind)
              {
                bindCompsTo(*names);
              }
            alive = names->naming->isAlive();
          }
        catch (...)
          {
            alive = false;
          }
        if (!alive)
          {
            RTC_INFO(m_logger, "Name server: %s (%s) disappeared.", names->nameserver.c_str(),
                     names->method.c_str());
            dropServer(*names);
          }
      }
  }

  void NamingManager::retryConnection(Names* ns)
  {
    NamingBase* naming = createNamingObj(ns->method.c_str(), ns->nameserver.c_str());
    if (naming == nullptr)
      {
        RTC_DEBUG(m_logger, "Name service: %s/%s still not available.", ns->method.c_str(),
                  ns->nameserver.c_str());
        return;
      }
    RTC_INFO(m_logger, "Connected to a name server: %s/%s", ns->method.c_str(),
             ns->nameserver.c_str());
    ns->naming.reset(naming);
    try
      {
        // Names that could not be unbound while it was away go first (a
        // server that kept its bindings in its log still has them); then a
        // server that comes back (a restarted one may have lost its
        // bindings) gets every name again, the manager's too.
        unbindLaterOn(*ns);
        bindCompsTo(*ns);
        bindMgrsTo(*ns);
      }
    catch (...)
      {
        RTC_DEBUG(m_logger, "Name server: %s/%s disappeared again.", ns->method.c_str(),
                  ns->nameserver.c_str());
        dropServer(*ns);
      }
  }

  void NamingManager::unbindLaterOn(Names& ns)
  {
    while (!ns.unbindLater.empty())
      {
        const auto first = ns.unbindLater.begin();
        try
          {
            ns.naming->unbindObject(first->first.c_str(), first->second.in());
            RTC_INFO(m_logger, "Name %s unbound on %s/%s, which is back.", first->first.c_str(),
                     ns.method.c_str(), ns.nameserver.c_str());
          }
        catch (const NamingBase::Refused& refused)
          {
            RTC_WARN(m_logger, "Name %s left on %s/%s: %s", first->first.c_str(), ns.method.c_str(),
                     ns.nameserver.c_str(), refused.reason.c_str());
          }
        ns.unbindLater.erase(first);
      }
  }

  void NamingManager::bindCompsTo(Names& ns)
  {
    // The list changes only under m_namesMutex, which the caller holds.
    for (const std::unique_ptr<Comps>& entry : m_compNames)
      {
        const Comps* comp = entry.get();
        CORBA::Object_var ref = referenceOf(comp->rtobj);
        bindOn(ns, comp->name, ref.in(),
               [comp](NamingBase& naming) { naming.bindObject(comp->name.c_str(), comp->rtobj); });
      }
  }

  void NamingManager::bindMgrsTo(Names& ns)
  {
    for (const std::unique_ptr<Mgr>& entry : m_mgrNames)
      {
        const Mgr* mgr = entry.get();
        CORBA::Object_var ref = referenceOf(mgr->mgr);
        bindOn(ns, mgr->name, ref.in(),
               [mgr](NamingBase& naming) { naming.bindObject(mgr->name.c_str(), mgr->mgr); });
      }
  }

  void NamingManager::unbindObject(const char* name, const RTObject_impl* rtobj)
  {
    {
      Guard guard(m_compNamesMutex);
      const bool own = std::any_of(m_compNames.begin(), m_compNames.end(),
                                   [&](const std::unique_ptr<Comps>& comp) {
                                     return comp->name == name && comp->rtobj == rtobj;
                                   });
      if (!own)
        {
          RTC_DEBUG(m_logger, "Name %s is not bound for this component: left alone.", name);
          return;
        }
    }
    unbindObject(name);
  }

  void NamingManager::unbindObject(const char* name)
  {
    RTC_TRACE(m_logger, "NamingManager::unbindObject(%s)", name);
    CallTimeout timeout;
    Guard guard(m_namesMutex);
    for (const std::unique_ptr<Names>& names : m_names)
      {
        // Only what this process bound there, and only while it is still
        // bound to the same object.
        const auto bound = names->bound.find(name);
        if (bound == names->bound.end())
          {
            continue;
          }
        CORBA::Object_var ref = bound->second;
        names->bound.erase(bound);
        if (names->naming == nullptr)
          {
            RTC_INFO(m_logger, "Name %s is unbound on %s/%s when the server is reached again.",
                     name, names->method.c_str(), names->nameserver.c_str());
            names->unbindLater[name] = ref;
            continue;
          }
        try
          {
            names->naming->unbindObject(name, ref.in());
          }
        catch (const NamingBase::Refused& refused)
          {
            RTC_WARN(m_logger, "Name %s left on %s/%s: %s", name, names->method.c_str(),
                     names->nameserver.c_str(), refused.reason.c_str());
          }
        catch (...)
          {
            // A server that fails here must not keep the name bound on the
            // others, nor stop a deletion or the shutdown: it is dropped
            // (the later names skip it at once) and the name is unbound
            // when the update reaches the server again.
            const std::string what = naming::describeCurrentException();
            RTC_WARN(m_logger, "Unbinding %s failed on name server %s/%s: %s", name,
                     names->method.c_str(), names->nameserver.c_str(), what.c_str());
            names->unbindLater[name] = ref;
            dropServer(*names);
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
    for (const std::unique_ptr<Comps>& comp : m_compNames)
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
