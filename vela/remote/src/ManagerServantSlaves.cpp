// Master and slave managers: a slave registers with its master at start, a
// master answers for its slaves' components, a component is created in the
// manager that a "manager=" parameter names (started here when none
// answers), and a manager that shuts down leaves its group.
//
// No lock is held across a call to another manager: the lists are copied
// under their mutex, the peers are called without it, and a peer that
// failed is taken out under the mutex afterwards. Every call to another
// manager runs under a per-thread call deadline (ThreadCallTimeout): a
// dead peer answers at once, a stopped or looping one costs that bound and
// is then dropped. A link that would close a cycle of managers is refused,
// and a collection carries a mark from manager to manager
// (CollectionMark.h), so that one that goes round a ring made behind the
// managers' backs stops at the first manager it reaches again.

#include <vela/detail/ManagerServant.h>

#include "CollectionMark.h"
#include "ThreadCallTimeout.h"

#include <vela/CORBA_SeqUtil.h>
#include <vela/Manager.h>
#include <vela/detail/CORBA_IORUtil.h>
#include <vela/detail/PeerCalls.h>
#include <vela/detail/WaitBounds.h>

#include <plinth/Endpoint.h>
#include <plinth/Guard.h>
#include <plinth/Process.h>
#include <plinth/StringUtil.h>

#include <algorithm>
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

    using RTC::naming::ThreadCallTimeout;

    // The bound of one call to another manager (a lookup, a list, an
    // addition or removal), and of a whole collection that a caller
    // without a mark asks for.
    const std::chrono::milliseconds kPeerCallTimeout = RTC::wait_bounds::kPeerCall;
    // What each manager down a collection keeps back from the budget it
    // was given, so that it gives up on a slave of its own before its
    // caller gives up on it; a manager asked with less than this answers
    // for itself only.
    const std::chrono::milliseconds kHopMargin(250);
    // The deepest a collection goes, whatever budget a mark claims.
    const unsigned kMaxDepth = 16;
    // The bound of leaving the group at shutdown, all peers together.
    const std::chrono::milliseconds kLeaveTime = RTC::wait_bounds::kLeaveGroup;
    // The bound of a creation in another manager, its lookup, a start
    // and the creation there included.
    const std::chrono::milliseconds kForwardTime = RTC::wait_bounds::kForwardedCreation;
    // The most managers the look for a cycle visits.
    const std::size_t kMaxWalk = 256;
    // Daemons started for creations in other managers: at most this many
    // starting at once (one per port), and at most this many in the
    // manager's life.
    const std::size_t kStartsAtOnce = 2;
    const std::size_t kMaxStarts = 16;

    // Set while this thread collects answers from slaves: a slave that
    // turns out to be this manager, called in-process on the same thread
    // (where no mark travels), answers for itself only instead of
    // recursing.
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

  namespace
  {
    // Whether target is one of the managers in frontier or among their
    // slaves, at any depth. Each manager is asked once, all of them within
    // one call time-out; one that does not answer is passed over (a ring
    // it hides is stopped by the collection's mark instead).
    bool reachesThroughSlaves(RTC::Logger& logger, std::vector<Manager_var> frontier,
                              Manager_ptr target)
    {
      ThreadCallTimeout bound(kPeerCallTimeout);
      std::vector<Manager_var> seen;
      while (!frontier.empty() && seen.size() < kMaxWalk)
        {
          Manager_var next = frontier.back();
          frontier.pop_back();
          if (CORBA::is_nil(next) ||
              std::any_of(seen.begin(), seen.end(),
                          [&](const Manager_var& mgr) { return mgr->_is_equivalent(next.in()); }))
            {
              continue;
            }
          if (next->_is_equivalent(target))
            {
              return true;
            }
          seen.push_back(Vela::Manager::_duplicate(next.in()));
          try
            {
              ManagerList_var slaves = next->get_slave_managers();
              for (CORBA::ULong i = 0; i < slaves->length() && frontier.size() < kMaxWalk; ++i)
                {
                  frontier.push_back(Vela::Manager::_duplicate(slaves[i]));
                }
            }
          catch (const CORBA::Exception& e)
            {
              RTC_INFO(logger,
                       "A manager did not list its slaves (CORBA::%s): a cycle through it "
                       "is not looked for.",
                       e._name());
            }
        }
      return false;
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
        ThreadCallTimeout bound(kPeerCallTimeout);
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
        RTC::PeerCalls::retryOn(obj.in());
        // Asks the object: a manager that does not answer raises here.
        ThreadCallTimeout bound(kPeerCallTimeout);
        Manager_var mgr = Vela::Manager::_narrow(obj.in());
        if (!CORBA::is_nil(mgr))
          {
            RTC::PeerCalls::retryOn(mgr.in());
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
        return nullptr; // the list operation refuses it
      }
    try
      {
        if (!CORBA::is_nil(m_selfRef) && m_selfRef->_is_equivalent(mgr))
          {
            return "a manager cannot be its own master or slave";
          }
        const bool asSlave = std::string(role) == "slave";
        const std::vector<Manager_var> others = asSlave ? copyList(m_masterList, m_masterListMutex)
                                                        : copyList(m_slaveList, m_slaveListMutex);
        for (const Manager_var& other : others)
          {
            if (other->_is_equivalent(mgr))
              {
                return asSlave ? "it is a master of this manager" : "it is a slave of this manager";
              }
          }
        // A new slave must not lead back here through its slaves; a new
        // master must not be reached from here through this manager's.
        if (asSlave
              ? reachesThroughSlaves(m_logger, {Vela::Manager::_duplicate(mgr)}, m_selfRef.in())
              : reachesThroughSlaves(m_logger, copyList(m_slaveList, m_slaveListMutex), mgr))
          {
            return "it would close a cycle of managers";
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
    // It may look a manager up, start one and wait for it: long work.
    if (refusedInShutdown("create_component() in another manager"))
      {
        return RTC::RTObject::_nil();
      }

    // The lookup, a start and the creation there end by this bound: the
    // request thread waits for them, and the shutdown for the request.
    ThreadCallTimeout bound(kForwardTime);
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
    // One start at a time at a port, a few at once, and a bounded number
    // in the manager's life: a caller that names free ports one after
    // another must not fill the host with daemons.
    {
      std::lock_guard<std::mutex> lock(m_startsMutex);
      const char* refusal = nullptr;
      if (std::find(m_startingPorts.begin(), m_startingPorts.end(), port) != m_startingPorts.end())
        {
          refusal = "a manager is being started at that port already";
        }
      else if (m_startingPorts.size() >= kStartsAtOnce)
        {
          refusal = "managers are being started at other ports";
        }
      else if (m_daemonsStarted >= kMaxStarts)
        {
          refusal = "this manager has started as many managers as it may";
        }
      if (refusal != nullptr)
        {
          RTC_WARN(m_logger, "No manager is started at %s: %s.", host_port.c_str(), refusal);
          return Vela::Manager::_nil();
        }
      m_startingPorts.push_back(port);
      ++m_daemonsStarted;
    }
    struct Starting
    {
      ManagerServant& servant;
      const std::string& port;
      ~Starting()
      {
        std::lock_guard<std::mutex> lock(servant.m_startsMutex);
        servant.m_startingPorts.erase(
          std::find(servant.m_startingPorts.begin(), servant.m_startingPorts.end(), port));
      }
    } starting{*this, port};

    // The daemon of the package, beside the running program when it was
    // installed with it, whatever PATH holds.
    const std::vector<std::string> argv = {plinth::find_program("compd"), "-p", port, "-o",
                                           "corba.endpoints:" + host + ":" + port};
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
    // A shutdown that begins meanwhile ends the wait: the request thread
    // is one the shutdown waits for.
    for (int lookups = 0;
         CORBA::is_nil(mgr) && lookups < kPollLookups &&
         std::chrono::steady_clock::now() < deadline &&
         ThreadCallTimeout::left(kPollTime).count() > 0 && !m_manager.shutdownBegun();
         ++lookups)
      {
        std::this_thread::sleep_for(kPollPause);
        mgr = findManager(host_port.c_str());
      }
    return mgr._retn();
  }

  // ---- the slaves' answers -------------------------------------------------------

  template <class List, class Operation>
  void ManagerServant::collect(List& result, const std::function<void(List&)>& own, Operation op)
  {
    if (t_collecting)
      {
        // This manager reached again in-process, on the thread that asks
        // its slaves.
        own(result);
        return;
      }
    collection::Mark mark = collection::inbound();
    if (!mark.present)
      {
        mark.token = collection::newToken();
        mark.depth = 0;
        mark.budget = kPeerCallTimeout;
      }
    mark.budget = std::min(mark.budget, std::chrono::milliseconds(kPeerCallTimeout));
    {
      std::lock_guard<std::mutex> lock(m_collectionsMutex);
      if (std::find(m_collections.begin(), m_collections.end(), mark.token) != m_collections.end())
        {
          // Its own answer and its slaves' are already in the collection.
          RTC_INFO(m_logger, "A collection came back to this manager through a ring of "
                             "managers: answered with nothing.");
          return;
        }
      m_collections.push_back(mark.token);
    }
    struct Served
    {
      ManagerServant& servant;
      std::uint64_t token;
      ~Served()
      {
        std::lock_guard<std::mutex> lock(servant.m_collectionsMutex);
        servant.m_collections.erase(
          std::find(servant.m_collections.begin(), servant.m_collections.end(), token));
      }
    } served{*this, mark.token};

    own(result);
    if (mark.depth >= kMaxDepth || mark.budget < kHopMargin)
      {
        RTC_INFO(m_logger,
                 "A collection %u managers deep, with %lld ms left: answered without "
                 "the slaves.",
                 mark.depth, static_cast<long long>(mark.budget.count()));
        return;
      }
    struct Collecting
    {
      Collecting() { t_collecting = true; }
      ~Collecting() { t_collecting = false; }
    } collecting;

    // Every slave's answer within the budget; each slave is given what
    // is left of it, less the margin.
    ThreadCallTimeout bound(mark.budget);
    const std::vector<Manager_var> slaves = copyList(m_slaveList, m_slaveListMutex);
    RTC_DEBUG(m_logger, "%d slave managers exists.", static_cast<int>(slaves.size()));
    std::vector<Manager_var> failed;
    int position = 0;
    for (const Manager_var& slave : slaves)
      {
        const std::chrono::milliseconds left = ThreadCallTimeout::left(mark.budget);
        if (left < kHopMargin)
          {
            // Not asked, so not dropped.
            RTC_INFO(m_logger, "No time left to ask slave (%d) and those after it.", position);
            break;
          }
        try
          {
            if (CORBA::is_nil(slave))
              {
                throw CORBA::INV_OBJREF();
              }
            collection::Mark next = mark;
            ++next.depth;
            next.budget = left - kHopMargin;
            collection::Outbound carried(next);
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
            RTC_INFO(m_logger, "slave (%d) has disappeared.", position);
            failed.push_back(Vela::Manager::_duplicate(slave.in()));
          }
      }

    Guard guard(m_slaveListMutex);
    for (const Manager_var& slave : failed)
      {
        const CORBA::Long index = CORBA_SeqUtil::find(m_slaveList, is_equiv(slave.in()));
        if (index >= 0)
          {
            CORBA_SeqUtil::erase(m_slaveList, index);
          }
      }
  }

  void ManagerServant::collectComponents(RTC::RTCList& list,
                                         const std::function<void(RTC::RTCList&)>& own)
  {
    collect(list, own, [](Manager_ptr slave) { return RTC::RTCList_var(slave->get_components()); });
  }

  void ManagerServant::collectProfiles(RTC::ComponentProfileList& list,
                                       const std::function<void(RTC::ComponentProfileList&)>& own)
  {
    collect(list, own, [](Manager_ptr slave) {
      return RTC::ComponentProfileList_var(slave->get_component_profiles());
    });
  }

  void ManagerServant::installCollectionMarks()
  {
    collection::install();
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
    // All peers within one bound, each within the call time-out: a peer
    // that is gone or hung notices at its next collection, or keeps a
    // master that no longer answers.
    ThreadCallTimeout whole(kLeaveTime);
    const auto tell = [this](const std::vector<Manager_var>& peers, const char* role, auto call) {
      for (const Manager_var& peer : peers)
        {
          try
            {
              ThreadCallTimeout bound(kPeerCallTimeout);
              call(peer.in());
            }
          catch (const CORBA::Exception& e)
            {
              RTC_INFO(m_logger, "A %s did not learn that this manager left (CORBA::%s).", role,
                       e._name());
            }
        }
    };
    tell(masters, "master",
         [this](Manager_ptr master) { master->remove_slave_manager(m_selfRef.in()); });
    tell(slaves, "slave",
         [this](Manager_ptr slave) { slave->remove_master_manager(m_selfRef.in()); });
  }
}
