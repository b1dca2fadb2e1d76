// A program that makes a component without a manager of its own, with the
// ORB and POA constructor, as a program written against the component's
// headers alone does: the component's initialize must get its execution
// context from the process's manager (made when there is none).
//
//   hostless_probe <scenario> <working directory>
//
// Scenarios:
//   plain       the component's named logger has brought the manager up
//               before initialize (no log source of the program's own);
//   own-log     the program registers a log source of its own first, so
//               that nothing makes a manager before initialize;
//   held-poa    as plain, but the program leaves its POA manager holding
//               requests;
//   shut-down   the process's manager has shut down before initialize.
//   long-run    as plain, with the manager's own settings (it shuts down
//               when no component is left) and the program running its
//               ORB on a thread of its own, for 32 s with the component
//               active; it prints "ior: <the component's reference>",
//               then "orb still runs: yes|no", "manager still runs:
//               yes|no", "executes at the end: yes|no" and "ask now", and
//               waits (a bounded time) for the file "asked" in the
//               working directory, written by the test once it has called
//               the component from outside.
// Prints "initialize -> <code>", "owned contexts: <n>", "manager before
// initialize: made|none", and for a component that initialised,
// "executed: yes|no" (its context drove onExecute) and the result of
// initialize called again. Exits 0 once the scenario came to its end.

#include <vela/Logger.h>
#include <vela/Manager.h>
#include <vela/RTObject.h>

#include <testkit/ProbeMain.h>
#include <testkit/WaitFor.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace
{
  class Counting : public RTC::RTObject_impl
  {
  public:
    Counting(CORBA::ORB_ptr orb, PortableServer::POA_ptr poa) : RTC::RTObject_impl(orb, poa) {}
    RTC::ReturnCode_t onExecute(RTC::ExecutionContextHandle_t) override
    {
      ++executed;
      return RTC::RTC_OK;
    }
    std::atomic<int> executed{0};
  };

  // Whether the process has a manager, without making one.
  class ManagerPeek : public RTC::Manager
  {
  public:
    static bool made() { return manager.load() != nullptr; }
  };

  // A program's own log source: a buffer with no stream, at SILENT.
  class QuietSource : public RTC::LogSource
  {
  public:
    plinth::log_streambuf<char>& logBuffer() override { return m_buffer; }
    int logLevel() override { return RTC::Logger::SILENT; }

  private:
    plinth::log_streambuf<char> m_buffer;
  };

  int usage()
  {
    std::fprintf(stderr, "usage: hostless_probe plain|own-log|held-poa|shut-down|long-run <dir>\n");
    return 2;
  }

  // How long the long run lasts: the manager's check for components left
  // runs every 10 s, so it has run three times by then.
  const auto kLongRun = std::chrono::seconds(32);

  // The long run: the component, initialised and active, keeps executing
  // and answering for as long as the program runs its ORB, whatever the
  // manager its initialize brought up thinks of having no component of
  // its own.
  void runLong(CORBA::ORB_ptr orb, Counting* comp)
  {
    std::atomic<bool> runEnded{false};
    std::thread runner([orb, &runEnded] {
      try
        {
          orb->run();
        }
      catch (...)
        {
        }
      runEnded = true;
    });
    RTC::ExecutionContextList_var owned = comp->get_owned_contexts();
    RTC::ExecutionContext_var ec = RTC::ExecutionContext::_duplicate(owned[0]);
    ec->activate_component(comp->getObjRef());
    CORBA::String_var ior = orb->object_to_string(comp->getObjRef());
    std::printf("ior: %s\n", static_cast<const char*>(ior));
    std::fflush(stdout);

    // The run is the thing under test: an ORB that ends meanwhile ends it.
    const bool ended = testkit::waitFor([&runEnded] { return runEnded.load(); }, kLongRun,
                                        std::chrono::milliseconds(50));
    std::printf("orb still runs: %s\n", ended ? "no" : "yes");
    std::printf("manager still runs: %s\n",
                RTC::Manager::instance().shutdownBegun() ? "no" : "yes");
    const int before = comp->executed.load();
    const bool executes =
      testkit::waitFor([comp, before] { return comp->executed.load() >= before + 2; });
    std::printf("executes at the end: %s\nask now\n", executes ? "yes" : "no");
    std::fflush(stdout);
    testkit::waitFor([] { return ::access("asked", F_OK) == 0; },
                     testkit::scaled(std::chrono::seconds(30)));

    comp->exit();
    // The program ends its own ORB; the manager's shutdown leaves it to it.
    RTC::Manager::instance().shutdown();
    orb->shutdown(true);
    runner.join();
  }
}

int main(int argc, char** argv)
{
  if (argc < 3)
    {
      return usage();
    }
  const std::string scenario = argv[1];
  if (scenario != "plain" && scenario != "own-log" && scenario != "held-poa" &&
      scenario != "shut-down" && scenario != "long-run")
    {
      return usage();
    }
  // The working directory holds the manager's configuration file (rtc.conf)
  // and its log.
  if (testkit::enterProbeDir(argc, argv, 2).empty())
    {
      return usage();
    }
  static QuietSource quiet; // outlives every logger made over it
  if (scenario == "own-log")
    {
      RTC::LogSource::setProcess(&quiet);
    }

  const char* orbArgs[] = {"hostless_probe", "-ORBendPoint", "giop:tcp:127.0.0.1:"};
  int orbArgc = sizeof orbArgs / sizeof orbArgs[0];
  CORBA::ORB_var orb = CORBA::ORB_init(orbArgc, const_cast<char**>(orbArgs));
  CORBA::Object_var obj = orb->resolve_initial_references("RootPOA");
  PortableServer::POA_var poa = PortableServer::POA::_narrow(obj.in());
  if (scenario != "held-poa")
    {
      PortableServer::POAManager_var poaManager = poa->the_POAManager();
      poaManager->activate();
    }

  Counting* comp = new Counting(orb.in(), poa.in());
  std::printf("manager before initialize: %s\n", ManagerPeek::made() ? "made" : "none");
  if (scenario == "shut-down")
    {
      RTC::Manager::instance().shutdown();
    }
  const RTC::ReturnCode_t ret = comp->initialize();
  RTC::ExecutionContextList_var owned = comp->get_owned_contexts();
  std::printf("initialize -> %d\nowned contexts: %u\n", static_cast<int>(ret),
              static_cast<unsigned>(owned->length()));
  std::fflush(stdout);
  if (scenario == "long-run")
    {
      if (ret == RTC::RTC_OK && owned->length() == 1)
        {
          runLong(orb.in(), comp);
        }
      comp->_remove_ref();
      orb->destroy();
      testkit::say("done");
      return 0;
    }
  if (ret == RTC::RTC_OK && owned->length() == 1)
    {
      RTC::ExecutionContext_var ec = RTC::ExecutionContext::_duplicate(owned[0]);
      ec->activate_component(comp->getObjRef());
      const bool executed = testkit::waitFor([comp] { return comp->executed.load() >= 2; });
      std::printf("executed: %s\n", executed ? "yes" : "no");
      std::printf("initialize again -> %d\n", static_cast<int>(comp->initialize()));
      std::fflush(stdout);
      comp->exit();
    }
  // No request runs in it any more: the creator's hold is the last.
  comp->_remove_ref();
  if (scenario != "shut-down" && ManagerPeek::made())
    {
      RTC::Manager::instance().shutdown();
    }
  testkit::say("done");
  return 0;
}
