// The remote manager: Vela::Manager served over the process's manager.

#include <vela/detail/ManagerServant.h>

#include <vela/CORBA_SeqUtil.h>
#include <vela/ConfigStore.h>
#include <vela/Manager.h>
#include <vela/NVUtil.h>
#include <vela/RTObject.h>
#include <vela/detail/CORBA_IORUtil.h>
#include <vela/detail/PeerCalls.h>
#include <vela/detail/RemoteBounds.h>
#include <vela/detail/ReplyBounds.h>

#include <vela/detail/CurrentException.h>

#include <plinth/Guard.h>
#include <plinth/StringUtil.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace Vela
{
  namespace
  {
    typedef plinth::Guard<plinth::Mutex> Guard;

    // Runs op; when it raises, logs "<call> failed: <what was raised>" and
    // returns false.
    template <class Operation>
    bool runLogged(RTC::Logger& logger, const std::string& call, Operation op)
    {
      try
        {
          op();
          return true;
        }
      catch (...)
        {
          const std::string what = RTC::naming::describeCurrentException();
          RTC_ERROR(logger, "%s failed: %s", call.c_str(), what.c_str());
          return false;
        }
    }

    // What op answers; fallback when it raises (logged as by runLogged).
    template <class Result, class Operation>
    Result resultOr(RTC::Logger& logger, const std::string& call, Result fallback, Operation op)
    {
      Result result = fallback;
      runLogged(logger, call, [&] { result = op(); });
      return result;
    }

    // Keys a remote caller may not set: they name files, paths or programs
    // the manager reads, writes or runs, or the formats its names are made
    // from. Matched on the key's dot-separated parts, as the configuration
    // tree splits it.
    const char* const refusedKeys[] = {
      "logger.file_name",       // the log file
      "manager.refstring_path", // the reference file
      "manager.command",        // the daemon program
      "corba.args",             // ORB options, which can name files
    };
    // Every key under these.
    const char* const refusedNodes[] = {
      "manager.modules.", // load paths, profiler and daemon programs, preloads
      "module.",          // module paths
    };

    bool endsWith(const std::string& text, const std::string& tail)
    {
      return text.size() >= tail.size() &&
             text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
    }

    // Why a remote caller may not set the key; null when it may.
    const char* refusalOf(const std::string& key)
    {
      if (key == "config_file" || endsWith(key, ".config_file"))
        {
          return "it names a configuration file";
        }
      if (key == "naming.formats" || endsWith(key, ".naming.formats") || key == "naming_formats" ||
          endsWith(key, ".naming_formats"))
        {
          return "it is a name format";
        }
      for (const char* refused : refusedKeys)
        {
          if (key == refused)
            {
              return "it names a file or a program";
            }
        }
      for (const char* node : refusedNodes)
        {
          if (key.compare(0, std::strlen(node), node) == 0)
            {
              return "it names a file, a path or a program";
            }
        }
      if (key == "manager.components.max")
        {
          return "it bounds what remote callers may create";
        }
      return nullptr;
    }

    using RTC::reply_bounds::kMaxAnswer;
    using RTC::reply_bounds::kMaxReference;
    using RTC::reply_bounds::kReplyMargin;

    // The most masters, and the most slaves, a manager lists; with each
    // reference bounded, either list fits one answer.
    const CORBA::ULong kMaxPeers = 64;
    static_assert(kMaxPeers * kMaxReference + 1024 <= kMaxAnswer,
                  "a full list of managers must fit one answer");

    // The key for the log: its start when it is long.
    std::string keyForLog(const std::string& key)
    {
      const std::size_t shown = 64;
      if (key.size() <= shown)
        {
          return key;
        }
      return key.substr(0, shown) + "... (" + std::to_string(key.size()) + " bytes)";
    }

    // Cuts list after the entries that fit one answer (sizeOf gives an
    // entry's marshalled bytes), and logs what was left out: a list that
    // many components, modules or slaves fill must still reach a client
    // with the ORB's default message size.
    template <class Sequence, class SizeOf>
    void keepWhatFits(RTC::Logger& logger, const char* call, Sequence& list, SizeOf sizeOf)
    {
      // The length, then each entry with room for its alignment.
      std::size_t total = 8;
      for (CORBA::ULong i = 0; i < list.length(); ++i)
        {
          total += sizeOf(list[i]) + 8;
          if (total > kMaxAnswer)
            {
              RTC_WARN(logger,
                       "%s answers the first %lu of %lu entries: the rest would not fit in one "
                       "answer of %lu bytes.",
                       call, static_cast<unsigned long>(i),
                       static_cast<unsigned long>(list.length()),
                       static_cast<unsigned long>(kMaxAnswer));
              list.length(i);
              return;
            }
        }
    }

    // The marshalled bytes of a struct entry.
    template <class Entry>
    std::size_t entrySize(const Entry& entry)
    {
      return RTC::reply_bounds::marshalledSize([&entry](cdrStream& s) { entry >>= s; });
    }

    // The module profiles that get answers, as a list; an empty list when
    // it raises (logged as by runLogged).
    template <class Get>
    ModuleProfileList* moduleProfiles(RTC::Logger& logger, const char* call, Get get)
    {
      RTC_TRACE(logger, "%s", call);
      ModuleProfileList_var list = new ModuleProfileList();
      runLogged(logger, call, [&] {
        const std::vector<plinth::Properties> profiles = get();
        ModuleProfileList_var filled = new ModuleProfileList();
        filled->length(static_cast<CORBA::ULong>(profiles.size()));
        for (CORBA::ULong i = 0; i < filled->length(); ++i)
          {
            RTC_VERBOSE_STR(logger, profiles[i]);
            NVUtil::copyFromProperties(filled[i].properties, profiles[i]);
          }
        keepWhatFits(logger, call, filled.inout(),
                     [](const ModuleProfile& profile) { return entrySize(profile); });
        list = filled._retn();
      });
      return list._retn();
    }
  }

  ManagerServant::ManagerServant()
    : m_logger("ManagerServant"),
      m_manager(RTC::Manager::instance()),
      m_selfRef(Vela::Manager::_nil()),
      m_masterFlag(false)
  {
    if (plinth::toBool(m_manager.configValue("manager.is_master"), "YES", "NO", false))
      {
        RTC_TRACE(m_logger, "This manager is master.");
        if (createINSManager())
          {
            m_masterFlag = true;
            RTC_WARN(m_logger, "Manager CORBA servant was successfully created.");
          }
        else
          {
            RTC_WARN(m_logger, "Manager CORBA servant creation failed.");
          }
        return;
      }
    RTC_TRACE(m_logger, "This manager is slave.");
    // Answers at its corbaloc address whether or not it finds its master:
    // that is how a master finds a manager it started for a creation, and
    // how tools reach a manager of its own.
    if (!createINSManager())
      {
        RTC_WARN(m_logger, "Manager CORBA servant creation failed.");
        return;
      }
    registerWithMaster();
  }

  ManagerServant::~ManagerServant()
  {
    // The manager never deletes its servant (its shutdown leaves the group
    // itself); one made elsewhere (a test) leaves the group and the
    // adapter before its memory goes.
    leaveGroup();
    deactivate();
  }

  bool ManagerServant::createINSManager()
  {
    try
      {
        CORBA::ORB_ptr orb = m_manager.getORB();
        CORBA::Object_var obj = orb->resolve_initial_references("omniINSPOA");
        PortableServer::POA_var poa = PortableServer::POA::_narrow(obj.in());
        PortableServer::POAManager_var poaManager = poa->the_POAManager();
        poaManager->activate();
        const std::string name = m_manager.configValue("manager.name");
        PortableServer::ObjectId_var id = PortableServer::string_to_ObjectId(name.c_str());
        poa->activate_object_with_id(id.in(), this);
        CORBA::Object_var ref = poa->id_to_reference(id.in());
        m_selfRef = Vela::Manager::_narrow(ref.in());
        CORBA::String_var ior = orb->object_to_string(m_selfRef.in());
        RTC_DEBUG(m_logger, "Manager's IOR information:\n %s",
                  CORBA_IORUtil::formatIORinfo(ior.in()).c_str());
        return !CORBA::is_nil(m_selfRef);
      }
    catch (...)
      {
        return false;
      }
  }

  void ManagerServant::deactivate()
  {
    if (CORBA::is_nil(m_selfRef))
      {
        return;
      }
    try
      {
        CORBA::Object_var obj = m_manager.getORB()->resolve_initial_references("omniINSPOA");
        PortableServer::POA_var poa = PortableServer::POA::_narrow(obj.in());
        PortableServer::ObjectId_var id = poa->servant_to_id(this);
        poa->deactivate_object(id.in());
      }
    catch (...)
      {
        // The ORB is gone, and with it the adapter.
      }
  }

  // ---- modules ----------------------------------------------------------------

  RTC::ReturnCode_t ManagerServant::load_module(const char* pathname, const char* initfunc)
  {
    RTC_TRACE(m_logger, "ManagerServant::load_module(%s, %s)", pathname, initfunc);
    if (refusedInShutdown("load_module()"))
      {
        return RTC::PRECONDITION_NOT_MET;
      }
    // The manager logs why a load failed.
    return resultOr(m_logger, std::string("load_module(") + pathname + ")", RTC::RTC_ERROR, [&] {
      return m_manager.loadFromRemote(pathname, initfunc) ? RTC::RTC_OK : RTC::RTC_ERROR;
    });
  }

  RTC::ReturnCode_t ManagerServant::unload_module(const char* pathname)
  {
    RTC_TRACE(m_logger, "ManagerServant::unload_module(%s)", pathname);
    // A failure is mostly a module that is not loaded under that path.
    const bool unloaded = runLogged(m_logger, std::string("unload_module(") + pathname + ")",
                                    [&] { m_manager.unload(pathname); });
    return unloaded ? RTC::RTC_OK : RTC::BAD_PARAMETER;
  }

  ModuleProfileList* ManagerServant::get_loadable_modules()
  {
    // Every new module file costs a profiler process.
    if (refusedInShutdown("get_loadable_modules()"))
      {
        return new ModuleProfileList();
      }
    return moduleProfiles(m_logger, "get_loadable_modules()",
                          [this] { return m_manager.getLoadableModules(); });
  }

  ModuleProfileList* ManagerServant::get_loaded_modules()
  {
    return moduleProfiles(m_logger, "get_loaded_modules()",
                          [this] { return m_manager.getLoadedModules(); });
  }

  ModuleProfileList* ManagerServant::get_factory_profiles()
  {
    return moduleProfiles(m_logger, "get_factory_profiles()",
                          [this] { return m_manager.getFactoryProfiles(); });
  }

  // ---- components ---------------------------------------------------------------

  RTC::RTObject_ptr ManagerServant::create_component(const char* module_name)
  {
    RTC_TRACE(m_logger, "create_component(%s)", module_name);
    const std::string request = module_name;
    // "&manager=" wins over an earlier "?manager=".
    std::string::size_type pos = request.find("&manager=");
    if (pos == std::string::npos)
      {
        pos = request.find("?manager=");
      }
    if (pos != std::string::npos)
      {
        return createOnManager(request, pos);
      }
    return resultOr(m_logger, "create_component(" + request + ")", RTC::RTObject::_nil(), [&] {
      // A remote request: naming formats it carries are not expanded
      // from this process's environment.
      // Held until the reply is made: another client may delete it
      // meanwhile.
      const RTC::ComponentRef comp = m_manager.createHeldComponent(module_name, true);
      if (!comp)
        {
          return RTC::RTObject::_nil();
        }
      return RTC::RTObject::_duplicate(comp->getObjRef());
    });
  }

  RTC::ReturnCode_t ManagerServant::delete_component(const char* instance_name)
  {
    RTC_TRACE(m_logger, "delete_component(%s)", instance_name);
    return resultOr(m_logger, std::string("delete_component(") + instance_name + ")",
                    RTC::RTC_ERROR, [&] {
                      if (m_manager.getComponent(instance_name) == nullptr)
                        {
                          RTC_WARN(m_logger, "RTC %s was not found in manager.", instance_name);
                          return RTC::BAD_PARAMETER;
                        }
                      m_manager.deleteComponent(instance_name);
                      return RTC::RTC_OK;
                    });
  }

  RTC::RTCList* ManagerServant::get_components()
  {
    RTC_TRACE(m_logger, "get_components()");
    RTC::RTCList_var list = new RTC::RTCList();
    collectComponents(list.inout(), [this](RTC::RTCList& own) {
      runLogged(m_logger, "get_components()", [&] {
        for (RTC::RTObject_var& comp : m_manager.getComponentRefs())
          {
            CORBA_SeqUtil::push_back(own, comp._retn());
          }
      });
    });
    keepWhatFits(m_logger, "get_components()", list.inout(),
                 [](RTC::RTObject_ptr comp) { return RTC::reply_bounds::referenceSize(comp); });
    return list._retn();
  }

  RTC::ComponentProfileList* ManagerServant::get_component_profiles()
  {
    RTC_TRACE(m_logger, "get_component_profiles()");
    RTC::ComponentProfileList_var list = new RTC::ComponentProfileList();
    collectProfiles(list.inout(), [this](RTC::ComponentProfileList& own) {
      runLogged(m_logger, "get_component_profiles()", [&] {
        for (RTC::RTObject_var& comp : m_manager.getComponentRefs())
          {
            try
              {
                RTC::ComponentProfile_var profile = comp->get_component_profile();
                CORBA_SeqUtil::push_back(own, profile.in());
              }
            catch (const CORBA::SystemException&)
              {
                // Deleted since the list was taken: it is no longer ours.
              }
          }
      });
    });
    keepWhatFits(m_logger, "get_component_profiles()", list.inout(),
                 [](const RTC::ComponentProfile& profile) { return entrySize(profile); });
    return list._retn();
  }

  // ---- configuration --------------------------------------------------------------

  ManagerProfile* ManagerServant::get_profile()
  {
    RTC_TRACE(m_logger, "get_profile()");
    ManagerProfile_var profile = new ManagerProfile();
    runLogged(m_logger, "get_profile()", [&] {
      const plinth::Properties config = m_manager.configSnapshot();
      const plinth::Properties* node = config.findNode("manager");
      if (node != nullptr)
        {
          NVUtil::copyFromProperties(profile->properties, *node);
        }
    });
    keepWhatFits(m_logger, "get_profile()", profile->properties,
                 [](const SDOPackage::NameValue& entry) { return entrySize(entry); });
    return profile._retn();
  }

  NVList* ManagerServant::get_configuration()
  {
    RTC_TRACE(m_logger, "get_configuration()");
    NVList_var config = new NVList();
    runLogged(m_logger, "get_configuration()",
              [&] { NVUtil::copyFromProperties(config.inout(), m_manager.configSnapshot()); });
    // Remote callers cannot make it pass one answer, but the manager's
    // own files can.
    keepWhatFits(m_logger, "get_configuration()", config.inout(),
                 [](const SDOPackage::NameValue& entry) { return entrySize(entry); });
    return config._retn();
  }

  RTC::ReturnCode_t ManagerServant::set_configuration(const char* name, const char* value)
  {
    RTC_TRACE(m_logger, "set_configuration(name = %s, value = %s)", name, value);
    const std::string key = name;
    const std::size_t valueSize = std::strlen(value);
    if (key.size() > RTC::remote_bounds::kMaxText || valueSize > RTC::remote_bounds::kMaxText ||
        !RTC::remote_bounds::keyDepthWithinBound(key))
      {
        RTC_WARN(m_logger,
                 "set_configuration(%s) refused: a key or value over %lu bytes, or a "
                 "key of more than %lu parts (value of %lu bytes).",
                 keyForLog(key).c_str(), static_cast<unsigned long>(RTC::remote_bounds::kMaxText),
                 static_cast<unsigned long>(RTC::remote_bounds::kMaxKeyParts),
                 static_cast<unsigned long>(valueSize));
        return RTC::BAD_PARAMETER;
      }
    if (const char* why = refusalOf(key))
      {
        RTC_WARN(m_logger, "set_configuration(%s) refused: %s.", key.c_str(), why);
        return RTC::BAD_PARAMETER;
      }
    // get_configuration answers the whole tree in one reply: it must stay
    // within the ORB's message size, headers aside.
    // Nor past what a client with the ORB's default settings reads.
    const std::size_t maxMessage =
      std::min<std::size_t>(omniORB::giopMaxMsgSize(), RTC::reply_bounds::kDefaultClientMessage);
    const std::size_t replyBound = maxMessage > kReplyMargin ? maxMessage - kReplyMargin : 0;
    std::string why;
    bool set = false;
    if (!runLogged(m_logger, "set_configuration(" + keyForLog(key) + ")", [&] {
          set = m_manager.configuration().setFromRemote(key, value, replyBound, why);
        }))
      {
        return RTC::RTC_ERROR;
      }
    if (!set)
      {
        RTC_WARN(m_logger, "set_configuration(%s) refused: %s.", keyForLog(key).c_str(),
                 why.c_str());
        return RTC::BAD_PARAMETER;
      }
    return RTC::RTC_OK;
  }

  CORBA::Boolean ManagerServant::is_master()
  {
    RTC_TRACE(m_logger, "is_master(): %s", m_masterFlag ? "YES" : "NO");
    return m_masterFlag;
  }

  // ---- master and slave lists ---------------------------------------------------------

  ManagerList* ManagerServant::get_master_managers()
  {
    RTC_TRACE(m_logger, "get_master_managers()");
    Guard guard(m_masterListMutex);
    return new ManagerList(m_masterList);
  }

  RTC::ReturnCode_t ManagerServant::add_master_manager(Manager_ptr mgr)
  {
    if (refusedInShutdown("add_master_manager()"))
      {
        return RTC::PRECONDITION_NOT_MET;
      }
    if (refusedAsTooLong(mgr, "add_master_manager"))
      {
        return RTC::BAD_PARAMETER;
      }
    if (const char* why = refusalAsPeer(mgr, "master"))
      {
        RTC_ERROR(m_logger, "add_master_manager() refused: %s", why);
        return RTC::BAD_PARAMETER;
      }
    return addManager(m_masterList, m_masterListMutex, mgr, "add_master_manager", "masters");
  }

  RTC::ReturnCode_t ManagerServant::remove_master_manager(Manager_ptr mgr)
  {
    return removeManager(m_masterList, m_masterListMutex, mgr, "remove_master_manager", "masters");
  }

  ManagerList* ManagerServant::get_slave_managers()
  {
    Guard guard(m_slaveListMutex);
    RTC_TRACE(m_logger, "get_slave_managers(), %d slaves", static_cast<int>(m_slaveList.length()));
    return new ManagerList(m_slaveList);
  }

  RTC::ReturnCode_t ManagerServant::add_slave_manager(Manager_ptr mgr)
  {
    // A slave is told at shutdown that this manager leaves: one added
    // now would only cost the shutdown a call.
    if (refusedInShutdown("add_slave_manager()"))
      {
        return RTC::PRECONDITION_NOT_MET;
      }
    if (refusedAsTooLong(mgr, "add_slave_manager"))
      {
        return RTC::BAD_PARAMETER;
      }
    if (const char* why = refusalAsPeer(mgr, "slave"))
      {
        RTC_ERROR(m_logger, "add_slave_manager() refused: %s", why);
        return RTC::BAD_PARAMETER;
      }
    return addManager(m_slaveList, m_slaveListMutex, mgr, "add_slave_manager", "slaves");
  }

  RTC::ReturnCode_t ManagerServant::remove_slave_manager(Manager_ptr mgr)
  {
    return removeManager(m_slaveList, m_slaveListMutex, mgr, "remove_slave_manager", "slaves");
  }

  bool ManagerServant::refusedInShutdown(const char* call)
  {
    if (!m_manager.shutdownBegun())
      {
        return false;
      }
    RTC_WARN(m_logger, "%s refused: the manager is shutting down.", call);
    return true;
  }

  bool ManagerServant::refusedAsTooLong(Manager_ptr mgr, const char* op)
  {
    // A listed reference is kept and answered by the list's getter; one
    // this long is no manager's, and is refused before it is called.
    const std::size_t size = CORBA::is_nil(mgr) ? 0 : RTC::reply_bounds::referenceSize(mgr);
    if (size <= kMaxReference)
      {
        return false;
      }
    RTC_ERROR(m_logger, "%s() refused: a reference of %lu bytes, over %lu.", op,
              static_cast<unsigned long>(size), static_cast<unsigned long>(kMaxReference));
    return true;
  }

  RTC::ReturnCode_t ManagerServant::addManager(ManagerList& list, plinth::Mutex& mutex,
                                               Manager_ptr mgr, const char* op, const char* what)
  {
    Guard guard(mutex);
    RTC_TRACE(m_logger, "%s(), %d %s", op, static_cast<int>(list.length()), what);
    if (CORBA::is_nil(mgr))
      {
        RTC_ERROR(m_logger, "Nil reference.");
        return RTC::BAD_PARAMETER;
      }
    // Each listed manager costs every collection and the shutdown a call.
    if (list.length() >= kMaxPeers)
      {
        RTC_ERROR(m_logger, "%s() refused: %lu %s are listed already, the most there may be.", op,
                  static_cast<unsigned long>(kMaxPeers), what);
        return RTC::BAD_PARAMETER;
      }
    const RTC::ReturnCode_t ret = resultOr(m_logger, std::string(op) + "()", RTC::RTC_ERROR, [&] {
      if (CORBA_SeqUtil::find(list, is_equiv(mgr)) >= 0)
        {
          RTC_ERROR(m_logger, "Already exists.");
          return RTC::BAD_PARAMETER;
        }
      // The manager calls it from now on, first perhaps after it restarted.
      RTC::PeerCalls::retryOn(mgr);
      CORBA_SeqUtil::push_back(list, Vela::Manager::_duplicate(mgr));
      return RTC::RTC_OK;
    });
    if (ret == RTC::RTC_OK)
      {
        RTC_TRACE(m_logger, "%s() done, %d %s", op, static_cast<int>(list.length()), what);
      }
    return ret;
  }

  RTC::ReturnCode_t ManagerServant::removeManager(ManagerList& list, plinth::Mutex& mutex,
                                                  Manager_ptr mgr, const char* op, const char* what)
  {
    Guard guard(mutex);
    RTC_TRACE(m_logger, "%s(), %d %s", op, static_cast<int>(list.length()), what);
    if (CORBA::is_nil(mgr))
      {
        RTC_ERROR(m_logger, "Nil reference.");
        return RTC::BAD_PARAMETER;
      }
    const RTC::ReturnCode_t ret = resultOr(m_logger, std::string(op) + "()", RTC::RTC_ERROR, [&] {
      const CORBA::Long index = CORBA_SeqUtil::find(list, is_equiv(mgr));
      if (index < 0)
        {
          RTC_ERROR(m_logger, "Not found.");
          return RTC::BAD_PARAMETER;
        }
      CORBA_SeqUtil::erase(list, index);
      return RTC::RTC_OK;
    });
    if (ret == RTC::RTC_OK)
      {
        RTC_TRACE(m_logger, "%s() done, %d %s", op, static_cast<int>(list.length()), what);
      }
    return ret;
  }

  // ---- process ----------------------------------------------------------------------

  RTC::ReturnCode_t ManagerServant::fork()
  {
    return RTC::RTC_OK;
  }

  RTC::ReturnCode_t ManagerServant::shutdown()
  {
    // Hands the shutdown to the terminator thread and answers at once.
    m_manager.terminate();
    return RTC::RTC_OK;
  }

  RTC::ReturnCode_t ManagerServant::restart()
  {
    return RTC::RTC_OK;
  }

  CORBA::Object_ptr ManagerServant::get_service(const char*)
  {
    return CORBA::Object::_nil();
  }
}
