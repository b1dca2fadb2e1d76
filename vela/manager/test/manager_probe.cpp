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

#include <vela/Logger.h>
#include <vela/Manager.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

namespace
{
  void say(const char* text)
  {
    std::printf("probe: %s\n", text);
    std::fflush(stdout);
  }

  // Reads the process-wide switch of the record lock.
  class LockProbe : public RTC::Logger
  {
  public:
    static bool lockEnabled() { return m_lockEnable.load(); }
  };

  int usage()
  {
    std::fprintf(stderr, "usage: manager_probe <scenario> <dir> [options...]\n");
    return 2;
  }
}

int main(int argc, char** argv)
{
  if (argc < 3)
    {
      return usage();
    }
  const std::string scenario = argv[1];
  if (::chdir(argv[2]) != 0)
    {
      std::perror("chdir");
      return 2;
    }
#if defined(__SANITIZE_THREAD__)
  // ThreadSanitizer runs a signal handler only once the thread that took
  // the signal enters code the tool watches, and a thread waiting inside
  // the ORB never does. Blocked here (and so in every thread started from
  // here), the interrupt goes to the terminator thread, which accepts it.
  sigset_t interrupt;
  sigemptyset(&interrupt);
  sigaddset(&interrupt, SIGINT);
  pthread_sigmask(SIG_BLOCK, &interrupt, nullptr);
#endif

  // The manager sees the program name and the options only.
  std::vector<char*> args;
  args.push_back(argv[0]);
  for (int i = 3; i < argc; ++i)
    {
      args.push_back(argv[i]);
    }
  args.push_back(nullptr);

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
  else
    {
      return usage();
    }
  say("returned");
  return 0;
}
