// A manager process for the tests: the manager is one per process, so each
// scenario runs in a process of its own.
//
//   manager_probe <scenario> <working directory> [manager options...]
//
// It changes into the working directory, initialises the manager with the
// options, runs the scenario and exits 0 when the scenario came to its end.
// "probe: ready" on standard output means the manager is set up and (where
// the scenario runs it) the ORB has been handed to its thread or is about
// to run on the main thread; "probe: returned" means the scenario's wait
// for the shutdown is over.

#include <vela/DataFlowComponentBase.h>
#include <vela/Factory.h>
#include <vela/Logger.h>
#include <vela/Manager.h>
#include <vela/RTObject.h>
#include <vela/detail/RemoteManagerHooks.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <testkit/ProbeMain.h>

#include "TestCompLive.h"

namespace
{
  using testkit::say;

  // Reads the process-wide switch of the record lock.
  class LockProbe : public RTC::Logger
  {
  public:
    static bool lockEnabled() { return m_lockEnable.load(); }
  };

  // Loads the test module TestComp.so (found along
  // "manager.modules.load_path") and creates one TestComp per request; the
  // POA manager is activated first so the components answer at once.
  // Prints "created: <instance name>" for each. False when one is missing.
  bool createTestComps(RTC::Manager* manager, const std::vector<const char*>& requests)
  {
    manager->getPOAManager()->activate();
    manager->load("TestComp.so", "");
    for (const char* request : requests)
      {
        RTC::RTObject_impl* comp = manager->createComponent(request);
        if (comp == nullptr)
          {
            std::fprintf(stderr, "creation failed: %s\n", request);
            return false;
          }
        std::printf("created: %s\n", comp->getInstanceName());
      }
    std::fflush(stdout);
    return true;
  }

  // The number of live TestComp instances, as the module counts them;
  // -1 when the module is not loaded.
  int liveTestComps(RTC::Manager* manager)
  {
    for (const plinth::Properties& module : manager->getLoadedModules())
      {
        const int live = testcomp::live(module.getProperty("file_path"));
        if (live >= 0)
          {
            return live;
          }
      }
    return -1;
  }

  // A component that, when it finalizes, asks the manager for another
  // component and reports whether it got one.
  class AsksOnFinalize : public RTC::DataFlowComponentBase
  {
  public:
    using RTC::DataFlowComponentBase::DataFlowComponentBase;

  protected:
    RTC::ReturnCode_t onFinalize() override
    {
      const bool created = static_cast<bool>(RTC::Manager::instance().createComponent("TestComp"));
      const bool loaded = RTC::Manager::instance().load("TestComp.so", "");
      std::printf("created during shutdown: %s\nloaded during shutdown: %s\n",
                  created ? "yes" : "no", loaded ? "yes" : "no");
      std::fflush(stdout);
      return RTC::RTC_OK;
    }
  };

  const char* const asksOnFinalizeSpec[] = {
    "implementation_id", "AsksOnFinalize", "type_name", "AsksOnFinalize", "", "",
  };

  // Whether the process has a manager, without making one.
  class ManagerPeek : public RTC::Manager
  {
  public:
    static bool made() { return manager.load() != nullptr; }
  };

  // What the layers below the manager reach as the process's ORB access,
  // log source and remote hooks: "manager" when each is this manager's,
  // "none" when none is, "mixed" otherwise.
  const char* providers(RTC::Manager* manager)
  {
    RTC::OrbAccess& orb = RTC::OrbAccess::process();
    RTC::LogSource& log = RTC::LogSource::process();
    RTC::RemoteManagerHooks* hooks = RTC::RemoteManagerHooks::process();
    if (&orb == manager && &log == manager && hooks != nullptr)
      {
        return "manager";
      }
    if (&orb != manager && CORBA::is_nil(orb.orb()) && &log != manager && hooks == nullptr)
      {
        return "none";
      }
    return "mixed";
  }

  // A program's own COMM_FAILURE handler: counts its calls in the counter
  // it was installed with and hands the exception on.
  CORBA::Boolean countFailure(void* cookie, CORBA::ULong, const CORBA::COMM_FAILURE&)
  {
    ++*static_cast<std::atomic<int>*>(cookie);
    return false;
  }
  std::atomic<int> g_ownBefore{0};
  std::atomic<int> g_ownAfter{0};

  // A server on 127.0.0.1 that takes each connection, waits for the first
  // bytes of a request and closes it: a call to it fails with COMM_FAILURE
  // while it waits for the reply. Served until the object goes.
  class ClosingServer
  {
  public:
    ClosingServer()
    {
      m_socket = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      socklen_t length = sizeof(address);
      if (m_socket < 0 ||
          ::bind(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
          ::listen(m_socket, 8) != 0 ||
          ::getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        {
          return;
        }
      m_port = ntohs(address.sin_port);
      m_thread = std::thread([this] { serve(); });
    }
    ~ClosingServer()
    {
      m_stop = true;
      if (m_thread.joinable())
        {
          m_thread.join();
        }
      if (m_socket >= 0)
        {
          ::close(m_socket);
        }
    }
    int port() const { return m_port; }

  private:
    void serve()
    {
      while (!m_stop)
        {
          pollfd listening{m_socket, POLLIN, 0};
          if (::poll(&listening, 1, 50) <= 0)
            {
              continue;
            }
          const int connection = ::accept(m_socket, nullptr, nullptr);
          if (connection < 0)
            {
              continue;
            }
          pollfd request{connection, POLLIN, 0};
          char bytes[64];
          while (!m_stop && ::poll(&request, 1, 50) == 0)
            {
            }
          (void)::recv(connection, bytes, sizeof(bytes), 0);
          ::close(connection);
        }
    }

    int m_socket = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
  };

  // A call of the program's own on a reference to the closing server;
  // "COMM_FAILURE" when it failed so.
  std::string ownCall(CORBA::ORB_ptr orb, int port)
  {
    const std::string loc = "corbaloc::127.0.0.1:" + std::to_string(port) + "/Own";
    try
      {
        CORBA::Object_var obj = orb->string_to_object(loc.c_str());
        obj->_non_existent();
        return "answered";
      }
    catch (const CORBA::SystemException& e)
      {
        return e._name();
      }
  }

  int usage()
  {
    std::fprintf(stderr, "usage: manager_probe <scenario> <dir> [options...]\n");
    return 2;
  }
}

int main(int argc, char** argv)
{
  // The manager sees the program name and the options only.
  std::vector<char*> args = testkit::enterProbeDir(argc, argv, 2);
  if (args.empty())
    {
      return usage();
    }
  const std::string scenario = argv[1];
  testkit::routeInterruptToTerminator();

  if (scenario == "no-manager")
    {
      // Asking for the process's ORB access and log source makes no
      // manager: they answer the forms with none. The first logger made by
      // name brings the manager up and writes into its buffer.
      const bool noOrb = CORBA::is_nil(RTC::OrbAccess::process().orb()) &&
                         CORBA::is_nil(RTC::OrbAccess::process().rootPoa());
      const bool silent = RTC::LogSource::process().logLevel() == RTC::Logger::SILENT;
      std::printf("manager: %s\n", ManagerPeek::made() ? "made" : "none");
      std::printf("no ORB: %s\nsilent: %s\n", noOrb ? "yes" : "no", silent ? "yes" : "no");
      RTC::Logger logger("probe.logger");
      const bool made = ManagerPeek::made();
      std::printf("after a logger by name: %s\n",
                  made && logger.rdbuf() == &RTC::Manager::instance().getLogStreamBuf()
                    ? "the manager's"
                    : "other");
      std::fflush(stdout);
      if (made)
        {
          RTC::Manager::instance().shutdown();
        }
      return 0;
    }
  if (scenario == "own-handler")
    {
      // The program's own process-wide handler, installed before the
      // manager starts.
      omniORB::installCommFailureExceptionHandler(&g_ownBefore, countFailure);
    }
  if (scenario == "instance-first")
    {
      // Made without the command line: init below changes nothing.
      RTC::Manager::instance();
    }
  RTC::Manager* manager = RTC::Manager::init(static_cast<int>(args.size() - 1), args.data());
  if (manager != RTC::Manager::init(0, nullptr) || manager != &RTC::Manager::instance())
    {
      std::fprintf(stderr, "a second init or instance made another manager\n");
      return 1;
    }

  if (scenario == "block")
    {
      // Blocking run; stopped from outside (interrupt or automatic shutdown).
      say("ready");
      manager->runManager(false);
    }
  else if (scenario == "thread")
    {
      // ORB on the runner thread; stopped from outside.
      manager->runManager(true);
      say("ready");
      manager->join();
    }
  else if (scenario == "idle" || scenario == "instance-first")
    {
      // The ORB never runs: nothing but the shutdown is waited for.
      say("ready");
      manager->join();
    }
  else if (scenario == "block-terminate")
    {
      std::thread other([manager] { manager->terminate(); });
      say("ready");
      manager->runManager(false);
      other.join();
    }
  else if (scenario == "thread-terminate")
    {
      manager->runManager(true);
      say("ready");
      manager->terminate();
      manager->terminate();
      manager->join();
    }
  else if (scenario == "providers")
    {
      // The manager is the process's ORB access, log source and remote
      // hooks from its start-up to the end of its shutdown.
      manager->runManager(true);
      std::printf("providers while running: %s\n", providers(manager));
      say("ready");
      manager->join();
      std::printf("providers after shutdown: %s\n", providers(manager));
      RTC::Logger late("probe.late");
      std::printf("a late logger by name writes to the manager: %s\n",
                  late.rdbuf() == &manager->getLogStreamBuf() ? "yes" : "no");
    }
  else if (scenario == "shutdown")
    {
      // shutdown on the thread that made the manager returns when done;
      // running the ORB afterwards returns at once in both modes.
      manager->runManager(true);
      say("ready");
      manager->shutdown();
      say("shut down");
      manager->runManager(false);
      manager->runManager(true);
      manager->shutdown();
    }
  else if (scenario == "ior")
    {
      // A reference made by the manager's root POA, for its addresses.
      CORBA::Object_var ref = manager->getPOA()->create_reference("IDL:Probe/Object:1.0");
      CORBA::String_var ior = manager->getORB()->object_to_string(ref);
      std::printf("ior: %s\n", static_cast<const char*>(ior));
      say("ready");
      manager->join();
    }
  else if (scenario == "own-handler")
    {
      // The program's handlers stay the process's: the one installed
      // before the manager started, and one installed after it.
      manager->runManager(true);
      ClosingServer server;
      const std::string before = ownCall(manager->getORB(), server.port());
      std::printf("call: %s, handler installed before the manager: %d\n", before.c_str(),
                  g_ownBefore.load());
      omniORB::installCommFailureExceptionHandler(&g_ownAfter, countFailure);
      const std::string after = ownCall(manager->getORB(), server.port());
      std::printf("call: %s, handler installed after the manager: %d\n", after.c_str(),
                  g_ownAfter.load());
      say("ready");
      manager->join();
    }
  else if (scenario == "lock")
    {
      std::printf("lock: %s\n", LockProbe::lockEnabled() ? "on" : "off");
      say("ready");
      manager->join();
    }
  else if (scenario == "logger")
    {
      // A logger made from a name: the configured level, the default date
      // format, one record per level.
      RTC::Logger logger("probe.logger");
      for (int level = RTC::Logger::FATAL; level <= RTC::Logger::PARANOID; ++level)
        {
          RTC_LOG(logger, level, "record of level %d", level);
        }
      say("ready");
      manager->join();
    }
  else if (scenario == "delete-last" || scenario == "delete-last-master")
    {
      // Deletes the only component on this thread. The master variant sets
      // the key that "-d" sets after start-up, so that the ORB does not
      // open the master port on every interface.
      if (scenario == "delete-last-master")
        {
          manager->getConfig().setProperty("manager.is_master", "YES");
        }
      if (!createTestComps(manager, {"TestComp"}))
        {
          return 1;
        }
      manager->runManager(true);
      say("ready");
      manager->deleteComponent("TestComp0");
      std::printf("live: %d\n", liveTestComps(manager));
      say("deleted");
      manager->join();
    }
  else if (scenario == "exit-last")
    {
      // The only component, exited from outside through its reference;
      // the timer's clean-up deletes it.
      if (!createTestComps(manager, {"TestComp"}))
        {
          return 1;
        }
      RTC::RTObject_impl* comp = manager->getComponent("TestComp0");
      CORBA::String_var ior = manager->getORB()->object_to_string(comp->getObjRef());
      std::printf("ior: %s\n", static_cast<const char*>(ior));
      manager->runManager(true);
      say("ready");
      manager->join();
    }
  else if (scenario == "create-in-shutdown")
    {
      // Creation and loading asked for by a component that exits in the
      // shutdown: refused.
      if (!createTestComps(manager, {}))
        {
          return 1;
        }
      plinth::Properties profile(asksOnFinalizeSpec);
      manager->registerFactory(profile, RTC::Create<AsksOnFinalize>, RTC::Delete<AsksOnFinalize>);
      if (!manager->createComponent("AsksOnFinalize"))
        {
          return 1;
        }
      manager->runManager(true);
      say("ready");
      manager->shutdown();
      std::printf("live: %d\n", liveTestComps(manager));
    }
  else if (scenario == "shutdown-all")
    {
      // Components stay until the shutdown, which exits and deletes them.
      if (!createTestComps(manager, {"TestComp", "TestComp", "TestComp"}))
        {
          return 1;
        }
      manager->runManager(true);
      say("ready");
      manager->join();
      std::printf("live: %d\n", liveTestComps(manager));
    }
  else
    {
      return usage();
    }
  say("returned");
  return 0;
}
