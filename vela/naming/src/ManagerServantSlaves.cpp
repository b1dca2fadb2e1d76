// Master and slave managers: a slave registers with its master at start, a
// master answers for its slaves' components, a component is created in the
// manager that a "manager=" parameter names (started here when none
// answers), and a manager that shuts down leaves its group.
//
// No lock is held across a call to another manager: the lists are copied
// under their mutex, the peers are called without it, and a peer that
// failed is taken out under the mutex afterwards. A dead peer answers at
// once; a hung one costs the ORB's call time-out ("corba.args",
// -ORBclientCallTimeOutPeriod) and is then dropped.

#include <vela/ManagerServant.h>

#include <vela/CORBA_IORUtil.h>
#include <vela/CORBA_SeqUtil.h>
#include <vela/Manager.h>

#include <plinth/Endpoint.h>
#include <plinth/Guard.h>
#include <plinth/Process.h>
#include <plinth/StringUtil.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace Vela
{
  namespace
  {
    typedef plinth::Guard<plinth::Mutex> Guard;

    // The polling for a manager that was just started: a lookup every
    // 10 ms, at most 1001 of them, for at most about ten seconds.
    const std::chrono::milliseconds kPollPause(10);
    const int kPollLookups = 1001;
    const std::chrono::milliseconds kPollTime(10000);

    // Set while this thread collects answers from slaves: a slave that
    // turns out to be this manager, called in-process on the same thread,
    // answers for itself only instead of recursing.
    thread_local bool t_collecting = false;

    // A TCP port as decimal digits, 1 to 65535.
    bool isPort(const std::string& text)
    {
      if (text.empty() || text.size() > 5 ||
          text.find_first_not_of("0123456789") != std::string::npos)
        {
          return false;
        }
      const long port = std::stol(text);
      return port >= 1 && port <= 65535;
    }

    // The list's references, duplicated, taken under its mutex.
    std::vector<Manager_var> copyList(const ManagerList& list, plinth::Mutex& mutex)
    {
      std::vector<Manager_var> copy;
      Guard guard(mutex);
      copy.reserve(list.length());
      for (CORBA::ULong i = 0; i < list.length(); ++i)
        {
          copy.push_back(Vela::Manager::_duplicate(list[i]));
        }
      return copy;
    }
  }

  // ---- role and registration ---------------------------------------------------

  void ManagerServant::registerWithMaster()
  {
    try
      {
        const std::string master = m_manager.configValue("corba.master_manager");
        Manager_var mgr = findManager(master.c_str());
        if (CORBA::is_nil(mgr))
          {
            RTC_INFO(m_logger, "Master manager not found");
            return;
          }
        if (mgr->_is_equivalent(m_selfRef.in()))
          {
            // "corba.master_manager" names this manager's own address.
            RTC_WARN(m_logger, "The master manager at %s is this manager itself: not registered.",
                     master.c_str());
            return;
          }
        add_master_manager(mgr.in());
        // No lock is held: the master may take its time, or call back.
        mgr->add_slave_manager(m_selfRef.in());
      }
    catch (...)
      {
        RTC_ERROR(m_logger, "Unknown exception cought.");
      }
  }

  Manager_ptr ManagerServant::findManager(const char* host_port)
  {
    RTC_TRACE(m_logger, "findManager(host_port = %s)", host_port);
    try
      {
        const std::string name = m_manager.configValue("manager.name");
        const std::string loc = "corbaloc::" + std::string(host_port) + "/" + name;
        RTC_DEBUG(m_logger, "corbaloc: %s", loc.c_str());

        CORBA::ORB_ptr orb = m_manager.getORB();
        CORBA::Object_var obj = orb->string_to_object(loc.c_str());
        // Asks the object: a manager that does not answer raises here.
        Manager_var mgr = Vela::Manager::_narrow(obj.in());
        if (!CORBA::is_nil(mgr))
          {
            CORBA::String_var ior = orb->object_to_string(mgr.in());
            RTC_DEBUG(m_logger, "Manager's IOR information:\n %s",
                      CORBA_IORUtil::formatIORinfo(ior.in()).c_str());
          }
        return mgr._retn();
      }
    catch (const CORBA::SystemException& e)
      {
        RTC_DEBUG(m_logger, "CORBA SystemException cought (CORBA::%s)", e._name());
      }
    catch (...)
      {
        RTC_ERROR(m_logger, "Unknown exception cought.");
      }
    return Vela::Manager::_nil();
  }

  const char* ManagerServant::refusalAsPeer(Manager_ptr mgr, const char* role)
  {
    if (CORBA::is_nil(mgr))
      {
        return nullptr;  // the list operation refuses it
      }
    try
      {
        if (!CORBA::is_nil(m_selfRef) && m_selfRef->_is_equivalent(mgr))
          {
            return "a manager cannot be its own master or slave";
          }
        const bool asSlave = std::string(role) == "slave";
        const std::vector<Manager_var> others =
          asSlave ? copyList(m_masterList, m_masterListMutex)
                  : copyList(m_slaveList, m_slaveListMutex);
        for (const Manager_var& other : others)
          {
            if (other->_is_equivalent(mgr))
              {
                return asSlave ? "it is a master of this manager"
                               : "it is a slave of this manager";
              }
          }
      }
    catch (...)
      {
        return "its reference cannot be compared";
      }
    return nullptr;
  }

  // ---- remote creation ---------------------------------------------------------

  RTC::RTObject_ptr ManagerServant::createOnManager(const std::string& request,
                                                    std::string::size_type pos)
  {
    // "manager=<host>:<port>", from after the separator up to the next '&'.
    const std::string::size_type start = pos + 1;
    const std::string::size_type end = request.find('&', start);
    const std::string managerArg =
      request.substr(start, end == std::string::npos ? std::string::npos : end - start);
    RTC_VERBOSE(m_logger, "Manager arg: %s", managerArg.c_str());

    const std::vector<std::string> fields = plinth::split(managerArg, ":");
    const std::string host_port = managerArg.substr(managerArg.find('=') + 1);
    const std::string::size_type colon = host_port.find(':');
    const std::string host = host_port.substr(0, colon);
    const std::string port = colon == std::string::npos ? "" : host_port.substr(colon + 1);
    // A port that no manager could listen at (as written: digits only) is
    // refused before anything is looked up or started.
    if (fields.size() != 2 || !isPort(port))
      {
        RTC_WARN(m_logger, "Invalid manager name: %s", managerArg.c_str());
        return RTC::RTObject::_nil();
      }
    RTC_DEBUG(m_logger, "Manager is %s", host_port.c_str());

    Manager_var mgr = findManager(host_port.c_str());
    if (CORBA::is_nil(mgr))
      {
        mgr = startManager(host, port, host_port);
      }
    if (CORBA::is_nil(mgr))
      {
        RTC_WARN(m_logger, "Manager cannot be found.");
        return RTC::RTObject::_nil();
      }

    // The target gets the request without the manager parameter; the
    // separator before it stays.
    std::string rest = request;
    rest.erase(start, end == std::string::npos ? std::string::npos : end - start + 1);
    RTC_DEBUG(m_logger, "Creating component on %s", host_port.c_str());
    RTC_DEBUG(m_logger, "arg: %s", rest.c_str());
    try
      {
        RTC::RTObject_var comp = mgr->create_component(rest.c_str());
        RTC_DEBUG(m_logger, "Component created %s", rest.c_str());
        return comp._retn();
      }
    catch (const CORBA::SystemException&)
      {
        RTC_DEBUG(m_logger, "Exception was caught while creating component.");
      }
    return RTC::RTObject::_nil();
  }

  Manager_ptr ManagerServant::startManager(const std::string& host, const std::string& port,
                                           const std::string& host_port)
  {
    // Only here, and only at the address the request named: the daemon
    // listens at that host and port alone, where the lookups below look.
    if (!plinth::is_local_host(host))
      {
        RTC_DEBUG(m_logger, "%s is not this host: no manager is started for it.", host.c_str());
        return Vela::Manager::_nil();
      }
    // The daemon of the package, beside the running program when it was
    // installed with it, whatever PATH holds.
    const std::vector<std::string> argv = {plinth::find_program("compd"), "-p", port,
                                           "-o", "corba.endpoints:" + host + ":" + port};
    std::string command;
    for (const std::string& arg : argv)
      {
        command += (command.empty() ? "" : " ") + arg;
      }
    RTC_DEBUG(m_logger, "Invoking command: %s.", command.c_str());
    if (plinth::launch_program(argv) != 0)
      {
        RTC_DEBUG(m_logger, "%s: failed", command.c_str());
        return Vela::Manager::_nil();
      }

    const auto deadline = std::chrono::steady_clock::now() + kPollTime;
    Manager_var mgr = Vela::Manager::_nil();
    for (int lookups = 0; CORBA::is_nil(mgr) && lookups < kPollLookups &&
                          std::chrono::steady_clock::now() < deadline; ++lookups)
      {
        std::this_thread::sleep_for(kPollPause);
        mgr = findManager(host_port.c_str());
      }
    return mgr._retn();
  }

  // ---- the slaves' answers -------------------------------------------------------

  namespace
  {
    // Calls op on each listed slave, without the list's lock, appends its
    // answers to result, and takes the slaves that failed out of the list.
    template <class List, class Operation>
    void collectFromSlaves(RTC::Logger& logger, ManagerList& slaveList, plinth::Mutex& mutex,
                           List& result, Operation op)
    {
      if (t_collecting)
        {
          return;
        }
      struct Collecting
      {
        Collecting() { t_collecting = true; }
        ~Collecting() { t_collecting = false; }
      } collecting;

      const std::vector<Manager_var> slaves = copyList(slaveList, mutex);
      RTC_DEBUG(logger, "%d slave managers exists.", static_cast<int>(slaves.size()));
      std::vector<Manager_var> failed;
      int position = 0;
      for (const Manager_var& slave : slaves)
        {
          try
            {
              if (CORBA::is_nil(slave))
                {
                  throw CORBA::INV_OBJREF();
                }
              auto answer = op(slave.in());
              const CORBA::ULong from = result.length();
              result.length(from + answer->length());
              for (CORBA::ULong i = 0; i < answer->length(); ++i)
                {
                  result[from + i] = answer[i];
                }
              ++position;
            }
          catch (...)
            {
              // Its position in the list as it stands after the slaves
              // dropped before it.
              RTC_INFO(logger, "slave (%d) has disappeared.", position);
              failed.push_back(Vela::Manager::_duplicate(slave.in()));
            }
        }

      Guard guard(mutex);
      for (const Manager_var& slave : failed)
        {
          const CORBA::Long index =
            CORBA_SeqUtil::find(slaveList, ManagerServant::is_equiv(slave.in()));
          if (index >= 0)
            {
              CORBA_SeqUtil::erase(slaveList, index);
            }
        }
    }
  }

  void ManagerServant::appendSlaveComponents(RTC::RTCList& list)
  {
    collectFromSlaves(m_logger, m_slaveList, m_slaveListMutex, list, [](Manager_ptr slave) {
        return RTC::RTCList_var(slave->get_components());
      });
  }

  void ManagerServant::appendSlaveProfiles(RTC::ComponentProfileList& list)
  {
    collectFromSlaves(m_logger, m_slaveList, m_slaveListMutex, list, [](Manager_ptr slave) {
        return RTC::ComponentProfileList_var(slave->get_component_profiles());
      });
  }

  // ---- leaving ----------------------------------------------------------------

  void ManagerServant::leaveGroup()
  {
    std::vector<Manager_var> masters;
    std::vector<Manager_var> slaves;
    {
      Guard masterGuard(m_masterListMutex);
      Guard slaveGuard(m_slaveListMutex);
      masters = copyList(m_masterList, m_masterListMutex);
      slaves = copyList(m_slaveList, m_slaveListMutex);
      m_masterList.length(0);
      m_slaveList.length(0);
    }
    if (CORBA::is_nil(m_selfRef))
      {
        return;
      }
    for (const Manager_var& master : masters)
      {
        try
          {
            master->remove_slave_manager(m_selfRef.in());
          }
        catch (...)
          {
            // Gone or hung: it notices at its next collection.
          }
      }
    for (const Manager_var& slave : slaves)
      {
        try
          {
            slave->remove_master_manager(m_selfRef.in());
          }
        catch (...)
          {
          }
      }
  }
}
